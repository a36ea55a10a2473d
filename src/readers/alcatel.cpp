// Alcatel: two unrelated systems. The Mail addressing system keeps a CP/M-like directory of
// 32 entries with 1 KB blocks; the 7400 builds its directory and files from chained blocks,
// each with a 16-byte header naming the next block and the data bytes it carries.
#include <cstring>
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "files/util.h"
#include "files/cpm_directory.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "core/report.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

// ---------------------------------------------------------------------------------------
// Alcatel Mail

namespace {

// Single-sided, 40 tracks of 16 sectors; block b is the 4 sectors from 32 + 4b.
uint32_t alcatel_mail_sector(uint32_t b, uint32_t k) { return 32 + 4 * b + k; }
bool alcatel_mail_starts(const CpmEntry& e) { return e.user() == 0 && e.extent() == 0; }

const CpmLayout ALCATEL_MAIL_LAYOUT = {.geometry = {256, 16, 1, 40, 1, 0}, .buffer_size = 4096, .disk_sectors = 640,
                                       .entries = 32, .block_size = 1024, .numbers = CpmBlockNumbers::one_byte,
                                       .sector_of = alcatel_mail_sector};
const CpmFiles ALCATEL_MAIL_FILES = {.starts_file = alcatel_mail_starts,
                                     .continues = CpmContinues::records_and_last_block, .search = CpmSearch::forward,
                                     .whole_blocks = true, .groups_of_eight = true, .blocks_once = true};
// Name and type up to their first blank, as stored; the output layer mends unsafe names.
constexpr NameRule ALCATEL_MAIL_FIELD = {.set = NameRule::Set::as_stored, .terminators = " ", .attribute_bits = true,
                                         .zero = NameRule::Zero::ends_name};
const CpmName ALCATEL_MAIL_NAME = {.name = ALCATEL_MAIL_FIELD, .extension = ALCATEL_MAIL_FIELD, .joined = false,
                                   .catalogue_extension = false};
const CpmFormat ALCATEL_MAIL = {ALCATEL_MAIL_LAYOUT, ALCATEL_MAIL_FILES, ALCATEL_MAIL_NAME};

}  // namespace

void read_alcatel_mail(ReaderContext& context) { read_cpm_disk(context.disk, context.output, ALCATEL_MAIL); }

// ---------------------------------------------------------------------------------------
// Alcatel 7400

