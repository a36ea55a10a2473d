// Thomson TO97: a directory on track 20, files in 4 KB chunks growing away from it.
#include <gtest/gtest.h>

#include "sector_image.h"

namespace {

constexpr size_t DIRECTORY = 320 * 256;

struct To97Disk {
    test::SectorImage disk{1280 * 256, 0xE5};
    size_t entries = 0;
    To97Disk() { disk.fill(DIRECTORY, 4096, 0); }
    // A file from block first over the given chunk sectors; returns its data (255 of each 256).
    std::string file(const std::string& name, uint16_t first, const std::vector<uint32_t>& chunks, uint32_t seed) {
        size_t at = DIRECTORY + 512 + 32 * entries++;
        disk.put(at, name);
        disk.put8(at + 11, 0x0A);
        disk.put16be(at + 12, first);
        std::string expected;
        for (uint32_t s : chunks) {
            std::string chunk = test::pattern_bytes(4096, seed++);
            chunk[0] = 'C';  // not the free mark
            disk.put(s * 256u, chunk);
            for (size_t k = 0; k < 16; ++k) expected += chunk.substr(256 * k, 255);
        }
        return expected;
    }
};

TEST(To97, ChunksAwayFromTheDirectory) {
    test::TempDir dir;
    To97Disk t;
    // Block 30 is sector 240: down to 0, then on from 336 upward.
    std::string down = t.file("LETTRE  TXT", 30, {240, 224, 208, 192, 176, 160, 144, 128, 112, 96, 80, 64, 48, 32,
                                                  16, 0, 336, 352}, 1);
    std::string up = t.file("ABCDEFGHIJK", 50, {400, 416}, 100);
    std::string none = t.file("V-IDE", 100, {}, 0);  // its first chunk is free
    int code = -1;
    auto out = test::extract(t.disk, 330, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out["LETTRETX.T"], down);
    EXPECT_EQ(out["ABCDEFGH.IJK"], up);
    EXPECT_EQ(out["VIDE"], none);
}

TEST(To97, BoundedRuns) {
    test::TempDir dir;
    To97Disk t;
    // No free chunk anywhere: the run ends at the disk's end, and a second file over the
    // same chunks gets nothing.
    t.disk.fill(0, 1280 * 256, 0x41);
    t.disk.fill(DIRECTORY, 4096, 0);
    t.file("ALL", 150, {}, 0);  // sector 1200: 1200, 1216, ..., 1264
    t.file("TWICE", 150, {}, 0);
    t.file("ODD", 1, {}, 0);     // sector 8: then -8, off the disk
    // An entry in every slot to the track's end: the directory stops there.
    for (size_t i = 3; i < 112; ++i) t.file("X", 1000, {}, 0);
    int code = -1;
    auto out = test::extract(t.disk, 330, &code);
    EXPECT_PRED1(test::ended_cleanly, code);
    EXPECT_EQ(out["ALL"].size(), 5u * 16 * 255);
    EXPECT_EQ(out["TWICE"], "");
    EXPECT_EQ(out["ODD"].size(), 16u * 255);
    EXPECT_EQ(out.size(), 112u);
}

}  // namespace
