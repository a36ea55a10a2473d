#include "shell/identify.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <sys/stat.h>

#include "core/report.h"
#include "core/run_state.h"
#include "disk/analysis.h"
#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "disk/sectors.h"
#include "files/output_files.h"
#include "platform/container_model.h"
#include "platform/cp437.h"
#include "platform/diskette_service.h"
#include "platform/page_buffer.h"
#include "platform/sector_containers.h"
#include "readers/catalogue.h"
#include "shell/messages.h"
#include "shell/run_loop.h"

namespace {

// A geometry as the catalogue writes it: sides, tracks, first sector id, sectors a track, size code.
struct Geometry {
    int sides = 0, tracks = 0, first = 0, sectors = 0, size_code = 0;
    bool known() const { return sides > 0; }
    uint64_t bytes() const { return static_cast<uint64_t>(sides) * tracks * sectors * (128u << size_code); }
    bool operator==(const Geometry&) const = default;
};

Geometry parse_code(const std::string& code, bool highest_id) {
    if (code.size() < 7 || !std::all_of(code.begin(), code.begin() + 7, [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    Geometry g{code[0] - '0', (code[1] - '0') * 10 + code[2] - '0', code[3] - '0', (code[4] - '0') * 10 + code[5] - '0',
               code[6] - '0'};
    // The measuring gives the highest sector id, one less than the count when ids start at 0.
    if (highest_id && g.first == 0) ++g.sectors;
    if (g.sides < 1 || g.sides > 2 || g.tracks == 0 || g.sectors == 0 || g.size_code > 4) return {};
    return g;
}

// How an image of the disk g may be sized: the whole disk, or (as several systems' images
// are kept) without its first track side or its first cylinder.
const char* size_fit(uint64_t size, const Geometry& g) {
    const uint64_t side = static_cast<uint64_t>(g.sectors) * (128u << g.size_code);
    if (size == g.bytes()) return "";
    if (size + side == g.bytes()) return " without its first track";
    if (g.sides == 2 && size + 2 * side == g.bytes()) return " without its first cylinder";
    return nullptr;
}

// The geometries the entry's reader reads, its main one first; none for a reader that
// finds the geometry on the disk.
std::vector<Geometry> entry_geometries(const FormatDefinition& e) {
    std::vector<Geometry> all;
    for (const std::string& g : image_geometries(e)) all.push_back(parse_code(g, false));
    std::erase_if(all, [](const Geometry& g) { return !g.known(); });
    return all;
}

// The first of the geometries an image of size bytes fits, and how; null when none does.
const Geometry* fitting_geometry(uint64_t size, const std::vector<Geometry>& all, const char*& how) {
    for (const Geometry& g : all)
        if ((how = size_fit(size, g))) return &g;
    return nullptr;
}

std::string code_text(const Geometry& g) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%02d%d%02d%d", g.sides, g.tracks, g.first, g.sectors, g.size_code);
    return text;
}

void add(Candidate& c, int score, const std::string& what) {
    if (score <= 0 || what.empty()) return;
    c.score += score;
    if (!c.evidence.empty()) c.evidence += "; ";
    c.evidence += what;
}

// What a quiet probing says to nobody.
class SilentReporter : public Reporter {
public:
    void status(const char*, const char*) override {}
    void beep() override {}
    void open_work_window(const char*, const char*, const char*) override {}
    void close_work_window() override {}
    void show_disk_name(const char*, const char*) override {}
    void show_output_name(const std::string&, int) override {}
    int edit_line(const char*, std::string& buffer, int, const char*) override {
        buffer.clear();
        return 0;
    }
    int read_key() override { return 27; }
    void print_line(std::string_view) override {}
    bool report_write_error(const std::string&, int) override { return false; }
    int show_damage_report(const std::vector<std::string>&, const std::string&, const std::string&) override {
        return 0;
    }
    void poll_break() override {}
    void show_fatal(const std::string&) override {}
};

// The largest image read for probing: every floppy of the catalogue is far smaller.
constexpr uint64_t PROBE_BYTES_MAX = 16u << 20;

// The geometry most tracks of the mounted container hold, as its layout records them: for a
// disk the measuring cannot size (35 cylinders, say), which is still read out as it is.
// Sets the geometry; returns its code (ss the highest id, as the measuring gives it), or
// empty when the layout holds none.
std::string layout_geometry() {
    DisketteService* service = diskette_service();
    if (!service) return {};
    struct Kind {
        size_t count;
        uint8_t first, size_code;
        auto operator<=>(const Kind&) const = default;
    };
    std::map<Kind, int> votes;
    unsigned cylinders = 0, heads = 0;
    for (const TrackLayout& t : service->recorded_layout()) {
        if (t.ids.empty() || t.size_codes.size() != t.ids.size()) continue;
        cylinders = std::max(cylinders, t.cylinder + 1u);
        heads = std::max(heads, t.head + 1u);
        ++votes[{t.ids.size(), *std::min_element(t.ids.begin(), t.ids.end()), t.size_codes.front()}];
    }
    if (votes.empty() || cylinders > 99 || heads > 2) return {};
    const Kind kind = std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                      })->first;
    if (kind.count > 64 || kind.size_code > 4) return {};
    disk_geometry = {static_cast<uint16_t>(128u << kind.size_code), static_cast<uint16_t>(kind.count),
                     static_cast<uint16_t>(heads), static_cast<uint16_t>(cylinders), kind.first, 0};
    char code[16];
    std::snprintf(code, sizeof code, "%u%02u%u%02zu%u", heads, cylinders, unsigned{kind.first},
                  kind.count - (kind.first == 0 ? 1 : 0), unsigned{kind.size_code});
    return code;
}

// The mounted container's sectors at the geometry measured on it, in logical order;
// unreadable ones the fill. install: the parameter table is installed for the run (an
// identification), rather than only filled in (a look before a reader runs).
bool measure_and_read_out(ProbeImage& image, std::string& reason, bool install) {
    Reporter& previous = reporter();
    SilentReporter silent;
    install_reporter(&silent);
    bool done = false;
    try {
        if (install) prepare_drive();
        int drive_type = probe_drive_type(0);
        if (install) install_parameter_table();
        try {
            image.measured_code = measure_floppy(0, drive_type);
        } catch (const FatalError&) {
            image.measured_code = layout_geometry();
            if (image.measured_code.empty()) throw;
        }
        fill_parameter_table();
        const uint32_t sectors = static_cast<uint32_t>(disk_geometry.tracks) * disk_geometry.heads *
                                 disk_geometry.sectors_per_track;
        const uint16_t size = disk_geometry.sector_size;
        if (static_cast<uint64_t>(sectors) * size <= PROBE_BYTES_MAX) {
            // Zero pages, none written twice: the read-out writes over all but the tail of a
            // sector shorter than the geometry's.
            std::shared_ptr<uint8_t[]> disk = populated_bytes(static_cast<size_t>(sectors) * size);
            if (!disk) throw std::bad_alloc();
            read_disk_out(sectors, disk.get());
            image.viewed = disk.get();
            image.viewed_size = static_cast<uint64_t>(sectors) * size;
            image.held = std::move(disk);
            done = true;
        } else {
            reason = "its measured geometry is larger than any floppy";
        }
    } catch (const FatalError& failure) {
        reason = "its geometry could not be measured (" + cp437_to_utf8(failure.text) + ")";
    }
    install_reporter(&previous);
    reset_damage();
    return done;
}

bool read_out_container(ProbeImage& image, std::string& reason) { return measure_and_read_out(image, reason, true); }

}  // namespace

