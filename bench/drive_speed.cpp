// How fast each reader reads a real floppy, on a simulated drive that turns (300 rpm, 360 at
// 300 kbit/s), steps and settles as the parameter table says, and charges a fixed cost per
// request. Every entry whose reader reads a floppy, the raw copies and the analysis run on a
// freshly formatted disk of the entry's geometry (every byte F6h), once with every read sent
// to the drive as asked and once through the track cache; the MS-DOS entries again on a disk
// made by mtools nearly full of files (the lines marked +). Per entry: the track sides read,
// the requests, the revolutions per track side, and the time against the disk's physical
// minimum (one revolution for each track side read).
//
//     build/drive_speed [ENTRY...]      (make bench-drive)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "readers/catalogue.h"
#include "core/run_state.h"
#include "disk/bios_diskette.h"
#include "disk/sectors.h"
#include "disk/track_cache.h"
#include "platform/cp437.h"
#include "fake_drive.h"
#include "shell/analysis_screen.h"
#include "shell/messages.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

struct Figures {
    size_t sides = 0;
    int requests = 0;
    double seconds = 0, revolution = 0.2;
};

// The geometry a reader sets, as it leaves it after reading a blank image.
DiskGeometry geometry_of(const std::string& code) {
    test::TempDir dir;
    test::write_file("BLANK.IMG", std::string(2 * 1024 * 1024, '\0'));
    std::ostringstream quiet;  // the size warning: the image only has to be long enough
    std::streambuf* was = std::cerr.rdbuf(quiet.rdbuf());
    test::run_flox({"--image=BLANK.IMG", "--format=" + code});
    std::cerr.rdbuf(was);
    DiskGeometry g = disk_geometry;
    reset_program_state();
    return g;
}

// The MS-DOS entries also read a disk made by mtools, nearly full of files: their reader
// then reads most of the disk, file after file.
const char* dos_size(const std::string& code) {
    if (!test::have_tool("mformat")) return nullptr;
    return code == "513" ? "360" : code == "514" ? "1200" : code == "515" ? "720" : code == "516" ? "1440" : nullptr;
}

std::string dos_disk(const std::string& code) {
    const char* size = dos_size(code);
    if (!size) return {};
    const size_t bytes = std::stoul(size) * 1024;
    std::string files;
    for (int i = 0; i < 6; ++i) {
        std::string name = "F" + std::to_string(i) + ".BIN";
        test::write_file(name, test::pattern_bytes(bytes / 8, static_cast<uint32_t>(i)));
        files += " " + name;
    }
    if (test::shell(std::string("mformat -C -f ") + size + " -i dos.img :: && mcopy -i dos.img" + files + " ::") != 0)
        return {};
    return test::read_file("dos.img");
}

test::SimulatedDrive& simulated_disk(const DiskGeometry& g, const std::string& content = {}) {
    auto& drive = test::install_simulated_drive();
    for (int c = 0; c < g.tracks + g.track_offset; ++c)
        for (int h = 0; h < g.heads; ++h)
            for (int s = 0; s < g.sectors_per_track; ++s)
                drive.put(c, h, g.first_sector + s, std::vector<uint8_t>(g.sector_size, 0xF6));
    if (!content.empty())
        drive.load_image({content.begin(), content.end()}, g.sector_size, g.sectors_per_track, g.heads, g.first_sector);
    return drive;
}

Figures measure(const DiskGeometry& g, bool cache, const std::string& code, uint8_t media_state,
                bool full = false) {
    test::TempDir dir;
    const std::string content = full ? dos_disk(code) : std::string();
    set_track_cache(cache);
    Figures f;
    if (code == "analysis") {
        reset_program_state();
        std::istringstream in("D\nCOPY.IMG\n");
        std::ostringstream out;
        set_plain_streams(&in, &out);
        test::SimulatedDrive& drive = simulated_disk(g);
        run_state.drive = 0;
        run_to_end([] { analyse_floppy(); });
        set_plain_streams(nullptr, nullptr);
        f = {drive.sides.size(), drive.requests, drive.now, test::SimulatedDrive::revolution_of(media_state)};
    } else {
        reset_program_state();
        test::SimulatedDrive& drive = simulated_disk(g, content);
        test::run_flox({"A:", "/" + code, "--output=out"}, "COPY.IMG\n");
        f = {drive.sides.size(), drive.requests, drive.now, test::SimulatedDrive::revolution_of(media_state)};
    }
    reset_program_state();
    set_track_cache(true);
    return f;
}

void print(const std::string& code, const char* name, const Figures& off, const Figures& on) {
    auto per_side = [](const Figures& f) {
        return f.sides ? f.seconds / f.revolution / static_cast<double>(f.sides) : 0;
    };
    double minimum = static_cast<double>(on.sides) * on.revolution;
    std::printf("%-8s %-20s %5zu %7d %8.2f %9.1f %7d %8.2f %9.1f %8.1f\n", code.c_str(), name, on.sides, off.requests,
                per_side(off), off.seconds, on.requests, per_side(on), on.seconds, minimum);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> only(argv + 1, argv + argc);
    auto wanted = [&](const std::string& code) {
        if (only.empty()) return true;
        for (const auto& o : only)
            if (o == code) return true;
        return false;
    };
    std::printf("%-8s %-20s %5s %7s %8s %9s %7s %8s %9s %8s\n", "entry", "name", "sides", "req", "rev/side", "time s",
                "req", "rev/side", "time s", "min s");
    std::printf("%-8s %-20s %5s %26s %26s\n", "", "", "", "---- sector by sector ----", "----- track cache -----");
    for (int t = 0; t < TABLE_COUNT; ++t)
        for (int k = 1; k <= table_count(t); ++k) {
            const FormatDefinition& e = catalogue_row(t, k);
            if (!e.read) continue;
            const std::string code = std::to_string((t + 1) * 100 + k);
            if (!wanted(code)) continue;
            DiskGeometry g = geometry_of(code);
            if (g.sector_size == 0 || g.sectors_per_track == 0 || g.heads == 0 || g.tracks == 0) continue;
            auto state = static_cast<uint8_t>(e.controller.media_state);
            Figures off = measure(g, false, code, state), on = measure(g, true, code, state);
            if (on.requests == 0 && off.requests == 0) continue;  // reads no floppy
            std::string name = cp437_to_utf8(e.name);
            print(code, name.c_str(), off, on);
            if (dos_size(code))
                print(code + "+", (name + ", files").c_str(), measure(g, false, code, state, true),
                      measure(g, true, code, state, true));
            std::fflush(stdout);
        }
    if (wanted("analysis")) {
        // A 1.44 MB disk measured, then dumped with key D.
        DiskGeometry g{512, 18, 2, 80, 1, 0};
        print("analysis", "1.44 MB, then D", measure(g, false, "analysis", 0), measure(g, true, "analysis", 0));
    }
    return 0;
}
