// VisioTexte 8-inch disks (images only). Sectors hold records with big-endian lengths: a
// directory record lists 8-byte entries, each naming a record sector whose extent record
// lists the sectors of one piece of a document; pieces join until an entry starts the next
// document. The text stays EBCDIC; only the names are converted.
#include <string>
#include <vector>

#include "core/report.h"
#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/listing.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint8_t VISIOTEXTE_RECORD = 0xE0;  // directory or extent record
constexpr size_t VISIOTEXTE_NAME = 46;
constexpr size_t VISIOTEXTE_NAME_SIZE = 44;

struct VisioTexteFormat {
    uint16_t sectors_per_track;
    uint16_t heads;
    uint32_t search_start;  // the first sector of cylinder 36
};

//                                   spt heads search start
const VisioTexteFormat VISIOTEXTE_DSDD = {26, 2, 1872};
const VisioTexteFormat VISIOTEXTE_SSSD = {15, 1, 540};

// A record at offset at of a 256-byte sector: its length, or 0 when the records of the
// sector end there (a length of 0, or one that would run past the sector's end).
size_t record_length(const uint8_t* sector, size_t at) {
    if (at + 3 > 256) return 0;
    size_t length = be16(sector + at);
    if (length < 3 || at + length > 256) return 0;
    return length;
}

// The offset of the sector's first record of type E0h; false when there is none.
bool find_e0_record(const uint8_t* sector, size_t& at) {
    for (at = 0;;) {
        size_t length = record_length(sector, at);
        if (length == 0) return false;
        if (sector[at + 2] == VISIOTEXTE_RECORD) return true;
        at += length;
    }
}

char ebcdic_letter_or_digit(uint8_t c) {
    if (c >= 0xC1 && c <= 0xC9) return static_cast<char>('A' + (c - 0xC1));
    if (c >= 0xD1 && c <= 0xD9) return static_cast<char>('J' + (c - 0xD1));
    if (c >= 0xE2 && c <= 0xE9) return static_cast<char>('S' + (c - 0xE2));
    if (c >= 0x81 && c <= 0x89) return static_cast<char>('a' + (c - 0x81));
    if (c >= 0x91 && c <= 0x99) return static_cast<char>('j' + (c - 0x91));
    if (c >= 0xA2 && c <= 0xA9) return static_cast<char>('s' + (c - 0xA2));
    if (c >= 0xF0 && c <= 0xF9) return static_cast<char>('0' + (c - 0xF0));
    return 0;
}

// The EBCDIC letters and digits of the name, at most 8; "_" for a name without any.
std::string visiotexte_name(const uint8_t* field) {
    std::string name;
    for (size_t i = 0; i < VISIOTEXTE_NAME_SIZE && name.size() < 8; ++i)
        if (char c = ebcdic_letter_or_digit(field[i])) name += c;
    return name.empty() ? "_" : name;
}

class VisioTexteDisk {
public:
    VisioTexteDisk(DiskView& disk, uint32_t sectors) : disk_(disk), sectors_(sectors), written_(sectors) {}

    // Sector n (zeros for one beyond the disk).
    const uint8_t* read(uint32_t n) {
        if (n >= sectors_) return ZEROS;
        return disk_.bytes(256ull * n, 256).data();
    }
    // Whether the disk holds sector n whole (an image looked at may stop short of it).
    bool holds(uint32_t n) const { return n < sectors_ && 256ull * (n + 1) <= disk_.size(); }

    // The sectors of an extent record's extents, each followed by one unit per sector.
    void list_extents(const uint8_t* record, size_t length, ListedFile& file) {
        size_t units = (length - 4) / 4;
        for (size_t u = 0; u < units;) {
            const uint8_t* unit = record + 4 + 4 * u;
            uint32_t first = be16(unit);
            int count = static_cast<int8_t>(unit[3]);
            for (int k = 0; k < count; ++k) {
                uint32_t n = first + static_cast<uint32_t>(k);
                // A sector goes out once on the disk: pieces that repeat it add nothing.
                if (n >= sectors_) break;
                if (!written_.visit(n)) continue;
                add_piece(file, 256ull * n, 256);
            }
            u += 1 + static_cast<size_t>(count > 0 ? count : 0);
        }
    }

    // One piece: the extent record of the record sector, unless the lengths of the records
    // before it add up to exactly limit.
    void list_piece(const uint8_t* sector, int limit, ListedFile& file) {
        int counter = limit;
        for (size_t at = 0;;) {
            size_t length = record_length(sector, at);
            if (length == 0) return;
            if (sector[at + 2] == VISIOTEXTE_RECORD) {
                list_extents(sector + at, length, file);
                return;
            }
            counter -= static_cast<int>(length);
            if (counter == 0) return;
            at += length;
        }
    }

private:
    static constexpr uint8_t ZEROS[256] = {};
    DiskView& disk_;
    uint32_t sectors_;
    VisitedSet written_;
};

