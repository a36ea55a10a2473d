// NEC 1.2 MB disks: 77 cylinders, two sides, 8 sectors of 1024 bytes, an MS-DOS-like
// file system with subdirectories. Every file of the tree comes out into the current
// directory; the tree itself is not rebuilt.
#include "disk/sectors.h"
#include "files/fat12.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

bool nec_label(uint8_t attribute) { return attribute == 0x08 || attribute == 0x28; }
bool nec_directory(uint8_t attribute) { return attribute == 0x10 || attribute == 0x30; }

EntryKind nec_root_kind(const uint8_t* entry) {
    if (entry[0] == 0x00 || entry[0] == 0xF6) return EntryKind::end;
    if (entry[0] == 0xE5 || nec_label(entry[11])) return EntryKind::pass_over;
    if (nec_directory(entry[11])) return EntryKind::subdirectory;
    return EntryKind::file;
}

// Subdirectories have no end mark: their whole chain is read. Labels there are files;
// "." and ".." are the directory itself and its parent.
EntryKind nec_subdirectory_kind(const uint8_t* entry) {
    if (entry[0] == 0x00 || entry[0] == 0xE5) return EntryKind::pass_over;
    if (nec_directory(entry[11])) return entry[0] == '.' ? EntryKind::pass_over : EntryKind::subdirectory;
    return EntryKind::file;
}

FixedFatFormat nec_layout() {
    // Cluster n at sector n + 9.
    FixedFatFormat layout = {.fat_first_sector = 1, .fat_sectors = 2, .directory_first_sector = 5,
                            .directory_entries = 192, .sectors_per_cluster = 1, .first_data_sector = 11};
    layout.kind_of = nec_root_kind;
    layout.subdirectory_kind_of = nec_subdirectory_kind;
    layout.dos_dates = true;
    return layout;
}

const FixedFatFormat NEC = nec_layout();

}  // namespace

void read_nec(ReaderContext& context) {
    context.disk.geometry = {1024, 8, 2, 77, 1, 0};
    walk_fixed_fat(context.disk.geometry, context.disk.open(), context.output, NEC);
}

Evidence probe_nec(const ProbeImage& image) { return probe_fixed_fat(image, NEC, 1024, 77 * 2 * 8); }

namespace {

const FormatDefinition ROWS[] = {
    {.code = 124, .name = "NEC 1,2 Mo", .description = "2761083 - NEC 1.2 MB floppy disks.", .extension = "", .geometries = {"2771083"}, .read = read_nec, .probe = probe_nec, .geometry_why = "77 cylinders"},
};

}  // namespace

FormatRows nec_formats() { return ROWS; }
