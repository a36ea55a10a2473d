// MOS: a volume sector naming the first directory sector, directory sectors of four
// 126-byte entries, each file in consecutive sectors with its length in the entry. Three
// sizes of disk, differing in geometry, in the disk name shown and in the file's last sector.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/listing.h"
#include "files/util.h"
#include "files/reader_kit.h"
#include "core/report.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t MOS_SECTOR = 512;
constexpr uint32_t MOS_VOLUME = 1;
constexpr size_t MOS_DISK_NAME = 4;
constexpr size_t MOS_DIRECTORY_SECTORS = 16;
constexpr size_t MOS_ENTRIES_PER_SECTOR = 4;
constexpr size_t MOS_ENTRY = 126;
constexpr uint8_t MOS_END = 0xF6;

// How many sectors a file of length bytes takes, and whether the output is cut to the length.
enum class MosLastSector {
    one_more,      // length / 512 + 1 sectors, written whole
    unless_empty,  // length / 512, plus 1 unless the length is 0; cut to the length
    partial,       // length / 512, plus 1 for a partial last sector; cut to the length
};

struct MosFormat {
    uint16_t sectors_per_track;
    uint16_t tracks;
    size_t disk_name_length;  // 0: up to the first NUL of the sector
    MosLastSector last;
};

//                          spt tracks name  last sector
const MosFormat MOS_144 = {18, 80,     0,   MosLastSector::one_more};
const MosFormat MOS_12  = {15, 80,     20,  MosLastSector::unless_empty};
const MosFormat MOS_40  = {10, 40,     20,  MosLastSector::partial};

uint32_t mos_sector_count(const MosFormat& format, uint32_t length) {
    uint32_t whole = length / MOS_SECTOR;
    switch (format.last) {
        case MosLastSector::one_more: return whole + 1;
        case MosLastSector::unless_empty: return whole + (length != 0 ? 1 : 0);
        case MosLastSector::partial: return whole + (length % MOS_SECTOR != 0 ? 1 : 0);
    }
    return whole;
}

bool is_mos_system_entry(const uint8_t* name) {
    return std::memcmp(name, "INDEX", 5) == 0 || std::memcmp(name, "LABEL", 5) == 0;
}

// Name and type up to their first blank, as stored; the output layer mends unsafe names.
std::string mos_name(const uint8_t* entry) {
    auto field = [](const uint8_t* p, size_t length) {
        std::string s;
        for (size_t i = 0; i < length && p[i] != ' ' && p[i] != 0; ++i) s += static_cast<char>(p[i]);
        return s;
    };
    return field(entry + 2, 8) + "." + field(entry + 10, 3);
}

// The sectors of the file an entry names, from its first on: as many as its length needs by
// the format's rule, cut at the disk's end. claimed: the sectors files have taken on this
// disk. A file ends where it runs into sectors an earlier file took, so entries that all
// name the same sectors cannot write the disk over and over. The sector the 1.44 MB disks
// write past the length is not claimed, and goes out whole.
ListedFile mos_file(const MosFormat& format, const uint8_t* entry, uint32_t disk_sectors, VisitedSet& claimed) {
    ListedFile file;
    file.name = mos_name(entry);
    file.extension = OutputFile::Extension::none;
    file.stored_name.assign(entry + 2, entry + 13);
    const uint32_t length = be32(entry + 30);
    const uint32_t first = le16(entry + 40);
    if (first >= disk_sectors) return file;
    uint32_t count = std::min(mos_sector_count(format, length), disk_sectors - first);
    auto own = static_cast<uint32_t>(std::min<uint64_t>(count, (uint64_t{length} + MOS_SECTOR - 1) / MOS_SECTOR));
    for (uint32_t k = 0; k < own; ++k) {
        if (!claimed.visit(first + k)) {
            count = k;
            break;
        }
    }
    uint64_t left = uint64_t{count} * MOS_SECTOR;
    if (format.last != MosLastSector::one_more) left = std::min<uint64_t>(length, left);
    for (uint32_t s = first; left > 0; ++s) {
        const auto now = static_cast<uint32_t>(std::min<uint64_t>(left, MOS_SECTOR));
        file.add_piece(uint64_t{s} * MOS_SECTOR, now);
        left -= now;
    }
    return file;
}

