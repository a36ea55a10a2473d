// CP/M disks of eight systems, each a row of the CP/M directory walker; and the Bull
// Micral 90, which keeps its files in fixed areas instead.
#include <string>

#include "disk/bios_diskette.h"
#include "disk/disk_view.h"
#include "files/cpm_directory.h"
#include "files/listing.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

// The width follows from the number of blocks. The PCW's 1440 sectors of 512 bytes make 360 blocks
// of 2048, more than one byte can number; the 720 sectors of the PX-8 make 180, which fit.
constexpr auto ONE_BYTE = CpmBlockNumbers::one_byte;
constexpr auto TWO_BYTE = CpmBlockNumbers::two_byte;

// Where sector k of block b lies (logical sector numbers, ITT 30: its side-first numbering).
uint32_t pcw_sector(uint32_t b, uint32_t k) { return 9 + 4 * b + k; }
// Two blocks share a 9-sector track side; its ninth sector is not used.
uint32_t px8_sector(uint32_t b, uint32_t k) { return 72 + 9 * (b / 2) + 4 * (b % 2) + k; }
// Block 0 follows the first 128 sectors, which are four cylinders of two 16-sector sides; eight
// sectors of 256 bytes make a block of 2048.
uint32_t qx10_sector(uint32_t b, uint32_t k) { return 128 + 8 * b + k; }
// Block 0 follows two cylinders (64 sectors). The Olympia ETX96 layout uses this function too, so
// a change here moves the blocks of both systems.
uint32_t micral_sector(uint32_t b, uint32_t k) { return 64 + 8 * b + k; }

// The sector ids in the order in which they hold a Logystem track's data.
constexpr uint8_t LOGYSTEM_SKEW[16] = {1, 4, 7, 10, 13, 16, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14};
// Side 0 of cylinders 3 to 39 first (74 blocks, two per track), then side 1 from cylinder 0.
uint32_t logystem_sector(uint32_t b, uint32_t k) {
    // The term 16 * (b / 2) steps over the other side after every two blocks. Block 0 starts at
    // sector 96 (cylinder 3, side 0), block 2 at 128 (cylinder 4, side 0) and block 74 at 16
    // (cylinder 0, side 1).
    uint32_t base;
    if (b < 74) {
        base = 96 + 8 * b + 16 * (b / 2);
    } else {
        uint32_t s = b - 74;
        base = 16 + 8 * s + 16 * (s / 2);
    }
    uint32_t n = base + k;
    // Only the place within the track is permuted, and the ids count from 1, hence the - 1. Block
    // 0, k = 1 gives n = 97, place 1 holds id 4, and the result is 96 + 4 - 1 = 99.
    return (n - n % 16) + LOGYSTEM_SKEW[n % 16] - 1;
}

// Sector e of a disk whose side 0 (cylinders 0 to 34) is filled before side 1.
uint32_t itt30_sector(uint32_t b, uint32_t k) { return 4 * b + k + 64; }
// Also the track number at which itt30_read and probe_itt30 pass from side 0 to side 1.
constexpr uint32_t ITT30_CYLINDERS = 35;

// Turns a side-first sector number into cylinder, head and id. Sector 64, where block 0 begins, is
// cylinder 4, head 0, id 1; sector 560 is track 35, so cylinder 0, head 1, id 1. The source goes
// unnamed because itt30_open returns a null one.
void itt30_read(SectorSource, uint32_t e, uint8_t* buffer) {
    poll_break();
    uint32_t t = e / 16;
    auto cylinder = static_cast<uint8_t>(t < ITT30_CYLINDERS ? t : t - ITT30_CYLINDERS);
    uint8_t head = t < ITT30_CYLINDERS ? 0 : 1;
    auto id = static_cast<uint8_t>(e % 16 + 1);
    uint8_t drive = current_drive();
    // One try, status not looked at: a sector that cannot be read is the drive call's fill.
    bios_disk(BIOS_READ, drive, head, cylinder, id, 1, buffer);
}

// The drive directly, without the sector source; a plain image cannot serve it.
SectorSource itt30_open(Disk& disk) {
    // Only an image outside any container skips this step.
    if (!disk.from_image || !disk.container_name.empty()) prepare_drive();
    install_parameter_table();
    wait_for_disk(current_drive());
    // No source exists for this layout, so its sectors can be had through itt30_read alone.
    return nullptr;
}

