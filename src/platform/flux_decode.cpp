#include "platform/flux_decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

namespace {

// Controller rates and the MFM cell each gives (FM runs the same clock: its cells are two
// MFM cells long, so one loop at the MFM cell reads both).
struct RateRow {
    uint16_t kbits;
    double cell_ns;
    int mode_rate;  // model_mode_bit's rate; 1000 kbit/s has none of its own
};
constexpr RateRow RATES[] = {{250, 2000.0, 2}, {300, 1666.67, 1}, {500, 1000.0, 0}, {1000, 500.0, 0}};

// The cell stream of one pass of the loop, packed MSB first, and where marks were seen.
class CellStream {
public:
    void reserve(size_t cells) { words_.reserve(cells / 64 + 2); }
    void push(unsigned zeros) {
        // zeros 0 cells, then a 1
        unsigned n = zeros + 1;
        count_ += n;
        if (fill_ + n < 64) {
            acc_ = (acc_ << n) | 1u;
            fill_ += n;
            return;
        }
        while (n > 0) {
            unsigned take = std::min(n, 64 - fill_);
            uint64_t bits = n == take ? 1u : 0u;  // the 1 is the last cell of the run
            acc_ = take == 64 ? bits : (acc_ << take) | bits;
            fill_ += take;
            n -= take;
            if (fill_ == 64) {
                words_.push_back(acc_);
                acc_ = 0;
                fill_ = 0;
            }
        }
    }
    void finish() {
        if (fill_) words_.push_back(acc_ << (64 - fill_));
        fill_ = 0;
        acc_ = 0;
    }
    size_t size() const { return count_; }
    // n (at most 32) cells from cell i on, the first the highest bit; the stream must hold them.
    uint32_t bits(size_t i, unsigned n) const {
        size_t w = i >> 6;
        unsigned off = static_cast<unsigned>(i & 63);
        uint64_t hi = words_[w] << off;
        if (off + n > 64 && w + 1 < words_.size()) hi |= words_[w + 1] >> (64 - off);
        return static_cast<uint32_t>(hi >> (64 - n));
    }

private:
    std::vector<uint64_t> words_;
    uint64_t acc_ = 0;
    unsigned fill_ = 0;
    size_t count_ = 0;
};

enum class Encoding : uint8_t { mfm, fm };

struct Mark {
    size_t at;  // the first cell of the mark byte
    Encoding encoding;
};

// Three A1 with the missing clock.
constexpr uint64_t MFM_SYNC = 0x448944894489ull;
constexpr uint64_t MFM_SYNC_MASK = 0xFFFFFFFFFFFFull;

// FM, doubled into MFM cells (each FM cell c as c0): a 00 byte with its clock (AAAA), then
// the first ten cells that FE, FB, F8, FA and F9 with clock C7 share (1111010101). The
// stream ends at a transition, so the last doubled 0 is not there yet.
constexpr uint64_t fm_prefix() {
    uint32_t fm = (0xAAAAu << 10) | 0x3D5u;  // 26 FM cells
    uint64_t doubled = 0;
    for (int i = 25; i >= 0; --i) doubled = (doubled << 2) | (((fm >> i) & 1u) << 1);
    return doubled >> 1;  // 51 cells
}
constexpr uint64_t FM_PREFIX = fm_prefix();
constexpr uint64_t FM_PREFIX_MASK = (1ull << 51) - 1;
// From the end of the FM prefix back to the first cell of the mark byte: ten FM cells.
constexpr size_t FM_BACK = 19;

uint8_t mfm_byte(const CellStream& s, size_t at) {
    uint32_t x = s.bits(at, 16) & 0x5555u;  // the data cells
    x = (x | (x >> 1)) & 0x3333u;
    x = (x | (x >> 2)) & 0x0F0Fu;
    x = (x | (x >> 4)) & 0x00FFu;
    return static_cast<uint8_t>(x);
}

uint8_t fm_byte(const CellStream& s, size_t at) {
    uint32_t w = s.bits(at, 32);  // per bit: clock, 0, data, 0
    uint32_t b = 0;
    for (int k = 0; k < 8; ++k) b = (b << 1) | ((w >> (29 - 4 * k)) & 1u);
    return static_cast<uint8_t>(b);
}

size_t cells_per_byte(Encoding e) { return e == Encoding::mfm ? 16 : 32; }

// Bytes of a field from cell at on; false when the stream ends first.
bool read_bytes(const CellStream& s, Encoding e, size_t at, size_t count, uint8_t* out) {
    size_t step = cells_per_byte(e);
    if (at + count * step + 32 > s.size()) return false;
    for (size_t i = 0; i < count; ++i, at += step) out[i] = e == Encoding::mfm ? mfm_byte(s, at) : fm_byte(s, at);
    return true;
}

// The CRC of a field from its mark on: MFM includes the three A1 before the mark.
uint16_t field_crc(Encoding e, const uint8_t* bytes, size_t size) {
    return crc16_ccitt(bytes, size, e == Encoding::mfm ? 0xCDB4 : 0xFFFF);
}

// The loop of the format notes (fm-mfm.md §7): period 5 %, phase 60 %, clock held within
// 10 % of its nominal value. Long runs without a transition are cut, they only lose sync.
struct PllResult {
    CellStream cells;
    std::vector<Mark> marks;
    std::vector<size_t> revolution_cells;  // the first cell of each revolution
};

// How hard the loop follows: the first pass tracks speed changes closely; the second, for
// tracks where a sector did not read, averages over more cells and rides out noise.
struct PllGains {
    int64_t period;  // of 65536, the share of the phase error taken into the clock
    int64_t keep;    // of 65536, the share of the phase error kept for the next cell
};
constexpr PllGains FOLLOWING{3277, 65536 - 39322};  // 5 %, 60 % corrected
constexpr PllGains STEADY{655, 65536 - 6554};       // 1 %, 10 % corrected

PllResult run_pll(const FluxTrack& flux, double cell_ns, PllGains gains) {
    PllResult r;
    r.cells.reserve(flux.intervals.size() * 3);
    // Fixed point, 16 bits of fraction of a sample tick: the loop keeps its state in
    // registers, which matters at some forty million intervals a disk.
    constexpr int SHIFT = 16;
    const auto nominal = static_cast<int64_t>(cell_ns / flux.tick_ns * (1 << SHIFT));
    if (nominal < 16) return r;  // a cell shorter than the capture's resolution
    const int64_t lo = nominal - nominal / 10, hi = nominal + nominal / 10;
    const int64_t PERIOD = gains.period, KEEP = gains.keep;
    constexpr unsigned LONGEST_RUN = 64;
    int64_t clock = nominal, half = clock / 2, t = 0;
    uint64_t reg = 0;
    size_t next_rev = 0;
    const size_t n = flux.intervals.size();
    const uint32_t* in = flux.intervals.data();
    for (size_t i = 0; i < n; ++i) {
        if (next_rev < flux.revolution_starts.size() && flux.revolution_starts[next_rev] == i) {
            r.revolution_cells.push_back(r.cells.size());
            ++next_rev;
        }
        t += static_cast<int64_t>(in[i]) << SHIFT;
        if (t < half) continue;
        t -= clock;
        unsigned zeros = 0;
        while (t >= half) {
            t -= clock;
            if (++zeros == LONGEST_RUN) {
                t = 0;
                break;
            }
        }
        r.cells.push(zeros);
        reg = zeros >= 63 ? 1u : (reg << (zeros + 1)) | 1u;
        if ((reg & MFM_SYNC_MASK) == MFM_SYNC) [[unlikely]]
            r.marks.push_back({r.cells.size(), Encoding::mfm});
        else if ((reg & FM_PREFIX_MASK) == FM_PREFIX && r.cells.size() >= FM_BACK) [[unlikely]]
            r.marks.push_back({r.cells.size() - FM_BACK, Encoding::fm});
        if (zeros <= 3)
            clock += (t * PERIOD) >> SHIFT;
        else
            clock += ((nominal - clock) * PERIOD) >> SHIFT;
        clock = clock < lo ? lo : clock > hi ? hi : clock;
        half = clock >> 1;
        t = (t * KEEP) >> SHIFT;
    }
    while (r.revolution_cells.size() < flux.revolution_starts.size()) r.revolution_cells.push_back(r.cells.size());
    r.cells.finish();
    return r;
}

// The MFM cell the track was written with: half the shortest strong peak of its intervals
// (two MFM cells, or one FM cell), refined by the mean of the intervals near it.
double measure_cell(const FluxTrack& flux) {
    constexpr double BIN_NS = 50;
    constexpr size_t BINS = 320;  // up to 16 µs
    std::array<uint32_t, BINS> hist{};
    const double to_bin = flux.tick_ns / BIN_NS;
    for (uint32_t v : flux.intervals) {
        auto b = static_cast<size_t>(v * to_bin);
        if (b < BINS) ++hist[b];
    }
    std::array<uint32_t, BINS> smooth{};
    uint32_t top = 0;
    for (size_t b = 1; b + 1 < BINS; ++b) {
        smooth[b] = hist[b - 1] + hist[b] + hist[b + 1];
        top = std::max(top, smooth[b]);
    }
    if (top < 16) return 0;
    size_t peak = 0;
    // 600 ns: no floppy writes closer transitions (a 1000 kbit/s disk's are 1 µs apart).
    for (size_t b = 12; b + 1 < BINS; ++b)
        if (smooth[b] * 6 >= top && smooth[b] >= smooth[b - 1] && smooth[b] >= smooth[b + 1]) {
            peak = b;
            break;
        }
    if (peak == 0) return 0;
    double centre = (static_cast<double>(peak) + 0.5) * BIN_NS;
    size_t count = 0;
    const auto low = static_cast<uint32_t>(centre * 0.8 / flux.tick_ns);
    const auto high = static_cast<uint32_t>(centre * 1.2 / flux.tick_ns) + 1;
    uint64_t ticks = 0;
    for (uint32_t v : flux.intervals)
        if (v > low && v < high) ticks += v, ++count;
    return count ? static_cast<double>(ticks) * flux.tick_ns / static_cast<double>(count) / 2 : 0;
}

struct Copy {
    bool good = false;
    bool deleted = false;
    std::vector<uint8_t> data;
    size_t revolution = 0;
};

struct SectorCopies {
    ModelSector id;  // id fields
    size_t first_seen = 0;
    Encoding encoding = Encoding::mfm;
    std::vector<Copy> copies;
};

size_t revolution_of(const std::vector<size_t>& starts, size_t cell) {
    auto it = std::upper_bound(starts.begin(), starts.end(), cell);
    return it == starts.begin() ? 0 : static_cast<size_t>(it - starts.begin() - 1);
}

// The data mark follows its id field within a window: a nominal gap and sync (22 + 12 + 3
// bytes MFM, 11 + 6 FM) with room for controllers that write longer gaps.
constexpr size_t DATA_WINDOW_BYTES = 64;

// Bounds on what one track side can claim, far beyond real disks (20 revolutions, a track
// of 128-byte FM sectors at 1000 kbit/s): a hostile stream of marks stays cheap.
constexpr size_t MAX_COPIES = 64;
constexpr size_t MAX_SECTORS_SEEN = 512;

using SectorMap = std::map<std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>, SectorCopies>;

// Every id field of a pass whose CRC holds, with the data field that follows it.
void collect_copies(const PllResult& pll, SectorMap& found) {
    const CellStream& cells = pll.cells;
    std::vector<uint8_t> field;
    for (size_t m = 0; m < pll.marks.size(); ++m) {
        const Mark& mark = pll.marks[m];
        uint8_t id[7];
        if (!read_bytes(cells, mark.encoding, mark.at, 7, id) || id[0] != 0xFE) continue;
        if (field_crc(mark.encoding, id, 7) != 0) continue;
        if (id[4] > MODEL_MAX_SIZE_CODE) continue;  // no controller of ours reads such a sector
        auto key = std::make_tuple(id[1], id[2], id[3], id[4]);
        if (found.size() >= MAX_SECTORS_SEEN && !found.count(key)) continue;
        auto [it, fresh] = found.try_emplace(key);
        SectorCopies& sector = it->second;
        if (sector.copies.size() >= MAX_COPIES) continue;
        if (fresh) {
            sector.id.cylinder = id[1];
            sector.id.head = id[2];
            sector.id.id = id[3];
            sector.id.size_code = id[4];
            sector.first_seen = mark.at;
            sector.encoding = mark.encoding;
        }
        size_t step = cells_per_byte(mark.encoding);
        size_t id_end = mark.at + 7 * step;
        // The data mark: the next mark of the same encoding, if near enough and a data mark.
        for (size_t d = m + 1; d < pll.marks.size(); ++d) {
            const Mark& dm = pll.marks[d];
            if (dm.at < id_end) continue;
            if (dm.at > id_end + DATA_WINDOW_BYTES * step) break;
            if (dm.encoding != mark.encoding) continue;
            uint8_t dam = 0;
            if (!read_bytes(cells, dm.encoding, dm.at, 1, &dam)) break;
            if (dam == 0xFE) break;  // the next id: this sector has no data field
            if (dam != 0xFB && dam != 0xFA && dam != 0xF8 && dam != 0xF9) continue;
            size_t size = static_cast<size_t>(128) << id[4];
            field.resize(size + 3);
            if (!read_bytes(cells, dm.encoding, dm.at, size + 3, field.data())) break;
            Copy copy;
            copy.good = field_crc(dm.encoding, field.data(), size + 3) == 0;
            copy.deleted = dam == 0xF8 || dam == 0xF9;
            copy.data.assign(field.begin() + 1, field.begin() + 1 + static_cast<std::ptrdiff_t>(size));
            copy.revolution = revolution_of(pll.revolution_cells, mark.at);
            sector.copies.push_back(std::move(copy));
            break;
        }
    }

}

}  // namespace