namespace {

constexpr uint16_t A7400_SECTOR = 512;
constexpr uint32_t A7400_SECTORS = 9 * 2 * 80;
constexpr uint32_t A7400_LABEL = 4;
constexpr size_t A7400_LABEL_TEXT = 38;
constexpr uint32_t A7400_DIRECTORY = 5;
constexpr size_t A7400_HEADER = 16;
constexpr size_t A7400_FIRST_DATA = A7400_SECTOR - A7400_HEADER;  // data bytes in a block's first sector
constexpr size_t A7400_RECORD = 48;
constexpr size_t A7400_LIST_START = 4;  // the lists begin with 4 bytes before their records
constexpr size_t A7400_NAME = 31;
constexpr size_t A7400_NAME_FIELD = 16;

// The reader's buffer: the directory list, the block being read, the current extent list.
constexpr size_t A7400_DIRECTORY_AREA = 0;
constexpr size_t A7400_BLOCK_AREA = 5120;
constexpr size_t A7400_LIST_AREA = 10240;
constexpr size_t A7400_AREA = 5120;
constexpr size_t A7400_LIST_CAPACITY = 20480 - A7400_LIST_AREA;
// A block's data never runs past the block area: its first sector and 9 more.
constexpr size_t A7400_BLOCK_DATA = A7400_FIRST_DATA + (A7400_AREA / A7400_SECTOR - 1) * A7400_SECTOR;

// A chain number is (sector + 1), 0 ending the chain; false when it ends or leaves the disk.
bool a7400_link(uint32_t number, uint32_t& sector) {
    if (number == 0 || number > A7400_SECTORS) return false;
    sector = number - 1;
    return true;
}

uint32_t a7400_next(const uint8_t* header) { return le32(header + 4); }
size_t a7400_count(const uint8_t* header) { return le16(header + 8); }

// Reads the block at sector into the block area and returns its data bytes, which follow the
// header in the first sector and fill the further sectors; none past the disk's end. next:
// the chain number of the block after it.
size_t a7400_read_block(SectorSource source, uint32_t sector, uint8_t* area, uint32_t& next) {
    read_sector_zeroed(source, sector, area);
    next = a7400_next(area);
    size_t count = std::min(a7400_count(area), A7400_BLOCK_DATA);
    std::memmove(area, area + A7400_HEADER, A7400_FIRST_DATA);
    size_t held = std::min(count, A7400_FIRST_DATA);
    for (uint32_t s = sector + 1; held < count && s < A7400_SECTORS; ++s) {
        read_sector_zeroed(source, s, area + held);
        held += std::min<size_t>(A7400_SECTOR, count - held);
    }
    return held;
}

// Capitals and digits, a period after the eighth character, at most 12 in all. Once anything
// but a capital has been met, the digit 0 is a filler and dropped. Empty for a name that
// begins with a small letter: such records are not files.
std::string alcatel_7400_name(const uint8_t* field) {
    if (field[0] >= 'a' && field[0] <= 'z') return "";
    std::string name;
    size_t taken = 0;
    bool past_capitals = false;
    for (size_t i = 0; i < A7400_NAME_FIELD && name.size() < 12; ++i) {
        uint8_t c = field[i];
        if (c == 0) break;
        bool capital = c >= 'A' && c <= 'Z';
        bool digit = c >= '0' && c <= '9';
        bool keep = capital || (digit && !(c == '0' && past_capitals));
        if (!capital) past_capitals = true;
        if (!keep) continue;
        if (taken == 8) name += '.';
        if (name.size() >= 12) break;
        name += static_cast<char>(c);
        ++taken;
    }
    return name.empty() ? std::string("_") : name;
}

// written: the sectors already written as file data on this disk. Each goes out once, so
// extent lists that all name the same blocks cannot write the disk over and over.
void extract_alcatel_7400_file(SectorSource source, uint32_t first, VisitedSet& written, OutputFile& out,
                               uint8_t* buffer) {
    uint8_t* block = buffer + A7400_BLOCK_AREA;
    uint8_t* list = buffer + A7400_LIST_AREA;
    std::memset(list, 0, A7400_LIST_CAPACITY);

    // The extent list: the first sector of each of its blocks, however long the block says it is.
    std::vector<uint8_t> sector(A7400_SECTOR);
    VisitedSet visited(A7400_SECTORS);
    size_t held = 0;
    size_t records = 0;
    uint32_t n = 0;
    for (uint32_t number = first; a7400_link(number, n) && visited.visit(n); number = a7400_next(sector.data())) {
        read_sector_zeroed(source, n, sector.data());
        size_t count = std::min(a7400_count(sector.data()), A7400_FIRST_DATA);
        size_t now = std::min(count, A7400_LIST_CAPACITY - held);
        std::memcpy(list + held, sector.data() + A7400_HEADER, now);
        held += now;
        records += count / A7400_RECORD;
    }
    records = std::min(records, (A7400_LIST_CAPACITY - A7400_LIST_START) / A7400_RECORD);

    for (size_t r = 0; r < records; ++r) {
        const uint8_t* record = list + A7400_LIST_START + r * A7400_RECORD;
        uint32_t data = 0;
        if (!a7400_link(le16(record + 1), data) || !written.visit(data)) continue;
        read_sector_zeroed(source, data, block);
        size_t count = std::min(a7400_count(block), A7400_BLOCK_DATA);
        size_t now = std::min(count, A7400_FIRST_DATA);
        out.write(block + A7400_HEADER, now);
        for (uint32_t s = data + 1; now < count && written.visit(s); ++s) {
            read_sector_zeroed(source, s, block);
            size_t piece = std::min<size_t>(A7400_SECTOR, count - now);
            out.write(block, piece);
            now += piece;
        }
    }
}

}  // namespace

