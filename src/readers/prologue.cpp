// Prologue: a directory of groups, each a table of 32 eight-character names followed by 32
// entries of 64 bytes. The 640 KB disk keeps each file as one run of 4 KB blocks; the
// high-capacity disks describe it by extents of allocation units, copied in 4 KB pieces.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/report.h"
#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/listing.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr size_t GROUP_SIZE = 2304;
constexpr size_t GROUP_ENTRIES = 32;
constexpr size_t NAMES_SIZE = 256;
constexpr size_t ENTRY_SIZE = 64;
constexpr size_t PIECE = 4096;

const NameRule PROLOGUE_NAME = {.set = NameRule::Set::letters_digits, .fallback = "_", .zero = NameRule::Zero::dropped};
const NameRule PROLOGUE_EXTENSION = {.set = NameRule::Set::letters_digits, .zero = NameRule::Zero::dropped};

const uint8_t* group_name(const uint8_t* group, size_t j) { return group + 8 * j; }
const uint8_t* group_entry(const uint8_t* group, size_t j) { return group + NAMES_SIZE + ENTRY_SIZE * j; }

// The letters and digits of the name, a period, those of the extension bytes (hd disks).
std::string prologue_name(const uint8_t* name, const uint8_t* entry, bool with_extension) {
    std::string out = build_name(name, 8, PROLOGUE_NAME) + ".";
    if (with_extension) out += build_name(entry + 1, 3, PROLOGUE_EXTENSION);
    return out;
}

// A name and an entry of nothing but the disk's fill byte, as a formatter left them: no file.
bool blank_entry(const uint8_t* name, const uint8_t* entry) {
    return is_fill(name, 8) && is_fill(entry, ENTRY_SIZE) && name[0] == entry[0];
}

std::string label_of(const uint8_t* group) {
    const char* text = reinterpret_cast<const char*>(group);
    return std::string(text, strnlen(text, 8));
}

// A name or label: printable, not blank first, up to a zero byte or its 8 bytes.
bool prologue_probe_text(const uint8_t* text) {
    if (text[0] <= 0x20 || text[0] >= 0x7F) return false;
    for (size_t k = 1; k < 8 && text[k] != 0; ++k)
        if (text[k] < 0x20 || text[k] >= 0x7F) return false;
    return true;
}

// Entries valid and not, with the label's: a label without files, or with damaged ones, is a hint.
Evidence prologue_evidence(bool labelled, int valid, int invalid) {
    if (!labelled) return {};
    Evidence evidence = entries_evidence(valid, invalid, "a Prologue directory of " + counted(valid, "file", "files"));
    return evidence.score > 0 ? evidence : Evidence{PROBE_HINT, "a Prologue label"};
}

bool holds(const DiskView& disk, uint64_t offset, uint64_t length) { return offset + length <= disk.size(); }

// What a walk finds: the files, the label that names the disk (the first group's first
// name, when there is a group), and each file's entry number, which is shown as its number.
struct PrologueWalk {
    Listing listing;
    std::optional<std::string> label;
    std::vector<int> numbers;

    void add(ListedFile file, int n) {
        listing.files.push_back(std::move(file));
        numbers.push_back(n);
    }
};

ListedFile prologue_file(const uint8_t* group, size_t j, const std::string& name) {
    ListedFile file;
    file.name = name;
    file.extension = OutputFile::Extension::none;
    file.stored_name.assign(group_name(group, j), group_name(group, j) + 8);
    return file;
}

// Each file into the sink as the entry number it has on the disk.
void extract_prologue(ReaderContext& context, const PrologueWalk& walk, DiskView& disk) {
    if (walk.label) open_work_window("Handling diskette :", walk.label->c_str(), "Extracting files :");
    for (size_t i = 0; i < walk.listing.files.size(); ++i) {
        context.file_number = static_cast<int16_t>(walk.numbers[i] - 1);
        Listing one;
        one.files.push_back(walk.listing.files[i]);
        extract_listing(one, disk, context.output);
    }
}

