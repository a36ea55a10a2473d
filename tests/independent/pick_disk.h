// A second writer of Pick disks, made from the format's description alone: no directory,
// one file after another from sector 0, each a header sector (its name at offset 42), data
// sectors of 500 bytes after a 12-byte header, and an "EOF" sector.
// Extensions given by a format come out in small letters.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace pick_disk {

struct File {
    std::string name;     // up to 11 bytes at header offset 42
    std::string out_name;
    size_t sectors = 1;   // data sectors
    uint32_t seed = 1;
};

struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

// With `last_open` the last file has no "EOF" sector: it runs to the end of the disk and
// must fill it.
inline Disk write(size_t total_sectors, const std::vector<File>& files, bool last_open = false) {
    Disk disk;
    disk.image.assign(total_sectors * 512, 0);
    size_t at = 0;
    auto sector = [&]() {
        if (at >= total_sectors) throw std::runtime_error("Pick disk full");
        return &disk.image[512 * at++];
    };
    for (size_t f = 0; f < files.size(); ++f) {
        const auto& file = files[f];
        uint8_t* header = sector();
        std::string noise = test::pattern_bytes(512, file.seed + 1000);
        std::copy(noise.begin(), noise.end(), header);
        header[0] = 'H';
        std::fill(header + 42, header + 53, 0);
        std::copy(file.name.begin(), file.name.end(), header + 42);
        std::string out;
        for (size_t k = 0; k < file.sectors; ++k) {
            uint8_t* s = sector();
            std::string bytes = test::pattern_bytes(512, file.seed + static_cast<uint32_t>(k));
            bytes[0] = 'D';  // never "EOF"
            std::copy(bytes.begin(), bytes.end(), s);
            out += bytes.substr(12);
        }
        if (!(last_open && f + 1 == files.size())) {
            uint8_t* eof = sector();
            eof[0] = 'E';
            eof[1] = 'O';
            eof[2] = 'F';
        } else if (at != total_sectors) {
            throw std::runtime_error("an open last file must fill the disk");
        }
        if (disk.expected.count(file.out_name)) throw std::runtime_error("use distinct names");
        disk.expected[file.out_name] = out;
    }
    if (at < total_sectors) {
        uint8_t* end = sector();  // where a header is expected: the end of the disk
        end[0] = 'E';
        end[1] = 'O';
        end[2] = 'F';
    }
    return disk;
}

}  // namespace pick_disk
