// Olivetti ETV 300, ET 115, ETV 25/35, WP1 and CWP1 word processors: 256-byte sectors with
// a 2:1 interleave in each track (or side) and a CP/M-like directory of 64 entries, read by
// the CP/M directory walker. Four disk families, each a row of where its blocks lie and how
// its extents join; files are whole blocks, named from the entry's name and type.
#include <cstdint>

#include "core/report.h"
#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/cpm_directory.h"
#include "files/listing.h"
#include "files/name_rule.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t ETV_ENTRIES = 64;

// The order in which a track's sectors hold its data: odd sector numbers first, then even;
// on the CWP1 the same again for side 1, whose sectors are numbered 17 to 32.
constexpr uint8_t ETV_INTERLEAVE[32] = {1,  3,  5,  7,  9,  11, 13, 15, 2,  4,  6,  8,  10, 12, 14, 16,
                                        17, 19, 21, 23, 25, 27, 29, 31, 18, 20, 22, 24, 26, 28, 30, 32};

// ---- ETV 300 and ET 115: 18 sectors on one side, 1024-byte blocks from track 2 ----

constexpr uint32_t ETV300_TRACK = 18;
constexpr uint32_t ETV300_TRACKS = 40;
constexpr uint32_t ETV300_DATA_TRACK = 2;  // on the diskette
// Data-area sectors: tracks 2 to 39.
constexpr uint32_t ETV300_DATA_SECTORS = (ETV300_TRACKS - ETV300_DATA_TRACK) * ETV300_TRACK;

// Where the image begins: images are usually taken from the diskette's track 1 on, but a
// copy of all 40 tracks holds track 0 too and is read as the diskette is.
constexpr uint64_t ETV300_WHOLE_DISK = uint64_t{ETV300_TRACKS} * ETV300_TRACK * 256;
uint32_t etv300_data_track(uint64_t image_size) {
    return image_size < ETV300_WHOLE_DISK ? ETV300_DATA_TRACK - 1 : ETV300_DATA_TRACK;
}

// Block b is data-area sectors 4b to 4b + 3.
uint32_t etv300_sector(uint32_t b, uint32_t k) { return 4 * b + k; }

// Data-area sector k in an image that begins at the diskette's track data_track: odd
// sector ids of the track first, then even.
uint32_t etv300_image_sector(uint32_t k, uint32_t data_track) {
    uint32_t p = k % ETV300_TRACK;
    uint32_t id = p < 9 ? 2 * p + 1 : 2 * p - 16;
    return ETV300_TRACK * (k / ETV300_TRACK + data_track) + id - 1;
}

// ---- ETV 25/35 and WP1: 16 sectors on one side, 2048-byte blocks from track 1 ----

// Block b is data-area sectors 8b + 16 to 8b + 23: an even block on a track's odd sectors,
// the odd block after it on the even ones.
uint32_t etv25_sector(uint32_t b, uint32_t k) {
    uint32_t n = 8 * b + 16 + k;
    return 16 * (n / 16) + ETV_INTERLEAVE[n % 16] - 1;
}

// ---- CWP1: two sides of 16 sectors, read as 32 a cylinder, 2048-byte blocks from cylinder 1 ----

constexpr uint32_t CWP1_CYLINDER = 32;
constexpr uint32_t CWP1_SECTORS = 80 * CWP1_CYLINDER;
constexpr int CWP1_TRIES = 5;

// Block w is sectors 8w + 32 to 8w + 39 in the data order; the result is the sector index
// m of the CWP1's own numbering (cylinder m / 32, sector number m mod 32 + 1).
uint32_t cwp1_sector(uint32_t w, uint32_t k) {
    uint32_t n = 8 * w + 32 + k;
    return CWP1_CYLINDER * (n / CWP1_CYLINDER) + ETV_INTERLEAVE[n % CWP1_CYLINDER] - 1;
}

// In an image sector m is at m * 256. On the drive the sector numbers of side 1 go on from
// 17, which the BIOS is asked for directly.
void cwp1_read(SectorSource source, uint32_t m, uint8_t* buffer) {
    if (source) {
        read_sector(source, m, buffer);
        return;
    }
    poll_break();
    FrameworkRead scope;  // the tries below are one read: its final failure is the damage
    auto cylinder = static_cast<uint8_t>(m / CWP1_CYLINDER);
    auto id = static_cast<uint8_t>(m % CWP1_CYLINDER + 1);
    uint8_t head = id > 16 ? 1 : 0;
    uint8_t drive = current_drive();
    uint8_t status = 0;
    for (int tries = 0; tries < CWP1_TRIES; ++tries) {
        status = bios_disk(BIOS_READ, drive, head, cylinder, id, 1, buffer);
        if (status == DISK_OK) return;
        if (status == DISK_SECTOR_NOT_FOUND) reapply_media_state();
        // The recalibrating verify of track 0 (the disk has no track offset).
        bios_disk(BIOS_VERIFY, drive, 0, 0, 1, 1, buffer);
        bios_disk(BIOS_VERIFY, drive, head, cylinder, id, 1, buffer);
    }
    record_bad_physical_sector(cylinder, head, id, status);
}

