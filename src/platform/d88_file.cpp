// D88 (Japanese 8-bit and PC-98 emulators): a 2B0h-byte header (the disk's name, write
// protection, media type, the disk's size, 164 track offsets; 2A0h and 160 offsets in an
// older form), then per track its sectors, each a 16-byte header (C, H, R, N, the sectors
// in the track, density, deleted mark, the BIOS status, the data's length) and its data.
// Several disks may follow one another in one file.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/byte_view.h"
#include "platform/model_builder.h"
#include "platform/sector_containers.h"

namespace {

constexpr size_t HEADER = 0x2B0, SHORT_HEADER = 0x2A0;
constexpr size_t TABLE = 0x20;
constexpr size_t TRACKS = 164;
constexpr size_t SECTOR_HEADER = 16;
constexpr uint8_t MEDIA_2D = 0x00, MEDIA_2DD = 0x10, MEDIA_2HD = 0x20, MEDIA_1D = 0x30, MEDIA_1DD = 0x40;
constexpr uint8_t FM_DENSITY = 0x40;
constexpr uint8_t MISSING_FILL = 0xF6;

bool known_media(uint8_t m) {
    return m == MEDIA_2D || m == MEDIA_2DD || m == MEDIA_2HD || m == MEDIA_1D || m == MEDIA_1DD;
}

bool named_d88(const std::string* name) {
    if (!name) return false;
    size_t dot = name->rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name->substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : {"d88", "d77", "d68", "d98", "88d", "1dd"})
        if (ext == e) return true;
    return false;
}

// A disk's header at the start of v: its size, and how many track offsets its table holds
// (the first track's data ends the table). Nothing when it makes no sense.
// The offset of the first track's data, or size when there is none. An offset of 0, or one
// at or past the disk's end, is a track not there; the table ends where a track's data begins.
size_t first_track(const ByteView& v, size_t size) {
    size_t first = size;
    for (size_t i = 0; i < TRACKS && TABLE + 4 * i < first; ++i) {
        const uint32_t at = v.u32le(TABLE + 4 * i).value_or(0);
        if (at != 0 && at < size) first = std::min<size_t>(first, at);
    }
    return first;
}

struct DiskHeader {
    size_t size = 0;
    size_t tracks = 0;
    uint8_t media = 0;
};

std::optional<DiskHeader> disk_header(const ByteView& v, std::string& why) {
    auto size = v.u32le(0x1C);
    auto media = v.u8(0x1B);
    if (!size || !v.has(0, SHORT_HEADER)) {
        why = "cut short in its header";
        return std::nullopt;
    }
    if (*size < SHORT_HEADER) {
        why = "with a disk of " + std::to_string(*size) + " bytes";
        return std::nullopt;
    }
    if (*size > v.size()) {
        why = "cut short: its disk is " + std::to_string(*size) + " bytes, " + std::to_string(v.size()) + " are there";
        return std::nullopt;
    }
    if (!known_media(*media)) {
        why = "of the unknown media type " + std::to_string(*media);
        return std::nullopt;
    }
    DiskHeader h{*size, TRACKS, *media};
    const size_t first = first_track(v, *size);
    if (first < *size) {
        if (first < SHORT_HEADER) {
            why = "with a track inside its header";
            return std::nullopt;
        }
        h.tracks = std::min(TRACKS, (first - TABLE) / 4);
    }
    return h;
}

bool track_present(const ByteView& disk, const DiskHeader& h, size_t i, size_t& at) {
    if (i >= h.tracks) return false;
    auto offset = disk.u32le(TABLE + 4 * i);
    if (!offset || *offset == 0 || *offset >= h.size) return false;
    at = *offset;
    return true;
}

ModelSectorStatus status_of(uint8_t status, uint8_t deleted) {
    switch (status >> 4) {
        case 0x0:
        case 0x1: return deleted || status == 0x10 ? ModelSectorStatus::deleted : ModelSectorStatus::good;
        case 0xA:  // the id field did not read: the sector is not found
        case 0xE:  // no address mark
        case 0xF: return ModelSectorStatus::missing;  // no data mark
        default: return ModelSectorStatus::data_error;
    }
}

// The disks of the file, end to end: how many follow the first, as far as headers make sense.
size_t disks_in(const ByteView& file) {
    size_t count = 0;
    for (size_t at = 0; at < file.size();) {
        std::string why;
        auto rest = file.from(at);
        auto h = rest ? disk_header(*rest, why) : std::nullopt;
        if (!h) break;
        ++count;
        at += h->size;  // at least 2A0h: the walk ends with the file
    }
    return count;
}

}  // namespace

