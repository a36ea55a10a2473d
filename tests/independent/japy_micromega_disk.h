// Second writers of Japy 61/66 diskettes (a directory of 28-byte entries, chains of list
// sectors naming the data sectors, an image that begins with track 1), Japy Top62 diskettes
// (counted directory sectors, documents of 4096 bytes) and Micromega diskettes (a Unix-style
// file system 10 blocks in, root entries paired with inodes by position).
#pragma once

#include <string>
#include <vector>

#include "independent/second_sector_disk.h"

namespace second {

class Japy61DiskWriter {
public:
    Japy61DiskWriter() : disk_(256, 79 * 16) { disk_.put_bytes(2, 16, "JAPY DISK 01"); }

    // list_per_sector: sector numbers put in each list sector; every list but the last is full
    // (126), as the reader joins their number fields whole.
    void add(const std::string& name12, const std::string& data, size_t list_per_sector = 126, bool downwards = false) {
        size_t sectors = (data.size() + 255) / 256;
        std::vector<size_t> data_lsns;
        for (size_t i = 0; i < sectors; ++i) {
            size_t n = take(downwards);
            std::string piece = data.substr(256 * i, 256);
            piece.resize(256, '\x1A');
            disk_.put_bytes(n, 0, piece);
            data_lsns.push_back(n);
        }
        std::vector<size_t> lists;
        for (size_t i = 0; i < std::max<size_t>(1, (sectors + list_per_sector - 1) / list_per_sector); ++i) lists.push_back(take(false));
        if (lists.size() > 6) throw std::out_of_range("a chain holds 6 list sectors");
        for (size_t l = 0; l < lists.size(); ++l) {
            for (size_t k = 0; k < list_per_sector && l * list_per_sector + k < sectors; ++k)
                disk_.put16le(lists[l], 2 + 2 * k, static_cast<uint16_t>(data_lsns[l * list_per_sector + k]));
            // The last list ends its chain with 0, or with a negative number.
            disk_.put16le(lists[l], 254, static_cast<uint16_t>(l + 1 < lists.size() ? lists[l + 1] : (l % 2 ? 0 : 0xFFFF)));
        }
        size_t e = 28 + 28 * count_;
        auto put16 = [&](size_t at, uint16_t v) {
            disk_.put8(2 + at / 256, at % 256, static_cast<uint8_t>(v));
            disk_.put8(2 + (at + 1) / 256, (at + 1) % 256, static_cast<uint8_t>(v >> 8));
        };
        put16(e, static_cast<uint16_t>(lists[0]));
        put16(e + 2, static_cast<uint16_t>(sectors));
        put16(e + 4, static_cast<uint16_t>(data.size() - 256 * (sectors ? sectors - 1 : 0)));
        for (size_t i = 0; i < 12 && i < name12.size(); ++i) disk_.put8(2 + (e + 16 + i) / 256, (e + 16 + i) % 256, static_cast<uint8_t>(name12[i]));
        ++count_;
        put16(0, static_cast<uint16_t>(count_));
    }
    // An entry after the counted ones that ends the directory with a negative word, counted.
    void end_marker() {
        size_t e = 28 + 28 * count_;
        disk_.put8(2 + e / 256, e % 256, 0xFF);
        disk_.put8(2 + (e + 1) / 256, (e + 1) % 256, 0xFF);
        disk_.put16le(2, 0, static_cast<uint16_t>(count_ + 5));
    }
    const SectorDisk& disk() const { return disk_; }

private:
    size_t take(bool downwards) {
        if (low_ >= high_) throw std::out_of_range("fixture disk full");
        return downwards ? --high_ : low_++;
    }
    SectorDisk disk_;
    size_t count_ = 0;
    size_t low_ = 13, high_ = 79 * 16;
};

class JapyTop62DiskWriter {
public:
    JapyTop62DiskWriter() : disk_(512, 1600) {}

