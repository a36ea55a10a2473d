// Second writer of Olivetti ETV 300 / ET 115, ETV 25/35, WP1 and CWP1 diskettes: a
// CP/M-like directory of 64 entries in block 0 (and 1), blocks spread over the tracks
// through the 2:1 interleave of each family.
#pragma once

#include <string>
#include <vector>

#include "independent/second_sector_disk.h"

namespace second {

enum class EtvFamily { Etv300, Etv25, Wp1, Cwp1 };

struct EtvFile {
    std::string name;  // 8 bytes, space-padded by the writer
    std::string type;  // 3 bytes
    std::string data;
    uint8_t user = 0;
};

class EtvDiskWriter {
public:
    // An ETV 300 image is either the whole diskette or a copy from its track 1 on (the
    // diskette's data area begins on track 2).
    explicit EtvDiskWriter(EtvFamily family, bool from_track_1 = false)
        : family_(family), data_track_(from_track_1 ? 1 : 2),
          disk_(256, total_sectors(family) - (family == EtvFamily::Etv300 && from_track_1 ? 18 : 0)) {
        for (size_t e = 0; e < 64; ++e)
            for (size_t i = 0; i < 32; ++i) dir_[32 * e + i] = 0xE5;
    }

    size_t block_size() const { return family_ == EtvFamily::Etv300 ? 1024 : 2048; }
    size_t blocks_per_extent() const { return family_ == EtvFamily::Cwp1 ? 8 : 16; }
    size_t first_data_block() const { return family_ == EtvFamily::Etv300 ? 2 : 1; }
    size_t block_count() const {
        switch (family_) {
        case EtvFamily::Etv300: return 38 * 18 / 4;
        case EtvFamily::Etv25:
        case EtvFamily::Wp1: return (80 * 16 - 16) / 8;
        case EtvFamily::Cwp1: return (80 * 32 - 32) / 8;
        }
        return 0;
    }

    // The blocks a file's data goes to, in file order, each taken from the free list.
    std::vector<size_t> take_blocks(size_t count, bool scattered) {
        std::vector<size_t> out;
        for (size_t i = 0; i < count; ++i) {
            if (scattered && free_.size() > 1) {
                // Every other free block: the file interleaves with the next one.
                out.push_back(free_[1]);
                free_.erase(free_.begin() + 1);
            } else {
                if (free_.empty()) throw std::out_of_range("fixture disk full");
                out.push_back(free_.front());
                free_.erase(free_.begin());
            }
        }
        return out;
    }

    // Lays out a file in extents; entry_order lists, per extent, the directory slot it goes to
    // (empty: the next free slots in order).
    void add(const EtvFile& f, bool scattered = false, std::vector<size_t> slots = {}) {
        if (free_.empty() && next_block_ == 0) init_free();
        size_t bs = block_size();
        size_t nblocks = (f.data.size() + bs - 1) / bs;
        auto blocks = take_blocks(nblocks, scattered);
        for (size_t i = 0; i < nblocks; ++i) {
            std::string piece = f.data.substr(i * bs, bs);
            piece.resize(bs, '\x1A');
            write_block(blocks[i], piece);
        }
        size_t per = blocks_per_extent();
        size_t extents = nblocks == 0 ? 1 : (nblocks + per - 1) / per;
        for (size_t x = 0; x < extents; ++x) {
            size_t slot = x < slots.size() ? slots[x] : next_slot_++;
            size_t e = 32 * slot;
            dir_[e] = f.user;
            std::string name = (f.name + "        ").substr(0, 8), type = (f.type + "   ").substr(0, 3);
            for (size_t i = 0; i < 8; ++i) dir_[e + 1 + i] = static_cast<uint8_t>(name[i]);
            for (size_t i = 0; i < 3; ++i) dir_[e + 9 + i] = static_cast<uint8_t>(type[i]);
            dir_[e + 12] = static_cast<uint8_t>(x);
            dir_[e + 13] = 0;
            dir_[e + 14] = 0;
            size_t first = x * per, count = std::min(per, nblocks - std::min(nblocks, first));
            size_t bytes_left = f.data.size() - std::min(f.data.size(), first * bs);
            size_t records = x + 1 < extents ? 0x80 : std::min<size_t>(0x80, (bytes_left + 127) / 128);
            dir_[e + 15] = static_cast<uint8_t>(records);
            for (size_t i = 0; i < 16; ++i) dir_[e + 16 + i] = 0;
            for (size_t i = 0; i < count; ++i) {
                uint16_t b = static_cast<uint16_t>(blocks[first + i]);
                if (family_ == EtvFamily::Cwp1) {
                    dir_[e + 16 + 2 * i] = static_cast<uint8_t>(b);
                    dir_[e + 17 + 2 * i] = static_cast<uint8_t>(b >> 8);
                } else {
                    dir_[e + 16 + i] = static_cast<uint8_t>(b);
                }
            }
        }
    }

    // A raw directory entry (a deleted one, or any bytes a test wants there).
    void raw_entry(size_t slot, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size() && i < 32; ++i) dir_[32 * slot + i] = bytes[i];
    }
    void skip_slots(size_t n) { next_slot_ += n; }

    SectorDisk disk() {
        std::string dir(dir_, dir_ + 2048);
        if (family_ == EtvFamily::Etv300) {
            write_block(0, dir.substr(0, 1024));
            write_block(1, dir.substr(1024));
        } else {
            write_block(0, dir);
        }
        return disk_;
    }

    // What the reader writes for a file: whole blocks.
    std::string expected(const std::string& data) const {
        std::string out = data;
        size_t bs = block_size();
        out.resize((data.size() + bs - 1) / bs * bs, '\x1A');
        return out;
    }

private:
    static size_t total_sectors(EtvFamily f) {
        switch (f) {
        case EtvFamily::Etv300: return 40 * 18;
        case EtvFamily::Etv25:
        case EtvFamily::Wp1: return 80 * 16;
        case EtvFamily::Cwp1: return 80 * 32;
        }
        return 0;
    }

    void init_free() {
        for (size_t b = first_data_block(); b < block_count(); ++b) free_.push_back(b);
        next_block_ = 1;
    }

    // The logical sector (image order) of data-area sector index k.
    size_t lsn_of(size_t k) const {
        static const size_t T[32] = {1,  3,  5,  7,  9,  11, 13, 15, 2,  4,  6,  8,  10, 12, 14, 16,
                                     17, 19, 21, 23, 25, 27, 29, 31, 18, 20, 22, 24, 26, 28, 30, 32};
        switch (family_) {
        case EtvFamily::Etv300: {
            size_t p = k % 18, id = p < 9 ? 2 * p + 1 : 2 * p - 16;
            return 18 * (k / 18 + data_track_) + id - 1;
        }
        case EtvFamily::Etv25:
        case EtvFamily::Wp1: return 16 * (k / 16) + T[k % 16] - 1;
        case EtvFamily::Cwp1: return 32 * (k / 32) + T[k % 32] - 1;
        }
        return 0;
    }

    void write_block(size_t b, const std::string& data) {
        size_t spb = block_size() / 256;
        size_t base = family_ == EtvFamily::Etv300 ? 4 * b : family_ == EtvFamily::Cwp1 ? 8 * b + 32 : 8 * b + 16;
        for (size_t i = 0; i < spb; ++i) disk_.put_bytes(lsn_of(base + i), 0, data.substr(256 * i, 256));
    }

    EtvFamily family_;
    size_t data_track_;
    SectorDisk disk_;
    uint8_t dir_[2048];
    std::vector<size_t> free_;
    size_t next_block_ = 0;
    size_t next_slot_ = 0;
};

}  // namespace second