// The directory record is the first record of type E0h from the search start on; its
// entries and those of the continuation sectors after it name record sectors, each one
// piece of a document, an entry with byte 5 set starting the next document. Evidence: the
// directory record where the search finds it, every sector up to it on the disk, and the
// record sector its first entry names holding an extent record.
Listing parse_visiotexte(DiskView& view, const VisioTexteFormat& format) {
    Listing listing;
    const uint32_t sectors = 77u * format.sectors_per_track * format.heads;
    VisioTexteDisk disk(view, sectors);

    uint32_t s = format.search_start;
    size_t at = 0;
    bool searched_whole = true;  // every sector the search read lies on the disk
    const uint8_t* directory = nullptr;
    for (;; ++s) {
        if (s >= sectors) return listing;
        searched_whole = searched_whole && disk.holds(s);
        directory = disk.read(s);
        if (find_e0_record(directory, at)) break;
    }
    listing.structure.push_back({256ull * s, 256});

    // Its entries, then those of the continuation sectors after it, up to the disk's end.
    std::vector<uint8_t> entries;
    int length = static_cast<int>(be16(directory + at));
    if (length >= 8) {
        int skipped = directory[at + 7] + 1;
        int count = ((length - 4) / 4 - skipped) / 2;
        const uint8_t* first = directory + at + 4 + 4 * skipped;
        if (count > 0) entries.insert(entries.end(), first, first + 8 * count);
    }
    if (searched_whole && length >= 8) {
        const size_t skipped = directory[at + 7] + 1u;
        size_t extent = 0;
        if (static_cast<size_t>(length - 4) / 4 >= skipped + 2) {
            const uint32_t named = be16(directory + at + 4 + 4 * skipped);
            if (disk.holds(named) && find_e0_record(disk.read(named), extent))
                listing.found = {PROBE_STRUCTURE, "a VisioTexte directory record"};
        }
    }
    for (uint32_t c = s + 1; c < sectors; ++c) {
        const uint8_t* continuation = disk.read(c);
        size_t l = be16(continuation);
        if (continuation[0] == 0xE5 || l == 0) break;
        listing.structure.push_back({256ull * c, 256});
        size_t count = l >= 4 ? (l - 4) / 8 : 0;
        if (count > (256 - 4) / 8) count = (256 - 4) / 8;  // within the sector
        entries.insert(entries.end(), continuation + 4, continuation + 4 + 8 * count);
    }

    for (size_t e = 0; e + 8 <= entries.size(); e += 8) {
        const uint8_t* entry = entries.data() + e;
        const uint32_t record = be16(entry);
        const uint8_t* record_sector = disk.read(record);
        if (record < sectors) listing.structure.push_back({256ull * record, 256});
        if (listing.files.empty() || entry[5] != 0) {
            ListedFile document;
            document.name = visiotexte_name(record_sector + VISIOTEXTE_NAME);
            document.stored_name.assign(record_sector + VISIOTEXTE_NAME, record_sector + VISIOTEXTE_NAME + VISIOTEXTE_NAME_SIZE);
            listing.files.push_back(std::move(document));
        }
        disk.list_piece(record_sector, entry[7] + 1, listing.files.back());
    }
    return listing;
}

Listing parse_visiotexte_dsdd(DiskView& disk) { return parse_visiotexte(disk, VISIOTEXTE_DSDD); }
Listing parse_visiotexte_sssd(DiskView& disk) { return parse_visiotexte(disk, VISIOTEXTE_SSSD); }

void read_visiotexte(ReaderContext& context, const VisioTexteFormat& format) {
    context.disk.geometry = {256, format.sectors_per_track, format.heads, 77, 1, 0};
    // 8-inch disks: always an image.
    context.disk.from_image = 1;
    // Zeros where a short image stops: its records end there.
    DiskView disk(context.disk.open(), context.disk.geometry, 0);
    open_work_window("Handling diskette :", context.disk.image_name.c_str(), "Extracting files :");
    const Listing listing = parse_visiotexte(disk, format);
    extract_listing(listing, disk, context.output);
}

Evidence probe_visiotexte(const ProbeImage& image, const VisioTexteFormat& format) {
    DiskView disk(image.data(), image.size(), 256);
    return parse_visiotexte(disk, format).found;
}

}  // namespace

void read_visiotexte_dsdd(ReaderContext& context) { read_visiotexte(context, VISIOTEXTE_DSDD); }
void read_visiotexte_sssd(ReaderContext& context) { read_visiotexte(context, VISIOTEXTE_SSSD); }

Evidence probe_visiotexte_dsdd(const ProbeImage& image) { return probe_visiotexte(image, VISIOTEXTE_DSDD); }
Evidence probe_visiotexte_sssd(const ProbeImage& image) { return probe_visiotexte(image, VISIOTEXTE_SSSD); }

namespace {

// What the manual page says of these entries (troff).
const char NOTES_508[] =
    ".TP\n"
    ".B VisioTexte\n"
    "a document without a letter or digit in its name is called \\fB_.vtx\\fP.\n";

const FormatDefinition ROWS[] = {
    {.code = 508, .name = "VisioTexte DSDD", .description = "2771261 - 8\" floppy disks, 985 KB, DS, DD.", .extension = "VTX", .read = read_visiotexte_dsdd, .probe = probe_visiotexte_dsdd, .parse = parse_visiotexte_dsdd, .notes = NOTES_508},
    {.code = 509, .name = "VisioTexte SSSD", .description = "1771151 - 8\" floppy disks, 290 KB, SS, SD.", .extension = "VTX", .read = read_visiotexte_sssd, .probe = probe_visiotexte_sssd, .parse = parse_visiotexte_sssd},
};

}  // namespace

FormatRows visiotexte_formats() { return ROWS; }
