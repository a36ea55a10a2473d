#include "disk/sector_map.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>


#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "disk/process_state.h"
#include "disk/sectors.h"
#include "platform/cp437.h"
#include "core/run_state.h"

const char DEFAULT_MAP_NAME[] = "FLOX-MAP.SVG";

namespace {

// A sector keeps at most this many file names: a sector read into more is a directory
// or a chain gone round, and the first few say enough.
constexpr size_t MOST_FILES = 4;

using Record = SectorMapRecord;
std::map<uint32_t, Record>& records = disk_run.map.records;
std::string& map_name = disk_run.map.map_name;

uint32_t key(unsigned cylinder, unsigned head, unsigned id) { return cylinder << 16 | head << 8 | id; }

SectorOutcome outcome_of(const Record& r) {
    if (r.last_read) return r.failures ? SectorOutcome::read_after_retries : SectorOutcome::read;
    return r.last_status == DISK_CRC_ERROR ? SectorOutcome::data_error : SectorOutcome::unreadable;
}

struct OutcomeStyle {
    const char* name;
    const char* colour;
};
constexpr std::array<OutcomeStyle, SECTOR_OUTCOMES> STYLES = {{
    {"read", "#2e7d32"},
    {"read after retries", "#f9a825"},
    {"data error", "#ef6c00"},
    {"unreadable or missing", "#b71c1c"},
    {"never read", "#d9d9d9"},
}};

// Coordinates with two decimals, whatever the locale: the same run gives the same bytes.
// Rounded as printf rounds (to nearest, ties to even, on the exact binary value): v times
// 100 is exact in long double, whose mantissa holds a double's 53 bits and 100's 7. Done
// here, as the sines below, so that no run loads the maths library for the one picture.
std::string number(double v) {
    if (std::fabs(v) < 0.005) v = 0;
    char text[48];
    if (!(std::fabs(v) < 1e15)) {
        std::snprintf(text, sizeof text, "%.2f", v);
        return text;
    }
    const long double hundredths = static_cast<long double>(v) * 100;
    auto whole = static_cast<long long>(hundredths);  // towards zero
    const long double rest = hundredths - static_cast<long double>(whole);
    if (rest > 0.5L || (rest == 0.5L && whole % 2 != 0)) ++whole;
    if (rest < -0.5L || (rest == -0.5L && whole % 2 != 0)) --whole;
    const unsigned long long magnitude = whole < 0 ? 0ull - static_cast<unsigned long long>(whole)
                                                   : static_cast<unsigned long long>(whole);
    std::snprintf(text, sizeof text, "%s%llu.%02llu", std::signbit(v) ? "-" : "", magnitude / 100, magnitude % 100);
    return text;
}

constexpr double PI = 3.14159265358979323846;

// sin and cos of a, as the maths library gives them (rounded from long double, whose 11
// more bits make the last bit of the double come out as a correctly rounded one would):
// the angle brought to within an eighth of a turn of a multiple of a quarter turn, then
// the Taylor series, whose terms past x^22 are below 1e-25 there.
void sine_cosine(double a, double& sine, double& cosine) {
    constexpr long double PIO2_HI = 1.5707963267948966192021943710788178L;
    constexpr long double PIO2_LO = -2.5082593060271406730e-20L;  // pi/2 - PIO2_HI
    const long double q = static_cast<long double>(a) / PIO2_HI;
    const auto k = static_cast<long long>(q >= 0 ? q + 0.5L : q - 0.5L);
    const auto kl = static_cast<long double>(k);
    const long double x = (static_cast<long double>(a) - kl * PIO2_HI) - kl * PIO2_LO;
    const long double z = x * x;
    // sin x = x (1 - x^2/(2*3) (1 - x^2/(4*5) (1 - ...))), cos x = 1 - x^2/(1*2) (1 - ...),
    // from the smallest term up.
    long double s = 1, c = 1;
    for (int n = 11; n >= 1; --n) {
        s = 1 - z / static_cast<long double>((2 * n) * (2 * n + 1)) * s;
        c = 1 - z / static_cast<long double>((2 * n - 1) * (2 * n)) * c;
    }
    s *= x;
    long double sl = s, cl = c;
    switch (((k % 4) + 4) % 4) {
        case 0: sl = s, cl = c; break;
        case 1: sl = c, cl = -s; break;
        case 2: sl = -s, cl = -c; break;
        default: sl = -c, cl = s; break;
    }
    sine = static_cast<double>(sl);
    cosine = static_cast<double>(cl);
}

std::string point(double x, double y) { return number(x) + "," + number(y); }

// One cell of a ring: the band between radii inner and outer from angle a0 to a1 (clockwise
// from the top), drawn as two half arcs each way so that a one-sector track closes too.
std::string cell_path(double cx, double cy, double inner, double outer, double a0, double a1) {
    auto at = [&](double r, double a) {
        double sine = 0, cosine = 0;
        sine_cosine(a, sine, cosine);
        return point(cx + r * sine, cy - r * cosine);
    };
    double mid = (a0 + a1) / 2;
    std::string o = number(outer), i = number(inner);
    return "M" + at(outer, a0) + "A" + o + "," + o + " 0 0 1 " + at(outer, mid) + "A" + o + "," + o + " 0 0 1 " +
           at(outer, a1) + "L" + at(inner, a1) + "A" + i + "," + i + " 0 0 0 " + at(inner, mid) + "A" + i + "," +
           i + " 0 0 0 " + at(inner, a0) + "Z";
}

// An indented XML writer, written here so that the program links no XML library for the
// one picture it draws: each element on a line of its own, text kept inline with its element.
class Svg {
public:
    void open(const char* element, std::initializer_list<std::pair<const char*, std::string>> attributes) {
        seal();
        if (text_depth_ < 0 && !out_.empty()) new_line();
        out_ += '<';
        out_ += element;
        for (const auto& [name, value] : attributes) {
            out_ += ' ';
            out_ += name;
            out_ += "=\"";
            escaped(value, true);
            out_ += '"';
        }
        open_.push_back(element);
        just_opened_ = true;
    }
    void close() {
        std::string name = open_.back();
        open_.pop_back();
        const int depth = static_cast<int>(open_.size());
        if (just_opened_) {
            out_ += "/>";
        } else {
            if (text_depth_ < 0) new_line();
            out_ += "</" + name + ">";
        }
        if (text_depth_ == depth) text_depth_ = -1;
        if (depth == 0) out_ += '\n';
        just_opened_ = false;
    }
    void text(const std::string& t) {
        text_depth_ = static_cast<int>(open_.size()) - 1;
        seal();
        escaped(t, false);
    }
    void element(const char* name, std::initializer_list<std::pair<const char*, std::string>> attributes,
                 const std::string& t = {}) {
        open(name, attributes);
        if (!t.empty()) text(t);
        close();
    }
    void header() { out_ += "<?xml version=\"1.0\"?>"; }
    const std::string& str() const { return out_; }

private:
    void seal() {
        if (just_opened_) out_ += '>';
        just_opened_ = false;
    }
    void new_line() {
        out_ += '\n';
        out_.append(4 * open_.size(), ' ');
    }
    // Quotes need escaping only inside an attribute.
    void escaped(const std::string& t, bool attribute) {
        for (char c : t) {
            switch (c) {
            case '&': out_ += "&amp;"; break;
            case '<': out_ += "&lt;"; break;
            case '>': out_ += "&gt;"; break;
            case '"': out_ += attribute ? "&quot;" : "\""; break;
            case '\'': out_ += attribute ? "&apos;" : "'"; break;
            default: out_ += c;
            }
        }
    }

