#include "disk/damage.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "disk/file_services.h"
#include "disk/process_state.h"
#include "disk/sector_map.h"
#include "disk/sectors.h"
#include "core/file_stream.h"

namespace {

using Address = DamageAddress;
using Damaged = DamagedOutput;

std::vector<Damaged>& damaged = disk_run.damage.damaged;
std::vector<std::string>& open_outputs = disk_run.damage.open_outputs;  // most recent last

constexpr uint16_t DATA_ERROR = 0x10;

// The output log above is told of each damaged sector as it is met (it names the file
// still open); without a file layer there is no log to tell.
void tell_damage(const std::string& name, const std::string& address) {
    if (auto met = disk_wiring.files.damage_met) met(name, address);
}
void tell_fault(const std::string& name, const std::string& what) {
    if (auto fault = disk_wiring.files.structure_fault) fault(name, what);
}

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

Damaged& entry_of(const std::string& name) {
    auto it = std::find_if(damaged.begin(), damaged.end(), [&](const Damaged& d) { return d.name == name; });
    if (it == damaged.end()) {
        damaged.push_back({name, {}, {}, {}, {}});
        it = damaged.end() - 1;
    }
    return *it;
}

void charge(Address address) {
    std::string name = open_outputs.empty() ? std::string() : open_outputs.back();
    Damaged& d = entry_of(name);
    // The same sector read twice is one damaged sector.
    std::string text = address.text();
    if (d.texts.insert(text).second) {
        tell_damage(name, text);
        d.addresses.push_back(std::move(address));
    }
}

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

}  // namespace

std::string DamageAddress::place() const {
    std::string at = "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
    return sector < 0 ? at + " whole track" : at + " sector " + std::to_string(sector);
}

std::string DamageAddress::text() const {
    std::string at = place();
    if (logical_last >= 0)
        at = "sectors " + std::to_string(logical) + " to " + std::to_string(logical_last) + " at " + at;
    else if (logical >= 0)
        at = "sector " + std::to_string(logical) + " at " + at;
    return at + " (" + reason + ")";
}

std::string unreadable_text(const std::vector<DamageAddress>& addresses) {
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

FrameworkRead::FrameworkRead() { ++disk_process.framework_reads; }
FrameworkRead::~FrameworkRead() { --disk_process.framework_reads; }
bool in_framework_read() { return disk_process.framework_reads > 0; }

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
    Damaged& d = entry_of(name);
    tell_fault(name, what);
    d.faults.push_back(what);
}

void record_incomplete_output(const std::string& name, const std::string& why) { entry_of(name).incomplete = why; }

std::vector<DamagedOutput> take_damage() {
    // The directory comes after the files, as the user reads the list of what was written.
    std::stable_partition(damaged.begin(), damaged.end(), [](const Damaged& d) { return !d.name.empty(); });
    std::vector<Damaged> list;
    list.swap(damaged);
    open_outputs.clear();
    for (Damaged& d : list) d.addresses = whole_tracks(d.addresses);
    return list;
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

std::string damage_of(const std::string& name) {
    auto it = std::find_if(damaged.begin(), damaged.end(), [&](const Damaged& d) { return d.name == name; });
    return it == damaged.end() ? std::string() : unreadable_text(it->addresses);
}

void reset_damage() {
    reset_sector_map();
    damaged.clear();
    open_outputs.clear();
    take_incomplete_files();
}