// Four blocks to a 16-sector track with a 2:1 interleave: blocks 0 and 1 on the even
// sectors, 2 and 3 on the odd ones.
uint32_t etx2_sector(uint32_t b, uint32_t k) {
    // Block 0 takes sectors 32, 34, 36 and 38, block 1 goes on at 40, and block 2 fills the gaps
    // from 33. Block 4 opens the next track at 48. The 32 sectors before block 0 are two tracks of
    // the single side.
    static constexpr uint32_t OFFSET[4] = {0, 8, 1, 9};
    return 32 + 16 * (b / 4) + OFFSET[b % 4] + 2 * k;
}

// 1120 sectors. The layout's geometry has no track count, so the size of the disk is given by this
// number.
constexpr uint32_t ITT30_SECTORS = 2 * ITT30_CYLINDERS * 16;

// In these layouts disk_sectors has to agree with the geometry, here 9 * 2 * 80 = 1440, and
// block_size with the sector function: four sectors of 512 bytes per block, so k runs from 0 to 3.
const CpmLayout PCW_LAYOUT = {.geometry = {512, 9, 2, 80, 1, 0}, .disk_sectors = 1440,
                              .entries = 256, .block_size = 2048, .numbers = TWO_BYTE, .sector_of = pcw_sector};
const CpmLayout PX8_LAYOUT = {.geometry = {512, 9, 2, 40, 1, 0}, .disk_sectors = 720,
                              .entries = 64, .block_size = 2048, .numbers = ONE_BYTE, .sector_of = px8_sector};
const CpmLayout QX10_LAYOUT = {.geometry = {256, 16, 2, 40, 1, 0}, .disk_sectors = 1280,
                               .entries = 64, .block_size = 2048, .numbers = ONE_BYTE, .sector_of = qx10_sector};
const CpmLayout LOGYSTEM_LAYOUT = {.geometry = {256, 16, 2, 40, 1, 0}, .disk_sectors = 1280,
                                   .entries = 128, .block_size = 2048, .numbers = ONE_BYTE,
                                   .sector_of = logystem_sector};
const CpmLayout MICRAL_LAYOUT = {.geometry = {256, 16, 2, 76, 1, 0}, .disk_sectors = 2432,
                                 .entries = 128, .block_size = 2048, .numbers = TWO_BYTE, .sector_of = micral_sector};
// The one layout with its own read and open functions: its side-first numbering does not fit the
// usual order of cylinder and head, so the track count stays 0.
const CpmLayout ITT30_LAYOUT = {.geometry = {256, 16, 2, 0, 1, 0}, .disk_sectors = ITT30_SECTORS,
                                .entries = 64, .block_size = 1024, .numbers = ONE_BYTE, .sector_of = itt30_sector,
                                .read = itt30_read, .open = itt30_open};
const CpmLayout ETX96_LAYOUT = {.geometry = {256, 16, 2, 80, 1, 0}, .disk_sectors = 2560,
                                .entries = 128, .block_size = 2048, .numbers = TWO_BYTE, .sector_of = micral_sector};
// One side of 40 tracks, as the disk is: logical numbering is the same as on two sides in
// an image, and on the drive side 1 does not exist.
const CpmLayout ETX2_LAYOUT = {.geometry = {256, 16, 1, 40, 1, 0}, .disk_sectors = 640,
                               .entries = 64, .block_size = 1024, .numbers = ONE_BYTE, .sector_of = etx2_sector};

// Which entries start a file, and where the walk ends.
bool pcw_starts(const CpmEntry& e) { return e.user() < 8 && e.extent() == 0 && e.records() != 0; }
// Sixteen one-byte numbers of 2048-byte blocks cover 32 KB, which is two CP/M extents of 16 KB.
// The first entry of a file can therefore carry extent number 0 or 1, and testing for 0 alone
// would lose files longer than 16 KB.
bool epson_starts(const CpmEntry& e) { return e.user() == 0 && e.extent() <= 1; }
// CP/M marks an erased entry with 0xE5 in the user byte, so asking for user 0 also leaves erased
// files out.
bool user_0(const CpmEntry& e) { return e.user() == 0; }
bool user_0_extent_0(const CpmEntry& e) { return e.user() == 0 && e.extent() == 0; }
// Leaves the user number untested; ITT30_FILES pairs it with other_user, which deals with entries
// of other users.
bool extent_0(const CpmEntry& e) { return e.extent() == 0; }
// Byte 8 is the first of the extension, and its bit 7 is CP/M's read-only attribute: files
// carrying it are not started.
bool etx2_starts(const CpmEntry& e) { return user_0_extent_0(e) && !(e.name()[8] & 0x80); }