bool load_probe_image(const std::string& path, ProbeImage& image, std::string& reason) {
    image = ProbeImage{};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        reason = "it cannot be found";
        return false;
    }
    // A folder is an image only as a set of flux streams.
    if (!S_ISREG(st.st_mode) && !(S_ISDIR(st.st_mode) && container_driver_of(path))) {
        reason = "it is not a file";
        return false;
    }
    run_state.image_mode = 1;
    run_state.image_name = path;
    if (use_container_image()) {
        image.container = true;
        if (const char* kind = container_driver_of(path)) image.container_kind = kind;
        return read_out_container(image, reason);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = "it cannot be read";
        return false;
    }
    image.bytes.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), PROBE_BYTES_MAX)));
    in.read(reinterpret_cast<char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    image.bytes.resize(static_cast<size_t>(in.gcount()));
    return true;
}

// Container kinds that only one system's disks were kept in: the kind names the entry.
struct OwnKind {
    const char* kind;
    int code;
    const char* what;
};
const OwnKind SYSTEM_CONTAINERS[] = {
    {"msa", 302, "an Atari ST container (MSA)"},
};

Candidate judge_entry(const ProbeImage& image, int t, int k) {
    const FormatDefinition& e = catalogue_row(t, k);
    Candidate c{(t + 1) * 100 + k, 0, ""};
    if (!e.read) return c;
    if (e.kind == FormatKind::raw_copy && !image.container) return c;
    if (e.kind == FormatKind::no_disk) return c;
    const std::vector<Geometry> geometries = entry_geometries(e);
    if (!geometries.empty()) {
        // An image larger than every disk the entry's reader reads is of another disk.
        uint64_t largest = 0;
        for (const Geometry& g : geometries) largest = std::max(largest, g.bytes());
        if (!image.container && image.size() > largest) return c;
        const char* how = nullptr;
        if (image.container) {
            const Geometry measured = parse_code(image.measured_code, true);
            if (std::find(geometries.begin(), geometries.end(), measured) != geometries.end())
                add(c, PROBE_MEASURED, "geometry " + image.measured_code + " measured");
        } else if (const Geometry* g = fitting_geometry(image.size(), geometries, how)) {
            add(c, FITS, "size fits " + code_text(*g) + how);
        } else if (image.size() < geometries[0].bytes() && image.size() >= geometries[0].bytes() / 2) {
            add(c, PROBE_HINT, "shorter than a " + code_text(geometries[0]) + " disk");
        }
    }
    if (FormatProbe probe = e.probe) {
        Evidence found = probe(image);
        add(c, found.score, found.what);
    }
    for (const OwnKind& own : SYSTEM_CONTAINERS)
        if (c.score > 0 && own.code == c.code && image.container_kind == own.kind) add(c, PROBE_FITS, own.what);
    return c;
}

