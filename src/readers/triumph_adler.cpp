// Triumph-Adler text systems. The BSM100 keeps contiguous files behind a directory of small
// entries; the SE510 and ST2 keep a CP/M-like directory whose blocks count through every
// track of side 0 before side 1, so they are read from a copy of the disk put in side order.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disk/analysis.h"
#include "disk/disk_view.h"
#include "files/cpm_directory.h"
#include "files/listing.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/copies.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

// ---------------------------------------------------------------------------------------
// BSM100

namespace {

constexpr uint32_t BSM_SECTORS = 80 * 2 * 10;
const DiskGeometry BSM_GEOMETRY = {512, 10, 2, 80, 0, 0};
constexpr uint32_t BSM_FIRST_DIRECTORY = 2;
constexpr uint32_t BSM_LAST_DIRECTORY = 15;
constexpr size_t BSM_ENTRY = 32;
constexpr size_t BSM_COUNT = 506;            // entries used in the sector
constexpr size_t BSM_ENTRIES = BSM_COUNT / BSM_ENTRY;  // that fit before the count

const NameRule BSM_NAME = {.set = NameRule::Set::name_characters, .max_length = 8, .fallback = "NONAME",
                           .zero = NameRule::Zero::ends_name};

// Directory sectors 2 to 15, each with a count of the entries used at 506; each file the
// whole sectors of its length from its first sector on, which holds the length at 16. No
// sector is given twice over the whole disk. Evidence: directory sectors whose counts fit the
// sector and whose used entries have a name of printable bytes ended by zeros and a first
// sector within the disk, its length too. The Japy Top62 keeps the same directory, each
// entry with its kind at byte 19 where the BSM100 keeps nothing: entries that all carry a
// kind are only a hint.
Listing parse_bsm100(DiskView& disk) {
    Listing listing;
    const ByteView directories = disk.sector_bytes(BSM_FIRST_DIRECTORY, BSM_LAST_DIRECTORY - BSM_FIRST_DIRECTORY + 1);
    const bool directory_whole = !disk.faulted();
    listing.structure = {{uint64_t{BSM_FIRST_DIRECTORY} * 512, static_cast<uint32_t>(directories.size())}};
    auto held = [&](uint32_t n) { return uint64_t{n + 1} * 512 <= disk.size(); };
    uint32_t budget = BSM_SECTORS;
    int valid = 0, invalid = 0, top62_marked = 0;
    // A Top62 directory has the same shape, but its count covers the entries whose byte 19 is
    // not 0, wherever they sit among the 15 (a free one, 0 there, may come before them).
    bool top62_counts = true;
    for (uint32_t lsn = BSM_FIRST_DIRECTORY; lsn <= BSM_LAST_DIRECTORY; ++lsn) {
        const uint8_t* directory = directories.data() + (lsn - BSM_FIRST_DIRECTORY) * 512;
        const size_t claimed = directory[BSM_COUNT];
        const size_t used = std::min(claimed, BSM_ENTRIES);
        size_t marked = 0;
        for (size_t i = 0; i < BSM_ENTRIES; ++i) marked += directory[i * BSM_ENTRY + 19] != 0;
        if (claimed > BSM_ENTRIES)
            ++invalid;
        else if (claimed > 0 && marked != claimed)
            top62_counts = false;
        for (size_t i = 0; i < used; ++i) {
            const uint8_t* entry = directory + i * BSM_ENTRY;
            if (entry[0] == 0) continue;
            const uint32_t first = entry[17] * 4u;
            const uint32_t length = le16(disk.bytes(uint64_t{first} * 512, 512).data() + 16);
            if (claimed <= BSM_ENTRIES) {
                bool ok = true, ended = false;
                for (size_t k = 0; k < 16 && ok; ++k) {
                    if (entry[k] == 0)
                        ended = true;
                    else
                        ok = !ended && entry[k] >= 0x20 && entry[k] != 0x7F;
                }
                ok = ok && first > BSM_LAST_DIRECTORY && held(first) && first < BSM_SECTORS &&
                     (length + 511u) / 512 <= BSM_SECTORS - first;
                ok ? ++valid : ++invalid;
                if (ok && entry[19] != 0) ++top62_marked;
            }
            // Empty, or fill as a formatter left it (whose count byte claims entries too).
            if (is_fill(entry, BSM_ENTRY)) continue;
            ListedFile file;
            file.name = build_name(entry, 16, BSM_NAME);
            file.stored_name.assign(entry, entry + 16);
            // Within the disk, and no sector of it given twice over the whole disk.
            const uint32_t count = std::min({(length + 511) / 512, BSM_SECTORS - first, budget});
            budget -= count;
            if (count > 0) file.pieces = {{uint64_t{first} * 512, count * 512}};
            file.size = uint64_t{count} * 512;
            listing.files.push_back(std::move(file));
        }
    }
    if (!directory_whole) return listing;
    listing.found = entries_evidence(valid, invalid, "a BSM100 directory of " + counted(valid, "file", "files"));
    if (listing.found.score > 0 && (top62_marked == valid || (top62_counts && top62_marked > 0)))
        listing.found.score = PROBE_HINT;
    return listing;
}

}  // namespace

