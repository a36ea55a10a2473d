// Second writers of Finalyze images (tracks counted from side 1, a file index of 9-byte
// entries, chains of sectors carrying 252 bytes each) and of Panasonic W 1030 / KW1000
// diskettes (a 12-bit FAT and a 112-entry directory at fixed places, 1024-byte clusters).
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "independent/second_sector_disk.h"

namespace second {

class FinalyzeDiskWriter {
public:
    FinalyzeDiskWriter() : disk_(256, 80 * 16) {
        // The index occupies sectors 1 to 8 of the system's track 0.
        for (size_t s = 1; s <= 8; ++s) used_.push_back({0, s});
    }

    // A chain of sectors in the system's own track numbering; scattered chains jump from the
    // end of the disk to the start. Returns the 252-byte pieces the reader writes.
    std::string add(const std::string& name4, const std::string& data, bool scattered = false) {
        size_t sectors = std::max<size_t>(1, (data.size() + 251) / 252);
        std::vector<std::pair<size_t, size_t>> chain;
        for (size_t i = 0; i < sectors; ++i) chain.push_back(take(scattered && i % 2 == 1));
        std::string out;
        for (size_t i = 0; i < sectors; ++i) {
            auto [t, s] = chain[i];
            auto [nt, ns] = i + 1 < sectors ? chain[i + 1] : chain[i];
            size_t at = offset(t, s);
            std::string piece = data.substr(std::min(data.size(), 252 * i), 252);
            piece.resize(252, '\0');
            put(at, std::string(1, '\x00') + '\x00' + static_cast<char>(nt) + static_cast<char>(ns) + piece);
            out += piece;
        }
        std::string entry;
        entry += static_cast<char>(chain[0].first);
        entry += static_cast<char>(chain[0].second);
        entry += (name4 + "    ").substr(0, 4);
        entry += "abc";
        add_entry(entry);
        return out;
    }
    void free_entry() { add_entry(std::string("\x05\x07    abc", 9)); }
    const SectorDisk& disk() const { return disk_; }

    // Byte offset in the image (plain logical order) of track t, sector s of the system's
    // numbering: tracks 0-39 are side 1, tracks 40-79 side 0.
    static size_t offset(size_t t, size_t s) {
        size_t image_track = t < 40 ? 2 * t + 1 : 2 * (t - 40);
        return image_track * 4096 + (s - 1) * 256;
    }

private:
    void put(size_t at, const std::string& bytes) { disk_.put_run(at / 256, bytes); }
    void add_entry(const std::string& e) {
        if (index_.size() + 9 > 2048) throw std::out_of_range("fixture index full");
        index_ += e;
        put(offset(0, 1), index_);
    }
    std::pair<size_t, size_t> take(bool from_end) {
        for (size_t k = 0; k < 80 * 16; ++k) {
            size_t n = from_end ? 80 * 16 - 1 - k : k;
            std::pair<size_t, size_t> ts = {n / 16, n % 16 + 1};
            if (std::find(used_.begin(), used_.end(), ts) == used_.end()) {
                used_.push_back(ts);
                return ts;
            }
        }
        throw std::out_of_range("fixture disk full");
    }
    SectorDisk disk_;
    std::string index_;
    std::vector<std::pair<size_t, size_t>> used_;
};

// The Brother EM2000 is the single-sector-cluster sibling: FAT at LSN 1-2, a directory of
// 64 entries at LSN 5-8, cluster n at LSN n + 7.
enum class PanasonicModel { W1030, Kw1000, BrotherEm2000 };

struct PanasonicFile {
    std::string name, type;  // 8 and 3, space-padded by the writer
    std::string data;
    uint8_t first_byte = 0;  // 0: the name's own; otherwise put into byte 0 (E5h: deleted)
};

class PanasonicDiskWriter {
public:
    explicit PanasonicDiskWriter(PanasonicModel m)
        : disk_(512, m == PanasonicModel::W1030 ? 1440 : m == PanasonicModel::Kw1000 ? 720 : 360),
          fat_first_(1), fat_sectors_(m == PanasonicModel::W1030 ? 3 : 2), dir_(m == PanasonicModel::W1030 ? 7 : 5),
          data_(m == PanasonicModel::W1030 ? 14 : m == PanasonicModel::Kw1000 ? 12 : 9),
          cluster_(m == PanasonicModel::BrotherEm2000 ? 512 : 1024),
          entries_(m == PanasonicModel::BrotherEm2000 ? 64 : 112), clusters_((disk_.sectors() - data_) / (cluster_ / 512)) {
        fat_.assign(fat_sectors_ * 512, 0);
        set_fat(0, 0xFF9);
        set_fat(1, 0xFFF);
    }

    // A file in a chain of clusters; scattered chains take every other free cluster.
    void add(const PanasonicFile& f, bool scattered = false) {
        size_t n = (f.data.size() + cluster_ - 1) / cluster_;
        std::vector<size_t> chain;
        for (size_t c = next_; chain.size() < n; ++c) {
            if (c >= clusters_ + 2) throw std::out_of_range("fixture disk full");
            if (taken_.count(c)) continue;
            if (scattered && (c - next_) % 2 == 1) continue;
            chain.push_back(c);
            taken_.insert(c);
        }
        while (taken_.count(next_)) ++next_;
        for (size_t i = 0; i < n; ++i) {
            set_fat(chain[i], i + 1 < n ? static_cast<uint16_t>(chain[i + 1]) : 0xFFF);
            std::string piece = f.data.substr(cluster_ * i, cluster_);
            piece.resize(cluster_, '\xF6');
            disk_.put_run((chain[i] - 2) * (cluster_ / 512) + data_, piece);
        }
        size_t e = 32 * slot_++;
        if (e >= entries_ * 32) throw std::out_of_range("fixture directory full");
        std::string nt = (f.name + "        ").substr(0, 8) + (f.type + "   ").substr(0, 3);
        disk_.put_bytes(dir_ + e / 512, e % 512, nt);
        if (f.first_byte) disk_.put8(dir_ + e / 512, e % 512, f.first_byte);
        disk_.put16le(dir_ + e / 512, e % 512 + 26, static_cast<uint16_t>(n ? chain[0] : 0));
        disk_.put32le(dir_ + e / 512, e % 512 + 28, static_cast<uint32_t>(f.data.size()));
    }
    size_t cluster_size() const { return cluster_; }
    size_t free_clusters() const { return clusters_ - taken_.size(); }
    SectorDisk disk() {
        for (size_t i = 0; i < fat_.size(); ++i) {
            disk_.put8(fat_first_ + i / 512, i % 512, fat_[i]);
            disk_.put8(fat_first_ + fat_sectors_ + i / 512, i % 512, fat_[i]);  // the second copy
        }
        return disk_;
    }

private:
    void set_fat(size_t n, uint16_t v) {
        size_t at = n * 3 / 2;
        if (n % 2 == 0) {
            fat_[at] = static_cast<uint8_t>(v);
            fat_[at + 1] = static_cast<uint8_t>((fat_[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
        } else {
            fat_[at] = static_cast<uint8_t>((fat_[at] & 0x0F) | ((v << 4) & 0xF0));
            fat_[at + 1] = static_cast<uint8_t>(v >> 4);
        }
    }
    SectorDisk disk_;
    size_t fat_first_, fat_sectors_, dir_, data_, cluster_, entries_, clusters_;
    std::vector<uint8_t> fat_;
    std::set<size_t> taken_;
    size_t next_ = 2;
    size_t slot_ = 0;
};

}  // namespace second
