// Olivetti ET 121 typewriter and ETS 1010/2010/2010S text systems: a label sector names a
// root sector, whose entries lead through index sectors to directory sectors; each directory
// entry names a document's header sector, which lists the document's parts. A document
// comes out as a 32-bit offset and two streams: the first part of every pair, then the second.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/report.h"
#include "disk/damage.h"
#include "disk/sectors.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t ET_SECTOR = 512;
constexpr uint32_t ET_BUFFER = 6144;
// Regions of the reader's buffer.
constexpr size_t ET_HEADER_AT = 0;
constexpr size_t ET_LIST_AT = 512;         // a part's list sector, or its one data sector
constexpr size_t ET_EXTENT_LIST_AT = 1024; // an extent list named by a list of extent lists
constexpr size_t ET_DATA_AT = 1536;
constexpr size_t ET_LABEL_AT = 5632;       // the label, then the root

// The most sectors an ET disk can name: 80 tracks of two sides (the ETS 2010S's disks).
constexpr uint32_t ET_DISK_SECTORS = 80u * 2 * 10;
// Sound disks nest index sectors a level or two; a damaged one may point in circles.
constexpr int ET_MAX_DEPTH = 32;

constexpr size_t ET_ENTRY = 32;
constexpr size_t ET_ENTRIES = 15;     // root and directory sectors
constexpr size_t ET_LIST_ENTRY = 8;   // index, extent list and list of extent lists
constexpr size_t ET_LIST_ENTRIES = 64;
constexpr uint8_t ET_INDEX_MARK = '!';
constexpr uint8_t ET_REDIRECTED = 0x22;
constexpr uint8_t ET_ONE_SECTOR = 0x11;
constexpr int ET_FIRST_SLOT = 4;
constexpr int ET_LAST_SLOT = 14;
// A list sector whose kind byte (signed) is above this lists extent lists.
constexpr int ET_EXTENT_LIST_KINDS = 17;

struct EtDisk {
    SectorSource source;
    OutputSink& output;
    uint8_t* buffer;
    uint32_t sectors;  // data sectors there are: the disk's, or the image's when it is shorter
    std::unique_ptr<FileStream> second;  // the second stream while the first is written
    // Each directory or index sector is walked once, so a damaged tree cannot loop. Every
    // entry in use is a document, also when two name one header (two names of one
    // document) or two headers share sectors: the data of all documents together is cut
    // at what the disk holds, and within one document a sector goes out once.
    VisitedSet walked{ET_DISK_SECTORS};
    VisitedSet written{ET_DISK_SECTORS};  // the current document's data sectors
    uint64_t budget = 0;                  // data bytes the documents of this disk may still take
    bool cut = false;                     // the current document lost bytes to that bound
};

// Reads one sector; what does not read, or lies beyond the disk, reads as zeros.
void et_read(EtDisk& disk, uint32_t lsn, uint8_t* place) {
    if (lsn < ET_DISK_SECTORS)
        read_sector_zeroed(disk.source, lsn, place);
    else
        std::memset(place, 0, ET_SECTOR);
}

// Appends count bytes of data sector lsn. False when the sector is not the part's to give:
// beyond the disk, or already written by this or another part, which ends the part.
bool et_data(EtDisk& disk, FileStream& out, uint16_t lsn, uint16_t count) {
    if (lsn >= disk.sectors) {
        // The disk has the sector, the image lacks it: the part is cut there, and the read
        // tells the damage report.
        if (lsn < ET_DISK_SECTORS) et_read(disk, lsn, disk.buffer + ET_DATA_AT);
        return false;
    }
    if (!disk.written.visit(lsn)) return false;
    if (disk.budget == 0) {
        disk.cut = true;
        return false;
    }
    uint8_t* data = disk.buffer + ET_DATA_AT;
    et_read(disk, lsn, data);
    // A sector holds 512 bytes, whatever the count claims.
    const auto wanted = std::min<uint64_t>(count, ET_SECTOR);
    const auto now = static_cast<size_t>(std::min<uint64_t>(wanted, disk.budget));
    if (now < wanted) disk.cut = true;
    out.write(data, now);
    disk.budget -= now;
    return true;
}

// The data of one extent list: the first entry always, then up to an entry naming sector 0.
bool copy_et_extents(EtDisk& disk, FileStream& out, const uint8_t* list) {
    for (size_t i = 0; i < ET_LIST_ENTRIES; ++i) {
        const uint8_t* entry = list + i * ET_LIST_ENTRY;
        if (i > 0 && le16(entry + 1) == 0) break;
        if (!et_data(disk, out, le16(entry + 1), le16(entry + 4))) return false;
    }
    return true;
}

