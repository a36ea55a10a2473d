// Atari ST and Apricot 3,5" disks: FAT file systems close to MS-DOS's. Both follow a boot
// sector that gives a whole valid layout (TOS formats with 3-sector tables, too); without
// one the Atari layout partly comes from its boot sector and the Apricot layouts are
// fixed. Atari subdirectories are entered, on Apricot only the root directory is read.
// Program and system files (PRG, SYS) are left out.
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "files/fat12.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

constexpr uint8_t ATTRIBUTE_HIDDEN = 0x02;
constexpr uint8_t ATTRIBUTE_SYSTEM = 0x04;
constexpr uint8_t ATTRIBUTE_LABEL = 0x08;
constexpr uint8_t ATTRIBUTE_DIRECTORY = 0x10;

// As many table sectors as the Atari's 7168-byte buffer held from offset 1024.
constexpr uint16_t ATARI_FAT_SECTORS_MAX = (7168 - 1024) / 512;

bool program_or_system_file(const std::string& name) {
    size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    return extension == "PRG" || extension == "SYS";
}

EntryKind atari_kind(const uint8_t* entry) {
    if (entry[11] == ATTRIBUTE_LABEL) return EntryKind::label;
    if (entry[0] == 0x00 || entry[0] == 0xF6) return EntryKind::end;
    // A deleted directory's clusters may hold anything by now; "." and ".." are the
    // directory itself and its parent, not files.
    if (entry[0] == 0xE5) return EntryKind::pass_over;
    if (entry[11] & ATTRIBUTE_DIRECTORY) return entry[0] == '.' ? EntryKind::pass_over : EntryKind::subdirectory;
    return EntryKind::file;
}

// Apricot stops at a deleted entry, and passes over hidden and system files.
EntryKind apricot_kind(const uint8_t* entry) {
    if (entry[0] == 0x00 || entry[0] == 0xE5 || entry[0] == 0xF6) return EntryKind::end;
    if (entry[11] & (ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM)) return EntryKind::pass_over;
    return EntryKind::file;
}

struct ApricotFormat {
    uint16_t heads, tracks, sectors_per_track;
    FixedFatFormat layout;
};

FixedFatFormat apricot(FixedFatFormat layout) {
    layout.kind_of = apricot_kind;
    layout.left_out = program_or_system_file;
    layout.dos_dates = true;
    return layout;
}

//                                      heads tracks spt        FAT    root dir (entries)  cluster data
const ApricotFormat APRICOT_DOUBLE_SIDED = {2, 80, 9, apricot({1, 3,  7, 112, 2, 18})};
const ApricotFormat APRICOT_SINGLE_SIDED = {1, 40, 9, apricot({1, 2,  5, 128, 1, 13})};

void read_apricot(ReaderContext& context, const ApricotFormat& format) {
    DiskGeometry& geometry = context.disk.geometry;
    geometry = {512, format.sectors_per_track, format.heads, format.tracks, 1, 0};
    SectorSource source = context.disk.open();
    const uint32_t disk_sectors = static_cast<uint32_t>(format.heads) * format.tracks * format.sectors_per_track;
    walk_fixed_fat(geometry, source, context.output,
                   boot_sector_layout(source, geometry.sector_size, format.layout, disk_sectors).value_or(format.layout));
}

}  // namespace

void read_atari(ReaderContext& context) {
    DiskGeometry& geometry = context.disk.geometry;
    geometry = {512, 9, 1, 40, 1, 0};
    SectorSource source = context.disk.open();
    std::vector<uint8_t> boot(512);
    read_sector(source, 0, boot.data());
    uint8_t fats = boot[16];
    uint16_t total_sectors = le16(boot.data() + 19);
    uint16_t fat_sectors = le16(boot.data() + 22);
    uint8_t sectors_per_track = boot[24];
    uint8_t heads = boot[26];
    // The geometry divides by these, and the table must fit its buffer.
    if (sectors_per_track == 0 || heads == 0 || fat_sectors == 0 || fat_sectors > ATARI_FAT_SECTORS_MAX)
        fatal_error("Error computing sectors/tracks.");
    geometry.heads = heads;
    geometry.sectors_per_track = sectors_per_track;
    geometry.tracks = static_cast<uint16_t>(total_sectors / (sectors_per_track * 2));

    // Without a whole valid block: the root directory follows the tables, clusters begin at
    // sector 18.
    FixedFatFormat layout{1, fat_sectors, static_cast<uint16_t>(fats * fat_sectors + 1), 112, 2, 18};
    layout.kind_of = atari_kind;
    layout.left_out = program_or_system_file;
    layout.total_sectors = total_sectors;
    layout.dos_dates = true;
    walk_fixed_fat(geometry, source, context.output,
                   boot_sector_layout(source, geometry.sector_size, layout, total_sectors).value_or(layout));
}

