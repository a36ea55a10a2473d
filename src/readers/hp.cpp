// HP disks. The HP 150 keeps an MS-DOS-like file system (a 12-bit allocation table and
// 32-byte entries) on 256-byte sectors. The HP 9122 and 9130 A drives carry LIF volumes: a
// label in block 0, a directory of big-endian 32-byte entries, each file one contiguous run
// of 256-byte blocks.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "files/fat12.h"
#include "files/file_times.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

// ---- HP 150 ----

// The buffer: the allocation table at 1024, the directory at 3584. The place of a cluster
// before them stays unused: the table's walk reads clusters into a buffer of its own.
constexpr uint32_t HP150_BUFFER = 7680;
constexpr size_t HP150_FAT_AT = 1024;
constexpr size_t HP150_DIRECTORY_AT = 3584;
constexpr uint16_t HP150_FAT_SECTOR = 2;
constexpr uint16_t HP150_FAT_SECTORS = 3;
constexpr uint16_t HP150_DIRECTORY_SECTOR = 8;
constexpr uint16_t HP150_DIRECTORY_SECTORS = 16;
constexpr uint16_t HP150_ENTRIES = 128;
// Cluster n lies in the 4 sectors from 4n + 16, so cluster 2 starts right after the directory.
constexpr uint16_t HP150_SECTORS_PER_CLUSTER = 4;
constexpr uint16_t HP150_FIRST_DATA_SECTOR = 24;
constexpr uint8_t HP150_VOLUME_LABEL = 0x08;

// The NAME_CHARACTERS of name and extension run together, a period after the eighth.
std::string hp150_name(const uint8_t* entry) {
    const NameRule field = {.set = NameRule::Set::name_characters, .zero = NameRule::Zero::ends_name};
    std::string name = build_name(entry, 8, field) + build_name(entry + 8, 3, field);
    if (name.size() > 8) name.insert(8, ".");
    return name;
}

// ---- LIF volumes ----

constexpr uint32_t LIF_BLOCK = 256;
constexpr size_t LIF_ENTRY = 32;
constexpr uint16_t LIF_END_OF_DIRECTORY = 0xFFFF;

struct LifFormat {
    uint16_t first_sector, sector_size, sectors_per_track, heads, tracks;
    uint32_t buffer_size;
    size_t directory_at;      // where the directory block sits in the buffer
    bool directory_in_label;  // else the directory starts at block 2, its length in label byte 19
};

//                               id  size  spt heads tracks buffer directory  from label
const LifFormat HP9122_770 = {1, 1024,  5, 2, 77, 2048, 1024, true};
const LifFormat HP9122_616 = {1,  256, 16, 2, 77, 4096, 2048, true};
const LifFormat HP9130     = {0,  256, 16, 2, 80, 4096, 2048, false};

struct LifDisk {
    SectorSource source;
    const DiskGeometry& geometry;
    uint8_t* buffer;   // the file block (256-byte sectors) or the sector cache (1024-byte ones)
    uint32_t blocks;   // blocks the disk holds
    int64_t cached = -1;  // hp_block_cache: the physical sector in the buffer, none yet
};

const char READING_ERROR[] = "Reading error from the medium.";

// Block b of the volume. With 1024-byte sectors a block is a quarter of a sector, read once
// for its four blocks; such a read must succeed, as must the label's on 256-byte sectors.
const uint8_t* hp_block(LifDisk& disk, uint32_t b, bool must_read) {
    if (disk.geometry.sector_size == LIF_BLOCK) {
        if (read_sector_zeroed(disk.source, b, disk.buffer) != 0 && must_read) fatal_error(READING_ERROR);
        return disk.buffer;
    }
    uint32_t per_sector = disk.geometry.sector_size / LIF_BLOCK;
    uint32_t sector = b / per_sector;
    if (disk.cached != static_cast<int64_t>(sector)) {
        if (read_sector_zeroed(disk.source, sector, disk.buffer) != 0) fatal_error(READING_ERROR);
        disk.cached = sector;
    }
    return disk.buffer + (b % per_sector) * LIF_BLOCK;
}

uint32_t lif_disk_blocks(SectorSource source, const DiskGeometry& geometry) {
    uint32_t blocks = static_cast<uint32_t>(geometry.tracks) * geometry.heads * geometry.sectors_per_track *
                      (geometry.sector_size / LIF_BLOCK);
    return image_bounded_blocks(source, LIF_BLOCK, blocks);
}