// ---- The rows ----

using C = CpmContinues;
using S = CpmSearch;
constexpr auto ONE_BYTE = CpmBlockNumbers::one_byte;
constexpr auto TWO_BYTE = CpmBlockNumbers::two_byte;

bool user_0(const CpmEntry& e) { return e.user() == 0; }
bool user_0_extent_0(const CpmEntry& e) { return e.user() == 0 && e.extent() == 0; }
// An entry that is not extracted and has E5h as its first name byte ends the directory.
bool etv300_ends(const CpmEntry& e) { return !user_0_extent_0(e) && e.name()[0] == CpmEntry::DELETED; }
bool etv25_ends(const CpmEntry& e) { return !user_0(e) && e.name()[0] == CpmEntry::DELETED; }

const CpmLayout ETV300_LAYOUT = {.geometry = {256, 18, 1, 40, 1, 0}, .disk_sectors = ETV300_DATA_SECTORS,
                                 .entries = ETV_ENTRIES, .block_size = 1024, .numbers = ONE_BYTE,
                                 .sector_of = etv300_sector};
const CpmLayout ETV25_LAYOUT = {.geometry = {256, 16, 1, 80, 1, 0}, .disk_sectors = 80 * 16,
                                .entries = ETV_ENTRIES, .block_size = 2048, .numbers = ONE_BYTE,
                                .sector_of = etv25_sector};
const CpmLayout CWP1_LAYOUT = {.geometry = {256, 32, 2, 80, 1, 0}, .disk_sectors = CWP1_SECTORS,
                               .entries = ETV_ENTRIES, .block_size = 2048, .numbers = TWO_BYTE,
                               .sector_of = cwp1_sector, .read = cwp1_read};

const CpmFiles ETV300_FILES = {.starts_file = user_0_extent_0, .ends_walk = etv300_ends, .continues = C::full_extent,
                               .search = S::whole_directory, .whole_blocks = true};
const CpmFiles ETV25_FILES = {.starts_file = user_0, .ends_walk = etv25_ends, .continues = C::never,
                              .search = S::whole_directory, .whole_blocks = true};
const CpmFiles WP1_FILES = {.starts_file = user_0, .continues = C::never, .search = S::whole_directory,
                            .whole_blocks = true};
const CpmFiles CWP1_FILES = {.starts_file = user_0_extent_0, .continues = C::full_extent, .search = S::forward,
                             .whole_blocks = true};

// Name and type as stored, a blank ending each, bit 7 dropped from all but a byte of 80h;
// the output layer mends what a file name cannot hold.
constexpr NameRule ETV_FIELD = {.set = NameRule::Set::as_stored, .terminators = " ", .attribute_bits = true,
                                .keeps_80h = true, .zero = NameRule::Zero::ends_name};
const CpmName ETV_NAME = {.name = ETV_FIELD, .extension = ETV_FIELD, .joined = false, .catalogue_extension = false};

const CpmFormat ETV300 = {ETV300_LAYOUT, ETV300_FILES, ETV_NAME};
const CpmFormat ETV25  = {ETV25_LAYOUT,  ETV25_FILES,  ETV_NAME};
const CpmFormat WP1    = {ETV25_LAYOUT,  WP1_FILES,    ETV_NAME};
const CpmFormat CWP1   = {CWP1_LAYOUT,   CWP1_FILES,   ETV_NAME};

}  // namespace

void read_etv25(ReaderContext& context) { read_cpm_disk(context.disk, context.output, ETV25); }
void read_wp1(ReaderContext& context) { read_cpm_disk(context.disk, context.output, WP1); }
void read_cwp1(ReaderContext& context) { read_cpm_disk(context.disk, context.output, CWP1); }

// The ETV 25 and WP1 directories lie in logical order.
Evidence probe_etv25(const ProbeImage& image) { return probe_cpm_disk(ETV25, image); }
Evidence probe_wp1(const ProbeImage& image) { return probe_cpm_disk(WP1, image); }

namespace {

Listing parse_etv25(DiskView& disk) { return parse_cpm_disk(ETV25, disk); }
Listing parse_wp1(DiskView& disk) { return parse_cpm_disk(WP1, disk); }

}  // namespace

namespace {

// Sector k of block b as the ETV 300 reads it from an image whose data area begins at its
// track DATA_TRACK.
template <uint32_t DATA_TRACK>
uint32_t etv300_block_sector(uint32_t b, uint32_t k) {
    return etv300_image_sector(etv300_sector(b, k), DATA_TRACK);
}

// Where these disks keep their directories other formats often have a blank (E5h) sector:
// an empty directory there tells nothing.
Evidence directory_found(const Evidence& found) { return found.score >= PROBE_HINT ? found : Evidence{}; }

}  // namespace

