// A second writer of VisioTexte 8-inch disk images (256-byte sectors, 77 tracks), made
// from the format's description alone: records with big-endian lengths, a directory record
// found from the first sector of cylinder 36, continuation sectors, and per piece a record
// sector holding the document's EBCDIC name and an extent record.
// Extensions given by a format come out in small letters.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace visiotexte_disk {

constexpr size_t SECTOR = 256;

struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

inline uint8_t ebcdic(char c) {
    if (c >= 'A' && c <= 'I') return static_cast<uint8_t>(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') return static_cast<uint8_t>(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') return static_cast<uint8_t>(0xE2 + (c - 'S'));
    if (c >= 'a' && c <= 'i') return static_cast<uint8_t>(0x81 + (c - 'a'));
    if (c >= 'j' && c <= 'r') return static_cast<uint8_t>(0x91 + (c - 'j'));
    if (c >= 's' && c <= 'z') return static_cast<uint8_t>(0xA2 + (c - 's'));
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(0xF0 + (c - '0'));
    if (c == '-') return 0x60;
    return 0x40;  // blank
}

inline void put_be16(uint8_t* p, size_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// A piece: its extents' sector counts; `void_piece` makes the records before the extent
// record add up to the entry's search limit + 1, so that the piece adds nothing.
struct Piece {
    std::vector<int> extents = {1};
    bool void_piece = false;
};
struct Document {
    std::string name;  // ASCII, written in EBCDIC
    std::vector<Piece> pieces;
    uint32_t seed = 1;
};

class Writer {
public:
    Disk disk;

    Writer(bool dsdd) : total_(dsdd ? 77 * 26 * 2 : 77 * 15), start_(dsdd ? 1872 : 540) { disk.image.assign(total_ * SECTOR, 0); }

    // `skip` sectors at the search start hold no directory record (empty, or records of
    // another type); `k` directory units passed over; `in_record` entries in the directory
    // record, the rest in continuation sectors of `per_sector` entries.
    void write(const std::vector<Document>& docs, size_t skip, uint8_t k, size_t in_record, size_t per_sector) {
        std::vector<std::array<uint8_t, 8>> entries;
        for (const auto& d : docs) {
            std::string out;
            for (size_t p = 0; p < d.pieces.size(); ++p) {
                std::array<uint8_t, 8> e{};
                size_t record = piece(d, p, out, e[7]);
                put_be16(e.data(), record);
                e[5] = p == 0 ? 1 : 0;
                e[2] = 0xAA;  // bytes 2-4 and 6 are not used (bytes 0-1 are the record sector)
                e[6] = 0x55;
                entries.push_back(e);
            }
            std::string name;
            for (char c : d.name)
                if (name.size() < 8 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) name += c;
            name += ".vtx";
            if (disk.expected.count(name)) throw std::runtime_error("use distinct names");
            disk.expected[name] = out;
        }
        for (size_t s = 0; s < skip; ++s)
            if (s % 2) {  // a record of another type, then the end of the sector's records
                uint8_t* p = at(start_ + s);
                put_be16(p, 20);
                p[2] = 0xE1;
            }
        size_t dir = start_ + skip;
        uint8_t* p = at(dir);
        // A record of another type before the directory record.
        put_be16(p, 6);
        p[2] = 0x10;
        uint8_t* r = p + 6;
        in_record = std::min(in_record, entries.size());
        size_t ld = 4 + 4 * (k + 1u) + 8 * in_record;
        if (6 + ld > SECTOR) throw std::runtime_error("directory record too long");
        put_be16(r, ld);
        r[2] = 0xE0;
        r[7] = k;
        for (size_t i = 0; i < in_record; ++i) std::copy(entries[i].begin(), entries[i].end(), r + 4 + 4 * (k + 1u) + 8 * i);
        size_t s = dir + 1;
        for (size_t i = in_record; i < entries.size(); i += per_sector, ++s) {
            uint8_t* c = at(s);
            size_t n = std::min(per_sector, entries.size() - i);
            if (4 + 8 * n > SECTOR) throw std::runtime_error("continuation sector too long");
            put_be16(c, 4 + 8 * n);
            for (size_t j = 0; j < n; ++j) std::copy(entries[i + j].begin(), entries[i + j].end(), c + 4 + 8 * j);
        }
        // The directory ends at a sector whose byte 0 is E5h, whatever its length word.
        at(s)[0] = 0xE5;
        at(s)[1] = 0x20;
        if (s >= start_ + RESERVED) throw std::runtime_error("directory beyond its room");
    }

private:
    static constexpr size_t RESERVED = 40;
    size_t total_;
    size_t start_;
    size_t next_ = 10;

    uint8_t* at(size_t n) {
        if (n >= total_) throw std::runtime_error("VisioTexte disk full");
        return &disk.image[n * SECTOR];
    }
    size_t take(size_t n) {
        if (next_ < start_ + RESERVED && next_ + n > start_) next_ = start_ + RESERVED;
        size_t first = next_;
        next_ += n;
        if (next_ > total_) throw std::runtime_error("VisioTexte disk full");
        return first;
    }

    size_t piece(const Document& d, size_t p, std::string& out, uint8_t& limit) {
        const Piece& piece = d.pieces[p];
        size_t record = take(1);
        uint8_t* r = at(record);
        // A record of another type holds the name at offset 46.
        put_be16(r, 90);
        r[2] = 0x01;
        for (size_t i = 0; i < 44; ++i) r[46 + i] = i < d.name.size() ? ebcdic(d.name[i]) : 0x40;
        limit = piece.void_piece ? 89 : 200;  // 90 = limit + 1: the piece adds nothing
        uint8_t* x = r + 90;
        size_t units = 0;
        for (int m : piece.extents) units += 1 + static_cast<size_t>(m);
        size_t le = 4 + 4 * units;
        if (90 + le > SECTOR || units == 0) throw std::runtime_error("extent record too long");
        put_be16(x, le);
        x[2] = 0xE0;
        size_t u = 0;
        uint32_t seed = d.seed + 100 * static_cast<uint32_t>(p);
        for (int m : piece.extents) {
            size_t first = take(static_cast<size_t>(m));
            put_be16(x + 4 + 4 * u, first);
            x[4 + 4 * u + 3] = static_cast<uint8_t>(m);
            for (int i = 0; i < m; ++i) x[4 + 4 * (u + 1 + static_cast<size_t>(i))] = 0xEE;  // the units passed over
            u += 1 + static_cast<size_t>(m);
            std::string data = test::pattern_bytes(static_cast<size_t>(m) * SECTOR, seed++);
            std::copy(data.begin(), data.end(), at(first));
            if (!piece.void_piece) out += data;
        }
        return record;
    }
};

}  // namespace visiotexte_disk
