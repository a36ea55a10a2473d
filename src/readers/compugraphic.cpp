// Compugraphic typesetter disks: a label giving the sides in use and the first directory
// sector; directory sectors and each file's map sectors form rings, each sector naming the
// next until the ring comes back to its first. A map lists the file's data sectors.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/listing.h"
#include "files/util.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "core/report.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t CPG_SECTOR = 256;
constexpr uint32_t CPG_SECTORS_PER_SIDE = 16 * 40;
constexpr size_t CPG_ENTRIES = 17;   // where the entries of a directory sector, or the groups of a map, begin
constexpr size_t CPG_ENTRY = 21;
constexpr size_t CPG_NAME = 12;
constexpr uint32_t CPG_DOUBLE_SIDED_FROM = 400;  // a directory beyond it is on a double-sided disk

// The sectors of the sides in use: the label's side count decides the numbering; a count
// other than 1 is read as the two sides the disk has.
uint16_t compugraphic_heads(const uint8_t* label) {
    return label[18] == 1 && le16(label + 46) <= CPG_DOUBLE_SIDED_FROM ? 1 : 2;
}

// NAME_CHARACTERS but the dash, at most 8 of them.
std::string compugraphic_name(const uint8_t* field) {
    std::string name;
    for (size_t i = 0; i < CPG_NAME && name.size() < 8; ++i) {
        uint8_t c = field[i];
        if (c == 0) break;
        if (is_name_character(c) && c != '-') name += static_cast<char>(c);
    }
    return name.empty() ? "_" : name;
}

// The data sectors of one map sector, group after group; a group that would run past the
// sector ends the map sector. A sector already written, or not on the disk, is not written.
void list_map_groups(const uint8_t* map, VisitedSet& written, ListedFile& file) {
    size_t at = CPG_ENTRIES;
    for (uint32_t g = 0; g < map[8] && at + 2 <= CPG_SECTOR; ++g) {
        size_t k = map[at + 1];
        at += 2;
        if (at + 2 * k > CPG_SECTOR) return;
        for (size_t i = 0; i < k; ++i, at += 2) {
            uint16_t n = le16(map + at);
            if (written.visit(n)) file.add_piece(uint64_t{n} * CPG_SECTOR, CPG_SECTOR);
        }
    }
}

// The file's header sector names the first of its ring of map sectors. The ring ends where
// it began; a ring damaged so that it never returns ends at a sector met before or one off
// the disk.
void list_compugraphic_file(DiskView& disk, Listing& listing, uint32_t sectors, const uint8_t* entry,
                            VisitedSet& written, ListedFile& file) {
    const uint16_t header_sector = le16(entry + 19);
    if (header_sector >= sectors) return;
    const uint16_t first = le16(disk.sector_bytes(header_sector, 1).data() + 22);
    listing.structure.push_back({uint64_t{header_sector} * CPG_SECTOR, CPG_SECTOR});
    VisitedSet visited(sectors);
    for (uint16_t n = first; visited.visit(n);) {
        const uint8_t* map = disk.sector_bytes(n, 1).data();
        listing.structure.push_back({uint64_t{n} * CPG_SECTOR, CPG_SECTOR});
        const uint16_t next = le16(map + 15);
        list_map_groups(map, written, file);
        if (next == first) break;
        n = next;
    }
}

// The directory ring from the label's first directory sector; each sector's entries that
// fit in it, whatever its count says, a name beginning with a period being none. Evidence,
// from the first directory sector as the probe has always taken it: a count of entries that
// fits, a next sector on the disk, each file's header sector and its map ring's start on it
// too, with a name character first.
Listing parse_compugraphic(DiskView& disk) {
    Listing listing;
    const auto held = [&](uint32_t n) { return uint64_t{n + 1} * CPG_SECTOR <= disk.size(); };
    const uint8_t* label = disk.sector_bytes(0, 1).data();
    listing.structure.push_back({0, CPG_SECTOR});
    const uint16_t first = le16(label + 46);
    const uint32_t sectors = CPG_SECTORS_PER_SIDE * compugraphic_heads(label);
    const bool looked = held(0) && first > 0 && first < sectors && held(first);
    int valid = 0, invalid = 0;

    VisitedSet written(sectors);
    VisitedSet visited(sectors);
    for (uint16_t n = first; visited.visit(n);) {
        const uint8_t* sector = disk.sector_bytes(n, 1).data();
        listing.structure.push_back({uint64_t{n} * CPG_SECTOR, CPG_SECTOR});
        const uint16_t next = le16(sector + 13);
        const bool counted_here = looked && n == first && sector[2] <= (CPG_SECTOR - CPG_ENTRIES) / CPG_ENTRY &&
                                  next < sectors;
        const size_t count = std::min<size_t>(sector[2], (CPG_SECTOR - CPG_ENTRIES) / CPG_ENTRY);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* entry = sector + CPG_ENTRIES + i * CPG_ENTRY;
            if (entry[0] == '.') continue;
            if (counted_here) {
                const uint16_t header = le16(entry + 19);
                const bool ok = header < sectors && held(header) &&
                                le16(disk.sector_bytes(header, 1).data() + 22) < sectors && is_name_character(entry[0]);
                ok ? ++valid : ++invalid;
            }
            ListedFile file;
            file.name = compugraphic_name(entry);
            file.stored_name.assign(entry, entry + CPG_NAME);
            list_compugraphic_file(disk, listing, sectors, entry, written, file);
            listing.files.push_back(std::move(file));
        }
        if (counted_here)
            listing.found = entries_evidence(valid, invalid, "a Compugraphic directory of " + counted(valid, "file", "files"));
        if (next == first) break;
        n = next;
    }
    return listing;
}

}  // namespace

// The structure read once, each file's sectors while it is written (see DiskView::Reads).
void read_compugraphic(ReaderContext& context) {
    DiskGeometry& geometry = context.disk.geometry;
    geometry = {CPG_SECTOR, 16, 2, 40, 1, 0};
    SectorSource source = context.disk.open();
    DiskView structure(source, geometry, 0);
    DiskView disk(source, geometry, 0, DiskView::Reads::each_request);
    const ByteView label = structure.sector_bytes(0, 1);
    const std::string name(reinterpret_cast<const char*>(label.data() + 2),
                           strnlen(reinterpret_cast<const char*>(label.data() + 2), 8));
    open_work_window("Handling diskette :", name.c_str(), "Extracting files :");
    // Sector reads are mapped on the sides in use from here on.
    geometry.heads = compugraphic_heads(label.data());
    const Listing listing = parse_compugraphic(structure);
    extract_listing(listing, disk, context.output);
}

Evidence probe_compugraphic(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), CPG_SECTOR);
    return parse_compugraphic(disk).found;
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_215[] =
    ".TP\n"
    ".B Ericsson, Compugraphic and Alcatel 7400\n"
    "a data sector (or block) goes out in the first file that lists it only, so damaged indexes, maps or extent lists cannot write more than the disk holds; an index, map or chain number off the disk is passed over.\n";

const FormatDefinition ROWS[] = {
    {.code = 215, .name = "Compugraphic", .description = "2401161 - 5,25\" floppy disk of typesetter.", .extension = "CPG", .read = read_compugraphic, .probe = probe_compugraphic, .parse = parse_compugraphic, .notes = NOTES_215},
};

}  // namespace

FormatRows compugraphic_formats() { return ROWS; }
