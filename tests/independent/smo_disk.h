// A second writer of SMO disks (256-byte sectors, 2 heads), made from the formats'
// description alone. M-France 4 and 2/3: directory entries point to a header sector, which
// points to a chain of map sectors of extents, each written as whole sectors. Wordplex S9:
// a directory of documents, a one-byte-per-block map, blocks of 6 sectors, and a sector
// whose byte 255 is FFh ending what is written of its block.
// Extensions given by a format come out in small letters; a trailing period is dropped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace smo_disk {

constexpr size_t SECTOR = 256;

struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

inline void put_le16(uint8_t* p, size_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Letters and digits of the 8 name bytes, bit 7 cleared; a zero byte or "/" ends it.
inline std::string smo_name(const std::string& field) {
    std::string name;
    for (size_t i = 0; i < field.size() && i < 8; ++i) {
        char c = static_cast<char>(field[i] & 0x7F);
        if (c == 0 || c == '/') break;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
    }
    return name;
}

// --- M-France ---

struct MFile {
    std::string name;               // 8 bytes
    std::vector<size_t> lengths;    // byte length of each extent
    size_t per_map = 62;            // extents a map sector
    bool scattered = false;         // the extents out of disk order
    uint32_t seed = 1;
};

class MFrance {
public:
    // mf4: 80 tracks of 16 sectors, directory chain from sector 1; else 35 tracks of 15,
    // one directory sector named in sector 3.
    explicit MFrance(bool mf4) : mf4_(mf4), total_(mf4 ? 2560 : 2100) { disk.image.assign(total_ * SECTOR, 0); }

    Disk disk;

    // Directory sectors of `per_sector` entries each (at most 12). With `first_zero` the
    // first entry has name byte 0 zero (an empty name, which only one file can have).
    void write(const std::string& label, const std::vector<MFile>& files, size_t per_sector = 12, bool first_zero = false) {
        std::copy(label.begin(), label.end(), at(0) + 4);
        size_t sectors = std::max<size_t>(1, (files.size() + per_sector - 1) / per_sector);
        if (!mf4_ && sectors > 1) throw std::runtime_error("M-France 2/3 has one directory sector");
        std::vector<size_t> dirs;
        for (size_t i = 0; i < sectors; ++i) dirs.push_back(take(1));
        put_le16(at(mf4_ ? 1 : 3) + 34, dirs[0]);
        for (size_t d = 0; d < dirs.size(); ++d) {
            uint8_t* s = at(dirs[d]);
            if (mf4_ && d + 1 < dirs.size()) put_le16(s + 6, dirs[d + 1]);
            for (size_t i = 0; i < per_sector && d * per_sector + i < files.size(); ++i) {
                const MFile& f = files[d * per_sector + i];
                uint8_t* e = s + 8 + 20 * i;
                std::copy(f.name.begin(), f.name.end(), e);
                if (first_zero && d == 0 && i == 0) e[0] = 0;
                put_le16(e + 16, file(f));
                // An empty name is the bare extension, which comes out with "_" in front.
                std::string name = smo_name(first_zero && d == 0 && i == 0 ? std::string(1, '\0') : f.name);
                name = (name.empty() ? "_" : name) + ".smo";
                if (disk.expected.count(name)) throw std::runtime_error("use distinct names");
                disk.expected[name] = out_;
            }
        }
    }

private:
    bool mf4_;
    size_t total_;
    size_t next_ = 8;
    std::string out_;

    uint8_t* at(size_t n) { return &disk.image[n * SECTOR]; }
    size_t take(size_t n) {
        size_t first = next_;
        next_ += n;
        if (next_ > total_) throw std::runtime_error("SMO disk full");
        return first;
    }

    size_t file(const MFile& f) {
        size_t header = take(1);
        size_t maps = std::max<size_t>(1, (f.lengths.size() + f.per_map - 1) / f.per_map);
        std::vector<size_t> map_sectors;
        for (size_t i = 0; i < maps; ++i) map_sectors.push_back(take(1));
        put_le16(at(header) + 34, map_sectors[0]);
        // Extents laid on the disk, in reverse order when scattered.
        std::vector<size_t> firsts(f.lengths.size());
        std::vector<size_t> order;
        for (size_t i = 0; i < f.lengths.size(); ++i) order.push_back(i);
        if (f.scattered) std::reverse(order.begin(), order.end());
        std::vector<std::string> data(f.lengths.size());
        for (size_t i : order) {
            size_t sectors = std::max<size_t>(1, (f.lengths[i] + SECTOR - 1) / SECTOR);
            firsts[i] = take(sectors);
            data[i] = test::pattern_bytes(sectors * SECTOR, f.seed + static_cast<uint32_t>(i));
            std::copy(data[i].begin(), data[i].end(), at(firsts[i]));
        }
        out_.clear();
        for (size_t m = 0; m < maps; ++m) {
            uint8_t* s = at(map_sectors[m]);
            size_t from = m * f.per_map;
            size_t count = std::min(f.per_map, f.lengths.size() - std::min(from, f.lengths.size()));
            put_le16(s + 2, count);
            if (m + 1 < maps) put_le16(s + 6, map_sectors[m + 1]);
            for (size_t j = 0; j < count; ++j) {
                put_le16(s + 8 + 4 * j, firsts[from + j]);
                put_le16(s + 10 + 4 * j, f.lengths[from + j]);
                out_ += data[from + j];
            }
        }
        return header;
    }
};

// --- Wordplex S9 ---

struct WBlock {
    int mark = -1;  // the sector (0-5) whose byte 255 is FFh, or none
};
struct WDocument {
    std::string name;
    std::vector<WBlock> blocks;
    uint8_t kind = 8;
    uint32_t seed = 1;
};

// Directory sectors 6, 7, ... (12 entries each); blocks of 6 sectors from block 2, chained
// in the map of sector 1 in the order given by `scattered`.
inline Disk wordplex(const std::string& label, const std::vector<std::vector<WDocument>>& sectors, bool scattered = false) {
    Disk disk;
    disk.image.assign(2100 * SECTOR, 0);
    std::fill(disk.image.begin() + 14, disk.image.begin() + 26, ' ');
    std::copy(label.begin(), label.end(), disk.image.begin() + 14);
    if (sectors.size() > 6) throw std::runtime_error("the directory fills block 1 at most");
    uint8_t* map = &disk.image[SECTOR];
    size_t next_block = 2;
    bool reading = true;
    for (size_t d = 0; d < sectors.size(); ++d) {
        if (sectors[d].size() > 12) throw std::runtime_error("12 entries a sector");
        uint8_t* dir = &disk.image[(6 + d) * SECTOR];
        bool last_marked = false;
        for (size_t i = 0; i < sectors[d].size(); ++i) {
            const WDocument& doc = sectors[d][i];
            uint8_t* e = dir + 20 * i;
            std::copy(doc.name.begin(), doc.name.end(), e);
            e[12] = doc.kind;
            e[18] = static_cast<uint8_t>(doc.blocks.size());
            std::vector<size_t> chain;
            for (size_t k = 0; k < doc.blocks.size(); ++k) chain.push_back(next_block + k);
            if (scattered && chain.size() > 1) std::reverse(chain.begin() + 1, chain.end());
            next_block += doc.blocks.size();
            if (next_block > 127) throw std::runtime_error("first blocks are signed bytes");
            e[13] = static_cast<uint8_t>(chain.empty() ? 0 : chain[0]);
            std::string out;
            bool marked = false;
            for (size_t k = 0; k < chain.size(); ++k) {
                if (k + 1 < chain.size()) map[2 + chain[k]] = static_cast<uint8_t>(chain[k + 1]);
                std::string bytes = test::pattern_bytes(6 * SECTOR, doc.seed + static_cast<uint32_t>(k));
                for (size_t s = 0; s < 6; ++s) bytes[s * SECTOR + 255] = static_cast<char>(s);
                const int mark = doc.blocks[k].mark;
                if (mark >= 0) {
                    bytes[static_cast<size_t>(mark) * SECTOR + 255] = '\xFF';
                    marked = true;
                }
                std::copy(bytes.begin(), bytes.end(), disk.image.begin() + static_cast<long>(6 * chain[k] * SECTOR));
                out += bytes.substr(0, mark >= 0 ? (static_cast<size_t>(mark) + 1) * SECTOR : 6 * SECTOR);
            }
            if (doc.kind != 8) continue;
            last_marked = marked;
            if (!reading) continue;
            std::string name = smo_name(doc.name);
            if (name.empty() || disk.expected.count(name)) throw std::runtime_error("use distinct names");
            disk.expected[name] = out;
        }
        // The directory goes on past a sector only when its last document met no end mark.
        if (last_marked) reading = false;
        if (sectors[d].size() < 12 && d + 1 < sectors.size()) throw std::runtime_error("only the last sector is short");
    }
    size_t n = 0;
    for (const auto& s : sectors) n += s.size();
    if (n % 12 != 0 || sectors.empty()) disk.image[(6 + sectors.size() - (n % 12 ? 1 : 0)) * SECTOR + 20 * (n % 12)] = 0xFF;
    else if (sectors.size() < 6) disk.image[(6 + sectors.size()) * SECTOR] = 0xFF;
    return disk;
}

}  // namespace smo_disk
