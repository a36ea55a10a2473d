// Writes flux and bit-cell captures for tests: tracks of IBM FM or MFM sectors laid out with
// the standard gaps, turned into flux with chosen disturbances (jitter, speed error, wow,
// a sector damaged in chosen revolutions) and stored as SCP, KryoFlux streams or HFE.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/flux_decode.h"
#include "support.h"

namespace test {

// The first four fields go into the ID field exactly as given, so a test can make them disagree
// with the track; the length of the data field comes from data.size(), not from size_code.
struct FluxSector {
    uint8_t cylinder = 0, head = 0, id = 1, size_code = 2;
    std::vector<uint8_t> data;  // 128 << size_code bytes
    bool deleted = false;
};

struct FluxTrackLayout {
    uint8_t cylinder = 0, head = 0;
    bool fm = false;
    unsigned rate = 250;  // controller rate, kbit/s (MFM data rate; FM carries half)
    double rpm = 300;
    std::vector<FluxSector> sectors;
};

// A sector's data field written wrong in one revolution: one byte changed, its CRC kept.
struct FluxDamage {
    unsigned revolution = 0;
    size_t sector = 0;  // index in the track's sectors
    size_t byte = 0;
    // XORed into the byte, so 0 would leave it unchanged.
    uint8_t flip = 0xFF;
};

struct FluxDisturbance {
    double jitter_ns = 0;  // σ of the noise added to every transition's time
    // Times are divided by this: 1.02 makes every interval about 2% shorter.
    double speed = 1.0;    // the drive's speed against the writer's
    double wow = 0;        // amplitude of a once-a-revolution speed change, as a fraction
    uint32_t seed = 1;
    std::vector<FluxDamage> damage;  // applied to every track
};

// The cells of a track at the MFM cell of its rate (an FM cell is two of them, c0).
class TrackCells {
public:
    // One element a cell, 1 for a flux transition and 0 for none. In FM an empty element follows
    // each cell, so both recordings share one time base.
    std::vector<uint8_t> cells;
    bool fm = false;
    // The data bit written last; the MFM clock rule needs it across byte boundaries.
    bool last_bit = false;

