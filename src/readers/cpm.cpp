// CP/M disks of eight systems read through one directory walker, each system a description
// beside it; and the Bull Micral 90, which keeps its files in fixed areas instead.
#include "readers/cpm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disk/bios_diskette.h"
#include "files/fat12.h"
#include "files/output_files.h"
#include "files/util.h"
#include "readers/readers.h"
#include "shell/catalogue.h"
#include "shell/messages.h"
#include "shell/run_state.h"

// ---------------------------------------------------------------------------------------
// The walker

int cpm_block_slots(CpmBlockNumbers numbers) { return numbers == CpmBlockNumbers::one_byte ? 16 : 8; }

uint16_t cpm_block(const CpmEntry& entry, CpmBlockNumbers numbers, int slot) {
    if (numbers == CpmBlockNumbers::one_byte) return entry.blocks()[slot];
    return le16(entry.blocks() + 2 * slot);
}

bool cpm_block_on_disk(const CpmLayout& layout, uint32_t block) {
    uint32_t sectors = layout.block_size / layout.geometry.sector_size;
    for (uint32_t k = 0; k < sectors; ++k)
        if (layout.sector_of(block, k) >= layout.disk_sectors) return false;
    return true;
}

void read_cpm_block(const CpmLayout& layout, SectorSource source, uint32_t block, uint8_t* buffer) {
    const uint16_t size = layout.geometry.sector_size;
    std::memset(buffer, 0, layout.block_size);
    for (uint32_t k = 0; k < layout.block_size / size; ++k) {
        uint32_t n = layout.sector_of(block, k);
        if (layout.read)
            layout.read(source, n, buffer + k * size);
        else
            read_sector(source, n, buffer + k * size);
    }
}

namespace {

void append_name_byte(std::string& out, uint8_t c, CpmNameRule::Keep keep) {
    using Keep = CpmNameRule::Keep;
    switch (keep) {
        case Keep::name_characters:
            if (is_name_character(c)) out += static_cast<char>(c);
            break;
        case Keep::name_characters_but_backslash:
            if (is_name_character(c) && c != '\\') out += static_cast<char>(c);
            break;
        case Keep::name_characters_or_underscore:
            if (is_name_character(c))
                out += static_cast<char>(c);
            else if (c != ' ')
                out += '_';
            break;
        case Keep::as_stored: out += static_cast<char>(c); break;
    }
}

std::string name_field(const uint8_t* field, size_t length, CpmNameRule::Keep keep, bool blank_ends) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<uint8_t>(field[i] & 0x7F);  // bit 7 is an attribute flag
        if (c == 0 || (blank_ends && c == ' ')) break;
        append_name_byte(out, c, keep);
    }
    return out;
}

}  // namespace

std::string cpm_output_name(const CpmEntry& entry, const CpmNameRule& rule) {
    std::string name;
    if (rule.joined) {
        name = name_field(entry.name(), 11, rule.name_keep, rule.blank_ends);
    } else {
        name = name_field(entry.name(), 8, rule.name_keep, rule.blank_ends);
        if (name.empty() && rule.fallback) name = rule.fallback;
        name += '.';
        name += name_field(entry.name() + 8, 3, rule.extension_keep, rule.blank_ends);
    }
    if (rule.cut && name.size() > rule.cut) name.resize(rule.cut);
    bool typed = (entry.name()[8] & 0x7F) != ' ';
    if (rule.catalogue_extension && !(rule.only_without_type && typed)) set_extension(name, current_entry().extension);
    return name;
}