    std::string out_;
    std::vector<std::string> open_;
    bool just_opened_ = false;
    int text_depth_ = -1;  // the depth of the element whose text is being written, -1: none
};

// XML holds no control characters: a code page 437 name shows them as their glyphs.
std::string shown_name(std::string_view cp437) {
    std::string text;
    for (char c : cp437)
        if (c != 0) text += c;
    return cp437_to_utf8(text, true);
}

// A name from the command line is the host's (UTF-8); one typed at a prompt is code page 437.
std::string host_or_cp437(const std::string& name) {
    for (size_t i = 0; i < name.size();) {
        auto c = static_cast<unsigned char>(name[i]);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || c < 0x20 || c == 0x7F || i + length > name.size()) return shown_name(name);
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return shown_name(name);
        i += length;
    }
    return name;
}

std::string disk_title() {
    std::string name = !run_state.container_name.empty() ? run_state.container_name
                       : run_state.image_mode            ? run_state.image_name
                                                         : std::string(current_drive() ? "drive B:" : "drive A:");
    // The file's own name: where it lay says nothing about the disk.
    return host_or_cp437(name.substr(name.rfind('/') + 1));
}

}  // namespace

void note_sector_read(unsigned cylinder, unsigned head, unsigned id, uint8_t status) {
    // A scripted run without --map never draws one: nothing to keep.
    if (map_name.empty() && !run_state.interactive) return;
    if (cylinder > 255 || head > 1 || id > 255) return;
    Record& r = records[key(cylinder, head, id)];
    r.last_read = status == DISK_OK;
    r.last_status = status;
    if (status != DISK_OK && r.failures < UINT16_MAX) ++r.failures;
    const std::string& file = damage_output_name();
    if (!file.empty() && r.files.size() < MOST_FILES &&
        std::find(r.files.begin(), r.files.end(), file) == r.files.end())
        r.files.push_back(file);
}