// The volume sector names the first directory sector; the directory runs at most 16 sectors
// up to an entry marked F6h. INDEX and LABEL are the system's own entries, fill as a
// formatter left it is no file. Evidence, as the probe has always taken it: the volume
// sector's full 32-bit number naming a directory sector past it on the disk, whose entries
// (the system's among them) are named and start on the disk; an empty directory, a hint.
Listing parse_mos(DiskView& disk, const MosFormat& format) {
    Listing listing;
    const uint32_t disk_sectors = static_cast<uint32_t>(format.sectors_per_track) * 2 * format.tracks;
    const auto held = [&](uint32_t sector) { return uint64_t{sector + 1} * MOS_SECTOR <= disk.size(); };
    const uint8_t* volume = disk.sector_bytes(MOS_VOLUME, 1).data();
    listing.structure.push_back({uint64_t{MOS_VOLUME} * MOS_SECTOR, MOS_SECTOR});
    const uint32_t named = be32(volume + 60);
    const auto directory = static_cast<uint16_t>(named);
    const bool looked = held(MOS_VOLUME) && named > MOS_VOLUME && named < disk_sectors && held(named);
    int valid = 0, invalid = 0;

    VisitedSet claimed(disk_sectors);
    for (uint32_t d = directory; d < directory + MOS_DIRECTORY_SECTORS && d < disk_sectors; ++d) {
        const uint8_t* sector = disk.sector_bytes(d, 1).data();
        listing.structure.push_back({uint64_t{d} * MOS_SECTOR, MOS_SECTOR});
        if (sector[2] == MOS_END) {
            if (looked && d == directory) listing.found = {PROBE_HINT, "an empty MOS directory"};
            return listing;
        }
        for (size_t i = 0; i < MOS_ENTRIES_PER_SECTOR; ++i) {
            const uint8_t* entry = sector + i * MOS_ENTRY;
            if (entry[2] == MOS_END) break;
            if (d == directory) entry[2] > ' ' && entry[2] < 0x7F && le16(entry + 40) < disk_sectors ? ++valid : ++invalid;
            if (is_mos_system_entry(entry + 2) || is_fill(entry, MOS_ENTRY)) continue;
            listing.files.push_back(mos_file(format, entry, disk_sectors, claimed));
        }
        if (looked && d == directory)
            listing.found = entries_evidence(valid, invalid, "a MOS directory of " + counted(valid, "entry", "entries"));
    }
    return listing;
}

// The volume and directory sectors read as zeros where the disk gives nothing, the files'
// sectors as a lost sector does, each while its file is written (see DiskView::Reads): the
// sector a 1.44 MB file writes past its length is often the next file's first.
void read_mos(ReaderContext& context, const MosFormat& format) {
    context.disk.geometry = {MOS_SECTOR, format.sectors_per_track, 2, format.tracks, 1, 0};
    SectorSource source = context.disk.open();
    DiskView structure(source, context.disk.geometry, 0);
    DiskView disk(source, context.disk.geometry, SECTOR_FILL, DiskView::Reads::each_request);

    const char* text = reinterpret_cast<const char*>(structure.sector_bytes(MOS_VOLUME, 1).data() + MOS_DISK_NAME);
    std::string disk_name(text, strnlen(text, format.disk_name_length ? format.disk_name_length
                                                                        : MOS_SECTOR - MOS_DISK_NAME));
    const Listing listing = parse_mos(structure, format);
    open_work_window("Handling diskette :", disk_name.c_str(), "Extracting files :");
    extract_listing(listing, disk, context.output);
}

Evidence probe_mos(const ProbeImage& image, const MosFormat& format) {
    DiskView disk(image.data(), image.size(), MOS_SECTOR);
    return parse_mos(disk, format).found;
}

Listing parse_mos_144(DiskView& disk) { return parse_mos(disk, MOS_144); }
Listing parse_mos_12(DiskView& disk) { return parse_mos(disk, MOS_12); }
Listing parse_mos_40(DiskView& disk) { return parse_mos(disk, MOS_40); }

}  // namespace

void read_mos_144(ReaderContext& context) { read_mos(context, MOS_144); }
void read_mos_12(ReaderContext& context) { read_mos(context, MOS_12); }
void read_mos_40(ReaderContext& context) { read_mos(context, MOS_40); }

Evidence probe_mos_144(const ProbeImage& image) { return probe_mos(image, MOS_144); }
Evidence probe_mos_12(const ProbeImage& image) { return probe_mos(image, MOS_12); }
Evidence probe_mos_40(const ProbeImage& image) { return probe_mos(image, MOS_40); }

namespace {

// What the manual page says of these entries (troff).
const char NOTES_123[] =
    ".TP\n"
    ".B MOS\n"
    "a length the disk cannot hold ends at the disk's end; a file that runs into sectors an earlier file took ends there.\n"
    "The 1.44 MB disks give whole sectors, one more than the length needs, as those disks are read.\n";

const FormatDefinition ROWS[] = {
    {.code = 123, .name = "MOS 1,2 Mo", .description = "2801152 - MOS floppy disks", .extension = "MOS", .read = read_mos_12, .probe = probe_mos_12, .parse = parse_mos_12, .notes = NOTES_123},
    {.code = 222, .name = "MOS 40 pistes", .description = "2401102 - 5,25\" floppy disks, 40 tracks, 400 KB.", .extension = "MOS", .read = read_mos_40, .probe = probe_mos_40, .parse = parse_mos_40},
    {.code = 332, .name = "MOS sur 1,44 Mo", .description = "2801182 - MOS 3,5\" floppy disks, 80 tracks, 1.44 MB.", .extension = "MOS", .read = read_mos_144, .probe = probe_mos_144, .parse = parse_mos_144},
};

}  // namespace

FormatRows mos_formats() { return ROWS; }
