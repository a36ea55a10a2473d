// A second writer of the Rank Xerox 6085, 6030/40 and 640/645 disks, made from the
// formats' description alone. 6085: a run of areas, each opened by a header sector;
// 6030/40: a directory of start blocks and lengths, blocks that carry their own counts;
// 640/645: 256-byte sectors named by track and sector, chained directory and data.
// Extensions given by a format come out in small letters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace rank_office_disk {

struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

inline bool letter_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// --- Rank 6085 ---

struct Area {
    bool document = true;
    uint16_t sectors = 2;  // header included
    std::string name;      // in its second sector, offset 34
    uint32_t seed = 1;
};

// The 5.25-inch image begins with cylinder 1 (702 sectors, areas from sector 0); the
// 3.5-inch one with cylinder 0 (2880 sectors, areas from sector 36). `terminate` ends the
// run with an empty header; without it the areas must reach the end of the disk.
inline Disk rank_6085(bool three_and_a_half, const std::vector<Area>& areas, bool terminate = true) {
    Disk disk;
    size_t total = three_and_a_half ? 2880 : 702;
    size_t at = three_and_a_half ? 36 : 0;
    disk.image.assign(total * 512, 0);
    std::vector<std::pair<size_t, std::string>> documents;
    for (const auto& a : areas) {
        if (at + a.sectors > total || a.sectors == 0) throw std::runtime_error("6085 area does not fit");
        std::string bytes = test::pattern_bytes(a.sectors * 512u, a.seed);
        uint8_t* h = reinterpret_cast<uint8_t*>(bytes.data());
        h[258] = static_cast<uint8_t>((a.sectors - 1) >> 8);
        h[259] = static_cast<uint8_t>(a.sectors - 1);
        h[264] = 0x01;
        h[265] = 0x00;
        h[268] = a.document ? 0x08 : 0x09;
        h[269] = 0x04;
        if (a.document) {
            // A one-sector area's name is read from the sector after it: the next header.
            if (a.sectors >= 2) {
                std::fill(h + 512 + 34, h + 512 + 34 + a.name.size() + 1, 0);
                std::copy(a.name.begin(), a.name.end(), h + 512 + 34);
            }
            documents.push_back({at, bytes});
        }
        std::copy(bytes.begin(), bytes.end(), disk.image.begin() + static_cast<long>(at * 512));
        at += a.sectors;
    }
    if (terminate) {
        if (at >= total) throw std::runtime_error("no room for the end of the run");
        std::fill(disk.image.begin() + static_cast<long>(at * 512), disk.image.begin() + static_cast<long>(at * 512 + 512), 0);
    } else if (at != total) {
        throw std::runtime_error("an unterminated run must fill the disk");
    }
    for (const auto& [first, bytes] : documents) {
        std::string name;
        for (size_t i = (first + 1) * 512 + 34; i < (first + 2) * 512 && disk.image[i]; ++i) {
            char c = static_cast<char>(disk.image[i]);
            if (letter_or_digit(c) && name.size() < 8) name += c;
        }
        name = (name.empty() ? "_" : name) + ".vpt";
        if (disk.expected.count(name)) throw std::runtime_error("use distinct names");
        disk.expected[name] = bytes;
    }
    return disk;
}

// --- Rank 6030/40 ---

struct File6030 {
    std::string name;      // 8 bytes at offset 0
    std::string out_name;
    std::string data;
    size_t chunk = 510;    // data bytes a block
    uint8_t first = 0;     // a first byte that makes the slot no file (0: the name's)
    uint16_t start = 0;    // for slots that are no file: any start block
};

inline Disk rank_6030(const std::vector<File6030>& files, uint16_t first_block = 23) {
    Disk disk;
    disk.image.assign(1440 * 512, 0);
    uint32_t block = first_block;
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        if (i >= 28 * 16) throw std::runtime_error("6030 directory full");
        uint8_t* e = &disk.image[11 * 512 + i * 32];
        std::copy(f.name.begin(), f.name.end(), e);
        if (f.first) {
            e[0] = f.first;
            e[26] = static_cast<uint8_t>(f.start);
            e[27] = static_cast<uint8_t>(f.start >> 8);
            continue;
        }
        size_t blocks = (f.data.size() + f.chunk - 1) / f.chunk;
        if (f.data.size() > 0xFFFF || block + 16 + blocks > 1440) throw std::runtime_error("6030 file does not fit");
        e[26] = static_cast<uint8_t>(block);
        e[27] = static_cast<uint8_t>(block >> 8);
        e[28] = static_cast<uint8_t>(f.data.size());
        e[29] = static_cast<uint8_t>(f.data.size() >> 8);
        for (size_t k = 0; k < blocks; ++k) {
            std::string part = f.data.substr(k * f.chunk, f.chunk);
            uint8_t* s = &disk.image[(block + 16 + k) * 512];
            s[0] = static_cast<uint8_t>(part.size());
            s[1] = static_cast<uint8_t>(part.size() >> 8);
            std::copy(part.begin(), part.end(), s + 2);
        }
        block += static_cast<uint32_t>(blocks);
        if (disk.expected.count(f.out_name)) throw std::runtime_error("use distinct names");
        disk.expected[f.out_name] = f.data;
    }
    return disk;
}