constexpr uint32_t PROLOGUE_640_SECTORS = 2560;
constexpr uint32_t BLOCK_SECTORS = 16;

// Group 0 takes sectors 4 to 13 (13 holds no directory data), group g the 9 from 14 + 9(g - 1);
// a group that would reach past the disk's end is none: the walk ends there, as at a group
// whose first byte is 0. Each file is a run of 4 KB blocks; a block past the disk's end, or
// one an earlier file took, ends it, so that entries that share blocks cannot write the
// disk over and over. Evidence: the groups where the reader finds them, each file a run of
// blocks after the directory's block, within the disk and apart from every other file's.
PrologueWalk walk_prologue_640(DiskView& disk) {
    PrologueWalk walk;
    VisitedSet written(PROLOGUE_640_SECTORS / BLOCK_SECTORS);
    int n = 0;
    for (uint32_t next = 4; next + (n == 0 ? 10 : 9) <= PROLOGUE_640_SECTORS;) {
        uint32_t count = n == 0 ? 10 : 9;
        const uint8_t* group = disk.sector_bytes(next, count).data();
        walk.listing.structure.push_back({uint64_t{next} * 256, count * 256});
        next += count;
        if (group[0] == 0) break;
        for (size_t j = 0; j < GROUP_ENTRIES; ++j, ++n) {
            if (n == 0) {
                walk.label = label_of(group);
                continue;
            }
            if (group_name(group, j)[0] == 0) continue;
            const uint8_t* entry = group_entry(group, j);
            if (blank_entry(group_name(group, j), entry)) continue;
            ListedFile file = prologue_file(group, j, prologue_name(group_name(group, j), entry, false));
            for (uint32_t b = entry[9], end = entry[9] + entry[7]; b < end && written.visit(b); ++b)
                add_piece(file, uint64_t{b} * BLOCK_SECTORS * 256, PIECE);
            walk.add(std::move(file), n);
        }
    }

    constexpr uint32_t BLOCKS = PROLOGUE_640_SECTORS / BLOCK_SECTORS;
    VisitedSet used(BLOCKS);
    bool labelled = false;
    int valid = 0, invalid = 0;
    for (uint32_t next = 4, g = 0; next < PROLOGUE_640_SECTORS; next += g == 0 ? 10 : 9, ++g) {
        if (!holds(disk, uint64_t{next} * 256, GROUP_SIZE)) break;
        const uint8_t* group = disk.bytes(uint64_t{next} * 256, GROUP_SIZE).data();
        if (group[0] == 0) break;
        for (size_t j = 0; j < GROUP_ENTRIES; ++j) {
            if (g == 0 && j == 0) {
                labelled = prologue_probe_text(group);
                if (!labelled) return walk;
                continue;
            }
            if (group_name(group, j)[0] == 0) continue;
            const uint8_t* entry = group_entry(group, j);
            if (blank_entry(group_name(group, j), entry)) continue;
            bool ok = entry[9] >= 1 && entry[7] > 0 && entry[9] + entry[7] <= BLOCKS && prologue_probe_text(group_name(group, j));
            for (uint32_t b = entry[9]; ok && b < entry[9] + entry[7]; ++b) ok = used.visit(b);
            ok ? ++valid : ++invalid;
        }
    }
    walk.listing.found = prologue_evidence(labelled, valid, invalid);
    return walk;
}

Listing parse_prologue_640(DiskView& disk) { return walk_prologue_640(disk).listing; }

}  // namespace

void read_prologue_640(ReaderContext& context) {
    context.disk.geometry = {256, 16, 2, 80, 1, 0};
    SectorSource source = context.disk.open();
    // The groups read as zeros where a short image stops (a group of zeros ends the walk);
    // the blocks of the files as other sectors do.
    DiskView directory(source, context.disk.geometry, 0);
    const PrologueWalk walk = walk_prologue_640(directory);
    DiskView disk(source, context.disk.geometry);
    extract_prologue(context, walk, disk);
}

