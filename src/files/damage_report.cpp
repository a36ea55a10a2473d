#include "files/damage_report.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "disk/damage.h"
#include "disk/file_services.h"
#include "disk/sector_map.h"
#include "files/output_files.h"
#include "files/output_log.h"
#include "core/file_stream.h"
#include "core/report.h"
#include "core/run_state.h"

namespace {

using Damaged = DamagedOutput;

const char DIRECTORY_NAME[] = "directory and labels";
const char REPORT_NAME[] = "FLOX-DAMAGE.TXT";

std::string shown_name(const Damaged& d) { return d.name.empty() ? DIRECTORY_NAME : d.name; }

std::string incomplete_text(const IncompleteFile& f) {
    if (!f.error) return "incomplete, " + std::to_string(f.written) + " bytes written when the run ended";
    return "incomplete, " + std::to_string(f.written) + " of " + (f.run_ended ? "at least " : "") +
           std::to_string(f.wanted) + " bytes written: " + std::strerror(f.error);
}

// The files left short join the list; one that also met bad sectors keeps one entry.
void take_incomplete() {
    for (const IncompleteFile& f : take_incomplete_files()) {
        const std::string why = incomplete_text(f);
        record_incomplete_output(f.name, why);
        log_output_incomplete(f.name, why);
    }
}

std::vector<std::string> summaries(const std::vector<Damaged>& list) {
    std::vector<std::string> lines;
    for (const auto& d : list) {
        for (const auto& f : d.faults) lines.push_back(shown_name(d) + ": " + f);
        if (!d.incomplete.empty()) lines.push_back(shown_name(d) + ": " + d.incomplete);
        if (!d.addresses.empty()) lines.push_back("Damaged: " + shown_name(d) + ", " + unreadable_text(d.addresses));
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
        if (!d.addresses.empty()) text += " " + unreadable_text(d.addresses);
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
    std::vector<Damaged> list = take_damage();
    if (!list.empty()) run_state.damaged_output = 1;
    for (Damaged& d : list)
        if (!d.addresses.empty()) log_output_damage_summary(d.name, unreadable_text(d.addresses));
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

std::unique_ptr<FileStream> open_image(const std::string& name) { return open_file(name, "rb"); }
void open_error(const std::string& name) { report_open_error(name); }

}  // namespace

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

void install_disk_file_services() {
    DiskFileServices services;
    services.open_input = open_image;
    services.create_work_file = create_work_file;
    services.open_error = open_error;
    services.damage_met = log_output_damage;
    services.structure_fault = log_output_incomplete;
    set_disk_file_services(services);
}

namespace {
// Before any test or the shell's start: the disk layer can open files from the first call.
const bool disk_file_services_installed = (install_disk_file_services(), true);
}  // namespace
