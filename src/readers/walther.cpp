// Walther disks: a directory of 16-byte entries, files in 16-sector blocks chained through
// a one-byte block map.
#include <algorithm>
#include <string>
#include <vector>

#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/name_rule.h"
#include "files/util.h"
#include "files/listing.h"
#include "files/reader_kit.h"
#include "readers/probes.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

const DiskGeometry WALTHER_GEOMETRY = {256, 16, 2, 80, 1, 0};
constexpr uint16_t WALTHER_SECTOR = 256;
constexpr uint32_t WALTHER_BLOCKS = 160;  // 2560 sectors of 256 bytes, 16 a block
constexpr uint32_t WALTHER_BLOCK_SIZE = 4096;
constexpr uint64_t WALTHER_DIRECTORY_OFFSET = 8 * WALTHER_SECTOR;
constexpr uint64_t WALTHER_MAP_OFFSET = 13 * WALTHER_SECTOR;
constexpr size_t WALTHER_ENTRIES = 128;
constexpr size_t WALTHER_ENTRY_SIZE = 16;
constexpr uint8_t WALTHER_FILE = 0x40;
constexpr uint8_t WALTHER_LAST_BLOCK = 0xFF;
// The letters and digits of the 8 name bytes in order; any other byte, a 0 too, is dropped.
const NameRule WALTHER_NAME = {.set = NameRule::Set::letters_digits, .zero = NameRule::Zero::dropped};

// The directory's entries of kind 40h are files, each a chain of blocks through the map; a
// block beyond the disk, or one an earlier file took (a loop), ends the file. Evidence: the
// file entries whose name is text and whose first block lies past block 0, which holds the
// directory, against the others.
Listing parse_walther(DiskView& disk) {
    Listing listing;
    const ByteView directory = disk.bytes(WALTHER_DIRECTORY_OFFSET, WALTHER_ENTRIES * WALTHER_ENTRY_SIZE);
    const bool directory_whole = !disk.faulted();
    const ByteView map = disk.bytes(WALTHER_MAP_OFFSET, WALTHER_SECTOR);
    listing.structure = {{WALTHER_DIRECTORY_OFFSET, WALTHER_ENTRIES * WALTHER_ENTRY_SIZE}, {WALTHER_MAP_OFFSET, WALTHER_SECTOR}};

    int valid = 0, invalid = 0;
    VisitedSet written(WALTHER_BLOCKS);
    for (size_t i = 0; i < WALTHER_ENTRIES; ++i) {
        const uint8_t* entry = directory.data() + i * WALTHER_ENTRY_SIZE;
        if (entry[9] == WALTHER_FILE) {
            ListedFile file;
            file.name = build_name(entry, 8, WALTHER_NAME);
            file.stored_name.assign(entry, entry + 8);
            uint32_t remaining = le16(entry + 10);
            uint8_t e = entry[15];
            while (remaining > 0 && written.visit(e)) {
                const uint32_t now = std::min(remaining, WALTHER_BLOCK_SIZE);
                file.pieces.push_back({uint64_t{e} * WALTHER_BLOCK_SIZE, now});
                file.size += now;
                remaining -= now;
                if (map.data()[e] == WALTHER_LAST_BLOCK) break;
                e = map.data()[e];
            }
            bool ok = entry[15] > 0 && entry[15] < WALTHER_BLOCKS && !file.name.empty();
            for (size_t k = 0; k < 8 && ok; ++k) ok = entry[k] == 0 || (entry[k] >= 0x20 && entry[k] < 0x7F);
            ok ? ++valid : ++invalid;
            listing.files.push_back(std::move(file));
        }
        if (i + 1 == WALTHER_ENTRIES || entry[WALTHER_ENTRY_SIZE] == 0) break;
    }
    if (directory_whole)
        listing.found = entries_evidence(valid, invalid, "a Walther directory of " + counted(valid, "file", "files"));
    return listing;
}

void read_walther(ReaderContext& context) {
    context.disk.geometry = WALTHER_GEOMETRY;
    DiskView disk(context.disk.open(), context.disk.geometry);
    const Listing listing = parse_walther(disk);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    extract_listing(listing, disk, context.output);
}

Evidence probe_walther(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), WALTHER_SECTOR);
    return parse_walther(disk).found;
}

const FormatDefinition ROWS[] = {
    {.code = 118, .name = "Walther", .description = "2801161 - 5,25\" floppy disk, 96 tpi.", .extension = "WAL", .controller = {.media_state = 0x55}, .read = read_walther, .probe = probe_walther, .parse = parse_walther},
};

}  // namespace

FormatRows walther_formats() { return ROWS; }
