// Micromega (Thomson, Alcatel, Fortune): a Unix-style file system 10 blocks into the disk,
// 1 KB blocks, 64-byte inodes with 3-byte block addresses, 16-byte directory entries. The
// root directory's entries are paired with inodes by position, walking down from the block
// below the root directory. Regular files of mode 100666 are extracted as whole blocks; the
// name of one of mode 100664 is the disk's name.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "disk/analysis.h"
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

uint32_t be24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]; }

// File-system block b (zeros for one beyond the disk).
const uint8_t* micromega_block(DiskView& disk, uint32_t b) {
    static constexpr uint8_t ZEROS[MICROMEGA_BLOCK] = {};
    if (b >= MICROMEGA_BLOCKS) return ZEROS;
    return disk.bytes(uint64_t{b + MICROMEGA_FIRST} * MICROMEGA_BLOCK, MICROMEGA_BLOCK).data();
}

bool micromega_holds(const DiskView& disk, uint32_t b) {
    return b < MICROMEGA_BLOCKS && uint64_t{b + MICROMEGA_FIRST + 1} * MICROMEGA_BLOCK <= disk.size();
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

// What the walk finds: the files, and the disk's name where an entry of mode 100664 gives
// it (shown before the file that follows it in the directory).
struct MicromegaWalk {
    Listing listing;
    std::vector<std::pair<size_t, std::string>> disk_names;  // files listed before it, the name
};

struct MicromegaDisk {
    DiskView& view;
    VisitedSet written;  // blocks listed as file data: each goes out once
    MicromegaWalk& walk;
};

void list_micromega_block(MicromegaDisk& disk, uint32_t b, ListedFile& file) {
    if (disk.written.visit(b)) add_piece(file, uint64_t{b + MICROMEGA_FIRST} * MICROMEGA_BLOCK, MICROMEGA_BLOCK);
}

void list_micromega_file(MicromegaDisk& disk, const uint8_t* inode, ListedFile& file) {
    for (size_t i = 0; i < MICROMEGA_DIRECT; ++i) {
        uint32_t b = be24(inode + 12 + 3 * i);
        if (b == 0) break;
        list_micromega_block(disk, b, file);
    }
    uint32_t indirect = be24(inode + 42);
    if (indirect == 0 || indirect >= MICROMEGA_BLOCKS) return;
    disk.walk.listing.structure.push_back({uint64_t{indirect + MICROMEGA_FIRST} * MICROMEGA_BLOCK, MICROMEGA_BLOCK});
    const uint8_t* list = micromega_block(disk.view, indirect);
    for (size_t i = 0; i < MICROMEGA_BLOCK / 4; ++i) {
        uint32_t b = be32(list + 4 * i);
        if (b == 0) break;
        list_micromega_block(disk, b, file);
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
            disk.walk.disk_names.emplace_back(disk.walk.listing.files.size(), name);
        }
        if (entry[1] != 0 && mode == MODE_EXTRACTED) {
            ListedFile file;
            file.name = micromega_name(entry + 2);
            if (!file.name.empty()) {
                file.extension = OutputFile::Extension::none;
                file.stored_name.assign(entry + 2, entry + 2 + MICROMEGA_NAME);
                list_micromega_file(disk, inode, file);
                disk.walk.listing.files.push_back(std::move(file));
            }
        }
        // The directory block ends the directory too.
        bool at_end = last_group && j + 1 == MICROMEGA_GROUP;
        if (at_end || entry[MICROMEGA_ENTRY + 2] == 0) return false;
    }
    return true;
}

