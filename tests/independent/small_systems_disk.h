// A second writer of Tanaka, Tandy, Thomson TO97 and Walther disk images, made from the
// formats' description alone. Tanaka: a file table and a name table of contiguous files;
// Tandy: a 12-bit table of 4-sector clusters and a DOS-like directory; TO97: files in 4 KB
// chunks that grow away from the directory track; Walther: 16-sector blocks chained
// through a one-byte block map.
// Extensions given by a format come out in small letters; a trailing period is dropped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace small_systems_disk {

// Builds four kinds of disk image in memory together with the files a reader should get out of
// them. Each builder starts from a zero-filled image, writes directory entries and data in one
// pass, and hands the output name and bytes to add(), which fills `expected`. Entries that yield
// no file, such as a label or a deleted one, go into the image but not into `expected`. File
// contents come from test::pattern_bytes with the file's seed. A full disk, too many entries or a
// repeated output name throws std::runtime_error.
struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

// Compares ASCII ranges directly, so the locale plays no part and bytes above 7Fh never match.
inline bool letter_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Takes the name after the format's own clean-up. Two different disk names can shrink to the same
// output name, and the second would then replace the first in the map, so that throws.
inline void add(Disk& disk, const std::string& name, const std::string& data) {
    if (name.empty() || disk.expected.count(name)) throw std::runtime_error("use distinct names");
    disk.expected[name] = data;
}

// --- Tanaka ---

struct FileTanaka {
    std::string name;  // up to 15 characters
    size_t length = 1;  // 1 to 65535
    uint32_t seed = 1;
};

// Files lie in table order from sector 10, with `gap` unused sectors after each. Entry i of the
// file table in sector 0 and entry i of the name table in sector 9 belong together.
inline Disk tanaka(const std::vector<FileTanaka>& files, size_t gap) {
    Disk disk;
    disk.image.assign(1440 * 512, 0);
    size_t at = 10;
    // Characters that survive in an output name. Blank, period and plus are not among them, so "A
    // B+C" comes out as "ABC".
    const std::string keep = "\"!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\^_`abcdefghijklmnopqrstuvwxyz{}~";
    if (files.size() > 31) throw std::runtime_error("31 files at most");
    for (size_t i = 0; i < files.size(); ++i) {
        const FileTanaka& f = files[i];
        if (f.length == 0 || f.length > 0xFFFF) throw std::runtime_error("lengths of 1 to 65535");
        uint8_t* r = &disk.image[16 * i];
        r[1] = static_cast<uint8_t>(f.length);
        r[2] = static_cast<uint8_t>(f.length >> 8);
        // The start is stored as a track of 18 sectors and a sector counted from 1: sector 40
        // gives 2 and 5.
        r[3] = static_cast<uint8_t>(at / 18);
        r[4] = static_cast<uint8_t>(at % 18 + 1);
        // No terminator is written; the zero fill supplies it, which is why a name must stay below
        // the 16 bytes of its slot.
        std::copy(f.name.begin(), f.name.end(), &disk.image[9 * 512 + 16 * i]);
        std::string data = test::pattern_bytes(f.length, f.seed);
        size_t sectors = (f.length + 511) / 512;
        if ((at + sectors) * 512 > disk.image.size()) throw std::runtime_error("Tanaka disk full");
        std::copy(data.begin(), data.end(), disk.image.begin() + static_cast<long>(at * 512));
        at += sectors + gap;
        std::string name;
        size_t taken = 0;
        for (char c : f.name) {
            if (c == 0) break;
            if (keep.find(c) == std::string::npos || name.size() >= 12) continue;
            // The period goes in only when a ninth kept character arrives, so "LETTERSAB" gives
            // "LETTERSA.B" while "LETTRE.NC" gives "LETTRENC" without one. The limit of 12 counts
            // the period: 8 + 1 + 3.
            if (taken == 8) name += '.';
            name += c;
            ++taken;
        }
        add(disk, name, data);
    }
    return disk;
}

// --- Tandy ---

struct FileTandy {
    std::string name;       // 8 characters, blank-padded
    std::string extension;  // 3 characters
    size_t size = 1;
    uint8_t attribute = 0;  // 08h: the volume label
    uint8_t first = 0;      // E5h: a deleted entry
    uint32_t seed = 1;
};

