// ImageDisk (.IMD): a text header "IMD ..." ended by 1Ah, then one record per track: mode,
// cylinder, head with two flags, sector count, size code, the sector numbering map, the
// optional cylinder and head maps, a size table when the code is FFh, and one record per
// sector led by its type.
#include <cstring>

#include "platform/byte_view.h"
#include "platform/model_builder.h"
#include "platform/sector_containers.h"

namespace {

constexpr uint8_t CYLINDER_MAP = 0x80, HEAD_MAP = 0x40;
constexpr uint8_t SIZE_TABLE = 0xFF;
// What an unavailable sector reads as: the byte a PC formats with.
constexpr uint8_t UNAVAILABLE_FILL = 0xF6;

// Modes 0-2 are FM at 500, 300 and 250 kbit/s, 3-5 MFM at the same rates.
uint8_t modes_of(uint8_t mode) {
    static constexpr unsigned KBITS[3] = {500, 300, 250};
    return model_modes_at(KBITS[mode % 3], mode < 3);
}

// Types 1-8: data as recorded (odd) or one byte repeated (even); 3-4 with a deleted-data
// mark, 5-6 read with a data error, 7-8 both.
ModelSectorStatus status_of(uint8_t type) {
    if (type >= 5) return ModelSectorStatus::data_error;
    if (type >= 3) return ModelSectorStatus::deleted;
    return ModelSectorStatus::good;
}

}  // namespace

bool recognise_imd(const ContainerFileHead& head) {
    return head.size >= 4 && std::memcmp(head.bytes, "IMD ", 4) == 0;
}

std::optional<ContainerModel> parse_imd(const std::string& name, std::string& error) {
    auto file = read_container_shared(name, error);
    if (!file) return std::nullopt;
    const ByteView v(file->bytes.get(), file->size);
    // The sectors show the file's bytes where it records them, and one block of the byte
    // for each byte a sector is filled with: the model copies nothing.
    std::shared_ptr<const uint8_t[]> fills[256];
    auto filled = [&](uint8_t value, size_t size) {
        constexpr size_t LARGEST = static_cast<size_t>(128) << MODEL_MAX_SIZE_CODE;
        if (!fills[value]) {
            std::shared_ptr<uint8_t[]> block(new uint8_t[LARGEST]);
            std::memset(block.get(), value, LARGEST);
            fills[value] = std::move(block);
        }
        return SectorBytes::shown(fills[value], fills[value].get(), size);
    };
    auto fail = [&](const std::string& why) {
        error = "ImageDisk file " + why;
        return std::nullopt;
    };
    if (!v.has(0, 4) || std::memcmp(v.data(), "IMD ", 4) != 0) return fail("without its header");
    const void* eof = std::memchr(v.data(), 0x1A, v.size());
    if (!eof) return fail("whose comment has no end");
    size_t at = static_cast<size_t>(static_cast<const uint8_t*>(eof) - v.data()) + 1;
    ModelBuilder model;
    // Each record takes at least its 5 header bytes: the walk ends with the file.
    while (at < v.size()) {
        auto head = v.sub(at, 5);
        if (!head) return fail("cut short in a track header");
        const uint8_t mode = head->data()[0], cylinder = head->data()[1], head_byte = head->data()[2];
        const uint8_t count = head->data()[3], code = head->data()[4];
        const unsigned side = head_byte & 0x3Fu;
        // Named only for a message: most files have none.
        auto where = [&] { return track_name(cylinder, side); };
        at += 5;
        if (mode > 5) return fail("with the unknown track mode " + std::to_string(mode) + " at " + where());
        if (side > 1) return fail("with a track on head " + std::to_string(side));
        if (count > MODEL_MAX_SECTORS) return fail("with " + std::to_string(count) + " sectors at " + where());
        auto map = [&](bool present) -> std::optional<ByteView> {
            if (!present) return ByteView();
            auto m = v.sub(at, count);
            if (m) at += count;
            return m;
        };
        auto ids = map(true);
        auto cylinders = map(head_byte & CYLINDER_MAP);
        auto heads = map(head_byte & HEAD_MAP);
        if (!ids || !cylinders || !heads) return fail("cut short in the maps of " + where());
        uint8_t codes[MODEL_MAX_SECTORS];
        for (unsigned i = 0; i < count; ++i) {
            if (code != SIZE_TABLE) {
                codes[i] = code;
                continue;
            }
            auto size = v.u16le(at);
            if (!size) return fail("cut short in the size table of " + where());
            at += 2;
            auto c = model_size_code(*size);
            if (!c) return fail("with a sector of " + std::to_string(*size) + " bytes at " + where());
            codes[i] = *c;
        }
        if (code != SIZE_TABLE && code > MODEL_MAX_SIZE_CODE)
            return fail("with the size code " + std::to_string(code) + " at " + where());
        ModelTrack track{cylinder, static_cast<uint8_t>(side), modes_of(mode), {}};
        track.sectors.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            ModelSector& s = track.sectors[i];
            s.cylinder = cylinders->empty() ? cylinder : cylinders->data()[i];
            s.head = heads->empty() ? static_cast<uint8_t>(side) : heads->data()[i];
            s.id = ids->data()[i];
            s.size_code = codes[i];
            const size_t size = static_cast<size_t>(128) << codes[i];
            auto type = v.u8(at);
            if (!type) return fail("cut short in the sectors of " + where());
            ++at;
            if (*type > 8) return fail("with a sector record of type " + std::to_string(*type) + " at " + where());
            if (*type == 0) {
                s.status = ModelSectorStatus::missing;
                s.data = filled(UNAVAILABLE_FILL, size);
                continue;
            }
            s.status = status_of(*type);
            if (*type % 2 == 0) {
                auto fill = v.u8(at);
                if (!fill) return fail("cut short in the sectors of " + where());
                ++at;
                s.data = filled(*fill, size);
                continue;
            }
            auto data = v.sub(at, size);
            if (!data) return fail("cut short in the sectors of " + where());
            at += size;
            s.data = SectorBytes::shown(file->bytes, data->data(), size);
        }
        // ImageDisk writes a track it found no sector on with a count of 0: nothing to read.
        if (count == 0) continue;
        std::string why;
        if (!model.add(std::move(track), why)) return fail("with " + why);
    }
    return model.take();
}
