// SD 380/385 images: tracks alternating side 0 and side 1, read through a copy with the
// sides apart; a 128-entry directory, files as a header block and data sectors.
#include <gtest/gtest.h>

#include "sector_image.h"

namespace {

constexpr size_t TRACK = 9 * 512;
constexpr size_t SIZE = 160 * TRACK;

struct Sd380Disk {
    test::SectorImage copy{SIZE, 0x00};  // side 0 of every cylinder, then side 1
    Sd380Disk() { copy.fill(512, 4096, 0x20); }

    // The image as it comes: tracks alternating side 0 and side 1.
    test::SectorImage image() const {
        test::SectorImage out(SIZE, 0);
        for (size_t c = 0; c < 80; ++c) {
            out.put(2 * c * TRACK, copy.at(c * TRACK, TRACK));
            out.put((2 * c + 1) * TRACK, copy.at((80 + c) * TRACK, TRACK));
        }
        return out;
    }
    void entry(size_t i, const std::string& name24, uint8_t t, uint8_t s, uint8_t used = 1) {
        size_t at = 512 + 32 * i;
        copy.fill(at, 32, 0);
        copy.put(at, "E" + std::to_string(i % 10));
        copy.put(at + 2, name24);
        copy.put8(at + 26, t), copy.put8(at + 27, s), copy.put8(at + 29, used);
    }
    // A header block at sector n and data sectors after it, each beginning with its own address.
    std::string file(uint32_t n, size_t data_sectors, const std::string& name24, uint32_t seed) {
        std::string header = test::pattern_bytes(2048, seed);
        header[0] = 'H';
        copy.put(512u * n, header);
        std::string expected = header;
        std::string name = name24 + std::string(24 - name24.size(), '\0');
        expected.replace(256, 24, name);
        for (size_t k = 0; k < data_sectors; ++k) {
            uint32_t m = n + 4 + static_cast<uint32_t>(k);
            std::string data = test::pattern_bytes(512, seed + 1 + static_cast<uint32_t>(k));
            data[0] = static_cast<char>(m / 9), data[1] = static_cast<char>(m % 9), data[2] = 'D';
            copy.put(512u * m, data);
            expected += data;
        }
        return expected;
    }
};

TEST(Sd380, SidesApartHeadersAndFileEnds) {
    test::TempDir dir;
    Sd380Disk d;
    std::map<std::string, std::string> expected;
    // A ends where B's header begins (sector 16 = (1, 7)), not one sector into it.
    d.entry(0, "MY LETTER TO JOHN", 1, 0);
    expected["MYLETTER.TOJ"] = d.file(9, 3, "MY LETTER TO JOHN", 1);
    d.entry(1, "REPORT", 1, 7);
    expected["REPORT"] = d.file(16, 2, "REPORT", 10);
    d.copy.put(22 * 512, "   ");  // three blanks end B
    d.entry(2, "GONE", 3, 0, 0);  // byte 29 is 0: no file
    // C on side 1 (track 85 of the copy is image track 11), ended by the stop address
    // of the following entry, whose address has a blank byte.
    d.entry(3, "SIDEONE", 85, 0);
    expected["SIDEONE"] = d.file(85 * 9, 5, "SIDEONE", 20);
    d.copy.put((85 * 9 + 9) * 512, std::string("\x20\x04", 2));
    d.entry(4, "LAST", 0x20, 4, 0);
    // Entry 6 begins with two blanks: the directory ends after entry 5.
    d.entry(5, "EIGHTCHR", 100, 0);
    expected["EIGHTCHR"] = d.file(900, 1, "EIGHTCHR", 30);
    d.copy.put(905 * 512, "   ");
    d.entry(7, "AFTER", 110, 0);
    d.copy.put(512 + 32 * 6, "  ");
    test::write_file("SD.IMG", d.image().bytes);
    auto r = test::run_flox({"--image=SD.IMG", "--format=504"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(".");
    out.erase("SD.IMG");
    EXPECT_EQ(out.size(), expected.size());  // SD.ORD, the copy, is gone
    for (const auto& [name, data] : expected) EXPECT_TRUE(out[name] == data) << name;
}

TEST(Sd380, HostileDirectory) {
    test::TempDir dir;
    Sd380Disk d;
    d.entry(0, "FIRST", 1, 0);
    std::string first = d.file(9, 2, "FIRST", 1);
    d.entry(1, "SAMEPLACE", 1, 0);  // the header of FIRST again: nothing twice
    d.entry(2, "OFFDISK", 200, 0);
    // Entries in every slot: the last one has no following entry; its data runs to the
    // disk's end (no mark anywhere), once.
    for (size_t i = 3; i < 128; ++i) d.entry(i, "X", 150, 0);
    d.copy.fill(150 * 9 * 512, SIZE - 150 * 9 * 512, 0x41);
    int code = -1;
    auto out = test::extract(d.image(), 504, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(out["FIRST"].substr(0, 2048 + 1024) == first);
    EXPECT_EQ(out["SAMEPLAC.E"], "");
    EXPECT_EQ(out["OFFDISK"], "");
    size_t total = 0;
    for (const auto& [name, data] : out) total += data.size();
    EXPECT_LE(total, SIZE);
    EXPECT_EQ(out.size(), 128u);
}

// From the command line without an image, the image name is asked for.
TEST(Sd380, AsksForTheImage) {
    test::TempDir dir;
    Sd380Disk d;
    d.entry(0, "ASKED", 1, 0);
    std::string asked = d.file(9, 1, "ASKED", 5);
    d.copy.put(14 * 512, "   ");
    test::write_file("SD.IMG", d.image().bytes);
    auto r = test::run_flox({"A:", "/504"}, "SD.IMG\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(test::read_file("ASKED") == asked);
}

}  // namespace