std::vector<Candidate> rank_entries(const ProbeImage& image) {
    std::vector<Candidate> ranked;
    for (int t = 0; t < TABLE_COUNT; ++t)
        for (int k = 1; k <= table_count(t); ++k) {
            Candidate c = judge_entry(image, t, k);
            if (c.score > 0) ranked.push_back(c);
        }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    return ranked;
}

namespace {

const FormatDefinition& entry_of(int code) { return catalogue_row(code / 100 - 1, code % 100); }

std::string padded_name(int code) {
    std::string name = cp437_to_utf8(entry_of(code).name);
    size_t shown = 0;
    for (unsigned char ch : name) shown += (ch & 0xC0) != 0x80;
    for (; shown < 20; ++shown) name += ' ';
    return name;
}

}  // namespace

int run_identify(const std::vector<std::string>& images) {
    std::ostream& out = plain_output();
    int code = images.empty() ? 1 : 0;
    for (const auto& path : images) {
        reset_program_state();
        ProbeImage image;
        std::string reason;
        if (!load_probe_image(path, image, reason)) {
            standard_errors() << "flox: " << path << ": " << reason << '\n';
            code = 1;
            continue;
        }
        std::string remark = image.container ? sector_container_remark(path) : "";
        out << path << ": "
                  << (image.container ? "container image, geometry " + image.measured_code
                                      : "plain image, " + std::to_string(image.size()) + " bytes")
                  << (remark.empty() ? "" : " (" + remark + ")") << '\n';
        auto ranked = rank_entries(image);
        int rank = 0, shown = 0;
        // Every entry that fits; a few weaker ones when none does.
        for (size_t i = 0; i < ranked.size() && shown < 40 && (ranked[i].score >= FITS || shown < 5); ++i, ++shown) {
            // Entries that score alike share their rank: nothing on the disk tells them apart.
            if (i == 0 || ranked[i].score != ranked[i - 1].score) rank = static_cast<int>(i) + 1;
            char head[16];
            std::snprintf(head, sizeof head, "%4d. %d  ", rank, ranked[i].code);
            out << head << padded_name(ranked[i].code) << "score " << ranked[i].score << "  " << ranked[i].evidence
                      << '\n';
        }
        if (ranked.empty() || ranked.front().score < FITS) {
            out << "  no entry of the catalogue fits\n";
            code = 1;
        }
    }
    reset_program_state();
    return code;
}

int choose_entry(const std::string& path, std::string& why) {
    ProbeImage image;
    if (!load_probe_image(path, image, why)) return 0;
    const std::vector<Candidate> ranked = rank_entries(image);
    if (ranked.empty() || ranked[0].score < FITS) {
        why = "no entry fits it";
        return 0;
    }
    std::string alike;
    for (const auto& c : ranked) {
        if (c.score != ranked[0].score || alike.size() > 200) break;
        alike += (alike.empty() ? "" : ", ") + std::to_string(c.code) + " " + cp437_to_utf8(entry_of(c.code).name);
    }
    if (ranked.size() > 1 && ranked[1].score == ranked[0].score) {
        why = "entries that fit it alike: " + alike;
        return 0;
    }
    // A size that fits is not enough: many formats share each size.
    FormatProbe probe = entry_of(ranked[0].code).probe;
    if (!probe || probe(image).score <= 0) {
        why = "only its size fits " + alike;
        return 0;
    }
    return ranked[0].code;
}