    void cell(uint8_t c) {
        cells.push_back(c);
        if (fm) cells.push_back(0);
    }
    // Writes clock and data cells, high bit first. MFM ignores the clock argument and sets a clock
    // only between two 0 bits: 0x4E after a 0 bit gives the cells 0x9254. FM takes its clocks from
    // the mask, all ones except in address marks.
    void byte(uint8_t data, uint8_t clock = 0xFF) {
        for (int i = 7; i >= 0; --i) {
            bool d = (data >> i) & 1;
            if (fm) {
                cell((clock >> i) & 1);
            } else {
                cell(!last_bit && !d);
            }
            cell(d);
            last_bit = d;
        }
    }
    // Writes 16 cells as they are, for MFM sync marks whose missing clock byte() cannot produce.
    // The cells are not doubled for FM, and ends_with must be the pattern's last data bit, or the
    // next clock comes out wrong.
    void raw16(uint16_t pattern, bool ends_with) {
        for (int i = 15; i >= 0; --i) cells.push_back((pattern >> i) & 1);
        last_bit = ends_with;
    }
    void repeat(uint8_t data, size_t n) {
        for (size_t i = 0; i < n; ++i) byte(data);
    }
};

// Builds one revolution: index gap and mark, then ID field, gap, data field and gap 3 for each
// sector, then filler up to the nominal track length. Only damage entries for damage_revolution
// are applied, and they change cell values but not the cell count, so all revolutions of a layout
// have the same length.
inline std::vector<uint8_t> encode_track(const FluxTrackLayout& layout, int damage_revolution,
                                         const std::vector<FluxDamage>& damage) {
    TrackCells t;
    t.fm = layout.fm;
    const uint8_t gap = layout.fm ? 0xFF : 0x4E;
    const size_t sync = layout.fm ? 6 : 12;
    // Bytes in one turn: 250 kbit/s at 300 rpm gives 31250 bytes a second for 0.2 s, so 6250 in
    // MFM and 3125 in FM.
    size_t capacity = static_cast<size_t>(layout.rate * 1000.0 / 8 / (layout.fm ? 2 : 1) * 60 / layout.rpm);
    size_t used = layout.fm ? 40 + 6 + 1 + 26 : 80 + 12 + 4 + 50;
    for (const auto& s : layout.sectors)
        used += layout.fm ? 6 + 7 + 11 + 6 + 3 + s.data.size() : 12 + 10 + 22 + 12 + 6 + s.data.size();
    // Three quarters of each sector's share of the spare room. Nine 512-byte MFM sectors use 146 +
    // 9 * 574 = 5312 of 6250 bytes; 938 / 9 = 104, and three quarters of that is 78. An empty
    // track skips the division.
    size_t gap3 = layout.sectors.empty() ? 0 : capacity > used ? (capacity - used) / layout.sectors.size() * 3 / 4 : 1;
    gap3 = std::max<size_t>(1, std::min<size_t>(gap3, 80));
    t.repeat(gap, layout.fm ? 40 : 80);
    t.repeat(0, sync);
    if (layout.fm) {
        t.byte(0xFC, 0xD7);
    } else {
        for (int i = 0; i < 3; ++i) t.raw16(0x5224, false);
        t.byte(0xFC);
    }
    t.repeat(gap, layout.fm ? 26 : 50);
    // Writes only the sync and the mark, and returns the CRC of mark and body; the caller writes
    // body and CRC itself, which lets the body be damaged after the CRC is fixed.
    auto field = [&](uint8_t mark, const std::vector<uint8_t>& body) {
        t.repeat(0, sync);
        std::vector<uint8_t> crc_bytes;
        if (!layout.fm) {
            for (int i = 0; i < 3; ++i) t.raw16(0x4489, true);
            // In MFM the CRC also covers the three sync bytes; in FM it starts at the mark.
            crc_bytes = {0xA1, 0xA1, 0xA1};
            t.byte(mark);
        } else {
            t.byte(mark, 0xC7);
        }
        crc_bytes.push_back(mark);
        crc_bytes.insert(crc_bytes.end(), body.begin(), body.end());
        uint16_t crc = crc16_ccitt(crc_bytes.data(), crc_bytes.size());
        return crc;
    };
    for (size_t k = 0; k < layout.sectors.size(); ++k) {
        const FluxSector& s = layout.sectors[k];
        std::vector<uint8_t> id = {s.cylinder, s.head, s.id, s.size_code};
        uint16_t crc = field(0xFE, id);
        for (uint8_t b : id) t.byte(b);
        t.byte(static_cast<uint8_t>(crc >> 8));
        t.byte(static_cast<uint8_t>(crc));
        t.repeat(gap, layout.fm ? 11 : 22);
        crc = field(s.deleted ? 0xF8 : 0xFB, s.data);
        std::vector<uint8_t> body = s.data;
        // Works on a copy, after the CRC was taken from the intact data, so the chosen revolution
        // reads with a data CRC error while the others stay good.
        for (const FluxDamage& d : damage)
            if (static_cast<int>(d.revolution) == damage_revolution && d.sector == k && d.byte < body.size())
                body[d.byte] ^= d.flip;
        for (uint8_t b : body) t.byte(b);
        t.byte(static_cast<uint8_t>(crc >> 8));
        t.byte(static_cast<uint8_t>(crc));
        t.repeat(gap, gap3);
    }
    // Eight bits of a clock and a data cell make 16 elements, doubled in FM by the empty ones.
    size_t cells_per_byte = layout.fm ? 32 : 16;
    size_t bytes = t.cells.size() / cells_per_byte;
    // Fills the track to its nominal length. Sectors that already exceed it still get 16 gap
    // bytes, so the revolution becomes longer instead of being cut.
    t.repeat(gap, capacity > bytes ? capacity - bytes : 16);
    return t.cells;
}

// At a rate of 250 a cell lasts 2000 ns. FM needs no case of its own because its cells are already
// doubled in the vector.
inline double cell_ns(const FluxTrackLayout& layout) { return 1e6 / (2.0 * layout.rate); }

// The flux of every revolution of a track, in ns, back to back.
struct FluxRevs {
    std::vector<double> intervals;
    // Index into intervals where each revolution begins. From the second on, that first interval
    // spans the index, reaching back to the previous revolution's last transition.
    std::vector<size_t> starts;
};

// Encodes each revolution separately so that damage can differ between them, places every
// transition on an ideal time line, disturbs it, and keeps the differences. The same seeds give
// the same noise, and track_seed varies it from track to track.
inline FluxRevs track_flux(const FluxTrackLayout& layout, unsigned revolutions, const FluxDisturbance& dist,
                           uint32_t track_seed) {
    FluxRevs out;
    std::mt19937 rng(dist.seed * 7919u + track_seed);
    // The distribution requires a positive deviation; the 1.0 is a placeholder, since no noise is
    // drawn when jitter is off.
    std::normal_distribution<double> noise(0.0, dist.jitter_ns > 0 ? dist.jitter_ns : 1.0);
    const double cell = cell_ns(layout);
    double base = 0, last = 0;
    bool any = false;
    for (unsigned r = 0; r < revolutions; ++r) {
        std::vector<uint8_t> cells = encode_track(layout, static_cast<int>(r), dist.damage);
        double period = static_cast<double>(cells.size()) * cell;
        out.starts.push_back(out.intervals.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            if (!cells[i]) continue;
            double ideal = base + static_cast<double>(i) * cell;
            double phase = 2 * M_PI * (ideal - base) / period;
            // The sine's slope is the speed change: with wow 0.01 intervals are about 1% longer at
            // the index and 1% shorter half a turn later. It is zero at both ends of a revolution,
            // so the error does not build up.
            double t = ideal / dist.speed + dist.wow * period / (2 * M_PI) * std::sin(phase);
            if (dist.jitter_ns > 0) t += noise(rng);
            // The very first transition has nothing to be measured from, so revolution 0 has one
            // interval less. The 30 ns floor keeps intervals positive when jitter swaps two
            // transitions.
            if (any) out.intervals.push_back(std::max(t - last, 30.0));
            last = t;
            any = true;
        }
        base += period;
    }
    return out;
}

// SCP: 25 ns ticks (or 50 ns with 8-bit samples); side 0 only numbered one entry per
// cylinder when consecutive is set.
struct ScpOptions {
    unsigned revolutions = 3;
    bool eight_bit = false;
    // The entry number is then the cylinder alone, so two heads of one cylinder would overwrite
    // each other's entry.
    bool consecutive = false;  // one side, one table entry per cylinder
    uint8_t heads_field = 0;
};

inline std::vector<uint8_t> scp_image(const std::vector<FluxTrackLayout>& tracks, const FluxDisturbance& dist,
                                      const ScpOptions& o = {}) {
    // 16 header bytes and 168 table entries of 4 bytes, 688 in all. Entries of tracks not supplied
    // stay 0.
    std::vector<uint8_t> f(0x2B0, 0);
    f[0] = 'S', f[1] = 'C', f[2] = 'P', f[3] = 0x22, f[4] = 0x80;
    f[5] = static_cast<uint8_t>(o.revolutions);
    f[8] = 0x01;  // index cued
    f[9] = o.eight_bit ? 8 : 0;
    f[10] = o.heads_field;
    f[11] = o.eight_bit ? 1 : 0;
    const double tick = o.eight_bit ? 50.0 : 25.0;
    const uint32_t overflow = o.eight_bit ? 256 : 65536;
    unsigned lowest = 167, highest = 0;
    for (const auto& layout : tracks) {
        unsigned number = o.consecutive ? layout.cylinder : layout.cylinder * 2u + layout.head;
        lowest = std::min(lowest, number), highest = std::max(highest, number);
        FluxRevs flux = track_flux(layout, o.revolutions, dist, number);
        size_t at = f.size();
        put32(f, 0x10 + 4 * number, static_cast<uint32_t>(at));
        f.resize(at + 4 + 12 * o.revolutions, 0);
        f[at] = 'T', f[at + 1] = 'R', f[at + 2] = 'K', f[at + 3] = static_cast<uint8_t>(number);
        // An end marker, so that starts[r + 1] also exists for the last revolution.
        flux.starts.push_back(flux.intervals.size());
        for (unsigned r = 0; r < o.revolutions; ++r) {
            size_t first = f.size();
            uint32_t words = 0, ticks_sum = 0;
            for (size_t i = flux.starts[r]; i < flux.starts[r + 1]; ++i) {
                auto ticks = static_cast<uint32_t>(std::lround(flux.intervals[i] / tick));
                ticks_sum += ticks;
                // A zero sample means overflow, so an interval may not end in one: 65536 ticks
                // become 65537, written as 0 and then 1. The nudge comes after ticks_sum, which
                // keeps the measured time.
                if (ticks % overflow == 0) ++ticks;
                // Each zero stands for one full overflow: with 8-bit samples 600 ticks are written
                // as 0, 0, 88, and all three count in words.
                for (; ticks >= overflow; ticks -= overflow, ++words) f.insert(f.end(), o.eight_bit ? 1 : 2, 0);
                if (o.eight_bit) {
                    f.push_back(static_cast<uint8_t>(ticks));
                } else {
                    f.push_back(static_cast<uint8_t>(ticks >> 8));
                    f.push_back(static_cast<uint8_t>(ticks));
                }
                ++words;
            }
            // Per revolution: its duration in ticks, its number of samples with overflows
            // included, and the offset of its samples from the track header.
            put32(f, at + 4 + 12 * r, ticks_sum);
            put32(f, at + 8 + 12 * r, words);
            put32(f, at + 12 + 12 * r, static_cast<uint32_t>(first - at));
        }
    }
    f[6] = static_cast<uint8_t>(lowest), f[7] = static_cast<uint8_t>(highest);
    // The sum covers everything from the offset table to the end, so it must come after all tracks
    // and table entries are written.
    uint32_t sum = 0;
    for (size_t i = 0x10; i < f.size(); ++i) sum += f[i];
    put32(f, 0x0C, sum);
    return f;
}

// KryoFlux streams, one file a track side, named prefix NN.S.raw in folder; a partial
// revolution before the first index, as a capture starts anywhere.
inline void write_kryoflux(const std::filesystem::path& folder, const std::vector<FluxTrackLayout>& tracks,
                           const FluxDisturbance& dist, unsigned revolutions = 3, const std::string& prefix = "track") {
    std::filesystem::create_directories(folder);
    const double sck = 24027428.5714285;
    for (const auto& layout : tracks) {
        unsigned number = layout.cylinder * 2u + layout.head;
        // One revolution more than wanted, so that starts[revolutions] exists as the end of the
        // last one kept; the extra intervals are not written. revolutions must be at least 1.
        FluxRevs flux = track_flux(layout, revolutions + 1, dist, number);
        std::vector<uint8_t> f;
        // isb is the position in the stream proper: flux bytes, overflows and Nops advance it,
        // out-of-band blocks do not. Index and end blocks quote it, so each byte pushed below has
        // to be counted.
        uint32_t isb = 0, index_counter = 1000;
        auto oob = [&](uint8_t type, const std::vector<uint8_t>& payload) {
            f.push_back(0x0D), f.push_back(type);
            f.push_back(static_cast<uint8_t>(payload.size())), f.push_back(static_cast<uint8_t>(payload.size() >> 8));
            f.insert(f.end(), payload.begin(), payload.end());
        };
        auto le32 = [](std::vector<uint8_t>& b, uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        std::string info = "name=KryoFlux DiskSystem, version=3.00s, sck=24027428.5714285, ick=3003428.5714285625";
        oob(4, std::vector<uint8_t>(info.begin(), info.end() + 1));
        // The capture starts in the last revolution's second half.
        size_t begin = flux.starts[revolutions] - (flux.starts[revolutions] - flux.starts[revolutions - 1]) / 2;
        std::vector<double> order(flux.intervals.begin() + static_cast<std::ptrdiff_t>(begin),
                                  flux.intervals.begin() + static_cast<std::ptrdiff_t>(flux.starts[revolutions]));
        std::vector<size_t> starts;
        for (unsigned r = 0; r < revolutions; ++r) {
            starts.push_back(order.size());
            order.insert(order.end(), flux.intervals.begin() + static_cast<std::ptrdiff_t>(flux.starts[r]),
                         flux.intervals.begin() + static_cast<std::ptrdiff_t>(flux.starts[r + 1]));
        }
        // The closing index completes the last revolution: 3 revolutions need 4 index blocks. The
        // loop writes an index only ahead of a transition, hence the extra interval pushed next.
        starts.push_back(order.size());
        order.push_back(2000);  // the transition after the last index
        size_t next = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            if (next < starts.size() && starts[next] == i) {
                std::vector<uint8_t> p;
                le32(p, isb), le32(p, 0), le32(p, index_counter);
                // A fixed step of about 200 ms at the 3003428.57 Hz index clock, whatever the
                // layout's rpm.
                index_counter += 600000;
                oob(2, p);
                ++next;
            }
            auto v = static_cast<uint32_t>(std::lround(order[i] * sck / 1e9));
            for (; v >= 0x10000; v -= 0x10000) f.push_back(0x0B), ++isb;
            // One byte suffices from 0x0E up, as lower values are opcodes: 4000 ns is 96 ticks,
            // stored as 0x60. Smaller values and those up to 0x7FF take two bytes, so 300 is 01
            // 2C; the rest need the 0x0C prefix.
            if (v >= 0x0E && v <= 0xFF) {
                f.push_back(static_cast<uint8_t>(v)), isb += 1;
            } else if (v < 0x800) {
                f.push_back(static_cast<uint8_t>(v >> 8)), f.push_back(static_cast<uint8_t>(v)), isb += 2;
            } else {
                f.push_back(0x0C), f.push_back(static_cast<uint8_t>(v >> 8)), f.push_back(static_cast<uint8_t>(v));
                isb += 3;
            }
            if (i % 5000 == 17) f.push_back(0x08), ++isb;  // a Nop now and then
        }
        std::vector<uint8_t> end;
        le32(end, isb), le32(end, 0);
        oob(3, end);
        f.push_back(0x0D), f.push_back(0x0D), f.push_back(0x0D), f.push_back(0x0D);
        char name[32];
        std::snprintf(name, sizeof name, "%02u.%u.raw", layout.cylinder, layout.head);
        write_file(folder / (prefix + name), f);
    }
}

// HFE v1 (or v3 with its opcodes at each track's start): the cells as they are, LSB first,
// the two sides of a cylinder in alternate 256-byte halves of 512-byte blocks.
// rotate moves the index that many cells into the track, so that sectors cross it.
inline std::vector<uint8_t> hfe_image(const std::vector<FluxTrackLayout>& tracks, bool v3 = false, size_t rotate = 0) {
    unsigned cylinders = 0, sides = 1, rate = 250;
    for (const auto& t : tracks) {
        cylinders = std::max(cylinders, t.cylinder + 1u);
        if (t.head) sides = 2;
        // The header holds a single rate, so the last track's wins and all tracks should share it.
        rate = t.rate;
    }
    std::vector<std::vector<uint8_t>> side_bytes(cylinders * 2);
    for (const auto& t : tracks) {
        std::vector<uint8_t> cells = encode_track(t, -1, {});
        std::rotate(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(rotate % cells.size()), cells.end());
        std::vector<uint8_t>& out = side_bytes[t.cylinder * 2u + t.head];
        if (v3) {
            out.push_back(0x8F);  // SETINDEX, as stored (bits reversed)
            out.push_back(0x4F);  // SETBITRATE
            // A rate of 250 gives 72, or 0x48, stored with its bits reversed as 0x12.
            unsigned v = 18000 / t.rate;
            uint8_t r = 0;
            for (int b = 0; b < 8; ++b) r = static_cast<uint8_t>(r | (((v >> b) & 1) << (7 - b)));
            out.push_back(r);
        }
        for (size_t i = 0; i + 8 <= cells.size(); i += 8) {
            uint8_t b = 0;
            for (int k = 0; k < 8; ++k) b = static_cast<uint8_t>(b | (cells[i + k] << k));
            out.push_back(b);
        }
    }
    std::vector<uint8_t> f(1024, 0xFF);
    std::memcpy(f.data(), v3 ? "HXCHFEV3" : "HXCPICFE", 8);
    f[8] = 0;
    f[9] = static_cast<uint8_t>(cylinders);
    f[10] = static_cast<uint8_t>(sides);
    f[11] = 0;
    put16(f, 0x0C, static_cast<uint16_t>(rate));
    put16(f, 0x0E, 0);
    f[0x10] = 7;
    put16(f, 0x12, 1);
    for (unsigned c = 0; c < cylinders; ++c) {
        // A cylinder's table entry serves both sides, so the longer one sets its length; the
        // shorter or absent side is left as zeros.
        size_t len = std::max(side_bytes[2 * c].size(), side_bytes[2 * c + 1].size());
        size_t blocks = (len + 255) / 256;
        put16(f, 0x200 + 4 * c, static_cast<uint16_t>(f.size() / 512));
        put16(f, 0x202 + 4 * c, static_cast<uint16_t>(len * 2));
        size_t at = f.size();
        f.resize(at + blocks * 512, 0);
        for (unsigned s = 0; s < 2; ++s)
            for (size_t i = 0; i < side_bytes[2 * c + s].size(); ++i)
                f[at + (i / 256) * 512 + s * 256 + i % 256] = side_bytes[2 * c + s][i];
    }
    return f;
}

// A plain sector image laid out as tracks: sectors in logical order, cylinder 0 first.
inline std::vector<FluxTrackLayout> tracks_of_image(const std::vector<uint8_t>& image, unsigned cylinders,
                                                  unsigned heads, unsigned per_track, unsigned size_code,
                                                  unsigned first_id, bool fm, unsigned rate, double rpm = 300) {
    std::vector<FluxTrackLayout> tracks;
    size_t size = 128u << size_code, at = 0;
    for (unsigned c = 0; c < cylinders; ++c)
        for (unsigned h = 0; h < heads; ++h) {
            FluxTrackLayout t;
            t.cylinder = static_cast<uint8_t>(c), t.head = static_cast<uint8_t>(h);
            t.fm = fm, t.rate = rate, t.rpm = rpm;
            for (unsigned s = 0; s < per_track; ++s, at += size) {
                FluxSector sector;
                sector.cylinder = t.cylinder, sector.head = t.head;
                sector.id = static_cast<uint8_t>(first_id + s), sector.size_code = static_cast<uint8_t>(size_code);
                sector.data.assign(size, 0);
                // Past the end of a short image the sector keeps its zeros, while at still
                // advances, so later sectors stay in their places.
                for (size_t i = 0; i < size && at + i < image.size(); ++i) sector.data[i] = image[at + i];
                t.sectors.push_back(std::move(sector));
            }
            tracks.push_back(std::move(t));
        }
    return tracks;
}

}  // namespace test
