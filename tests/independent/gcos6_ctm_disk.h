// Second writers of Bull GCOS6 diskettes (a label, a directory of 32-byte entries with
// big-endian first sector and length, contiguous files) and of CTM diskettes (a 4 KB
// directory of 288-byte entries, files in consecutive 4 KB blocks ended by a block that
// begins with 0).
#pragma once

#include <string>
#include <vector>

#include "independent/second_sector_disk.h"

namespace second {

class Gcos6DiskWriter {
public:
    // directory_sectors: D, the directory's own length in sectors from LSN 11.
    explicit Gcos6DiskWriter(size_t directory_sectors) : disk_(256, 2560), d_(directory_sectors) {
        disk_.put_bytes(7, 0, std::string("PAYROLL VOLUME") + std::string(18, ' '));
        disk_.put_bytes(11, 0, "DIRECTORY");
        disk_.put16be(11, 20, 11);
        disk_.put16be(11, 22, static_cast<uint16_t>(d_));
        next_ = 11 + d_ + 5;
    }

    // A file entry, or any other entry (first byte 00h or from 80h: not a file).
    std::string add(const std::string& name20, const std::string& data) {
        size_t sectors = (data.size() + 255) / 256;
        std::string run = data;
        run.resize(sectors * 256, '\x40');
        size_t e = slot_++;
        if (e >= 8 * d_) throw std::out_of_range("fixture directory full");
        if (next_ + sectors > disk_.sectors()) throw std::out_of_range("fixture disk full");
        size_t lsn = 11 + e / 8, off = 32 * (e % 8);
        disk_.put_bytes(lsn, off, name20.substr(0, 20));
        disk_.put16be(lsn, off + 20, static_cast<uint16_t>(next_));
        disk_.put16be(lsn, off + 22, static_cast<uint16_t>(sectors));
        disk_.put_run(next_, run);
        next_ += sectors + 1;
        return run;
    }
    // An entry in the sector just behind the directory, which must not be read.
    void beyond(const std::string& name) {
        disk_.put_bytes(11 + d_, 0, name);
        disk_.put16be(11 + d_, 20, 100);
        disk_.put16be(11 + d_, 22, 1);
    }
    const SectorDisk& disk() const { return disk_; }

private:
    SectorDisk disk_;
    size_t d_;
    size_t slot_ = 1;  // entry 0 describes the directory
    size_t next_;
};

class CtmDiskWriter {
public:
    CtmDiskWriter() : disk_(1024, 77 * 2 * 8) {}

    // Whole blocks, each beginning with a byte that is not 0, then a block that begins with 0.
    std::string add(const std::string& name16, std::string data) {
        size_t blocks = (data.size() + 4095) / 4096;
        std::string run = data;
        run.resize(blocks * 4096, '\x1A');
        for (size_t b = 0; b < blocks; ++b)
            if (run[4096 * b] == 0) run[4096 * b] = '\x01';
        size_t e = 40 + 288 * count_++;
        if (count_ > 14) throw std::out_of_range("fixture directory full");
        if (4 * (next_ + blocks + 1) > disk_.sectors()) throw std::out_of_range("fixture disk full");
        std::string name = name16.substr(0, 16);
        for (size_t i = 0; i < name.size(); ++i) put_dir(e + 8 + i, static_cast<uint8_t>(name[i]));
        put_dir(e + 80, static_cast<uint8_t>(next_ >> 8));
        put_dir(e + 81, static_cast<uint8_t>(next_));
        disk_.put_run(4 * next_, run);
        next_ += blocks;
        disk_.put8(4 * next_, 0, 0);  // the block after the file begins with 0
        disk_.put8(4 * next_, 1, 0x77);
        ++next_;
        return run;
    }
    const SectorDisk& disk() const { return disk_; }

private:
    void put_dir(size_t at, uint8_t v) { disk_.put8(16 + at / 1024, at % 1024, v); }
    SectorDisk disk_;
    size_t count_ = 0;
    size_t next_ = 5;  // block 4 is the directory
};

}  // namespace second
