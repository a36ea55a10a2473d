// A second writer of the 720 KB Rank 6045 and Xerox Piano 3 disks, made from the format's
// description alone: a 12-bit allocation table in sectors 1-5, the main directory in
// sectors 11-17, cluster k at sector k + 16, and data sectors that carry their own byte
// count (Rank 6045: bytes 4-5, data from 6; Piano 3: bytes 0-1, data from 2).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rank_xerox_fat_disk {

constexpr size_t SECTOR = 512;
constexpr size_t SECTORS = 1440;
constexpr uint16_t LAST_CLUSTER = SECTORS - 16 - 1;

enum class System { rank_6045, piano };

// A file or a subdirectory of the tree; `name` is the raw name field (10 bytes for Rank
// 6045 from offset 1, 11 bytes for Piano 3 from offset 0), `out_name` what must come out.
struct Node {
    std::string name;
    std::string out_name;
    std::string data;
    std::vector<Node> children;
    bool directory = false;
    size_t chunk = 0;         // data bytes a sector (0: as many as fit)
    uint8_t kind = 1;         // Rank 6045: 1 file, 0Dh directory; others are slots of nothing
    bool no_output = false;   // an entry the reader passes over
};

// The order in which free clusters are handed out.
enum class Order { ascending, interleaved, from_the_end };

class Writer {
public:
    Writer(System system, Order order) : system_(system), image_(SECTORS * SECTOR, 0) {
        std::vector<uint16_t> all;
        for (uint16_t k = 2; k <= LAST_CLUSTER; ++k) all.push_back(k);
        if (order == Order::interleaved) {
            std::stable_partition(all.begin(), all.end(), [](uint16_t k) { return k % 2 == 0; });
        } else if (order == Order::from_the_end) {
            std::reverse(all.begin(), all.end());
        }
        free_ = all;
        set_fat(0, 0xFF9);
        set_fat(1, 0xFFF);
    }

    void label(const std::string& text) { std::copy(text.begin(), text.end(), image_.begin() + 31); }

    // Lays the main directory: its 112 slots in order.
    void root(const std::vector<Node>& entries) {
        if (entries.size() > 7 * 16) throw std::runtime_error("main directory full");
        for (size_t i = 0; i < entries.size(); ++i) {
            uint8_t* e = &image_[(11 + i / 16) * SECTOR + (i % 16) * 32];
            entry(e, entries[i]);
        }
    }

    const std::vector<uint8_t>& image() const { return image_; }
    const std::map<std::string, std::string>& expected() const { return expected_; }
    size_t free_clusters() const { return free_.size() - used_; }

private:
    System system_;
    std::vector<uint8_t> image_;
    std::vector<uint16_t> free_;
    size_t used_ = 0;
    std::map<std::string, std::string> expected_;

    void set_fat(uint16_t n, uint16_t value) {
        uint8_t* fat = &image_[SECTOR];
        size_t at = n * 3u / 2u;
        if (n % 2 == 0) {
            fat[at] = static_cast<uint8_t>(value);
            fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | (value >> 8));
        } else {
            fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | ((value & 0x0F) << 4));
            fat[at + 1] = static_cast<uint8_t>(value >> 4);
        }
    }

    std::vector<uint16_t> chain(size_t clusters) {
        if (used_ + clusters > free_.size()) throw std::runtime_error("disk full");
        std::vector<uint16_t> c(free_.begin() + static_cast<long>(used_), free_.begin() + static_cast<long>(used_ + clusters));
        used_ += clusters;
        for (size_t i = 0; i < c.size(); ++i) set_fat(c[i], i + 1 < c.size() ? c[i + 1] : 0xFFF);
        return c;
    }
    uint8_t* cluster(uint16_t k) { return &image_[(k + 16u) * SECTOR]; }

    void entry(uint8_t* e, const Node& n) {
        if (system_ == System::rank_6045) {
            e[0] = n.directory ? 0x0D : n.kind;
            std::copy(n.name.begin(), n.name.end(), e + 1);
        } else {
            std::copy(n.name.begin(), n.name.end(), e);
            if (n.directory) e[0] = 0x0D;
        }
        if (n.directory) {
            size_t sectors = std::max<size_t>(1, (n.children.size() + 15) / 16);
            auto c = chain(sectors);
            e[26] = static_cast<uint8_t>(c[0]);
            e[27] = static_cast<uint8_t>(c[0] >> 8);
            for (size_t i = 0; i < n.children.size(); ++i) entry(cluster(c[i / 16]) + (i % 16) * 32, n.children[i]);
            return;
        }
        if (n.no_output) return;
        if (expected_.count(n.out_name)) throw std::runtime_error("use distinct names");
        expected_[n.out_name] = n.data;
        size_t room = system_ == System::rank_6045 ? 506 : 510;
        size_t chunk = n.chunk ? n.chunk : room;
        if (n.data.empty()) {
            if (system_ == System::piano) throw std::runtime_error("Piano 3 files have a cluster");
            return;  // first cluster 0
        }
        auto c = chain((n.data.size() + chunk - 1) / chunk);
        e[26] = static_cast<uint8_t>(c[0]);
        e[27] = static_cast<uint8_t>(c[0] >> 8);
        for (size_t i = 0; i < c.size(); ++i) {
            std::string part = n.data.substr(i * chunk, chunk);
            uint8_t* s = cluster(c[i]);
            size_t count_at = system_ == System::rank_6045 ? 4 : 0;
            uint16_t count = static_cast<uint16_t>(part.size());
            if (system_ == System::rank_6045) count |= static_cast<uint16_t>((i % 16) << 12);  // top bits do not count
            s[count_at] = static_cast<uint8_t>(count);
            s[count_at + 1] = static_cast<uint8_t>(count >> 8);
            std::copy(part.begin(), part.end(), s + count_at + 2);
            if (system_ == System::rank_6045) std::fill(s, s + 4, static_cast<uint8_t>(0xA0 + i % 16));
        }
    }
};

}  // namespace rank_xerox_fat_disk
