// HP disks. The HP 150 keeps an MS-DOS-like file system (a 12-bit allocation table and
// 32-byte entries) on 256-byte sectors. The HP 9122 and 9130 A drives carry LIF volumes: a
// label in block 0, a directory of big-endian 32-byte entries, each file one contiguous run
// of 256-byte blocks.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/fat12.h"
#include "files/file_times.h"
#include "files/listing.h"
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

const char READING_ERROR[] = "Reading error from the medium.";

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

// The label's directory (its first block and length; on the HP 9130 block 2 and label byte
// 19) lists the files, each one run of blocks; an entry of type FFFFh ends the directory and
// one of fill as a formatter left it is no file. Each block goes out in one file: a run
// reaching a block an earlier file took ends there, so that entries over one run cannot
// write the disk again and again. blocks: the blocks the disk holds. With 1024-byte sectors
// a directory sector that does not read ends the walk, and each block is a piece of its own
// (the reader stops at the first one that does not read). Evidence: the identifier 8000h,
// and the directory the label names on the disk.
Listing parse_lif(DiskView& disk, const LifFormat& format, uint32_t blocks) {
    Listing listing;
    const bool must_read = format.sector_size != LIF_BLOCK;
    const ByteView label = disk.bytes(0, LIF_BLOCK);
    if (LIF_BLOCK <= disk.size() && be16(label.data()) == 0x8000) {
        const uint64_t disk_blocks = static_cast<uint64_t>(format.tracks) * format.heads * format.sectors_per_track *
                                     (format.sector_size / LIF_BLOCK);
        const uint32_t named_first = format.directory_in_label ? be32(label.data() + 8) : 2;
        listing.found = named_first >= disk_blocks ? Evidence{PROBE_HINT, "a LIF identifier, a directory beyond the disk"}
                                                   : Evidence{PROBE_STRUCTURE, "a LIF volume label"};
    }
    uint32_t directory_first = 2;
    uint32_t directory_length = label.data()[19];
    if (format.directory_in_label) {
        directory_first = static_cast<uint16_t>(be32(label.data() + 8));
        directory_length = static_cast<uint16_t>(be32(label.data() + 16));
    }
    directory_length = lif_bounded(directory_first, directory_length, blocks);
    listing.structure.push_back({0, LIF_BLOCK});

    VisitedSet written(blocks);
    for (uint32_t d = 0; d < directory_length; ++d) {
        const uint32_t failures = disk.read_failures();
        const ByteView directory = disk.bytes(uint64_t{directory_first + d} * LIF_BLOCK, LIF_BLOCK);
        if (must_read && disk.read_failures() != failures) break;
        listing.structure.push_back({uint64_t{directory_first + d} * LIF_BLOCK, LIF_BLOCK});
        for (size_t e = 0; e < LIF_BLOCK / LIF_ENTRY; ++e) {
            const uint8_t* entry = directory.data() + e * LIF_ENTRY;
            uint16_t type = be16(entry + 10);
            if (type == LIF_END_OF_DIRECTORY) return listing;
            if (is_fill(entry, LIF_ENTRY)) continue;
            ListedFile file;
            file.name = build_name(entry, 10, LIF_NAME);
            file.stored_name.assign(entry, entry + 10);
            file.given_extension = lif_extension(type);
            uint32_t first = be32(entry + 12);
            uint32_t length = lif_bounded(first, be32(entry + 16), blocks);
            for (uint32_t i = 0; i < length && written.visit(first + i); ++i) {
                const uint64_t at = uint64_t{first + i} * LIF_BLOCK;
                if (must_read) {
                    file.pieces.push_back({at, LIF_BLOCK});
                    file.size += LIF_BLOCK;
                } else {
                    add_piece(file, at, LIF_BLOCK);
                }
            }
            listing.files.push_back(std::move(file));
        }
    }
    return listing;
}

