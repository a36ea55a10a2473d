#include "disk/damage.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "files/output_files.h"
#include "core/report.h"

namespace {

struct Damaged {
    std::string name;  // empty: the disk's directory and labels
    std::vector<std::string> addresses;
};

std::vector<Damaged> damaged;
std::vector<std::string> open_outputs;  // most recent last

const char DIRECTORY_NAME[] = "directory and labels";
int framework_reads = 0;

void charge(std::string address) {
    std::string name = open_outputs.empty() ? std::string() : open_outputs.back();
    auto it = std::find_if(damaged.begin(), damaged.end(), [&](const Damaged& d) { return d.name == name; });
    if (it == damaged.end()) {
        damaged.push_back({name, {}});
        it = damaged.end() - 1;
    }
    // The same sector read twice is one damaged sector.
    if (std::find(it->addresses.begin(), it->addresses.end(), address) == it->addresses.end())
        it->addresses.push_back(std::move(address));
}

std::string shown_name(const Damaged& d) { return d.name.empty() ? DIRECTORY_NAME : d.name; }

std::string summary(const Damaged& d) {
    size_t n = d.addresses.size();
    return "Damaged: " + shown_name(d) + ", " + std::to_string(n) + (n == 1 ? " sector" : " sectors") + " unreadable";
}

}  // namespace

FrameworkRead::FrameworkRead() { ++framework_reads; }
FrameworkRead::~FrameworkRead() { --framework_reads; }
bool in_framework_read() { return framework_reads > 0; }

void record_bad_logical_sector(uint32_t n, uint16_t status) {
    char text[48];
    std::snprintf(text, sizeof text, "sector %lu (status %02Xh)", static_cast<unsigned long>(n), status);
    charge(text);
}

void record_bad_physical_sector(int cylinder, int head, int sector, uint16_t status) {
    char text[64];
    std::snprintf(text, sizeof text, "cylinder %d head %d sector %d (status %02Xh)", cylinder, head, sector, status);
    charge(text);
}

void record_bad_track(int cylinder, int head, uint16_t status) {
    char text[64];
    std::snprintf(text, sizeof text, "cylinder %d head %d whole track (status %02Xh)", cylinder, head, status);
    charge(text);
}

void record_short_image_read(uint32_t n) {
    charge("sector " + std::to_string(n) + " (past the end of the image)");
}

void damage_output_opened(const std::string& name) { open_outputs.push_back(name); }

void damage_output_closed(const std::string& name) {
    auto it = std::find(open_outputs.rbegin(), open_outputs.rend(), name);
    if (it != open_outputs.rend()) open_outputs.erase(std::next(it).base());
}

void report_damage() {
    if (damaged.empty()) return;
    // The directory comes after the files, as the user reads the list of what was written.
    std::stable_partition(damaged.begin(), damaged.end(), [](const Damaged& d) { return !d.name.empty(); });
    std::vector<Damaged> list;
    list.swap(damaged);
    open_outputs.clear();
    show_damage_report([&] {
        std::vector<std::string> lines;
        for (const auto& d : list) lines.push_back(summary(d));
        return lines;
    }());
    std::string report_name = "FLOX-DAMAGE.TXT";
    auto report = open_file(report_name, "w+b");
    for (const auto& d : list) {
        std::string line = shown_name(d) + ":";
        for (const auto& a : d.addresses) line += " " + a + ";";
        line.back() = '\n';
        report->write(line.data(), line.size());
    }
    report->close();
}

void reset_damage() {
    damaged.clear();
    open_outputs.clear();
}
