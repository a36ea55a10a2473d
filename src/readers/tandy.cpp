// Tandy disks: a DOS-like layout with one 12-bit allocation table at sector 1, the root
// directory in sectors 5 to 11 and 4-sector clusters, subdirectories included.
#include <string>

#include "disk/sectors.h"
#include "files/fat12.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint8_t TANDY_LABEL = 0x08;
constexpr uint8_t TANDY_SUBDIRECTORY = 0x10;

EntryKind tandy_kind(const uint8_t* entry) {
    if (entry[11] == TANDY_LABEL) return EntryKind::label;
    if (entry[0] == 0x00 || entry[0] == 0xF6) return EntryKind::end;
    if (entry[11] & TANDY_SUBDIRECTORY) return entry[0] == '.' ? EntryKind::pass_over : EntryKind::subdirectory;
    if (entry[0] == 0xE5) return EntryKind::pass_over;
    return EntryKind::file;
}

// The name as stored, blanks trimmed, a period, the extension (the output layer mends
// what the host cannot take).
std::string tandy_name(const uint8_t* entry, const std::string&) {
    std::string name(reinterpret_cast<const char*>(entry), 8);
    trim_right(name);
    std::string extension(reinterpret_cast<const char*>(entry + 8), 3);
    trim_right(extension);
    return name + "." + extension;
}

FixedFatFormat tandy_format() {
    FixedFatFormat format = {.fat_first_sector = 1, .fat_sectors = 2, .directory_first_sector = 5,
                            .directory_entries = 112, .sectors_per_cluster = 4, .first_data_sector = 12};
    format.name_of = tandy_name;
    format.kind_of = tandy_kind;
    return format;
}

const FixedFatFormat TANDY = tandy_format();

}  // namespace

void read_tandy(ReaderContext& context) {
    context.disk.geometry = {512, 9, 2, 80, 1, 0};
    walk_fixed_fat(context.disk.geometry, context.disk.open(), context.output, TANDY);
}

Evidence probe_tandy(const ProbeImage& image) { return probe_fixed_fat(image, TANDY, 512, 2 * 80 * 9); }

namespace {

const FormatDefinition ROWS[] = {
    {.code = 125, .name = "Tandy", .description = "2801092 - 5,25\" floppy disks, 96 tpi, 720 KB.", .extension = "", .controller = {.media_state = 0x55}, .read = read_tandy, .probe = probe_tandy},
};

}  // namespace

FormatRows tandy_formats() { return ROWS; }
