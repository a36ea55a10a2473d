// Panasonic W 1030 and KW1000 word processors and the Brother EM2000 typewriter: MS-DOS-like
// disks with the FAT and the root directory at fixed places, the boot sector not read. Every
// entry but deleted ones is a file, labels and subdirectories too.
#include <string>

#include "files/output_sink.h"
#include "disk/sectors.h"
#include "files/fat12.h"
#include "files/output_files.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

struct FixedFatDisk {
    uint16_t heads, tracks;
    FixedFatFormat layout;
};

// The 8 name and 3 type bytes run together, a period after the eighth character kept; the
// entry's extension then takes the place of what follows it (LETTRE TXT: LETTRETX.pan).
std::string run_together_name(const uint8_t* entry, const std::string& extension) {
    const NameRule rule = {.set = NameRule::Set::name_characters, .period_after = 8,
                           .zero = NameRule::Zero::ends_name};
    std::string name = build_name(entry, 11, rule);
    return set_extension(name, extension);
}

FixedFatDisk fixed_fat_disk(uint16_t heads, uint16_t tracks, FixedFatFormat layout) {
    layout.name_of = run_together_name;
    return {heads, tracks, layout};
}

// Heads, tracks, and where the table, the root directory and the clusters lie.
const FixedFatDisk PANASONIC_W1030 = fixed_fat_disk(2, 80, {.fat_first_sector = 1, .fat_sectors = 3,
                                                    .directory_first_sector = 7, .directory_entries = 112,
                                                    .sectors_per_cluster = 2, .first_data_sector = 14});
const FixedFatDisk PANASONIC_KW1000 = fixed_fat_disk(1, 80, {.fat_first_sector = 1, .fat_sectors = 2,
                                                    .directory_first_sector = 5, .directory_entries = 112,
                                                    .sectors_per_cluster = 2, .first_data_sector = 12});
const FixedFatDisk BROTHER_EM2000 = fixed_fat_disk(1, 40, {.fat_first_sector = 1, .fat_sectors = 2,
                                                    .directory_first_sector = 5, .directory_entries = 64,
                                                    .sectors_per_cluster = 1, .first_data_sector = 9});

void read_fixed_fat_disk(ReaderContext& context, const FixedFatDisk& format) {
    context.disk.geometry = {512, 9, format.heads, format.tracks, 1, 0};
    walk_fixed_fat(context.disk.geometry, context.disk.open(), context.output, format.layout);
}

}  // namespace

void read_panasonic_w1030(ReaderContext& context) { read_fixed_fat_disk(context, PANASONIC_W1030); }
void read_panasonic_kw1000(ReaderContext& context) { read_fixed_fat_disk(context, PANASONIC_KW1000); }
void read_brother_em2000(ReaderContext& context) { read_fixed_fat_disk(context, BROTHER_EM2000); }

// The FAT and root directory at their fixed places; there is no media byte to look for.
Evidence probe_panasonic_w1030(const ProbeImage& image) {
    return probe_fixed_fat(image, PANASONIC_W1030.layout, 512, 9u * PANASONIC_W1030.heads * PANASONIC_W1030.tracks, false);
}
Evidence probe_panasonic_kw1000(const ProbeImage& image) {
    return probe_fixed_fat(image, PANASONIC_KW1000.layout, 512, 9u * PANASONIC_KW1000.heads * PANASONIC_KW1000.tracks, false);
}
Evidence probe_brother_em2000(const ProbeImage& image) {
    return probe_fixed_fat(image, BROTHER_EM2000.layout, 512, 9u * BROTHER_EM2000.heads * BROTHER_EM2000.tracks, false);
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 321, .name = "Panasonic KW1000", .description = "1801092 - 3,5\" floppy disk, 360 KB.", .extension = "PAN", .read = read_panasonic_kw1000, .probe = probe_panasonic_kw1000},
    {.code = 333, .name = "Panasonic W 1030", .description = "2801092 - 3,5\" floppy disk, 720 KB.", .extension = "PAN", .read = read_panasonic_w1030, .probe = probe_panasonic_w1030},
    {.code = 404, .name = "Brother EM2000", .description = "1401092.", .extension = "BRO", .read = read_brother_em2000, .probe = probe_brother_em2000},
};

}  // namespace

FormatRows panasonic_brother_formats() { return ROWS; }