uint32_t lif_geometry_blocks(const LifFormat& format) {
    return static_cast<uint32_t>(format.tracks) * format.heads * format.sectors_per_track *
           (format.sector_size / LIF_BLOCK);
}

// The blocks a view holds: the disk's, fewer where an image looked at stops short (a last
// partial block counts).
Listing parse_lif_view(DiskView& disk, const LifFormat& format) {
    const uint64_t held = (disk.size() + LIF_BLOCK - 1) / LIF_BLOCK;
    const uint32_t blocks = lif_geometry_blocks(format);
    return parse_lif(disk, format, held < blocks ? static_cast<uint32_t>(held) : blocks);
}

Listing parse_hp9122_770(DiskView& disk) { return parse_lif_view(disk, HP9122_770); }
Listing parse_hp9122_616(DiskView& disk) { return parse_lif_view(disk, HP9122_616); }
Listing parse_hp9130(DiskView& disk) { return parse_lif_view(disk, HP9130); }

void read_lif(ReaderContext& context, const LifFormat& format) {
    DiskGeometry& geometry = context.disk.geometry;
    geometry = {format.sector_size, format.sectors_per_track, format.heads, format.tracks, format.first_sector, 0};
    SectorSource source = context.disk.open();
    // Zeros where a short image stops or a sector does not read.
    DiskView disk(source, geometry, 0);
    // The label must read, as must every sector of a disk of 1024-byte sectors.
    const ByteView label = disk.bytes(0, LIF_BLOCK);
    if (disk.read_failures() != 0) fatal_error(READING_ERROR);
    std::string volume(reinterpret_cast<const char*>(label.data() + 2), 6);
    volume = volume.c_str();
    open_work_window("Handling diskette :", volume.c_str(), "Extracting files :");
    const Listing listing = parse_lif(disk, format, image_bounded_blocks(source, LIF_BLOCK, lif_geometry_blocks(format)));
    if (format.sector_size == LIF_BLOCK) {
        extract_listing(listing, disk, context.output);
        return;
    }
    for (const ListedFile& file : listing.files) {
        OutputFile out(context.output, file.name, file.given_extension);
        for (const FilePiece& piece : file.pieces) {
            const uint32_t failures = disk.read_failures();
            const ByteView bytes = disk.bytes(piece.offset, piece.length);
            if (disk.read_failures() != failures) fatal_error(READING_ERROR);
            out.write(bytes.data(), bytes.size());
        }
        out.finish();
    }
    // The walk ended at a directory sector that did not read.
    if (disk.read_failures() != 0) fatal_error(READING_ERROR);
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

Evidence probe_lif(const ProbeImage& image, const LifFormat& format) {
    DiskView disk(image.data(), image.size(), format.sector_size);
    return parse_lif_view(disk, format).found;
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
    {.code = 114, .name = "HP 9130 A", .description = "2800161 - 5,25\" floppy disks for HP 86B computer.", .extension = "", .read = read_hp9130, .probe = probe_hp9130, .parse = parse_hp9130},
    {.code = 304, .name = "HP 9122/616 Ko", .description = "2771161 - 3,5\" floppy disk, 256 bytes/sector.", .extension = "", .read = read_hp9122_616, .probe = probe_hp9122_616, .parse = parse_hp9122_616},
    {.code = 305, .name = "HP 9122/770 Ko", .description = "2771053 - 3,5\" floppy disk, 1024 bytes/sector.", .extension = "", .read = read_hp9122_770, .probe = probe_hp9122_770, .parse = parse_hp9122_770},
    {.code = 307, .name = "HP 150", .description = "1700151 - 3,5\" floppy disk SS.", .extension = "WST", .geometries = {"1700161"}, .read = read_hp150, .probe = probe_hp150, .geometry_why = "16 sectors from id 0, the code gives the highest id, 15"},
};

}  // namespace

FormatRows hp_formats() { return ROWS; }