namespace {

struct ExtentEnd {
    bool empty_slot = false;  // the list ended at a 0 before its last slot
    bool off_disk = false;    // a block number beyond the disk cut the list
};

// Writes the blocks of one extent, in list order, up to the first empty slot. blocks: the
// blocks written on this disk, for systems whose blocks go out once.
ExtentEnd write_extent(const CpmFormat& format, SectorSource source, const CpmEntry& entry,
                       std::vector<bool>& blocks, FileStream& out) {
    const CpmLayout& layout = format.layout;
    uint8_t* buffer = run_state.transfer_buffer.data();
    const uint32_t records_per_block = layout.block_size / 128;
    uint32_t records = entry.records();
    ExtentEnd end;
    for (int slot = 0; slot < cpm_block_slots(layout.numbers); ++slot) {
        uint16_t block = cpm_block(entry, layout.numbers, slot);
        if (block == 0) {
            end.empty_slot = true;
            if (format.files.groups_of_eight && slot < 8) {
                slot = 7;
                continue;
            }
            break;
        }
        // A number beyond the disk is a damaged list: what follows it cannot be trusted.
        if (!cpm_block_on_disk(layout, block)) {
            end.off_disk = true;
            break;
        }
        bool again = format.files.blocks_once && blocks[block];
        if (format.files.blocks_once) blocks[block] = true;
        if (format.files.whole_blocks) {
            if (again) continue;
            read_cpm_block(layout, source, block, buffer);
            out.write(buffer, layout.block_size);
            continue;
        }
        uint32_t now = std::min(records, records_per_block);
        records -= now;
        if (now == 0 || again) continue;
        read_cpm_block(layout, source, block, buffer);
        out.write(buffer, now * 128);
    }
    return end;
}

bool goes_on(const CpmFiles& files, const CpmLayout& layout, const CpmEntry& entry, ExtentEnd end) {
    if (end.off_disk) return false;
    bool last_slot_used = cpm_block(entry, layout.numbers, cpm_block_slots(layout.numbers) - 1) != 0;
    switch (files.continues) {
        case CpmContinues::never: return false;
        case CpmContinues::full_extent: return entry.records() == 0x80;
        case CpmContinues::records_and_last_block: return entry.records() != 0 && last_slot_used;
        case CpmContinues::full_without_gap:
            return entry.records() == 0x80 && last_slot_used && !end.empty_slot;
    }
    return false;
}

// The entry holding extent number wanted of the file that first is the first extent of:
// the same 11 name bytes, attribute bits included, in a live entry (never a deleted one).
// -1 when there is none.
int find_extent(const std::vector<uint8_t>& directory, const CpmFormat& format, const CpmEntry& first,
                int current, int wanted, const std::vector<bool>& used) {
    const int entries = format.layout.entries;
    int from = format.files.search == CpmSearch::whole_directory ? 0 : current + 1;
    for (int j = from; j < entries; ++j) {
        if (used[j]) continue;
        CpmEntry e{directory.data() + static_cast<size_t>(j) * CpmEntry::SIZE};
        if (e.user() == 0xE5 || (format.files.continues_in && !format.files.continues_in(e))) continue;
        if (e.extent() == wanted && std::memcmp(e.name(), first.name(), 11) == 0) return j;
    }
    return -1;
}

// used: the entries that already served a file, on the whole disk. An extent belongs to one
// file; were each start free to take them all again, a directory of one repeated name would
// write the disk's blocks once per start.
void extract_cpm_file(const std::vector<uint8_t>& directory, const CpmFormat& format, SectorSource source,
                      int start, std::vector<bool>& used, std::vector<bool>& blocks, FileStream& out) {
    const CpmFiles& files = format.files;
    const CpmEntry first{directory.data() + static_cast<size_t>(start) * CpmEntry::SIZE};
    // Each entry serves once: the chain is at most as long as the directory.
    int current = start;
    for (int steps = 0; steps < format.layout.entries; ++steps) {
        used[current] = true;
        CpmEntry entry{directory.data() + static_cast<size_t>(current) * CpmEntry::SIZE};
        ExtentEnd end = write_extent(format, source, entry, blocks, out);
        if (!goes_on(files, format.layout, entry, end)) return;
        int next = find_extent(directory, format, first, current, entry.extent() + 1, used);
        if (next < 0 && files.second_step)
            next = find_extent(directory, format, first, current, entry.extent() + files.second_step, used);
        if (next < 0) return;
        current = next;
    }
}

}  // namespace

