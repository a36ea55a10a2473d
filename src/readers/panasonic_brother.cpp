// Panasonic W 1030 and KW1000 word processors and the Brother EM2000 typewriter: MS-DOS-like
// disks with the FAT and the root directory at fixed places, the boot sector not read. Every
// entry but deleted ones is a file, labels and subdirectories too.
#include <string>

#include "core/catalogue.h"
#include "core/run_state.h"
#include "disk/sectors.h"
#include "files/fat12.h"
#include "files/output_files.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"

namespace {

struct FixedFatDisk {
    uint16_t heads, tracks;
    FixedFatFormat layout;
};

// The 8 name and 3 type bytes run together, a period after the eighth character kept; the
// entry's extension then takes the place of what follows it (LETTRE TXT: LETTRETX.pan).
std::string run_together_name(const uint8_t* entry) {
    const NameRule rule = {.set = NameRule::Set::name_characters, .period_after = 8,
                           .zero = NameRule::Zero::ends_name};
    std::string name = build_name(entry, 11, rule);
    return set_extension(name, current_entry().extension ? current_entry().extension : "");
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

void read_fixed_fat_disk(const FixedFatDisk& format) {
    run_state.transfer_buffer = alloc_zeroed(7168);
    disk_geometry = {512, 9, format.heads, format.tracks, 1, 0};
    extract_fixed_fat(format.layout);
}

}  // namespace

void read_panasonic_w1030() { read_fixed_fat_disk(PANASONIC_W1030); }
void read_panasonic_kw1000() { read_fixed_fat_disk(PANASONIC_KW1000); }
void read_brother_em2000() { read_fixed_fat_disk(BROTHER_EM2000); }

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
