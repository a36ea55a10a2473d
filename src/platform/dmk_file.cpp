// DMK: a 16-byte header (write protection, cylinders, the track length, options, a
// real-drive signature), then every track, side by side, as its length of bytes: 64
// pointers to the id address marks (bit 15 for MFM), then the decoded bytes of the track
// from the index. No clock bits are kept: the pointers say where the marks are. In an
// image that is not single density only, FM bytes are stored twice each (written at the
// MFM byte rate). No data rate is kept either: the track's length tells it.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/byte_view.h"
#include "platform/model_builder.h"
#include "platform/sector_containers.h"

namespace {

constexpr size_t HEADER = 16, POINTERS = 64, TABLE = 2 * POINTERS;
constexpr size_t MAX_TRACK = 0x3FFF;
// The shortest track of a real disk: a 5,25-inch single-density one stored once a byte.
constexpr size_t MIN_TRACK = 0x0C00;
constexpr uint8_t SINGLE_SIDED = 0x10, SINGLE_DENSITY = 0x40, IGNORE_DENSITY = 0x80;
constexpr uint32_t REAL_DRIVE = 0x12345678;
constexpr uint16_t MFM_POINTER = 0x8000, OFFSET_BITS = 0x3FFF;
constexpr uint8_t ID_MARK = 0xFE;
constexpr uint8_t MISSING_FILL = 0xF6;
// Bytes from the end of the id field to the data mark: a gap and its sync, with room for
// controllers that write a longer gap.
constexpr size_t MFM_DATA_WINDOW = 60, FM_DATA_WINDOW = 40;
// A track of more MFM bytes than a 300 kbit/s one holds at 360 rpm is an 8-inch or a
// high-density one (500 kbit/s in the PC's controller).
constexpr size_t DOUBLE_DENSITY_BYTES = 7000;

uint16_t crc_byte(uint16_t crc, uint8_t b) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}
constexpr uint16_t CRC_START = 0xFFFF;
constexpr uint16_t CRC_AFTER_SYNC = 0xCDB4;  // of A1 A1 A1, which precede every MFM mark

bool named_dmk(const std::string* name) {
    if (!name || name->size() < 4) return false;
    std::string ext = name->substr(name->size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".dmk";
}

struct DmkHeader {
    uint8_t protect = 0, cylinders = 0, options = 0;
    uint16_t track_length = 0;
    uint32_t real_drive = 0;
    unsigned heads() const { return options & SINGLE_SIDED ? 1 : 2; }
};

std::optional<DmkHeader> header_of(const ByteView& v) {
    auto length = v.u16le(2);
    auto real = v.u32le(12);
    if (!length || !real) return std::nullopt;
    return DmkHeader{v.data()[0], v.data()[1], v.data()[4], *length, *real};
}

bool plausible(const DmkHeader& h, const ByteView& v) {
    if (h.protect != 0 && h.protect != 0xFF) return false;
    if (h.track_length <= TABLE || h.track_length > MAX_TRACK || h.cylinders == 0) return false;
    if ((h.options & ~(SINGLE_SIDED | SINGLE_DENSITY | IGNORE_DENSITY)) != 0) return false;
    for (size_t i = 5; i < 12; ++i)
        if (v.data()[i] != 0) return false;
    return h.real_drive == 0;
}

// The track's bytes as the controller reads them, one a step: FM bytes of a mixed image
// are two steps apart.
struct Field {
    const ByteView& track;
    size_t step;
    std::optional<uint8_t> at(size_t offset, size_t k) const { return track.u8(offset + k * step); }
};

// The sector whose id address mark the pointer names: its fields, and whether it is found
// at all (an id whose CRC fails is not seen by a controller).
bool read_sector(const Field& f, size_t p, bool mfm, ModelSector& s, std::string& fault) {
    uint16_t crc = mfm ? CRC_AFTER_SYNC : CRC_START;
    uint8_t id[7];
    for (size_t k = 0; k < 7; ++k) {
        auto b = f.at(p, k);
        if (!b) return false;  // an id cut by the track's end
        id[k] = *b;
        crc = crc_byte(crc, *b);
    }
    if (id[0] != ID_MARK || crc != 0) return false;
    s.cylinder = id[1], s.head = id[2], s.id = id[3], s.size_code = id[4];
    if (s.size_code > MODEL_MAX_SIZE_CODE) {
        fault = "with the size code " + std::to_string(s.size_code);
        return false;
    }
    const size_t size = size_t{128} << s.size_code;
    s.status = ModelSectorStatus::missing;
    s.data.assign(size, MISSING_FILL);
    // The data mark: MFM A1 A1 A1 then F8-FB; FM a byte F8-FB after a 00. Another id mark
    // first means the sector has no data.
    const size_t window = mfm ? MFM_DATA_WINDOW : FM_DATA_WINDOW;
    for (size_t k = mfm ? 10 : 8; k < 7 + window; ++k) {
        auto b = f.at(p, k);
        if (!b) return true;
        bool sync = mfm ? f.at(p, k - 1) == 0xA1 && f.at(p, k - 2) == 0xA1 && f.at(p, k - 3) == 0xA1
                        : f.at(p, k - 1) == 0x00;
        if (!sync) continue;
        if (*b == ID_MARK) return true;
        if (*b < 0xF8 || *b > 0xFB) continue;
        crc = crc_byte(mfm ? CRC_AFTER_SYNC : CRC_START, *b);
        for (size_t i = 0; i < size + 2; ++i) {
            auto d = f.at(p, k + 1 + i);
            if (!d) {  // the data runs past the track's end
                s.status = ModelSectorStatus::data_error;
                return true;
            }
            if (i < size) s.data[i] = *d;
            crc = crc_byte(crc, *d);
        }
        // F8 and F9 are the deleted-data marks.
        s.status = crc != 0 ? ModelSectorStatus::data_error : *b <= 0xF9 ? ModelSectorStatus::deleted : ModelSectorStatus::good;
        return true;
    }
    return true;
}

}  // namespace

