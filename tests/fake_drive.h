// A scripted floppy for tests: sectors by cylinder, head and id, each of its own size, with
// statuses for the sectors that cannot be read. It answers as the BIOS would, so a read with
// a size code that does not match the sector fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "disk/bios_diskette.h"

namespace test {

class FakeDrive : public DisketteService {
public:
    struct Sector {
        std::vector<uint8_t> data;
        uint8_t status = 0;  // non-zero: every read of it fails so
    };
    using Address = std::tuple<int, int, int>;  // cylinder, head, sector id

    std::map<Address, Sector> sectors;
    int reads = 0;

    void put(int cylinder, int head, int id, std::vector<uint8_t> data, uint8_t status = 0) {
        sectors[{cylinder, head, id}] = Sector{std::move(data), status};
    }
    // Lays a plain image out as tracks of the geometry (cylinder 0 first, ids from first_id).
    void load_image(const std::vector<uint8_t>& image, int size, int per_track, int heads, int first_id) {
        size_t at = 0;
        for (int c = 0; at < image.size(); ++c)
            for (int h = 0; h < heads && at < image.size(); ++h)
                for (int s = 0; s < per_track && at < image.size(); ++s, at += static_cast<size_t>(size)) {
                    std::vector<uint8_t> data(static_cast<size_t>(size), 0);
                    for (int i = 0; i < size && at + static_cast<size_t>(i) < image.size(); ++i)
                        data[static_cast<size_t>(i)] = image[at + static_cast<size_t>(i)];
                    put(c, h, first_id + s, std::move(data));
                }
    }

    uint8_t transfer(const DriveFormat& format, uint8_t function, uint8_t, uint8_t head, uint8_t cylinder,
                     uint8_t sector, uint8_t count, uint8_t* buffer) override {
        int cyl = cylinder | (sector & 0xC0) << 2;
        int id = sector & 0x3F;
        size_t expected = static_cast<size_t>(128) << (format.table.bytes[3] & 7);
        for (int i = 0; i < count; ++i) {
            ++reads;
            auto it = sectors.find({cyl, head, id + i});
            if (it == sectors.end()) return DISK_SECTOR_NOT_FOUND;
            if (it->second.data.size() != expected) return DISK_SECTOR_NOT_FOUND;
            if (function == BIOS_READ)
                std::copy(it->second.data.begin(), it->second.data.end(), buffer + static_cast<size_t>(i) * expected);
            if (it->second.status) return it->second.status;
        }
        return DISK_OK;
    }
    void reset(uint8_t) override {}
    uint8_t drive_type(uint8_t) override { return 4; }
};

// Installs a fake drive and returns it (owned by the diskette layer until the next reset).
inline FakeDrive& install_fake_drive() {
    auto drive = std::make_unique<FakeDrive>();
    FakeDrive& ref = *drive;
    set_diskette_service(std::move(drive));
    return ref;
}

}  // namespace test