void copy_et_part(EtDisk& disk, FileStream& out, const uint8_t* slot) {
    uint8_t* list = disk.buffer + ET_LIST_AT;
    if (slot[24] == ET_ONE_SECTOR) {
        et_data(disk, out, le16(slot + 25), le16(slot + 28));
        return;
    }
    et_read(disk, le16(slot + 25), list);
    auto kind = static_cast<int8_t>(list[0]);
    if (kind == 0) return;
    if (kind <= ET_EXTENT_LIST_KINDS) {
        copy_et_extents(disk, out, list);
        return;
    }
    uint8_t* extents = disk.buffer + ET_EXTENT_LIST_AT;
    for (size_t i = 0; i < ET_LIST_ENTRIES; ++i) {
        const uint8_t* entry = list + i * ET_LIST_ENTRY;
        if (i > 0 && entry[0] == 0) break;
        et_read(disk, le16(entry + 1), extents);
        if (!copy_et_extents(disk, out, extents)) return;
    }
}

// The header sector is at the buffer's start. Slot 4, and each later slot whose part letter
// is a capital, starts a pair: its part goes to the first stream, the next slot's to the second.
void extract_et_document(EtDisk& disk, FileStream& out) {
    const uint8_t* header = disk.buffer + ET_HEADER_AT;
    FileStream& second = *disk.second;
    disk.written = VisitedSet(ET_DISK_SECTORS);
    second.set_size(0);
    second.rewind();
    const uint8_t room[4] = {0, 0, 0, 0};
    out.write(room, sizeof room);
    for (int k = ET_FIRST_SLOT; k < ET_LAST_SLOT;) {
        const uint8_t* slot = header + ET_ENTRY * static_cast<size_t>(k);
        if (slot[0] == 0) break;
        if (k == ET_FIRST_SLOT || (slot[1] >= 'A' && slot[1] <= 'Z')) {
            copy_et_part(disk, out, slot);
            copy_et_part(disk, second, slot + ET_ENTRY);
            k += 2;
        } else {
            ++k;
        }
    }
    auto first_end = static_cast<uint32_t>(out.tell());
    auto second_length = static_cast<uint32_t>(second.tell());
    second.rewind();
    copy_bytes(second, out, second_length);
    uint8_t offset[4];
    for (int i = 0; i < 4; ++i) offset[i] = static_cast<uint8_t>(first_end >> (8 * i));
    out.seek(0);
    out.write(offset, sizeof offset);
}

// NAME_CHARACTERS of the 12-byte name, 18h standing for "E", at most 8 (the entry's
// extension goes on when the file is made).
std::string make_et_output_name(const uint8_t* entry) {
    std::string name;
    for (size_t i = 0; i < 12 && name.size() < 8; ++i) {
        uint8_t c = entry[i];
        if (c == 0) break;
        if (c == 0x18)
            name += 'E';
        else if (is_name_character(c))
            name += static_cast<char>(c);
    }
    return name;
}

void scan_et_directory(EtDisk& disk, uint16_t lsn, int depth) {
    if (depth >= ET_MAX_DEPTH || !disk.walked.visit(lsn)) return;
    // Each level keeps its own sector: the levels below reuse the shared buffer regions.
    uint8_t sector[ET_SECTOR];
    et_read(disk, lsn, sector);
    if (sector[0] == ET_INDEX_MARK) {
        for (size_t i = 0; i < ET_LIST_ENTRIES; ++i) {
            const uint8_t* entry = sector + i * ET_LIST_ENTRY;
            if (i > 0 && entry[0] == 0) break;
            scan_et_directory(disk, le16(entry + 1), depth + 1);
        }
        return;
    }
    uint8_t* header = disk.buffer + ET_HEADER_AT;
    for (size_t i = 0; i < ET_ENTRIES; ++i) {
        const uint8_t* entry = sector + i * ET_ENTRY;
        if (entry[0] == 0) continue;
        // A header beyond the disk holds no document.
        uint16_t at = le16(entry + 25);
        if (at >= ET_DISK_SECTORS) continue;
        et_read(disk, at, header);
        if (entry[24] == ET_REDIRECTED) {
            at = le16(header + 1);
            if (at >= ET_DISK_SECTORS) continue;
            et_read(disk, at, header);
        }
        OutputFile out(disk.output, make_et_output_name(entry));
        disk.cut = false;
        extract_et_document(disk, out.stream());
        // Shorter than its document says: named, not passed off as whole.
        if (disk.cut)
            record_structure_fault(out.name(), "incomplete: the documents of the disk together reached what the disk "
                                               "holds, and this one was cut there");
        out.finish();
    }
}

}  // namespace

