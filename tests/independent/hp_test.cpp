// HP 150 and LIF disks from the second writer, extracted and compared byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/hp_disk.h"
#include "independent/ranked_first.h"
#include "readers/sector_image.h"
#include "support.h"

namespace {

using namespace hp_disk;

// Runs each HP disk description through extraction and compares the result with the files its
// writer recorded. A case holds a function, not a finished disk, so the image is built inside the
// test body and a writer's exception fails that case alone. The file lists start with fixed
// entries for the special situations and are then filled up with numbered files to the size asked
// for.
struct Case {
    const char* name;
    const char* format;
    std::function<Disk()> make;
};

class Hp : public ::testing::TestWithParam<Case> {};

TEST_P(Hp, ExtractsEveryFile) {
    auto disk = GetParam().make();
    test::expect_disk_read_as(disk.image, disk.expected, GetParam().format);
    const std::string format = GetParam().format;
    if (format != "307") {  // the HP 150's FAT disks are read as they are walked
        // The piece size follows the format's sector: 1024 bytes for 305, 256 for 304 and 114.
        EXPECT_EQ(test::rebuilt_from_pieces(disk.image, std::stoi(format), format == "305" ? 1024 : 256),
                  test::sorted_contents(disk.expected));
    }
}

// Sizes sit around the 1024-byte cluster: 2500 bytes need three clusters with 452 bytes in the
// last, 1024 fill one exactly, 1 uses a single byte. OLD is deleted and must not come out. Fewer
// than five cannot be had, since the fixed entries are always returned.
std::vector<File150> files_150(size_t many) {
    std::vector<File150> f = {{"LETTER", "TXT", 2 * 1024 + 452, false, 1},  // LETTERTX.wst
                              {"MEMO", "TXT", 1024, false, 2},              // MEMOTXT.wst
                              {"OLD", "TXT", 10, true, 3},
                              {"A", "", 1, false, 4},
                              {"BIG", "DAT", 100000, false, 5}};
    for (uint32_t i = 0; f.size() < many; ++i) f.push_back({"F" + std::to_string(i), "X", 50 * i + 1, false, 10 + i});
    return f;
}

// The first eight cover every extension, a name cut to eight characters, and one with no usable
// character, which comes out as _.dat. Type 0 still counts as a file here.
std::vector<FileLif> files_lif(size_t many) {
    std::vector<FileLif> f = {{"PROGRAM1", 0xE950, 10, 1}, {"AUTOST", 0xE020, 1, 2}, {"SYSTEM", 0xE942, 3, 3}, {"BINARY", 0xE971, 2, 4},
                              {"DATA", 0x0001, 40, 5},     {"PURGED", 0x0000, 1, 6}, {"LONGNAME10", 0x0001, 4, 7}, {"**", 0x0001, 1, 8}};
    for (uint32_t i = 0; f.size() < many; ++i) f.push_back({"F" + std::to_string(i), static_cast<uint16_t>(0x1000 + i), 1 + i % 9, 10 + i});
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Disks, Hp,
    ::testing::Values(Case{"hp150", "307", [] { return hp150("MYVOLUME", files_150(5), false); }},
                      Case{"hp150_no_label", "307", [] { return hp150("", files_150(40), true); }},
                      Case{"hp9122_770", "305", [] { return lif(Drive::hp9122_770, "VOL770", files_lif(8), 2, 0); }},
                      // Blocks that straddle the 1024-byte sectors; a full directory, no end entry.
                      Case{"hp9122_770_full", "305", [] { return lif(Drive::hp9122_770, "V", files_lif(16), 2, 3); }},
                      Case{"hp9122_616", "304", [] { return lif(Drive::hp9122_616, "VOL616", files_lif(30), 4, 1); }},
                      Case{"hp9130", "114", [] { return lif(Drive::hp9130, "HP86B", files_lif(12), 3, 0); }},
                      Case{"hp9130_empty", "114", [] { return lif(Drive::hp9130, "EMPTY", {}, 1, 0); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
