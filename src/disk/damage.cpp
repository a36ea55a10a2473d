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
    size_t data_errors = 0;  // of the addresses, sectors whose bytes came with a data error
};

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
        damaged.push_back({name, {}});
        it = damaged.end() - 1;
    }
    // The same sector read twice is one damaged sector.
    if (std::find(it->addresses.begin(), it->addresses.end(), address) == it->addresses.end()) {
        it->addresses.push_back(std::move(address));
        if (data_error) ++it->data_errors;
    }
}

std::string shown_name(const Damaged& d) { return d.name.empty() ? DIRECTORY_NAME : d.name; }

std::string sectors(size_t n) { return std::to_string(n) + (n == 1 ? " sector" : " sectors"); }

std::string summary(const Damaged& d) {
    size_t unreadable = d.addresses.size() - d.data_errors;
    std::string line = "Damaged: " + shown_name(d);
    if (unreadable) line += ", " + sectors(unreadable) + " unreadable";
    if (d.data_errors) line += ", " + sectors(d.data_errors) + " with a data error";
    return line;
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
