// The CP/M directory of 32-byte entries (user number, 8 + 3 name, extent number, record
// count, block list), walked by one routine for every system that keeps it. A system is a
// description: where its blocks lie, which entries start a file, how the extents of a file
// are found, how the output name is made and how much of each block is written.
// Use: in the system's own reader file, one CpmFormat row {CpmLayout, CpmFiles, CpmName}
// and a reader routine that calls read_cpm_disk(context.disk, context.output, ROW).
#pragma once

#include <cstdint>
#include <string>

#include "disk/disk.h"
#include "disk/probe.h"
#include "disk/sectors.h"
#include "files/name_rule.h"
#include "files/output_sink.h"

// One directory entry, seen in place.
struct CpmEntry {
    static constexpr size_t SIZE = 32;
    static constexpr uint8_t DELETED = 0xE5;

    const uint8_t* bytes;

    uint8_t user() const { return bytes[0]; }
    const uint8_t* name() const { return bytes + 1; }  // 8 name bytes, then 3 extension bytes
    uint8_t extent() const { return bytes[12]; }
    uint8_t last_record_bytes() const { return bytes[13]; }  // CP/M 3; 0: the whole record
    uint8_t records() const { return bytes[15]; }  // 128-byte records in this extent; 80h: full
    const uint8_t* blocks() const { return bytes + 16; }
};

// How the 16 bytes of the block list are read: 16 numbers of 8 bits or 8 little-endian
// numbers of 16 bits; 0 means no block.
enum class CpmBlockNumbers { one_byte, two_byte };
int cpm_block_slots(CpmBlockNumbers numbers);
uint16_t cpm_block(const CpmEntry& entry, CpmBlockNumbers numbers, int slot);

// Where the blocks lie. The directory is the first blocks, from block 0.
struct CpmLayout {
    DiskGeometry geometry;
    uint32_t buffer_size;    // the TransferBuffer
    uint32_t disk_sectors;   // sectors the block rule can address: a block beyond them is not on the disk
    uint16_t entries;        // directory entries
    uint16_t block_size;     // bytes
    CpmBlockNumbers numbers;
    uint32_t (*sector_of)(uint32_t block, uint32_t k);  // sector k of block, in the reader's numbering
    // Reads sector n of that numbering; null reads logical sector n through the source.
    void (*read)(SectorSource source, uint32_t n, uint8_t* buffer) = nullptr;
    // Readies the disk's source and returns it; null opens the disk's sector source.
    SectorSource (*open)(Disk& disk) = nullptr;
};

// When a file goes on into a further extent.
enum class CpmContinues {
    never,                   // every starting entry is a file of its own
    full_extent,             // record count 80h
    records_and_last_block,  // record count not 0 and the last block slot used
    full_without_gap,        // record count 80h, the last slot used and no empty slot before it
};

// Where the further extent is looked for: from the directory's start, or after the current entry.
enum class CpmSearch { whole_directory, forward };

// Which entries make files and how their extents join. Rows name their fields
// (designated initialisers), so that a field added here cannot shift the others.
struct CpmFiles {
    bool (*starts_file)(const CpmEntry& entry);
    bool (*ends_walk)(const CpmEntry& entry) = nullptr;  // looked at before each entry; null: all entries
    CpmContinues continues = CpmContinues::never;
    CpmSearch search = CpmSearch::whole_directory;
    uint8_t second_step = 0;  // when no extent one higher is found, the step tried next (0: none)
    bool whole_blocks;        // false: only the extent's records (128 bytes each) are written
    // Which live entries may hold a next extent; null: any user number.
    bool (*continues_in)(const CpmEntry& entry) = nullptr;
    // CP/M 3: byte 13 of the last extent, when 1 to 127, counts the bytes of its last record,
    // and the directory may hold date stamps.
    bool last_record_bytes = false;
    // Entries are taken lowest extent number first, and one already joined into a file
    // starts none: a file begins at its first extent wherever that lies in the directory,
    // and its later extents go out inside it only.
    bool by_extent = false;
    // The 16 one-byte block numbers are two groups of 8; a 0 ends its own group only.
    bool groups_of_eight = false;
    // A block already written on this disk is not written again: entries that all name the
    // same blocks cannot make more output than the disk holds.
    bool blocks_once = false;
    // Every entry its own file, whatever blocks it shares with others: blocks go out again
    // at most as many times in all as the disk has blocks, then a block met again ends a list.
    bool repeats_bounded = false;
};

// How an output name is made from bytes 1 to 11 (attribute bits are never part of a name:
// the rules here should set attribute_bits).
struct CpmName {
    NameRule name;             // the name part (8 bytes), or all 11 when joined
    NameRule extension;        // the extension part (3 bytes), after a period
    bool joined;               // bytes 1 to 11 as one name without a period
    bool catalogue_extension;  // the entry's extension goes on last (set_extension)
    bool only_without_type = false;  // ... and only when the type field begins with a blank
    // A 0 byte in the name part ends the whole name: no period and no type after it.
    bool zero_ends_both = false;
};

struct CpmFormat {
    CpmLayout layout;
    CpmFiles files;
    CpmName name;
};

// extension: the format's, put on last where the rule says so.
std::string cpm_output_name(const CpmEntry& entry, const CpmName& rule, const std::string& extension);

// Whether every sector of block lies on the disk of the layout.
bool cpm_block_on_disk(const CpmLayout& layout, uint32_t block);
// Reads block into buffer (block_size bytes, cleared first so that a failed read leaves zeros).
void read_cpm_block(const CpmLayout& layout, SectorSource source, uint32_t block, uint8_t* buffer);

// The whole reader of a CP/M-style disk: sets the disk's geometry, opens its sectors, reads
// the directory and writes every file into output.
void read_cpm_disk(Disk& disk, OutputSink& output, const CpmFormat& format);

// Evidence of the format's directory in an image in logical sector order: entries whose
// user numbers, names, extents, record counts and blocks are all valid for the layout.
Evidence probe_cpm_disk(const CpmFormat& format, const ProbeImage& image);
// The format as a probe reads it from an image in logical order: sector_of maps a block's
// sectors there, skipped more sectors lie before the data, no drive calls.
CpmFormat cpm_format_in_image_order(const CpmFormat& format, uint32_t (*sector_of)(uint32_t, uint32_t),
                                    uint32_t skipped);
