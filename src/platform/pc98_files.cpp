// The PC-98 family's raw containers: sectors in cylinder, head, id order behind a header
// (FDI, DIM), with none (HDM), or an id table of every sector ahead of their data (NFD r0).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/byte_view.h"
#include "platform/model_builder.h"
#include "platform/sector_containers.h"

namespace {

// Stands in for the data of an NFD sector whose status says it is missing.
constexpr uint8_t MISSING_FILL = 0xF6;
// A track of more bytes than a 250 kbit/s one holds is high density.
constexpr size_t DOUBLE_DENSITY_TRACK = 6250;

// The lower-case text after the last dot, or nothing for a null name. A dot ahead of the last
// slash belongs to a folder, so "a.d/disk" has no extension.
std::string extension_of(const std::string* name) {
    if (!name) return {};
    size_t dot = name->rfind('.');
    size_t slash = name->rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = name->substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Only for disks whose header does not settle the rate: 8 sectors of 1024 bytes make 8192, so 500;
// 9 of 512 make 4608, so 250.
unsigned kbits_of_track(size_t track_bytes) { return track_bytes > DOUBLE_DENSITY_TRACK ? 500 : 250; }

// The tables below fill this by position, so the order of the fields matters: {3, 8, 2, 77, 500}
// is 8 sectors of 1024 bytes, 2 heads, 77 cylinders, 500 kbit/s.
struct Geometry {
    unsigned size_code = 0, sectors = 0, heads = 0, cylinders = 0;
    unsigned kbits = 250;
    size_t sector_bytes() const { return size_t{128} << size_code; }
    size_t track_bytes() const { return sector_bytes() * sectors; }
};

// A plain run of tracks, track k at data + k * track size for the positions wanted.
ModelTrack plain_track(const ByteView& track, const Geometry& g, unsigned cylinder, unsigned head) {
    ModelTrack t{static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head), model_modes_at(g.kbits, false), {}};
    t.sectors.resize(g.sectors);
    for (unsigned s = 0; s < g.sectors; ++s) {
        ModelSector& m = t.sectors[s];
        m.cylinder = static_cast<uint8_t>(cylinder);
        m.head = static_cast<uint8_t>(head);
        // The raw kinds store no ids, so sectors are numbered from 1 in file order.
        m.id = static_cast<uint8_t>(s + 1);
        m.size_code = static_cast<uint8_t>(g.size_code);
        // Not checked here: the caller must pass a view of at least track_bytes() bytes. With
        // 1024-byte sectors, id 3 is copied from byte 2048.
        const uint8_t* from = track.data() + s * g.sector_bytes();
        m.data.assign(from, from + g.sector_bytes());
    }
    return t;
}

// Every track of the geometry, one after another from the start of data.
std::optional<ContainerModel> plain_model(const ByteView& data, const Geometry& g, const char* kind,
                                          std::string& error) {
    ModelBuilder model;
    // Moves on with each head, so a track lies at (c * heads + h) * track_bytes(). With two heads
    // and 8192-byte tracks, cylinder 1 head 0 begins at 16384.
    size_t at = 0;
    for (unsigned c = 0; c < g.cylinders; ++c)
        for (unsigned h = 0; h < g.heads; ++h, at += g.track_bytes()) {
            auto track = data.sub(at, g.track_bytes());
            std::string why;
            if (!track) {
                error = std::string(kind) + " file cut short in " + track_name(c, h);
                return std::nullopt;
            }
            if (!model.add(plain_track(*track, g, c, h), why)) {
                error = std::string(kind) + " file with " + why;
                return std::nullopt;
            }
        }
    return model.take();
}

// ---- FDI: sizes and counts as 32-bit fields after a first field of 0.

constexpr size_t FDI_FIELDS = 0x20;

// The fields in file order from offset 4; header, data and sector are sizes in bytes, and sectors
// is the count on one track.
struct FdiHeader {
    uint32_t type = 0, header = 0, data = 0, sector = 0, sectors = 0, heads = 0, cylinders = 0;
};

std::optional<FdiHeader> fdi_header(const ByteView& v) {
    auto f = [&](size_t at) { return v.u32le(at); };
    // The length test must come first: it covers every field up to 1Ch, so none of the reads here
    // can come back empty.
    if (!v.has(0, FDI_FIELDS) || *f(0) != 0) return std::nullopt;
    return FdiHeader{*f(4), *f(8), *f(0x0C), *f(0x10), *f(0x14), *f(0x18), *f(0x1C)};
}

// The geometry the header gives, or the reason it gives none.
std::optional<Geometry> fdi_geometry(const FdiHeader& h, std::string& why) {
    auto code = model_size_code(h.sector);
    if (!code) {
        why = "with sectors of " + std::to_string(h.sector) + " bytes";
        return std::nullopt;
    }
    // Zero counts are refused along with large ones, before anything is multiplied or looped over.
    if (h.sectors < 1 || h.sectors > MODEL_MAX_SECTORS || h.heads < 1 || h.heads > MODEL_MAX_HEADS ||
        h.cylinders < 1 || h.cylinders > MODEL_MAX_CYLINDERS) {
        why = "of " + std::to_string(h.cylinders) + " cylinders, " + std::to_string(h.heads) + " heads and " +
              std::to_string(h.sectors) + " sectors a track";
        return std::nullopt;
    }
    // The 250 is only a start value; each branch of the switch below sets the rate.
    Geometry g{*code, h.sectors, h.heads, h.cylinders, 250};
    // Multiplied in 64 bits so that a product past 32 bits cannot wrap round to match. For 8 x
    // 1024 bytes, 2 heads and 77 cylinders the size must be 1261568.
    if (uint64_t{h.data} != uint64_t{g.track_bytes()} * g.heads * g.cylinders) {
        why = "whose data size " + std::to_string(h.data) + " is not its geometry's";
        return std::nullopt;
    }
    // Data may not begin inside the fields just read.
    if (h.header < FDI_FIELDS) {
        why = "with a header of " + std::to_string(h.header) + " bytes";
        return std::nullopt;
    }
    // The drive type: 90h the 1.2 MB drive, 30h and B0h 1.44 MB (both 500 kbit/s); 10h,
    // 70h, F0h 640 KB and 50h, D0h 320 KB (250 kbit/s). Others by the track's length.
    switch (h.type & 0xF0) {
        // Only the high four bits of the type count, so 93h is taken as 90h.
        case 0x90:
        case 0x30:
        case 0xB0: g.kbits = 500; break;
        case 0x10:
        case 0x70:
        case 0xF0:
        case 0x50:
        case 0xD0: g.kbits = 250; break;
        default: g.kbits = kbits_of_track(g.track_bytes()); break;
    }
    return g;
}

// ---- HDM

constexpr size_t HDM_SIZE = 77u * 2 * 8 * 1024;

// ---- NFD revision 0

constexpr char NFD_R0[] = "T98FDDIMAGE.R0";
// Known only so that parse_nfd can refuse it with a reason of its own.
constexpr char NFD_R1[] = "T98FDDIMAGE.R1";
constexpr size_t NFD_TABLE = 0x120, NFD_TRACKS = 163, NFD_SLOTS = 26, NFD_RECORD = 16;
// 288 + 163 * 26 * 16 = 68096, the end of the id table and so the least offset at which sector
// data may begin.
constexpr size_t NFD_DATA_MIN = NFD_TABLE + NFD_TRACKS * NFD_SLOTS * NFD_RECORD;
constexpr uint8_t NFD_EMPTY = 0xFF;

// The high four bits decide. For 0 and 1 the sector is deleted if its flag is set or the status is
// exactly 10h, so 11h without the flag is good. A missing status outranks the flag, and any other
// value, such as B0h, is a data error.
ModelSectorStatus bios_status(uint8_t status, bool deleted) {
    switch (status >> 4) {
        case 0x0:
        case 0x1: return deleted || status == 0x10 ? ModelSectorStatus::deleted : ModelSectorStatus::good;
        case 0xA:
        case 0xE:
        case 0xF: return ModelSectorStatus::missing;
        default: return ModelSectorStatus::data_error;
    }
}

// ---- DIM

constexpr size_t DIM_HEADER = 0x100;
constexpr size_t DIM_FLAGS = 1, DIM_TRACKS = 160;
// Compared over its 13 characters; the array's closing zero byte is not part of the match.
constexpr char DIM_SIGNATURE[] = "DIFC HEADER  ";
constexpr size_t DIM_SIGNATURE_AT = 0xAB;

// Tracks come to 8192, 9216, 7680 and 9216 bytes for media 0 to 3. parse_dim relies on entry 1
// being there.
std::optional<Geometry> dim_geometry(uint8_t media) {
    switch (media) {
        case 0x00: return Geometry{3, 8, 2, 77, 500};   // 2HD
        case 0x01: return Geometry{3, 9, 2, 80, 500};   // 2HS
        case 0x02: return Geometry{2, 15, 2, 80, 500};  // 2HC
        case 0x03: return Geometry{2, 18, 2, 80, 500};  // 2HQ
        default: return std::nullopt;
    }
}

}  // namespace

