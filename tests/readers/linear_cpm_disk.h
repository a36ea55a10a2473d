// A CP/M-like disk whose block b lies in the sectors from a fixed first one, one after the
// other, block 0 holding the directory: entries written byte by byte, blocks in turn.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sector_image.h"
#include "support.h"

namespace test {

class LinearCpmDisk {
public:
    LinearCpmDisk(size_t first_sector, size_t sector_size, size_t sectors, size_t block_size, size_t entries)
        : first_(first_sector * sector_size), block_size_(block_size), entries_(entries),
          bytes_(sectors * sector_size, 0),
          next_block_((entries * 32 + block_size - 1) / block_size) {
        std::fill_n(bytes_.begin() + static_cast<long>(first_), entries * 32, uint8_t{0xE5});
    }

    uint8_t* entry(size_t i) { return bytes_.data() + first_ + 32 * i; }
    uint8_t* block(size_t b) { return bytes_.data() + first_ + b * block_size_; }

    // Entry i: user, the 11 name bytes, extent, record count, blocks in their slots.
    void set_entry(size_t i, uint8_t user, const std::string& name11, uint8_t extent, uint8_t records,
                   const std::vector<uint8_t>& slots) {
        uint8_t* e = entry(i);
        std::fill(e, e + 32, 0);
        e[0] = user;
        std::copy_n(name11.begin(), std::min<size_t>(11, name11.size()), e + 1);
        e[12] = extent;
        e[15] = records;
        std::copy(slots.begin(), slots.end(), e + 16);
    }
    // The next free block, filled with data (padded with 1Ah).
    uint8_t add_block(const std::string& data) {
        auto b = static_cast<uint8_t>(next_block_++);
        std::string bytes = data.substr(0, block_size_);
        bytes.resize(block_size_, '\x1A');
        std::copy(bytes.begin(), bytes.end(), block(b));
        return b;
    }
    // data in as many new blocks as it needs; their numbers.
    std::vector<uint8_t> add_blocks(const std::string& data) {
        std::vector<uint8_t> numbers;
        for (size_t at = 0; at < data.size(); at += block_size_) numbers.push_back(add_block(data.substr(at)));
        return numbers;
    }
    // What a file of these bytes comes out as: whole blocks.
    std::string whole_blocks(const std::string& data) const {
        std::string s = data;
        s.resize((data.size() + block_size_ - 1) / block_size_ * block_size_, '\x1A');
        return s;
    }
    std::vector<uint8_t>& bytes() { return bytes_; }
    // The files the entry's parse lists on this disk, each rebuilt from its pieces alone.
    std::vector<std::string> rebuilt(int format, uint16_t sector_size) const {
        SectorImage image(0, 0);
        image.bytes = bytes_;
        return rebuilt_from_pieces(image, format, sector_size);
    }

private:
    size_t first_;
    size_t block_size_;
    size_t entries_;
    std::vector<uint8_t> bytes_;
    size_t next_block_;
};

// "NAME    EXT": an 8 + 3 field, blank-padded.
inline std::string name11(const std::string& name, const std::string& type) {
    std::string n = name.substr(0, 8);
    n.resize(8, ' ');
    std::string t = type.substr(0, 3);
    t.resize(3, ' ');
    return n + t;
}

}  // namespace test
