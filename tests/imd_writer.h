// Writes ImageDisk (.IMD) container images for tests: tracks of sectors with their ids,
// sizes, recording mode and data rate, sectors that are missing, unavailable or recorded
// with a bad CRC, and tracks that are not there at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace test {

// The mode byte of a track: data rate and recording.
enum class ImdMode : uint8_t { fm500 = 0, fm300 = 1, fm250 = 2, mfm500 = 3, mfm300 = 4, mfm250 = 5 };

struct ImdSector {
    enum class Kind : uint8_t { normal = 1, unavailable = 0, deleted = 3, bad_crc = 5, deleted_bad_crc = 7 };
    uint8_t id = 1;
    std::vector<uint8_t> data;  // size of the track's sectors (ignored when unavailable)
    Kind kind = Kind::normal;
};

struct ImdTrack {
    ImdMode mode = ImdMode::mfm250;
    uint8_t cylinder = 0;
    uint8_t head = 0;
    uint8_t size_code = 2;  // 128 << size_code bytes a sector
    std::vector<ImdSector> sectors;
    // The id fields' cylinders and heads where they differ from the track's (one a sector).
    std::vector<uint8_t> cylinder_map = {}, head_map = {};
    bool size_table = false;  // each sector's size in a table (size code FFh)
    uint8_t recorded_cylinder = 0xFF;  // the sectors' cylinder id where it is not the track's
};

class ImdWriter {
public:
    std::vector<ImdTrack> tracks;
    // Sectors of one byte repeated as ImageDisk packs them: the byte once.
    bool compress = false;

    // Lays a plain image (sectors in logical order, cylinder 0 first) out as tracks.
    void add_plain(const std::vector<uint8_t>& image, int sector_size, int per_track, int heads, int cylinders,
                   int first_id, ImdMode mode) {
        uint8_t code = 0;
        while ((128 << code) < sector_size) ++code;
        size_t at = 0;
        for (int c = 0; c < cylinders; ++c)
            for (int h = 0; h < heads; ++h) {
                ImdTrack t{mode, static_cast<uint8_t>(c), static_cast<uint8_t>(h), code, {}};
                for (int s = 0; s < per_track; ++s, at += static_cast<size_t>(sector_size)) {
                    ImdSector sector{static_cast<uint8_t>(first_id + s),
                                     std::vector<uint8_t>(static_cast<size_t>(sector_size), 0),
                                     ImdSector::Kind::normal};
                    for (size_t i = 0; i < sector.data.size() && at + i < image.size(); ++i)
                        sector.data[i] = image[at + i];
                    t.sectors.push_back(std::move(sector));
                }
                tracks.push_back(std::move(t));
            }
    }

    ImdTrack* track(int cylinder, int head) {
        for (auto& t : tracks)
            if (t.cylinder == cylinder && t.head == head) return &t;
        return nullptr;
    }
    void remove_track(int cylinder, int head) {
        std::erase_if(tracks, [&](const ImdTrack& t) { return t.cylinder == cylinder && t.head == head; });
    }
    void remove_sector(int cylinder, int head, int id) {
        if (ImdTrack* t = track(cylinder, head))
            std::erase_if(t->sectors, [&](const ImdSector& s) { return s.id == id; });
    }
    void set_kind(int cylinder, int head, int id, ImdSector::Kind kind) {
        if (ImdTrack* t = track(cylinder, head))
            for (auto& s : t->sectors)
                if (s.id == id) s.kind = kind;
    }

    std::vector<uint8_t> bytes() const {
        std::string header = "IMD 1.18: 01/01/2000 00:00:00\r\nflox test image\r\n";
        std::vector<uint8_t> out(header.begin(), header.end());
        out.push_back(0x1A);
        for (const auto& t : tracks) {
            out.push_back(static_cast<uint8_t>(t.mode));
            out.push_back(t.cylinder);
            // A whole track's sectors on another cylinder id are a map of that cylinder.
            std::vector<uint8_t> cylinder_map = t.cylinder_map;
            if (cylinder_map.empty() && t.recorded_cylinder != 0xFF)
                cylinder_map.assign(t.sectors.size(), t.recorded_cylinder);
            out.push_back(static_cast<uint8_t>(t.head | (cylinder_map.empty() ? 0 : 0x80) |
                                               (t.head_map.empty() ? 0 : 0x40)));
            out.push_back(static_cast<uint8_t>(t.sectors.size()));
            out.push_back(t.size_table ? 0xFF : t.size_code);
            for (const auto& s : t.sectors) out.push_back(s.id);
            out.insert(out.end(), cylinder_map.begin(), cylinder_map.end());
            out.insert(out.end(), t.head_map.begin(), t.head_map.end());
            auto size_of = [&](const ImdSector& s) {
                return t.size_table ? s.data.size() : static_cast<size_t>(128) << t.size_code;
            };
            if (t.size_table)
                for (const auto& s : t.sectors) {
                    out.push_back(static_cast<uint8_t>(size_of(s)));
                    out.push_back(static_cast<uint8_t>(size_of(s) >> 8));
                }
            for (const auto& s : t.sectors) {
                size_t size = size_of(s);
                auto byte = [&](size_t i) -> uint8_t { return i < s.data.size() ? s.data[i] : 0; };
                bool uniform = true;
                for (size_t i = 1; i < size && uniform; ++i) uniform = byte(i) == byte(0);
                bool packed = compress && uniform && s.kind != ImdSector::Kind::unavailable;
                out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(s.kind) + (packed ? 1 : 0)));
                if (s.kind == ImdSector::Kind::unavailable) continue;
                if (packed) {
                    out.push_back(byte(0));
                    continue;
                }
                for (size_t i = 0; i < size; ++i) out.push_back(byte(i));
            }
        }
        return out;
    }

    void write(const std::filesystem::path& file) const { write_file(file, bytes()); }
};

}  // namespace test
