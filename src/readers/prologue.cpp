// Prologue: a directory of groups, each a table of 32 eight-character names followed by 32
// entries of 64 bytes. The 640 KB disk keeps each file as one run of 4 KB blocks; the
// high-capacity disks describe it by extents of allocation units, copied in 4 KB pieces.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/report.h"
#include "core/run_state.h"
#include "disk/sectors.h"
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

// The file of entry number n: the file counter holds the entry number, which is shown.
OutputFile prologue_file(OutputSink& output, int n, const std::string& name) {
    run_state.file_counter = static_cast<int16_t>(n - 1);
    return OutputFile(output, name, OutputFile::Extension::none);
}

// A name and an entry of nothing but the disk's fill byte, as a formatter left them: no file.
bool blank_entry(const uint8_t* name, const uint8_t* entry) {
    return is_fill(name, 8) && is_fill(entry, ENTRY_SIZE) && name[0] == entry[0];
}

void show_label(const uint8_t* group) {
    const char* text = reinterpret_cast<const char*>(group);
    std::string label(text, strnlen(text, 8));
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");
}

// Reads sectors first .. first + count - 1 into buffer; those past the disk stay zero.
void read_within(SectorSource source, size_t size, uint32_t first, uint32_t count, uint32_t disk_sectors,
                 uint8_t* buffer) {
    std::memset(buffer, 0, count * size);
    for (uint32_t i = 0; i < count && first + i < disk_sectors; ++i)
        read_sector_zeroed(source, first + i, buffer + i * size);
}

}  // namespace

void read_prologue_640(ReaderContext& context) {
    constexpr uint32_t SECTORS = 2560;
    constexpr uint32_t BLOCK_SECTORS = 16;
    std::vector<uint8_t> buffer = alloc_zeroed(8192);
    uint8_t* data = buffer.data();
    uint8_t* group = data + PIECE;
    context.disk.geometry = {256, 16, 2, 80, 1, 0};
    SectorSource source = context.disk.open();
    // Each 4 KB block goes out once: entries that share blocks cannot write the disk over and over.
    VisitedSet written(SECTORS / BLOCK_SECTORS);

    int n = 0;
    // Group 0 takes sectors 4 to 13 (13 holds no directory data), group g the 9 from 14 + 9(g - 1).
    // A group that would reach past the disk's end is none: the walk ends there.
    for (uint32_t next = 4; next + (n == 0 ? 10 : 9) <= SECTORS;) {
        uint32_t count = n == 0 ? 10 : 9;
        read_within(source, context.disk.geometry.sector_size, next, count, SECTORS, group);
        next += count;
        if (group[0] == 0) return;
        for (size_t j = 0; j < GROUP_ENTRIES; ++j, ++n) {
            if (n == 0) {
                show_label(group);
                continue;
            }
            if (group_name(group, j)[0] == 0) continue;
            const uint8_t* entry = group_entry(group, j);
            if (blank_entry(group_name(group, j), entry)) continue;
            OutputFile out = prologue_file(context.output, n, prologue_name(group_name(group, j), entry, false));
            // Blocks past the disk's end, or met before, end the file.
            for (uint32_t b = entry[9], end = entry[9] + entry[7]; b < end && written.visit(b); ++b) {
                read_sectors(source, b * BLOCK_SECTORS, BLOCK_SECTORS, data);
                out.write(data, PIECE);
            }
            out.finish();
        }
    }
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

class PrologueHdDisk {
public:
    // data: room for a piece.
    PrologueHdDisk(SectorSource source, size_t sector_size, uint32_t sectors, uint32_t unit_sectors, uint8_t* data)
        : source_(source), sector_size_(sector_size), sectors_(sectors), unit_sectors_(unit_sectors), data_(data),
          written_(sectors) {}

    void copy_extents(const uint8_t* entry, OutputFile& out) {
        uint8_t* data = data_;
        // The extents lie within the entry, from offset 8.
        for (size_t at = 8; at + 3 <= ENTRY_SIZE; at += 3) {
            const uint8_t* extent = entry + at;
            uint32_t unit = be16(extent) & 0x7FFFu;
            uint32_t sector = unit_sectors_ * unit + 1;
            for (int piece = 0; piece < PIECES_PER_EXTENT && sector < sectors_; ++piece, sector += PIECE_SECTORS) {
                // A piece already written (a loop, or an extent shared with another file) ends the file.
                if (written_.seen(sector)) return;
                for (uint32_t s = sector; s < sector + PIECE_SECTORS; ++s) written_.visit(s);
                read_within(source_, sector_size_, sector, PIECE_SECTORS, sectors_, data);
                out.write(data, PIECE);
                if (data[0] == 0xE5 && data[1] == 0xE5) break;
            }
            if (extent[2] == 0) return;
        }
    }

private:
    SectorSource source_;
    size_t sector_size_;
    uint32_t sectors_;
    uint32_t unit_sectors_;
    uint8_t* data_;
    VisitedSet written_;  // sectors written, for the whole disk
};

void read_prologue_hd(ReaderContext& context, const PrologueHdFormat& format) {
    std::vector<uint8_t> buffer = alloc_zeroed(8192);
    uint8_t* data = buffer.data();
    uint8_t* area = data + PIECE;
    context.disk.geometry = {512, format.sectors_per_track, 2, 80, 1, 0};
    const size_t sector_size = context.disk.geometry.sector_size;
    SectorSource source = context.disk.open();

    read_sector_zeroed(source, 1, data);
    // The unit count is unsigned: a word above 7FFFh is a count, not a negative number.
    uint16_t units = le16(data);
    uint32_t unit_sectors = units ? format.sectors / units : 0;
    if (unit_sectors == 0) return;
    PrologueHdDisk disk(source, sector_size, format.sectors, unit_sectors, data);

    // Group g lies at byte 2304 g of the stream from sector 3: an odd group 256 bytes into a sector.
    for (uint32_t g = 0;; ++g) {
        uint32_t byte = GROUP_SIZE * g;
        uint32_t first = 3 + byte / 512;
        if (first >= format.sectors) return;
        read_within(source, sector_size, first, 5, format.sectors, area);
        const uint8_t* group = area + byte % 512;
        if (group[0] == 0) return;
        for (size_t j = 0; j < GROUP_ENTRIES; ++j) {
            int n = static_cast<int>(GROUP_ENTRIES * g + j);
            if (n == 0) {
                show_label(group);
                continue;
            }
            const uint8_t* entry = group_entry(group, j);
            if (entry[0] == 0) {
                if (format.zero_entry_ends_disk) return;
                break;
            }
            if ((entry[8] == 0 && entry[9] == 0) || blank_entry(group_name(group, j), entry)) continue;
            OutputFile out = prologue_file(context.output, n, prologue_name(group_name(group, j), entry, true));
            disk.copy_extents(entry, out);
            out.finish();
        }
    }
}

}  // namespace

