// KryoFlux stream files, after the KryoFlux Stream File Documentation (rev 1.1) and the
// stream protocol description: one file per track side, named prefix NN.S.raw, each the
// board's byte stream: flux values of one to three bytes with overflow prefixes, no-ops,
// and out-of-band records (stream information, index, stream end, board information, end
// of file). A set is named by its folder or by any one of its files.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/byte_view.h"
#include "platform/flux_decode.h"
#include "platform/flux_file.h"

namespace fs = std::filesystem;

namespace {

constexpr double KRYOFLUX_SAMPLE_CLOCK = 24027428.5714285;  // Hz: master clock / 2
constexpr uint64_t KRYOFLUX_MAX_STREAM = 16u << 20;           // one track side: twenty revolutions take 2 MB
constexpr size_t KRYOFLUX_MAX_FOLDER = 4096;                  // entries looked at

struct Stream {
    std::vector<uint32_t> flux;
    std::vector<uint32_t> position;  // in-stream byte position of each flux value
    std::vector<uint32_t> index;     // stream position the board gave each index
    double sample_clock = KRYOFLUX_SAMPLE_CLOCK;
};

// The board information is a list of name=value pairs; sck is the sample clock.
void read_board_info(const uint8_t* text, size_t size, double& clock) {
    std::string s(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), size));
    size_t at = s.find("sck=");
    if (at == std::string::npos) return;
    double v = std::strtod(s.c_str() + at + 4, nullptr);
    if (v >= 4e6 && v <= 250e6) clock = v;
}

// Pass one: every flux value with its stream position, every index.
void walk_stream(const std::vector<uint8_t>& b, Stream& out) {
    uint32_t isb = 0;
    uint64_t acc = 0;
    size_t o = 0;
    auto emit = [&](uint64_t v, uint32_t at) {
        if (out.flux.size() >= FLUX_MAX_INTERVALS) return;
        out.flux.push_back(static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)));
        out.position.push_back(at);
        acc = 0;
    };
    while (o < b.size()) {
        uint8_t c = b[o];
        if (c <= 0x07) {
            if (o + 2 > b.size()) break;
            emit(acc + (static_cast<uint32_t>(c) << 8 | b[o + 1]), isb);
            o += 2, isb += 2;
        } else if (c == 0x08 || c == 0x09 || c == 0x0A) {
            unsigned n = c - 0x07u;
            o += n, isb += n;
        } else if (c == 0x0B) {
            acc += 0x10000;
            if (acc > UINT32_MAX) acc = UINT32_MAX;
            o += 1, isb += 1;
        } else if (c == 0x0C) {
            if (o + 3 > b.size()) break;
            emit(acc + (static_cast<uint32_t>(b[o + 1]) << 8 | b[o + 2]), isb);
            o += 3, isb += 3;
        } else if (c == 0x0D) {
            if (o + 4 > b.size()) break;
            uint8_t type = b[o + 1];
            size_t size = static_cast<size_t>(b[o + 2] | b[o + 3] << 8);
            if (type == 0x0D || type == 0x00) break;  // end of file, or the board's error
            if (o + 4 + size > b.size()) break;
            ByteView payload(b.data() + o + 4, size);
            if (type == 0x02 && payload.u32le(0)) out.index.push_back(*payload.u32le(0));
            if (type == 0x04) read_board_info(payload.data(), size, out.sample_clock);
            o += 4 + size;
        } else {
            emit(acc + c, isb);
            o += 1, isb += 1;
        }
    }
}