// Formatting fills unused entries with 0xE5 throughout, while erasing changes only the user byte
// and leaves the name. Testing two name bytes thus stops at the unused part of the directory and
// not at an erased file.
bool epson_ends(const CpmEntry& e) { return e.name()[0] == 0xE5 && e.name()[8] == 0xE5; }
// An erased entry meets this test as well, since its user byte is 0xE5.
bool other_user(const CpmEntry& e) { return e.user() != 0; }

using C = CpmContinues;
using S = CpmSearch;
// The only rules that do not keep whole blocks: the last record's byte count gives files their
// exact length, as NOTES_324 tells the user.
const CpmFiles PCW_FILES = {.starts_file = pcw_starts, .continues = C::full_extent, .search = S::whole_directory,
                            .whole_blocks = false, .last_record_bytes = true};
const CpmFiles EPSON_FILES = {.starts_file = epson_starts, .ends_walk = epson_ends,
                              .continues = C::records_and_last_block, .search = S::whole_directory,
                              .second_step = 2, .whole_blocks = true};
// No entry continues another here, and starts_file ignores the extent number, so each entry of
// user 0 becomes a file of its own.
const CpmFiles LOGYSTEM_FILES = {.starts_file = user_0, .continues = C::never, .search = S::whole_directory,
                                 .whole_blocks = true};
// A file starts at extent 0, but the entries that continue it have higher extents; continues_in
// therefore tests the user alone.
const CpmFiles MICRAL_FILES = {.starts_file = user_0_extent_0, .continues = C::full_without_gap,
                               .search = S::whole_directory, .whole_blocks = true, .continues_in = user_0};
const CpmFiles ITT30_FILES = {.starts_file = extent_0, .ends_walk = other_user, .continues = C::records_and_last_block,
                              .search = S::forward, .whole_blocks = true};
const CpmFiles ETX96_FILES = {.starts_file = user_0_extent_0, .continues = C::full_extent, .search = S::forward,
                              .whole_blocks = true};
const CpmFiles ETX2_FILES = {.starts_file = etx2_starts, .continues = C::full_extent, .search = S::forward,
                             .whole_blocks = true};

using Set = NameRule::Set;
// Bit 7 of every name byte is an attribute flag.
constexpr NameRule KEPT = {.set = Set::name_characters, .attribute_bits = true, .zero = NameRule::Zero::ends_name};
constexpr NameRule KEPT_TO_BLANK = {.set = Set::name_characters, .terminators = " ", .attribute_bits = true,
                                    .zero = NameRule::Zero::ends_name};
// The fallback gives a file a name even when none of its characters can be kept.
constexpr NameRule PCW_NAME_PART = {.set = Set::name_characters, .terminators = " ", .fallback = "_",
                                    .attribute_bits = true, .zero = NameRule::Zero::ends_name};
constexpr NameRule KEPT_NO_BACKSL = {.set = Set::name_characters_but_backslash, .attribute_bits = true,
                                     .zero = NameRule::Zero::ends_name};
constexpr NameRule KEPT_OR_UNDERSC = {.set = Set::name_characters_or_underscore, .attribute_bits = true,
                                      .zero = NameRule::Zero::ends_name};
constexpr NameRule STORED_TO_BLANK = {.set = Set::as_stored, .terminators = " ", .attribute_bits = true,
                                      .zero = NameRule::Zero::ends_name};
// Applied to name and extension taken together, see OLYMPIA_NAME.
constexpr NameRule OLYMPIA_JOINED = {.set = Set::as_stored, .max_length = 9, .terminators = " ",
                                     .attribute_bits = true, .zero = NameRule::Zero::ends_name};

const CpmName PCW_NAME = {.name = PCW_NAME_PART, .extension = KEPT_TO_BLANK, .joined = false,
                          .catalogue_extension = false};
// Serves the Micral 9050 as well as both Epsons, so a change reaches all three.
const CpmName EPSON_NAME = {.name = KEPT_NO_BACKSL, .extension = KEPT, .joined = false,
                            .catalogue_extension = false};
const CpmName LOGYSTEM_NAME = {.name = KEPT_OR_UNDERSC, .extension = KEPT_OR_UNDERSC, .joined = false,
                               .catalogue_extension = false};
const CpmName ITT30_NAME = {.name = STORED_TO_BLANK, .extension = STORED_TO_BLANK, .joined = false,
                            .catalogue_extension = false};
