// Container images (ImageDisk, TeleDisk, CopyQM, CPCEMU DSK...) as an in-memory disk: every
// track with the data rates and recording modes it reads at, every sector with its id fields,
// data and status. libdsk parses the file in a child process with limits; only the model
// comes back, over a pipe, in a format whose every count and length is checked here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A sector's bytes: its own, or a stretch of memory shared with other sectors (a container
// file read whole, the one block of a repeated byte), kept alive by every sector that shows
// it. A model of a plain dump then holds the file once instead of a copy a sector. Read as a
// vector's bytes are; a change (assign, resize, a byte written) first gives the sector its
// own copy.
class SectorBytes {
public:
    SectorBytes() = default;
    SectorBytes(const std::vector<uint8_t>& bytes) : own_(bytes) {}  // NOLINT: as a vector is assigned
    SectorBytes(std::vector<uint8_t>&& bytes) : own_(std::move(bytes)) {}  // NOLINT
    // size bytes at bytes, which lie in the memory held.
    static SectorBytes shown(std::shared_ptr<const uint8_t[]> held, const uint8_t* bytes, size_t size) {
        SectorBytes s;
        s.held_ = std::move(held);
        s.shown_ = bytes;
        s.shown_size_ = size;
        return s;
    }

    size_t size() const { return shown_ ? shown_size_ : own_.size(); }
    bool empty() const { return size() == 0; }
    const uint8_t* data() const { return shown_ ? shown_ : own_.data(); }
    uint8_t* data() { return own().data(); }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size(); }
    uint8_t operator[](size_t i) const { return data()[i]; }
    uint8_t& operator[](size_t i) { return own()[i]; }

    void assign(size_t count, uint8_t value) { own_as_new().assign(count, value); }
    template <class It>
    void assign(It first, It last) {
        std::vector<uint8_t> bytes(first, last);  // first may lie in what is shown now
        drop_shown();
        own_ = std::move(bytes);
    }
    void resize(size_t count) { own().resize(count); }
    void resize(size_t count, uint8_t value) { own().resize(count, value); }
    void clear() { own_as_new().clear(); }

    friend bool operator==(const SectorBytes& a, const SectorBytes& b) {
        return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }

private:
    std::vector<uint8_t>& own() {
        if (shown_) {
            own_.assign(shown_, shown_ + shown_size_);
            drop_shown();
        }
        return own_;
    }
    std::vector<uint8_t>& own_as_new() {
        drop_shown();
        return own_;
    }
    void drop_shown() {
        shown_ = nullptr;
        shown_size_ = 0;
        held_.reset();
    }

    std::vector<uint8_t> own_;
    std::shared_ptr<const uint8_t[]> held_;
    const uint8_t* shown_ = nullptr;
    size_t shown_size_ = 0;
};

// What reading a sector gives.
enum class ModelSectorStatus : uint8_t { good = 0, data_error = 1, deleted = 2, missing = 3 };

struct ModelSector {
    uint8_t cylinder = 0;  // the id fields as recorded
    uint8_t head = 0;
    uint8_t id = 0;
    uint8_t size_code = 2;  // 128 << size_code bytes
    ModelSectorStatus status = ModelSectorStatus::good;
    SectorBytes data;  // always 128 << size_code bytes
};

// Bit (rate * 2 + fm) of ModelTrack::modes: rate 0 500, 1 300, 2 250 kbit/s (the BIOS
// media state's bits 7-6), fm 1 for FM, 0 for MFM.
constexpr uint8_t model_mode_bit(unsigned rate, bool fm) {
    return static_cast<uint8_t>(1u << (rate * 2 + (fm ? 1 : 0)));
}
constexpr uint8_t MODEL_ALL_MODES = 0x3F;

struct ModelTrack {
    uint8_t cylinder = 0;  // physical position
    uint8_t head = 0;
    uint8_t modes = 0;  // the rates and modes its sectors read at
    std::vector<ModelSector> sectors;
    // What a flux or bit-cell capture showed of the track (0 for sector containers): the
    // revolutions captured, those in which a sector read whole, the cell rate in kbit/s.
    uint8_t revolutions = 0;
    uint8_t revolutions_decoded = 0;
    uint16_t data_rate = 0;
};

struct ContainerModel {
    std::vector<ModelTrack> tracks;
    // The track at a physical position, or null.
    const ModelTrack* track(unsigned cylinder, unsigned head) const;
};

// Bounds a model must keep: the largest floppies, with room to spare.
constexpr unsigned MODEL_MAX_CYLINDERS = 100;
constexpr unsigned MODEL_MAX_HEADS = 2;
constexpr unsigned MODEL_MAX_SECTORS = 64;  // a track
constexpr unsigned MODEL_MAX_SIZE_CODE = 6;  // 8192 bytes
// The largest reply taken: far beyond any floppy (2.88 MB), far below the memory limit.
constexpr size_t MODEL_MAX_REPLY = 32u << 20;

// Several dumps of one disk as one: every sector from the first dump in which it reads
// without error, else the first that delivered data, else as missing. Nothing, with the
// reason in error, when the dumps disagree on where a sector is or how large it is.
std::optional<ContainerModel> merge_container_models(const std::vector<const ContainerModel*>& dumps,
                                                     std::string& error);

// A 48-tpi disk captured in a 96-tpi drive: its tracks on the even cylinders (their sectors
// recording half the position), the odd ones blank or cross-talk of a neighbour. The model
// with every second cylinder, or nothing when the disk is not such a one.
std::optional<ContainerModel> single_stepped_model(const ContainerModel& model);

std::vector<uint8_t> encode_container_model(const ContainerModel& model);
// The model, or nothing with the reason in error.
std::optional<ContainerModel> decode_container_model(const uint8_t* bytes, size_t size, std::string& error);

// The libdsk driver for a file that begins with a container signature, or null.
const char* container_driver_of(const std::string& name);

// Reads the container in a child process (address space, CPU time and file size limited,
// a private temporary folder, no write access elsewhere or else a private copy of the file)
// and returns its model; nothing, with the reason in error, when the child fails, overruns,
// or replies something malformed.
std::optional<ContainerModel> load_container_model(const std::string& name, const char* driver, std::string& error);

// libdsk's reading in the child, also of a kind this process parses itself: the check of
// our own parsers against it.
std::optional<ContainerModel> load_container_model_with_libdsk(const std::string& name, const char* driver,
                                                               std::string& error);

// The child's processor time and wall-clock limits, in seconds (4 and 8 unless changed): the
// fuzz target keeps them below its own time-out.
void set_container_child_limits(unsigned cpu_seconds, unsigned wall_seconds);