bool recognise_dmk(const ContainerFileHead& head) {
    if (head.is_folder) return false;
    if (named_dmk(head.name)) return true;
    const ByteView v(head.bytes, head.size);
    auto h = header_of(v);
    if (!h || !v.has(0, HEADER)) return false;
    // Without the name: a sound header, a file the size its tracks make, and a first
    // pointer that names an id address mark.
    if (!plausible(*h, v) || h->track_length < MIN_TRACK ||
        head.file_size < HEADER + uint64_t{h->track_length} * h->cylinders * h->heads())
        return false;
    auto first = v.u16le(HEADER);
    if (!first) return false;
    const size_t at = HEADER + (*first & OFFSET_BITS);
    return (*first & OFFSET_BITS) >= TABLE && (v.u8(at) == ID_MARK || v.u8(at + 1) == ID_MARK);
}

std::optional<ContainerModel> parse_dmk(const std::string& name, std::string& error) {
    auto file = read_container_bytes(name, error);
    if (!file) return std::nullopt;
    const ByteView v(*file);
    auto fail = [&](const std::string& why) {
        error = "DMK file " + why;
        return std::nullopt;
    };
    auto h = header_of(v);
    if (!h || !v.has(0, HEADER)) return fail("cut short in its header");
    if (h->real_drive == REAL_DRIVE) return fail("that stands for a real drive and holds no disk");
    if (h->protect != 0 && h->protect != 0xFF) return fail("without its header");
    if (h->track_length <= TABLE || h->track_length > MAX_TRACK)
        return fail("with tracks of " + std::to_string(h->track_length) + " bytes");
    if (h->cylinders > MODEL_MAX_CYLINDERS) return fail("of " + std::to_string(h->cylinders) + " cylinders");
    const bool single_density = (h->options & (SINGLE_DENSITY | IGNORE_DENSITY)) != 0;
    // The track's length in MFM bytes gives the rate class; FM sectors are read at the same
    // setting of the controller (an 8-inch single-density disk is FM at "500 kbit/s").
    const size_t mfm_bytes = (h->track_length - TABLE) * (single_density ? 2u : 1u);
    const unsigned kbits = mfm_bytes > DOUBLE_DENSITY_BYTES ? 500 : 250;
    ModelBuilder model;
    for (unsigned c = 0; c < h->cylinders; ++c)
        for (unsigned side = 0; side < h->heads(); ++side) {
            const std::string where = track_name(c, side);
            auto track = v.sub(HEADER + (size_t{c} * h->heads() + side) * h->track_length, h->track_length);
            if (!track) return fail("cut short in " + where);
            ModelTrack t{static_cast<uint8_t>(c), static_cast<uint8_t>(side), 0, {}};
            size_t previous = 0;
            for (size_t i = 0; i < POINTERS; ++i) {
                const uint16_t pointer = track->u16le(2 * i).value();
                const size_t offset = pointer & OFFSET_BITS;
                // A 0 ends the list; writers leave junk after it, or out of order.
                if (pointer == 0 || offset < TABLE || offset >= h->track_length || offset <= previous) break;
                previous = offset;
                const bool mfm = (pointer & MFM_POINTER) != 0 && !single_density;
                const size_t step = mfm || single_density ? 1 : 2;
                // The pointer may name either copy of a doubled FM byte.
                size_t p = offset;
                if (step == 2 && track->u8(p) != ID_MARK && track->u8(p + 1) == ID_MARK) ++p;
                ModelSector s;
                std::string fault;
                bool found = read_sector(Field{*track, step}, p, mfm, s, fault);
                if (!fault.empty()) return fail(fault + " at " + where);
                if (!found) continue;
                t.modes |= model_modes_at(kbits, !mfm);
                t.sectors.push_back(std::move(s));
            }
            if (t.sectors.empty()) continue;
            std::string why;
            if (!model.add(std::move(t), why)) return fail("with " + why);
        }
    return model.take();
}
