// Micromega (Thomson, Alcatel, Fortune): a Unix-style file system 10 blocks into the disk,
// 1 KB blocks, 64-byte inodes with 3-byte block addresses, 16-byte directory entries. The
// root directory's entries are paired with inodes by position, walking down from the block
// below the root directory. Regular files of mode 100666 are extracted as whole blocks; the
// name of one of mode 100664 is the disk's name.
#include <cstring>
#include <string>
#include <vector>

#include "disk/analysis.h"
#include "disk/sectors.h"
#include "files/util.h"
#include "files/reader_kit.h"
#include "core/report.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t MICROMEGA_BLOCK = 1024;
constexpr uint32_t MICROMEGA_FIRST = 10;  // sector of file-system block 0
constexpr uint32_t MICROMEGA_SECTORS = 80u * 2 * 5;
constexpr uint32_t MICROMEGA_BLOCKS = MICROMEGA_SECTORS - MICROMEGA_FIRST;
constexpr uint32_t MICROMEGA_INODES = 2;  // the block holding the root inode
constexpr size_t MICROMEGA_INODE = 64;
constexpr size_t MICROMEGA_HALF = 512;
constexpr size_t MICROMEGA_GROUP = 8;  // inodes in a half block, directory entries handled together
constexpr size_t MICROMEGA_ENTRY = 16;
constexpr size_t MICROMEGA_ENTRIES = MICROMEGA_BLOCK / MICROMEGA_ENTRY;
constexpr size_t MICROMEGA_NAME = 14;
constexpr size_t MICROMEGA_DIRECT = 10;
constexpr uint16_t MODE_EXTRACTED = 0x81B6;  // regular file, 100666
constexpr uint16_t MODE_DISK_NAME = 0x81B4;  // regular file, 100664

// The reader's buffer: inode block, root directory, data block, indirect block.
constexpr size_t INODE_AREA = 0;
constexpr size_t DIRECTORY_AREA = 4096;
constexpr size_t DATA_AREA = 5120;
constexpr size_t INDIRECT_AREA = 6144;

uint32_t be24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]; }

// Reads file-system block b; false (and zeros) for a block beyond the disk.
bool read_micromega_block(SectorSource source, uint32_t b, uint8_t* buffer) {
    std::memset(buffer, 0, MICROMEGA_BLOCK);
    if (b >= MICROMEGA_BLOCKS) return false;
    read_sector(source, b + MICROMEGA_FIRST, buffer);
    return true;
}

// Letters and digits, a period after the eighth. Empty for the names that are skipped: a
// period followed by "fr" or "dc" marks a file of the system.
std::string micromega_name(const uint8_t* field) {
    for (size_t i = 0; i + 2 < MICROMEGA_NAME; ++i)
        if (field[i] == '.' && (std::memcmp(field + i + 1, "fr", 2) == 0 || std::memcmp(field + i + 1, "dc", 2) == 0))
            return "";
    std::string name;
    size_t taken = 0;
    for (size_t i = 0; i < MICROMEGA_NAME; ++i) {
        uint8_t c = field[i];
        if (c == 0) break;
        bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!keep) continue;
        name += static_cast<char>(c);
        if (++taken == 8) name += '.';
    }
    return name.empty() ? std::string("_") : name;
}

struct MicromegaDisk {
    SectorSource source;
    VisitedSet written;  // blocks written as file data: each goes out once
    std::vector<uint8_t> buffer;  // the areas above
    OutputSink& output;
};

void write_micromega_block(MicromegaDisk& disk, uint32_t b, OutputFile& out) {
    if (!disk.written.visit(b)) return;
    uint8_t* data = disk.buffer.data() + DATA_AREA;
    read_micromega_block(disk.source, b, data);
    out.write(data, MICROMEGA_BLOCK);
}

void copy_micromega_file(MicromegaDisk& disk, const uint8_t* inode, OutputFile& out) {
    for (size_t i = 0; i < MICROMEGA_DIRECT; ++i) {
        uint32_t b = be24(inode + 12 + 3 * i);
        if (b == 0) break;
        write_micromega_block(disk, b, out);
    }
    uint32_t indirect = be24(inode + 42);
    uint8_t* list = disk.buffer.data() + INDIRECT_AREA;
    if (indirect == 0 || !read_micromega_block(disk.source, indirect, list)) return;
    for (size_t i = 0; i < MICROMEGA_BLOCK / 4; ++i) {
        uint32_t b = be32(list + 4 * i);
        if (b == 0) break;
        write_micromega_block(disk, b, out);
    }
}

