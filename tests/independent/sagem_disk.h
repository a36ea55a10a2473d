// A second writer of SAGEM disks (256-byte sectors, 16 a track, 2 heads, 78 tracks), made
// from the formats' description alone. Both store files as chains of 1 KB blocks with
// big-endian words. Quadrige: a tree of directories of numbered entries, and per directory
// a descriptor table that gives each file its title; TTX 2000: a flat table of starts and
// titles.
// Extensions given by a format come out in small letters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace sagem_disk {

constexpr size_t SECTOR = 256;
constexpr size_t SECTORS = 2496;

struct Disk {
    std::vector<uint8_t> image = std::vector<uint8_t>(SECTORS * SECTOR, 0);
    std::map<std::string, std::string> expected;
};

inline void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline bool name_character(char c) {
    return c != ' ' && c != '.' && (std::string("\"!#$%&'()-@\\^_`{}~").find(c) != std::string::npos ||
                                    (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}
inline std::string sag_name(const std::string& title) {
    std::string name;
    for (size_t i = 0; i < title.size() && i < 34 && title[i] && name.size() < 8; ++i)
        if (name_character(title[i])) name += title[i];
    return name + ".sag";
}

// --- Quadrige ---

struct QFile {
    std::string name;    // as in the directory and the descriptor (at most 13 characters)
    std::string title;
    size_t blocks = 1;
    bool scattered = false;  // the chain runs over its blocks out of order
    uint32_t seed = 1;
};
struct QDirectory {
    std::string name;
    std::vector<QDirectory> subdirectories;
    std::vector<QFile> files;  // at most 5: the descriptor chain must lie in its first 255 bytes
};

class Quadrige {
public:
    Disk disk;

    void write(const std::string& label, const QDirectory& root) {
        uint8_t* s6 = sector(6);
        uint16_t r = directory(root, 0);
        put_be16(s6 + 186, r);
        std::copy(label.begin(), label.end(), s6 + 188);
    }

private:
    size_t next_ = 8;

    uint8_t* sector(size_t n) {
        if (n >= SECTORS) throw std::runtime_error("Quadrige disk full");
        return &disk.image[n * SECTOR];
    }
    size_t take(size_t count) {
        size_t at = next_;
        next_ += count;
        if (next_ > SECTORS) throw std::runtime_error("Quadrige disk full");
        return at;
    }

    // Directory a: its entries from sector a + 1, the "OMEGAindfms" entry numbered L above
    // them, the descriptor table at L + 5.
    uint16_t directory(const QDirectory& d, uint16_t parent) {
        size_t entries = 2 + d.subdirectories.size() + 1 + d.files.size();
        if (2 + d.subdirectories.size() >= 32) throw std::runtime_error("OMEGAindfms must lie in the first 32 entries");
        if (d.files.size() > 5) throw std::runtime_error("at most 5 files a directory");
        size_t sectors = (entries + 15) / 16 + 1;  // room for the entry of number 0 that ends them
        size_t a = take(1 + sectors + 9);
        size_t l = a + 1 + sectors;
        std::vector<std::pair<uint16_t, std::string>> list = {{static_cast<uint16_t>(a), "."},
                                                               {parent ? parent : static_cast<uint16_t>(a), ".."}};
        for (const auto& sub : d.subdirectories) list.push_back({directory(sub, static_cast<uint16_t>(a)), sub.name});
        list.push_back({static_cast<uint16_t>(l), "OMEGAindfms"});
        uint8_t* table = sector(l + 5);
        size_t record = 0;
        for (size_t i = 0; i < d.files.size(); ++i) {
            const auto& f = d.files[i];
            list.push_back({file(f), f.name});
            size_t next = record + 41 + f.name.size() + 1;
            put_be16(table + record + 2, static_cast<uint16_t>(next - 2));
            std::copy(f.title.begin(), f.title.end(), table + record + 6);
            std::copy(f.name.begin(), f.name.end(), table + record + 41);
            record = next;
        }
        if (record > 255) throw std::runtime_error("descriptor chain too long");
        table[0] = static_cast<uint8_t>(record);
        for (size_t i = 0; i < list.size(); ++i) {
            uint8_t* e = sector(a + 1 + i / 16) + (i % 16) * 16;
            put_be16(e, list[i].first);
            std::copy(list[i].second.begin(), list[i].second.end(), e + 2);
        }
        return static_cast<uint16_t>(a);
    }

    // File n: k0 in sector n + 1 at offset 44, block k at sector n + 3 + 4k.
    uint16_t file(const QFile& f) {
        size_t n = take(3 + 4 * f.blocks);
        std::vector<uint16_t> order;
        for (uint16_t k = 0; k < f.blocks; ++k) order.push_back(k);
        if (f.scattered) std::reverse(order.begin(), order.end());
        if (f.scattered && order.size() > 2) std::swap(order[0], order[1]);
        put_be16(sector(n + 1) + 44, order.at(0));
        std::string out;
        for (size_t i = 0; i < order.size(); ++i) {
            uint8_t* block = sector(n + 3 + 4u * order[i]);
            std::string data = test::pattern_bytes(1012, f.seed + static_cast<uint32_t>(i));
            put_be16(block, i + 1 < order.size() ? order[i + 1] : 0xFFFF);
            std::copy(data.begin(), data.end(), block + 11);
            out += data;
        }
        std::string name = sag_name(f.title);
        if (disk.expected.count(name)) throw std::runtime_error("use distinct titles");
        disk.expected[name] = out;
        return static_cast<uint16_t>(n);
    }
};

// --- TTX 2000 ---

struct TDocument {
    std::string title;
    std::vector<uint16_t> counts;  // data bytes of each block (at most 1013)
    uint32_t seed = 1;
};

// The whole disk: the structures 16 sectors in (B = 16).
inline Disk ttx2000(const std::vector<TDocument>& docs, bool end_with_blank = true) {
    Disk disk;
    const size_t b = 16;
    if (docs.size() > 13) throw std::runtime_error("13 documents at most");
    size_t next = b + 45;
    for (size_t k = 0; k < docs.size(); ++k) {
        const auto& d = docs[k];
        if (d.counts.empty()) throw std::runtime_error("a document has a block");
        if (*std::max_element(d.counts.begin(), d.counts.end()) > 1013) throw std::runtime_error("1013 bytes a block at most");
        size_t s = next - b - 3;
        put_be16(&disk.image[(b + 7) * SECTOR + 48 + 16 * k], static_cast<uint16_t>(s));
        std::copy(d.title.begin(), d.title.end(), &disk.image[(b + 13) * SECTOR + 86 * k + 6]);
        std::string out;
        // Blocks j of the document in the order 0, 2, 1, 3, 4, ...
        std::vector<uint16_t> order;
        for (uint16_t j = 0; j < d.counts.size(); ++j) order.push_back(j);
        if (order.size() > 2) std::swap(order[1], order[2]);
        for (size_t i = 0; i < order.size(); ++i) {
            size_t at = b + s + 3 + 4u * order[i];
            if (at + 4 > SECTORS) throw std::runtime_error("TTX 2000 disk full");
            uint8_t* block = &disk.image[at * SECTOR];
            put_be16(block, i + 1 < order.size() ? order[i + 1] : 0xFFFF);
            put_be16(block + 6, d.counts[i]);
            std::string data = test::pattern_bytes(d.counts[i], d.seed + static_cast<uint32_t>(i));
            std::copy(data.begin(), data.end(), block + 11);
            out += data;
        }
        next += 3 + 4 * d.counts.size();
        std::string name = sag_name(d.title);
        if (disk.expected.count(name)) throw std::runtime_error("use distinct titles");
        disk.expected[name] = out;
    }
    if (end_with_blank && docs.size() < 13) disk.image[(b + 13) * SECTOR + 86 * docs.size() + 6] = ' ';
    return disk;
}

}  // namespace sagem_disk