// FDI: a first field of 0 and a geometry that makes sense, as a file named .fdi or one of
// exactly the header and data sizes the header gives. (The Sinclair kind of FDI file begins "FDI".)
bool recognise_fdi(const ContainerFileHead& head) {
    if (head.is_folder) return false;
    auto h = fdi_header(ByteView(head.bytes, head.size));
    if (!h) return false;
    // The name suffices even when the geometry is bad, so that parse_fdi can report what is wrong
    // with it.
    if (extension_of(head.name) == "fdi") return true;
    std::string why;
    // Without the name, the sizes must add up exactly: a 4096-byte header and 1261568 bytes of
    // data need a file of 1265664.
    return fdi_geometry(*h, why) && uint64_t{h->header} + h->data == head.file_size;
}

std::optional<ContainerModel> parse_fdi(const std::string& name, std::string& error) {
    auto file = read_container_bytes(name, error);
    if (!file) return std::nullopt;
    const ByteView v(*file);
    auto h = fdi_header(v);
    if (!h) {
        error = "FDI file without its header";
        return std::nullopt;
    }
    std::string why;
    auto g = fdi_geometry(*h, why);
    if (!g) {
        error = "FDI file " + why;
        return std::nullopt;
    }
    // Data begins where the header says, which may be well past the 32 bytes of fields. Data that
    // ends early is found by plain_model, which names the track.
    auto data = v.from(h->header);
    if (!data) {
        error = "FDI file cut short in its header";
        return std::nullopt;
    }
    return plain_model(*data, *g, "FDI", error);
}

