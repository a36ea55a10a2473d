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

namespace test {

inline void put_le(std::vector<uint8_t>& out, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// One sector as the containers with id fields record it.
struct SectorRecord {
    uint8_t cylinder = 0, head = 0, id = 1, size_code = 2;
    std::vector<uint8_t> data;  // as stored (its length may differ from the size code's)
    bool fm = false;
    bool deleted = false;
    uint8_t status = 0;  // the PC-98 BIOS result: 0 read, B0h data CRC error, E0h/F0h no mark
};

struct TrackRecord {
    uint8_t cylinder = 0, head = 0;
    std::vector<SectorRecord> sectors;
};

// A plain image's tracks of sectors from first_id, cylinder 0 first.
inline std::vector<TrackRecord> tracks_of(const std::vector<uint8_t>& plain, unsigned size_code, unsigned sectors,
                                          unsigned heads, unsigned cylinders, unsigned first_id = 1, bool fm = false) {
    std::vector<TrackRecord> tracks;
    const size_t size = size_t{128} << size_code;
    size_t at = 0;
    for (unsigned c = 0; c < cylinders; ++c)
        for (unsigned h = 0; h < heads; ++h) {
            TrackRecord t{static_cast<uint8_t>(c), static_cast<uint8_t>(h), {}};
            for (unsigned s = 0; s < sectors; ++s, at += size) {
                SectorRecord r{static_cast<uint8_t>(c), static_cast<uint8_t>(h), static_cast<uint8_t>(first_id + s),
                               static_cast<uint8_t>(size_code), std::vector<uint8_t>(size, 0), fm, false, 0};
                for (size_t i = 0; i < size && at + i < plain.size(); ++i) r.data[i] = plain[at + i];
                t.sectors.push_back(std::move(r));
            }
            tracks.push_back(std::move(t));
        }
    return tracks;
}

// A D88 disk: media 00h 2D, 10h 2DD, 20h 2HD, 30h 1D, 40h 1DD; tracks at cylinder * 2 + head.
inline std::vector<uint8_t> d88_of(const std::vector<TrackRecord>& tracks, uint8_t media, const std::string& name = "",
                                   bool write_protected = false) {
    std::vector<uint8_t> out(0x2B0, 0);
    for (size_t i = 0; i < name.size() && i < 16; ++i) out[i] = static_cast<uint8_t>(name[i]);
    out[0x1A] = write_protected ? 0x10 : 0;
    out[0x1B] = media;
    for (const TrackRecord& t : tracks) {
        put_le(out, 0x20 + 4 * (t.cylinder * 2u + t.head), static_cast<uint32_t>(out.size()), 4);
        for (const SectorRecord& s : t.sectors) {
            std::vector<uint8_t> h(16, 0);
            h[0] = s.cylinder, h[1] = s.head, h[2] = s.id, h[3] = s.size_code;
            put_le(h, 4, static_cast<uint32_t>(t.sectors.size()), 2);
            h[6] = s.fm ? 0x40 : 0;
            h[7] = s.deleted ? 0x10 : 0;
            h[8] = s.status;
            put_le(h, 14, static_cast<uint32_t>(s.data.size()), 2);
            out.insert(out.end(), h.begin(), h.end());
            out.insert(out.end(), s.data.begin(), s.data.end());
        }
    }
    put_le(out, 0x1C, static_cast<uint32_t>(out.size()), 4);
    return out;
}

}  // namespace test
