// Atari ST Magic Shadow Archiver (.MSA), big-endian: a 10-byte header (0E0Fh, sectors a
// track, sides less one, first and last cylinder stored), then per cylinder and side a
// length and the track's bytes, verbatim when the length is the track's, else packed in
// runs: E5h, the byte, a 16-bit count. Sectors are 512 bytes, numbered from 1.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/byte_view.h"
#include "platform/model_builder.h"
#include "platform/sector_containers.h"

namespace {

constexpr size_t HEADER = 10;
constexpr uint8_t RUN = 0xE5;
constexpr size_t SECTOR = 512;

struct MsaHeader {
    unsigned sectors = 0, sides = 0, first = 0, last = 0;
};

std::optional<MsaHeader> header_of(const ByteView& v) {
    auto id = v.u16be(0), sectors = v.u16be(2), sides = v.u16be(4), first = v.u16be(6), last = v.u16be(8);
    if (!id || *id != 0x0E0F || !last) return std::nullopt;
    return MsaHeader{*sectors, *sides + 1u, *first, *last};
}

bool plausible(const MsaHeader& h) {
    return h.sectors >= 1 && h.sectors <= MODEL_MAX_SECTORS && h.sides <= 2 && h.first <= h.last &&
           h.last < MODEL_MAX_CYLINDERS;
}

bool named_msa(const std::string* name) {
    if (!name || name->size() < 4) return false;
    std::string ext = name->substr(name->size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".msa";
}

// The packed bytes of a track unpacked into out (its size the track's): false when they
// do not make exactly that many.
bool unpack(const ByteView& packed, std::vector<uint8_t>& out) {
    size_t filled = 0;
    for (size_t at = 0; at < packed.size();) {
        const uint8_t b = packed.data()[at];
        if (b != RUN) {
            if (filled == out.size()) return false;
            out[filled++] = b;
            ++at;
            continue;
        }
        auto value = packed.u8(at + 1);
        auto count = packed.u16be(at + 2);
        if (!value || !count || *count > out.size() - filled) return false;
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(filled), *count, *value);
        filled += *count;
        at += 4;
    }
    return filled == out.size();
}

}  // namespace

// The two signature bytes alone are common in other files: a file named .msa, or one whose
// header makes sense too.
bool recognise_msa(const ContainerFileHead& head) {
    auto h = header_of(ByteView(head.bytes, head.size));
    return h && (named_msa(head.name) || plausible(*h));
}

std::optional<ContainerModel> parse_msa(const std::string& name, std::string& error) {
    auto file = read_container_bytes(name, error);
    if (!file) return std::nullopt;
    const ByteView v(*file);
    auto fail = [&](const std::string& why) {
        error = "MSA file " + why;
        return std::nullopt;
    };
    auto h = header_of(v);
    if (!h) return fail("without its header");
    if (h->sectors < 1 || h->sectors > MODEL_MAX_SECTORS) return fail("of " + std::to_string(h->sectors) + " sectors a track");
    if (h->sides > 2) return fail("of " + std::to_string(h->sides) + " sides");
    if (h->first > h->last || h->last >= MODEL_MAX_CYLINDERS)
        return fail("of cylinders " + std::to_string(h->first) + " to " + std::to_string(h->last));
    const size_t raw = h->sectors * SECTOR;
    // An Atari track of more than 11 sectors is a high-density one.
    const uint8_t modes = model_modes_at(h->sectors > 11 ? 500 : 250, false);
    ModelBuilder model;
    std::vector<uint8_t> track_bytes(raw);
    size_t at = HEADER;
    for (unsigned c = h->first; c <= h->last; ++c)
        for (unsigned side = 0; side < h->sides; ++side) {
            const std::string where = track_name(c, side);
            auto length = v.u16be(at);
            if (!length) return fail("cut short before " + where);
            auto stored = v.sub(at + 2, *length);
            if (!stored) return fail("cut short in " + where);
            at += 2 + *length;
            if (*length == 0 || *length > raw) return fail("with a track of " + std::to_string(*length) + " bytes at " + where);
            if (*length == raw)
                std::memcpy(track_bytes.data(), stored->data(), raw);
            else if (!unpack(*stored, track_bytes))
                return fail("whose packed " + where + " does not unpack to " + std::to_string(raw) + " bytes");
            ModelTrack t{static_cast<uint8_t>(c), static_cast<uint8_t>(side), modes, {}};
            t.sectors.resize(h->sectors);
            for (unsigned s = 0; s < h->sectors; ++s) {
                ModelSector& sector = t.sectors[s];
                sector.cylinder = static_cast<uint8_t>(c);
                sector.head = static_cast<uint8_t>(side);
                sector.id = static_cast<uint8_t>(s + 1);
                sector.size_code = 2;
                sector.data.assign(track_bytes.begin() + static_cast<std::ptrdiff_t>(s * SECTOR),
                                   track_bytes.begin() + static_cast<std::ptrdiff_t>((s + 1) * SECTOR));
            }
            std::string why;
            if (!model.add(std::move(t), why)) return fail("with " + why);
        }
    return model.take();
}