void read_cpm_disk(const CpmFormat& format) {
    const CpmLayout& layout = format.layout;
    disk_geometry = layout.geometry;
    run_state.transfer_buffer = alloc_zeroed(std::max<uint32_t>(layout.buffer_size, layout.block_size));
    SectorSource source = layout.open ? layout.open() : open_and_register_source();

    // The directory is the first blocks, read whole.
    const size_t directory_blocks = (static_cast<size_t>(layout.entries) * CpmEntry::SIZE + layout.block_size - 1) /
                                    layout.block_size;
    std::vector<uint8_t> directory(directory_blocks * layout.block_size);
    for (uint32_t b = 0; b < directory_blocks; ++b)
        read_cpm_block(layout, source, b, directory.data() + static_cast<size_t>(b) * layout.block_size);

    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    std::vector<bool> used(layout.entries, false);
    std::vector<bool> blocks(format.files.blocks_once ? 0x10000 : 0, false);
    std::vector<int> order;
    for (int i = 0; i < layout.entries; ++i) {
        CpmEntry entry{directory.data() + static_cast<size_t>(i) * CpmEntry::SIZE};
        if (format.files.ends_walk && format.files.ends_walk(entry)) break;
        order.push_back(i);
    }
    if (format.files.by_extent)
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return directory[static_cast<size_t>(a) * CpmEntry::SIZE + 12] <
                   directory[static_cast<size_t>(b) * CpmEntry::SIZE + 12];
        });
    for (int i : order) {
        CpmEntry entry{directory.data() + static_cast<size_t>(i) * CpmEntry::SIZE};
        if (format.files.by_extent && used[i]) continue;
        if (!format.files.starts_file(entry)) continue;
        ++run_state.file_counter;
        std::string name = cpm_output_name(entry, format.name);
        auto out = create_output_file(name, run_state.file_counter);
        extract_cpm_file(directory, format, source, i, used, blocks, *out);
        close_output_file(out);
    }
}

// ---------------------------------------------------------------------------------------
// The systems

