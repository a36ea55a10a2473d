// Writers of the sector containers flox reads itself (MSA, D88, PC-98 FDI, NFD, DIM, DMK),
// for tests: each lays out a plain image (sectors in logical order, cylinder 0 first) or
// tracks of sectors as the format stores them. floptool, an independent reader of these
// formats, checks the writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

inline void put_be16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// An Atari MSA file of a plain image of 512-byte sectors; packed tracks where packing helps
// (and always, with pack_all, even where it does not).
inline std::vector<uint8_t> msa_of(const std::vector<uint8_t>& plain, unsigned sectors, unsigned sides,
                                   unsigned cylinders, bool pack = true) {
    std::vector<uint8_t> out;
    for (unsigned v : {0x0E0Fu, sectors, sides - 1, 0u, cylinders - 1}) put_be16(out, v);
    const size_t raw = sectors * 512u;
    for (unsigned t = 0; t < cylinders * sides; ++t) {
        std::vector<uint8_t> track(raw, 0);
        for (size_t i = 0; i < raw && t * raw + i < plain.size(); ++i) track[i] = plain[t * raw + i];
        std::vector<uint8_t> packed;
        for (size_t i = 0; i < raw;) {
            size_t run = 1;
            while (i + run < raw && track[i + run] == track[i] && run < 0xFFFF) ++run;
            if (run >= 4 || track[i] == 0xE5) {
                packed.insert(packed.end(), {0xE5, track[i]});
                put_be16(packed, static_cast<unsigned>(run));
                i += run;
            } else {
                packed.push_back(track[i++]);
            }
        }
        const std::vector<uint8_t>& stored = pack && packed.size() < raw ? packed : track;
        put_be16(out, static_cast<unsigned>(stored.size()));
        out.insert(out.end(), stored.begin(), stored.end());
    }
    return out;
}

}  // namespace test