void read_apricot_double_sided(ReaderContext& context) { read_apricot(context, APRICOT_DOUBLE_SIDED); }
void read_apricot_single_sided(ReaderContext& context) { read_apricot(context, APRICOT_SINGLE_SIDED); }

// Atari: a boot sector whose parameters make sense, the table and root directory where
// they say. Apricot: the table and root directory at the fixed places.
Evidence probe_atari(const ProbeImage& image) {
    const uint8_t* boot = image.at(0, 512);
    std::optional<FatGeometry> b = boot ? geometry_from_boot(boot) : std::nullopt;
    if (!b || b->sector_size != 512 || b->sectors_per_track > 11 || b->sectors_per_fat > ATARI_FAT_SECTORS_MAX)
        return {};
    // The layout the reader takes.
    FixedFatFormat layout{1, b->sectors_per_fat, static_cast<uint16_t>(b->fat_count * b->sectors_per_fat + 1),
                          b->root_entries, 2, 18};
    layout = boot_sector_layout(image, layout, b->total_sectors).value_or(layout);
    Evidence found = probe_fixed_fat(image, layout, 512, b->total_sectors);
    if (!found.score) return found;
    found.what = "a boot sector of " + std::to_string(b->total_sectors) + " sectors, " + found.what;
    // TOS formats without the PC's marks: no x86 jump in front, no 55AAh at the end. A
    // bootable one sums to 1234h in big-endian words.
    if (boot[0] != 0xEB && boot[0] != 0xE9 && !(boot[510] == 0x55 && boot[511] == 0xAA)) {
        found.score += PROBE_CONFIRMS + PROBE_HINT;
        found.what = "an Atari boot sector (no PC jump or signature), " + found.what;
        uint16_t sum = 0;
        for (size_t i = 0; i < 512; i += 2) sum = static_cast<uint16_t>(sum + (boot[i] << 8 | boot[i + 1]));
        if (sum == 0x1234) {
            found.score += PROBE_HINT;
            found.what = "bootable, " + found.what;
        }
    }
    // The reader takes the disk's size from the boot sector: an image of that size agrees,
    // and so does a container measured at it (whose sectors are read out at that geometry).
    if (uint64_t{b->total_sectors} * 512 == image.size()) {
        found.score += image.container ? PROBE_MEASURED : PROBE_FITS;
        found.what = (image.container ? "the geometry its boot sector gives measured; " : "the size its boot sector gives; ") +
                     found.what;
    }
    return found;
}

namespace {

Evidence probe_apricot(const ProbeImage& image, const ApricotFormat& format) {
    const uint32_t total = static_cast<uint32_t>(format.heads) * format.tracks * format.sectors_per_track;
    return probe_fixed_fat(image, boot_sector_layout(image, format.layout, total).value_or(format.layout), 512, total);
}

}  // namespace

Evidence probe_apricot_double_sided(const ProbeImage& image) { return probe_apricot(image, APRICOT_DOUBLE_SIDED); }
Evidence probe_apricot_single_sided(const ProbeImage& image) { return probe_apricot(image, APRICOT_SINGLE_SIDED); }

namespace {

const FormatDefinition ROWS[] = {
    {.code = 301, .name = "Apricot", .description = "2801092 - 3,5\" floppy disk. For SS disks, see next table.", .extension = "", .read = read_apricot_double_sided, .probe = probe_apricot_double_sided},
    {.code = 302, .name = "Atari", .description = "2801092 - 3,5\" floppy disk", .extension = "", .controller = {.media_state = 0x61}, .geometry_from_disk = true, .read = read_atari, .probe = probe_atari, .sets_geometry = "1401092", .geometry_why = "sides and tracks come from the boot sector (none on a blank disk)"},
    {.code = 403, .name = "Apricot 180 Ko", .description = "1401092 - For DS disks, see preceeding table.", .extension = "", .read = read_apricot_single_sided, .probe = probe_apricot_single_sided},
};

}  // namespace

FormatRows atari_apricot_formats() { return ROWS; }