namespace {

struct PrologueHdFormat {
    uint16_t sectors_per_track;
    uint32_t sectors;
    bool zero_entry_ends_disk;  // else it ends only its group
};

//                                    spt  sectors  end at a zero entry
const PrologueHdFormat PROLOGUE_1200 = {15, 2400, false};
const PrologueHdFormat PROLOGUE_1440 = {18, 2880, true};

constexpr uint32_t PIECE_SECTORS = 8;
constexpr int PIECES_PER_EXTENT = 8;

// The extents lie within the entry, from offset 8: units of the disk, each up to 8 pieces
// of 4 KB. A piece listed before (a loop, or an extent shared with another file) ends the
// file; one that begins E5h E5h ends its extent, and is listed.
void list_extents(DiskView& disk, const PrologueHdFormat& format, uint32_t unit_sectors, VisitedSet& written,
                  const uint8_t* entry, ListedFile& file) {
    for (size_t at = 8; at + 3 <= ENTRY_SIZE; at += 3) {
        const uint8_t* extent = entry + at;
        uint32_t unit = be16(extent) & 0x7FFFu;
        uint32_t sector = unit_sectors * unit + 1;
        for (int piece = 0; piece < PIECES_PER_EXTENT && sector < format.sectors; ++piece, sector += PIECE_SECTORS) {
            if (written.seen(sector)) return;
            for (uint32_t s = sector; s < sector + PIECE_SECTORS; ++s) written.visit(s);
            // Past the disk's end a piece reads as zeros.
            const uint8_t* data = disk.bytes(uint64_t{sector} * 512, PIECE).data();
            add_piece(file, uint64_t{sector} * 512, PIECE);
            if (data[0] == 0xE5 && data[1] == 0xE5) break;
        }
        if (extent[2] == 0) return;
    }
}

// Sector 1 counts the disk's allocation units; group g lies at byte 2304 g of the stream
// from sector 3 (an odd group 256 bytes into a sector). A group whose first byte is 0 ends
// the directory; an entry whose first byte is 0 its group, or the disk on the 1.44 MB.
// Evidence: the unit count, then the groups: each file's first extent a unit of the disk
// that no other file starts at.
PrologueWalk walk_prologue_hd(DiskView& disk, const PrologueHdFormat& format) {
    PrologueWalk walk;
    const bool count_whole = holds(disk, 512, 2);
    const uint16_t units = le16(disk.bytes(512, 512).data());
    walk.listing.structure.push_back({512, 512});
    if (count_whole && units != 0 && units <= format.sectors) {
        VisitedSet first_units(units);
        bool labelled = false, damaged_label = false;
        int valid = 0, invalid = 0;
        bool end = false;
        for (uint32_t g = 0; !end && !damaged_label; ++g) {
            const uint64_t at = 3 * 512 + uint64_t{GROUP_SIZE} * g;
            if (!holds(disk, at, GROUP_SIZE)) break;
            const uint8_t* group = disk.bytes(at, GROUP_SIZE).data();
            if (group[0] == 0) break;
            for (size_t j = 0; j < GROUP_ENTRIES; ++j) {
                if (g == 0 && j == 0) {
                    labelled = prologue_probe_text(group);
                    damaged_label = !labelled;
                    if (damaged_label) break;
                    continue;
                }
                const uint8_t* entry = group_entry(group, j);
                if (entry[0] == 0) {
                    end = format.zero_entry_ends_disk;
                    break;
                }
                if ((entry[8] == 0 && entry[9] == 0) || blank_entry(group_name(group, j), entry)) continue;
                bool ok = first_units.visit(be16(entry + 8) & 0x7FFFu) && prologue_probe_text(group_name(group, j));
                for (size_t k = 1; k < 4 && ok; ++k) ok = entry[k] == 0 || (entry[k] >= 0x20 && entry[k] < 0x7F);
                ok ? ++valid : ++invalid;
            }
        }
        walk.listing.found = prologue_evidence(labelled, valid, invalid);
    }

    // The unit count is unsigned: a word above 7FFFh is a count, not a negative number.
    const uint32_t unit_sectors = units ? format.sectors / units : 0;
    if (unit_sectors == 0) return walk;
    VisitedSet written(format.sectors);  // sectors listed, for the whole disk
    for (uint32_t g = 0;; ++g) {
        const uint32_t byte = GROUP_SIZE * g;
        const uint32_t first = 3 + byte / 512;
        if (first >= format.sectors) return walk;
        const uint8_t* group = disk.bytes(uint64_t{first} * 512 + byte % 512, GROUP_SIZE).data();
        walk.listing.structure.push_back({uint64_t{first} * 512 + byte % 512, GROUP_SIZE});
        if (group[0] == 0) return walk;
        for (size_t j = 0; j < GROUP_ENTRIES; ++j) {
            int n = static_cast<int>(GROUP_ENTRIES * g + j);
            if (n == 0) {
                walk.label = label_of(group);
                continue;
            }
            const uint8_t* entry = group_entry(group, j);
            if (entry[0] == 0) {
                if (format.zero_entry_ends_disk) return walk;
                break;
            }
            if ((entry[8] == 0 && entry[9] == 0) || blank_entry(group_name(group, j), entry)) continue;
            ListedFile file = prologue_file(group, j, prologue_name(group_name(group, j), entry, true));
            list_extents(disk, format, unit_sectors, written, entry, file);
            walk.add(std::move(file), n);
        }
    }
}

Listing parse_prologue_1200(DiskView& disk) { return walk_prologue_hd(disk, PROLOGUE_1200).listing; }
Listing parse_prologue_1440(DiskView& disk) { return walk_prologue_hd(disk, PROLOGUE_1440).listing; }

void read_prologue_hd(ReaderContext& context, const PrologueHdFormat& format) {
    context.disk.geometry = {512, format.sectors_per_track, 2, 80, 1, 0};
    SectorSource source = context.disk.open();
    // Zeros where a short image stops or a sector does not read: directories end at them.
    DiskView disk(source, context.disk.geometry, 0);
    const PrologueWalk walk = walk_prologue_hd(disk, format);
    // The walk reads each piece's first bytes, the piece being the file's: read again while
    // the file is open, a sector that fails is charged to it.
    DiskView files(source, context.disk.geometry, 0);
    extract_prologue(context, walk, files);
}

}  // namespace