// The extension rule stays empty because the stored extension is joined to the name; the output
// extension comes from the catalogue row, WST for both Olympia formats.
const CpmName OLYMPIA_NAME = {.name = OLYMPIA_JOINED, .extension = NameRule{}, .joined = true,
                              .catalogue_extension = true};

// Keep these below the layouts, file rules and name rules they are built from: constants of one
// source file are initialized in the order of their definitions.
const CpmFormat AMSTRAD_PCW   = {PCW_LAYOUT,      PCW_FILES,      PCW_NAME};
const CpmFormat EPSON_PX8     = {PX8_LAYOUT,      EPSON_FILES,    EPSON_NAME};
const CpmFormat EPSON_QX10    = {QX10_LAYOUT,     EPSON_FILES,    EPSON_NAME};
const CpmFormat LOGYSTEM      = {LOGYSTEM_LAYOUT, LOGYSTEM_FILES, LOGYSTEM_NAME};
const CpmFormat MICRAL_9050   = {MICRAL_LAYOUT,   MICRAL_FILES,   EPSON_NAME};
const CpmFormat ITT30         = {ITT30_LAYOUT,    ITT30_FILES,    ITT30_NAME};
const CpmFormat OLYMPIA_ETX96 = {ETX96_LAYOUT,    ETX96_FILES,    OLYMPIA_NAME};
const CpmFormat OLYMPIA_ETX2  = {ETX2_LAYOUT,     ETX2_FILES,     OLYMPIA_NAME};

}  // namespace

// Reading, probing and parsing a system use the same CpmFormat, so an edit to it changes what is
// recognised as well as what is extracted. The ITT 30 probe works on a converted copy.
void read_amstrad_pcw(ReaderContext& context) { read_cpm_disk(context.disk, context.output, AMSTRAD_PCW); }
void read_epson_px8(ReaderContext& context) { read_cpm_disk(context.disk, context.output, EPSON_PX8); }
void read_epson_qx10(ReaderContext& context) { read_cpm_disk(context.disk, context.output, EPSON_QX10); }
void read_logystem(ReaderContext& context) { read_cpm_disk(context.disk, context.output, LOGYSTEM); }
void read_micral_9050(ReaderContext& context) { read_cpm_disk(context.disk, context.output, MICRAL_9050); }
void read_itt30(ReaderContext& context) { read_cpm_disk(context.disk, context.output, ITT30); }
void read_olympia_etx96(ReaderContext& context) { read_cpm_disk(context.disk, context.output, OLYMPIA_ETX96); }
void read_olympia_etx2(ReaderContext& context) { read_cpm_disk(context.disk, context.output, OLYMPIA_ETX2); }

// ---------------------------------------------------------------------------------------
// Bull Micral 90: a directory of 64-byte entries, each file a fixed area of 32 KB.

namespace {

constexpr uint32_t MICRAL_90_DIRECTORY = 64;   // logical sector
constexpr uint32_t MICRAL_90_ENTRIES = 64;     // the 4096 bytes read from there
constexpr uint32_t MICRAL_90_ENTRY = 64;
// A file's 128 sectors span eight of these units, so neighbouring files have area numbers eight
// apart.
constexpr uint32_t MICRAL_90_AREA = 16;        // sectors per unit of the area number (4096 bytes)
constexpr uint32_t MICRAL_90_FILE = 128;       // sectors of a file (32768 bytes)
const DiskGeometry MICRAL_90_GEOMETRY = {256, 16, 2, 76, 1, 0};
constexpr uint32_t MICRAL_90_SECTORS = 76u * 2 * 16;
// Zero bytes are dropped, not taken as the end of the name, so characters after one still count.
constexpr NameRule MICRAL_90_NAME = {.set = NameRule::Set::letters_digits, .zero = NameRule::Zero::dropped};

}  // namespace

