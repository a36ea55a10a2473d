// A plain disk image under construction for reader fixtures: bytes at offsets, fields,
// and the run of the program over it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "readers/catalogue.h"
#include "support.h"

namespace test {

struct SectorImage {
    std::vector<uint8_t> bytes;

    SectorImage(size_t size, uint8_t fill) : bytes(size, fill) {}
    explicit SectorImage(std::vector<uint8_t> image) : bytes(std::move(image)) {}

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

namespace test {

// The files the entry's parse lists on image, each rebuilt from its pieces of the image
// alone, as a manifest's byte runs would rebuild it; sorted, to compare with what an
// extraction wrote (sorted the same way).
inline std::vector<std::string> rebuilt_from_pieces(const std::vector<uint8_t>& image, int entry,
                                                    uint16_t sector_size) {
    const FormatDefinition* format = format_of(entry);
    std::vector<std::string> rebuilt;
    if (!format || !format->parse) return rebuilt;
    DiskView disk(image.data(), image.size(), sector_size);
    for (const ListedFile& file : format->parse(disk).files) {
        std::string bytes;
        for (const FilePiece& piece : file.pieces) {
            EXPECT_LE(piece.offset + piece.length, image.size()) << file.name << ": a piece off the image";
            if (piece.offset + piece.length > image.size()) break;
            bytes.append(reinterpret_cast<const char*>(image.data()) + piece.offset, piece.length);
        }
        EXPECT_EQ(bytes.size(), file.size) << file.name;
        rebuilt.push_back(bytes);
    }
    std::sort(rebuilt.begin(), rebuilt.end());
    return rebuilt;
}

inline std::vector<std::string> rebuilt_from_pieces(const SectorImage& image, int entry, uint16_t sector_size) {
    return rebuilt_from_pieces(image.bytes, entry, sector_size);
}

inline std::vector<std::string> sorted_contents(const std::map<std::string, std::string>& files) {
    std::vector<std::string> contents;
    for (const auto& [name, bytes] : files) contents.push_back(bytes);
    std::sort(contents.begin(), contents.end());
    return contents;
}

}  // namespace test
