// SuperCard Pro flux images (.scp), after SuperCard Pro's description of its image files (v2.0
// and v2.2 texts): a 16-byte header, a table of 168 track offsets, per track a header with
// each revolution's duration, sample count and offset, the samples 16-bit big-endian (or 8-bit)
// ticks of 25 ns × (resolution + 1), a zero sample adding a full count of overflow.
#include <cstring>

#include "platform/byte_view.h"
#include "platform/flux_decode.h"
#include "platform/flux_file.h"

namespace {

constexpr size_t SCP_HEADER = 0x10;
constexpr size_t SCP_TRACKS = 168;
constexpr uint8_t SCP_INDEX = 0x01;
constexpr uint8_t SCP_EXTENDED = 0x40;

bool fail(std::string& error, const char* why) {
    error = why;
    return false;
}

// One track's revolutions as flux, read sample by sample from the file.
bool read_scp_track(const FluxInputFile& file, uint64_t at, unsigned number, unsigned revolutions,
                    unsigned width, bool index_cued, FluxTrack& flux, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!file.read(at, 4 + 12 * static_cast<size_t>(revolutions), bytes))
        return fail(error, "a track header lies past the end of the file");
    ByteView head(bytes.data(), bytes.size());
    if (std::memcmp(bytes.data(), "TRK", 3) != 0 || bytes[3] != number)
        return fail(error, "a track header is not where the table says");
    flux.intervals.clear();
    flux.revolution_starts.clear();
    // Without an index the first revolution began anywhere: it is only part of one.
    unsigned first = !index_cued && revolutions > 1 ? 1 : 0;
    const size_t sample = width / 8;
    const uint32_t overflow = width == 8 ? 0x100u : 0x10000u;
    std::vector<uint8_t> samples;
    for (unsigned r = first; r < revolutions; ++r) {
        uint32_t count = *head.u32le(8 + 12 * r);
        uint32_t offset = *head.u32le(12 + 12 * r);
        if (count == 0 || *head.u32le(4 + 12 * r) == 0) continue;  // written empty
        if (flux.intervals.size() + count > FLUX_MAX_INTERVALS)
            return fail(error, "a track holds more flux than any floppy");
        if (!file.read(at + offset, static_cast<size_t>(count) * sample, samples))
            return fail(error, "a revolution's flux lies past the end of the file");
        flux.revolution_starts.push_back(flux.intervals.size());
        uint64_t acc = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t v = sample == 2 ? static_cast<uint32_t>(samples[2 * i] << 8 | samples[2 * i + 1]) : samples[i];
            if (v == 0) {
                acc += overflow;
                continue;
            }
            acc += v;
            flux.intervals.push_back(static_cast<uint32_t>(std::min<uint64_t>(acc, UINT32_MAX)));
            acc = 0;
        }
    }
    return true;
}

}  // namespace

bool scp_recognise(const ContainerFileHead& head) {
    return head.size >= SCP_HEADER && std::memcmp(head.bytes, "SCP", 3) == 0;
}

std::optional<ContainerModel> scp_parse(const std::string& name, std::string& error) {
    FluxInputFile file(name);
    if (!file.is_open()) {
        error = "the file cannot be opened";
        return std::nullopt;
    }
    if (file.size() > FLUX_MAX_FILE) {
        error = "larger than any flux capture of a floppy";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    if (!file.read(0, SCP_HEADER, bytes) || std::memcmp(bytes.data(), "SCP", 3) != 0) {
        error = "no SuperCard Pro header";
        return std::nullopt;
    }
    const unsigned revolutions = bytes[5];
    const uint8_t flags = bytes[8];
    const unsigned width = bytes[9] == 0 ? 16 : bytes[9];
    const unsigned heads = bytes[10];
    const double tick_ns = 25.0 * (bytes[11] + 1);
    if (revolutions == 0) error = "no revolutions";
    else if (width != 16 && width != 8) error = "flux samples of a width no capture uses";
    else if (flags & SCP_EXTENDED) error = "an extended-mode image, not of a floppy";
    else if (heads > 2) error = "a side count no capture uses";
    if (!error.empty()) return std::nullopt;

    // The table; some writers made it shorter, with the first track right after it.
    size_t entries = SCP_TRACKS;
    std::vector<uint32_t> table(SCP_TRACKS, 0);
    std::vector<uint8_t> raw;
    size_t have = static_cast<size_t>(std::min<uint64_t>(file.size() - SCP_HEADER, SCP_TRACKS * 4)) / 4;
    if (!file.read(SCP_HEADER, have * 4, raw)) {
        error = "the track table is cut short";
        return std::nullopt;
    }
    ByteView tlut(raw.data(), raw.size());
    for (size_t i = 0; i < have; ++i) table[i] = *tlut.u32le(4 * i);
    entries = have;
    for (size_t i = 0; i < entries; ++i)
        if (table[i] != 0 && table[i] < SCP_HEADER + 4 * SCP_TRACKS)
            entries = std::min(entries, static_cast<size_t>(table[i] >= SCP_HEADER ? (table[i] - SCP_HEADER) / 4 : 0));
    table.resize(entries);

    // One side only, numbered cylinder by cylinder by older writers (both parities used)
    // rather than cylinder × 2 + head.
    bool even = false, odd = false;
    for (size_t i = 0; i < entries; ++i)
        if (table[i]) (i & 1 ? odd : even) = true;
    const bool consecutive = (heads == 1 || heads == 2) && even && odd;

    ContainerModel model;
    FluxTrack flux;
    flux.tick_ns = tick_ns;
    for (size_t i = 0; i < entries; ++i) {
        if (!table[i]) continue;
        unsigned cylinder = consecutive ? static_cast<unsigned>(i) : static_cast<unsigned>(i >> 1);
        unsigned head = consecutive ? heads - 1 : static_cast<unsigned>(i & 1);
        if (cylinder >= MODEL_MAX_CYLINDERS) continue;
        if (!read_scp_track(file, table[i], static_cast<unsigned>(i), revolutions, width, flags & SCP_INDEX, flux,
                            error))
            return std::nullopt;
        if (flux.intervals.empty()) continue;
        model.tracks.push_back(decode_flux_track(flux, static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head)));
    }
    if (model.tracks.empty()) {
        error = "no track holds flux";
        return std::nullopt;
    }
    return model;
}
