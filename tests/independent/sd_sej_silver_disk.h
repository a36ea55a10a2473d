// A second writer of SD 380/385, SEJ and Silver Reed disk images, made from the formats'
// description alone. SD 380/385: tracks of 9 x 512 bytes alternating sides, a directory of
// 32-byte entries, files of a 4-sector header block and data sectors that begin with their
// own address. SEJ: 256-byte sectors, a directory found by its first bytes "9{", groups of
// 12 entry blocks, files as runs of 256-byte units. Silver Reed: tracks of five 1024-byte
// sectors recorded in the order 0, 3, 1, 4, 2, a directory of extents of 2 KB blocks.
// Names come out without a catalogue extension; a trailing period is dropped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace sd_sej_silver_disk {

struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

inline bool letter_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Letters and digits, a period before the ninth, 12 characters at most; `stop` ends it.
inline std::string dotted(const std::string& s, char stop) {
    std::string out;
    size_t taken = 0;
    for (char c : s) {
        if (c == stop || c == 0) break;
        if (!letter_or_digit(c) || out.size() >= 12) continue;
        if (taken == 8) out += '.';
        out += c;
        ++taken;
    }
    return out;
}

// --- SD 380/385 ---

struct FileSd {
    std::string name;  // 24 bytes
    size_t sectors = 1;  // data sectors after the header block
    uint32_t seed = 1;
};

// Files one after the other from track 1 of the copy; each header block and the free
// space after the last file begin with three blanks, which end the file before.
inline Disk sd380(const std::vector<FileSd>& files) {
    Disk disk;
    std::vector<uint8_t> copy(160 * 4608, 0);
    size_t at = 9;  // sector number in the copy: 9 T + S
    for (size_t i = 0; i < files.size(); ++i) {
        const FileSd& f = files[i];
        if (i >= 127) throw std::runtime_error("127 entries at most");
        uint8_t* e = &copy[512 + 32 * i];
        e[0] = 'F';
        e[1] = 'I';
        std::string field = f.name;
        field.resize(24, ' ');
        std::copy(field.begin(), field.end(), e + 2);
        if (at + 4 + f.sectors + 1 > 160 * 9) throw std::runtime_error("SD disk full");
        e[26] = static_cast<uint8_t>(at / 9);
        e[27] = static_cast<uint8_t>(at % 9);
        e[29] = 1;
        std::string header = test::pattern_bytes(2048, f.seed);
        std::fill(header.begin(), header.begin() + 3, ' ');
        std::copy(header.begin(), header.end(), copy.begin() + static_cast<long>(at * 512));
        std::string out = header;
        std::copy(field.begin(), field.end(), out.begin() + 256);
        at += 4;
        for (size_t k = 0; k < f.sectors; ++k, ++at) {
            std::string data = test::pattern_bytes(512, f.seed + 1 + static_cast<uint32_t>(k));
            data[0] = static_cast<char>(at / 9);
            data[1] = static_cast<char>(at % 9);
            std::copy(data.begin(), data.end(), copy.begin() + static_cast<long>(at * 512));
            out += data;
        }
        std::string name = dotted(field, '\0');
        if (name.empty() || disk.expected.count(name)) throw std::runtime_error("use distinct names");
        disk.expected[name] = out;
    }
    std::fill(copy.begin() + static_cast<long>(at * 512), copy.begin() + static_cast<long>(at * 512 + 3), ' ');
    // The entry after the last: blanks in its bytes 0 and 1 end the directory.
    copy[512 + 32 * files.size()] = ' ';
    copy[512 + 32 * files.size() + 1] = ' ';
    // The image alternates the sides: its track 2c is side 0 of cylinder c, 2c + 1 side 1.
    disk.image.assign(copy.size(), 0);
    for (size_t t = 0; t < 160; ++t) {
        size_t from = t < 80 ? t : t - 80;
        size_t to = t < 80 ? 2 * from : 2 * from + 1;
        std::copy(copy.begin() + static_cast<long>(t * 4608), copy.begin() + static_cast<long>((t + 1) * 4608),
                  disk.image.begin() + static_cast<long>(to * 4608));
    }
    return disk;
}

// --- SEJ ---

struct FileSej {
    std::string name;  // from entry offset 5
    size_t units = 1;  // of 256 bytes
    bool empty_entry = false;
    uint32_t seed = 1;
};

