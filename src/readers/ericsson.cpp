// Ericsson: 360 KB disks with a label sector, a directory of 32-byte entries from sector 6,
// and for each file an index sector listing its data sectors. Files are whole sectors.
#include <cstring>
#include <string>
#include <vector>

#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/listing.h"
#include "files/util.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "core/report.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t ERICSSON_SECTOR = 512;
constexpr uint32_t ERICSSON_SECTORS = 9 * 2 * 40;
constexpr uint32_t ERICSSON_LABEL = 2;
constexpr uint32_t ERICSSON_DIRECTORY = 6;
constexpr size_t ERICSSON_ENTRY = 32;
constexpr size_t ERICSSON_ENTRIES_PER_SECTOR = ERICSSON_SECTOR / ERICSSON_ENTRY;
constexpr size_t ERICSSON_INDEX_NUMBERS = ERICSSON_SECTOR / 4;

const NameRule ERICSSON_NAME = {.set = NameRule::Set::name_characters, .max_length = 8, .fallback = "_",
                                .zero = NameRule::Zero::ends_name};

// The directory runs from sector 6 and ends at an entry beginning with 0, at the latest at
// the disk's end; an entry of FFh is free, one of fill as a formatter left it (a blank disk
// holds no 00h to end on) is no file. A file's index sector lists its data sectors up to its
// first 0 (a first 0 is an empty file, not a copy of sector 0); each data sector goes out
// once per disk, so that index sectors naming the same sectors over and over cannot write
// more than the disk holds. Evidence, from the first directory sector alone: entries with a
// name and an index sector past the directory's start whose first data sector lies on the
// disk, against the others (fill entries among them); its look at the fill entries' index
// sectors is left out of the reader's walk (with_evidence false).
Listing ericsson_listing(DiskView& disk, bool with_evidence) {
    Listing listing;
    listing.structure.push_back({uint64_t{ERICSSON_LABEL} * ERICSSON_SECTOR, ERICSSON_SECTOR});
    const bool first_sector_held = disk.size() >= uint64_t{ERICSSON_DIRECTORY + 1} * ERICSSON_SECTOR;
    int valid = 0, invalid = 0;
    VisitedSet written(ERICSSON_SECTORS);
    bool ended = false;
    for (uint32_t s = ERICSSON_DIRECTORY; s < ERICSSON_SECTORS && !ended; ++s) {
        const ByteView directory = disk.sector_bytes(s, 1);
        listing.structure.push_back({uint64_t{s} * ERICSSON_SECTOR, ERICSSON_SECTOR});
        for (size_t i = 0; i < ERICSSON_ENTRIES_PER_SECTOR; ++i) {
            const uint8_t* entry = directory.data() + i * ERICSSON_ENTRY;
            if (entry[0] == 0x00) {
                ended = true;
                break;
            }
            if (entry[0] == 0xFF) continue;
            const uint16_t index_sector = le16(entry + 18);
            if (with_evidence && s == ERICSSON_DIRECTORY) {
                const bool index_held = index_sector > ERICSSON_DIRECTORY && index_sector < ERICSSON_SECTORS &&
                                        disk.size() >= uint64_t{index_sector} * ERICSSON_SECTOR + 4;
                const bool ok = is_name_character(entry[0]) && index_held &&
                                le32(disk.bytes(uint64_t{index_sector} * ERICSSON_SECTOR, 4).data()) < ERICSSON_SECTORS;
                ok ? ++valid : ++invalid;
            }
            if (is_fill(entry, ERICSSON_ENTRY)) continue;
            const uint8_t* index = nullptr;
            if (index_sector < ERICSSON_SECTORS) {
                index = disk.sector_bytes(index_sector, 1).data();
                listing.structure.push_back({uint64_t{index_sector} * ERICSSON_SECTOR, ERICSSON_SECTOR});
            }
            ListedFile file;
            file.name = build_name(entry, 13, ERICSSON_NAME);
            file.stored_name.assign(entry, entry + 13);
            for (size_t k = 0; index && k < ERICSSON_INDEX_NUMBERS; ++k) {
                const uint32_t n = le32(index + 4 * k);
                if (n == 0) break;
                if (written.visit(n)) file.add_piece(uint64_t{n} * ERICSSON_SECTOR, ERICSSON_SECTOR);
            }
            listing.files.push_back(std::move(file));
        }
    }
    if (with_evidence && first_sector_held)
        listing.found = entries_evidence(valid, invalid, "an Ericsson directory of " + counted(valid, "file", "files"));
    return listing;
}

Listing parse_ericsson(DiskView& disk) { return ericsson_listing(disk, true); }

}  // namespace

// The structure read once, each file's sectors while it is written (see DiskView::Reads).
void read_ericsson(ReaderContext& context) {
    context.disk.geometry = {ERICSSON_SECTOR, 9, 2, 40, 1, 0};
    SectorSource source = context.disk.open();
    DiskView structure(source, context.disk.geometry, 0);
    DiskView disk(source, context.disk.geometry, 0, DiskView::Reads::each_request);
    const char* text = reinterpret_cast<const char*>(structure.sector_bytes(ERICSSON_LABEL, 1).data());
    const std::string label(text, strnlen(text, ERICSSON_SECTOR));
    const Listing listing = ericsson_listing(structure, false);
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");
    extract_listing(listing, disk, context.output);
}

Evidence probe_ericsson(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), ERICSSON_SECTOR);
    return parse_ericsson(disk).found;
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 223, .name = "Ericsson", .description = "2401092 - 5,25\" floppy disks, 40 tracks, 360 KB.", .extension = "ERI", .read = read_ericsson, .probe = probe_ericsson, .parse = parse_ericsson},
};

}  // namespace

FormatRows ericsson_formats() { return ROWS; }
