// Compugraphic typesetter disks: a label giving the sides in use and the first directory
// sector; directory sectors and each file's map sectors form rings, each sector naming the
// next until the ring comes back to its first. A map lists the file's data sectors.
#include <cstring>
#include <string>
#include <vector>

#include "disk/sectors.h"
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

// The reader's buffer: label and directory sector, header sector, map sector, data sector.
constexpr size_t CPG_HEADER_AREA = 256;
constexpr size_t CPG_MAP_AREA = 512;
constexpr size_t CPG_DATA_AREA = 768;

struct CompugraphicDisk {
    SectorSource source;
    uint32_t sectors;           // on the sides the file system uses
    VisitedSet written;  // data sectors already written on this disk
    uint8_t* buffer;     // the reader's buffer, its areas as above
};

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
void write_map_groups(CompugraphicDisk& disk, const uint8_t* map, OutputFile& out) {
    uint8_t* data = disk.buffer + CPG_DATA_AREA;
    size_t at = CPG_ENTRIES;
    for (uint32_t g = 0; g < map[8] && at + 2 <= CPG_SECTOR; ++g) {
        size_t k = map[at + 1];
        at += 2;
        if (at + 2 * k > CPG_SECTOR) return;
        for (size_t i = 0; i < k; ++i, at += 2) {
            uint16_t n = le16(map + at);
            if (!disk.written.visit(n)) continue;
            read_sector_zeroed(disk.source, n, data);
            out.write(data, CPG_SECTOR);
        }
    }
}

void extract_compugraphic_file(CompugraphicDisk& disk, const uint8_t* entry, OutputFile& out) {
    uint8_t* header = disk.buffer + CPG_HEADER_AREA;
    uint8_t* map = disk.buffer + CPG_MAP_AREA;
    uint16_t header_sector = le16(entry + 19);
    if (header_sector >= disk.sectors) return;
    read_sector_zeroed(disk.source, header_sector, header);
    const uint16_t first = le16(header + 22);
    // The ring ends where it began; a ring damaged so that it never returns ends at a sector
    // met before or one off the disk.
    VisitedSet visited(disk.sectors);
    for (uint16_t n = first; visited.visit(n);) {
        read_sector_zeroed(disk.source, n, map);
        uint16_t next = le16(map + 15);
        write_map_groups(disk, map, out);
        if (next == first) break;
        n = next;
    }
}

}  // namespace

void read_compugraphic(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(5120);
    DiskGeometry& geometry = context.disk.geometry;
    geometry = {CPG_SECTOR, 16, 2, 40, 1, 0};
    SectorSource source = context.disk.open();
    uint8_t* sector = buffer.data();

    read_sector_zeroed(source, 0, sector);
    sector[10] = 0;
    std::string label(reinterpret_cast<const char*>(sector + 2));
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");

    // The label's side count decides the numbering; a count other than 1 is read as the two
    // sides the disk has.
    const uint16_t first = le16(sector + 46);
    geometry.heads = sector[18] == 1 && first <= CPG_DOUBLE_SIDED_FROM ? 1 : 2;
    const uint32_t sectors = CPG_SECTORS_PER_SIDE * geometry.heads;
    CompugraphicDisk disk{source, sectors, VisitedSet(sectors), buffer.data()};

    VisitedSet visited(disk.sectors);
    for (uint16_t n = first; visited.visit(n);) {
        read_sector_zeroed(source, n, sector);
        const uint16_t next = le16(sector + 13);
        // The entries that fit in the sector, whatever its count says.
        size_t count = std::min<size_t>(sector[2], (CPG_SECTOR - CPG_ENTRIES) / CPG_ENTRY);
        for (size_t i = 0; i < count; ++i) {
            // The directory sector stays in place while a file is written: the file's
            // sectors go to other areas of the buffer.
            const uint8_t* entry = sector + CPG_ENTRIES + i * CPG_ENTRY;
            if (entry[0] == '.') continue;
            OutputFile out(context.output, compugraphic_name(entry));
            extract_compugraphic_file(disk, entry, out);
            out.finish();
        }
        if (next == first) break;
        n = next;
    }
}

// The label's first directory sector, on the sides it gives: a count of entries that fit,
// a next sector on the disk, each file's header sector and its map ring's start on it too.
Evidence probe_compugraphic(const ProbeImage& image) {
    const uint8_t* label = image.at(0, CPG_SECTOR);
    if (!label) return {};
    const uint16_t first = le16(label + 46);
    const uint32_t sectors = CPG_SECTORS_PER_SIDE * (label[18] == 1 && first <= CPG_DOUBLE_SIDED_FROM ? 1 : 2);
    auto sector = [&](uint32_t n) {
        return n < sectors ? image.at(static_cast<uint64_t>(CPG_SECTOR) * n, CPG_SECTOR) : nullptr;
    };
    const uint8_t* directory = first > 0 ? sector(first) : nullptr;
    if (!directory) return {};
    const size_t count = directory[2];
    if (count > (CPG_SECTOR - CPG_ENTRIES) / CPG_ENTRY || le16(directory + 13) >= sectors) return {};
    int valid = 0, invalid = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = directory + CPG_ENTRIES + i * CPG_ENTRY;
        if (entry[0] == '.') continue;
        const uint8_t* header = sector(le16(entry + 19));
        header && le16(header + 22) < sectors && is_name_character(entry[0]) ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "a Compugraphic directory of " + counted(valid, "file", "files"));
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 215, .name = "Compugraphic", .description = "2401161 - 5,25\" floppy disk of typesetter.", .extension = "CPG", .geometries = {"2401161"}, .read = read_compugraphic, .probe = probe_compugraphic},
};

}  // namespace

FormatRows compugraphic_formats() { return ROWS; }