// The directory at block `search` (512 bytes) or later, after `skip` blocks that do not
// begin with "9{".
inline Disk sej(const std::string& label, const std::vector<FileSej>& files, size_t skip) {
    Disk disk;
    disk.image.assign(2464 * 256, 0);
    const size_t search = 4;  // in units of 256 bytes
    disk.image[3] = static_cast<uint8_t>(search);
    std::copy(label.begin(), label.end(), disk.image.begin() + 21);
    size_t dir = search * 256 + 512 * skip;
    for (size_t s = 0; s < skip; ++s) disk.image[search * 256 + 512 * s] = '9';  // "9" but not "9{"
    size_t groups = (files.size() + 1 + 11) / 12;
    size_t unit = (dir + groups * (12 * 512 + 6144)) / 256 + 1;
    auto entry = [&](size_t i) { return &disk.image[dir + (i / 12) * (12 * 512 + 6144) + (i % 12) * 512]; };
    for (size_t i = 0; i < files.size(); ++i) {
        const FileSej& f = files[i];
        uint8_t* e = entry(i);
        e[0] = 0x39;
        e[1] = 0x7B;
        e[2] = f.empty_entry ? 0 : 1;
        e[4] = '@';
        std::copy(f.name.begin(), f.name.end(), e + 5);
        if (f.empty_entry) continue;
        if ((unit + f.units) * 256 > disk.image.size() || f.units > 0xFFFF) throw std::runtime_error("SEJ disk full");
        e[112] = static_cast<uint8_t>(f.units);
        e[113] = static_cast<uint8_t>(f.units >> 8);
        e[122] = static_cast<uint8_t>(unit);
        e[123] = static_cast<uint8_t>(unit >> 8);
        std::string data = test::pattern_bytes(f.units * 256, f.seed);
        std::copy(data.begin(), data.end(), disk.image.begin() + static_cast<long>(unit * 256));
        unit += f.units;
        // Files whose extension (after the last period) is SYS are the system's own.
        std::string ext = f.name.rfind('.') == std::string::npos ? "" : f.name.substr(f.name.rfind('.') + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        if (ext == "SYS") continue;
        std::string name = dotted(f.name, '\0');
        if (name.empty() || disk.expected.count(name)) throw std::runtime_error("use distinct names");
        disk.expected[name] = data;
    }
    // The entry after the last: byte 5 zero ends the directory.
    uint8_t* end = entry(files.size());
    end[0] = 0x39;
    end[1] = 0x7B;
    end[2] = 1;
    return disk;
}

// --- Silver Reed ---

struct FileSilver {
    std::string name;  // 11 bytes: 8 and 3
    size_t blocks = 1;  // 1 to 16 blocks of 2048 bytes
    uint8_t kind = 0;   // 0 = a file
    uint32_t seed = 1;
};

inline Disk silver_reed(const std::vector<FileSilver>& files, bool scattered) {
    Disk disk;
    std::vector<uint8_t> copy(80 * 5120, 0);
    std::vector<size_t> blocks;
    for (size_t n = 2; n < (copy.size() - 20480) / 2048; ++n) blocks.push_back(n);
    if (scattered) std::reverse(blocks.begin(), blocks.end());
    size_t used = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const FileSilver& f = files[i];
        if (i >= 95) throw std::runtime_error("95 entries at most");
        uint8_t* e = &copy[20480 + 32 * i];
        e[0] = f.kind;
        std::string field = f.name;
        field.resize(11, ' ');
        std::copy(field.begin(), field.end(), e + 1);
        if (f.blocks < 1 || f.blocks > 16 || used + f.blocks > blocks.size()) throw std::runtime_error("bad Silver Reed file");
        std::string out;
        for (size_t j = 0; j < f.blocks; ++j) {
            size_t n = blocks[used++];
            e[16 + j] = static_cast<uint8_t>(n);
            std::string data = test::pattern_bytes(2048, f.seed + static_cast<uint32_t>(j));
            std::copy(data.begin(), data.end(), copy.begin() + static_cast<long>(20480 + 2048 * n));
            out += data;
        }
        if (f.kind != 0) continue;
        std::string name = dotted(field, ' ');
        if (name.empty() || disk.expected.count(name)) throw std::runtime_error("use distinct names");
        disk.expected[name] = out;
    }
    copy[20480 + 32 * files.size() + 1] = 0xE5;
    // Logical sectors 0 to 4 of a track are the image's slots 0, 2, 4, 1, 3.
    const size_t slot_of[5] = {0, 2, 4, 1, 3};
    disk.image.assign(copy.size(), 0);
    for (size_t t = 0; t < 80; ++t)
        for (size_t k = 0; k < 5; ++k)
            std::copy(copy.begin() + static_cast<long>(t * 5120 + k * 1024), copy.begin() + static_cast<long>(t * 5120 + (k + 1) * 1024),
                      disk.image.begin() + static_cast<long>(t * 5120 + slot_of[k] * 1024));
    return disk;
}

}  // namespace sd_sej_silver_disk
