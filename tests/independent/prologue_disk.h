// A second writer of Prologue disks, made from the format's description alone: directory
// groups of a 256-byte name table and 32 entries of 64 bytes; on the 640 KB disk a file is
// one run of 4 KB blocks, on the 1.2 and 1.44 MB disks a list of extents of allocation
// units (their count in sector 1), each read in 4 KB pieces up to eight or up to a piece
// that begins E5h E5h (free space, which comes out with the file).
// A trailing period of a name is dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace prologue_disk {

constexpr size_t PIECE = 4096;

struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

inline std::string kept(const std::string& s) {
    std::string out;
    for (char c : s)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    return out;
}

// A slot of the directory: a file, or a slot that holds none (a name but no data).
struct File {
    std::string name;        // 8 bytes of the name table
    std::string extension;   // 3 bytes (high-capacity disks)
    std::vector<size_t> extents;  // pieces of each extent (640 KB: one, the block count)
    bool in_use = true;      // false: a slot of no file
    bool end_mark = false;   // high-capacity: entry byte 0 is 0 (1.2 MB: the rest of the group
                             // is passed over; 1.44 MB: the disk ends)
    uint32_t seed = 1;
};

inline void put_name(uint8_t* table, size_t j, const std::string& name) {
    std::copy(name.begin(), name.begin() + static_cast<long>(std::min<size_t>(8, name.size())), table + 8 * j);
}

// 640 KB: 2560 sectors of 256 bytes. Slots go after the label (entry 0) in order.
inline Disk prologue_640(const std::string& label, const std::vector<File>& files) {
    Disk disk;
    disk.image.assign(2560 * 256, 0);
    size_t groups = (files.size() + 1 + 31) / 32;
    auto group_sector = [](size_t g) { return g == 0 ? size_t{4} : 14 + 9 * (g - 1); };
    // Data blocks (16 sectors each) after the directory and the empty group that ends it.
    size_t block = (group_sector(groups) + 9 + 15) / 16;
    for (size_t n = 0; n <= files.size(); ++n) {
        uint8_t* group = &disk.image[group_sector(n / 32) * 256];
        size_t j = n % 32;
        if (n == 0) {
            put_name(group, 0, label);
            continue;
        }
        const File& f = files[n - 1];
        put_name(group, j, f.name);
        if (!f.in_use) continue;
        if (f.name.empty() || f.name[0] == 0) throw std::runtime_error("a file needs a name");
        if (j == 0 && f.name[0] == 0) throw std::runtime_error("a group's first name ends the disk");
        uint8_t* entry = group + 256 + 64 * j;
        size_t blocks = f.extents.empty() ? 0 : f.extents[0];
        if (block + blocks > 160 || blocks > 255) throw std::runtime_error("Prologue 640 disk full");
        entry[7] = static_cast<uint8_t>(blocks);
        entry[9] = static_cast<uint8_t>(block);
        std::string data = test::pattern_bytes(blocks * PIECE, f.seed);
        std::copy(data.begin(), data.end(), disk.image.begin() + static_cast<long>(block * 16 * 256));
        block += blocks;
        std::string out = kept(f.name);
        if (disk.expected.count(out)) throw std::runtime_error("use distinct names");
        disk.expected[out] = data;
    }
    return disk;
}

// 1.2 MB (2400 sectors) and 1.44 MB (2880): `units` allocation units.
inline Disk prologue_hd(size_t total_sectors, uint16_t units, const std::string& label, const std::vector<File>& files) {
    Disk disk;
    disk.image.assign(total_sectors * 512, 0);
    disk.image[512] = static_cast<uint8_t>(units);
    disk.image[513] = static_cast<uint8_t>(units >> 8);
    const size_t per_unit = total_sectors / units;
    const size_t stream = 3 * 512;
    size_t groups = (files.size() + 1 + 31) / 32;
    size_t directory_end = (stream + 2304 * groups + 512 + 511) / 512 + 1;  // and the empty group after
    size_t unit = (directory_end - 1 + per_unit - 1) / per_unit + 1;
    size_t passed_over_to = 0;  // entries below this number are not read
    for (size_t n = 0; n <= files.size(); ++n) {
        uint8_t* group = &disk.image[stream + 2304 * (n / 32)];
        size_t j = n % 32;
        if (n == 0) {
            put_name(group, 0, label);
            group[256] = 0xFF;
            continue;
        }
        const File& f = files[n - 1];
        put_name(group, j, f.name);
        uint8_t* entry = group + 256 + 64 * j;
        entry[0] = 0x01;
        std::copy(f.extension.begin(), f.extension.end(), entry + 1);
        if (f.end_mark) {
            entry[0] = 0x00;
            passed_over_to = total_sectors == 2400 ? (n / 32 + 1) * 32 : SIZE_MAX;
        }
        if (!f.in_use || f.end_mark) continue;
        if (j == 0 && (f.name.empty() || f.name[0] == 0)) throw std::runtime_error("a group's first name ends the disk");
        if (f.extents.empty() || f.extents.size() > 18) throw std::runtime_error("1 to 18 extents");
        std::string out;
        for (size_t i = 0; i < f.extents.size(); ++i) {
            size_t pieces = f.extents[i];
            if (pieces == 0 || pieces > 8) throw std::runtime_error("an extent of 1 to 8 pieces");
            size_t sectors = (pieces + (pieces < 8 ? 1 : 0)) * 8;
            size_t first = per_unit * unit + 1;
            if (first + sectors > total_sectors) throw std::runtime_error("Prologue disk full");
            uint8_t* e = entry + 8 + 3 * i;
            e[0] = static_cast<uint8_t>((unit >> 8) | (i % 2 ? 0x80 : 0));  // bit 7 is no part of the unit
            e[1] = static_cast<uint8_t>(unit);
            e[2] = i + 1 < f.extents.size() ? 1 : 0;
            std::string data = test::pattern_bytes(pieces * PIECE, f.seed + static_cast<uint32_t>(i));
            for (size_t p = 0; p < pieces; ++p)
                if (static_cast<uint8_t>(data[p * PIECE]) == 0xE5) data[p * PIECE] = 0;
            // Fewer than eight pieces: the free space after them ends the extent.
            if (pieces < 8) data += std::string(PIECE, '\xE5');
            std::copy(data.begin(), data.end(), disk.image.begin() + static_cast<long>(first * 512));
            out += data;
            unit += (sectors + per_unit - 1) / per_unit;
        }
        std::string name = kept(f.name) + "." + kept(f.extension);
        if (name.back() == '.') name.pop_back();
        if (disk.expected.count(name)) throw std::runtime_error("use distinct names");
        if (n >= passed_over_to) disk.expected[name] = out;
    }
    return disk;
}

}  // namespace prologue_disk
