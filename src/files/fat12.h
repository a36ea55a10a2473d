// 12-bit allocation tables as a value: a Fat12 holds its table and where its clusters lie,
// so every walk owns the table it reads. The walk of a root directory at a fixed place,
// which many foreign systems share, takes one FixedFatFormat row per system.
//   Fat12 fat(table, sectors_per_cluster, first_data_sector, clusters);
//   fat.extract_chain(source, entry, out.stream(), &ledger);   -- one file of a 32-byte entry
//   walk_fixed_fat(geometry, source, output, ROW);             -- a whole disk
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/probe.h"
#include "disk/sectors.h"
#include "core/file_stream.h"
#include "files/name_rule.h"
#include "files/output_sink.h"

// The clusters the files of one disk have written. Cross-linked files (two chains run into
// one) both keep the shared clusters, but clusters go out again only so often in all:
// hostile entries that all point into one chain cannot write the disk over and over.
struct ClusterLedger {
    // flags: cluster numbers that can occur; clusters: data clusters on the disk.
    ClusterLedger(size_t flags, size_t clusters) : written(flags), repeats_left(3 * clusters) {}
    std::vector<bool> written;  // one flag per cluster number
    size_t repeats_left;
};

// Clusters of one sector that carry their own byte count, as some systems write them: the
// count word (little-endian, masked) and the data after it.
struct CountedSectors {
    uint16_t count_offset;
    uint16_t count_mask;
    uint16_t data_offset;
};

class Fat12 {
public:
    Fat12() = default;
    // table: the table's bytes as loaded (entries beyond them end a chain); cluster_count:
    // data clusters on the disk (0: as many as the table names).
    Fat12(std::vector<uint8_t> table, uint16_t sectors_per_cluster, uint32_t first_data_sector,
          uint16_t cluster_count)
        : table_(std::move(table)), sectors_per_cluster_(sectors_per_cluster),
          first_data_sector_(first_data_sector), cluster_count_(cluster_count) {}

    // The table entry of cluster as stored; FFFh for one beyond the loaded table.
    uint16_t entry(uint16_t cluster) const;
    // The next cluster of the chain, or 0 at its end (FF8h-FFFh, a free entry, or an entry
    // that lies beyond the loaded table).
    uint16_t next(uint16_t cluster) const;
    // Whether cluster can carry data on this layout: 2 up to cluster_count + 1.
    bool data_cluster(uint16_t cluster) const;
    // The logical sector where cluster begins.
    uint32_t first_sector(uint16_t cluster) const {
        return (static_cast<uint32_t>(cluster) - 2) * sectors_per_cluster_ + first_data_sector_;
    }
    uint16_t sectors_per_cluster() const { return sectors_per_cluster_; }
    uint16_t cluster_count() const { return cluster_count_; }
    // The longest walk a chain can need: each cluster once.
    uint32_t chain_bound() const { return cluster_count_ ? cluster_count_ : 4096; }

    // Writes the file of a 32-byte directory entry into stream through source, exactly its
    // length or less when the chain ends first; rewinds the stream; returns the bytes
    // written. With a ledger kept for the whole disk, a cluster met twice in the chain (a
    // loop) ends it, and so does a cluster earlier files wrote once the ledger's repeats
    // are used up.
    uint32_t extract_chain(SectorSource source, const uint8_t* entry, FileStream& stream,
                           ClusterLedger* ledger = nullptr) const;
    // The same for clusters that give their own byte count: the data part of each, cut to
    // what its sector holds; the entry's length field plays no part.
    void extract_counted_chain(SectorSource source, const uint8_t* entry, const CountedSectors& counted,
                               FileStream& stream, ClusterLedger* ledger = nullptr) const;

private:
    // Reads each cluster of the chain from cluster into a buffer of the walk and hands it to
    // take, which returns false when the file is complete.
    template <typename Take>
    void walk_chain(SectorSource source, uint16_t cluster, ClusterLedger* ledger, Take take) const;

    std::vector<uint8_t> table_;
    uint16_t sectors_per_cluster_ = 0;
    uint32_t first_data_sector_ = 0;  // logical sector of cluster 2
    uint16_t cluster_count_ = 0;
};

// "NAME.EXT" from the 11-byte name field, blanks trimmed (a blank extension leaves the dot).
std::string make_dos_name(const uint8_t* field);

// What a 32-byte directory entry is to a system whose rules go beyond end marks and E5h.
enum class EntryKind {
    file,          // counted, named, written
    pass_over,     // not counted
    end,           // ends the directory it lies in
    label,         // the disk's name, shown in the work window
    subdirectory,  // walked along its cluster chain; its files come out beside the others
};