// With no header to look at, both the exact size (77 * 2 * 8 * 1024 = 1261568 bytes) and a known
// extension are required.
bool recognise_hdm(const ContainerFileHead& head) {
    const std::string ext = extension_of(head.name);
    return !head.is_folder && head.file_size == HDM_SIZE && (ext == "hdm" || ext == "xdf" || ext == "2hd");
}

std::optional<ContainerModel> parse_hdm(const std::string& name, std::string& error) {
    auto file = read_container_bytes(name, error);
    if (!file) return std::nullopt;
    // The size is not tested again: a shorter file fails at its first incomplete track, and bytes
    // past the last track are ignored.
    return plain_model(ByteView(*file), Geometry{3, 8, 2, 77, 500}, "HDM", error);
}

// sizeof counts the closing zero, so 15 bytes are compared and the file must hold that zero too.
// Both signatures have the same length, so one size test serves for both.
bool recognise_nfd(const ContainerFileHead& head) {
    return head.size >= sizeof NFD_R0 &&
           (std::memcmp(head.bytes, NFD_R0, sizeof NFD_R0) == 0 || std::memcmp(head.bytes, NFD_R1, sizeof NFD_R1) == 0);
}

std::optional<ContainerModel> parse_nfd(const std::string& name, std::string& error) {
    auto file = read_container_bytes(name, error);
    if (!file) return std::nullopt;
    const ByteView v(*file);
    auto fail = [&](const std::string& why) {
        error = "NFD file " + why;
        return std::nullopt;
    };
    if (v.has(0, sizeof NFD_R1) && std::memcmp(v.data(), NFD_R1, sizeof NFD_R1) == 0)
        return fail("of revision 1, which is not read (only revision 0)");
    if (!v.has(0, sizeof NFD_R0) || std::memcmp(v.data(), NFD_R0, sizeof NFD_R0) != 0) return fail("without its header");
    auto header = v.u32le(0x110);
    if (!header || !v.has(0, NFD_DATA_MIN)) return fail("cut short in its header");
    // The lower bound keeps sector data from overlapping the id table.
    if (*header < NFD_DATA_MIN || *header > v.size())
        return fail("whose data begins at " + std::to_string(*header) + ", outside the file");
    ModelBuilder model;
    // Runs on through the whole disk, never reset for a track: sectors' data follow one another in
    // table order, and empty slots take no room.
    size_t data = *header;
    for (size_t t = 0; t < NFD_TRACKS; ++t) {
        // Entry 5 is cylinder 2, side 1; the last, 162, is cylinder 81, side 0.
        const auto cylinder = static_cast<uint8_t>(t / 2), side = static_cast<uint8_t>(t % 2);
        const std::string where = track_name(cylinder, side);
        ModelTrack track{cylinder, side, 0, {}};
        size_t track_bytes = 0;
        unsigned kbits = 0;
        // Indexed by the sector's place in track.sectors, not by its slot, as empty slots are
        // skipped.
        bool fm[NFD_SLOTS] = {};
        for (size_t i = 0; i < NFD_SLOTS; ++i) {
            const uint8_t* r = v.data() + NFD_TABLE + (t * NFD_SLOTS + i) * NFD_RECORD;
            if (r[0] == NFD_EMPTY) continue;
            // Must precede the shift and the read that use the code.
            if (r[3] > MODEL_MAX_SIZE_CODE) return fail("with the size code " + std::to_string(r[3]) + " at " + where);
            const size_t size = size_t{128} << r[3];
            auto bytes = v.sub(data, size);
            if (!bytes) return fail("cut short in the data of " + where);
            // Missing sectors advance this too; otherwise every later sector would get its
            // neighbour's bytes.
            data += size;
            ModelSector s;
            s.cylinder = r[0], s.head = r[1], s.id = r[2], s.size_code = r[3];
            s.status = bios_status(r[6], r[5] != 0);
            if (s.status == ModelSectorStatus::missing)
                s.data.assign(size, MISSING_FILL);
            else
                s.data.assign(bytes->data(), bytes->data() + size);
            // Has to stay ahead of the push_back, while the list's size is still this sector's
            // index.
            fm[track.sectors.size()] = r[4] == 0;
            // The device address: 90h the 1.2 MB drive and 30h 1.44 MB at 500 kbit/s, 10h
            // 640 KB at 250; 0 the disk's default.
            if (r[10] == 0x90 || r[10] == 0x30) kbits = 500;
            // One sector at 500 settles the whole track, whether it comes before or after one
            // marked 10h.
            if (r[10] == 0x10 && kbits == 0) kbits = 250;
            track_bytes += size;
            track.sectors.push_back(std::move(s));
        }
        if (track.sectors.empty()) continue;
        if (kbits == 0) kbits = kbits_of_track(track_bytes);
        // Waits until all sectors are read, since a later one can still change the rate. A track
        // mixing FM and MFM sectors gets the modes of both.
        for (size_t i = 0; i < track.sectors.size(); ++i) track.modes |= model_modes_at(kbits, fm[i]);
        std::string why;
        if (!model.add(std::move(track), why)) return fail("with " + why);
    }
    return model.take();
}