namespace {

// Entries up to the first whose byte 0 is 0, each file the 32 KB of its area; an area before
// the disk's start or past its end holds none. Evidence: a printable name, an area of its own
// whose 32 KB lie on the disk (text repeated over the sectors would repeat the area).
Listing parse_micral_90(DiskView& disk) {
    Listing listing;
    const ByteView directory = disk.bytes(uint64_t{MICRAL_90_DIRECTORY} * 256, MICRAL_90_ENTRIES * MICRAL_90_ENTRY);
    // Only a directory read without fault may give evidence, see the end of the function; its
    // entries are listed either way.
    const bool directory_whole = !disk.faulted();
    listing.structure = {{uint64_t{MICRAL_90_DIRECTORY} * 256, MICRAL_90_ENTRIES * MICRAL_90_ENTRY}};
    // One flag for each value a signed byte can have from 0 up.
    bool area_taken[128] = {};
    int valid = 0, invalid = 0;
    // Counted from 1 because k also numbers the files without a usable name.
    for (uint32_t k = 1; k <= MICRAL_90_ENTRIES; ++k) {
        const uint8_t* entry = directory.data() + (k - 1) * MICRAL_90_ENTRY;
        if (entry[0] == 0) break;
        // The area number is signed.
        const auto area = static_cast<int8_t>(entry[9]);
        // The sign is tested before the cast, which would turn a negative area into a huge sector
        // number. The highest area, 127, ends at sector 127 * 16 + 128 = 2160, within the disk's
        // 2432.
        const bool on_disk = area >= 0 && static_cast<uint32_t>(area) * MICRAL_90_AREA + MICRAL_90_FILE <= MICRAL_90_SECTORS;
        bool ok = on_disk && !area_taken[on_disk ? area : 0];
        for (int i = 0; i < 4 && ok; ++i) ok = entry[i] >= 0x20 && entry[i] < 0x7F;
        // Only an entry that passed every test claims its area, so a bad one does not spoil a
        // later good one.
        if (ok) area_taken[area] = true;
        ok ? ++valid : ++invalid;
        // Being counted invalid does not keep a file out of the listing: an entry with an
        // unprintable name or a repeated area is still listed, and only one off the disk is left
        // out.
        if (!on_disk) continue;

        ListedFile file;
        file.name = build_name(entry, 4, MICRAL_90_NAME);
        // The third entry becomes FICH3 if its four bytes hold no letter or digit.
        if (file.name.empty()) file.name = "FICH" + std::to_string(k);
        file.stored_name.assign(entry, entry + 4);
        // Area 3 begins at sector 48, byte 12288, and takes 32768 bytes from there. The directory
        // stores no length, so each file gets the full area.
        file.pieces = {{uint64_t{static_cast<uint32_t>(area) * MICRAL_90_AREA} * 256, MICRAL_90_FILE * 256}};
        file.size = MICRAL_90_FILE * 256;
        listing.files.push_back(std::move(file));
    }
    if (directory_whole)
        listing.found = entries_evidence(valid, invalid, "a Micral 90 directory of " + counted(valid, "file", "files"));
    return listing;
}

}  // namespace

void read_micral_90(ReaderContext& context) {
    // Set before the DiskView below is built, since the view takes this geometry.
    context.disk.geometry = MICRAL_90_GEOMETRY;
    DiskView disk(context.disk.open(), context.disk.geometry);
    const Listing listing = parse_micral_90(disk);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    extract_listing(listing, disk, context.output);
}

Evidence probe_amstrad_pcw(const ProbeImage& image) { return probe_cpm_disk(AMSTRAD_PCW, image); }
Evidence probe_epson_px8(const ProbeImage& image) { return probe_cpm_disk(EPSON_PX8, image); }
Evidence probe_epson_qx10(const ProbeImage& image) { return probe_cpm_disk(EPSON_QX10, image); }
Evidence probe_logystem(const ProbeImage& image) { return probe_cpm_disk(LOGYSTEM, image); }
Evidence probe_micral_9050(const ProbeImage& image) { return probe_cpm_disk(MICRAL_9050, image); }
Evidence probe_olympia_etx96(const ProbeImage& image) { return probe_cpm_disk(OLYMPIA_ETX96, image); }
Evidence probe_olympia_etx2(const ProbeImage& image) { return probe_cpm_disk(OLYMPIA_ETX2, image); }

namespace {

// These only swap the arguments into the form the .parse field of a row takes. The ITT 30 has no
// such function, and its row leaves the field unset.
Listing parse_amstrad_pcw(DiskView& disk) { return parse_cpm_disk(AMSTRAD_PCW, disk); }
Listing parse_epson_px8(DiskView& disk) { return parse_cpm_disk(EPSON_PX8, disk); }
Listing parse_epson_qx10(DiskView& disk) { return parse_cpm_disk(EPSON_QX10, disk); }
Listing parse_logystem(DiskView& disk) { return parse_cpm_disk(LOGYSTEM, disk); }
Listing parse_micral_9050(DiskView& disk) { return parse_cpm_disk(MICRAL_9050, disk); }
Listing parse_olympia_etx96(DiskView& disk) { return parse_cpm_disk(OLYMPIA_ETX96, disk); }
Listing parse_olympia_etx2(DiskView& disk) { return parse_cpm_disk(OLYMPIA_ETX2, disk); }

}  // namespace

