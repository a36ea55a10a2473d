// What the parsers of our own container kinds share: the file read whole within a bound,
// and a disk model built under the same bounds as the child's reply (container_model.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/container_model.h"

// The largest container file read: several floppies' worth (a file of several D88 disks).
constexpr size_t OWN_CONTAINER_MAX_FILE = 16u << 20;
// The most sector data a model holds: far beyond any floppy; keeps a file of packed runs
// from filling memory.
constexpr size_t OWN_MODEL_MAX_DATA = 16u << 20;

// The whole file, when it is a regular file of at most OWN_CONTAINER_MAX_FILE bytes; nothing,
// with the reason in error, otherwise.
std::optional<std::vector<uint8_t>> read_container_bytes(const std::string& name, std::string& error);
// The same, in memory that the model's sectors can show (SectorBytes::shown) instead of
// copying their bytes out of it.
struct SharedFileBytes {
    std::shared_ptr<const uint8_t[]> bytes;
    size_t size = 0;
};
std::optional<SharedFileBytes> read_container_shared(const std::string& name, std::string& error);

// The modes a track recorded at kbits (500, 300 or 250) answers at: a 250 kbit/s disk reads
// at 300 kbit/s in a 360 rpm drive, and the other way round.
constexpr uint8_t model_modes_at(unsigned kbits, bool fm) {
    if (kbits >= 500) return model_mode_bit(0, fm);
    return static_cast<uint8_t>(model_mode_bit(1, fm) | model_mode_bit(2, fm));
}

// 128 << code bytes; the size code of a byte count, or nothing when it has none the model holds.
std::optional<uint8_t> model_size_code(size_t bytes);

// Takes tracks one by one and refuses what the model cannot hold: a position beyond 100
// cylinders and 2 heads, a position twice, more than 64 sectors a track, a size code
// beyond 6, data not of its size code's length, more data than OWN_MODEL_MAX_DATA.
class ModelBuilder {
public:
    // False, with the reason in error, when the track is refused.
    bool add(ModelTrack track, std::string& error);
    ContainerModel take() { return std::move(model_); }
    size_t data_bytes() const { return data_bytes_; }

private:
    ContainerModel model_;
    bool seen_[MODEL_MAX_CYLINDERS][MODEL_MAX_HEADS] = {};
    size_t data_bytes_ = 0;
};

// "cylinder C head H", as the parsers' messages name a track.
std::string track_name(unsigned cylinder, unsigned head);