bool recognise_dim(const ContainerFileHead& head) {
    return head.size >= DIM_SIGNATURE_AT + 13 && std::memcmp(head.bytes + DIM_SIGNATURE_AT, DIM_SIGNATURE, 13) == 0;
}

std::optional<ContainerModel> parse_dim(const std::string& name, std::string& error) {
    auto file = read_container_bytes(name, error);
    if (!file) return std::nullopt;
    const ByteView v(*file);
    auto fail = [&](const std::string& why) {
        error = "DIM file " + why;
        return std::nullopt;
    };
    if (!v.has(0, DIM_HEADER)) return fail("cut short in its header");
    const uint8_t media = v.data()[0];
    auto g = dim_geometry(media);
    if (!g) return fail("of the unknown media type " + std::to_string(media));
    // Cannot come back empty: 1 + 160 bytes fit in the 256 just checked.
    const ByteView flags = v.sub(DIM_FLAGS, DIM_TRACKS).value();
    const size_t data = v.size() - DIM_HEADER;
    // last is one past the highest track present. Tracks 0, 1 and 4 give present 3 and last 5;
    // without gaps the two are equal.
    size_t present = 0, last = 0;
    for (size_t i = 0; i < DIM_TRACKS; ++i)
        if (flags.data()[i]) ++present, last = i + 1;
    // A converter wrote 2HS disks (9 x 1024) as media 02h: their size tells them apart.
    const size_t two_hs = dim_geometry(0x01)->track_bytes();
    // Three tracks of 9216 bytes are 27648, where 02h itself would need 23040. The test on present
    // keeps a file without tracks or data from matching as 0 == 0.
    if (media == 0x02 && present > 0 && (data == present * two_hs || data == last * two_hs)) g = dim_geometry(0x01);
    // Present tracks at their fixed places, or, in a file too short for that, one after another.
    const bool fixed = data >= last * g->track_bytes();
    // With 8192-byte tracks, present 3 and last 5, fixed places need 40960 bytes and packed ones
    // 24576. Past this test every track lies inside the file, which the unchecked value() below
    // depends on.
    if (!fixed && data < present * g->track_bytes())
        return fail("cut short: " + std::to_string(present) + " tracks of " + std::to_string(g->track_bytes()) +
                    " bytes are not there");
    ModelBuilder model;
    size_t k = 0;
    for (size_t i = 0; i < DIM_TRACKS; ++i) {
        if (!flags.data()[i]) continue;
        // k moves only for packed tracks, counting those present so far; fixed ones use their own
        // number i.
        const size_t at = DIM_HEADER + (fixed ? i : k++) * g->track_bytes();
        auto track = v.sub(at, g->track_bytes()).value();
        std::string why;
        if (!model.add(plain_track(track, *g, static_cast<unsigned>(i / 2), static_cast<unsigned>(i % 2)), why))
            return fail("with " + why);
    }
    return model.take();
}