// The root directory's entries, paired with the inodes down from the block below it, at
// the latest to block 0: a group of entries for each half block that holds inodes, at most
// the directory block's 8 groups. Evidence: the root inode a directory whose block lies on
// the disk past the inodes, its entries in use named in print.
MicromegaWalk walk_micromega(DiskView& view) {
    MicromegaWalk walk;
    Listing& listing = walk.listing;
    const uint8_t* root_inodes = micromega_block(view, MICROMEGA_INODES);
    const uint8_t* root_inode = root_inodes + MICROMEGA_INODE;
    const uint32_t root = be24(root_inode + 12);
    const uint8_t* directory = micromega_block(view, root);
    listing.structure.push_back({uint64_t{MICROMEGA_INODES + MICROMEGA_FIRST} * MICROMEGA_BLOCK, MICROMEGA_BLOCK});
    if (root < MICROMEGA_BLOCKS) listing.structure.push_back({uint64_t{root + MICROMEGA_FIRST} * MICROMEGA_BLOCK, MICROMEGA_BLOCK});

    if (micromega_holds(view, MICROMEGA_INODES) && (be16(root_inode) & 0xF000) == 0x4000 && root > MICROMEGA_INODES &&
        micromega_holds(view, root)) {
        int entries = 0;
        bool printable = true;
        for (size_t i = 0; i < MICROMEGA_ENTRIES && printable; ++i) {
            const uint8_t* entry = directory + i * MICROMEGA_ENTRY;
            if (entry[1] == 0) continue;
            for (size_t k = 0; k < MICROMEGA_NAME && entry[2 + k] != 0 && printable; ++k)
                printable = entry[2 + k] >= 0x20 && entry[2 + k] < 0x7F;
            ++entries;
        }
        listing.found = printable && entries > 0
                            ? Evidence{PROBE_STRUCTURE, "a root directory of " + counted(entries, "entry", "entries")}
                            : Evidence{PROBE_HINT, "a Unix-style root directory inode"};
    }

    MicromegaDisk disk{view, VisitedSet(MICROMEGA_BLOCKS), walk};
    size_t group = 0;
    const size_t groups = MICROMEGA_ENTRIES / MICROMEGA_GROUP;
    for (uint32_t b = root < MICROMEGA_BLOCKS ? root : 0; b-- > 0 && group < groups;) {
        const uint8_t* inodes = micromega_block(view, b);
        if (inodes[0] == 0 && inodes[1] == 0) continue;
        listing.structure.push_back({uint64_t{b + MICROMEGA_FIRST} * MICROMEGA_BLOCK, MICROMEGA_BLOCK});
        for (const uint8_t* half : {inodes + MICROMEGA_HALF, inodes}) {
            if (half[0] == 0 && half[1] == 0 && half != inodes) continue;
            const uint8_t* entries = directory + group * MICROMEGA_GROUP * MICROMEGA_ENTRY;
            ++group;
            if (!scan_micromega_group(disk, half, entries, group == groups) || group == groups) return walk;
        }
    }
    return walk;
}

Listing parse_micromega(DiskView& disk) { return walk_micromega(disk).listing; }

}  // namespace

void read_micromega(ReaderContext& context) {
    context.disk.geometry = {MICROMEGA_BLOCK, 5, 2, 80, 0, 0};
    DiskView disk(open_disk_copy(), context.disk.geometry);
    const MicromegaWalk walk = walk_micromega(disk);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    // The disk's name shown where the directory gives it, between the files around it.
    size_t done = 0;
    auto extract_up_to = [&](size_t end) {
        Listing part;
        part.files.assign(walk.listing.files.begin() + static_cast<long>(done), walk.listing.files.begin() + static_cast<long>(end));
        extract_listing(part, disk, context.output);
        done = end;
    };
    for (const auto& [before, name] : walk.disk_names) {
        extract_up_to(before);
        show_disk_name("Handling diskette :", name.c_str());
    }
    extract_up_to(walk.listing.files.size());
}

Evidence probe_micromega(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), MICROMEGA_BLOCK);
    return parse_micromega(disk).found;
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_110[] =
    ".TP\n"
    ".B Micromega\n"
    "block addresses are taken whole (3 bytes, 4 in the indirect block), the walk down from the root directory stops at block 0 and after the directory block's 64 entries.\n";

const FormatDefinition ROWS[] = {
    {.code = 110, .name = "Microm\x82" "ga", .description = "2800053 - 5,25\" floppy disk Thomson/Alcatel/Fortune", .extension = "", .read = read_micromega, .probe = probe_micromega, .parse = parse_micromega, .notes = NOTES_110},
};

}  // namespace

FormatRows micromega_formats() { return ROWS; }
