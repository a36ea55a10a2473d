// A disk formatted and never written holds one fill byte everywhere (E5h or F6h as
// formatters leave it, 00h as some do): every catalogue entry reads such a disk of its own
// geometry and finds no file in it. Entries added later are checked without a change here.
// The raw copies are passed over (the disk is their file), and so are the few readers that
// copy a whole area of the disk into one file, listed below.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "readers/catalogue.h"
#include "disk/sectors.h"
#include "readers/readers.h"
#include "support.h"

namespace {

// The raw copies copy the disk, whatever it holds: that is their file.
bool copies_the_disk(const FormatDefinition& e) { return e.kind == FormatKind::raw_copy; }

// Entries whose reader always writes one file of the disk's contents, blank or not.
struct Always {
    size_t files;
    const char* why;
};
const std::map<std::string, Always> ALWAYS_WRITES = {
    {"1/11", {1, "IN2: the document stream, as read, stays among the output files"}},
    {"1/26", {1, "IBM 36/128: one copy of the data area, named after the label"}},
    {"1/27", {1, "IBM 36/256: one copy of the data area, named after the label"}},
    {"1/28", {1, "IBM 36/512: one copy of the data area, named after the label"}},
    {"1/29", {1, "IBM 36/1024: one copy of the data area, named after the label"}},
};

// Bytes of the disk the reader's geometry describes; a reader that sets no full geometry
// (its own numbering, or files rather than sectors) gets a disk of 2 MB.
size_t disk_bytes(const DiskGeometry& g) {
    size_t bytes = size_t{g.sector_size} * g.sectors_per_track * g.heads * g.tracks;
    return bytes ? bytes : 2 * 1024 * 1024;
}

std::string selection(int t, int k) {
    char format[32];
    std::snprintf(format, sizeof format, "--format=%d%02d", t + 1, k);
    return format;
}

TEST(BlankDisks, NoEntryFindsAFileOnADiskOfFillBytes) {
    int checked = 0;
    for (int t = 0; t < TABLE_COUNT; ++t)
        for (int k = 1; k <= table_count(t); ++k) {
            const FormatDefinition& e = catalogue_row(t, k);
            if (!e.read || copies_the_disk(e)) continue;
            const std::string row = std::to_string(t + 1) + "/" + std::to_string(k);
            // The geometry the reader sets, learnt from a first run.
            size_t size;
            {
                test::TempDir dir;
                disk_geometry = {};
                test::write_file("in.img", std::string(2 * 1024 * 1024, '\0'));
                test::run_flox({"--image=in.img", selection(t, k)});
                size = disk_bytes(disk_geometry);
            }
            for (char fill : {'\xE5', '\xF6', '\0'}) {
                test::TempDir dir;
                test::write_file("in.img", std::string(size, fill));
                test::run_flox({"--image=in.img", selection(t, k)});
                auto files = test::files_made(dir);
                auto always = ALWAYS_WRITES.find(row);
                if (files.size() == (always != ALWAYS_WRITES.end() ? always->second.files : 0)) continue;
                std::string names;
                for (const auto& [name, data] : files) {
                    if (names.size() > 60) break;
                    names += " " + name;
                }
                ADD_FAILURE() << row << " " << e.name << ", fill " << std::hex
                              << (static_cast<unsigned>(fill) & 0xFF) << "h, " << std::dec << size << " bytes: "
                              << files.size() << " files:" << names
                              << (always != ALWAYS_WRITES.end() ? std::string(", listed: ") + always->second.why : "");
            }
            ++checked;
        }
    EXPECT_GE(checked, 100);
}

}  // namespace