uint16_t crc16_ccitt(const uint8_t* bytes, size_t size, uint16_t crc) {
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

void wrap_single_revolution(FluxTrack& flux, uint64_t junction) {
    if (flux.revolution_starts.size() != 1 || flux.intervals.empty()) return;
    // A quarter turn holds the longest sector a track of ours carries across the index.
    size_t n = flux.intervals.size() / 4;
    flux.intervals.push_back(static_cast<uint32_t>(std::min<uint64_t>(junction, UINT32_MAX)));
    for (size_t i = 0; i < n; ++i) flux.intervals.push_back(flux.intervals[i]);
}

ModelTrack decode_flux_track(const FluxTrack& flux, uint8_t cylinder, uint8_t head) {
    ModelTrack track;
    track.cylinder = cylinder;
    track.head = head;
    track.revolutions = static_cast<uint8_t>(std::min<size_t>(flux.revolution_starts.size(), 255));
    double cell = measure_cell(flux);
    if (cell <= 0) return track;
    const RateRow* rate = &RATES[0];
    // The nearest rate on a ratio scale (|log| of the ratio, compared without a logarithm:
    // no maths library to load for it).
    auto spread = [&](const RateRow& row) {
        const double ratio = cell / row.cell_ns;
        return ratio >= 1 ? ratio : 1 / ratio;
    };
    for (const RateRow& row : RATES)
        if (spread(row) < spread(*rate)) rate = &row;
    track.data_rate = rate->kbits;

    SectorMap found;
    PllResult pll = run_pll(flux, cell, FOLLOWING);
    collect_copies(pll, found);
    bool whole = !found.empty();
    for (const auto& [key, sector] : found)
        whole = whole && std::any_of(sector.copies.begin(), sector.copies.end(), [](const Copy& c) { return c.good; });
    if (!whole) {
        PllResult steady = run_pll(flux, cell, STEADY);
        collect_copies(steady, found);
    }

    std::vector<const SectorCopies*> order;
    for (const auto& [key, s] : found) order.push_back(&s);
    std::sort(order.begin(), order.end(),
              [](const SectorCopies* a, const SectorCopies* b) { return a->first_seen < b->first_seen; });
    std::vector<bool> decoded(std::max<size_t>(pll.revolution_cells.size(), 1), false);
    for (const SectorCopies* s : order) {
        ModelSector out = s->id;
        size_t size = static_cast<size_t>(128) << out.size_code;
        const Copy* pick = nullptr;
        for (const Copy& c : s->copies) {
            if (c.good && c.revolution < decoded.size()) decoded[c.revolution] = true;
            if (c.good && !pick) pick = &c;
        }
        if (pick) {
            out.status = pick->deleted ? ModelSectorStatus::deleted : ModelSectorStatus::good;
            out.data = pick->data;
        } else if (!s->copies.empty()) {
            // The bytes most revolutions agree on; the earliest of equals.
            size_t best = 0, best_votes = 0;
            for (size_t i = 0; i < s->copies.size(); ++i) {
                size_t votes = 0;
                for (const Copy& c : s->copies) votes += c.data == s->copies[i].data;
                if (votes > best_votes) best = i, best_votes = votes;
            }
            out.status = ModelSectorStatus::data_error;
            out.data = s->copies[best].data;
        } else {
            out.status = ModelSectorStatus::missing;
            out.data.assign(size, 0);
        }
        track.modes |= model_mode_bit(static_cast<unsigned>(rate->mode_rate), s->encoding == Encoding::fm);
        if (track.sectors.size() < MODEL_MAX_SECTORS) track.sectors.push_back(std::move(out));
    }
    track.revolutions_decoded = static_cast<uint8_t>(std::count(decoded.begin(), decoded.end(), true));
    return track;
}