// A root directory of 32-byte entries at a fixed place, a 12-bit FAT, clusters at a fixed
// place: one row of numbers per system.
struct FixedFatFormat {
    uint16_t fat_first_sector;
    uint16_t fat_sectors;
    uint16_t directory_first_sector;
    uint16_t directory_entries;
    uint16_t sectors_per_cluster;
    uint16_t first_data_sector;
    // The output name of a directory entry, given the format's output extension; the default
    // keeps NAME_CHARACTERS of the 8 + 3 fields.
    std::string (*name_of)(const uint8_t* entry, const std::string& extension) = nullptr;
    // Entries to pass over (besides E5h-deleted ones); null keeps all.
    bool (*skip)(const uint8_t* entry) = nullptr;
    // Directory end marks in byte 0.
    uint8_t end_marks[2] = {0x00, 0xF6};
    // The system's own reading of an entry, in place of end marks, E5h and skip (null: those).
    EntryKind (*kind_of)(const uint8_t* entry) = nullptr;
    // The reading of the entries of subdirectories (null: kind_of).
    EntryKind (*subdirectory_kind_of)(const uint8_t* entry) = nullptr;
    // Files that are counted and named but not written (program files on some systems).
    bool (*left_out)(const std::string& name) = nullptr;
    // Sectors on the disk, where the geometry does not tell them (0: from the geometry).
    uint32_t total_sectors = 0;
    // MS-DOS's own: a valid long name (the VFAT entries before a short entry) names its
    // file, and subdirectories become folders in the output.
    bool long_names = false;
    bool folders = false;
    // The entry's packed time and date (offsets 22 and 24) become the file's modification time.
    bool dos_dates = false;
    // Data sectors that give their own byte count (null: files are as long as their entries say).
    const CountedSectors* counted = nullptr;
    // The disk's label by the system's own rule, shown in the work window (null: none).
    std::string (*disk_label)(SectorSource source) = nullptr;
};

// A long name has at most 20 pieces of 13 characters.
constexpr uint8_t LONG_NAME_PIECES_MAX = 20;
// A VFAT long-name entry (attribute 0Fh, a piece number): never a file of its own.
bool is_long_name_entry(const uint8_t* entry);

// The output name of the MS-DOS rule: the kept characters of name, a period, of extension.
std::string dos_output_name(const uint8_t* entry);

// Reads FAT and root directory of the disk of geometry through source and writes every
// file into output.
void walk_fixed_fat(const DiskGeometry& geometry, SectorSource source, OutputSink& output,
                    const FixedFatFormat& format);

// Evidence of a FAT file system laid out as format says, in an image of sectors of
// sector_size: a table that begins with a media byte (unless the system keeps none there),
// a root directory of valid entries whose clusters and sizes fit a disk of total_sectors.
Evidence probe_fixed_fat(const ProbeImage& image, const FixedFatFormat& format, uint16_t sector_size,
                         uint32_t total_sectors, bool media_byte = true);

// A 12-bit FAT holds fewer than 4085 clusters.
constexpr uint32_t FAT12_MAX_CLUSTERS = 4084;

// What a boot sector's parameter block says of a FAT floppy.
struct FatGeometry {
    uint16_t sector_size;
    uint8_t sectors_per_cluster;
    uint16_t reserved_sectors;
    uint8_t fat_count;
    uint16_t root_entries;
    uint32_t total_sectors;
    uint8_t media;
    uint16_t sectors_per_fat;
    uint16_t sectors_per_track;
    uint16_t heads;
};
// The block at offset 11 of a boot sector, when its fields make a FAT12 floppy (DOS 1 disks
// carry none; their FAT's media byte tells the layout).
std::optional<FatGeometry> geometry_from_boot(const uint8_t* boot);

// The reader's row with the places of a boot sector's block, counted in sectors of
// sector_size (of which the block's sectors must be whole runs).
std::optional<FixedFatFormat> layout_from_boot(const FatGeometry& g, const FixedFatFormat& row, uint16_t sector_size);
// A table's first bytes as DOS writes them: the media byte, FFh, FFh.
bool begins_as_fat(const uint8_t* table);

// The reader's row with the places the disk's own boot sector gives, counted in the disk's
// sectors of sector_size, when the sector holds the block of a FAT12 floppy of at most
// disk_sectors (or as many as a larger image holds) whose first table begins as DOS begins
// one (a media byte, FFh, FFh). Nothing otherwise: the row's fixed places stand.
std::optional<FixedFatFormat> boot_sector_layout(SectorSource source, uint16_t sector_size, const FixedFatFormat& row,
                                                 uint32_t disk_sectors);
// The same of a probe's image of 512-byte sectors: what a probe finds is what the reader reads.
std::optional<FixedFatFormat> boot_sector_layout(const ProbeImage& image, const FixedFatFormat& row,
                                                 uint32_t disk_sectors);

// The 11-byte name fields ("NAME    EXT") of the root directory the boot sector describes,
// deleted entries and long-name pieces left out; empty without a valid boot sector.
std::vector<std::string> boot_root_names(const ProbeImage& image);
