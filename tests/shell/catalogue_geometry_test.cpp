// Every catalogue row against the geometry its reader really sets: each entry's reader runs
// on a blank image, and the geometry it left, written as the 7-character code S tt F ss Z,
// must be its row's first geometry, or the one the row says it sets instead; and that first
// geometry is the code of its description but where the row says why not.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "readers/catalogue.h"
#include "disk/sectors.h"
#include "support.h"

namespace {

// The code of a geometry as the catalogue writes it: ss is the number of sectors a track.
std::string geometry_code(const DiskGeometry& g) {
    if (g.sector_size == 0) return "none";
    int size_code = 0;
    while (size_code < 7 && (128 << size_code) < g.sector_size) ++size_code;
    char code[48];  // room for any int, so the compiler sees no truncation
    std::snprintf(code, sizeof code, "%d%02d%d%02d%d", g.heads % 10, g.tracks % 100, g.first_sector % 10,
                  g.sectors_per_track % 100, size_code);
    return code;
}

std::string described_code(const char* description) {
    if (!description) return "none";
    for (int i = 0; i < 7; ++i)
        if (description[i] < '0' || description[i] > '9') return "none";
    return std::string(description, 7);
}

TEST(CatalogueGeometry, EveryReaderSetsTheGeometryOfItsRow) {
    int checked = 0;
    for (int t = 0; t < TABLE_COUNT; ++t)
        for (int k = 1; k <= table_count(t); ++k) {
            const FormatDefinition& e = catalogue_row(t, k);
            const std::string row = std::to_string(e.code);
            test::TempDir dir;
            test::write_file("BLANK.IMG", std::string(2 * 1024 * 1024, '\0'));
            test::run_flox({"--image=BLANK.IMG", "--format=" + row});
            const std::vector<std::string> images = image_geometries(e);
            const std::string first = images.empty() ? "none" : images[0];
            const std::string wanted = e.sets_geometry           ? e.sets_geometry
                                       : e.kind == FormatKind::no_disk ? "none"
                                                                     : first;
            EXPECT_EQ(geometry_code(disk_geometry), wanted)
                << row << " " << e.name << ": described " << described_code(e.description)
                << (e.geometry_why ? std::string(", set differently: ") + e.geometry_why : "");
            if (e.sets_geometry) {
                EXPECT_NE(std::string(e.sets_geometry), first) << row << " no longer differs: drop sets_geometry";
            }
            // A reader that sets another geometry than its description's code says why; one
            // that no longer does drops the why.
            EXPECT_EQ(e.geometry_why != nullptr, wanted != described_code(e.description)) << row << " " << e.name;
            ++checked;
        }
    EXPECT_GE(checked, 114);
}

}  // namespace