void read_bsm100(ReaderContext& context) {
    context.disk.geometry = BSM_GEOMETRY;
    SectorSource source = context.disk.open();
    // The directory and each file's length are read as zeros where a sector gives nothing;
    // the files' sectors as lost sectors read.
    DiskView structure(source, context.disk.geometry, 0);
    DiskView files(source, context.disk.geometry);
    const Listing listing = parse_bsm100(structure);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    extract_listing(listing, files, context.output);
}

Evidence probe_bsm100(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), 512);
    return parse_bsm100(disk).found;
}

// ---------------------------------------------------------------------------------------
// SE510 and ST2

namespace {

constexpr uint32_t TA_DIRECTORY = 20;      // sector of the side-ordered copy: side 0, cylinder 2
constexpr uint32_t TA_LSN_DIRECTORY = 40;  // the same place on the disk in logical order

// Track t of the side-ordered copy: every side-0 track of the disk, then every side-1 track.
template <uint32_t CYLINDERS>
uint32_t side_order_track(uint32_t t) {
    return t < CYLINDERS ? 2 * t : 2 * (t - CYLINDERS) + 1;
}
uint32_t same_slot(uint32_t, uint32_t k) { return k; }

// How many entries at the start of the directory at byte offset look like CP/M entries: a
// user number, printable name bytes (a 0 byte ends a name) and a block list that stops at
// its first 0. An empty directory (E5h or fill first) scores 0; -1 when the first entry is
// none of these, as data or a blank boot track are.
int ta_directory_score(FileStream& image, uint64_t offset, uint32_t entries) {
    std::vector<uint8_t> directory(static_cast<size_t>(entries) * CpmEntry::SIZE, 0);
    image.read_at(offset, directory.data(), directory.size());
    int score = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = directory.data() + static_cast<size_t>(i) * CpmEntry::SIZE;
        if (e[0] == CpmEntry::DELETED || is_fill(e, CpmEntry::SIZE)) break;
        if (e[0] > 31) return score == 0 ? -1 : score;
        bool printable = true;
        for (int k = 1; k <= 11; ++k) {
            auto c = static_cast<uint8_t>(e[k] & 0x7F);
            if ((c < 0x20 && c != 0) || c == 0x7F) printable = false;  // a 0 byte ends a name
        }
        bool ended = false, list = true;
        for (int k = 16; k < 32; ++k) {
            if (e[k] == 0)
                ended = true;
            else if (ended)
                list = false;
        }
        if (!printable || !list) return score == 0 ? -1 : score;
        ++score;
    }
    return score;
}

// The copy of the disk in side order (a work file named after the image, or DISK.ORD). From
// a drive (or a container image) the disk is copied first; a user's image is used as it is
// when its directory sits where side order puts it, and otherwise taken for a copy in
// logical order and put in side order too.
SectorSource ta_open(Disk& disk, uint32_t entries, uint32_t (*track_from)(uint32_t)) {
    SectorSource copy = open_disk_copy();
    if (disk.from_image) {
        int side_order = ta_directory_score(*copy, TA_DIRECTORY * 512ull, entries);
        int logical_order = ta_directory_score(*copy, TA_LSN_DIRECTORY * 512ull, entries);
        if (side_order >= logical_order) return copy;
    }
    const uint32_t tracks = static_cast<uint32_t>(disk.geometry.tracks) * disk.geometry.heads;
    // The disk copy (a work file, deleted by the run loop) or the user's image is done with.
    disk.source =
        write_reordered_copy(disk.geometry, copy, ordered_copy_name(disk.image_name), tracks, track_from, same_slot);
    show_status("Handling the floppy disk...", "Please wait");
    return disk.source.get();
}

constexpr uint16_t SE510_ENTRIES = 128;
constexpr uint16_t ST2_ENTRIES = 64;
SectorSource se510_open(Disk& disk) { return ta_open(disk, SE510_ENTRIES, side_order_track<80>); }
SectorSource st2_open(Disk& disk) { return ta_open(disk, ST2_ENTRIES, side_order_track<40>); }

// Block b begins behind the two reserved tracks of side 0; block 0 is the directory.
uint32_t se510_sector(uint32_t b, uint32_t k) { return TA_DIRECTORY + 8 * b + k; }
uint32_t st2_sector(uint32_t b, uint32_t k) { return TA_DIRECTORY + 4 * b + k; }

