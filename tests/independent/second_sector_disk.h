// A plain sector image for the second fixture writers: logical sectors in order, stores
// that check their bounds, and a runner that extracts one image into a fresh folder.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace second {

class SectorDisk {
public:
    SectorDisk(size_t sector_size, size_t sectors, uint8_t fill = 0)
        : sector_size_(sector_size), bytes_(sector_size * sectors, fill) {}

    size_t sector_size() const { return sector_size_; }
    size_t sectors() const { return bytes_.size() / sector_size_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    // Byte offset of a place in a logical sector; a writer that strays is a broken fixture.
    size_t at(size_t lsn, size_t offset = 0) const {
        size_t pos = lsn * sector_size_ + offset;
        if (lsn >= sectors() || pos >= bytes_.size()) throw std::out_of_range("fixture outside the disk");
        return pos;
    }
    void put8(size_t lsn, size_t offset, uint8_t v) { bytes_[at(lsn, offset)] = v; }
    void put16le(size_t lsn, size_t offset, uint16_t v) {
        put8(lsn, offset, static_cast<uint8_t>(v));
        put8(lsn, offset + 1, static_cast<uint8_t>(v >> 8));
    }
    void put16be(size_t lsn, size_t offset, uint16_t v) {
        put8(lsn, offset, static_cast<uint8_t>(v >> 8));
        put8(lsn, offset + 1, static_cast<uint8_t>(v));
    }
    void put32le(size_t lsn, size_t offset, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) put8(lsn, offset + i, static_cast<uint8_t>(v >> (8 * i)));
    }
    void put32be(size_t lsn, size_t offset, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) put8(lsn, offset + i, static_cast<uint8_t>(v >> (8 * (3 - i))));
    }
    void put_bytes(size_t lsn, size_t offset, const std::string& data) {
        for (size_t i = 0; i < data.size(); ++i) put8(lsn, offset + i, static_cast<uint8_t>(data[i]));
    }
    // Data may run over following sectors, as a contiguous file does.
    void put_run(size_t lsn, const std::string& data) {
        if (!data.empty()) at(lsn, data.size() - 1);
        for (size_t i = 0; i < data.size(); ++i) bytes_[lsn * sector_size_ + i] = static_cast<uint8_t>(data[i]);
    }

private:
    size_t sector_size_;
    std::vector<uint8_t> bytes_;
};

struct Extracted {
    int code;
    std::string output;
    std::map<std::string, std::string> files;
};

// Writes the image into a fresh folder, runs the entry on it and returns what it made.
inline Extracted extract(const SectorDisk& disk, int format) {
    test::TempDir dir;
    test::write_file(dir.path() / "in.img", disk.bytes());
    auto run = test::run_flox({"--image=in.img", "--format=" + std::to_string(format)});
    return {run.code, run.output, test::files_made(dir)};
}

// The entries that `--identify` ranks first (several when they share the rank).
inline std::vector<int> ranked_first(const SectorDisk& disk) {
    test::TempDir dir;
    test::write_file(dir.path() / "in.img", disk.bytes());
    auto run = test::run_flox({"--identify", "in.img"});
    std::vector<int> first;
    size_t pos = 0;
    while (pos < run.output.size()) {
        size_t end = run.output.find('\n', pos);
        if (end == std::string::npos) end = run.output.size();
        std::string line = run.output.substr(pos, end - pos);
        pos = end + 1;
        size_t k = line.find_first_not_of(' ');
        if (k != std::string::npos && line.compare(k, 3, "1. ") == 0 && k + 6 <= line.size())
            first.push_back(std::atoi(line.c_str() + k + 3));
    }
    return first;
}

}  // namespace second