namespace {

// The ETV 300 as its image lies: the data area from the diskette's track 1, or from track 0
// in a copy of all 40 tracks, as the reader takes it.
const CpmFormat ETV300_FROM_TRACK_1 = cpm_format_in_image_order(ETV300, etv300_block_sector<ETV300_DATA_TRACK - 1>, ETV300_TRACK);
const CpmFormat ETV300_FROM_TRACK_0 = cpm_format_in_image_order(ETV300, etv300_block_sector<ETV300_DATA_TRACK>, 2 * ETV300_TRACK);

Listing parse_etv300_from(DiskView& disk, uint32_t data_track) {
    Listing listing = parse_cpm_disk(data_track < ETV300_DATA_TRACK ? ETV300_FROM_TRACK_1 : ETV300_FROM_TRACK_0, disk);
    listing.found = directory_found(listing.found);
    return listing;
}

Listing parse_etv300(DiskView& disk) { return parse_etv300_from(disk, etv300_data_track(disk.size())); }

}  // namespace

// The drive reads the diskette itself; an image, from where its size says it begins.
void read_etv300(ReaderContext& context) {
    context.disk.geometry = ETV300_LAYOUT.geometry;
    SectorSource source = context.disk.open();
    const uint32_t data_track = source ? etv300_data_track(source->size()) : ETV300_DATA_TRACK;
    DiskView disk(source, context.disk.geometry);
    const Listing listing = parse_etv300_from(disk, data_track);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    extract_listing(listing, disk, context.output);
}

Evidence probe_etv300(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), ETV300_LAYOUT.geometry.sector_size);
    return parse_etv300(disk).found;
}

// An image holds sector m of the CWP1's numbering at m * 256. A container whose side 1 did
// not measure (its sector numbers go on from 17) reads out side 0 alone: the directory lies
// there, and side 1's sectors stand on side 0's only so that the disk keeps its blocks.
Evidence probe_cwp1(const ProbeImage& image) {
    static const CpmFormat both_sides = cpm_format_in_image_order(CWP1, cwp1_sector, 0);
    static const CpmFormat side_0 = cpm_format_in_image_order(CWP1, [](uint32_t w, uint32_t k) {
        uint32_t m = cwp1_sector(w, k);
        return m / CWP1_CYLINDER * 16 + m % 16;
    }, 0);
    return directory_found(probe_cpm_disk(image.size() <= CWP1_SECTORS / 2 * 256 ? side_0 : both_sides, image));
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_216[] =
    ".TP\n"
    ".B Olivetti ETV 300 and ET 115\n"
    "the diskette's data begins at track 2, and images usually begin with track 1.\n"
    "An image of the whole diskette (40 tracks of 18 \\(mu 256 bytes, 184320 bytes or more) holds track 0 too, and is recognised by its size and read from its track 2 like the diskette; a shorter image is read from its track 1.\n"
    "A container image is read as the diskette.\n";
const char NOTES_306[] =
    ".PP\n"
    "Olivetti ETV/WP files are written in whole blocks (1 or 2 KB), named by the entry's name and type as stored (bit 7 dropped, a byte of 80h kept);\n"
    "ETV 25/35 and WP1 write each directory entry as a file of its own.\n"
    "CWP1 reads the drive directly (side 1 is numbered 17 to 32); plain images are read as cylinders of 32 sectors, side 0 first.\n";

const FormatDefinition ROWS[] = {
    {.code = 216, .name = "Olivetti ETV300", .description = "1401181 - 5,25\" floppy disk (180 KB).", .extension = "OLI", .controller = {.media_state = 0x71, .gap_length = 0x05}, .read = read_etv300, .probe = probe_etv300, .parse = parse_etv300, .notes = NOTES_216},
    {.code = 220, .name = "Olivetti ET 115", .description = "2401181 - 5,25\" floppy, 40 tracks (see also ET 121, 512 bytes/sector).", .extension = "OLI", .controller = {.media_state = 0x71, .gap_length = 0x10}, .geometries = {"1401181"}, .read = read_etv300, .probe = probe_etv300, .parse = parse_etv300, .geometry_why = "side 0 only, as the ETV 300"},
    {.code = 306, .name = "Olivetti ETV25/35", .description = "1801161 - 3,5\" floppy disk for dedicated word processor.", .extension = "", .read = read_etv25, .probe = probe_etv25, .parse = parse_etv25, .notes = NOTES_306},
    {.code = 322, .name = "Olivetti WP1", .description = "1801161 - 3,5\" floppy disk, SS, dedicated word processor.", .extension = "", .read = read_wp1, .probe = probe_wp1, .parse = parse_wp1},
    {.code = 323, .name = "Olivetti CWP1", .description = "2801161 - 3,5\" floppy disk, DS, dedicated word processor.", .extension = "", .geometries = {"2801161", "1801161"}, .read = read_cwp1, .probe = probe_cwp1, .sets_geometry = "2801321", .geometry_why = "both sides as one track of 32 sectors, side 1 numbered 17 to 32"},
};

}  // namespace

FormatRows olivetti_etv_formats() { return ROWS; }