void note_image_sector(uint32_t n, bool whole) {
    const DiskGeometry& g = disk_geometry;
    if (!g.sectors_per_track) return;
    uint32_t heads = g.heads ? g.heads : 1;
    uint32_t track = n / g.sectors_per_track;
    note_sector_read(track / heads + g.track_offset, track % heads, n % g.sectors_per_track + g.first_sector,
                     whole ? DISK_OK : DISK_SECTOR_NOT_FOUND);
}

std::vector<MapTrack> disk_map() {
    std::map<uint16_t, MapTrack> tracks;  // by cylinder and head
    auto track_at = [&](unsigned cylinder, unsigned head) -> MapTrack& {
        MapTrack& t = tracks[static_cast<uint16_t>(cylinder << 1 | head)];
        t.cylinder = static_cast<uint8_t>(cylinder);
        t.head = static_cast<uint8_t>(head);
        return t;
    };
    auto add = [](MapTrack& t, unsigned id) {
        for (const auto& s : t.sectors)
            if (s.id == id) return;
        t.sectors.push_back({static_cast<uint8_t>(id), SectorOutcome::never_read, {}});
    };
    // A container knows its tracks and their order; a floppy, a plain image and a track
    // the container lacks are laid out by the geometry they are read with, ids in order.
    DisketteService* service = run_state.image_mode ? nullptr : diskette_service();
    if (service)
        for (const auto& t : service->recorded_layout())
            if (t.head <= 1)
                for (uint8_t id : t.ids) add(track_at(t.cylinder, t.head), id);
    const DiskGeometry& g = disk_geometry;
    unsigned heads = std::min<unsigned>(g.heads, 2);
    for (unsigned c = g.track_offset; c < g.tracks + g.track_offset && c < 256; ++c)
        for (unsigned h = 0; h < heads; ++h)
            if (!tracks.count(static_cast<uint16_t>(c << 1 | h)))
                for (unsigned s = g.first_sector; s < g.sectors_per_track + g.first_sector && s < 256; ++s)
                    add(track_at(c, h), s);
    // What a read met beyond that layout (an id no track records, a cylinder past the
    // geometry) goes after it, in id order since its place is not known.
    for (const auto& [k, r] : records) add(track_at(k >> 16, k >> 8 & 0xFF), k & 0xFF);
    std::vector<MapTrack> map;
    for (auto& [k, t] : tracks) {
        for (auto& s : t.sectors) {
            auto it = records.find(key(t.cylinder, t.head, s.id));
            if (it == records.end()) continue;
            s.outcome = outcome_of(it->second);
            s.files = it->second.files;
        }
        map.push_back(std::move(t));
    }
    return map;
}

