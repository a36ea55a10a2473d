// A second writer of Bull TTX disk images (256-byte sectors), made from the formats'
// description alone. TTX 35: two name tables with their entries, a descriptor block per
// document listing extents, each extent's last kilobyte ending with a trailer that chains
// the next extent and (in a chain's first extent) gives the byte count. TTX 80/90: 77
// tracks of 16 sectors stored 3:1 interleaved, a main directory, directory sectors of
// 23-byte entries, documents of whole sectors after a name record.
// Extensions given by a format come out in small letters; a trailing period is dropped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace bull_ttx_disk {

constexpr size_t SECTOR = 256;

struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

inline bool letter_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// --- TTX 35 ---

// A chain of extents (sizes in sectors, multiples of 4) holding `bytes` bytes.
struct Chain {
    std::vector<int> sectors;
    size_t bytes = 0;
    bool first_before_descriptor = false;  // the first extent lies before the descriptor (W < 0)
};
struct Document35 {
    std::string name;  // up to 7 characters
    std::vector<Chain> chains;
    char kind = 'D';
    uint32_t seed = 1;
};

class Ttx35 {
public:
    Disk disk;

    Ttx35() { disk.image.assign(2464 * SECTOR, 0); }

    void write(const std::string& label, const std::vector<Document35>& docs) {
        std::copy(label.begin(), label.end(), disk.image.begin() + 1280);
        disk.image[1024] = 'L';  // name 0: the label's own, not a document
        for (size_t k = 1; k <= docs.size(); ++k) {
            if (k > 63) throw std::runtime_error("63 documents at most");
            const Document35& d = docs[k - 1];
            uint8_t* name = &disk.image[(k < 32 ? 1024 : 3328) + 8 * (k % 32)];
            uint8_t* entry = &disk.image[(k < 32 ? 1280 : 3584) + 64 * (k % 32)];
            std::fill(name, name + 7, ' ');
            std::copy(d.name.begin(), d.name.end(), name);
            name[7] = static_cast<uint8_t>(d.kind);
            entry[9] = document(d);
        }
    }

private:
    size_t next_ = 24;  // sectors after the directory

    size_t take(size_t sectors, size_t align = 1) {
        next_ = (next_ + align - 1) / align * align;
        size_t at = next_;
        next_ += sectors;
        if (next_ > 2464) throw std::runtime_error("TTX 35 disk full");
        return at;
    }
    uint8_t* at(size_t sector) { return &disk.image[sector * SECTOR]; }

    uint8_t document(const Document35& d) {
        std::string out;
        // Extents that lie before the descriptor are taken first.
        std::vector<size_t> early(d.chains.size(), 0);
        for (size_t c = 0; c < d.chains.size(); ++c)
            if (d.chains[c].first_before_descriptor) early[c] = take(static_cast<size_t>(d.chains[c].sectors.at(0)));
        size_t f = take(16, 16);
        if (f / 16 > 255) throw std::runtime_error("descriptor block beyond a byte");
        uint8_t* descriptor = at(f);
        descriptor[0] = static_cast<uint8_t>(d.chains.size() + 1);
        uint32_t seed = d.seed;
        for (size_t c = 0; c < d.chains.size(); ++c) {
            const Chain& chain = d.chains[c];
            std::string data = test::pattern_bytes(chain.bytes, seed++);
            out += data;
            size_t used = 0;
            std::vector<size_t> starts;
            for (size_t e = 0; e < chain.sectors.size(); ++e) {
                int n = chain.sectors[e];
                if (n < 4 || n % 4 || n > 127) throw std::runtime_error("extents of 4 to 124 sectors, in kilobytes");
                starts.push_back(e == 0 && chain.first_before_descriptor ? early[c] : take(static_cast<size_t>(n)));
            }
            for (size_t e = 0; e < chain.sectors.size(); ++e) {
                size_t kilobytes = static_cast<size_t>(chain.sectors[e]) / 4;
                for (size_t kb = 0; kb < kilobytes; ++kb) {
                    uint8_t* p = at(starts[e] + 4 * kb);
                    size_t room = kb + 1 == kilobytes ? 1016 : 1024;
                    size_t n = std::min(room, chain.bytes - std::min(used, chain.bytes));
                    std::copy(data.begin() + static_cast<long>(used), data.begin() + static_cast<long>(used + n), p);
                    used += n;
                }
                uint8_t* trailer = at(starts[e] + static_cast<size_t>(chain.sectors[e]) - 4) + 1016;
                if (e + 1 < chain.sectors.size()) {
                    int w = static_cast<int>(starts[e + 1]) - static_cast<int>(f);
                    trailer[0] = static_cast<uint8_t>(w);
                    trailer[1] = static_cast<uint8_t>(w >> 8);
                    trailer[2] = static_cast<uint8_t>(chain.sectors[e + 1]);
                }
                // Only the first extent's count counts.
                uint16_t count = e == 0 ? static_cast<uint16_t>(chain.bytes) : 0xFFFF;
                trailer[3] = static_cast<uint8_t>(count);
                trailer[4] = static_cast<uint8_t>(count >> 8);
            }
            if (used < chain.bytes || chain.bytes == 0) throw std::runtime_error("chain too small (or empty)");
            int w = static_cast<int>(starts[0]) - static_cast<int>(f);
            uint8_t* x = descriptor + 10 + 5 * c;
            x[2] = static_cast<uint8_t>(w);
            x[3] = static_cast<uint8_t>(w >> 8);
            x[4] = static_cast<uint8_t>(chain.sectors[0]);
        }
        if (d.kind == 'D') {
            std::string name;
            for (char ch : d.name) {
                if (ch == ' ') break;
                if (letter_or_digit(ch) && name.size() < 7) name += ch;
            }
            name += ".ttx";
            if (disk.expected.count(name)) throw std::runtime_error("use distinct names");
            disk.expected[name] = out;
        }
        return static_cast<uint8_t>(f / 16);
    }
};