namespace {

// The warning for an image chosen with an entry it does not look like, naming those it fits.
void warn_of_misfit(const std::string& path, const ProbeImage& image, int code, const std::string& why) {
    std::string fit;
    for (const auto& c : rank_entries(image)) {
        if (c.score < FITS || fit.size() > 200) break;
        if (c.code == code) continue;
        fit += (fit.empty() ? "" : ", ") + std::to_string(c.code) + " " + cp437_to_utf8(entry_of(c.code).name);
    }
    plain_output().flush();
    plain_errors() << "flox: warning: " << path << " does not look like " << code << " "
                   << cp437_to_utf8(entry_of(code).name) << ": " << why << "; "
                   << (fit.empty() ? "no entry fits it" : "entries that fit: " + fit) << " (flox --identify " << path
                   << ")\n";
    plain_errors().flush();
}

}  // namespace

bool warn_when_image_does_not_fit(const std::string& path, int t, int k) {
    const FormatDefinition& e = catalogue_row(t, k);
    if (path.empty() || !e.read) return false;
    const int code = (t + 1) * 100 + k;
    const std::vector<Geometry> geometries = entry_geometries(e);
    FormatProbe probe = e.probe;
    if (geometries.empty() && !probe) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The reader reads these same bytes: the image is read once.
    const std::shared_ptr<const ImageBytes> held = hold_input_bytes(path);
    ProbeImage image;
    if (held) {
        image.viewed = held->data();
        image.viewed_size = std::min<uint64_t>(held->size(), PROBE_BYTES_MAX);
    } else if (st.st_size > 0) {
        std::ifstream in(path, std::ios::binary);
        image.bytes.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), PROBE_BYTES_MAX)));
        in.read(reinterpret_cast<char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
        image.bytes.resize(static_cast<size_t>(in.gcount()));
    }

    // A short image is fine when the format's structure is found in it.
    const bool structure = probe && probe(image).score > 0;
    std::string why;
    const char* how = nullptr;
    if (!geometries.empty() && !fitting_geometry(image.size(), geometries, how) && !structure)
        why = "its size is " + std::to_string(image.size()) + " bytes, the format's " +
              std::to_string(geometries[0].bytes());
    else if (probe && !structure)
        why = "nothing of the format's structure is where its reader looks";
    if (why.empty()) return false;
    warn_of_misfit(path, image, code, why);
    return true;
}

bool warn_when_container_does_not_fit(const std::string& path, int t, int k) {
    const FormatDefinition& e = catalogue_row(t, k);
    if (path.empty() || !e.read) return false;
    const int code = (t + 1) * 100 + k;
    const std::vector<Geometry> geometries = entry_geometries(e);
    FormatProbe probe = e.probe;
    if (geometries.empty() && !probe) return false;
    // The measuring is a look at the mounted container: what the reader then finds (the
    // geometry, the table, the drive) is as it was.
    const DiskGeometry geometry = disk_geometry;
    const DiskParameterTable table = parameter_table;
    const uint8_t states[2] = {media_state_byte[0], media_state_byte[1]};
    const uint8_t drive = run_state.drive;
    run_state.drive = 0;
    ProbeImage image;
    image.container = true;
    std::string reason;
    const bool read = measure_and_read_out(image, reason, false);
    disk_geometry = geometry;
    parameter_table = table;
    media_state_byte[0] = states[0], media_state_byte[1] = states[1];
    run_state.drive = drive;
    // A geometry that cannot be measured is the reader's to meet.
    if (!read) return false;

    const bool structure = probe && probe(image).score > 0;
    const Geometry measured = parse_code(image.measured_code, true);
    std::string why;
    if (!geometries.empty() && std::find(geometries.begin(), geometries.end(), measured) == geometries.end() &&
        !structure)
        why = "its measured geometry is " + code_text(measured) + ", the format's " + code_text(geometries[0]);
    else if (probe && !structure)
        why = "nothing of the format's structure is where its reader looks";
    if (why.empty()) return false;
    warn_of_misfit(path, image, code, why);
    return true;
}