std::string disk_map_svg(const std::vector<MapTrack>& map, const std::string& title) {
    constexpr double WIDTH = 860, HEIGHT = 560, RADIUS = 200, HUB = 36, CENTRE_Y = 262;
    const double centre_x[2] = {215, 645};
    unsigned cylinders = 1;
    std::array<size_t, SECTOR_OUTCOMES> counts{};
    for (const auto& t : map) {
        cylinders = std::max(cylinders, t.cylinder + 1u);
        for (const auto& s : t.sectors) ++counts[static_cast<size_t>(s.outcome)];
    }
    const double ring = (RADIUS - HUB) / cylinders;
    const double turn = 2 * PI;

    Svg svg;
    svg.header();
    svg.open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                     {"width", number(WIDTH)},
                     {"height", number(HEIGHT)},
                     {"viewBox", "0 0 " + number(WIDTH) + " " + number(HEIGHT)},
                     {"font-family", "sans-serif"},
                     {"font-size", "13"}});
    svg.element("title", {}, "Map of the disk " + title);
    svg.element("rect", {{"width", number(WIDTH)}, {"height", number(HEIGHT)}, {"fill", "#ffffff"}});
    svg.element("text", {{"x", number(WIDTH / 2)}, {"y", "24"}, {"text-anchor", "middle"}, {"font-size", "16"}},
                title);
    for (unsigned head = 0; head < 2; ++head) {
        double cx = centre_x[head];
        svg.element("text", {{"x", number(cx)}, {"y", "50"}, {"text-anchor", "middle"}},
                    "Side " + std::to_string(head) + " (track 0 outside)");
        svg.element("circle", {{"cx", number(cx)},
                               {"cy", number(CENTRE_Y)},
                               {"r", number(RADIUS)},
                               {"fill", "none"},
                               {"stroke", "#999999"},
                               {"stroke-width", "0.5"}});
        svg.open("g", {{"class", "side" + std::to_string(head)}, {"stroke", "#ffffff"}, {"stroke-width", "0.25"}});
        for (const auto& t : map) {
            if (t.head != head || t.sectors.empty()) continue;
            double outer = RADIUS - ring * t.cylinder, inner = outer - ring;
            double n = static_cast<double>(t.sectors.size());
            for (size_t k = 0; k < t.sectors.size(); ++k) {
                const MapSector& s = t.sectors[k];
                const OutcomeStyle& style = STYLES[static_cast<size_t>(s.outcome)];
                svg.open("path", {{"d", cell_path(cx, CENTRE_Y, inner, outer, turn * static_cast<double>(k) / n,
                                                  turn * static_cast<double>(k + 1) / n)},
                                  {"fill", style.colour}});
                std::string tip;
                for (const auto& f : s.files) tip += (tip.empty() ? "" : ", ") + shown_name(f);
                if (!tip.empty()) tip += ": ";
                tip += "cylinder " + std::to_string(t.cylinder) + ", head " + std::to_string(t.head) + ", sector " +
                       std::to_string(s.id) + ", " + style.name;
                svg.element("title", {}, tip);
                svg.close();
            }
        }
        svg.close();
    }
    // The legend: each colour with the number of sectors that had it.
    svg.open("g", {{"class", "legend"}});
    double x = 20;
    for (size_t i = 0; i < STYLES.size(); ++i) {
        const double y = HEIGHT - 48;
        std::string label = std::string(STYLES[i].name) + ": " + std::to_string(counts[i]);
        svg.element("rect", {{"x", number(x)},
                             {"y", number(y)},
                             {"width", "14"},
                             {"height", "14"},
                             {"fill", STYLES[i].colour},
                             {"stroke", "#666666"},
                             {"stroke-width", "0.5"}});
        svg.element("text", {{"x", number(x + 20)}, {"y", number(y + 12)}}, label);
        // About 7 units a character at this size: the next entry clears the text.
        x += 20 + 7 * static_cast<double>(label.size()) + 24;
    }
    svg.close();
    svg.close();
    return svg.str();
}

void set_disk_map_name(const std::string& name) { map_name = name; }
const std::string& disk_map_name() { return map_name; }

std::string write_disk_map(const std::string& name, std::string& error, int folder) {
    std::string svg = disk_map_svg(disk_map(), disk_title());
    // MAP.svg taken: MAP.001.svg, MAP.002.svg... keeping the extension a viewer knows it by.
    std::string stem = name, extension;
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > name.rfind('/') + 1) stem = name.substr(0, dot), extension = name.substr(dot);
    std::string made = name;
    int fd = -1;
    for (int counter = 1; counter <= 999; ++counter) {
        fd = ::openat(folder, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ".%03d", counter);
        made = stem + suffix + extension;
    }
    if (fd < 0) {
        error = errno == EEXIST ? "every counter name is taken" : std::strerror(errno);
        return {};
    }
    FileStream out(fd, made, FileStream::Mode::read_write);
    out.write(svg.data(), svg.size());
    out.close();
    return made;
}

bool sector_map_has_reads() { return !records.empty(); }
void reset_sector_map() { records.clear(); }
