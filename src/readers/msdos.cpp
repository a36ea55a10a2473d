// MS-DOS floppies: the directory tree of the five standard formats, laid out as the disk's
// boot sector says (other cluster sizes, reserved sectors, tables or roots than DOS's own
// format gives, as FreeDOS and mformat write them), else at the format's fixed places (DOS
// 1 disks carry no parameter block). Every entry but deleted ones, "." and ".." and
// long-name pieces is a file (a volume label too) or a folder; files keep their long
// names and their dates.
#include "disk/bios_diskette.h"
#include "disk/sectors.h"
#include "files/fat12.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

struct MsdosFormat {
    uint16_t heads, tracks, sectors_per_track;
    FixedFatFormat layout;
};

//                                  heads tracks spt   FAT    root dir (entries)  cluster data
const MsdosFormat MSDOS_180  = {1, 40,  9, {1, 2,  5,  64, 1,  9}};
const MsdosFormat MSDOS_360  = {2, 40,  9, {1, 2,  5, 112, 2, 12}};
const MsdosFormat MSDOS_720  = {2, 80,  9, {1, 3,  7, 112, 2, 14}};
const MsdosFormat MSDOS_1200 = {2, 80, 15, {1, 7, 15, 224, 1, 29}};
const MsdosFormat MSDOS_1440 = {2, 80, 18, {1, 9, 19, 224, 1, 33}};

void read_msdos(ReaderContext& context, const MsdosFormat& format) {
    if (context.disk.drive == 255) {
        context.interactive = 1;
        ask_drive("Load the disk (or hit F for a file).");
    }
    context.disk.geometry = {512, format.sectors_per_track, format.heads, format.tracks, 1, 0};
    FixedFatFormat layout = format.layout;
    layout.long_names = layout.folders = layout.dos_dates = true;
    SectorSource source = context.disk.open();
    const uint32_t disk_sectors = static_cast<uint32_t>(format.heads) * format.tracks * format.sectors_per_track;
    walk_fixed_fat(context.disk.geometry, source, context.output,
                   boot_sector_layout(source, context.disk.geometry.sector_size, layout, disk_sectors).value_or(layout));
}

}  // namespace

void read_msdos_180(ReaderContext& context) { read_msdos(context, MSDOS_180); }
void read_msdos_360(ReaderContext& context) { read_msdos(context, MSDOS_360); }
void read_msdos_720(ReaderContext& context) { read_msdos(context, MSDOS_720); }
void read_msdos_1200(ReaderContext& context) { read_msdos(context, MSDOS_1200); }
void read_msdos_1440(ReaderContext& context) { read_msdos(context, MSDOS_1440); }

namespace {

// A boot sector of this geometry, else (DOS 1 disks have none) the table and directory at
// the format's fixed places.
Evidence probe_msdos(const ProbeImage& image, const MsdosFormat& format) {
    const uint32_t total = static_cast<uint32_t>(format.heads) * format.tracks * format.sectors_per_track;
    Evidence layout = probe_fixed_fat(image, format.layout, 512, total);
    // The block the reader follows; one of another geometry says the disk is not of this format.
    if (const std::optional<FixedFatFormat> own = boot_sector_layout(image, format.layout, total)) {
        const std::optional<FatGeometry> b = geometry_from_boot(image.at(0, 512));
        const uint32_t scale = b->sector_size / 512;
        if (own->total_sectors != total || b->sectors_per_track * scale != format.sectors_per_track ||
            b->heads != format.heads)
            return {};
        layout = probe_fixed_fat(image, *own, 512, total);
        return {PROBE_STRUCTURE + layout.score / 2, "a DOS boot sector of this geometry" +
                                                        (layout.what.empty() ? "" : ", " + layout.what)};
    }
    layout.score = layout.score * 4 / 5;
    return layout;
}

}  // namespace

Evidence probe_msdos_180(const ProbeImage& image) { return probe_msdos(image, MSDOS_180); }
Evidence probe_msdos_360(const ProbeImage& image) { return probe_msdos(image, MSDOS_360); }
Evidence probe_msdos_720(const ProbeImage& image) { return probe_msdos(image, MSDOS_720); }
Evidence probe_msdos_1200(const ProbeImage& image) { return probe_msdos(image, MSDOS_1200); }
Evidence probe_msdos_1440(const ProbeImage& image) { return probe_msdos(image, MSDOS_1440); }

namespace {

// What the manual page says of these entries (troff).
const char NOTES_405[] =
    ".TP\n"
    ".B MS\\-DOS floppies\n"
    "the whole tree comes out, each subdirectory as a folder below the current directory (an existing folder is used; a file or a link in the way gives the folder a counter name, \\fBFILE.002\\fP).\n"
    "A file's valid long name (its pieces whole and their checksum matching the short entry) is its output name, and its characters outside code page 437 become \\(dq_\\(dq (\\fBsnow\\[u2603].txt\\fP gives \\fBsnow_.txt\\fP).\n"
    "Otherwise the 8.3 name is used, keeping only the letters, digits and punctuation of DOS names: other bytes are dropped (an 8.3 \\fB\\(:ARGER.TXT\\fP gives \\fBRGER.TXT\\fP).\n"
    "The volume label still gives an empty file, as it always has.\n";

const FormatDefinition ROWS[] = {
    {.code = 405, .name = "DOS 180 Ko", .description = "1401092 - Generic floppy disk reading function", .extension = "", .read = read_msdos_180, .probe = probe_msdos_180, .notes = NOTES_405},
    {.code = 513, .name = "DOS 360 Ko", .description = "2401092 - DOS 360 KB floppy disks.", .extension = "", .read = read_msdos_360, .probe = probe_msdos_360},
    {.code = 514, .name = "DOS 1,2 Mo", .description = "2801152 - DOS 1.2 MB floppy disks.", .extension = "", .controller = {.media_state = 0x05}, .read = read_msdos_1200, .probe = probe_msdos_1200},
    {.code = 515, .name = "DOS 720 Ko", .description = "2801092 - DOS 720 KB floppy disks (DD).", .extension = "", .read = read_msdos_720, .probe = probe_msdos_720},
    {.code = 516, .name = "DOS 1,44 Mo", .description = "2801182 - DOS 1.44 MB floppy disks (HD).", .extension = "", .read = read_msdos_1440, .probe = probe_msdos_1440},
};

}  // namespace

FormatRows msdos_formats() { return ROWS; }
