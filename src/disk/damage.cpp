#include "disk/damage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "disk/sector_map.h"
#include "files/output_files.h"
#include "files/output_log.h"
#include "core/file_stream.h"
#include "core/report.h"
#include "core/run_state.h"

namespace {

struct Damaged {
    std::string name;  // empty: the disk's directory and labels
    std::vector<std::string> addresses;
    std::string incomplete;  // why the file holds less than it should (empty: it is whole)
    size_t data_errors = 0;  // of the addresses, sectors whose bytes came with a data error
    std::vector<std::string> faults;  // of the disk's structure, one line each
};

const char WHOLE_TRACK[] = " whole track ";

std::vector<Damaged> damaged;
std::vector<std::string> open_outputs;  // most recent last

const char DIRECTORY_NAME[] = "directory and labels";
int framework_reads = 0;

constexpr uint16_t DATA_ERROR = 0x10;

// A data error delivered the sector's bytes, unchecked: not the same loss as no bytes at all.
std::string failure(uint16_t status) {
    if (status == DATA_ERROR) return "data error";
    char text[16];
    std::snprintf(text, sizeof text, "status %02Xh", status);
    return text;
}

void charge(std::string address, bool data_error = false) {
    std::string name = open_outputs.empty() ? std::string() : open_outputs.back();
    auto it = std::find_if(damaged.begin(), damaged.end(), [&](const Damaged& d) { return d.name == name; });
    if (it == damaged.end()) {
        damaged.push_back({name, {}, {}, 0, {}});
        it = damaged.end() - 1;
    }
    // The same sector read twice is one damaged sector.
    if (std::find(it->addresses.begin(), it->addresses.end(), address) == it->addresses.end()) {
        log_output_damage(name, address);
        it->addresses.push_back(std::move(address));
        if (data_error) ++it->data_errors;
    }
}

std::string shown_name(const Damaged& d) { return d.name.empty() ? DIRECTORY_NAME : d.name; }

bool is_track(const std::string& address) { return address.find(WHOLE_TRACK) != std::string::npos; }

std::string counted(size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

// "160 tracks unreadable", "2 tracks and 3 sectors unreadable", "1 sector unreadable, 2
// sectors with a data error".
std::string unreadable(const Damaged& d) {
    size_t tracks = static_cast<size_t>(std::count_if(d.addresses.begin(), d.addresses.end(), is_track));
    size_t sectors = d.addresses.size() - tracks - d.data_errors;
    std::string text;
    if (tracks) text = counted(tracks, "track");
    if (tracks && sectors) text += " and ";
    if (sectors) text += counted(sectors, "sector");
    if (tracks || sectors) text += " unreadable";
    if (d.data_errors) text += (text.empty() ? "" : ", ") + counted(d.data_errors, "sector") + " with a data error";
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
            damaged.push_back({f.name, {}, {}, 0, {}});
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
        if (!d.addresses.empty()) lines.push_back("Damaged: " + shown_name(d) + ", " + unreadable(d));
    }
    return lines;
}

// FLOX-DAMAGE.TXT: a line for each file, then its addresses one a line, indented.
void write_report_file(const std::vector<Damaged>& list) {
    std::string text;
    for (const auto& d : list) {
        for (const auto& f : d.faults) text += shown_name(d) + ": " + f + "\n";
        if (d.incomplete.empty() && d.addresses.empty()) continue;
        text += shown_name(d) + ":";
        if (!d.incomplete.empty()) text += " " + d.incomplete + (d.addresses.empty() ? "" : ";");
        if (!d.addresses.empty()) text += " " + unreadable(d);
        text += "\n";
        for (const auto& a : d.addresses) text += "    " + a + "\n";
    }
    auto report = open_file("FLOX-DAMAGE.TXT", "w+b");
    report->write(text.data(), text.size());
    report->close();
}

std::vector<Damaged> take_list() {
    take_incomplete();
    // The directory comes after the files, as the user reads the list of what was written.
    std::stable_partition(damaged.begin(), damaged.end(), [](const Damaged& d) { return !d.name.empty(); });
    if (!damaged.empty()) run_state.damaged_output = 1;
    std::vector<Damaged> list;
    list.swap(damaged);
    open_outputs.clear();
    return list;
}

// Writes the map; the line that says where it went, or why it did not. A map that cannot be
// made ends nothing (the files are out) but the run's exit code says it failed.
std::string map_line(const std::string& name) {
    std::string error;
    std::string made = write_disk_map(name, error);
    if (!made.empty()) return "Map of the disk: " + made;
    run_state.write_error = 1;
    return "The map of the disk could not be written: " + name + " (" + error + ")";
}

}  // namespace

FrameworkRead::FrameworkRead() { ++framework_reads; }
FrameworkRead::~FrameworkRead() { --framework_reads; }
bool in_framework_read() { return framework_reads > 0; }

void record_bad_logical_sector(uint32_t n, uint16_t status) {
    charge("sector " + std::to_string(n) + " (" + failure(status) + ")", status == DATA_ERROR);
}

void record_bad_physical_sector(int cylinder, int head, int sector, uint16_t status) {
    char text[48];
    std::snprintf(text, sizeof text, "cylinder %d head %d sector %d", cylinder, head, sector);
    charge(std::string(text) + " (" + failure(status) + ")", status == DATA_ERROR);
}

void record_bad_track(int cylinder, int head, uint16_t status) {
    char text[64];
    std::snprintf(text, sizeof text, "cylinder %d head %d whole track (status %02Xh)", cylinder, head, status);
    charge(text);
}

void record_short_image_read(uint32_t n) {
    charge("sector " + std::to_string(n) + " (past the end of the image)");
}

void record_structure_fault(const std::string& name, const std::string& what) {
    auto it = std::find_if(damaged.begin(), damaged.end(), [&](const Damaged& d) { return d.name == name; });
    if (it == damaged.end()) {
        damaged.push_back({name, {}, {}, 0, {}});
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
    int key = show_damage_report(summaries(list), note);
    if (offer && (key == 'M' || key == 'm')) {
        std::string line = map_line(DEFAULT_MAP_NAME);
        if (line.rfind("Map of the disk: ", 0) == 0) line = "Map of the disk written: " + line.substr(17);
        show_status(line, "Hit a key...");
        read_key();
    }
    reset_sector_map();
    write_report_file(list);
}

std::vector<std::string> write_damage_report() {
    std::vector<Damaged> list = take_list();
    std::vector<std::string> lines;
    if (!list.empty()) {
        write_report_file(list);
        lines = summaries(list);
    }
    // A disk that did not end still shows what was read of it.
    if (!disk_map_name().empty() && sector_map_has_reads()) lines.push_back(map_line(disk_map_name()));
    reset_sector_map();
    return lines;
}

std::string damage_of(const std::string& name) {
    auto it = std::find_if(damaged.begin(), damaged.end(), [&](const Damaged& d) { return d.name == name; });
    return it == damaged.end() ? std::string() : unreadable(*it);
}

void reset_damage() {
    reset_sector_map();
    damaged.clear();
    open_outputs.clear();
    take_incomplete_files();
}
