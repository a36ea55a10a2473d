// Tanaka numerical-control disks: a table of contiguous files in sector 0, their names in
// sector 9, record i of one table matching record i of the other.
#include <algorithm>
#include <string>
#include <vector>

#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/listing.h"
#include "files/name_rule.h"
#include "files/util.h"
#include "files/reader_kit.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

constexpr uint32_t TANAKA_SECTORS = 9 * 2 * 80;
constexpr size_t TANAKA_RECORDS = 32;
constexpr size_t TANAKA_RECORD_SIZE = 16;

// NAME_CHARACTERS up to a zero byte, a period after the eighth, at most 12 in all.
std::string tanaka_name(const uint8_t* record) {
    std::string name = build_name(record, TANAKA_RECORD_SIZE, {.set = NameRule::Set::name_characters, .max_length = 11, .period_after = 8, .zero = NameRule::Zero::ends_name});
    if (name.size() == 8) name += '.';
    return name;
}

// table and names: sectors 0 and 9. A record and name of the one fill byte a formatter left
// are no file; a file is its record's length from its first sector on, cylinders counting
// both sides (sector 1 to 18 within the cylinder), each sector once per disk. Evidence: the
// records of a length whose first sector lies on the disk and whose name has a character,
// against the others; both sectors must be on the image.
Listing tanaka_listing(ByteView table, ByteView names, bool both_held) {
    Listing listing;
    listing.structure = {{0, 512}, {9 * 512, 512}};
    int valid = 0, invalid = 0;
    VisitedSet written(TANAKA_SECTORS);
    for (size_t i = 0; i < TANAKA_RECORDS; ++i) {
        const uint8_t* record = table.data() + i * TANAKA_RECORD_SIZE;
        const uint8_t* name = names.data() + i * TANAKA_RECORD_SIZE;
        if (le16(record + 1) > 0) {
            const bool ok = record[4] >= 1 && record[4] <= 18 && record[3] * 18u + record[4] - 1u < TANAKA_SECTORS &&
                            !tanaka_name(name).empty();
            ok ? ++valid : ++invalid;
        }
        const bool blank = is_fill(record, TANAKA_RECORD_SIZE) && is_fill(name, TANAKA_RECORD_SIZE) &&
                           record[0] == name[0];
        if (!blank) {
            ListedFile file;
            file.name = tanaka_name(name);
            file.extension = OutputFile::Extension::none;
            file.stored_name.assign(name, name + TANAKA_RECORD_SIZE);
            uint32_t n = record[3] * 18u + record[4] - 1u;
            for (uint32_t remaining = le16(record + 1); remaining > 0 && written.visit(n); ++n) {
                const uint32_t now = std::min<uint32_t>(remaining, 512);
                file.add_piece(uint64_t{n} * 512, now);
                remaining -= now;
            }
            listing.files.push_back(std::move(file));
        }
        if (i + 1 == TANAKA_RECORDS || le16(record + TANAKA_RECORD_SIZE + 1) == 0) break;
    }
    if (both_held) listing.found = entries_evidence(valid, invalid, "a Tanaka table of " + counted(valid, "file", "files"));
    return listing;
}

Listing parse_tanaka(DiskView& disk) {
    const bool held = disk.size() >= 10 * 512;
    const ByteView table = disk.sector_bytes(0, 1);
    const ByteView names = disk.sector_bytes(9, 1);
    return tanaka_listing(table, names, held);
}

}  // namespace

// The table sectors read as a lost sector does, the data sectors as zeros where the disk
// gives nothing, each while its file is written (see DiskView::Reads).
void read_tanaka(ReaderContext& context) {
    context.disk.geometry = {512, 9, 2, 80, 1, 0};
    SectorSource source = context.disk.open();
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    DiskView structure(source, context.disk.geometry);
    DiskView disk(source, context.disk.geometry, 0, DiskView::Reads::each_request);
    // In the disk's order: a damage report lists the sectors as they were read.
    const ByteView table = structure.sector_bytes(0, 1);
    const ByteView names = structure.sector_bytes(9, 1);
    const Listing listing = tanaka_listing(table, names, true);
    extract_listing(listing, disk, context.output);
}

Evidence probe_tanaka(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), 512);
    return parse_tanaka(disk).found;
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 315, .name = "Tanaka", .description = "2801092 - 3,5\" floppy disk (720 KB) for numerical control.", .extension = "", .read = read_tanaka, .probe = probe_tanaka, .parse = parse_tanaka},
};

}  // namespace

FormatRows tanaka_formats() { return ROWS; }