void read_prologue_1200(ReaderContext& context) { read_prologue_hd(context, PROLOGUE_1200); }
void read_prologue_1440(ReaderContext& context) { read_prologue_hd(context, PROLOGUE_1440); }

namespace {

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

}  // namespace

// The groups where the reader finds them, each file a run of blocks after the directory's
// block, within the disk and apart from every other file's.
Evidence probe_prologue_640(const ProbeImage& image) {
    constexpr uint32_t SECTORS = 2560, BLOCKS = SECTORS / 16;
    VisitedSet used(BLOCKS);
    bool labelled = false;
    int valid = 0, invalid = 0;
    for (uint32_t next = 4, g = 0; next < SECTORS; next += g == 0 ? 10 : 9, ++g) {
        const uint8_t* group = image.at(uint64_t{next} * 256, GROUP_SIZE);
        if (!group || group[0] == 0) break;
        for (size_t j = 0; j < GROUP_ENTRIES; ++j) {
            if (g == 0 && j == 0) {
                labelled = prologue_probe_text(group);
                if (!labelled) return {};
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
    return prologue_evidence(labelled, valid, invalid);
}

namespace {

// The unit count in sector 1, then the groups: each file's first extent a unit of the disk
// that no other file starts at.
Evidence probe_prologue_hd(const PrologueHdFormat& format, const ProbeImage& image) {
    const uint8_t* count = image.at(512, 2);
    if (!count) return {};
    const uint32_t units = le16(count);
    if (units == 0 || units > format.sectors) return {};
    VisitedSet first_units(units);
    bool labelled = false;
    int valid = 0, invalid = 0;
    bool end = false;
    for (uint32_t g = 0; !end; ++g) {
        const uint8_t* group = image.at(3 * 512 + uint64_t{GROUP_SIZE} * g, GROUP_SIZE);
        if (!group || group[0] == 0) break;
        for (size_t j = 0; j < GROUP_ENTRIES; ++j) {
            if (g == 0 && j == 0) {
                labelled = prologue_probe_text(group);
                if (!labelled) return {};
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
    return prologue_evidence(labelled, valid, invalid);
}

}  // namespace

Evidence probe_prologue_1200(const ProbeImage& image) { return probe_prologue_hd(PROLOGUE_1200, image); }
Evidence probe_prologue_1440(const ProbeImage& image) { return probe_prologue_hd(PROLOGUE_1440, image); }

namespace {

const FormatDefinition ROWS[] = {
    {.code = 108, .name = "Prologue 1,2 Mo", .description = "2801152 - 5,25\" floppy disk, 1,2 MB, under Prologue", .extension = "", .geometries = {"2801152"}, .read = read_prologue_1200, .probe = probe_prologue_1200},
    {.code = 109, .name = "Prologue 650 Ko", .description = "2801161 - 5,25\" floppy disk 650 Ko sous Prologue", .extension = "", .controller = {.media_state = 0x55}, .geometries = {"2801161"}, .read = read_prologue_640, .probe = probe_prologue_640},
    {.code = 328, .name = "Prologue 1,4 Mo", .description = "2801182 - 3,5\" floppy disk, 1.44 MB under Prologue", .extension = "", .geometries = {"2801182"}, .read = read_prologue_1440, .probe = probe_prologue_1440},
};

}  // namespace

FormatRows prologue_formats() { return ROWS; }
