// HxC floppy emulator bit-cell images (.hfe), v1 ("HXCPICFE") and v3 ("HXCHFEV3"), after the
// HFE format description: a header block, a list of cylinders (offset in 512-byte blocks,
// length of both sides), each cylinder's two sides in alternate 256-byte halves of its
// blocks, cells least significant bit first. v3 adds opcodes (bytes 0xF0 to 0xFF after the
// bit reversal) for the index, the cell rate, skipped cells and weak cells.
#include <cstring>

#include "platform/byte_view.h"
#include "platform/flux_decode.h"
#include "platform/flux_file.h"

namespace {

constexpr size_t HFE_BLOCK = 512;
// Cells are timed in ticks of 1/36 µs, v3's own rate unit (72 ticks a 2 µs cell).
constexpr double HFE_TICK_NS = 1000.0 / 36.0;

uint8_t reversed(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// One side's bytes, in time order of their cells (the earliest cell the highest bit), as
// flux: the ticks between cells that hold a transition. The result is the interval across
// the index, from the last transition to the first.
uint64_t side_to_flux(const std::vector<uint8_t>& bytes, bool v3, uint32_t cell_ticks, FluxTrack& flux) {
    flux.intervals.clear();
    flux.revolution_starts = {0};
    uint64_t gap = 0, leading = 0;
    bool first = true;
    auto cells = [&](uint8_t b, unsigned count) {
        for (unsigned k = 0; k < count; ++k) {
            gap += cell_ticks;
            if (b & (0x80u >> k)) {
                if (first)
                    leading = gap, first = false;
                else
                    flux.intervals.push_back(static_cast<uint32_t>(std::min<uint64_t>(gap, UINT32_MAX)));
                gap = 0;
            }
        }
    };
    uint32_t seed = 0x2545F491;
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = reversed(bytes[i]);
        if (!v3 || b < 0xF0) {
            cells(b, 8);
            continue;
        }
        switch (b) {
            case 0xF2:  // SETBITRATE v: cells of v ticks
                if (i + 1 < bytes.size()) {
                    uint8_t v = reversed(bytes[++i]);
                    if (v) cell_ticks = v;
                }
                break;
            case 0xF3:  // SKIPBITS n: the next byte gives its last 8 - n cells
                if (i + 2 < bytes.size()) {
                    unsigned n = reversed(bytes[i + 1]) & 7u;
                    uint8_t next = reversed(bytes[i + 2]);
                    i += 2;
                    if (next == 0xF4) next = static_cast<uint8_t>(seed >> 24 & 0x54);
                    cells(static_cast<uint8_t>(next << n), 8 - n);
                }
                break;
            case 0xF4:  // RAND: weak cells, different on every read
                seed = seed * 1103515245u + 12345u;
                cells(static_cast<uint8_t>(seed >> 24 & 0x54), 8);
                break;
            default: break;  // NOP, SETINDEX and the undefined ones take no cells
        }
    }
    return gap + leading;
}

}  // namespace

bool hfe_recognise(const ContainerFileHead& head) {
    return head.size >= 8 &&
           (std::memcmp(head.bytes, "HXCPICFE", 8) == 0 || std::memcmp(head.bytes, "HXCHFEV3", 8) == 0);
}

std::optional<ContainerModel> hfe_parse(const std::string& name, std::string& error) {
    FluxInputFile file(name);
    std::vector<uint8_t> bytes;
    if (!file.is_open() || file.size() > FLUX_MAX_FILE || !file.read(0, 0x1A, bytes)) {
        error = "no HFE header";
        return std::nullopt;
    }
    ByteView header(bytes.data(), bytes.size());
    const bool v3 = std::memcmp(bytes.data(), "HXCHFEV3", 8) == 0;
    const unsigned revision = bytes[8], cylinders = bytes[9], sides = bytes[10];
    const unsigned rate = *header.u16le(0x0C);
    // Revision 1 ("v2") stores cells at twice the rate: read as v1, its flux is the same.
    if (revision > 1 || (v3 && revision != 0)) error = "an HFE revision no writer made";
    else if (cylinders == 0 || sides == 0 || sides > 2) error = "no cylinders or sides";
    else if (rate == 0) error = "no cell rate";
    if (!error.empty()) return std::nullopt;
    uint64_t list_at = uint64_t{*header.u16le(0x12)} * HFE_BLOCK;
    std::vector<uint8_t> list;
    if (!file.read(list_at, 4u * cylinders, list) && !file.read(HFE_BLOCK, 4u * cylinders, list)) {
        error = "the track list lies past the end of the file";
        return std::nullopt;
    }
    ByteView entries(list.data(), list.size());
    // Cells of 18000 / rate ticks (250 kbit/s, 2 µs).
    const auto cell_ticks = static_cast<uint32_t>(std::max(1u, (18000u + rate / 2) / rate));

    ContainerModel model;
    FluxTrack flux;
    flux.tick_ns = HFE_TICK_NS;
    std::vector<uint8_t> blocks, side;
    for (unsigned c = 0; c < cylinders && c < MODEL_MAX_CYLINDERS; ++c) {
        uint64_t at = uint64_t{*entries.u16le(4 * c)} * HFE_BLOCK;
        size_t length = *entries.u16le(4 * c + 2);
        size_t whole = (length + HFE_BLOCK - 1) / HFE_BLOCK * HFE_BLOCK;
        if (length == 0) continue;
        // The last block may be cut short where the file ends.
        size_t take = static_cast<size_t>(std::min<uint64_t>(whole, at < file.size() ? file.size() - at : 0));
        if (take < length || !file.read(at, take, blocks)) {
            error = "a track lies past the end of the file";
            return std::nullopt;
        }
        for (unsigned s = 0; s < sides; ++s) {
            side.clear();
            for (size_t i = 0; i < length / 2; ++i) {
                size_t from = (i / 256) * HFE_BLOCK + s * 256 + i % 256;
                if (from >= blocks.size()) break;
                side.push_back(blocks[from]);
            }
            uint64_t junction = side_to_flux(side, v3, cell_ticks, flux);
            if (flux.intervals.empty()) continue;
            wrap_single_revolution(flux, junction);
            model.tracks.push_back(decode_flux_track(flux, static_cast<uint8_t>(c), static_cast<uint8_t>(s)));
        }
    }
    if (model.tracks.empty()) {
        error = "no track holds cells";
        return std::nullopt;
    }
    return model;
}
