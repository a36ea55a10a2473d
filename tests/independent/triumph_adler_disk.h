// Second writer of Triumph-Adler diskettes: the BSM100 directory of counted sectors and
// contiguous files that carry their own length, and the SE510 / ST2 CP/M-like directory on
// an image in side order (every side-0 track, then every side-1 track).
#pragma once

#include <string>
#include <vector>

#include "independent/second_sector_disk.h"

namespace second {

// The characters foreign names keep.
inline bool in_name_characters(unsigned char c) {
    static const std::string SET =
        "\"!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\^_`abcdefghijklmnopqrstuvwxyz{}~";
    return c != 0 && SET.find(static_cast<char>(c)) != std::string::npos;
}

inline std::string filtered_name(const std::string& raw, size_t limit) {
    std::string out;
    for (unsigned char c : raw) {
        if (c == 0) break;
        if (in_name_characters(c)) out += static_cast<char>(c);
        if (out.size() == limit) break;
    }
    return out;
}

struct BsmFile {
    std::string name;  // 16-byte field
    std::string data;  // bytes 16-17 are replaced by the length
};

class BsmDiskWriter {
public:
    BsmDiskWriter() : disk_(512, 1600) {}

    // Puts a file at the next free allocation unit and its entry in the given directory sector
    // (2 to 15) and slot; the sector's count covers every slot used so far.
    std::string add(const BsmFile& f, size_t dir_lsn, size_t slot, size_t gap_units = 0) {
        std::string data = f.data;
        if (data.size() < 18) data.resize(18, '\0');
        uint16_t length = static_cast<uint16_t>(f.data.size());
        data[16] = static_cast<char>(length);
        data[17] = static_cast<char>(length >> 8);
        next_unit_ += gap_units;
        size_t lsn = next_unit_ * 4;
        size_t sectors = (f.data.size() + 511) / 512;
        std::string on_disk = data;
        on_disk.resize(std::max<size_t>(sectors, 1) * 512, '\x2E');
        disk_.put_run(lsn, on_disk);
        next_unit_ += (std::max<size_t>(sectors, 1) + 3) / 4;
        if (next_unit_ > 255) throw std::out_of_range("fixture beyond the units an entry can name");
        disk_.put_bytes(dir_lsn, 32 * slot, f.name.substr(0, 16));
        disk_.put8(dir_lsn, 32 * slot + 17, static_cast<uint8_t>(lsn / 4));
        count_[dir_lsn] = std::max(count_[dir_lsn], slot + 1);
        disk_.put8(dir_lsn, 506, static_cast<uint8_t>(count_[dir_lsn]));
        return on_disk.substr(0, sectors * 512);
    }
    // An entry the count does not cover, or a counted one that is empty.
    void stale_entry(size_t dir_lsn, size_t slot, const std::string& name) {
        disk_.put_bytes(dir_lsn, 32 * slot, name);
        disk_.put8(dir_lsn, 32 * slot + 17, 10);
    }
    void count(size_t dir_lsn, size_t n) {
        count_[dir_lsn] = n;
        disk_.put8(dir_lsn, 506, static_cast<uint8_t>(n));
    }
    const SectorDisk& disk() const { return disk_; }

private:
    SectorDisk disk_;
    size_t next_unit_ = 4;  // units 0-3 hold the directory
    std::map<size_t, size_t> count_;
};

enum class TaFamily { Se510, St2 };

struct TaFile {
    std::string name, type;  // space-padded to 8 and 3 by the writer
    std::string data;
    uint8_t user = 0;
};

class TaDiskWriter {
public:
    explicit TaDiskWriter(TaFamily f)
        : family_(f), block_(f == TaFamily::Se510 ? 4096 : 2048),
          disk_(512, (f == TaFamily::Se510 ? 79 : 40) * 2 * 10) {
        for (size_t i = 0; i < block_; ++i) disk_.put8(20 + i / 512, i % 512, 0xE5);
    }

    size_t block_size() const { return block_; }
    size_t block_count() const { return (disk_.bytes().size() - 10240) / block_; }

    // One entry per 16 blocks; the data sit in whole blocks, taken in the order given or
    // from the free list (scattered: every other free block).
    std::vector<std::string> add(const TaFile& f, bool scattered = false) {
        size_t nblocks = (f.data.size() + block_ - 1) / block_;
        std::vector<size_t> blocks;
        for (size_t i = 0; i < nblocks; ++i) {
            size_t pick = scattered && free_.size() > 1 ? 1 : 0;
            if (free_.empty()) throw std::out_of_range("fixture disk full");
            blocks.push_back(free_[pick]);
            free_.erase(free_.begin() + static_cast<long>(pick));
        }
        std::vector<std::string> outputs;
        for (size_t x = 0; x * 16 < nblocks || (x == 0 && nblocks == 0); ++x) {
            size_t e = 32 * slot_++;
            if (e >= block_) throw std::out_of_range("fixture directory full");
            size_t lsn = 20 + e / 512, off = e % 512;
            disk_.put8(lsn, off, f.user);
            std::string name = (f.name + "        ").substr(0, 8) + (f.type + "   ").substr(0, 3);
            disk_.put_bytes(lsn, off + 1, name);
            disk_.put8(lsn, off + 12, static_cast<uint8_t>(x));
            for (size_t i = 12; i < 32; ++i) disk_.put8(lsn, off + i, i == 12 ? static_cast<uint8_t>(x) : 0);
            std::string out;
            for (size_t i = 0; i < 16 && 16 * x + i < nblocks; ++i) {
                size_t b = blocks[16 * x + i];
                disk_.put8(lsn, off + 16 + i, static_cast<uint8_t>(b));
                std::string piece = f.data.substr(block_ * (16 * x + i), block_);
                piece.resize(block_, '\x1A');
                disk_.put_run(20 + b * block_ / 512, piece);
                out += piece;
            }
            outputs.push_back(out);
        }
        return outputs;
    }
    const SectorDisk& disk() const { return disk_; }
    // The same disk with its tracks in logical order (cylinder by cylinder, side 0 then 1), as
    // a plain copy of the diskette holds them.
    SectorDisk logical_order() const {
        size_t cylinders = disk_.sectors() / 20;
        SectorDisk out(512, disk_.sectors());
        const auto& b = disk_.bytes();
        for (size_t t = 0; t < 2 * cylinders; ++t) {
            size_t side = t < cylinders ? 0 : 1, cylinder = t % cylinders;
            out.put_run((2 * cylinder + side) * 10, std::string(b.begin() + static_cast<long>(t * 5120),
                                                                b.begin() + static_cast<long>((t + 1) * 5120)));
        }
        return out;
    }

private:
    TaFamily family_;
    size_t block_;
    SectorDisk disk_;  // in side order, as the reader takes an image
    size_t slot_ = 0;
    std::vector<size_t> free_ = [] {
        std::vector<size_t> v;
        for (size_t b = 1; b < 195; ++b) v.push_back(b);
        return v;
    }();
};

}  // namespace second