void read_alcatel_7400(ReaderContext& context) {
    std::vector<uint8_t> own = alloc_zeroed(20480);
    context.disk.geometry = {A7400_SECTOR, 9, 2, 80, 1, 0};
    SectorSource source = context.disk.open();
    uint8_t* buffer = own.data();

    read_sector_zeroed(source, A7400_LABEL, buffer);
    std::string label(reinterpret_cast<const char*>(buffer + A7400_LABEL_TEXT),
                      strnlen(reinterpret_cast<const char*>(buffer + A7400_LABEL_TEXT),
                              A7400_SECTOR - A7400_LABEL_TEXT));
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");

    // The directory chain, its data bytes joined into one list of at most 5120 bytes.
    uint8_t* directory = buffer + A7400_DIRECTORY_AREA;
    uint8_t* block = buffer + A7400_BLOCK_AREA;
    std::memset(directory, 0, A7400_AREA);
    VisitedSet visited(A7400_SECTORS);
    size_t total = 0;
    size_t held = 0;
    uint32_t n = 0;
    for (uint32_t number = A7400_DIRECTORY + 1; a7400_link(number, n) && visited.visit(n);) {
        size_t count = a7400_read_block(source, n, block, number);
        size_t now = std::min(count, A7400_AREA - held);
        std::memcpy(directory + held, block, now);
        held += now;
        total += count;
    }
    size_t records = std::min(total / A7400_RECORD, (A7400_AREA - A7400_LIST_START) / A7400_RECORD);

    VisitedSet written(A7400_SECTORS);
    for (size_t r = 0; r < records; ++r) {
        const uint8_t* record = directory + A7400_LIST_START + r * A7400_RECORD;
        // A record of fill (a blank disk's, whose block counts claim records all over) is none.
        if (is_fill(record, A7400_RECORD)) continue;
        std::string name = alcatel_7400_name(record + A7400_NAME);
        if (name.empty()) continue;
        OutputFile out(context.output, name);
        extract_alcatel_7400_file(source, le16(record + 1), written, out, buffer);
        out.finish();
    }
}

Evidence probe_alcatel_mail(const ProbeImage& image) { return probe_cpm_disk(ALCATEL_MAIL, image); }

// The directory block at sector 5: a header whose count holds records and whose link stays
// on the disk, its first sector's records named (or marked as no file by a small letter),
// each file's chain starting at a block of the disk with a sound link.
Evidence probe_alcatel_7400(const ProbeImage& image) {
    auto sector = [&](uint32_t n) {
        return n < A7400_SECTORS ? image.at(static_cast<uint64_t>(A7400_SECTOR) * n, A7400_SECTOR) : nullptr;
    };
    const uint8_t* directory = sector(A7400_DIRECTORY);
    if (!directory) return {};
    const size_t count = a7400_count(directory);
    if (count < A7400_LIST_START + A7400_RECORD || a7400_next(directory) > A7400_SECTORS) return {};
    const size_t records = (std::min(count, A7400_FIRST_DATA) - A7400_LIST_START) / A7400_RECORD;
    int valid = 0, invalid = 0;
    for (size_t r = 0; r < records; ++r) {
        const uint8_t* record = directory + A7400_HEADER + A7400_LIST_START + r * A7400_RECORD;
        const uint8_t c = record[A7400_NAME];
        if (c >= 'a' && c <= 'z') continue;
        uint32_t n = 0;
        const uint8_t* list = a7400_link(le16(record + 1), n) ? sector(n) : nullptr;
        const bool named = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        named && list && a7400_next(list) <= A7400_SECTORS ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "a 7400 directory of " + counted(valid, "file", "files"));
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 219, .name = "Alcatel Mail", .description = "1401161 - Addresses dedicated system.", .extension = "", .geometries = {"1401161"}, .read = read_alcatel_mail, .probe = probe_alcatel_mail},
    {.code = 314, .name = "Alcatel 7400", .description = "2801092 - 3,5\" floppy disk (720 KB).", .extension = "ALC", .geometries = {"2801092"}, .read = read_alcatel_7400, .probe = probe_alcatel_7400},
};

}  // namespace

FormatRows alcatel_formats() { return ROWS; }
