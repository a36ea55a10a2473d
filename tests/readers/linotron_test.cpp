// Linotron 202 disks (a CP/M-like directory of 64 entries at cylinder 4, 2 KB blocks) from a
// fixture writer and from cpmtools, in both ways of numbering the extents.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "linear_cpm_disk.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;
using test::name11;

// The directory starts 128 sectors in, at byte 32,768. Its 64 entries fill block 0 exactly, so
// file blocks start at 1. The disk has room for 144 blocks, so a block number fits in one byte.
test::LinearCpmDisk linotron_disk() { return test::LinearCpmDisk(128, 256, 1280, 2048, 64); }

Files run_linotron(std::vector<uint8_t>& image) {
    test::write_file("in.img", image);
    auto r = test::run_flox({"--image=in.img", "--format=221"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files files = test::files_in(std::filesystem::current_path());
    files.erase("in.img");
    return files;
}

// Up to count block numbers starting at from, fewer at the end of the list: of 20 blocks, slots(o,
// 16, 8) gives the last 4. from must not be past the end, or the range would run backwards.
std::vector<uint8_t> slots(const std::vector<uint8_t>& blocks, size_t from, size_t count) {
    return {blocks.begin() + static_cast<long>(from), blocks.begin() + static_cast<long>(std::min(blocks.size(), from + count))};
}

TEST(Linotron, NamesTypesAndWhatIsSkipped) {
    test::TempDir dir;
    auto disk = linotron_disk();
    // 3000 bytes take two blocks and 24 records of 128 bytes, 2048 bytes one block and 16 records,
    // 10 bytes one block and one record.
    const std::string a = test::pattern_bytes(3000, 1), b = test::pattern_bytes(2048, 2), c = test::pattern_bytes(10, 3);
    disk.set_entry(0, 0, name11("JOB", ""), 0, 24, disk.add_blocks(a));
    disk.set_entry(1, 0, name11("JOB", "TXT"), 0, 16, disk.add_blocks(b));
    disk.set_entry(2, 0, name11("PROG", "COM"), 0, 1, disk.add_blocks(c));
    // Only the upper-case COM entry is passed over; the same name in lower case comes out.
    disk.set_entry(3, 0, name11("prog", "com"), 0, 1, disk.add_blocks(c));
    disk.set_entry(4, 0, name11(".HIDDEN", "TXT"), 0, 1, disk.add_blocks(c));
    disk.set_entry(5, 0xE5, name11("OLD", "TXT"), 0, 1, disk.add_blocks(c));
    disk.set_entry(6, 7, name11("USER7", "X"), 0, 1, disk.add_blocks(c));  // any user number
    // A blank type becomes .lin. Files are expected in whole blocks, the 1Ah padding included; b
    // fills its block exactly and needs none.
    Files expected = {{"JOB.lin", disk.whole_blocks(a)},
                      {"JOB.TXT", b},
                      {"prog.com", disk.whole_blocks(c)},
                      {"USER7.X", disk.whole_blocks(c)}};
    const Files out = run_linotron(disk.bytes());
    EXPECT_EQ(out, expected);
    // The pieces listed by the parse must give the same contents as the files written; names are
    // not compared.
    EXPECT_EQ(disk.rebuilt(221, 256), test::sorted_contents(out));
}

TEST(Linotron, ExtentsAreJoinedIntoTheirFileWhicheverWayTheyAreNumbered) {
    test::TempDir dir;
    auto disk = linotron_disk();
    // 0, 1, 2: one logical extent an entry; 1, 3: two an entry (32 KB); 1 before 0 in the
    // directory; a deleted extent between live ones is never joined.
    const std::string ones = test::pattern_bytes(40000, 4), odds = test::pattern_bytes(70000, 5),
                      back = test::pattern_bytes(20000, 6);
    // 20 blocks, split 8, 8 and 4: an entry that covers one extent uses only half of its 16 slots.
    auto o = disk.add_blocks(ones);
    disk.set_entry(0, 0, name11("ONES", "TXT"), 0, 0x80, slots(o, 0, 8));
    disk.set_entry(1, 0, name11("ONES", "TXT"), 1, 0x80, slots(o, 8, 8));
    disk.set_entry(2, 0, name11("ONES", "TXT"), 2, 0x48, slots(o, 16, 8));
    auto d = disk.add_blocks(odds);
    // With 16 blocks an entry covers extents 0 and 1 and carries the higher number, so the file
    // starts at 1 with no extent 0 in the directory.
    disk.set_entry(3, 0, name11("ODDS", "TXT"), 1, 0x80, slots(d, 0, 16));
    // Placed ahead of the live extent 3 and bearing the same number, so a search that ignored the
    // deletion mark would pick this one first.
    disk.set_entry(4, 0xE5, name11("ODDS", "TXT"), 3, 0x80, {disk.add_block("deleted")});
    disk.set_entry(5, 0, name11("ODDS", "TXT"), 3, 0x80, slots(d, 16, 16));
    disk.set_entry(6, 0, name11("ODDS", "TXT"), 4, 0x24, slots(d, 32, 16));
    auto k = disk.add_blocks(back);
    // 20,000 bytes take 10 blocks. The last two are entered first, so joining in directory order
    // would put the end of the file before its start.
    disk.set_entry(7, 0, name11("BACK", ""), 1, 0x1C, slots(k, 8, 8));
    disk.set_entry(8, 0, name11("BACK", ""), 0, 0x80, slots(k, 0, 8));
    Files expected = {{"ONES.TXT", disk.whole_blocks(ones)},
                      {"ODDS.TXT", disk.whole_blocks(odds)},
                      {"BACK.lin", disk.whole_blocks(back)}};
    const Files out = run_linotron(disk.bytes());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(disk.rebuilt(221, 256), test::sorted_contents(out));
}

TEST(Linotron, AMissingExtentEndsTheFileAndLaterOnesComeOutApart) {
    test::TempDir dir;
    auto disk = linotron_disk();
    // 16,384 bytes fill extent 0 to its last record, which is what makes a following extent worth
    // looking for; 5000 bytes take three blocks.
    const std::string first = test::pattern_bytes(16384, 7), third = test::pattern_bytes(5000, 8);
    // A full extent 0 with neither 1 nor 2 after it; extent 3 is kept as a file of its own.
    disk.set_entry(0, 0, name11("GAP", "TXT"), 0, 0x80, disk.add_blocks(first));
    disk.set_entry(1, 0, name11("GAP", "TXT"), 3, 0x28, disk.add_blocks(third));
    Files got = run_linotron(disk.bytes());
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(got["GAP.TXT"] == first);
    // The name GAP.TXT is already taken, so the second file is expected under a numbered type.
    EXPECT_TRUE(got["GAP.001"] == disk.whole_blocks(third));
}

TEST(Linotron, DisksWrittenByCpmtools) {
    if (!test::have_tool("mkfs.cpm") || !test::have_tool("cpmcp")) GTEST_SKIP() << "cpmtools missing";
    // The same layout as linotron_disk(): 80 tracks of 16 sectors are 1280 sectors, and 8 boot
    // tracks put the directory at sector 128.
    const char* common = "  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 2048\n  maxdir 64\n  skew 0\n"
                         "  boottrk 8\n  os 2.2\n";
    // With logicalextents 1 an entry covers 16 KB and extents count 0, 1, 2. Without it cpmtools
    // fills all 16 slots, 32 KB or two extents an entry.
    const std::string diskdefs = std::string("diskdef lino1\n") + common + "  logicalextents 1\nend\n\n" +
                                 "diskdef lino2\n" + common + "end\n";
    const std::map<std::string, std::string> inputs = {
        {"EMPTY.DAT", ""},
        {"ONE.DAT", test::pattern_bytes(1, 11)},
        {"FULL.TXT", test::pattern_bytes(16384, 12)},
        {"MID.TXT", test::pattern_bytes(40000, 13)},
        {"LONG", test::pattern_bytes(100000, 14)},
        {"TOOL.COM", test::pattern_bytes(300, 15)},
    };
    for (const char* def : {"lino1", "lino2"}) {
        SCOPED_TRACE(def);
        test::TempDir dir;
        std::filesystem::create_directory("tool");
        // cpmtools looks for a file named diskdefs in the current directory, hence the cd before
        // the commands.
        test::write_file("tool/diskdefs", diskdefs);
        std::string names;
        for (const auto& [name, data] : inputs) {
            test::write_file("tool/" + name, data);
            names += " " + name;
        }
        std::string f = std::string(" -f ") + def + " ";
        // An assertion, since nothing after it makes sense without the image.
        ASSERT_EQ(test::shell("cd tool && mkfs.cpm" + f + "in.img && cpmcp" + f + "in.img" + names + " 0:"), 0);
        std::string image = test::read_file("tool/in.img");
        // Removed before the run so that the inputs are not taken for outputs.
        std::filesystem::remove_all("tool");
        std::vector<uint8_t> bytes(image.begin(), image.end());
        // The image file may end before the disk does, so it is filled up with zeros to the full
        // 327,680 bytes.
        bytes.resize(1280 * 256);
        Files got = run_linotron(bytes);
        EXPECT_EQ(got.size(), inputs.size() - 1);  // the program file stays on the disk
        for (const auto& [name, data] : inputs) {
            if (name == "TOOL.COM") continue;
            std::string out = name == "LONG" ? "LONG.lin" : name;
            // Has to come before got[out], which would add the missing name.
            ASSERT_TRUE(got.count(out)) << out;
            // Rounded up to whole blocks: 1 byte gives 2048, 40,000 give 40,960, and the empty
            // file stays at 0.
            EXPECT_EQ(got[out].size(), (data.size() + 2047) / 2048 * 2048) << out;
            // Only the file's own bytes are compared, not what follows them in the last block.
            EXPECT_TRUE(got[out].substr(0, data.size()) == data) << out;
        }
    }
}

TEST(Linotron, NamesAsStoredStayInTheFolder) {
    test::TempDir dir;
    std::filesystem::create_directory("inner");
    // Running one level down means that a name climbing out with ".." would land in the temporary
    // folder, where the last check would find it.
    std::filesystem::current_path("inner");
    auto disk = linotron_disk();
    disk.set_entry(0, 0, name11("X/../..", "/.."), 0, 1, {disk.add_block("1")});
    disk.set_entry(1, 0, name11("/ETC/PW", ""), 0, 1, {disk.add_block("2")});
    disk.set_entry(2, 0, name11("\x01\x7F", "\x1B"), 0, 1, {disk.add_block("3")});
    Files got = run_linotron(disk.bytes());
    EXPECT_EQ(got.size(), 3u);
    std::filesystem::current_path(dir.path());
    // The three files are in inner, so the folder above must hold none.
    EXPECT_EQ(test::files_in(dir.path()).size(), 0u);
}

TEST(Linotron, GarbageDirectoriesNeitherCrashNorHang) {
    for (char fill : {'\x00', '\x01', '\x80', '\xFF'}) {
        SCOPED_TRACE(static_cast<int>(fill));
        test::TempDir dir;
        std::vector<uint8_t> image(1280 * 256, static_cast<uint8_t>(fill));
        Files got = run_linotron(image);
        size_t total = 0;
        for (const auto& [name, bytes] : got) total += bytes.size();
        // The same blocks named by many entries must not add up to more than the disk holds.
        EXPECT_LE(total, 1280u * 256);
    }
}

}  // namespace
