// MOS: a volume sector naming the first directory sector, directory sectors of four
// 126-byte entries, each file in consecutive sectors with its length in the entry. Three
// sizes of disk, differing in geometry, in the disk name shown and in the file's last sector.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disk/sectors.h"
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
constexpr size_t MOS_COPY_AREA = 8192;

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
    uint16_t sectors_per_read;
};

//                          spt tracks name  last sector                 sectors a read
const MosFormat MOS_144 = {18, 80,     0,   MosLastSector::one_more,     16};
const MosFormat MOS_12  = {15, 80,     20,  MosLastSector::unless_empty, 15};
const MosFormat MOS_40  = {10, 40,     20,  MosLastSector::partial,      10};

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

// claimed: the sectors files have taken on this disk. A file ends where it runs into
// sectors an earlier file took, so entries that all name the same sectors cannot write
// the disk over and over. The sector the 1.44 MB disks write past the length is not claimed.
// copy: room for a read of format.sectors_per_read sectors.
void extract_mos_file(const MosFormat& format, SectorSource source, const uint8_t* entry, uint32_t disk_sectors,
                      uint8_t* copy, VisitedSet& claimed, FileStream& out) {
    const uint32_t length = be32(entry + 30);
    uint32_t first = le16(entry + 40);
    if (first >= disk_sectors) return;
    // A length the disk cannot hold is cut at the disk's end.
    uint32_t count = std::min(mos_sector_count(format, length), disk_sectors - first);
    auto own = static_cast<uint32_t>(std::min<uint64_t>(count, (uint64_t{length} + MOS_SECTOR - 1) / MOS_SECTOR));
    for (uint32_t k = 0; k < own; ++k) {
        if (!claimed.visit(first + k)) {
            count = k;
            break;
        }
    }
    uint64_t written = 0;
    for (uint32_t s = first; s < first + count;) {
        auto now = static_cast<uint16_t>(std::min<uint32_t>(format.sectors_per_read, first + count - s));
        std::memset(copy, 0, static_cast<size_t>(now) * MOS_SECTOR);
        read_sectors(source, s, now, copy);
        out.write(copy, static_cast<size_t>(now) * MOS_SECTOR);
        written += static_cast<uint64_t>(now) * MOS_SECTOR;
        s += now;
    }
    if (format.last != MosLastSector::one_more) out.set_size(std::min<uint64_t>(length, written));
}

void read_mos(ReaderContext& context, const MosFormat& format) {
    std::vector<uint8_t> buffer = alloc_zeroed(16384);
    context.disk.geometry = {MOS_SECTOR, format.sectors_per_track, 2, format.tracks, 1, 0};
    const uint32_t disk_sectors = static_cast<uint32_t>(format.sectors_per_track) * 2 * format.tracks;
    SectorSource source = context.disk.open();
    uint8_t* sector = buffer.data();
    uint8_t* copy = buffer.data() + MOS_COPY_AREA;

    read_sector_zeroed(source, MOS_VOLUME, sector);
    const char* text = reinterpret_cast<const char*>(sector + MOS_DISK_NAME);
    std::string disk_name(text, strnlen(text, format.disk_name_length ? format.disk_name_length
                                                                        : MOS_SECTOR - MOS_DISK_NAME));
    const auto directory = static_cast<uint16_t>(be32(sector + 60));
    open_work_window("Handling diskette :", disk_name.c_str(), "Extracting files :");

    VisitedSet claimed(disk_sectors);
    for (uint32_t d = directory; d < directory + MOS_DIRECTORY_SECTORS && d < disk_sectors; ++d) {
        read_sector_zeroed(source, d, sector);
        if (sector[2] == MOS_END) return;
        for (size_t i = 0; i < MOS_ENTRIES_PER_SECTOR; ++i) {
            const uint8_t* entry = sector + i * MOS_ENTRY;
            if (entry[2] == MOS_END) break;
            // Fill as a formatter left it is no file.
            if (is_mos_system_entry(entry + 2) || is_fill(entry, MOS_ENTRY)) continue;
            OutputFile out(context.output, mos_name(entry), OutputFile::Extension::none);
            extract_mos_file(format, source, entry, disk_sectors, copy, claimed, out.stream());
            out.finish();
        }
    }
}

// The volume sector names a directory sector on the disk; its entries are named and start
// on the disk.
Evidence probe_mos(const ProbeImage& image, const MosFormat& format) {
    const uint32_t disk_sectors = static_cast<uint32_t>(format.sectors_per_track) * 2 * format.tracks;
    const uint8_t* volume = image.at(MOS_SECTOR * MOS_VOLUME, MOS_SECTOR);
    if (!volume) return {};
    const uint32_t directory = be32(volume + 60);
    const uint8_t* sector = directory > MOS_VOLUME && directory < disk_sectors
                                ? image.at(static_cast<uint64_t>(MOS_SECTOR) * directory, MOS_SECTOR)
                                : nullptr;
    if (!sector) return {};
    if (sector[2] == MOS_END) return {PROBE_HINT, "an empty MOS directory"};
    int valid = 0, invalid = 0;
    for (size_t i = 0; i < MOS_ENTRIES_PER_SECTOR; ++i) {
        const uint8_t* entry = sector + i * MOS_ENTRY;
        if (entry[2] == MOS_END) break;
        const uint32_t first = le16(entry + 40);
        entry[2] > ' ' && entry[2] < 0x7F && first < disk_sectors ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "a MOS directory of " + counted(valid, "entry", "entries"));
}

}  // namespace

void read_mos_144(ReaderContext& context) { read_mos(context, MOS_144); }
void read_mos_12(ReaderContext& context) { read_mos(context, MOS_12); }
void read_mos_40(ReaderContext& context) { read_mos(context, MOS_40); }

Evidence probe_mos_144(const ProbeImage& image) { return probe_mos(image, MOS_144); }
Evidence probe_mos_12(const ProbeImage& image) { return probe_mos(image, MOS_12); }
Evidence probe_mos_40(const ProbeImage& image) { return probe_mos(image, MOS_40); }

namespace {

const FormatDefinition ROWS[] = {
    {.code = 123, .name = "MOS 1,2 Mo", .description = "2801152 - MOS floppy disks", .extension = "MOS", .geometries = {"2801152"}, .read = read_mos_12, .probe = probe_mos_12},
    {.code = 222, .name = "MOS 40 pistes", .description = "2401102 - 5,25\" floppy disks, 40 tracks, 400 KB.", .extension = "MOS", .geometries = {"2401102"}, .read = read_mos_40, .probe = probe_mos_40},
    {.code = 332, .name = "MOS sur 1,44 Mo", .description = "2801182 - MOS 3,5\" floppy disks, 80 tracks, 1.44 MB.", .extension = "MOS", .geometries = {"2801182"}, .read = read_mos_144, .probe = probe_mos_144},
};

}  // namespace

FormatRows mos_formats() { return ROWS; }
