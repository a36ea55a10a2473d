// MAME floppy images (.mfi), after MAME's description of the format: a 32-byte header
// (cylinders with the track resolution in their top bits, heads, form factor, variant), a
// table of 16-byte entries (offset, compressed and uncompressed size, write splice) and
// each track zlib-compressed: 32-bit words of a 4-bit type and a 28-bit position in units
// of 1/200 000 000 of a turn. "MAMEFLOPPYIMAGE" words are events, their positions
// delta-coded; the older "MESSFLOPPYIMAGE" words are cells with their magnetic level.
#include <dlfcn.h>
#include <zlib.h>

#include <cstring>

#include "platform/byte_view.h"
#include "platform/flux_decode.h"
#include "platform/flux_file.h"

namespace {

using Uncompress = int (*)(Bytef* dest, uLongf* dest_length, const Bytef* source, uLong source_length);

// zlib's uncompress, from libz.so.1 loaded at the first MAME image: no other run pays for
// the library at start-up. Null, with the reason in error, when it cannot be had.
Uncompress zlib_uncompress(std::string& error) {
    static const struct Loaded {
        Uncompress call = nullptr;
        std::string reason;
        Loaded() {
            void* library = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
            if (library) call = reinterpret_cast<Uncompress>(::dlsym(library, "uncompress"));
            if (!call) reason = std::string("zlib (libz.so.1), which unpacks its tracks, cannot be loaded: ") +
                                (::dlerror() ? ::dlerror() : "no uncompress in it");
        }
    } loaded;
    error = loaded.reason;
    return loaded.call;
}

constexpr size_t MFI_HEADER = 32;
constexpr size_t MFI_ENTRY = 16;
constexpr uint32_t MFI_TURN = 200000000;
constexpr uint32_t MFI_MAX_CYLINDERS = 84;
// A track's words: far beyond the transitions any floppy track holds.
constexpr size_t MFI_MAX_TRACK = 4 * FLUX_MAX_INTERVALS;

// The word types read: a flux transition (the other events mark unformatted and damaged
// zones, which hold none); in the old format, the two magnetic levels of a cell.
constexpr uint32_t MG_F = 0;
constexpr uint32_t MG_A = 0, MG_B = 1;

// The events of a track as flux intervals in units (one revolution from the index). The
// result is the interval across the index, from the last transition to the first.
uint64_t events_to_flux(const ByteView& words, bool old_format, FluxTrack& flux) {
    flux.intervals.clear();
    flux.revolution_starts = {0};
    uint64_t position = 0, last = 0, first = 0;
    bool have_last = false;
    uint32_t previous_level = 0xFF;
    for (size_t i = 0; i + 4 <= words.size(); i += 4) {
        uint32_t w = *words.u32le(i);
        uint32_t type = w >> 28, time = w & 0x0FFFFFFFu;
        bool transition = false;
        uint64_t at = position;
        if (old_format) {
            // A cell of level A or B: a transition where the level changes.
            if (type == MG_A || type == MG_B) {
                transition = previous_level != 0xFF && type != previous_level;
                previous_level = type;
            }
            position += time;
        } else {
            position += time;
            at = position;
            transition = type == MG_F;
        }
        if (position > MFI_TURN * 2ull) break;  // positions lie within a turn
        if (!transition) continue;
        if (have_last && at > last) flux.intervals.push_back(static_cast<uint32_t>(at - last));
        if (!have_last) first = at;
        last = at;
        have_last = true;
    }
    return last < MFI_TURN ? MFI_TURN - last + first : first;
}

}  // namespace

bool mfi_recognise(const ContainerFileHead& head) {
    return head.size >= 16 &&
           (std::memcmp(head.bytes, "MAMEFLOPPYIMAGE", 16) == 0 || std::memcmp(head.bytes, "MESSFLOPPYIMAGE", 16) == 0);
}

std::optional<ContainerModel> mfi_parse(const std::string& name, std::string& error) {
    FluxInputFile file(name);
    std::vector<uint8_t> bytes;
    if (!file.is_open() || file.size() > FLUX_MAX_FILE || !file.read(0, MFI_HEADER, bytes)) {
        error = "no MAME floppy header";
        return std::nullopt;
    }
    ByteView header(bytes.data(), bytes.size());
    const bool old_format = std::memcmp(bytes.data(), "MESSFLOPPYIMAGE", 16) == 0;
    const uint32_t cyl_field = *header.u32le(0x10);
    const unsigned resolution = cyl_field >> 30, cylinders = cyl_field & 0x3FFFFFFFu;
    const uint32_t heads = *header.u32le(0x14);
    if (resolution == 3) error = "a track resolution MAME does not know";
    else if (cylinders == 0 || cylinders > MFI_MAX_CYLINDERS) error = "a cylinder count no floppy has";
    else if (heads == 0 || heads > 2) error = "a head count no floppy has";
    if (!error.empty()) return std::nullopt;
    // Turns of 200 ms, but for the disks that turn at 360 rpm: 8-inch and 5,25-inch high density.
    const bool fast = std::memcmp(bytes.data() + 0x18, "8   ", 4) == 0 ||
                      (std::memcmp(bytes.data() + 0x18, "525 ", 4) == 0 &&
                       std::memcmp(bytes.data() + 0x1C, "DSHD", 4) == 0);
    std::vector<uint8_t> table;
    size_t entries = (size_t{cylinders} << resolution) * heads;
    if (!file.read(MFI_HEADER, entries * MFI_ENTRY, table)) {
        error = "the track table is cut short";
        return std::nullopt;
    }
    ByteView list(table.data(), table.size());

    ContainerModel model;
    FluxTrack flux;
    flux.tick_ns = fast ? 200.0 / 240.0 : 1.0;
    std::vector<uint8_t> packed, words;
    const Uncompress uncompress = zlib_uncompress(error);
    if (!uncompress) return std::nullopt;
    for (unsigned c = 0; c < cylinders && c < MODEL_MAX_CYLINDERS; ++c)
        for (unsigned h = 0; h < heads; ++h) {
            size_t e = ((size_t{c} << resolution) * heads + h) * MFI_ENTRY;  // whole tracks only
            uint32_t offset = *list.u32le(e), compressed = *list.u32le(e + 4), size = *list.u32le(e + 8);
            if (compressed == 0 || size == 0) continue;  // unformatted
            // zlib never grows data by more than a few bytes in a thousand.
            if (size > MFI_MAX_TRACK || size % 4 != 0 || compressed > size + size / 8 + 64 ||
                !file.read(offset, compressed, packed)) {
                error = "a track lies past the end of the file or is larger than any floppy's";
                return std::nullopt;
            }
            words.resize(size);
            uLongf got = size;
            if (uncompress(words.data(), &got, packed.data(), compressed) != Z_OK || got != size) {
                error = "a track's compressed data is damaged";
                return std::nullopt;
            }
            uint64_t junction = events_to_flux(ByteView(words.data(), words.size()), old_format, flux);
            if (flux.intervals.empty()) continue;
            wrap_single_revolution(flux, junction);
            model.tracks.push_back(decode_flux_track(flux, static_cast<uint8_t>(c), static_cast<uint8_t>(h)));
        }
    if (model.tracks.empty()) {
        error = "no track holds flux";
        return std::nullopt;
    }
    return model;
}
