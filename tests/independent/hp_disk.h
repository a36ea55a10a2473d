// A second writer of HP disk images, made from the formats' description alone: the HP 150
// disk (a 12-bit table of 1 KB clusters and 32-byte entries on 256-byte sectors) and LIF
// volumes of the HP 9122 and 9130 drives (a volume label, a directory of big-endian
// entries, files as contiguous runs of 256-byte blocks).
// Extensions given by a format come out in small letters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace hp_disk {

// Builds HP 150 and LIF disk images in memory, and alongside each image the map of output names
// and contents that a reader should produce from it. hp150() chains clusters through a 12-bit
// table, while lif() gives each file one contiguous run. Both fill files from test::pattern_bytes,
// derive the output name with name_character() and record it through add(). A description that
// does not fit throws instead of giving a damaged image.
struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

// Decides which characters survive into an output name. Space and period are not among them, so
// the padding of stored names vanishes and the only periods are those the writers insert.
inline bool name_character(char c) {
    return std::string("\"!#$%&'()-@\\^_`{}~").find(c) != std::string::npos || (c >= '0' && c <= '9') ||
           (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Keys are output names, so two different stored names can collide: LONGNAME10 and LONGNAME11 of
// one LIF type both become LONGNAME. Overwriting would silently lose an expected file, hence the
// throw.
inline void add(Disk& disk, const std::string& name, const std::string& data) {
    if (disk.expected.count(name)) throw std::runtime_error("use distinct names");
    disk.expected[name] = data;
}

// --- HP 150 ---

struct File150 {
    std::string name;       // 8
    std::string extension;  // 3
    size_t length = 1;      // at least 1
    bool deleted = false;
    uint32_t seed = 1;
};

inline Disk hp150(const std::string& label, const std::vector<File150>& files, bool scattered) {
    Disk disk;
    disk.image.assign(1120 * 256, 0);
    uint8_t* fat = &disk.image[2 * 256];
    auto set_fat = [&](size_t n, uint16_t v) {
        // Two 12-bit values share three bytes, so each write keeps the neighbour's half of the
        // middle byte. With entry 2 = 123h and entry 3 = ABCh, bytes 3 to 5 become 23h C1h ABh.
        size_t at = n * 3 / 2;
        if (n % 2 == 0) {
            fat[at] = static_cast<uint8_t>(v);
            fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | (v >> 8));
        } else {
            fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | ((v & 0x0F) << 4));
            fat[at + 1] = static_cast<uint8_t>(v >> 4);
        }
    };
    set_fat(0, 0xFF8);
    set_fat(1, 0xFFF);
    std::vector<uint16_t> free;
    // Cluster k covers sectors 4k + 16 to 4k + 19. The first, 2, starts at sector 24, just behind
    // the directory, and the last, 275, ends at sector 1119, the end of the disk.
    for (uint16_t k = 2; 4u * k + 16 + 4 <= 1120; ++k) free.push_back(k);
    // Reversed, each chain runs towards lower clusters, so a reader that takes consecutive
    // clusters instead of following the table gets wrong data.
    if (scattered) std::reverse(free.begin(), free.end());
    size_t used = 0;
    size_t slot = 0;
    auto entry = [&]() {
        // Sectors 8 to 23 have room for 128 entries. Stopping at 127 leaves a zero entry behind
        // the last one used.
        if (slot >= 127) throw std::runtime_error("directory full");
        return &disk.image[8 * 256 + 32 * slot++];
    };
    if (!label.empty()) {
        uint8_t* e = entry();
        std::string l = label;
        l.resize(11, ' ');
        std::copy(l.begin(), l.end(), e);
        e[11] = 0x08;
    }
    for (const auto& f : files) {
        uint8_t* e = entry();
        std::string n = f.name, x = f.extension;
        n.resize(8, ' ');
        x.resize(3, ' ');
        std::copy(n.begin(), n.end(), e);
        std::copy(x.begin(), x.end(), e + 8);
        e[11] = 0x20;
        // A deleted file keeps its slot but takes no clusters and is not added to the expected
        // files.
        if (f.deleted) {
            e[0] = 0xE5;
            continue;
        }
        size_t clusters = (f.length + 1023) / 1024;
        // A length of 0 is refused because the entry would name a first cluster that has no chain.
        if (f.length == 0 || used + clusters > free.size()) throw std::runtime_error("HP 150 file does not fit");
        std::string data = test::pattern_bytes(f.length, f.seed);
        for (size_t c = 0; c < clusters; ++c) {
            uint16_t k = free[used + c];
            set_fat(k, c + 1 < clusters ? free[used + c + 1] : 0xFFF);
            std::string part = data.substr(c * 1024, 1024);
            std::copy(part.begin(), part.end(), disk.image.begin() + static_cast<long>((4u * k + 16) * 256));
        }
        e[26] = static_cast<uint8_t>(free[used]);
        e[27] = static_cast<uint8_t>(free[used] >> 8);
        e[28] = static_cast<uint8_t>(f.length);
        // The length is stored low byte first: 100000 is 0186A0h, written as A0h 86h 01h.
        e[29] = static_cast<uint8_t>(f.length >> 8);
        e[30] = static_cast<uint8_t>(f.length >> 16);
        used += clusters;
        std::string name;
        size_t kept = 0;
        // The period follows the eighth character kept, not the stored boundary between name and
        // extension. LETTER and TXT give LETTERTX.T and then LETTERTX.wst; MEMO and TXT keep only
        // seven characters, so .wst is simply appended.
        for (char c : n + x)
            if (name_character(c)) {
                name += c;
                if (++kept == 8) name += '.';
            }
        // The system's extension replaces what follows the last period, or is added.
        size_t dot = name.rfind('.');
        name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".wst";
        add(disk, name, data);
    }
    return disk;
}