namespace {

using Keep = CpmNameRule::Keep;
constexpr auto ONE_BYTE = CpmBlockNumbers::one_byte;
constexpr auto TWO_BYTE = CpmBlockNumbers::two_byte;

// Where sector k of block b lies (logical sector numbers, ITT 30: its side-first numbering).
uint32_t pcw_sector(uint32_t b, uint32_t k) { return 9 + 4 * b + k; }
// Two blocks share a 9-sector track side; its ninth sector is not used.
uint32_t px8_sector(uint32_t b, uint32_t k) { return 72 + 9 * (b / 2) + 4 * (b % 2) + k; }
uint32_t qx10_sector(uint32_t b, uint32_t k) { return 128 + 8 * b + k; }
uint32_t micral_sector(uint32_t b, uint32_t k) { return 64 + 8 * b + k; }

// The sector ids in the order in which they hold a Logystem track's data.
constexpr uint8_t LOGYSTEM_SKEW[16] = {1, 4, 7, 10, 13, 16, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14};
// Side 0 of cylinders 3 to 39 first (74 blocks, two per track), then side 1 from cylinder 0.
uint32_t logystem_sector(uint32_t b, uint32_t k) {
    uint32_t base;
    if (b < 74) {
        base = 96 + 8 * b + 16 * (b / 2);
    } else {
        uint32_t s = b - 74;
        base = 16 + 8 * s + 16 * (s / 2);
    }
    uint32_t n = base + k;
    return (n - n % 16) + LOGYSTEM_SKEW[n % 16] - 1;
}

// Sector e of a disk whose side 0 (cylinders 0 to 34) is filled before side 1.
uint32_t itt30_sector(uint32_t b, uint32_t k) { return 4 * b + k + 64; }
constexpr uint32_t ITT30_CYLINDERS = 35;

void itt30_read(SectorSource, uint32_t e, uint8_t* buffer) {
    poll_break();
    uint32_t t = e / 16;
    auto cylinder = static_cast<uint8_t>(t < ITT30_CYLINDERS ? t : t - ITT30_CYLINDERS);
    uint8_t head = t < ITT30_CYLINDERS ? 0 : 1;
    auto id = static_cast<uint8_t>(e % 16 + 1);
    uint8_t drive = current_drive();
    // One try, status not looked at: a sector that cannot be read stays zero.
    bios_disk(BIOS_READ, drive, head, cylinder, id, 1, buffer);
}

// The drive directly, without the sector source; a plain image cannot serve it.
SectorSource itt30_open() {
    if (!run_state.image_mode || !run_state.container_name.empty()) prepare_drive();
    install_parameter_table();
    wait_for_disk(current_drive());
    return nullptr;
}

// Four blocks to a 16-sector track with a 2:1 interleave: blocks 0 and 1 on the even
// sectors, 2 and 3 on the odd ones.
uint32_t etx2_sector(uint32_t b, uint32_t k) {
    static constexpr uint32_t OFFSET[4] = {0, 8, 1, 9};
    return 32 + 16 * (b / 4) + OFFSET[b % 4] + 2 * k;
}

constexpr uint32_t ITT30_SECTORS = 2 * ITT30_CYLINDERS * 16;

//                                  sector spt heads tracks   buffer  disk     dir.  block  block     block b at
//                                                                    sectors  ent.  size   numbers
const CpmLayout PCW_LAYOUT      = {{512,  9, 2, 80, 1, 0}, 10240, 1440,          256, 2048, TWO_BYTE, pcw_sector};
const CpmLayout PX8_LAYOUT      = {{512,  9, 2, 40, 1, 0},  5120,  720,           64, 2048, ONE_BYTE, px8_sector};
const CpmLayout QX10_LAYOUT     = {{256, 16, 2, 40, 1, 0},  5120, 1280,           64, 2048, ONE_BYTE, qx10_sector};
const CpmLayout LOGYSTEM_LAYOUT = {{256, 16, 2, 40, 1, 0},  8192, 1280,          128, 2048, ONE_BYTE, logystem_sector};
const CpmLayout MICRAL_LAYOUT   = {{256, 16, 2, 76, 1, 0},  4096, 2432,          128, 2048, TWO_BYTE, micral_sector};
const CpmLayout ITT30_LAYOUT    = {{256, 16, 2,  0, 1, 0},  4096, ITT30_SECTORS,  64, 1024, ONE_BYTE, itt30_sector,
                                   itt30_read, itt30_open};
const CpmLayout ETX96_LAYOUT    = {{256, 16, 2, 80, 1, 0},  8192, 2560,          128, 2048, TWO_BYTE, micral_sector};
// One side of 40 tracks, as the disk is: logical numbering is the same as on two sides in
// an image, and on the drive side 1 does not exist.
const CpmLayout ETX2_LAYOUT     = {{256, 16, 1, 40, 1, 0},  8192,  640,           64, 1024, ONE_BYTE, etx2_sector};

// Which entries start a file, and where the walk ends.
bool pcw_starts(const CpmEntry& e) { return e.user() < 8 && e.extent() == 0 && e.records() != 0; }
bool epson_starts(const CpmEntry& e) { return e.user() == 0 && e.extent() <= 1; }
bool user_0(const CpmEntry& e) { return e.user() == 0; }
bool user_0_extent_0(const CpmEntry& e) { return e.user() == 0 && e.extent() == 0; }
bool extent_0(const CpmEntry& e) { return e.extent() == 0; }
bool etx2_starts(const CpmEntry& e) { return user_0_extent_0(e) && !(e.name()[8] & 0x80); }

bool epson_ends(const CpmEntry& e) { return e.name()[0] == 0xE5 && e.name()[8] == 0xE5; }
bool other_user(const CpmEntry& e) { return e.user() != 0; }

using C = CpmContinues;
using S = CpmSearch;
//                               starts file      walk ends    continues                  next extent         step  whole
//                                                                                        search              then  blocks
const CpmFiles PCW_FILES      = {pcw_starts,      nullptr,     C::full_extent,            S::whole_directory, 0, false};
const CpmFiles EPSON_FILES    = {epson_starts,    epson_ends,  C::records_and_last_block, S::whole_directory, 2, true};
const CpmFiles LOGYSTEM_FILES = {user_0,          nullptr,     C::never,                  S::whole_directory, 0, true};
const CpmFiles MICRAL_FILES   = {user_0_extent_0, nullptr,     C::full_without_gap,       S::whole_directory, 0, true, user_0};
const CpmFiles ITT30_FILES    = {extent_0,        other_user,  C::records_and_last_block, S::forward,         0, true};
const CpmFiles ETX96_FILES    = {user_0_extent_0, nullptr,     C::full_extent,            S::forward,         0, true};
const CpmFiles ETX2_FILES     = {etx2_starts,     nullptr,     C::full_extent,            S::forward,         0, true};

constexpr auto KEPT = Keep::name_characters;
constexpr auto KEPT_NO_BACKSLASH = Keep::name_characters_but_backslash;
constexpr auto KEPT_OR_UNDERSCORE = Keep::name_characters_or_underscore;
constexpr auto AS_STORED = Keep::as_stored;
//                                 name part           extension part      blank  joined cut fallback catalogue
//                                                                         ends                      extension
const CpmNameRule PCW_NAME      = {KEPT,               KEPT,               true,  false, 0, "_",     false};
const CpmNameRule EPSON_NAME    = {KEPT_NO_BACKSLASH,  KEPT,               false, false, 0, nullptr, false};
const CpmNameRule LOGYSTEM_NAME = {KEPT_OR_UNDERSCORE, KEPT_OR_UNDERSCORE, false, false, 0, nullptr, false};
const CpmNameRule ITT30_NAME    = {AS_STORED,          AS_STORED,          true,  false, 0, nullptr, false};
const CpmNameRule OLYMPIA_NAME  = {AS_STORED,          AS_STORED,          true,  true,  9, nullptr, true};

const CpmFormat AMSTRAD_PCW   = {PCW_LAYOUT,      PCW_FILES,      PCW_NAME};
const CpmFormat EPSON_PX8     = {PX8_LAYOUT,      EPSON_FILES,    EPSON_NAME};
const CpmFormat EPSON_QX10    = {QX10_LAYOUT,     EPSON_FILES,    EPSON_NAME};
const CpmFormat LOGYSTEM      = {LOGYSTEM_LAYOUT, LOGYSTEM_FILES, LOGYSTEM_NAME};
const CpmFormat MICRAL_9050   = {MICRAL_LAYOUT,   MICRAL_FILES,   EPSON_NAME};
const CpmFormat ITT30         = {ITT30_LAYOUT,    ITT30_FILES,    ITT30_NAME};
const CpmFormat OLYMPIA_ETX96 = {ETX96_LAYOUT,    ETX96_FILES,    OLYMPIA_NAME};
const CpmFormat OLYMPIA_ETX2  = {ETX2_LAYOUT,     ETX2_FILES,     OLYMPIA_NAME};

}  // namespace