void read_prologue_1200(ReaderContext& context) { read_prologue_hd(context, PROLOGUE_1200); }
void read_prologue_1440(ReaderContext& context) { read_prologue_hd(context, PROLOGUE_1440); }

Evidence probe_prologue_640(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), 256);
    return parse_prologue_640(disk).found;
}
Evidence probe_prologue_1200(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), 512);
    return parse_prologue_1200(disk).found;
}
Evidence probe_prologue_1440(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), 512);
    return parse_prologue_1440(disk).found;
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_108[] =
    ".PP\n"
    "Prologue files come out in whole 4 KB pieces, named from the directory (LETTRE, LETTRE.TXT); a name without letters or digits becomes \\(dq_\\(dq.\n";

const FormatDefinition ROWS[] = {
    {.code = 108, .name = "Prologue 1,2 Mo", .description = "2801152 - 5,25\" floppy disk, 1,2 MB, under Prologue", .extension = "", .read = read_prologue_1200, .probe = probe_prologue_1200, .parse = parse_prologue_1200, .notes = NOTES_108},
    {.code = 109, .name = "Prologue 650 Ko", .description = "2801161 - 5,25\" floppy disk 650 Ko sous Prologue", .extension = "", .controller = {.media_state = 0x55}, .read = read_prologue_640, .probe = probe_prologue_640, .parse = parse_prologue_640},
    {.code = 328, .name = "Prologue 1,4 Mo", .description = "2801182 - 3,5\" floppy disk, 1.44 MB under Prologue", .extension = "", .read = read_prologue_1440, .probe = probe_prologue_1440, .parse = parse_prologue_1440},
};

}  // namespace

FormatRows prologue_formats() { return ROWS; }
