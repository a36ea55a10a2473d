// Tandy disks, written by mtools with the Tandy layout (one 2-sector table at sector 1, a
// 7-sector root at sector 5, 4-sector clusters), and damaged by hand.
#include <gtest/gtest.h>

#include <filesystem>

#include "sector_container_writers.h"
#include "sector_image.h"

namespace {

constexpr size_t ROOT = 5 * 512;
const char MTOOLS[] = "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null ";

#define REQUIRE_MTOOLS() \
    if (!test::have_tool("mformat") || !test::have_tool("mcopy")) GTEST_SKIP() << "mtools not installed"

void run(const std::string& command) { ASSERT_EQ(test::shell(MTOOLS + command), 0) << command; }

// A fresh Tandy disk in in/T.IMG with the files given (paths inside the disk).
test::SectorImage tandy_disk(const std::map<std::string, std::string>& files, const std::vector<std::string>& dirs) {
    std::filesystem::create_directories("in");
    run("mformat -C -i in/T.IMG -t 80 -h 2 -s 9 -c 4 -r 7 -L 2 -R 1 -v TANDYDSK ::");
    for (const auto& d : dirs) run("mmd -i in/T.IMG ::" + d);
    for (const auto& [path, data] : files) {
        test::write_file("in/data", data);
        run("mcopy -i in/T.IMG in/data ::" + path);
    }
    std::string s = test::read_file("in/T.IMG");
    test::SectorImage disk(0, 0);
    disk.bytes.assign(s.begin(), s.end());
    std::filesystem::remove_all("in");
    return disk;
}

void set_fat12(std::vector<uint8_t>& disk, size_t fat, uint16_t cluster, uint16_t value) {
    size_t at = fat + cluster * 3u / 2;
    uint16_t word = static_cast<uint16_t>(disk[at] | disk[at + 1] << 8);
    word = (cluster & 1) ? static_cast<uint16_t>((word & 0x000F) | value << 4)
                         : static_cast<uint16_t>((word & 0xF000) | value);
    test::put16(disk, at, word);
}

TEST(Tandy, MtoolsDisk) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    std::map<std::string, std::string> files = {
        {"LETTER.TXT", test::pattern_bytes(3000, 1)},  // two clusters, cut to 3000
        {"EMPTY.DAT", ""},
        {"BIG.BIN", test::pattern_bytes(100000, 2)},
        {"NOEXT", test::pattern_bytes(2048, 3)},
        {"SUB/INNER.TXT", test::pattern_bytes(777, 4)},
        {"SUB/DEEP/DEEPEST.DOC", test::pattern_bytes(9000, 5)},
    };
    auto disk = tandy_disk(files, {"SUB", "SUB/DEEP"});
    int code = -1;
    auto r = test::extract(disk, 125, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(r.size(), 6u);
    EXPECT_EQ(r["LETTER.TXT"], files["LETTER.TXT"]);
    EXPECT_EQ(r["EMPTY.DAT"], "");
    EXPECT_EQ(r["BIG.BIN"], files["BIG.BIN"]);
    EXPECT_EQ(r["NOEXT"], files["NOEXT"]);
    EXPECT_EQ(r["INNER.TXT"], files["SUB/INNER.TXT"]);
    EXPECT_EQ(r["DEEPEST.DOC"], files["SUB/DEEP/DEEPEST.DOC"]);
}

// The disk as a DMK file, which keeps no data rate: the entry forces 300 kbit/s (a 96 tpi
// disk in a 1.2 MB drive), and the length of the file's tracks says it reads there.
TEST(Tandy, DmkFileIsReadAtTheRateTheEntryForces) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    std::map<std::string, std::string> files = {{"LETTER.TXT", test::pattern_bytes(3000, 1)},
                                                {"SUB/INNER.TXT", test::pattern_bytes(20000, 4)}};
    auto disk = tandy_disk(files, {"SUB"});
    test::write_file("T.DMK", test::dmk_of(test::tracks_of(disk.bytes, 2, 9, 2, 80), 80, 2, 6250 + 128));
    std::filesystem::create_directory("out");
    auto r = test::run_flox({"--image=T.DMK", "--format=125", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto got = test::files_in(dir.path() / "out");
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got["LETTER.TXT"], files["LETTER.TXT"]);
    EXPECT_EQ(got["INNER.TXT"], files["SUB/INNER.TXT"]);
}

TEST(Tandy, LabelShownEndAndHostileEntries) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 20; ++i) files["F" + std::to_string(i) + ".TXT"] = test::pattern_bytes(100, i);
    auto disk = tandy_disk(files, {});
    // Entry 0 is the label: shown, no file. Entry 17 (sector 6) ends the directory.
    disk.put8(ROOT + 17 * 32, 0);
    // Entry 1: a name that would climb out of the folder, and a size beyond its chain.
    disk.put(ROOT + 32, "../..   /  ");
    test::put32(disk.bytes, ROOT + 32 + 28, 0x7FFFFFFF);
    // Entry 2: a chain that loops on itself, with a size beyond the disk.
    uint16_t cluster = static_cast<uint16_t>(disk.bytes[ROOT + 64 + 26] | disk.bytes[ROOT + 64 + 27] << 8);
    set_fat12(disk.bytes, 512, cluster, cluster);
    test::put32(disk.bytes, ROOT + 64 + 28, 0xFFFFFFFF);
    test::write_file("IMG", disk.bytes);
    auto result = test::run_flox({"--image=IMG", "--format=125"});
    EXPECT_PRED1(test::ended_cleanly, result.code);
    EXPECT_NE(result.output.find("TANDYDSK.   "), std::string::npos) << result.output;
    auto out = test::files_in(".");
    out.erase("IMG");
    // The two files whose chains end before their sizes are told in the damage report.
    const std::string report = out["FLOX-DAMAGE.TXT"];
    out.erase("FLOX-DAMAGE.TXT");
    EXPECT_NE(report.find("of 2147483647 bytes\n"), std::string::npos) << report;
    EXPECT_NE(report.find("of 4294967295 bytes\n"), std::string::npos) << report;
    EXPECT_EQ(out.size(), 16u);  // entries 1 to 16
    for (const auto& [name, data] : out) {
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_LE(data.size(), 2048u) << name;
    }
}

}  // namespace
