#include "platform/container_drive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/libdsk_drive.h"

namespace {

class ContainerDrive : public DisketteService {
public:
    explicit ContainerDrive(std::shared_ptr<const ContainerModel> model) : model_(std::move(model)) {
        // Every read looks its track up by position, not by a walk of the tracks (the first
        // track of a position, as ContainerModel::track finds it), and its sector by id.
        placed_.reserve(model_->tracks.size());
        for (const ModelTrack& t : model_->tracks) {
            if (t.cylinder >= MODEL_MAX_CYLINDERS || t.head >= MODEL_MAX_HEADS || at_[t.cylinder][t.head]) continue;
            Placed& p = placed_.emplace_back();
            p.track = &t;
            p.first.fill(NO_SECTOR);
            p.indexed = t.sectors.size() < NO_SECTOR;
            for (size_t k = 0; p.indexed && k < t.sectors.size(); ++k) {
                const ModelSector& sector = t.sectors[k];
                if (sector.cylinder == t.cylinder && sector.head == t.head && p.first[sector.id] == NO_SECTOR)
                    p.first[sector.id] = static_cast<uint8_t>(k);
            }
            at_[t.cylinder][t.head] = &p;
        }
    }

    uint8_t transfer(const DriveFormat& format, uint8_t function, uint8_t drive, uint8_t head, uint8_t cylinder,
                     uint8_t sector, uint8_t count, uint8_t* buffer) override {
        if (drive != 0) return DISK_TIME_OUT;  // no disk there
        if (function != BIOS_READ && function != BIOS_VERIFY) return 0x01;  // bad command
        // The sector byte's top two bits are cylinder bits 8 and 9: cylinder 10 with sector byte
        // 0x45 means cylinder 266, sector 5.
        unsigned cyl = cylinder | (sector & 0xC0u) << 2;
        unsigned id = sector & 0x3Fu;
        auto code = static_cast<uint8_t>(format.table.bytes[3] & 7);
        // The caller's format table sets the size asked for, whatever the disk holds: code 2 gives
        // 512 bytes.
        size_t size = static_cast<size_t>(128) << code;
        uint8_t state = format.media_state;
        if (scratch_.size() < size) scratch_.resize(size);
        for (unsigned i = 0; i < count; ++i) {
            // A verify runs the same lookup as a read, so it needs somewhere to put the bytes
            // without touching the caller's buffer.
            uint8_t* into = function == BIOS_READ ? buffer + i * size : scratch_.data();
            uint8_t status = read_one(state, code, into, cyl, head, id + i);
            // The first failure ends the transfer; sectors before it are already in the buffer.
            // Ids count up on the same head and never move on to the next track.
            if (status != DISK_OK) return status;
        }
        return DISK_OK;
    }

    void reset(uint8_t) override {}

    bool holds_whole_disk() const override { return true; }

    // The drive the disk was made in: 48 tpi, or 500 kbit/s with at most 8 KB a track (a
    // 1.2 MB drive), as 5,25 inch; the rest as 3,5 inch.
    uint8_t drive_type(uint8_t drive) override {
        if (drive != 0) return 0;
        const ModelTrack* first = model_->track(0, 0);
        // With no sectors on the first track there is nothing to judge by, so type 4 is reported.
        if (!first || first->sectors.empty()) return 4;
        size_t track_bytes = 0;
        for (const auto& s : first->sectors) track_bytes += s.data.size();
        const ModelSector& s = first->sectors[0];
        bool readable = s.status == ModelSectorStatus::good || s.status == ModelSectorStatus::deleted;
        bool high_density =
            readable && (first->modes & (model_mode_bit(0, false) | model_mode_bit(0, true))) != 0;
        unsigned cylinders = 1;
        // Only head 0 tracks that hold sectors count, so empty trailing tracks do not make a
        // 40-cylinder disk look like an 80-cylinder one.
        for (const auto& t : model_->tracks)
            if (t.head == 0 && !t.sectors.empty() && t.cylinder + 1u > cylinders) cylinders = t.cylinder + 1u;
        if (cylinders <= 42) return 1;
        // 15 sectors of 512 bytes make 7680, type 2; 18 make 9216, type 4.
        if (high_density) return track_bytes <= 8192 ? 2 : 4;
        return 3;
    }

    std::vector<TrackLayout> recorded_layout() const override {
        std::vector<TrackLayout> layout;
        for (const auto& t : model_->tracks) {
            TrackLayout track{t.cylinder, t.head, {}, {}, t.modes, t.data_rate, t.revolutions, t.revolutions_decoded};
            // A second sector with the same id is never reached by a read of that id.
            for (const auto& s : t.sectors)
                if (std::find(track.ids.begin(), track.ids.end(), s.id) == track.ids.end()) {
                    track.ids.push_back(s.id);
                    track.size_codes.push_back(s.size_code);
                }
            layout.push_back(std::move(track));
        }
        return layout;
    }

private:
    enum class Answer { read, no_address, data_error, no_data };