// --- LIF ---

enum class Drive { hp9122_770, hp9122_616, hp9130 };

struct FileLif {
    std::string name;  // 10
    uint16_t type = 1;
    size_t blocks = 1;
    uint32_t seed = 1;
};

inline std::string lif_extension(uint16_t type) {
    if (type == 0xE020 || type == 0xE950) return "prg";
    if (type == 0xE942) return "sys";
    if (type == 0xE971) return "bin";
    return "dat";
}

inline void put_be32(uint8_t* p, size_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

// The directory from block 2 (the 9130's place; the others read it from the label), of
// `directory_blocks` blocks; files after it, `gap` blocks apart.
inline Disk lif(Drive drive, const std::string& volume, const std::vector<FileLif>& files, size_t directory_blocks, size_t gap) {
    Disk disk;
    size_t blocks = drive == Drive::hp9122_770 ? 770 * 4 : drive == Drive::hp9122_616 ? 2464 : 2560;
    disk.image.assign(blocks * 256, 0);
    uint8_t* label = &disk.image[0];
    label[0] = 0x80;
    // The volume name is neither cut nor padded, and only six characters fit before the
    // directory's start block at byte 8.
    std::copy(volume.begin(), volume.end(), label + 2);
    put_be32(label + 8, 2);
    put_be32(label + 16, directory_blocks);
    if (files.size() > directory_blocks * 8) throw std::runtime_error("LIF directory full");
    size_t next = 2 + directory_blocks;
    for (size_t i = 0; i < files.size(); ++i) {
        const FileLif& f = files[i];
        uint8_t* e = &disk.image[2 * 256 + 32 * i];
        std::string n = f.name;
        n.resize(10, ' ');
        std::copy(n.begin(), n.end(), e);
        e[10] = static_cast<uint8_t>(f.type >> 8);
        e[11] = static_cast<uint8_t>(f.type);
        if (next + f.blocks > blocks) throw std::runtime_error("LIF disk full");
        put_be32(e + 12, next);
        put_be32(e + 16, f.blocks);
        std::string data = test::pattern_bytes(f.blocks * 256, f.seed);
        std::copy(data.begin(), data.end(), disk.image.begin() + static_cast<long>(next * 256));
        // The gap blocks stay zero and belong to no file. A gap also moves later files off
        // multiples of four blocks: with a two-block directory and a gap of 3, a first file of 10
        // blocks starts at 4 and the next at 17.
        next += f.blocks + gap;
        std::string name;
        for (char c : n)
            if (name_character(c) && name.size() < 8) name += c;
        add(disk, (name.empty() ? "_" : name) + "." + lif_extension(f.type), data);
    }
    // A directory with free slots is closed by an entry of type FFFFh. A full one has no room for
    // it and ends only by the length in the label.
    if (files.size() < directory_blocks * 8) {
        uint8_t* end = &disk.image[2 * 256 + 32 * files.size()];
        end[10] = 0xFF;
        end[11] = 0xFF;
    }
    return disk;
}

}  // namespace hp_disk