// A run of count blocks from first, cut where the disk ends.
uint32_t lif_bounded(uint32_t first, uint32_t count, uint32_t disk_blocks) {
    if (first >= disk_blocks) return 0;
    return count < disk_blocks - first ? count : disk_blocks - first;
}

const NameRule LIF_NAME = {.set = NameRule::Set::name_characters, .max_length = 8, .fallback = "_",
                           .zero = NameRule::Zero::ends_name};

const char* lif_extension(uint16_t type) {
    if (type == 0xE020 || type == 0xE950) return "PRG";
    if (type == 0xE942) return "SYS";
    if (type == 0xE971) return "BIN";
    return "DAT";
}

void read_lif(ReaderContext& context, const LifFormat& format) {
    std::vector<uint8_t> buffer = alloc_zeroed(format.buffer_size);
    DiskGeometry& geometry = context.disk.geometry;
    geometry = {format.sector_size, format.sectors_per_track, format.heads, format.tracks, format.first_sector, 0};
    LifDisk disk{context.disk.open(), geometry, buffer.data(), 0};
    disk.blocks = lif_disk_blocks(disk.source, geometry);
    uint8_t* directory = buffer.data() + format.directory_at;

    const uint8_t* label = hp_block(disk, 0, true);
    std::string volume(reinterpret_cast<const char*>(label + 2), 6);
    volume = volume.c_str();
    uint32_t directory_first = 2;
    uint32_t directory_length = label[19];
    if (format.directory_in_label) {
        directory_first = static_cast<uint16_t>(be32(label + 8));
        directory_length = static_cast<uint16_t>(be32(label + 16));
    }
    directory_length = lif_bounded(directory_first, directory_length, disk.blocks);
    open_work_window("Handling diskette :", volume.c_str(), "Extracting files :");

    // Each block goes out in one file: a run reaching a block an earlier file wrote ends
    // there, so that entries over one run cannot write the disk again and again.
    VisitedSet written(disk.blocks);
    for (uint32_t d = 0; d < directory_length; ++d) {
        // File blocks pass through the same buffer: the directory block gets its own place.
        std::memcpy(directory, hp_block(disk, directory_first + d, false), LIF_BLOCK);
        for (size_t e = 0; e < LIF_BLOCK / LIF_ENTRY; ++e) {
            const uint8_t* entry = directory + e * LIF_ENTRY;
            uint16_t type = be16(entry + 10);
            if (type == LIF_END_OF_DIRECTORY) return;
            // Fill as a formatter left it (a blank disk's directory holds no end mark) is no file.
            if (is_fill(entry, LIF_ENTRY)) continue;
            OutputFile out(context.output, build_name(entry, 10, LIF_NAME), lif_extension(type));
            uint32_t first = be32(entry + 12);
            uint32_t length = lif_bounded(first, be32(entry + 16), disk.blocks);
            for (uint32_t i = 0; i < length && written.visit(first + i); ++i)
                out.write(hp_block(disk, first + i, false), LIF_BLOCK);
            out.finish();
        }
    }
}

}  // namespace

