// Rank Xerox 6085, 6030/40 and 640/645 disks from the second writer, extracted and compared
// byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/rank_office_disk.h"
#include "independent/ranked_first.h"
#include "readers/sector_image.h"
#include "support.h"

namespace {

using namespace rank_office_disk;

struct Case {
    const char* name;
    const char* format;
    std::function<Disk()> make;
};

class RankOffice : public ::testing::TestWithParam<Case> {};

TEST_P(RankOffice, ExtractsEveryFile) {
    auto disk = GetParam().make();
    test::expect_disk_read_as(disk.image, disk.expected, GetParam().format);
    const std::string format = GetParam().format;
    if (format != "207") {  // the Rank 640/645 is read as its chains are walked
        EXPECT_EQ(test::rebuilt_from_pieces(disk.image, std::stoi(format), 512), test::sorted_contents(disk.expected));
    }
}

std::string bytes(size_t size, uint32_t seed) { return test::pattern_bytes(size, seed); }

Disk fill_6085(bool three_and_a_half) {
    // Areas up to the very end of the disk, no closing header.
    size_t total = three_and_a_half ? 2880 - 36 : 702;
    std::vector<Area> areas = {{true, 3, "FIRST LETTER", 1}, {false, 10, "", 2}, {true, 2, "x-y", 3}};
    areas.push_back({true, static_cast<uint16_t>(total - 15), "REST OF DISK", 4});
    return rank_6085(three_and_a_half, areas, false);
}

// The 5.25-inch disk imaged with its cylinder 0 (18 sectors of noise first).
Disk with_cylinder_0(Disk disk) {
    std::string noise = test::pattern_bytes(18 * 512, 88);
    disk.image.insert(disk.image.begin(), noise.begin(), noise.end());
    return disk;
}

Disk files_6030() {
    std::vector<File6030> f = {
        {"LETTER", "LETTER.604", bytes(1500, 1)},
        {"MEMO", "MEMO.604", bytes(510, 2)},          // exactly one block
        {"EMPTY", "EMPTY.604", ""},
        {"DELETED", "", "", 510, 0xE5, 2000},          // no file: its start block is not looked at
        {" BLANK", "", "", 510, 0x20, 3000},
        {"SHORT", "SHORT.604", bytes(1000, 3), 100},   // blocks not full
        {"A#B$C%DE", "A#B$C%DE.604", bytes(1, 4)},
        {std::string("AB\0CD", 5), "AB.604", bytes(600, 5)},
        {"BIGGEST", "BIGGEST.604", bytes(65535, 6)}};
    return rank_6030(f);
}

Disk nearly_full_6030() {
    // Lengths are 16-bit: the disk's 1401 blocks go to ten files of 128 blocks and one of
    // the 121 left, which ends with the disk's last block.
    std::vector<File6030> f;
    for (int i = 0; i < 10; ++i) f.push_back({"F" + std::to_string(i), "F" + std::to_string(i) + ".604", bytes(128 * 510, 10 + static_cast<uint32_t>(i))});
    f.push_back({"LAST", "LAST.604", bytes(121 * 510, 60)});
    return rank_6030(f);
}

Disk files_640(bool scattered, size_t per_sector, bool first_zero) {
    Writer640 w(scattered);
    std::vector<File640> f = {
        {"REPORT", "REPORT.645", bytes(1000, 1)},
        {"LONGFILENAME", "LONGFILE.645", bytes(248, 2)},
        {"*", "", bytes(10, 3)},                        // no character kept: D1F3
        {"GONE", "", "", 248, false, true},
        {"EMPTY", "EMPTY.645", ""},
        {"GAP", "GAP.645", bytes(600, 4), 200, true},   // a sector of no data in the chain
        {"A.B C", "ABC.645", bytes(5000, 5), 17},
        {"+.+", "", bytes(1, 6)},                       // D1F7
    };
    for (int i = 0; i < 12; ++i) f.push_back({"N" + std::to_string(i), "N" + std::to_string(i) + ".645", bytes(300 + static_cast<size_t>(i), 20 + static_cast<uint32_t>(i))});
    w.write("OFFICE 645", f, per_sector, first_zero);
    return w.disk;
}

INSTANTIATE_TEST_SUITE_P(
    Disks, RankOffice,
    ::testing::Values(
        Case{"r6085_525", "217", [] { return rank_6085(false, {{true, 2, "MINUTES", 1}, {false, 4, "", 2}, {true, 7, "Board 1987 report", 3}}); }},
        Case{"r6085_35", "320", [] { return rank_6085(true, {{true, 5, "PLAN", 5}, {true, 2, "", 6}, {false, 1, "", 7}, {true, 30, "plan b", 8}}); }},
        // A document of one sector takes its name from the next area's header.
        Case{"r6085_one_sector", "320", [] { return rank_6085(true, {{true, 1, "", 9}, {true, 3, "AFTER", 10}}); }},
        Case{"r6085_525_full", "217", [] { return fill_6085(false); }},
        Case{"r6085_525_all_cylinders", "217", [] { return with_cylinder_0(fill_6085(false)); }},
        Case{"r6085_35_full", "320", [] { return fill_6085(true); }},
        Case{"r6030_files", "309", files_6030},
        Case{"r6030_nearly_full", "309", nearly_full_6030},
        Case{"r640_files", "207", [] { return files_640(false, 13, false); }},
        Case{"r640_scattered", "207", [] { return files_640(true, 5, true); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
