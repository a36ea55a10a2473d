// Second writers of Ericsson diskettes (directory entries pointing to an index sector of
// data-sector numbers) and of the two Alcatel formats: Alcatel Mail (a CP/M-like directory
// of 32 entries, 1024-byte blocks in two groups of eight) and Alcatel 7400 (chains of blocks
// with 16-byte headers, a directory and per-file extent lists built of them).
#pragma once

#include <string>
#include <vector>

#include "independent/second_sector_disk.h"

namespace second {

class EricssonDiskWriter {
public:
    EricssonDiskWriter() : disk_(512, 720) { disk_.put_bytes(2, 0, "ERICSSON DISK"); }

    // Data sectors are taken downwards from the end (fragmented) or upwards after the
    // directory. Returns what the reader must write: whole sectors.
    std::string add(const std::string& name, const std::string& data, bool downwards = false) {
        size_t sectors = std::max<size_t>(1, (data.size() + 511) / 512);
        if (sectors > 128) throw std::out_of_range("an index holds 128 sectors");
        size_t index = take(false);
        std::string out;
        for (size_t i = 0; i < sectors; ++i) {
            size_t lsn = take(downwards);
            std::string piece = data.substr(std::min(data.size(), 512 * i), 512);
            piece.resize(512, '\x1A');
            disk_.put_bytes(lsn, 0, piece);
            disk_.put32le(index, 4 * i, static_cast<uint32_t>(lsn));
            out += piece;
        }
        entry(name, index);
        return out;
    }
    void free_entry() { entry("\xFF" "DELETED", 0); }
    const SectorDisk& disk() const { return disk_; }

private:
    void entry(const std::string& name, size_t index) {
        size_t lsn = 6 + slot_ / 16, off = 32 * (slot_ % 16);
        if (lsn >= FIRST_DATA) throw std::out_of_range("fixture directory full");
        disk_.put_bytes(lsn, off, name.substr(0, 13));
        disk_.put16le(lsn, off + 18, static_cast<uint16_t>(index));
        ++slot_;
    }
    size_t take(bool downwards) {
        if (low_ >= high_) throw std::out_of_range("fixture disk full");
        return downwards ? --high_ : low_++;
    }
    static constexpr size_t FIRST_DATA = 10;  // four directory sectors
    SectorDisk disk_;
    size_t slot_ = 0;
    size_t low_ = FIRST_DATA, high_ = 720;
};

class AlcatelMailDiskWriter {
public:
    AlcatelMailDiskWriter() : disk_(256, 640) {
        for (size_t i = 0; i < 1024; ++i) disk_.put8(32 + i / 256, i % 256, 0xE5);
    }
    // A file of any number of extents of 16 blocks; slots name the directory entry of each
    // extent (empty: the next ones). Returns the whole blocks the reader must write.
    std::string add(const std::string& name, const std::string& type, const std::string& data,
                    std::vector<size_t> slots = {}, uint8_t user = 0, bool scattered = false) {
        size_t nblocks = (data.size() + 1023) / 1024;
        std::vector<size_t> blocks;
        for (size_t i = 0; i < nblocks; ++i) {
            size_t pick = scattered && free_.size() > 1 ? 1 : 0;
            if (free_.empty()) throw std::out_of_range("fixture disk full");
            blocks.push_back(free_[pick]);
            free_.erase(free_.begin() + static_cast<long>(pick));
        }
        std::string out;
        for (size_t i = 0; i < nblocks; ++i) {
            std::string piece = data.substr(1024 * i, 1024);
            piece.resize(1024, '\x1A');
            disk_.put_run(4 * blocks[i] + 32, piece);
            out += piece;
        }
        size_t extents = std::max<size_t>(1, (nblocks + 15) / 16);
        for (size_t x = 0; x < extents; ++x) {
            size_t slot = x < slots.size() ? slots[x] : next_slot_++;
            size_t lsn = 32 + slot / 8, off = 32 * (slot % 8);
            for (size_t i = 0; i < 32; ++i) disk_.put8(lsn, off + i, 0);
            disk_.put8(lsn, off, user);
            disk_.put_bytes(lsn, off + 1, (name + "        ").substr(0, 8) + (type + "   ").substr(0, 3));
            disk_.put8(lsn, off + 12, static_cast<uint8_t>(x));
            size_t first = 16 * x, count = std::min<size_t>(16, nblocks - std::min(nblocks, first));
            size_t bytes = std::min(data.size() - std::min(data.size(), first * 1024), size_t{16384});
            disk_.put8(lsn, off + 15, static_cast<uint8_t>(std::min<size_t>(0x80, (bytes + 127) / 128)));
            for (size_t i = 0; i < count; ++i) disk_.put8(lsn, off + 16 + i, static_cast<uint8_t>(blocks[first + i]));
        }
        return out;
    }
    void skip_slot() { ++next_slot_; }
    const SectorDisk& disk() const { return disk_; }

private:
    SectorDisk disk_;
    size_t next_slot_ = 0;
    std::vector<size_t> free_ = [] {
        std::vector<size_t> v;
        for (size_t b = 1; b < 152; ++b) v.push_back(b);
        return v;
    }();
};

class Alcatel7400DiskWriter {
public:
    Alcatel7400DiskWriter() : disk_(512, 1440) { disk_.put_bytes(4, 38, "ALCATEL 7400"); }

