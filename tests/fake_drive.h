// A scripted floppy for tests: sectors by cylinder, head and id, each of its own size, with
// statuses for the sectors that cannot be read. It answers as the BIOS would, so a read with
// a size code that does not match the sector fails. The simulated drive below adds the time
// a real one takes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <memory>
#include <tuple>
#include <utility>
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

// A fake drive that turns: a clock, the head's cylinder, and the sectors of each track laid
// round it in the order of their ids and an interleave, after the index gap. A request costs
// a fixed time, the step and settle times of the parameter table in force for each seek,
// then the wait for each sector to come under the head and its passing; a sector that is not
// there costs two revolutions (the controller looks for it from index to index).
class SimulatedDrive : public FakeDrive {
public:
    int interleave = 1;
    double request_cost = 0.002;  // seconds: the call, the controller's command and result
    double now = 0;               // seconds since the disk was put in
    int requests = 0;
    std::set<std::pair<int, int>> sides;  // the track sides read (cylinder, head)

    // 300 kbit/s is a double-density disk in a 1.2 MB drive turning at 360 rpm; the rest 300 rpm.
    static double revolution_of(uint8_t media_state) { return (media_state >> 6) == 1 ? 60.0 / 360 : 60.0 / 300; }
    double revolutions() const { return now / revolution_; }

    uint8_t transfer(const DriveFormat& format, uint8_t function, uint8_t drive, uint8_t head, uint8_t cylinder,
                     uint8_t sector, uint8_t count, uint8_t* buffer) override {
        revolution_ = revolution_of(format.media_state);
        ++requests;
        now += request_cost;
        int cyl = cylinder | (sector & 0xC0) << 2;
        seek(format, cyl);
        int id = sector & 0x3F;
        size_t expected = static_cast<size_t>(128) << (format.table.bytes[3] & 7);
        for (int i = 0; i < count; ++i) {
            double start = 0, length = 0;
            auto it = sectors.find({cyl, head, id + i});
            if (it == sectors.end() || it->second.data.size() != expected || !place(cyl, head, id + i, start, length)) {
                now += 2 * revolution_;
                break;
            }
            double phase = std::fmod(now / revolution_, 1.0);
            double wait = std::fmod(start - phase + 1.0, 1.0);
            if (wait > 1.0 - 1e-6) wait = 0;  // the sector begins now: rounding, not a revolution
            now += (wait + length) * revolution_;
            sides.insert({cyl, head});
            if (it->second.status) break;
        }
        // What it delivers and answers is the fake drive's.
        return FakeDrive::transfer(format, function, drive, head, cylinder, sector, count, buffer);
    }
    // READ ID: the header of the next sector to come under the head.
    int next_sector_id(const DriveFormat& format, uint8_t, uint8_t head, uint8_t cylinder) override {
        if (!reads_ids) return -1;
        revolution_ = revolution_of(format.media_state);
        ++requests;
        now += request_cost;
        seek(format, cylinder);
        double phase = std::fmod(now / revolution_, 1.0), best_wait = 2.0, length = 0;
        int best = -1;
        for (const auto& [address, s] : sectors) {
            if (std::get<0>(address) != cylinder || std::get<1>(address) != head) continue;
            double start = 0;
            place(cylinder, head, std::get<2>(address), start, length);
            double wait = std::fmod(start - phase + 1.0, 1.0);
            if (wait < best_wait) best_wait = wait, best = std::get<2>(address);
        }
        if (best < 0) {
            now += 2 * revolution_;
            return -1;
        }
        now += (best_wait + length * 0.1) * revolution_;  // the header, a tenth of the sector
        return best;
    }
    bool reads_ids = true;  // false: a drive that cannot say where the disk is

    void reset(uint8_t) override {
        // The next seek recalibrates: the head goes home first.
        recalibrate_ = true;
    }

private:
    // Step rate: high nibble of table byte 0, in 1 ms units at 500 kbit/s; settle: byte 9 in ms.
    void seek(const DriveFormat& format, int cylinder) {
        if (recalibrate_) {
            recalibrate_ = false;
            if (head_at_ != 0) now += step_time(format) * head_at_;
            head_at_ = 0;
        }
        if (cylinder == head_at_) return;
        now += step_time(format) * std::abs(cylinder - head_at_) + format.table.bytes[9] / 1000.0;
        head_at_ = cylinder;
    }
    static double step_time(const DriveFormat& format) {
        double at_500 = (16 - (format.table.bytes[0] >> 4)) / 1000.0;
        unsigned rate = format.media_state >> 6;
        return rate == 1 ? at_500 * 500 / 300 : rate == 2 ? at_500 * 2 : at_500;
    }
    // Where a sector passes on its track, as fractions of a revolution from the index.
    bool place(int cylinder, int head, int id, double& start, double& length) const {
        std::vector<int> ids;
        for (const auto& [address, s] : sectors)
            if (std::get<0>(address) == cylinder && std::get<1>(address) == head) ids.push_back(std::get<2>(address));
        auto it = std::find(ids.begin(), ids.end(), id);
        if (it == ids.end()) return false;
        const int n = static_cast<int>(ids.size());
        // Sorted ids take their slots an interleave apart, the next free one on collision.
        std::vector<int> slot_of(static_cast<size_t>(n), -1);
        std::vector<bool> taken(static_cast<size_t>(n), false);
        int slot = 0;
        for (int k = 0; k < n; ++k) {
            while (taken[static_cast<size_t>(slot)]) slot = (slot + 1) % n;
            taken[static_cast<size_t>(slot)] = true;
            slot_of[static_cast<size_t>(k)] = slot;
            slot = (slot + interleave) % n;
        }
        const double index_gap = 0.012, end_gap = 0.04;
        length = (1.0 - index_gap - end_gap) / n;
        start = index_gap + slot_of[static_cast<size_t>(it - ids.begin())] * length;
        return true;
    }

    double revolution_ = 0.2;
    int head_at_ = 0;
    bool recalibrate_ = false;
};

// Installs a simulated drive and returns it (owned by the diskette layer until the next reset).
inline SimulatedDrive& install_simulated_drive() {
    auto drive = std::make_unique<SimulatedDrive>();
    SimulatedDrive& ref = *drive;
    set_diskette_service(std::move(drive));
    return ref;
}

// Installs a fake drive and returns it (owned by the diskette layer until the next reset).
inline FakeDrive& install_fake_drive() {
    auto drive = std::make_unique<FakeDrive>();
    FakeDrive& ref = *drive;
    set_diskette_service(std::move(drive));
    return ref;
}

}  // namespace test
