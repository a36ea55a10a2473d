// A plain disk image under construction for reader fixtures: bytes at offsets, fields,
// and the run of the program over it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace test {

struct SectorImage {
    std::vector<uint8_t> bytes;

    SectorImage(size_t size, uint8_t fill) : bytes(size, fill) {}

    void put(size_t at, const std::string& data) {
        for (size_t i = 0; i < data.size() && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<uint8_t>(data[i]);
    }
    void fill(size_t at, size_t count, uint8_t value) {
        if (at < bytes.size()) std::fill_n(bytes.begin() + static_cast<long>(at), std::min(count, bytes.size() - at), value);
    }
    void put8(size_t at, uint8_t v) { bytes.at(at) = v; }
    void put16le(size_t at, uint16_t v) {
        bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
        bytes[at] = static_cast<uint8_t>(v);
    }
    void put16be(size_t at, uint16_t v) {
        bytes.at(at + 1) = static_cast<uint8_t>(v);
        bytes[at] = static_cast<uint8_t>(v >> 8);
    }
    std::string at(size_t offset, size_t size) const {
        return std::string(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + size));
    }
};

// Writes the image as IMG and runs the entry over it; the files that came out (the image
// itself left aside).
inline std::map<std::string, std::string> extract(const SectorImage& image, int entry, int* code = nullptr,
                                                  const std::string& input = "") {
    write_file("IMG", image.bytes);
    auto r = run_flox({"--image=IMG", "--format=" + std::to_string(entry)}, input);
    if (code) *code = r.code;
    auto files = files_in(".");
    files.erase("IMG");
    return files;
}

}  // namespace test