// --- TTX 80/90 ---

struct Document80 {
    std::string name;  // up to 18 bytes
    size_t sectors = 1;
    uint32_t seed = 1;
};

// The logical disk, then stored interleaved: logical sector k of track t in slot (2t + 3k) mod 16.
// `directories` gives the documents of each directory sector; one directory without a list
// when `listed` is false.
inline Disk ttx80(const std::vector<std::vector<Document80>>& directories, bool listed) {
    Disk disk;
    std::vector<uint8_t> logical(77 * 16 * SECTOR, 0);
    size_t next = 2;
    auto take = [&](size_t n) {
        size_t s = next;
        next += n;
        if (next > 77 * 16) throw std::runtime_error("TTX 80 disk full");
        return s;
    };
    if (!listed && directories.size() != 1) throw std::runtime_error("one directory without a list");
    if (directories.size() > 11) throw std::runtime_error("11 directories at most");
    size_t main = take(1);
    logical[11] = static_cast<uint8_t>(main * SECTOR);
    logical[12] = static_cast<uint8_t>((main * SECTOR) >> 8);
    logical[main * SECTOR] = listed ? '1' : '0';
    for (size_t d = 0; d < directories.size(); ++d) {
        size_t dir = listed ? take(1) : main;
        if (listed) {
            uint8_t* e = &logical[main * SECTOR + 1 + 23 * d];
            e[21] = static_cast<uint8_t>(dir >> 8);
            e[22] = static_cast<uint8_t>(dir);
        }
        if (directories[d].size() > 10) throw std::runtime_error("10 documents a directory");
        for (size_t i = 0; i < directories[d].size(); ++i) {
            const Document80& doc = directories[d][i];
            if (doc.sectors < 1 || doc.sectors > 128 || doc.name.size() > 18) throw std::runtime_error("bad TTX 80 document");
            size_t first = take(doc.sectors);
            uint8_t* e = &logical[dir * SECTOR + 24 + 23 * i];
            std::fill(e, e + 18, ' ');
            std::copy(doc.name.begin(), doc.name.end(), e);
            e[18] = static_cast<uint8_t>(doc.sectors - 1);
            e[21] = static_cast<uint8_t>(first >> 8);
            e[22] = static_cast<uint8_t>(first);
            std::string data = test::pattern_bytes(doc.sectors * SECTOR, doc.seed);
            std::copy(data.begin(), data.end(), logical.begin() + static_cast<long>(first * SECTOR));
            // The name: 8 letters and digits, a period, 3 more; a blank ends it.
            std::string full, name;
            size_t taken = 0;
            for (char c : doc.name) {
                if (c == ' ' || c == 0) break;
                full += c;
                if (!letter_or_digit(c)) continue;
                if (taken == 8) name += '.';
                if (taken < 11) name += c;
                ++taken;
            }
            if (name.empty()) name = "_";
            std::string record(256, '\0');
            record[0] = '\x5C';
            record[1] = '\xFF';
            record[2] = static_cast<char>(full.size());
            std::copy(full.begin(), full.end(), record.begin() + 3);
            if (disk.expected.count(name)) throw std::runtime_error("use distinct names");
            disk.expected[name] = record + data;
        }
    }
    disk.image.assign(logical.size(), 0);
    for (size_t t = 0; t < 77; ++t)
        for (size_t k = 0; k < 16; ++k) {
            size_t slot = (2 * t + 3 * k) % 16;
            std::copy(logical.begin() + static_cast<long>((t * 16 + k) * SECTOR), logical.begin() + static_cast<long>((t * 16 + k + 1) * SECTOR),
                      disk.image.begin() + static_cast<long>((t * 16 + slot) * SECTOR));
        }
    return disk;
}

}  // namespace bull_ttx_disk