// The ITT 30 numbers its sectors side 0 first: the probe follows that numbering in an image
// in logical order (each cylinder's side 0, then its side 1).
Evidence probe_itt30(const ProbeImage& image) {
    // Built once, at the first probe. The function undoes the side-first order: block 0 begins at
    // sector 64, track 4, which is cylinder 4, side 0 and so sector 128 of the image; block 124
    // begins at 560, cylinder 0, side 1, image sector 16.
    static const CpmFormat logical_order = cpm_format_in_image_order(ITT30, [](uint32_t b, uint32_t k) {
        uint32_t e = itt30_sector(b, k), t = e / 16;
        uint32_t cylinder = t < ITT30_CYLINDERS ? t : t - ITT30_CYLINDERS, head = t < ITT30_CYLINDERS ? 0 : 1;
        return (2 * cylinder + head) * 16 + e % 16;
    }, 0);
    return probe_cpm_disk(logical_order, image);
}

Evidence probe_micral_90(const ProbeImage& image) {
    // No geometry is needed: parse_micral_90 works with byte offsets counted from the start of the
    // disk.
    DiskView disk(image.data(), image.size(), 256);
    return parse_micral_90(disk).found;
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_324[] =
    ".TP\n"
    ".B Amstrad PCW (CP/M 3) files have their exact length\n"
    "the last record holds the number of bytes the directory counts (1 to 127).\n"
    "The other CP/M systems keep whole records.\n";

// The hundreds of a code choose the table and the rest the entry. The digits opening a description
// are data too, read by image_geometries when a row lists no geometries. Row 106 lists 2761161,
// which therefore overrides the 2801161 of its description and matches the 76 tracks of
// MICRAL_LAYOUT.
const FormatDefinition ROWS[] = {
    {.code = 105, .name = "Bull Micral 90", .description = "2761161 - 5,25\" floppy disk", .extension = "WST", .controller = {.media_state = 0x55}, .read = read_micral_90, .probe = probe_micral_90, .parse = parse_micral_90},
    {.code = 106, .name = "Bull Micral 9050", .description = "2801161 - 5,25\" floppy disk under CP/M, capacity 600 KB.", .extension = "WST", .controller = {.media_state = 0x55}, .geometries = {"2761161"}, .read = read_micral_9050, .probe = probe_micral_9050, .parse = parse_micral_9050, .geometry_why = "76 tracks, as the Micral 90"},
    {.code = 122, .name = "Olympia ETX96", .description = "2801161 - Olympia = Wordstar word processor under CP/M.", .extension = "WST", .read = read_olympia_etx96, .probe = probe_olympia_etx96, .parse = parse_olympia_etx96},
    {.code = 203, .name = "ITT 30", .description = "2351161 - 5,25\" floppy disk under CP/M", .extension = "", .read = read_itt30, .probe = probe_itt30, .sets_geometry = "2001161", .geometry_why = "its own side-first numbering, no track count"},
    {.code = 208, .name = "Logystem CP/M", .description = "2401161 - 5,25\" floppy disk", .extension = "", .read = read_logystem, .probe = probe_logystem, .parse = parse_logystem},
    {.code = 210, .name = "Epson QX10 (CP/M)", .description = "2401161 - 5,25\" floppy disk under CP/M", .extension = "WST", .read = read_epson_qx10, .probe = probe_epson_qx10, .parse = parse_epson_qx10},
    {.code = 218, .name = "Olympia ETX 2", .description = "1401161 - Olympia = Wordstar text processor under CP/M.", .extension = "WST", .read = read_olympia_etx2, .probe = probe_olympia_etx2, .parse = parse_olympia_etx2},
    {.code = 324, .name = "Amstrad CP/M PCW", .description = "2801092 - CP/M 3,5\" floppy disks used on PCW computers.", .extension = "", .read = read_amstrad_pcw, .probe = probe_amstrad_pcw, .parse = parse_amstrad_pcw, .notes = NOTES_324},
    {.code = 408, .name = "Epson PX-8 (CP/M)", .description = "2401092 - 3,5\" DD floppy disk under CP/M", .extension = "WST", .controller = {.media_state = 0xB0}, .read = read_epson_px8, .probe = probe_epson_px8, .parse = parse_epson_px8},
};

}  // namespace

// The catalogue keeps pointers to these rows, so ROWS has to remain a static array.
FormatRows cpm_formats() { return ROWS; }