    // An entry at a directory sector (2 to 15) and slot; kind 1 = document, 0 = free,
    // other = used but not a document. Counts cover the entries that are not free.
    std::string add(size_t lsn, size_t slot, const std::string& name16, const std::string& data, uint8_t kind = 1) {
        std::string doc = data;
        doc.resize(4096, '\0');
        size_t unit = next_unit_;
        next_unit_ += 2;
        if (unit * 4 + 8 > 1600) throw std::out_of_range("fixture disk full");
        disk_.put_run(unit * 4, doc);
        disk_.put_bytes(lsn, 32 * slot, name16.substr(0, 16));
        disk_.put16le(lsn, 32 * slot + 17, static_cast<uint16_t>(unit));
        disk_.put8(lsn, 32 * slot + 19, kind);
        if (kind != 0) disk_.put8(lsn, 506, static_cast<uint8_t>(++count_[lsn]));
        return doc;
    }
    const SectorDisk& disk() const { return disk_; }

private:
    SectorDisk disk_;
    size_t next_unit_ = 5;
    std::map<size_t, size_t> count_;
};

struct MicromegaEntry {
    std::string name;       // 14 bytes at most
    std::string data;       // whole blocks come out
    uint16_t mode = 0x81B6;  // the inode's mode
    bool used = true;        // byte 1 of the entry (the inode number's low byte) not 0
};

class MicromegaDiskWriter {
public:
    MicromegaDiskWriter() : disk_(1024, 800) {}

    // lower_only: the halves handed to groups are the lower ones only (upper halves empty);
    // gaps: blocks of zeros between inode blocks, which take no group.
    SectorDisk write(const std::vector<MicromegaEntry>& entries, bool lower_only = false, bool gaps = false) {
        const size_t R = 40;
        // Root inode in block 2 at bytes 64-127: a directory whose first block is R.
        put(2, 64, {0x41, 0xED});
        put(2, 64 + 12, {0, 0, static_cast<uint8_t>(R)});
        if (entries.size() > 63) throw std::out_of_range("a root directory holds 64 entries");
        size_t groups = (entries.size() + 7) / 8;
        size_t block = R - 1, half = 0;  // half: 0 upper (first of a block), 1 lower
        if (lower_only) half = 1;
        for (size_t g = 0; g < groups; ++g) {
            size_t base = half == 0 ? 512 : 0;
            for (size_t i = 0; i < 8; ++i) {
                size_t at = base + 448 - 64 * i;
                size_t k = 8 * g + i;
                if (k < entries.size()) write_inode(block, at, entries[k]);
                else put(block, at, {0x41, 0xED});  // a placeholder inode of another kind
            }
            if (half == 0) {
                half = 1;
            } else {
                --block;
                if (gaps) --block;  // a block of zeros between: skipped
                half = lower_only ? 1 : 0;
                if (block <= 2) throw std::out_of_range("fixture inode blocks run into block 2");
            }
        }
        // A block whose groups end in its upper half still needs its lower half's first inode:
        // a block that begins with two zero bytes is passed over.
        if (half == 1 && !lower_only && groups > 0) put(block, 0, {0x41, 0xED});
        // The root directory.
        for (size_t k = 0; k < entries.size(); ++k) {
            size_t at = 16 * k;
            put(R, at, {0, static_cast<uint8_t>(entries[k].used ? 3 + k : 0)});
            disk_.put_bytes(R + 10, at + 2, entries[k].name.substr(0, 14));
        }
        return disk_;
    }

    // Whole blocks of the data, as the reader writes them.
    static std::string whole_blocks(const std::string& data) {
        std::string out = data;
        out.resize((data.size() + 1023) / 1024 * 1024, '\0');
        return out;
    }

private:
    void put(size_t block, size_t at, std::vector<uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) disk_.put8(block + 10, at + i, bytes[i]);
    }
    size_t take() {
        if (next_ > 255) throw std::out_of_range("block numbers reach 255");
        return next_++;
    }
    void write_inode(size_t block, size_t at, const MicromegaEntry& e) {
        put(block, at, {static_cast<uint8_t>(e.mode >> 8), static_cast<uint8_t>(e.mode)});
        size_t nblocks = (e.data.size() + 1023) / 1024;
        if (nblocks > 10 + 256) throw std::out_of_range("file too long for one indirect block");
        std::vector<size_t> blocks;
        for (size_t i = 0; i < nblocks; ++i) {
            size_t b = take();
            std::string piece = e.data.substr(1024 * i, 1024);
            piece.resize(1024, '\0');
            disk_.put_bytes(b + 10, 0, piece);
            blocks.push_back(b);
        }
        for (size_t i = 0; i < nblocks && i < 10; ++i) put(block, at + 12 + 3 * i, {0, 0, static_cast<uint8_t>(blocks[i])});
        if (nblocks > 10) {
            size_t ind = take();
            put(block, at + 42, {0, 0, static_cast<uint8_t>(ind)});
            for (size_t i = 10; i < nblocks; ++i) put(ind, 4 * (i - 10), {0, 0, 0, static_cast<uint8_t>(blocks[i])});
        }
    }
    SectorDisk disk_;
    size_t next_ = 41;
};

}  // namespace second
