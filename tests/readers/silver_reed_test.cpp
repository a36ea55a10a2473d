// Silver Reed disks: written by cpmtools with the Silver Reed diskdef (1 KB sectors with a
// 2:1 skew, 2 KB blocks, directory after 4 tracks), and by a fixture writer for the names
// and the damaged directories.
#include <gtest/gtest.h>

#include <filesystem>

#include "imd_writer.h"
#include "sector_image.h"

namespace {

constexpr size_t IMAGE_SIZE = 80 * 5120;
constexpr size_t DIRECTORY = 20480;  // logical order

const char DISKDEF[] =
    "diskdef silverreed\n  seclen 1024\n  tracks 80\n  sectrk 5\n  blocksize 2048\n  maxdir 96\n"
    "  skew 2\n  boottrk 4\n  os 2.2\nend\n";

// A disk in logical sector order, recorded as the machine does: logical sector k of a
// track in slot 0, 2, 4, 1, 3.
test::SectorImage skewed(const test::SectorImage& logical) {
    static constexpr size_t SLOT[5] = {0, 2, 4, 1, 3};
    test::SectorImage image(IMAGE_SIZE, 0);
    for (size_t t = 0; t < 80; ++t)
        for (size_t k = 0; k < 5; ++k) image.put(t * 5120 + SLOT[k] * 1024, logical.at(t * 5120 + k * 1024, 1024));
    return image;
}

TEST(SilverReed, CpmtoolsDisk) {
    if (!test::have_tool("mkfs.cpm") || !test::have_tool("cpmcp")) GTEST_SKIP() << "cpmtools missing";
    test::TempDir dir;
    std::filesystem::create_directories("tool");
    test::write_file("tool/diskdefs", std::string(DISKDEF));
    std::map<std::string, std::string> files = {
        {"LETTER.TXT", test::pattern_bytes(4096, 1)},
        {"ODD.DAT", test::pattern_bytes(3000, 2)},
        {"BIG", test::pattern_bytes(40960, 3)},  // 20 blocks: two directory entries
        {"REPORTS1.DOC", test::pattern_bytes(2048, 4)},
    };
    std::string names;
    for (const auto& [name, data] : files) {
        test::write_file("tool/" + name, data);
        names += " " + name;
    }
    ASSERT_EQ(test::shell("cd tool && mkfs.cpm -f silverreed D.IMG && cpmcp -f silverreed D.IMG" + names + " 0:"), 0);
    std::string made = test::read_file("tool/D.IMG");
    std::filesystem::remove_all("tool");
    test::SectorImage image(IMAGE_SIZE, 0xE5);
    image.put(0, made);
    int code = -1;
    auto out = test::extract(image, 401, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 5u);
    // A blank ends the name: only an 8-character name keeps its extension.
    EXPECT_TRUE(out["LETTER"] == files["LETTER.TXT"]);
    EXPECT_TRUE(out["REPORTS1.DOC"] == files["REPORTS1.DOC"]) << "REPORTS1.DOC";
    EXPECT_EQ(out["BIG"] + out["BIG.001"], files["BIG"]);  // each entry a file of its own
    EXPECT_EQ(out["BIG"].size(), 32768u);
    // Whole blocks: the file, then what the rest of its last block holds.
    ASSERT_EQ(out["ODD"].size(), 4096u);
    EXPECT_EQ(out["ODD"].substr(0, 3000), files["ODD.DAT"]);
}

struct SilverReedDisk {
    test::SectorImage logical{IMAGE_SIZE, 0xE5};
    size_t entries = 0;
    std::string entry(uint8_t user, const std::string& name11, const std::vector<uint8_t>& blocks, uint32_t seed) {
        size_t at = DIRECTORY + 32 * entries++;
        logical.fill(at, 32, 0);
        logical.put8(at, user);
        logical.put(at + 1, name11);
        std::string data;
        for (size_t j = 0; j < blocks.size(); ++j) {
            logical.put8(at + 16 + j, blocks[j]);
            std::string b = test::pattern_bytes(2048, seed++);
            if (blocks[j] < 190) logical.put(DIRECTORY + 2048u * blocks[j], b);
            data += b;
        }
        return data;
    }
};

TEST(SilverReed, NamesAndDirectoryEnd) {
    test::TempDir dir;
    SilverReedDisk s;
    std::string a = s.entry(0, "LETTER  TXT", {2, 3}, 1);
    std::string b = s.entry(0, "LETTERS1TXT", {4}, 10);
    std::string c = s.entry(0, "A-B     ,,,", {5}, 20);
    s.entry(3, "OTHERUSR   ", {6}, 30);     // not a file of the user area read
    s.entry(0, "\xE5" "DELETED   ", {7}, 40); // byte 1 E5h ends the directory
    s.entry(0, "AFTER      ", {8}, 50);
    int code = -1;
    auto out = test::extract(skewed(s.logical), 401, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_TRUE(out["LETTER"] == a) << "LETTER";
    EXPECT_TRUE(out["LETTERS1.TXT"] == b) << "LETTERS1.TXT";
    EXPECT_TRUE(out["AB"] == c) << "AB";
    EXPECT_FALSE(std::filesystem::exists("DISK.ORD"));  // the reordered copy is a work file
}

// From the drive: the floppy is copied into DISK.DSQ, reordered into DISK.ORD, and both
// work files go afterwards.
TEST(SilverReed, FromTheDrive) {
    test::TempDir dir;
    SilverReedDisk s;
    std::string a = s.entry(0, "MEMO    TXT", {2, 3, 4}, 1);
    test::ImdWriter w;
    w.add_plain(skewed(s.logical).bytes, 1024, 5, 2, 40, 1, test::ImdMode::mfm250);
    w.write("D.IMD");
    auto r = test::run_flox({"--image=D.IMD", "--format=401"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(".");
    EXPECT_EQ(out.size(), 2u);
    EXPECT_TRUE(out["MEMO"] == a);
}

// The same into an output folder: the copies are made and read there, never the user's own
// files of those names where the run started, and go afterwards.
TEST(SilverReed, FromTheDriveIntoAnOutputFolder) {
    test::TempDir dir;
    SilverReedDisk s;
    std::string a = s.entry(0, "MEMO    TXT", {2, 3, 4}, 1);
    test::ImdWriter w;
    w.add_plain(skewed(s.logical).bytes, 1024, 5, 2, 40, 1, test::ImdMode::mfm250);
    w.write("D.IMD");
    test::write_file("DISK.DSQ", "the user's own image");
    test::write_file("DISK.ORD", "the user's own copy");
    auto r = test::run_flox({"--image=D.IMD", "--format=401", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in("out");
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(out["MEMO"] == a);
    EXPECT_EQ(test::read_file("DISK.DSQ"), "the user's own image");
    EXPECT_EQ(test::read_file("DISK.ORD"), "the user's own copy");
    EXPECT_EQ(test::files_in(".").size(), 3u);
}

TEST(SilverReed, HostileBlocksAndUserImageNamedLikeTheCopy) {
    test::TempDir dir;
    SilverReedDisk s;
    s.entry(0, "CUT        ", {9, 200, 10}, 1);  // a block beyond the disk cuts the list
    s.entry(0, "SAME       ", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 5);
    for (size_t i = s.entries; i < 96; ++i) s.entry(0, "X          ", {}, 0);
    s.logical.put(DIRECTORY + 3072, std::string(1024, '\0'));  // past the 96 entries
    // The user's image is called DISK.ORD: it is read, not overwritten by the copy.
    const auto image = skewed(s.logical);
    test::write_file("DISK.ORD", image.bytes);
    auto r = test::run_flox({"--image=DISK.ORD", "--format=401"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(test::read_file("DISK.ORD") == image.at(0, IMAGE_SIZE));
    EXPECT_TRUE(test::read_file("CUT") == s.logical.at(DIRECTORY + 9 * 2048, 2048));
    EXPECT_EQ(test::read_file("SAME").size(), 16u * 2048);  // a block list names 16 blocks at most
    EXPECT_EQ(test::files_in(".").size(), 97u);
}

}  // namespace
