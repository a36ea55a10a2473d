// Every catalogue row against the geometry its reader really sets: each entry's reader runs
// on a blank image, and the geometry it left is written as the 7-character code S tt F ss Z
// of its description. Entries added later are checked without a change here; entries whose
// reader is not in this build are passed over.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/catalogue.h"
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

struct Difference {
    const char* code;  // what the reader sets ("none": no geometry)
    const char* why;
};

// The rows whose reader does not set the geometry its code describes, and what it sets.
const std::map<std::string, Difference> DIFFERING_ROWS = {
    {"1/6", {"2761161", "Micral 9050: 76 tracks, as the Micral 90"}},
    {"1/7", {"2771161", "SEJ: its positions are 256-byte units of a 77-track disk of 16 sectors a track"}},
    {"1/11", {"2780162", "IN2: 16 sectors from id 0 on 78 cylinders, the code gives the highest id and cylinder"}},
    {"1/13", {"2400102", "DEC RX33: 40 cylinders of 10 sectors from id 0, the 800 sectors its copy reads"}},
    {"1/15", {"2400102", "Olivetti ETS 2010S: 40 tracks set, as the ET 121; its sector numbers reach all 80"}},
    {"1/16", {"2770083", "CTM: 77 cylinders"}},
    {"1/19", {"2800161", "GCOS6: 16 sectors from id 0, the code gives the highest id, 15"}},
    {"1/24", {"2771083", "NEC: 77 cylinders"}},
    {"2/3", {"2001161", "ITT 30: its own side-first numbering, no track count"}},
    {"2/9", {"2400102", "Triumph-Adler ST2: tracks of 10 sectors (5120 bytes, as its side order counts them)"}},
    {"2/14", {"2400102", "Olivetti ETS 1010: 10 sectors a track, as the ET 121"}},
    {"2/20", {"1401181", "Olivetti ET 115: side 0 only, as the ETV 300"}},
    {"3/2", {"1401092", "Atari: sides and tracks come from the boot sector (none on a blank disk)"}},
    {"3/3", {"none", "Canon APxxx: nothing to read"}},
    {"3/7", {"1700161", "HP 150: 16 sectors from id 0, the code gives the highest id, 15"}},
    {"3/17", {"none", "Olympia EMI: MS-DOS disks, nothing to read here"}},
    {"3/19", {"2801182", "tar 1.44 MB: 18 sectors a track, the code says 19"}},
    {"3/23", {"2801321", "Olivetti CWP1: both sides as one track of 32 sectors, side 1 numbered 17 to 32"}},
    {"5/5", {"none", "Canon AP 89: index and container files, not sectors"}},
    {"5/6", {"none", "Canon AP 4100: index and container files, not sectors"}},
    {"5/7", {"none", "Canon AP 150: index and container files, not sectors"}},
    {"5/11", {"none", "Can.Writer: files of the DOS disk, not sectors"}},
    {"5/3", {"1761082", "Rank 850/860: the image holds tracks 1 to 76, track 0 is not in it"}},
    {"3/25", {"2781161", "SAGEM TTX 2000: 256-byte sectors (a title table of 32 sectors is 8 KB), the code says 512"}},
};

TEST(CatalogueGeometry, EveryReaderSetsTheGeometryOfItsCode) {
    int checked = 0;
    for (int t = 0; t < TABLE_COUNT; ++t)
        for (int k = 1; k <= format_catalogue[t].count; ++k) {
            const FormatEntry& e = format_catalogue[t].entries[k];
            if (!e.reader || e.reader == read_not_available) continue;
            const std::string row = std::to_string(t + 1) + "/" + std::to_string(k);
            test::TempDir dir;
            test::write_file("BLANK.IMG", std::string(2 * 1024 * 1024, '\0'));
            char format[32];
            std::snprintf(format, sizeof format, "--format=%d%02d", t + 1, k);
            test::run_flox({"--image=BLANK.IMG", format});
            auto differs = DIFFERING_ROWS.find(row);
            const std::string wanted = differs != DIFFERING_ROWS.end() ? differs->second.code : described_code(e.description);
            EXPECT_EQ(geometry_code(disk_geometry), wanted)
                << row << " " << e.name << ": described " << described_code(e.description)
                << (differs != DIFFERING_ROWS.end() ? std::string(", listed as differing: ") + differs->second.why : "");
            if (differs != DIFFERING_ROWS.end()) {
                EXPECT_NE(differs->second.code, described_code(e.description)) << row << " no longer differs: unlist it";
            }
            ++checked;
        }
    EXPECT_GE(checked, 50);
}

}  // namespace