// Pass two: the revolutions between the indexes, whole intervals each (an index falls in
// the interval of the first flux value at or after its stream position).
void cut_revolutions(const Stream& s, FluxTrack& flux) {
    flux.intervals.clear();
    flux.revolution_starts.clear();
    flux.tick_ns = 1e9 / s.sample_clock;
    std::vector<size_t> at;
    for (uint32_t p : s.index) {
        auto k = static_cast<size_t>(std::lower_bound(s.position.begin(), s.position.end(), p) - s.position.begin());
        if (at.empty() || k > at.back()) at.push_back(k);
    }
    size_t begin = at.empty() ? 0 : at.front();
    size_t end = at.size() >= 2 ? at.back() : s.flux.size();
    if (begin >= end) return;
    flux.intervals.assign(s.flux.begin() + static_cast<std::ptrdiff_t>(begin),
                          s.flux.begin() + static_cast<std::ptrdiff_t>(end));
    if (at.size() < 2) flux.revolution_starts.push_back(0);
    for (size_t i = 0; i + 1 < at.size(); ++i) flux.revolution_starts.push_back(at[i] - begin);
}

struct SetFile {
    fs::path path;
    unsigned track = 0, side = 0;
};

// The files of the set: those of the folder with the prefix of the file named, or with the
// prefix most files of the folder share.
std::vector<SetFile> set_files(const std::string& name) {
    std::error_code ec;
    bool folder = fs::is_directory(name, ec);
    fs::path dir = folder ? fs::path(name) : fs::path(name).parent_path();
    if (dir.empty()) dir = ".";
    std::string prefix;
    if (!folder) {
        std::string base = fs::path(name).filename().string();
        prefix = base.substr(0, base.size() - 8);
    }
    std::map<std::string, std::vector<SetFile>> by_prefix;
    size_t seen = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end && seen < KRYOFLUX_MAX_FOLDER; it.increment(ec)) {
        ++seen;
        std::string base = it->path().filename().string();
        SetFile f{it->path(), 0, 0};
        if (!kryoflux_stream_name(base, &f.track, &f.side)) continue;
        if (!it->is_regular_file(ec)) continue;
        by_prefix[base.substr(0, base.size() - 8)].push_back(f);
    }
    std::vector<SetFile> files;
    if (folder) {
        for (auto& [p, list] : by_prefix)
            if (list.size() > files.size()) files = list;
    } else if (by_prefix.count(prefix)) {
        files = by_prefix[prefix];
    }
    std::sort(files.begin(), files.end(), [](const SetFile& a, const SetFile& b) {
        return a.track != b.track ? a.track < b.track : a.side < b.side;
    });
    return files;
}

}  // namespace

bool kryoflux_recognise(const ContainerFileHead& head) {
    if (!head.name) return false;
    if (head.is_folder) {
        std::error_code ec;
        size_t seen = 0;
        for (fs::directory_iterator it(*head.name, ec), end; !ec && it != end && seen < KRYOFLUX_MAX_FOLDER;
             it.increment(ec), ++seen)
            if (kryoflux_stream_name(it->path().filename().string())) return true;
        return false;
    }
    // A stream begins with the board's information or stream record.
    return kryoflux_stream_name(*head.name) && head.size > 0 && head.bytes[0] == 0x0D;
}

std::optional<ContainerModel> kryoflux_parse(const std::string& name, std::string& error) {
    std::vector<SetFile> files = set_files(name);
    if (files.empty()) {
        error = "no KryoFlux stream files (NN.S.raw) found";
        return std::nullopt;
    }
    ContainerModel model;
    FluxTrack flux;
    std::vector<uint8_t> bytes;
    for (const SetFile& f : files) {
        if (f.track >= MODEL_MAX_CYLINDERS) continue;
        FluxInputFile file(f.path.string());
        if (!file.is_open() || file.size() > KRYOFLUX_MAX_STREAM || !file.read(0, file.size(), bytes)) {
            error = "a stream file cannot be read: " + f.path.filename().string();
            return std::nullopt;
        }
        Stream stream;
        walk_stream(bytes, stream);
        cut_revolutions(stream, flux);
        if (flux.intervals.empty()) continue;
        model.tracks.push_back(decode_flux_track(flux, static_cast<uint8_t>(f.track), static_cast<uint8_t>(f.side)));
    }
    if (model.tracks.empty()) {
        error = "no stream file holds flux";
        return std::nullopt;
    }
    return model;
}