// No signature: a header that makes sense (a known media type, the disk's size within the
// file, track offsets after the header), or the name of a D88 file.
bool recognise_d88(const ContainerFileHead& head) {
    if (head.is_folder) return false;
    if (named_d88(head.name)) return true;
    const ByteView v(head.bytes, head.size);
    auto size = v.u32le(0x1C);
    if (!size || !v.has(0, HEADER) || *size < SHORT_HEADER || *size > head.file_size) return false;
    const uint8_t protect = v.data()[0x1A];
    if ((protect != 0 && protect != 0x10) || !known_media(v.data()[0x1B])) return false;
    for (size_t i = 0x11; i < 0x1A; ++i)
        if (v.data()[i] != 0) return false;
    const size_t first = first_track(v, *size);
    return first == SHORT_HEADER || first == HEADER;
}

std::optional<ContainerModel> parse_d88(const std::string& name, std::string& error) {
    auto file = read_container_bytes(name, error);
    if (!file) return std::nullopt;
    const ByteView v(*file);
    auto fail = [&](const std::string& why) {
        error = "D88 file " + why;
        return std::nullopt;
    };
    std::string why;
    auto h = disk_header(v, why);
    if (!h) return fail(why);
    const ByteView disk = v.sub(0, h->size).value();
    const bool single_sided = h->media == MEDIA_1D || h->media == MEDIA_1DD;
    const unsigned kbits = h->media == MEDIA_2HD ? 500 : 250;
    // Most writers index a single-sided disk's tracks by cylinder * 2 too; some by cylinder
    // alone, which shows as odd places holding head 0 of their own cylinder.
    bool by_cylinder = false;
    if (single_sided)
        for (size_t i = 1; i < h->tracks && !by_cylinder; i += 2) {
            size_t at = 0;
            if (!track_present(disk, *h, i, at)) continue;
            auto c = disk.u8(at);
            auto hd = disk.u8(at + 1);
            by_cylinder = c && hd && *c == i && *hd == 0;
        }
    ModelBuilder model;
    for (size_t i = 0; i < h->tracks; ++i) {
        size_t at = 0;
        if (!track_present(disk, *h, i, at)) continue;
        const auto cylinder = static_cast<uint8_t>(by_cylinder ? i : i / 2);
        const auto side = static_cast<uint8_t>(by_cylinder ? 0 : i % 2);
        const std::string where = track_name(cylinder, side);
        auto count_field = disk.u16le(at + 4);
        if (!count_field) return fail("cut short in " + where);
        unsigned count = *count_field;
        // A few writers store the count big-endian.
        if ((count & 0xFF) == 0 && count != 0) count >>= 8;
        if (count == 0) continue;  // an unformatted track
        if (count > MODEL_MAX_SECTORS) return fail("with " + std::to_string(count) + " sectors at " + where);
        ModelTrack track{cylinder, side, 0, {}};
        track.sectors.resize(count);
        for (ModelSector& s : track.sectors) {
            auto head = disk.sub(at, SECTOR_HEADER);
            if (!head) return fail("cut short in " + where);
            const uint8_t* f = head->data();
            const auto length = static_cast<size_t>(f[0x0E] | f[0x0F] << 8);
            auto data = disk.sub(at + SECTOR_HEADER, length);
            if (!data) return fail("cut short in " + where);
            at += SECTOR_HEADER + length;
            s.cylinder = f[0], s.head = f[1], s.id = f[2], s.size_code = f[3];
            if (s.size_code > MODEL_MAX_SIZE_CODE)
                return fail("with the size code " + std::to_string(s.size_code) + " at " + where);
            s.status = status_of(f[8], f[7]);
            track.modes |= model_modes_at(kbits, (f[6] & FM_DENSITY) != 0);
            const size_t size = static_cast<size_t>(128) << s.size_code;
            if (s.status == ModelSectorStatus::missing) {
                s.data.assign(size, MISSING_FILL);
                continue;
            }
            // Data longer than the size code says is the controller reading on; shorter
            // data is a sector that did not read whole.
            s.data.assign(data->data(), data->data() + std::min(size, length));
            if (length < size) {
                s.data.resize(size, 0);
                s.status = ModelSectorStatus::data_error;
            }
        }
        if (!model.add(std::move(track), why)) return fail("with " + why);
    }
    return model.take();
}

std::string sector_container_remark(const std::string& name) {
    const char* driver = container_driver_of(name);
    if (!driver || std::strcmp(driver, "d88") != 0) return {};
    std::string error;
    auto file = read_container_bytes(name, error);
    if (!file) return {};
    size_t disks = disks_in(ByteView(*file));
    if (disks < 2) return {};
    return "the file holds " + std::to_string(disks) + " disks; the first is read";
}