void read_hp150(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(HP150_BUFFER);
    DiskGeometry& geometry = context.disk.geometry;
    geometry = {256, 16, 1, 70, 0, 0};
    SectorSource source = context.disk.open();
    uint8_t* fat = buffer.data() + HP150_FAT_AT;
    uint8_t* directory = buffer.data() + HP150_DIRECTORY_AT;
    read_sectors(source, HP150_FAT_SECTOR, HP150_FAT_SECTORS, fat);
    read_sectors(source, HP150_DIRECTORY_SECTOR, HP150_DIRECTORY_SECTORS, directory);

    uint16_t first_entry = 0;
    std::string label;
    if (directory[11] == HP150_VOLUME_LABEL) {
        label.assign(reinterpret_cast<const char*>(directory), 11);
        label = label.c_str();
        first_entry = 1;
    }
    open_work_window("Handling diskette :", first_entry ? label.c_str() : nullptr, "Extracting files :");

    uint32_t total_sectors = static_cast<uint32_t>(geometry.tracks) * geometry.heads * geometry.sectors_per_track;
    const Fat12 table(std::vector<uint8_t>(fat, fat + static_cast<size_t>(HP150_FAT_SECTORS) * geometry.sector_size),
                      HP150_SECTORS_PER_CLUSTER, HP150_FIRST_DATA_SECTOR,
                      static_cast<uint16_t>((total_sectors - HP150_FIRST_DATA_SECTOR) / HP150_SECTORS_PER_CLUSTER));

    ClusterLedger ledger(static_cast<size_t>(table.cluster_count()) + 2, table.cluster_count());
    for (uint16_t i = first_entry; i < HP150_ENTRIES; ++i) {
        const uint8_t* entry = directory + static_cast<size_t>(i) * 32;
        if (entry[0] == 0x00 || entry[0] == 0xF6) break;
        // A directory sector that did not read is no entries.
        if (entry[0] == 0xE5 || is_long_name_entry(entry) || is_sector_fill(entry, 32)) continue;
        OutputFile out(context.output, hp150_name(entry));
        // Exactly the entry's length, or less when the chain ends first.
        table.extract_chain(source, entry, out.stream(), &ledger);
        if (auto when = dos_date_time(le16(entry + 22), le16(entry + 24))) set_modified_time(out.stream(), *when);
        out.finish();
    }
}

void read_hp9122_770(ReaderContext& context) { read_lif(context, HP9122_770); }
void read_hp9122_616(ReaderContext& context) { read_lif(context, HP9122_616); }
void read_hp9130(ReaderContext& context) { read_lif(context, HP9130); }

namespace {

// A LIF volume begins with its identifier 8000h; the directory it names lies on the disk.
Evidence probe_lif(const ProbeImage& image, const LifFormat& format) {
    const uint8_t* label = image.at(0, LIF_BLOCK);
    if (!label || be16(label) != 0x8000) return {};
    uint64_t blocks = static_cast<uint64_t>(format.tracks) * format.heads * format.sectors_per_track *
                      (format.sector_size / LIF_BLOCK);
    uint32_t directory_first = format.directory_in_label ? be32(label + 8) : 2;
    if (directory_first >= blocks) return {PROBE_HINT, "a LIF identifier, a directory beyond the disk"};
    return {PROBE_STRUCTURE, "a LIF volume label"};
}

}  // namespace

Evidence probe_hp150(const ProbeImage& image) {
    const FixedFatFormat layout = {.fat_first_sector = HP150_FAT_SECTOR,
                                   .fat_sectors = HP150_FAT_SECTORS,
                                   .directory_first_sector = HP150_DIRECTORY_SECTOR,
                                   .directory_entries = HP150_ENTRIES,
                                   .sectors_per_cluster = HP150_SECTORS_PER_CLUSTER,
                                   .first_data_sector = HP150_FIRST_DATA_SECTOR};
    return probe_fixed_fat(image, layout, 256, 70 * 16, false);
}
Evidence probe_hp9122_770(const ProbeImage& image) { return probe_lif(image, HP9122_770); }
Evidence probe_hp9122_616(const ProbeImage& image) { return probe_lif(image, HP9122_616); }
Evidence probe_hp9130(const ProbeImage& image) { return probe_lif(image, HP9130); }

namespace {

const FormatDefinition ROWS[] = {
    {.code = 114, .name = "HP 9130 A", .description = "2800161 - 5,25\" floppy disks for HP 86B computer.", .extension = "", .geometries = {"2800161"}, .read = read_hp9130, .probe = probe_hp9130},
    {.code = 304, .name = "HP 9122/616 Ko", .description = "2771161 - 3,5\" floppy disk, 256 bytes/sector.", .extension = "", .geometries = {"2771161"}, .read = read_hp9122_616, .probe = probe_hp9122_616},
    {.code = 305, .name = "HP 9122/770 Ko", .description = "2771053 - 3,5\" floppy disk, 1024 bytes/sector.", .extension = "", .geometries = {"2771053"}, .read = read_hp9122_770, .probe = probe_hp9122_770},
    {.code = 307, .name = "HP 150", .description = "1700151 - 3,5\" floppy disk SS.", .extension = "WST", .geometries = {"1700161"}, .read = read_hp150, .probe = probe_hp150, .geometry_why = "16 sectors from id 0, the code gives the highest id, 15"},
};

}  // namespace

FormatRows hp_formats() { return ROWS; }