// The 8 inodes of half paired with the 8 entries from the top down. False when the
// directory has ended.
bool scan_micromega_group(MicromegaDisk& disk, const uint8_t* half, const uint8_t* entries, bool last_group) {
    for (size_t j = 0; j < MICROMEGA_GROUP; ++j) {
        const uint8_t* entry = entries + j * MICROMEGA_ENTRY;
        const uint8_t* inode = half + (MICROMEGA_GROUP - 1 - j) * MICROMEGA_INODE;
        const uint16_t mode = be16(inode);
        if (entry[1] != 0 && mode == MODE_DISK_NAME) {
            std::string name(reinterpret_cast<const char*>(entry + 2), strnlen(reinterpret_cast<const char*>(entry + 2), MICROMEGA_NAME));
            show_disk_name("Handling diskette :", name.c_str());
        }
        if (entry[1] != 0 && mode == MODE_EXTRACTED) {
            std::string name = micromega_name(entry + 2);
            if (!name.empty()) {
                OutputFile out(disk.output, name, OutputFile::Extension::none);
                copy_micromega_file(disk, inode, out);
                out.finish();
            }
        }
        // The directory block ends the directory too.
        bool at_end = last_group && j + 1 == MICROMEGA_GROUP;
        if (at_end || entry[MICROMEGA_ENTRY + 2] == 0) return false;
    }
    return true;
}

}  // namespace

void read_micromega(ReaderContext& context) {
    context.disk.geometry = {MICROMEGA_BLOCK, 5, 2, 80, 0, 0};
    MicromegaDisk disk{open_disk_copy(), VisitedSet(MICROMEGA_BLOCKS), alloc_zeroed(7168), context.output};
    uint8_t* buffer = disk.buffer.data();
    uint8_t* inodes = buffer + INODE_AREA;
    uint8_t* directory = buffer + DIRECTORY_AREA;

    read_micromega_block(disk.source, MICROMEGA_INODES, inodes);
    const uint32_t root = be24(inodes + MICROMEGA_INODE + 12);
    read_micromega_block(disk.source, root, directory);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");

    // Down from the block below the root directory, at the latest to block 0; a group of
    // entries for each half block that holds inodes, at most the directory block's 8 groups.
    size_t group = 0;
    const size_t groups = MICROMEGA_ENTRIES / MICROMEGA_GROUP;
    for (uint32_t b = root < MICROMEGA_BLOCKS ? root : 0; b-- > 0 && group < groups;) {
        read_micromega_block(disk.source, b, inodes);
        if (inodes[0] == 0 && inodes[1] == 0) continue;
        for (const uint8_t* half : {inodes + MICROMEGA_HALF, inodes}) {
            if (half[0] == 0 && half[1] == 0 && half != inodes) continue;
            const uint8_t* entries = directory + group * MICROMEGA_GROUP * MICROMEGA_ENTRY;
            ++group;
            if (!scan_micromega_group(disk, half, entries, group == groups)) return;
            if (group == groups) return;
        }
    }
}

// The root inode is a directory whose block lies on the disk, past the inodes; its entries
// in use have printable names.
Evidence probe_micromega(const ProbeImage& image) {
    auto block = [&](uint32_t b) {
        return b < MICROMEGA_BLOCKS ? image.at(static_cast<uint64_t>(b + MICROMEGA_FIRST) * MICROMEGA_BLOCK, MICROMEGA_BLOCK)
                                    : nullptr;
    };
    const uint8_t* inodes = block(MICROMEGA_INODES);
    if (!inodes) return {};
    const uint8_t* root_inode = inodes + MICROMEGA_INODE;
    if ((be16(root_inode) & 0xF000) != 0x4000) return {};
    const uint32_t root = be24(root_inode + 12);
    const uint8_t* directory = root > MICROMEGA_INODES ? block(root) : nullptr;
    if (!directory) return {};
    int entries = 0;
    for (size_t i = 0; i < MICROMEGA_ENTRIES; ++i) {
        const uint8_t* entry = directory + i * MICROMEGA_ENTRY;
        if (entry[1] == 0) continue;
        for (size_t k = 0; k < MICROMEGA_NAME && entry[2 + k] != 0; ++k)
            if (entry[2 + k] < 0x20 || entry[2 + k] >= 0x7F) return {PROBE_HINT, "a Unix-style root directory inode"};
        ++entries;
    }
    if (entries == 0) return {PROBE_HINT, "a Unix-style root directory inode"};
    return {PROBE_STRUCTURE, "a root directory of " + counted(entries, "entry", "entries")};
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 110, .name = "Microm\x82" "ga", .description = "2800053 - 5,25\" floppy disk Thomson/Alcatel/Fortune", .extension = "", .geometries = {"2800053"}, .read = read_micromega, .probe = probe_micromega},
};

}  // namespace

FormatRows micromega_formats() { return ROWS; }
