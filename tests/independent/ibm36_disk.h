// A second writer of IBM System/36 diskette images (77 cylinders, two sides), made from
// the format's description alone: an EBCDIC label in logical sector 6 names the one output
// file, which holds every sector from cylinder 1 on up to a sector that begins DBh 6Dh B6h.
// Extensions given by a format come out in small letters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace ibm36_disk {

struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

inline uint8_t ebcdic(char c) {
    if (c >= 'A' && c <= 'I') return static_cast<uint8_t>(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') return static_cast<uint8_t>(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') return static_cast<uint8_t>(0xE2 + (c - 'S'));
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(0xF0 + (c - '0'));
    if (c == 0) return 0;
    throw std::runtime_error("label of capitals and digits");
}

// `data_sectors` sectors from cylinder 1 on carry data; the next one holds the end mark
// (none when the data fills the disk). An empty label gives FICHIER1.
inline Disk ibm36(size_t sector_size, const std::string& label, size_t data_sectors) {
    const size_t per_track = sector_size == 1024 ? 8 : 26;
    const size_t total = 77 * 2 * per_track;
    Disk disk;
    disk.image.resize(total * sector_size);
    std::string noise = test::pattern_bytes(disk.image.size(), static_cast<uint32_t>(sector_size));
    std::copy(noise.begin(), noise.end(), disk.image.begin());
    uint8_t* l = &disk.image[6 * sector_size];
    for (size_t i = 0; i < 8; ++i) l[i] = i < label.size() ? ebcdic(label[i]) : 0;
    // The rest of the label sector is EBCDIC text too (blanks here), as on the system's own.
    std::fill(l + 8, l + sector_size, 0x40);
    const size_t first = 2 * per_track;
    if (first + data_sectors > total) throw std::runtime_error("IBM 36 disk full");
    for (size_t s = first; s < total; ++s)
        if (disk.image[s * sector_size] == 0xDB) disk.image[s * sector_size] = 0;  // no mark by chance
    if (first + data_sectors < total) {
        uint8_t* m = &disk.image[(first + data_sectors) * sector_size];
        m[0] = 0xDB;
        m[1] = 0x6D;
        m[2] = 0xB6;
    }
    std::string name = label.substr(0, label.find('\0'));
    // The name without a label is a fixed one, not built with the extension.
    disk.expected[name.empty() ? "FICHIER1.DAT" : name + ".dat"] =
        std::string(disk.image.begin() + static_cast<long>(first * sector_size),
                    disk.image.begin() + static_cast<long>((first + data_sectors) * sector_size));
    return disk;
}

}  // namespace ibm36_disk
