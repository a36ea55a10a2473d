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

namespace test {

// An Anex86 FDI file of a plain image: drive type 90h for the 1.2 MB disk, 30h for 1.44 MB,
// 10h for 640 KB.
inline std::vector<uint8_t> fdi_of(const std::vector<uint8_t>& plain, uint32_t type, uint32_t sector_size,
                                   uint32_t sectors, uint32_t heads, uint32_t cylinders, uint32_t header = 4096) {
    std::vector<uint8_t> out(header, 0);
    const uint32_t data = sector_size * sectors * heads * cylinders;
    const uint32_t fields[] = {0, type, header, data, sector_size, sectors, heads, cylinders};
    for (size_t i = 0; i < 8; ++i) put_le(out, 4 * i, fields[i], 4);
    out.insert(out.end(), plain.begin(), plain.end());
    out.resize(header + data, 0);
    return out;
}

// An NFD revision 0 file: every sector's id record in the table, their data after it.
// device is the BIOS device address of every sector (90h 1.2 MB, 30h 1.44 MB, 10h 640 KB).
inline std::vector<uint8_t> nfd_of(const std::vector<TrackRecord>& tracks, uint8_t device = 0x90) {
    constexpr size_t table = 0x120, data = 0x10A10;
    std::vector<uint8_t> out(data, 0);
    const char signature[] = "T98FDDIMAGE.R0";
    std::copy(signature, signature + sizeof signature, out.begin());
    put_le(out, 0x110, static_cast<uint32_t>(data), 4);
    out[0x115] = 2;
    for (size_t t = 0; t < 163; ++t)
        for (size_t i = 0; i < 26; ++i) out[table + (t * 26 + i) * 16] = 0xFF;
    for (const TrackRecord& t : tracks) {
        const size_t place = t.cylinder * 2u + t.head;
        for (size_t i = 0; i < t.sectors.size() && i < 26; ++i) {
            const SectorRecord& s = t.sectors[i];
            uint8_t* r = out.data() + table + (place * 26 + i) * 16;
            r[0] = s.cylinder, r[1] = s.head, r[2] = s.id, r[3] = s.size_code;
            r[4] = s.fm ? 0 : 1;
            r[5] = s.deleted ? 1 : 0;
            r[6] = s.status;
            r[7] = static_cast<uint8_t>(s.head ? 0x04 : 0);
            r[10] = device;
        }
    }
    // The data in table order: track by track, slot by slot.
    for (size_t place = 0; place < 163; ++place)
        for (const TrackRecord& t : tracks)
            if (t.cylinder * 2u + t.head == place)
                for (size_t i = 0; i < t.sectors.size() && i < 26; ++i) {
                    std::vector<uint8_t> d = t.sectors[i].data;
                    d.resize(size_t{128} << t.sectors[i].size_code, 0);
                    out.insert(out.end(), d.begin(), d.end());
                }
    return out;
}

// A DIFC (DIM) file of a plain image: media 0 2HD (8 x 1024, 77 cylinders), 1 2HS
// (9 x 1024), 2 2HC (15 x 512), 3 2HQ (18 x 512); every track present, at its fixed place.
inline std::vector<uint8_t> dim_of(const std::vector<uint8_t>& plain, uint8_t media, unsigned cylinders) {
    std::vector<uint8_t> out(0x100, 0);
    out[0] = media;
    for (unsigned i = 0; i < cylinders * 2 && i < 160; ++i) out[1 + i] = 1;
    const char signature[] = "DIFC HEADER  ";
    std::copy(signature, signature + 13, out.begin() + 0xAB);
    out.insert(out.end(), plain.begin(), plain.end());
    return out;
}

}  // namespace test

namespace test {

inline uint16_t ccitt_crc(uint16_t crc, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        crc = static_cast<uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// A DMK file: each track laid out as a controller formats it (gaps, sync, marks, CRCs),
// FM sectors' bytes twice each unless single_density; track_length counts the 128 bytes of
// id pointers. A sector of status B0h gets a wrong data CRC, one of E0h/F0h no data field.
inline std::vector<uint8_t> dmk_of(const std::vector<TrackRecord>& tracks, unsigned cylinders, unsigned heads,
                                   uint16_t track_length, bool single_density = false) {
    std::vector<uint8_t> out(16, 0);
    out[1] = static_cast<uint8_t>(cylinders);
    put_le(out, 2, track_length, 2);
    out[4] = static_cast<uint8_t>((heads == 1 ? 0x10 : 0) | (single_density ? 0x40 : 0));
    for (unsigned c = 0; c < cylinders; ++c)
        for (unsigned h = 0; h < heads; ++h) {
            std::vector<uint8_t> t(track_length, 0);
            const TrackRecord* record = nullptr;
            for (const TrackRecord& r : tracks)
                if (r.cylinder == c && r.head == h) record = &r;
            bool fm_track = record && !record->sectors.empty() && record->sectors[0].fm;
            size_t at = 128, pointers = 0;
            auto emit = [&](uint8_t b, size_t n, bool fm) {
                for (size_t i = 0; i < n * (fm && !single_density ? 2 : 1) && at < t.size(); ++i) t[at++] = b;
            };
            auto emit_all = [&](const std::vector<uint8_t>& bytes, bool fm) {
                for (uint8_t b : bytes) emit(b, 1, fm);
            };
            emit(fm_track ? 0xFF : 0x4E, fm_track ? 16 : 80, fm_track);
            for (const SectorRecord& s : record ? record->sectors : std::vector<SectorRecord>{}) {
                const bool fm = s.fm;
                const uint8_t gap = fm ? 0xFF : 0x4E;
                emit(0x00, fm ? 6 : 12, fm);
                if (!fm) emit(0xA1, 3, false);
                put_le(t, 2 * pointers++, static_cast<uint32_t>(at | (fm ? 0 : 0x8000)), 2);
                std::vector<uint8_t> id = {0xFE, s.cylinder, s.head, s.id, s.size_code};
                uint16_t crc = ccitt_crc(fm ? 0xFFFF : 0xCDB4, id);
                id.push_back(static_cast<uint8_t>(crc >> 8));
                id.push_back(static_cast<uint8_t>(crc));
                emit_all(id, fm);
                emit(gap, fm ? 11 : 22, fm);
                if (s.status != 0xE0 && s.status != 0xF0) {
                    emit(0x00, fm ? 6 : 12, fm);
                    if (!fm) emit(0xA1, 3, false);
                    std::vector<uint8_t> field = {static_cast<uint8_t>(s.deleted ? 0xF8 : 0xFB)};
                    std::vector<uint8_t> data = s.data;
                    data.resize(size_t{128} << s.size_code, 0);
                    field.insert(field.end(), data.begin(), data.end());
                    crc = ccitt_crc(fm ? 0xFFFF : 0xCDB4, field);
                    if (s.status == 0xB0) crc ^= 0x5A5A;
                    field.push_back(static_cast<uint8_t>(crc >> 8));
                    field.push_back(static_cast<uint8_t>(crc));
                    emit_all(field, fm);
                }
                emit(gap, fm ? 12 : 54, fm);
            }
            while (at < t.size()) t[at++] = fm_track ? 0xFF : 0x4E;
            out.insert(out.end(), t.begin(), t.end());
        }
    return out;
}

}  // namespace test