void read_olivetti_et(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(ET_BUFFER);
    context.disk.geometry = {ET_SECTOR, 10, 2, 40, 0, 0};
    SectorSource source = context.disk.open();
    EtDisk disk{source, context.output, buffer.data(), image_bounded_blocks(source, ET_SECTOR, ET_DISK_SECTORS),
                nullptr};
    disk.budget = uint64_t{disk.sectors} * ET_SECTOR;

    uint8_t* label = disk.buffer + ET_LABEL_AT;
    et_read(disk, 0, label);
    // The label text ends at its NUL or at the sector's end.
    const char* text = reinterpret_cast<const char*>(label + 4);
    std::string label_text(text, strnlen(text, ET_SECTOR - 4));
    open_work_window("Handling diskette :", label_text.c_str(), "Extracting files :");

    std::string work = "FTRAVL.###";
    disk.second = create_work_file(work);

    uint16_t root = le16(label + 29);
    et_read(disk, root, label);
    for (size_t i = 0; i < ET_ENTRIES; ++i) {
        const uint8_t* entry = label + i * ET_ENTRY;
        if (entry[0] != 0) scan_et_directory(disk, le16(entry + 25), 0);
    }
}

namespace {

// A root entry's sector: an index whose entries name sectors of the disk, or a directory
// whose used entries name header sectors of the disk.
bool et_probe_target(const ProbeImage& image, uint32_t sectors, uint16_t lsn) {
    if (lsn == 0 || lsn >= sectors) return false;
    const uint8_t* sector = image.at(uint64_t{lsn} * ET_SECTOR, ET_SECTOR);
    if (!sector) return false;
    if (sector[0] == ET_INDEX_MARK) {
        for (size_t i = 0; i < ET_LIST_ENTRIES; ++i) {
            const uint8_t* entry = sector + i * ET_LIST_ENTRY;
            if (i > 0 && entry[0] == 0) break;
            uint16_t at = le16(entry + 1);
            if (at == 0 || at >= sectors) return false;
        }
        return true;
    }
    for (size_t i = 0; i < ET_ENTRIES; ++i) {
        const uint8_t* entry = sector + i * ET_ENTRY;
        if (entry[0] == 0) continue;
        uint16_t at = le16(entry + 25);
        if (at == 0 || at >= sectors) return false;
    }
    return true;
}

}  // namespace

// The label's root sector on the disk, and the used root entries leading to index or
// directory sectors that stay on it.
Evidence probe_olivetti_et(const ProbeImage& image) {
    const auto sectors = static_cast<uint32_t>(std::min<uint64_t>(image.size() / ET_SECTOR, ET_DISK_SECTORS));
    const uint8_t* label = image.at(0, ET_SECTOR);
    if (!label) return {};
    const uint16_t root_lsn = le16(label + 29);
    if (root_lsn == 0 || root_lsn >= sectors) return {};
    const uint8_t* root = image.at(uint64_t{root_lsn} * ET_SECTOR, ET_SECTOR);
    int valid = 0, invalid = 0;
    for (size_t i = 0; i < ET_ENTRIES; ++i) {
        const uint8_t* entry = root + i * ET_ENTRY;
        if (entry[0] == 0) continue;
        et_probe_target(image, sectors, le16(entry + 25)) ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "an Olivetti ET root of " + counted(valid, "directory", "directories"));
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_115[] =
    ".TP\n"
    ".B Olivetti ET and ETS\n"
    "each document comes out as one file: a 32\\-bit little\\-endian offset of the second stream, the first stream (the first part of each pair) and the second stream.\n"
    "The second stream waits in a work file (\\fBFTRAVL.###\\fP, or another name when that one is taken) that is deleted afterwards.\n"
    "Each directory or index sector is walked once, so a damaged tree cannot loop; every entry in use is a document (two entries naming one header give two files), a data sector goes out once within a document, and the documents of a disk together take no more than the disk holds (one cut there is named in the damage report); byte counts above 512 are cut to the sector, and sectors beyond the disk (or beyond a short image, which the damage report names) end the part.\n";

const FormatDefinition ROWS[] = {
    {.code = 115, .name = "Olivetti ETS 2010S", .description = "2800102 - 5,25\", 80 tr. floppy disks (see also table 2 for the ETS 2010).", .extension = "OLI", .geometries = {"2800102", "2400102"}, .read = read_olivetti_et, .probe = probe_olivetti_et, .sets_geometry = "2400102", .geometry_why = "40 tracks set, as the ET 121; its sector numbers reach all 80", .notes = NOTES_115},
    {.code = 212, .name = "Olivetti ET121", .description = "2400102 - 5,25\" floppy disk (400 KB), see also tables 3/4 for 3,5\".", .extension = "OLI", .read = read_olivetti_et, .probe = probe_olivetti_et},
    {.code = 214, .name = "Olivetti ETS1010", .description = "2400092 - 5,25\" floppy disk (ETS 1010 or 2010), see table 1 for ETS 2010S.", .extension = "OLI", .geometries = {"2400102"}, .read = read_olivetti_et, .probe = probe_olivetti_et, .geometry_why = "10 sectors a track, as the ET 121"},
};

}  // namespace

FormatRows olivetti_et_formats() { return ROWS; }
