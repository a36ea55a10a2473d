// Alcatel: two unrelated systems. The Mail addressing system keeps a CP/M-like directory of
// 32 entries with 1 KB blocks; the 7400 builds its directory and files from chained blocks,
// each with a 16-byte header naming the next block and the data bytes it carries.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/util.h"
#include "files/cpm_directory.h"
#include "files/listing.h"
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

const CpmLayout ALCATEL_MAIL_LAYOUT = {.geometry = {256, 16, 1, 40, 1, 0}, .disk_sectors = 640,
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

// The directory list and a file's extent list are held up to these sizes, as the system's
// own buffers held them.
constexpr size_t A7400_AREA = 5120;
constexpr size_t A7400_LIST_CAPACITY = 10240;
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

const uint8_t* a7400_sector(DiskView& disk, uint32_t n) {
    return disk.bytes(uint64_t{n} * A7400_SECTOR, A7400_SECTOR).data();
}

// The data bytes of the block at sector, which follow the header in the first sector and
// fill the further sectors; none past the disk's end. next: the chain number of the block
// after it.
std::vector<uint8_t> a7400_block_data(DiskView& disk, uint32_t sector, uint32_t& next) {
    const uint8_t* first = a7400_sector(disk, sector);
    next = a7400_next(first);
    const size_t claimed = std::min(a7400_count(first), A7400_BLOCK_DATA);
    std::vector<uint8_t> data(first + A7400_HEADER, first + A7400_HEADER + std::min(claimed, A7400_FIRST_DATA));
    for (uint32_t s = sector + 1; data.size() < claimed && s < A7400_SECTORS; ++s) {
        const uint8_t* more = a7400_sector(disk, s);
        data.insert(data.end(), more, more + std::min<size_t>(A7400_SECTOR, claimed - data.size()));
    }
    return data;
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

// written: the sectors already listed as file data on this disk. Each goes out once, so
// extent lists that all name the same blocks cannot write the disk over and over.
void list_alcatel_7400_file(DiskView& disk, uint32_t first, VisitedSet& written, ListedFile& file) {
    // The extent list: the first sector of each of its blocks, however long the block says it is.
    std::vector<uint8_t> list(A7400_LIST_CAPACITY, 0);
    VisitedSet visited(A7400_SECTORS);
    size_t held = 0;
    size_t records = 0;
    uint32_t n = 0;
    for (uint32_t number = first; a7400_link(number, n) && visited.visit(n);) {
        const uint8_t* sector = a7400_sector(disk, n);
        size_t count = std::min(a7400_count(sector), A7400_FIRST_DATA);
        size_t now = std::min(count, A7400_LIST_CAPACITY - held);
        std::memcpy(list.data() + held, sector + A7400_HEADER, now);
        held += now;
        records += count / A7400_RECORD;
        number = a7400_next(sector);
    }
    records = std::min(records, (A7400_LIST_CAPACITY - A7400_LIST_START) / A7400_RECORD);

    for (size_t r = 0; r < records; ++r) {
        const uint8_t* record = list.data() + A7400_LIST_START + r * A7400_RECORD;
        uint32_t data = 0;
        if (!a7400_link(le16(record + 1), data) || !written.visit(data)) continue;
        size_t count = std::min(a7400_count(a7400_sector(disk, data)), A7400_BLOCK_DATA);
        size_t now = std::min(count, A7400_FIRST_DATA);
        add_piece(file, uint64_t{data} * A7400_SECTOR + A7400_HEADER, static_cast<uint32_t>(now));
        for (uint32_t s = data + 1; now < count && written.visit(s); ++s) {
            size_t piece = std::min<size_t>(A7400_SECTOR, count - now);
            add_piece(file, uint64_t{s} * A7400_SECTOR, static_cast<uint32_t>(piece));
            now += piece;
        }
    }
}

// The directory chain from sector 5, its data bytes joined into one list of at most 5120
// bytes; its records name the files, each a chain of extent lists naming data blocks.
// Evidence: the directory block's header holds records and a link that stays on the disk,
// its first sector's records are named (or marked as no file by a small letter), and each
// file's chain starts at a block of the disk with a sound link.
Listing parse_alcatel_7400(DiskView& disk) {
    Listing listing;
    auto held_sector = [&](uint32_t n) { return n < A7400_SECTORS && uint64_t{n + 1} * A7400_SECTOR <= disk.size(); };
    if (held_sector(A7400_DIRECTORY)) {
        const uint8_t* directory = a7400_sector(disk, A7400_DIRECTORY);
        const size_t count = a7400_count(directory);
        if (count >= A7400_LIST_START + A7400_RECORD && a7400_next(directory) <= A7400_SECTORS) {
            const size_t records = (std::min(count, A7400_FIRST_DATA) - A7400_LIST_START) / A7400_RECORD;
            int valid = 0, invalid = 0;
            for (size_t r = 0; r < records; ++r) {
                const uint8_t* record = directory + A7400_HEADER + A7400_LIST_START + r * A7400_RECORD;
                const uint8_t c = record[A7400_NAME];
                if (c >= 'a' && c <= 'z') continue;
                uint32_t n = 0;
                const bool list = a7400_link(le16(record + 1), n) && held_sector(n);
                const bool named = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                named && list && a7400_next(a7400_sector(disk, n)) <= A7400_SECTORS ? ++valid : ++invalid;
            }
            listing.found = entries_evidence(valid, invalid, "a 7400 directory of " + counted(valid, "file", "files"));
        }
    }

    std::vector<uint8_t> directory(A7400_AREA, 0);
    VisitedSet visited(A7400_SECTORS);
    size_t total = 0;
    size_t held = 0;
    uint32_t n = 0;
    for (uint32_t number = A7400_DIRECTORY + 1; a7400_link(number, n) && visited.visit(n);) {
        const std::vector<uint8_t> data = a7400_block_data(disk, n, number);
        size_t now = std::min(data.size(), A7400_AREA - held);
        std::copy_n(data.begin(), now, directory.begin() + static_cast<long>(held));
        held += now;
        total += data.size();
        listing.structure.push_back({uint64_t{n} * A7400_SECTOR, A7400_SECTOR});
    }
    size_t records = std::min(total / A7400_RECORD, (A7400_AREA - A7400_LIST_START) / A7400_RECORD);

    VisitedSet written(A7400_SECTORS);
    for (size_t r = 0; r < records; ++r) {
        const uint8_t* record = directory.data() + A7400_LIST_START + r * A7400_RECORD;
        // A record of fill (a blank disk's, whose block counts claim records all over) is none.
        if (is_fill(record, A7400_RECORD)) continue;
        ListedFile file;
        file.name = alcatel_7400_name(record + A7400_NAME);
        if (file.name.empty()) continue;
        file.stored_name.assign(record + A7400_NAME, record + A7400_NAME + A7400_NAME_FIELD);
        list_alcatel_7400_file(disk, le16(record + 1), written, file);
        listing.files.push_back(std::move(file));
    }
    return listing;
}

}  // namespace

void read_alcatel_7400(ReaderContext& context) {
    context.disk.geometry = {A7400_SECTOR, 9, 2, 80, 1, 0};
    // Its structures end at zeros: a sector that gives nothing reads as zeros.
    DiskView disk(context.disk.open(), context.disk.geometry, 0);
    const uint8_t* label = a7400_sector(disk, A7400_LABEL) + A7400_LABEL_TEXT;
    const std::string text(reinterpret_cast<const char*>(label),
                           strnlen(reinterpret_cast<const char*>(label), A7400_SECTOR - A7400_LABEL_TEXT));
    const Listing listing = parse_alcatel_7400(disk);
    open_work_window("Handling diskette :", text.c_str(), "Extracting files :");
    extract_listing(listing, disk, context.output);
}

Evidence probe_alcatel_mail(const ProbeImage& image) { return probe_cpm_disk(ALCATEL_MAIL, image); }

namespace {

Listing parse_alcatel_mail(DiskView& disk) { return parse_cpm_disk(ALCATEL_MAIL, disk); }

}  // namespace

Evidence probe_alcatel_7400(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), A7400_SECTOR);
    return parse_alcatel_7400(disk).found;
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 219, .name = "Alcatel Mail", .description = "1401161 - Addresses dedicated system.", .extension = "", .read = read_alcatel_mail, .probe = probe_alcatel_mail, .parse = parse_alcatel_mail},
    {.code = 314, .name = "Alcatel 7400", .description = "2801092 - 3,5\" floppy disk (720 KB).", .extension = "ALC", .read = read_alcatel_7400, .probe = probe_alcatel_7400, .parse = parse_alcatel_7400},
};

}  // namespace

FormatRows alcatel_formats() { return ROWS; }
