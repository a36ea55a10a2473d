#include "disk/track_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/report.h"
#include "disk/process_state.h"

namespace {

// Every track side of the largest floppy, twice over; then it starts again.
constexpr size_t MAX_KEPT = 2 * 2 * 256;

std::vector<KeptTrack>& kept = disk_run.tracks.kept;
bool& enabled = disk_process.track_cache_enabled;
uint32_t& answers_seen = disk_run.tracks.answers_seen;

// The track side in two requests when the drive can tell which sector comes next: from the
// one after it to the last, then from the first: one revolution, not the wait for the first
// sector and then one. Otherwise in one request from the first.
uint8_t read_from_where_the_disk_is(DisketteService& service, const DriveFormat& format, uint8_t drive,
                                    uint8_t head, uint8_t cylinder, uint8_t first_byte, uint8_t count, size_t size,
                                    uint8_t* into) {
    const unsigned first = first_byte & 0x3Fu;
    unsigned start = first;
    if ((first_byte & 0xC0) == 0) {
        int next = service.next_sector_id(format, drive, head, cylinder);
        // Its data passes while the answer comes back: the sector after it is the first to catch.
        if (next >= static_cast<int>(first) && next + 1 < static_cast<int>(first + count))
            start = static_cast<unsigned>(next) + 1;
    }
    if (start == first) return service.transfer(format, BIOS_READ, drive, head, cylinder, first_byte, count, into);
    const auto tail = static_cast<uint8_t>(first + count - start);
    uint8_t status = service.transfer(format, BIOS_READ, drive, head, cylinder, static_cast<uint8_t>(start), tail,
                                      into + (start - first) * size);
    if (status != DISK_OK) return status;
    return service.transfer(format, BIOS_READ, drive, head, cylinder, first_byte, static_cast<uint8_t>(start - first),
                            into);
}

}  // namespace

std::optional<uint8_t> read_through_track_cache(DisketteService& service, const DriveFormat& format,
                                                const TrackSide& side, uint8_t drive, uint8_t head, uint8_t cylinder,
                                                uint8_t sector, uint8_t count, uint8_t* buffer) {
    const size_t size = static_cast<size_t>(128) << (format.table.bytes[3] & 7);
    // Only the track sides of a known geometry, read as that geometry's sectors.
    if (!enabled || count == 0 || side.count == 0 || side.sector_size != size || side.first + side.count > 64)
        return std::nullopt;
    const unsigned id = sector & 0x3Fu;
    if (id < side.first || id + count > side.first + side.count) return std::nullopt;
    if (user_answers() != answers_seen) {
        kept.clear();
        answers_seen = user_answers();
    }
    const TrackKey key{&service, drive, head, cylinder | (sector & 0xC0u) << 2, format, side.first, side.count};
    auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptTrack& t) { return t.key == key; });
    const bool whole_request = id == side.first && count == side.count;
    const auto first_byte = static_cast<uint8_t>((sector & 0xC0u) | side.first);
    const auto track_count = static_cast<uint8_t>(side.count);
    if (it == kept.end() || (whole_request && !it->whole)) {
        // The request for the whole track side is the drive's own read: its bytes and status
        // go to the caller, and each of its retries reads the disk again.
        std::vector<uint8_t> data(size * side.count);
        uint8_t* into = whole_request ? buffer : data.data();
        // A side that failed before is read as one request from the first sector: a retry.
        const bool retry = it != kept.end();
        uint8_t status = retry ? service.transfer(format, BIOS_READ, drive, head, cylinder, first_byte, track_count,
                                                  buffer)
                               : read_from_where_the_disk_is(service, format, drive, head, cylinder, first_byte,
                                                             track_count, size, into);
        // The caller of the whole track gets what one request from the first sector gives
        // when it fails: the sectors before the failing one, and its status.
        if (status != DISK_OK && whole_request && !retry && status != DISK_CHANGED)
            status = service.transfer(format, BIOS_READ, drive, head, cylinder, first_byte, track_count, buffer);
        if (status == DISK_CHANGED) {
            kept.clear();
            return whole_request ? std::optional<uint8_t>(status) : std::nullopt;
        }
        if (whole_request && status == DISK_OK) std::memcpy(data.data(), buffer, data.size());
        if (it == kept.end()) {
            if (kept.size() >= MAX_KEPT) kept.clear();
            kept.push_back({key, false, {}});
            it = kept.end() - 1;
        }
        it->whole = status == DISK_OK;
        if (it->whole) it->data = std::move(data);
        if (whole_request) return status;
    }
    if (!it->whole) return std::nullopt;
    std::memcpy(buffer, it->data.data() + (id - side.first) * size, count * size);
    return DISK_OK;
}

void drop_track_cache() { kept.clear(); }

void set_track_cache(bool on) {
    enabled = on;
    kept.clear();
}
