#include "disk/damage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unistd.h>
#include <vector>

#include "disk/sector_map.h"
#include "disk/sectors.h"
#include "files/output_files.h"
#include "files/output_log.h"
#include "core/file_stream.h"
#include "core/report.h"
#include "core/run_state.h"

namespace {

// One sector (or track) charged to a file: where it is, both as the reader asked for it and
// as the map shows it, and what became of it.
struct Address {
    int64_t logical = -1;       // the logical sector when the read was by one; -1 otherwise
    int64_t logical_last = -1;  // a whole track read by logical sectors: its last
    int cylinder = -1, head = -1, sector = -1;  // physical; sector -1: the whole track side
    std::string reason;                         // "status 04h", "data error", "past the end of the image"
    uint16_t per_track = 0;                     // sectors of a track side when it was read (0: unknown)
    bool data_error = false;

    std::string place() const {
        std::string at = "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
        return sector < 0 ? at + " whole track" : at + " sector " + std::to_string(sector);
    }
    std::string text() const {
        std::string at = place();
        if (logical_last >= 0)
            at = "sectors " + std::to_string(logical) + " to " + std::to_string(logical_last) + " at " + at;
        else if (logical >= 0)
            at = "sector " + std::to_string(logical) + " at " + at;
        return at + " (" + reason + ")";
    }
};

struct Damaged {
    std::string name;  // below the output folder; empty: the disk's directory and labels
    std::vector<Address> addresses;
    std::set<std::string> texts;  // of the addresses: a disk cut short charges thousands
    std::string incomplete;       // why the file holds less than it should (empty: it is whole)
    std::vector<std::string> faults;  // of the disk's structure, one line each
};

std::vector<Damaged> damaged;
std::vector<std::string> open_outputs;  // most recent last

const char DIRECTORY_NAME[] = "directory and labels";
const char REPORT_NAME[] = "FLOX-DAMAGE.TXT";
int framework_reads = 0;

constexpr uint16_t DATA_ERROR = 0x10;

// A data error delivered the sector's bytes, unchecked: not the same loss as no bytes at all.
std::string failure(uint16_t status) {
    if (status == DATA_ERROR) return "data error";
    char text[16];
    std::snprintf(text, sizeof text, "status %02Xh", status);
    return text;
}

// Where logical sector n lies on the disk of the geometry in force, as the map draws it.
Address logical_address(uint32_t n, bool with_track_offset) {
    const DiskGeometry& g = disk_geometry;
    const uint32_t spt = g.sectors_per_track ? g.sectors_per_track : 1;
    const uint32_t heads = g.heads ? g.heads : 1;
    Address a;
    a.logical = n;
    a.cylinder = static_cast<int>(n / spt / heads + (with_track_offset ? g.track_offset : 0));
    a.head = static_cast<int>(n / spt % heads);
    a.sector = static_cast<int>(n % spt + g.first_sector);
    a.per_track = g.sectors_per_track;
    return a;
}

void charge(Address address) {
    std::string name = open_outputs.empty() ? std::string() : open_outputs.back();
    auto it = std::find_if(damaged.begin(), damaged.end(), [&](const Damaged& d) { return d.name == name; });
    if (it == damaged.end()) {
        damaged.push_back({name, {}, {}, {}, {}});
        it = damaged.end() - 1;
    }
    // The same sector read twice is one damaged sector.
    std::string text = address.text();
    if (it->texts.insert(text).second) {
        log_output_damage(name, text);
        it->addresses.push_back(std::move(address));
    }
}

std::string shown_name(const Damaged& d) { return d.name.empty() ? DIRECTORY_NAME : d.name; }

std::string counted(size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

// A track side every sector of which gave nothing is one damaged track, however it was read
// (in one request, sector by sector after it, or by logical sectors): its sectors become one
// address, in the place of its first.
std::vector<Address> whole_tracks(const std::vector<Address>& addresses) {
    std::map<std::pair<int, int>, std::set<int>> lost;  // by cylinder and head: the sector ids
    for (const Address& a : addresses)
        if (!a.data_error && a.sector >= 0 && a.per_track) lost[{a.cylinder, a.head}].insert(a.sector);
    std::vector<Address> out;
    std::set<std::pair<int, int>> done;
    for (const Address& a : addresses) {
        const std::pair<int, int> track{a.cylinder, a.head};
        const bool whole = !a.data_error && a.sector >= 0 && a.per_track && lost[track].size() >= a.per_track;
        if (!whole) {
            out.push_back(a);
            continue;
        }
        if (!done.insert(track).second) continue;
        Address t = a;
        t.sector = -1;
        if (t.logical >= 0) {
            // The logical sectors of the track side, first to last.
            t.logical -= a.sector - disk_geometry.first_sector;
            t.logical_last = t.logical + a.per_track - 1;
        }
        out.push_back(std::move(t));
    }
    return out;
}

// "160 tracks unreadable", "2 tracks and 3 sectors unreadable", "1 sector unreadable, 2
// sectors with a data error".
std::string unreadable(const std::vector<Address>& addresses) {
    size_t tracks = 0, sectors = 0, data_errors = 0;
    for (const Address& a : addresses) (a.data_error ? data_errors : a.sector < 0 ? tracks : sectors)++;
    std::string text;
    if (tracks) text = counted(tracks, "track");
    if (tracks && sectors) text += " and ";
    if (sectors) text += counted(sectors, "sector");
    if (tracks || sectors) text += " unreadable";
    if (data_errors) text += (text.empty() ? "" : ", ") + counted(data_errors, "sector") + " with a data error";
    return text;
}

std::string incomplete_text(const IncompleteFile& f) {
    if (!f.error) return "incomplete, " + std::to_string(f.written) + " bytes written when the run ended";
    return "incomplete, " + std::to_string(f.written) + " of " + (f.run_ended ? "at least " : "") +
           std::to_string(f.wanted) + " bytes written: " + std::strerror(f.error);
}

// The files left short join the list; one that also met bad sectors keeps one entry.
void take_incomplete() {
    for (const IncompleteFile& f : take_incomplete_files()) {
        auto it = std::find_if(damaged.begin(), damaged.end(), [&](const Damaged& d) { return d.name == f.name; });
        if (it == damaged.end()) {
            damaged.push_back({f.name, {}, {}, {}, {}});
            it = damaged.end() - 1;
        }
        it->incomplete = incomplete_text(f);
        log_output_incomplete(f.name, it->incomplete);
    }
}

std::vector<std::string> summaries(const std::vector<Damaged>& list) {
    std::vector<std::string> lines;
    for (const auto& d : list) {
        for (const auto& f : d.faults) lines.push_back(shown_name(d) + ": " + f);
        if (!d.incomplete.empty()) lines.push_back(shown_name(d) + ": " + d.incomplete);
        if (!d.addresses.empty()) lines.push_back("Damaged: " + shown_name(d) + ", " + unreadable(d.addresses));
    }
    return lines;
}

// FLOX-DAMAGE.TXT: a line for each file, then its addresses one a line, indented. Returns
// the name it was written under (never over an existing file), or empty with the reason in
// error when it could not be written whole: a part of a report is removed, never left.
std::string write_report_file(const std::vector<Damaged>& list, std::string& error) {
    std::string text;
    for (const auto& d : list) {
        for (const auto& f : d.faults) text += shown_name(d) + ": " + f + "\n";
        if (d.incomplete.empty() && d.addresses.empty()) continue;
        text += shown_name(d) + ":";
        if (!d.incomplete.empty()) text += " " + d.incomplete + (d.addresses.empty() ? "" : ";");
        if (!d.addresses.empty()) text += " " + unreadable(d.addresses);
        text += "\n";
        for (const auto& a : d.addresses) text += "    " + a.text() + "\n";
    }
    auto report = open_file(REPORT_NAME, "w+b");
    report->mark_work_file();  // its own failure is told here, not listed as a damaged file
    report->write(text.data(), text.size());
    report->close();
    if (report->mode() == FileStream::Mode::discard) return {};
    if (report->failed_error()) {
        error = std::strerror(report->failed_error());
        remove_made_file(report->name());
        return {};
    }
    return report->name();
}

// The addresses as the report gives them, and each file's summary for the listing.
std::vector<Damaged> take_list() {
    take_incomplete();
    // The directory comes after the files, as the user reads the list of what was written.
    std::stable_partition(damaged.begin(), damaged.end(), [](const Damaged& d) { return !d.name.empty(); });
    if (!damaged.empty()) run_state.damaged_output = 1;
    std::vector<Damaged> list;
    list.swap(damaged);
    open_outputs.clear();
    for (Damaged& d : list) {
        d.addresses = whole_tracks(d.addresses);
        if (!d.addresses.empty()) log_output_damage_summary(d.name, unreadable(d.addresses));
    }
    return list;
}

// Writes the report: the name it went to (empty in a listing, which writes no file, and when
// it could not be written), and the line that says why it could not. A report that cannot be
// written makes the run's exit code say it failed.
struct ReportFile {
    std::string name;
    std::string failure;
};
ReportFile report_file(const std::vector<Damaged>& list) {
    std::string error;
    ReportFile made{write_report_file(list, error), {}};
    if (made.name.empty() && !error.empty()) {
        run_state.write_error = 1;
        made.failure = std::string("The damage report could not be written: ") + REPORT_NAME + " (" + error + ")";
    }
    return made;
}

// Writes the map; the line that says where it went, or why it did not. A map that cannot be
// made ends nothing (the files are out) but the run's exit code says it failed.
std::string map_line(const std::string& name) {
    std::string error;
    // In the disk's output folder, as the report is.
    std::string made = write_disk_map(name, error, current_output().folder());
    if (!made.empty()) return "Map of the disk: " + made;
    run_state.write_error = 1;
    return "The map of the disk could not be written: " + name + " (" + error + ")";
}

}  // namespace

FrameworkRead::FrameworkRead() { ++framework_reads; }
FrameworkRead::~FrameworkRead() { --framework_reads; }
bool in_framework_read() { return framework_reads > 0; }

void record_bad_logical_sector(uint32_t n, uint16_t status, bool with_track_offset) {
    Address a = logical_address(n, with_track_offset);
    a.reason = failure(status);
    a.data_error = status == DATA_ERROR;
    charge(std::move(a));
}

void record_bad_physical_sector(int cylinder, int head, int sector, uint16_t status) {
    Address a;
    a.cylinder = cylinder, a.head = head, a.sector = sector;
    a.reason = failure(status);
    a.data_error = status == DATA_ERROR;
    a.per_track = disk_geometry.sectors_per_track;
    charge(std::move(a));
}

void record_bad_track(int cylinder, int head, uint16_t status) {
    Address a;
    a.cylinder = cylinder, a.head = head;
    a.reason = failure(status);
    charge(std::move(a));
}

void record_short_image_read(uint32_t n) {
    Address a = logical_address(n, true);
    a.reason = "past the end of the image";
    charge(std::move(a));
}

void record_structure_fault(const std::string& name, const std::string& what) {
    auto it = std::find_if(damaged.begin(), damaged.end(), [&](const Damaged& d) { return d.name == name; });
    if (it == damaged.end()) {
        damaged.push_back({name, {}, {}, {}, {}});
        it = damaged.end() - 1;
    }
    log_output_incomplete(name, what);
    it->faults.push_back(what);
}

void damage_output_opened(const std::string& name) { open_outputs.push_back(name); }

void damage_output_closed(const std::string& name) {
    auto it = std::find(open_outputs.rbegin(), open_outputs.rend(), name);
    if (it != open_outputs.rend()) open_outputs.erase(std::next(it).base());
}

const std::string& damage_output_name() {
    static const std::string none;
    return open_outputs.empty() ? none : open_outputs.back();
}

std::string damage_report_line(const std::string& report) { return "Damage report: " + report; }

void report_damage() {
    // The map first, while the names of the open files are known, so that the list can name it.
    std::string note;
    const bool asked = !disk_map_name().empty();
    if (asked) note = map_line(disk_map_name());
    std::vector<Damaged> list = take_list();
    if (list.empty()) {
        if (asked && !run_state.interactive) print_line(note);
        reset_sector_map();
        return;
    }
    const bool offer = !asked && run_state.interactive;
    if (offer) note = std::string("M = a map of the disk into ") + DEFAULT_MAP_NAME;
    // Written before it is shown, so that the user is told the name it really has.
    const ReportFile report = report_file(list);
    int key = show_damage_report(summaries(list), note, report.name);
    // The full screen says it in the damage box's status line.
    if (!report.failure.empty() && !run_state.interactive) print_line(report.failure);
    if (offer && (key == 'M' || key == 'm')) {
        std::string line = map_line(DEFAULT_MAP_NAME);
        if (line.rfind("Map of the disk: ", 0) == 0) line = "Map of the disk written: " + line.substr(17);
        show_status(line, "Hit a key...");
        read_key();
    }
    reset_sector_map();
}

std::vector<std::string> write_damage_report() {
    std::vector<Damaged> list = take_list();
    std::vector<std::string> lines;
    if (!list.empty()) {
        const ReportFile report = report_file(list);
        lines = summaries(list);
        lines.push_back(report.name.empty() ? report.failure : damage_report_line(report.name));
        if (lines.back().empty()) lines.pop_back();
    }
    // A disk that did not end still shows what was read of it.
    if (!disk_map_name().empty() && sector_map_has_reads()) lines.push_back(map_line(disk_map_name()));
    reset_sector_map();
    return lines;
}

std::string damage_of(const std::string& name) {
    auto it = std::find_if(damaged.begin(), damaged.end(), [&](const Damaged& d) { return d.name == name; });
    return it == damaged.end() ? std::string() : unreadable(it->addresses);
}

void reset_damage() {
    reset_sector_map();
    damaged.clear();
    open_outputs.clear();
    take_incomplete_files();
}