// With `end_at` set, the entries from that index on are still written and use clusters, but are
// not expected. The default sets no end entry.
inline Disk tandy(const std::vector<FileTandy>& files, bool scattered, size_t end_at = SIZE_MAX) {
    Disk disk;
    disk.image.assign(1440 * 512, 0);
    uint8_t* fat = &disk.image[512];
    // Packs 12-bit values, two in three bytes. Entry 2 fills byte 3 and the low half of byte 4;
    // entry 3 fills the high half of byte 4 and byte 5. The masks keep the neighbour's half of the
    // shared byte.
    auto set_fat = [&](size_t n, uint16_t v) {
        size_t at = n * 3 / 2;
        if (n % 2 == 0) {
            fat[at] = static_cast<uint8_t>(v);
            fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | (v >> 8));
        } else {
            fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | ((v & 0x0F) << 4));
            fat[at + 1] = static_cast<uint8_t>(v >> 4);
        }
    };
    set_fat(0, 0xFF9);
    set_fat(1, 0xFFF);
    std::vector<uint16_t> free;
    // Cluster k starts at sector 4k + 4, so cluster 2 is at sector 12, right after the directory
    // in sectors 5 to 11. The last one that fits is 358.
    for (uint16_t k = 2; 4u * k + 4 + 4 <= 1440; ++k) free.push_back(k);
    // Puts clusters 3, 6, 9 and so on first, then 2, 4, 5, so a reader must follow the table and
    // cannot assume neighbours.
    if (scattered) std::stable_partition(free.begin(), free.end(), [](uint16_t k) { return k % 3 == 0; });
    size_t used = 0;
    // Seven sectors hold 112 entries; stopping at 111 leaves a zero entry at the end.
    if (files.size() > 111) throw std::runtime_error("111 entries at most");
    for (size_t i = 0; i < files.size(); ++i) {
        const FileTandy& f = files[i];
        uint8_t* e = &disk.image[5 * 512 + 32 * i];
        std::string name = f.name, ext = f.extension;
        name.resize(8, ' ');
        ext.resize(3, ' ');
        std::copy(name.begin(), name.end(), e);
        std::copy(ext.begin(), ext.end(), e + 8);
        e[11] = f.attribute;
        if (f.first) e[0] = f.first;
        // A label or deleted entry takes no clusters and keeps a zero start and size.
        if (f.attribute == 0x08 || f.first) continue;
        size_t clusters = (f.size + 2047) / 2048;
        if (used + clusters > free.size()) throw std::runtime_error("Tandy disk full");
        std::string data = test::pattern_bytes(f.size, f.seed);
        for (size_t c = 0; c < clusters; ++c) {
            uint16_t k = free[used + c];
            set_fat(k, c + 1 < clusters ? free[used + c + 1] : 0xFFF);
            std::string part = data.substr(c * 2048, 2048);
            std::copy(part.begin(), part.end(), disk.image.begin() + static_cast<long>((4u * k + 4) * 512));
        }
        // An empty file has no first cluster, so the field stays 0.
        if (clusters) {
            e[26] = static_cast<uint8_t>(free[used]);
            e[27] = static_cast<uint8_t>(free[used] >> 8);
        }
        used += clusters;
        e[28] = static_cast<uint8_t>(f.size);
        e[29] = static_cast<uint8_t>(f.size >> 8);
        e[30] = static_cast<uint8_t>(f.size >> 16);
        if (i >= end_at) continue;
        std::string out = f.name;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        add(disk, out + "." + f.extension, data);
    }
    // An end entry where asked (a later sector may still hold entries).
    if (end_at < files.size()) {
        uint8_t* e = &disk.image[5 * 512 + 32 * end_at];
        std::fill(e, e + 32, 0);
    }
    return disk;
}

// --- Thomson TO97 ---

struct FileTo97 {
    std::string name;  // 11 bytes
    size_t chunks = 1;
    uint32_t seed = 1;
};