void read_amstrad_pcw() { read_cpm_disk(AMSTRAD_PCW); }
void read_epson_px8() { read_cpm_disk(EPSON_PX8); }
void read_epson_qx10() { read_cpm_disk(EPSON_QX10); }
void read_logystem() { read_cpm_disk(LOGYSTEM); }
void read_micral_9050() { read_cpm_disk(MICRAL_9050); }
void read_itt30() { read_cpm_disk(ITT30); }
void read_olympia_etx96() { read_cpm_disk(OLYMPIA_ETX96); }
void read_olympia_etx2() { read_cpm_disk(OLYMPIA_ETX2); }

// ---------------------------------------------------------------------------------------
// Bull Micral 90: a directory of 64-byte entries, each file a fixed area of 32 KB.

namespace {

constexpr uint32_t MICRAL_90_DIRECTORY = 64;   // logical sector
constexpr uint32_t MICRAL_90_ENTRIES = 64;     // the 4096 bytes read from there
constexpr uint32_t MICRAL_90_ENTRY = 64;
constexpr uint32_t MICRAL_90_AREA = 16;        // sectors per unit of the area number (4096 bytes)
constexpr uint32_t MICRAL_90_FILE = 128;       // sectors of a file (32768 bytes)

}  // namespace

void read_micral_90() {
    disk_geometry = {256, 16, 2, 76, 1, 0};
    run_state.transfer_buffer = alloc_zeroed(4096);
    SectorSource source = open_and_register_source();
    const uint32_t disk_sectors = 76u * 2 * 16;

    std::vector<uint8_t> directory(MICRAL_90_ENTRIES * MICRAL_90_ENTRY, 0);
    read_sectors(source, MICRAL_90_DIRECTORY, static_cast<uint16_t>(directory.size() / 256), directory.data());

    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    uint8_t* buffer = run_state.transfer_buffer.data();
    for (uint32_t k = 1; k <= MICRAL_90_ENTRIES; ++k) {
        const uint8_t* entry = directory.data() + (k - 1) * MICRAL_90_ENTRY;
        if (entry[0] == 0) break;
        // The area number is signed; an area before the disk's start or past its end holds no file.
        auto area = static_cast<int8_t>(entry[9]);
        if (area < 0) continue;
        uint32_t first = static_cast<uint32_t>(area) * MICRAL_90_AREA;
        if (first + MICRAL_90_FILE > disk_sectors) continue;

        NameRule rule;
        rule.set = NameRule::Set::letters_digits;
        std::string name = build_name(entry, 4, rule);
        if (name.empty()) name = "FICH" + std::to_string(k);
        set_extension(name, current_entry().extension);
        ++run_state.file_counter;
        auto out = create_output_file(name, run_state.file_counter);
        for (uint32_t piece = 0; piece < MICRAL_90_FILE; piece += 16) {
            std::memset(buffer, 0, 4096);
            read_sectors(source, first + piece, 16, buffer);
            out->write(buffer, 4096);
        }
        close_output_file(out);
    }
}