    // A file as data blocks of the given byte counts; its extent list in one-sector blocks.
    void add(const std::string& name16, const std::string& data, size_t block_bytes = 496 + 512 * 2) {
        std::vector<size_t> blocks;
        for (size_t pos = 0; pos < data.size() || (pos == 0 && blocks.empty()); pos += block_bytes) {
            std::string piece = data.substr(pos, block_bytes);
            blocks.push_back(put_block(piece));
            if (data.empty()) break;
        }
        // Extent list: 4 bytes, then 48-byte records; at most 10 records in a one-sector block.
        std::vector<std::string> list_blocks;
        for (size_t i = 0; i < blocks.size(); i += 10) {
            std::string part = i == 0 ? std::string(4, '\0') : "";
            for (size_t k = i; k < blocks.size() && k < i + 10; ++k) {
                std::string rec(48, '\0');
                rec[1] = static_cast<char>((blocks[k] + 1) & 0xFF);
                rec[2] = static_cast<char>((blocks[k] + 1) >> 8);
                part += rec;
            }
            list_blocks.push_back(part);
        }
        size_t first_list = chain(list_blocks, 1);
        std::string rec(48, '\0');
        rec[1] = static_cast<char>((first_list + 1) & 0xFF);
        rec[2] = static_cast<char>((first_list + 1) >> 8);
        for (size_t i = 0; i < 16 && i < name16.size(); ++i) rec[31 + i] = name16[i];
        directory_ += rec;
    }

    // The directory chain from LSN 5, in blocks of at most `per_block` records.
    SectorDisk disk(size_t per_block = 20) {
        std::vector<std::string> parts;
        std::string all = std::string(4, '\0') + directory_;
        size_t first = 4 + 48 * per_block;
        parts.push_back(all.substr(0, first));
        for (size_t pos = first; pos < all.size(); pos += 48 * per_block) parts.push_back(all.substr(pos, 48 * per_block));
        // The first block sits at LSN 5; the rest wherever the chain puts them.
        std::vector<size_t> lsns = {5};
        size_t reserve = sectors_for(parts[0].size());
        if (5 + reserve > FIRST_DATA) throw std::out_of_range("first directory block too long");
        for (size_t i = 1; i < parts.size(); ++i) lsns.push_back(take(sectors_for(parts[i].size())));
        for (size_t i = 0; i < parts.size(); ++i)
            write_block(lsns[i], parts[i], i + 1 < parts.size() ? lsns[i + 1] + 1 : 0);
        return disk_;
    }

private:
    static size_t sectors_for(size_t bytes) { return bytes <= 496 ? 1 : 1 + (bytes - 496 + 511) / 512; }

    size_t take(size_t sectors) {
        if (next_ + sectors > 1440) throw std::out_of_range("fixture disk full");
        size_t lsn = next_;
        next_ += sectors + 1;  // a sector apart: blocks never read on by mistake
        return lsn;
    }
    void write_block(size_t lsn, const std::string& data, size_t next_plus_1) {
        disk_.put32le(lsn, 4, static_cast<uint32_t>(next_plus_1));
        disk_.put16le(lsn, 8, static_cast<uint16_t>(data.size()));
        disk_.put_bytes(lsn, 16, data.substr(0, 496));
        if (data.size() > 496) disk_.put_run(lsn + 1, data.substr(496));
    }
    size_t put_block(const std::string& data) {
        size_t lsn = take(sectors_for(data.size()));
        write_block(lsn, data, 0);
        return lsn;
    }
    // Blocks chained in reverse disk order; returns the LSN of the first.
    size_t chain(const std::vector<std::string>& parts, size_t) {
        std::vector<size_t> lsns(parts.size());
        for (size_t i = parts.size(); i-- > 0;) lsns[i] = take(sectors_for(parts[i].size()));
        for (size_t i = 0; i < parts.size(); ++i)
            write_block(lsns[i], parts[i], i + 1 < parts.size() ? lsns[i + 1] + 1 : 0);
        return lsns[0];
    }

    static constexpr size_t FIRST_DATA = 12;
    SectorDisk disk_;
    std::string directory_;
    size_t next_ = FIRST_DATA;
};

}  // namespace second