// --- Rank 640/645 ---

struct File640 {
    std::string name;      // 12 bytes from entry offset 1
    std::string out_name;
    std::string data;
    size_t chunk = 248;    // data bytes a sector
    bool empty_sector = false;  // a sector of no data bytes inside the chain
    bool no_file = false;  // a slot with byte 1 not above 20h
};

struct Address {
    uint8_t track;
    uint8_t sector;
};

class Writer640 {
public:
    Disk disk;

    // Sectors handed out from the end of the disk backwards, or every third one.
    explicit Writer640(bool scattered) {
        disk.image.assign(40 * 16 * 256, 0);
        for (int n = 40 * 16 - 1; n >= 0; --n)
            if (n != 17 * 16) free_.push_back(Address{static_cast<uint8_t>(n / 16), static_cast<uint8_t>(n % 16 + 1)});
        if (scattered)
            std::stable_partition(free_.begin(), free_.end(), [](Address a) { return (a.track * 16 + a.sector) % 3 == 0; });
    }
    uint8_t* at(Address a) { return &disk.image[(a.track * 16u + a.sector - 1u) * 256u]; }

    // Directory sectors of `per_sector` entries each (at most 13).
    // With `first_zero` each sector's first entry has byte 0 zero, which only later entries
    // are tested for.
    void write(const std::string& label, const std::vector<File640>& files, size_t per_sector = 13, bool first_zero = false) {
        uint8_t* l = at({17, 1});
        std::copy(label.begin(), label.end(), l);
        std::vector<Address> dirs;
        for (size_t i = 0; i < std::max<size_t>(1, (files.size() + per_sector - 1) / per_sector); ++i) dirs.push_back(take());
        l[11] = dirs[0].track;
        l[12] = dirs[0].sector;
        int counter = 0;
        for (size_t d = 0; d < dirs.size(); ++d) {
            uint8_t* s = at(dirs[d]);
            if (d + 1 < dirs.size()) {
                s[2] = dirs[d + 1].track;
                s[3] = dirs[d + 1].sector;
            }
            for (size_t i = 0; i < per_sector && d * per_sector + i < files.size(); ++i) {
                const auto& f = files[d * per_sector + i];
                uint8_t* e = s + 8 + 19 * i;
                e[0] = first_zero && i == 0 ? 0x00 : 0x01;
                std::fill(e + 1, e + 13, ' ');
                std::copy(f.name.begin(), f.name.end(), e + 1);
                if (f.no_file) {
                    e[1] = 0x20;
                    continue;
                }
                ++counter;
                std::string name = f.out_name.empty() ? "D1F" + std::to_string(counter) + ".645" : f.out_name;
                if (disk.expected.count(name)) throw std::runtime_error("use distinct names");
                disk.expected[name] = f.data;
                Address first = chain(f);
                e[13] = first.track;
                e[14] = first.sector;
            }
        }
    }

private:
    std::vector<Address> free_;
    size_t used_ = 0;

    Address take() {
        if (used_ >= free_.size()) throw std::runtime_error("640 disk full");
        return free_[used_++];
    }

    Address chain(const File640& f) {
        std::vector<std::string> parts;
        for (size_t at_data = 0; at_data < f.data.size(); at_data += f.chunk) {
            parts.push_back(f.data.substr(at_data, f.chunk));
            if (parts.size() == 1 && f.empty_sector) parts.push_back("");
        }
        if (parts.empty()) parts.push_back("");
        std::vector<Address> sectors;
        for (size_t i = 0; i < parts.size(); ++i) sectors.push_back(take());
        for (size_t i = 0; i < parts.size(); ++i) {
            uint8_t* s = at(sectors[i]);
            if (i + 1 < parts.size()) {
                s[2] = sectors[i + 1].track;
                s[3] = sectors[i + 1].sector;
            }
            s[4] = static_cast<uint8_t>(parts[i].size());
            std::copy(parts[i].begin(), parts[i].end(), s + 8);
        }
        return sectors[0];
    }
};

}  // namespace rank_office_disk