    // A read of the first sector on the track whose id fields are (cyl, head, id).
    Answer read_at(unsigned rate, bool fm, uint8_t code, uint8_t* into, unsigned cyl, unsigned head, unsigned id) {
        const Placed* p = cyl < MODEL_MAX_CYLINDERS && head < MODEL_MAX_HEADS ? at_[cyl][head] : nullptr;
        const ModelTrack* t = p ? p->track : model_->track(cyl, head);
        if (!t || !(t->modes & model_mode_bit(rate, fm))) return Answer::no_address;
        if (p && p->indexed) {
            const uint8_t k = id < p->first.size() ? p->first[id] : NO_SECTOR;
            return k == NO_SECTOR ? Answer::no_address : deliver(t->sectors[k], code, into);
        }
        for (const ModelSector& s : t->sectors)
            if (s.cylinder == cyl && s.head == head && s.id == id) return deliver(s, code, into);
        return Answer::no_address;
    }

    static Answer deliver(const ModelSector& s, uint8_t code, uint8_t* into) {
        size_t size = static_cast<size_t>(128) << code;
        std::memcpy(into, s.data.data(), std::min(size, s.data.size()));
        if (s.size_code != code) return Answer::data_error;
        switch (s.status) {
            case ModelSectorStatus::good:
            case ModelSectorStatus::deleted: return Answer::read;
            case ModelSectorStatus::data_error: return Answer::data_error;
            case ModelSectorStatus::missing: return Answer::no_data;
        }
        return Answer::no_address;
    }

    // A forced media state fixes the rate; with none the BIOS finds it (the rate that last
    // worked first). MFM is tried before FM.
    uint8_t read_one(uint8_t state, uint8_t code, uint8_t* into, unsigned cyl, unsigned head, unsigned id) {
        unsigned rates[3];
        unsigned rate_count = 0;
        if (state != 0) {
            unsigned r = state >> 6;
            // The top two bits choose the rate: 0x40 gives 1, 0x80 gives 2, and 0xC0 falls back to
            // 0.
            rates[rate_count++] = r == 1 || r == 2 ? r : 0;
        } else {
            if (have_rate_) rates[rate_count++] = last_rate_;
            // Skipping the remembered rate keeps the list within its three places: after a success
            // at 1 the order is 1, 0, 2.
            for (unsigned r = 0; r < 3; ++r)
                if (!have_rate_ || r != last_rate_) rates[rate_count++] = r;
        }
        // Answer::read stands for "nothing noted yet" here, since a real success returns at once.
        Answer first = Answer::read, found = Answer::read;
        for (unsigned i = 0; i < rate_count; ++i)
            for (bool fm : {false, true}) {
                Answer a = read_at(rates[i], fm, code, into, cyl, head, id);
                if (a == Answer::read) {
                    // A forced rate leaves the memory alone, so it cannot disturb the order of
                    // later searches.
                    if (state == 0) last_rate_ = rates[i], have_rate_ = true;
                    return DISK_OK;
                }
                if (first == Answer::read) first = a;
                // The sector was there (at this rate and mode) but its data did not read.
                if (found == Answer::read && a != Answer::no_address) found = a;
            }
        // An answer from a sector that was found outranks a missing address mark from a wrong
        // rate: no_address at rate 0, then data_error at rate 1, gives DISK_CRC_ERROR.
        switch (found != Answer::read ? found : first) {
            case Answer::data_error: return DISK_CRC_ERROR;
            case Answer::no_data: return DISK_SECTOR_NOT_FOUND;
            default: return DISK_ADDRESS_MARK;
        }
    }

    static constexpr uint8_t NO_SECTOR = 0xFF;
    struct Placed {
        const ModelTrack* track = nullptr;
        bool indexed = false;  // first holds every id (a track of fewer sectors than NO_SECTOR)
        std::array<uint8_t, 256> first{};  // the index of the first sector of each id
    };

    std::shared_ptr<const ContainerModel> model_;
    std::vector<Placed> placed_;
    const Placed* at_[MODEL_MAX_CYLINDERS][MODEL_MAX_HEADS] = {};
    unsigned last_rate_ = 0;
    bool have_rate_ = false;
    std::vector<uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<DisketteService> make_container_drive(std::shared_ptr<const ContainerModel> model) {
    // A 48-tpi disk imaged in a 96-tpi drive is served as the drive it was written in.
    if (model)
        if (auto stepped = single_stepped_model(*model))
            model = std::make_shared<const ContainerModel>(std::move(*stepped));
    return std::make_unique<ContainerDrive>(std::move(model));
}

std::unique_ptr<DisketteService> open_container_image(const std::string& name, std::string* error) {
    const char* driver = container_driver_of(name);
    // Null with error left untouched means no known container signature; a container that fails to
    // load also gives null, but sets error when the caller supplied one.
    if (!driver) return nullptr;
    std::string reason;
    auto model = load_container_model(name, driver, reason);
    if (!model) {
        if (error) *error = reason;
        return nullptr;
    }
    return make_container_drive(std::make_shared<const ContainerModel>(std::move(*model)));
}
