// Tanaka numerical-control disks: a table of contiguous files in sector 0, their names in
// sector 9, record i of one table matching record i of the other.
#include <algorithm>
#include <string>
#include <vector>

#include "disk/sectors.h"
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
constexpr size_t TANAKA_NAMES = 512;  // in the reader's buffer
constexpr size_t TANAKA_DATA = 1024;

// NAME_CHARACTERS up to a zero byte, a period after the eighth, at most 12 in all.
std::string tanaka_name(const uint8_t* record) {
    std::string name = build_name(record, TANAKA_RECORD_SIZE, {.set = NameRule::Set::name_characters, .max_length = 11, .period_after = 8, .zero = NameRule::Zero::ends_name});
    if (name.size() == 8) name += '.';
    return name;
}

}  // namespace

void read_tanaka(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(1536);
    uint8_t* table = buffer.data();
    context.disk.geometry = {512, 9, 2, 80, 1, 0};
    SectorSource source = context.disk.open();
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    read_sector(source, 0, table);
    read_sector(source, 9, table + TANAKA_NAMES);

    VisitedSet written(TANAKA_SECTORS);
    for (size_t i = 0; i < TANAKA_RECORDS; ++i) {
        const uint8_t* record = table + i * TANAKA_RECORD_SIZE;
        const uint8_t* name = table + TANAKA_NAMES + i * TANAKA_RECORD_SIZE;
        // A record and name of the one fill byte a formatter left are no file.
        const bool blank = is_fill(record, TANAKA_RECORD_SIZE) && is_fill(name, TANAKA_RECORD_SIZE) &&
                           record[0] == name[0];
        if (!blank) {
            OutputFile out(context.output, tanaka_name(name), OutputFile::Extension::none);
            // Cylinders count both sides: sector 1 to 18 within the cylinder.
            uint32_t n = record[3] * 18u + record[4] - 1u;
            uint32_t remaining = le16(record + 1);
            while (remaining > 0 && written.visit(n)) {
                uint8_t* data = table + TANAKA_DATA;
                read_sector_zeroed(source, n++, data);
                uint32_t now = std::min<uint32_t>(remaining, 512);
                out.write(data, now);
                remaining -= now;
            }
            out.finish();
        }
        if (i + 1 == TANAKA_RECORDS || le16(record + TANAKA_RECORD_SIZE + 1) == 0) break;
    }
}

// The table's files start on the disk (sector 1 to 18 of a cylinder), each with a name in
// the name sector.
Evidence probe_tanaka(const ProbeImage& image) {
    const uint8_t* table = image.at(0, 512);
    const uint8_t* names = image.at(9 * 512, 512);
    if (!table || !names) return {};
    int valid = 0, invalid = 0;
    for (size_t i = 0; i < TANAKA_RECORDS; ++i) {
        const uint8_t* record = table + i * TANAKA_RECORD_SIZE;
        if (le16(record + 1) > 0) {
            const bool ok = record[4] >= 1 && record[4] <= 18 && record[3] * 18u + record[4] - 1u < TANAKA_SECTORS &&
                            !tanaka_name(names + i * TANAKA_RECORD_SIZE).empty();
            ok ? ++valid : ++invalid;
        }
        if (i + 1 == TANAKA_RECORDS || le16(record + TANAKA_RECORD_SIZE + 1) == 0) break;
    }
    return entries_evidence(valid, invalid, "a Tanaka table of " + counted(valid, "file", "files"));
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 315, .name = "Tanaka", .description = "2801092 - 3,5\" floppy disk (720 KB) for numerical control.", .extension = "", .geometries = {"2801092"}, .read = read_tanaka, .probe = probe_tanaka},
};

}  // namespace

FormatRows tanaka_formats() { return ROWS; }
