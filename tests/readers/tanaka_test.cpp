// Tanaka numerical-control disks: a file table in sector 0, names in sector 9, contiguous files.
#include <gtest/gtest.h>

#include "sector_image.h"

namespace {

struct TanakaFile {
    std::string name;
    uint8_t cylinder;
    uint8_t sector;  // 1 to 18 within the cylinder
    std::string data;
};

test::SectorImage tanaka_disk(const std::vector<TanakaFile>& files) {
    test::SectorImage disk(1440 * 512, 0x5A);
    disk.fill(0, 512, 0);
    disk.fill(9 * 512, 512, 0);
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        disk.put16le(16 * i + 1, static_cast<uint16_t>(f.data.size()));
        disk.put8(16 * i + 3, f.cylinder);
        disk.put8(16 * i + 4, f.sector);
        disk.put(9 * 512 + 16 * i, f.name.substr(0, 16));
        disk.put((f.cylinder * 18u + f.sector - 1u) * 512, f.data);
    }
    return disk;
}

TEST(Tanaka, FilesNamesAndPlaces) {
    test::TempDir dir;
    std::vector<TanakaFile> files = {
        {"LETTRE.NC", 2, 10, test::pattern_bytes(1000, 1)},  // logical sector 45: 512 + 488 bytes
        {"LETTERSAB", 3, 1, test::pattern_bytes(512, 2)},
        {"P1", 4, 18, test::pattern_bytes(5000, 3)},
        {"AFTER", 10, 1, test::pattern_bytes(10, 4)},
    };
    auto disk = tanaka_disk(files);
    // A zero length in the record after P1 ends the table: AFTER is not looked at.
    disk.put16le(16 * 3 + 1, 0);
    int code = -1;
    auto out = test::extract(disk, 315, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out["LETTRENC"], files[0].data);
    EXPECT_EQ(out["LETTERSA.B"], files[1].data);
    EXPECT_EQ(out["P1"], files[2].data);
    EXPECT_EQ(test::rebuilt_from_pieces(disk, 315, 512), test::sorted_contents(out));
}

TEST(Tanaka, HostileTable) {
    test::TempDir dir;
    std::vector<TanakaFile> files = {
        {"END", 79, 18, test::pattern_bytes(65535, 5)},  // the disk's last sector: only it
        {"ZERO", 0, 0, "x"},                             // sector 0 of a cylinder does not exist
        {"SAME", 79, 18, "abc"},                         // the sector went out already
    };
    auto disk = tanaka_disk(files);
    int code = -1;
    auto out = test::extract(disk, 315, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(out["END"] == disk.at(1439 * 512, 512));
    EXPECT_EQ(out["ZERO"], "");
    EXPECT_EQ(out["SAME"], "");
}

}  // namespace