// `below`: files from sector 304 downward (the first that reaches sector 0 goes on at 336);
// `above`: files from above the directory track upward. An E5h chunk after each file.
inline Disk to97(const std::vector<FileTo97>& below, const std::vector<FileTo97>& above) {
    Disk disk;
    disk.image.assign(1280 * 256, 0);
    std::vector<bool> used(80, false);  // chunks of 16 sectors
    used[20] = true;                    // the directory track
    auto chunk = [&](size_t s) { return disk.image.begin() + static_cast<long>(s * 256); };
    size_t entry = 0;
    // Writes one file from `start` and leaves in `s` the next chunk in the direction of travel,
    // where the caller may place another file.
    auto write = [&](const FileTo97& f, size_t start, size_t& s, int& step) {
        uint8_t* e = &disk.image[322 * 256 + 32 * entry++];
        // `entry` has already been raised here, so the 57th file throws before its entry is
        // stored.
        if (entry > 56) throw std::runtime_error("directory full");
        std::string field = f.name;
        field.resize(11, ' ');
        std::copy(field.begin(), field.end(), e);
        e[11] = 0x0A;
        // The start is counted in units of 8 sectors, high byte first: sector 304 is stored as 38.
        e[12] = static_cast<uint8_t>((start / 8) >> 8);
        e[13] = static_cast<uint8_t>(start / 8);
        std::string out;
        s = start;
        step = s < 320 ? -16 : 16;
        // One pass more than `chunks`, for the chunk that ends the file.
        for (size_t c = 0; c <= f.chunks; ++c) {
            if (s >= 1280 || used[s / 16]) throw std::runtime_error("TO97 chunk taken or off the disk");
            used[s / 16] = true;
            std::string data = test::pattern_bytes(4096, f.seed + static_cast<uint32_t>(c));
            if (c == f.chunks) {
                data[0] = '\xE5';  // ends the file
            } else {
                // A data chunk that happened to begin with E5h would end the file early, so that
                // byte is changed in both the image and the expected data.
                if (static_cast<uint8_t>(data[0]) == 0xE5) data[0] = 0;
                // The last byte of each 256-byte sector is not file data, so a chunk yields 16 *
                // 255 = 4080 bytes.
                for (size_t k = 0; k < 16; ++k) out += data.substr(256 * k, 255);
            }
            std::copy(data.begin(), data.end(), chunk(s));
            // `s` is unsigned, so stepping down from 0 would wrap around.
            if (s == 0) {
                s = 336;
                step = 16;
            } else {
                s = static_cast<size_t>(static_cast<long>(s) + step);
            }
        }
        std::string name;
        size_t taken = 0;
        for (char c : field) {
            // Skipped blanks do not count towards the eight: "LETTRE  TXT" gives "LETTRETX.T". The
            // period is added right after the eighth character, so a name of exactly eight needs
            // it removed below.
            if (!letter_or_digit(c)) continue;
            name += c;
            if (++taken == 8) name += '.';
        }
        if (name.back() == '.') name.pop_back();
        add(disk, name, out);
    };
    size_t s = 304;
    int step = -16;
    for (const auto& f : below) {
        size_t start = s;
        write(f, start, s, step);  // s now lies past the file's E5h chunk
    }
    // Skips chunks taken by a file from `below` that wrapped past the directory track.
    size_t up = 336;
    while (used[up / 16]) up += 16;
    for (const auto& f : above) {
        write(f, up, s, step);
        up = s;
    }
    return disk;
}

// --- Walther ---

struct FileWalther {
    std::string name;  // 8 bytes
    size_t length = 1;
    bool file = true;  // byte 9 40h
    uint32_t seed = 1;
};

inline Disk walther(const std::vector<FileWalther>& files, bool scattered) {
    Disk disk;
    disk.image.assign(2560 * 256, 0);
    uint8_t* map = &disk.image[13 * 256];
    std::fill(map, map + 256, 0xFF);
    std::vector<uint8_t> free;
    // Block 0 holds the directory and the map, so files start at block 1; 2560 sectors make 160
    // blocks.
    for (uint8_t e = 1; e < 160; ++e) free.push_back(e);
    if (scattered) std::reverse(free.begin(), free.end());
    size_t used = 0;
    // Entry 80 would start at 8 * 256 + 16 * 80, which is sector 13, the map itself. Stopping at
    // 79 entries leaves a zero one to end the directory.
    if (files.size() > 79) throw std::runtime_error("the block map lies over entries 80 to 95");
    for (size_t i = 0; i < files.size(); ++i) {
        const FileWalther& f = files[i];
        uint8_t* e = &disk.image[8 * 256 + 16 * i];
        std::copy(f.name.begin(), f.name.end(), e);
        if (e[0] == 0) throw std::runtime_error("a name byte 0 of 0 ends the directory");
        e[9] = f.file ? 0x40 : 0x20;
        if (!f.file) continue;
        if (f.length == 0 || f.length > 0xFFFF) throw std::runtime_error("lengths of 1 to 65535");
        e[10] = static_cast<uint8_t>(f.length);
        e[11] = static_cast<uint8_t>(f.length >> 8);
        size_t blocks = (f.length + 4095) / 4096;
        if (used + blocks > free.size()) throw std::runtime_error("Walther disk full");
        e[15] = free[used];
        std::string data = test::pattern_bytes(f.length, f.seed);
        for (size_t b = 0; b < blocks; ++b) {
            uint8_t block = free[used + b];
            // Each block's map byte names the next block, and FFh marks the last. A file of 5000
            // bytes needs two blocks, so its first points to its second.
            map[block] = b + 1 < blocks ? free[used + b + 1] : 0xFF;
            std::string part = data.substr(b * 4096, 4096);
            std::copy(part.begin(), part.end(), disk.image.begin() + static_cast<long>(16u * block * 256));
        }
        used += blocks;
        std::string name;
        for (char c : f.name.substr(0, 8))
            if (letter_or_digit(c)) name += c;
        add(disk, name + ".wal", data);
    }
    return disk;
}

}  // namespace small_systems_disk