bool any_entry(const CpmEntry&) { return true; }
bool directory_end(const CpmEntry& e) { return e.user() == CpmEntry::DELETED; }

// The SE510 copy takes all 80 cylinders of the disk, so that side 1 begins where the
// disk's block numbering has it.
const CpmLayout SE510_LAYOUT = {.geometry = {512, 10, 2, 80, 0, 0}, .disk_sectors = 1600,
                                .entries = SE510_ENTRIES, .block_size = 4096, .numbers = CpmBlockNumbers::one_byte,
                                .sector_of = se510_sector, .open = se510_open};
const CpmLayout ST2_LAYOUT = {.geometry = {512, 10, 2, 40, 0, 0}, .disk_sectors = 800,
                              .entries = ST2_ENTRIES, .block_size = 2048, .numbers = CpmBlockNumbers::one_byte,
                              .sector_of = st2_sector, .open = st2_open};

// Every entry up to the first E5h gives a file of its own, in directory order and whole
// blocks; entries marked otherwise than E5h are taken too, so blocks may be listed twice,
// but not without end.
const CpmFiles TA_FILES = {.starts_file = any_entry, .ends_walk = directory_end, .continues = CpmContinues::never,
                           .search = CpmSearch::forward, .whole_blocks = true, .repeats_bounded = true};
// Name characters of the name and the type, bit 7 of each byte left out; a 0 byte ends
// the name, type and all.
constexpr NameRule TA_KEPT = {.set = NameRule::Set::name_characters, .attribute_bits = true, .zero = NameRule::Zero::ends_name};
const CpmName TA_NAME = {.name = TA_KEPT, .extension = TA_KEPT, .joined = false, .catalogue_extension = false,
                         .zero_ends_both = true};

const CpmFormat SE510 = {SE510_LAYOUT, TA_FILES, TA_NAME};
const CpmFormat ST2 = {ST2_LAYOUT, TA_FILES, TA_NAME};

// An image may hold the tracks side by side already, as the reader reads it then, or in
// logical order, reordered first: the better directory of the two. Only the tracks up to the
// directory's block are put in order.
Evidence probe_ta(const CpmFormat& format, const ProbeImage& image, uint32_t (*track_from)(uint32_t)) {
    const Evidence as_is = probe_cpm_disk(format, image);
    const ProbeImage copy = reordered_probe_image(image, 512, 10, 3, track_from, same_slot);
    const Evidence reordered = probe_cpm_disk(format, copy);
    return reordered.score > as_is.score ? reordered : as_is;
}

}  // namespace

void read_se510(ReaderContext& context) { read_cpm_disk(context.disk, context.output, SE510); }
void read_st2(ReaderContext& context) { read_cpm_disk(context.disk, context.output, ST2); }

Evidence probe_se510(const ProbeImage& image) { return probe_ta(SE510, image, side_order_track<80>); }
Evidence probe_st2(const ProbeImage& image) { return probe_ta(ST2, image, side_order_track<40>); }

namespace {

// What the manual page says of these entries (troff).
const char NOTES_209[] =
    ".TP\n"
    ".B Triumph\\-Adler SE510 and ST2\n"
    "the disk is copied (DISK.DSQ) and put in side order (DISK.ORD, or the image's name with ORD), both work files removed afterwards.\n"
    "An image file may be in side order (as cpmtools writes it with a diskdef of 10 sectors of 512 bytes and 2 boot tracks) or in logical order (a raw copy): flox looks at which of the two places holds the directory.\n"
    "Every directory entry is a file of its own, in whole blocks; the directory ends at the first E5h entry or with its block.\n"
    "A block listed by several entries (a deleted entry over a live file) comes out in each, up to once more the disk's size in all.\n";

const FormatDefinition ROWS[] = {
    {.code = 209, .name = "Triumph-Adler ST2", .description = "2400092 - 5,25\" floppy disk, see also table 3 for 3,5\" (SE510/BSM100).", .extension = "", .geometries = {"2400102"}, .read = read_st2, .probe = probe_st2, .geometry_why = "tracks of 10 sectors (5120 bytes, as its side order counts them)", .notes = NOTES_209},
    {.code = 312, .name = "Triumph-Adler SE510", .description = "2800102 - 3,5\" floppy disk, see also table 2 for 5,25\"", .extension = "", .read = read_se510, .probe = probe_se510},
    {.code = 313, .name = "Triumph-Adl. BSM100", .description = "2800102 - 3,5\" floppy disk, see also table 2 for 5,25\"", .extension = "BSM", .read = read_bsm100, .probe = probe_bsm100, .parse = parse_bsm100},
};

}  // namespace

FormatRows triumph_adler_formats() { return ROWS; }
