// MS-DOS floppies made by mtools, an independent writer of the format, read back byte for byte.
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include "dos_image.h"
#include "fake_drive.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// kilobytes chooses what mformat makes; the numbers after it are what expect_layout() then
// requires of the boot sector.
struct DosGeometry {
    const char* format;  // catalogue code
    int kilobytes;       // mformat -f
    int sectors_per_cluster, root_entries, fat_sectors, sectors_per_track, heads;
};

// Tests pick rows by index, 1 for 360 KB and 4 for 1.44 MB, and spell out the matching format code
// themselves, so the order matters.
const DosGeometry GEOMETRIES[] = {
    {"405", 180, 1, 64, 2, 9, 1},    {"513", 360, 2, 112, 2, 9, 2},   {"515", 720, 2, 112, 3, 9, 2},
    {"514", 1200, 1, 224, 7, 15, 2}, {"516", 1440, 1, 224, 9, 18, 2},
};

// The boot-sector fields that decide where the reader's fixed layout must find things.
void expect_layout(const std::string& image, const DosGeometry& g) {
    std::string b = test::read_file(image);
    // A failed ASSERT leaves this function but not the calling test.
    ASSERT_GE(b.size(), 64u);
    // char may be signed; without the cast a byte of F0h would spread its sign bit into the 16-bit
    // value.
    auto u8 = [&](size_t at) { return static_cast<uint8_t>(b[at]); };
    // Little-endian, as all numbers in the boot sector: 00 02 gives 512.
    auto u16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
    EXPECT_EQ(u16(11), 512);
    EXPECT_EQ(u8(13), g.sectors_per_cluster);
    // One reserved sector and two tables fix the rest. On 1.44 MB the tables start at sectors 1
    // and 10, the root at 19, and its 224 entries of 32 bytes take 14 sectors, so data starts at
    // 33. Tests below use these numbers directly.
    EXPECT_EQ(u16(14), 1);
    EXPECT_EQ(u8(16), 2);
    EXPECT_EQ(u16(17), g.root_entries);
    EXPECT_EQ(u16(22), g.fat_sectors);
    EXPECT_EQ(u16(24), g.sectors_per_track);
    EXPECT_EQ(u16(26), g.heads);
    EXPECT_EQ(b.size(), static_cast<size_t>(g.kilobytes) * 1024);
}

std::string sh_quote(const fs::path& p) { return test::sh_quote(p.string()); }

// Makes an image with mtools from the files in dir/in; returns the image's path.
std::string make_image(const fs::path& dir, const DosGeometry& g, const std::map<std::string, std::string>& files,
                       const std::vector<std::string>& commands = {}) {
    fs::create_directories(dir / "in");
    std::string image = (dir / "disk.img").string();
    fs::remove(image);
    // The label has 10 characters and is stored as 8 + 3, which is why it is later looked for as
    // DISKLABE.L.
    std::string cmd = "mformat -C -f " + std::to_string(g.kilobytes) + " -v DISKLABEL -i " + sh_quote(image) + " ::";
    EXPECT_EQ(test::shell(cmd), 0);
    // The map gives the files in name order, and mcopy fills a fresh disk in that order. Tests
    // that name cluster numbers rely on it.
    for (const auto& [name, data] : files) {
        test::write_file(dir / "in" / name, data);
        EXPECT_EQ(test::shell("mcopy -i " + sh_quote(image) + " " + sh_quote(dir / "in" / name) + " ::"), 0);
    }
    // Run after the files are copied, so a command can delete one of them.
    for (const auto& command : commands) {
        // The image option goes in after the program name: "mdel ::GONE.TXT" runs as mdel -i image
        // ::GONE.TXT. A command must therefore contain a space.
        EXPECT_EQ(test::shell("MTOOLS_NO_VFAT=1 " + command.substr(0, command.find(' ')) + " -i " + sh_quote(image) +
                              command.substr(command.find(' '))),
                  0);
    }
    return image;
}

class MsdosReader : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running.
    void SetUp() override {
        if (!test::have_tool("mformat")) GTEST_SKIP() << "mtools missing";
    }
    // A new one for each test. The tests use "--output=out" and dir.path() / "out" for the same
    // folder, so they need it to be the current directory.
    test::TempDir dir;
};

TEST_F(MsdosReader, EveryGeometryGivesEveryFileByteForByte) {
    for (const auto& g : GEOMETRIES) {
        SCOPED_TRACE(g.format);
        // Leftovers of the previous geometry would add to the count, and make new files take
        // counter names.
        fs::remove_all(dir.path() / "in");
        fs::remove_all(dir.path() / "out");
        size_t cluster = 512u * static_cast<size_t>(g.sectors_per_cluster);
        // Sizes sit on and beside the sector and cluster limits. With clusters of 1024 bytes
        // SEVERAL.BIN has 5137 bytes, five full clusters and 17 bytes in a sixth. LARGE.DAT is a
        // third of the disk, 491,520 bytes on 1.44 MB, so its chain reaches far into the table.
        std::map<std::string, std::string> files = {
            {"EMPTY.TXT", ""},
            {"ONE.BIN", test::pattern_bytes(1, 1)},
            {"S511.BIN", test::pattern_bytes(511, 2)},
            {"S512.BIN", test::pattern_bytes(512, 3)},
            {"S513.BIN", test::pattern_bytes(513, 4)},
            {"CLUSTER.BIN", test::pattern_bytes(cluster, 5)},
            {"SEVERAL.BIN", test::pattern_bytes(cluster * 5 + 17, 6)},
            {"LARGE.DAT", test::pattern_bytes(g.kilobytes * 1024 / 3, 7)},
            {"NOEXT", "no extension\r\n"},
            {"!#$%&-@^", "marks"},
            {"_{}~.$&!", "more marks"},
            {"`X.Y", "grave accent"},
            {"GONE.TXT", "deleted before reading"},
        };
        std::string image = make_image(dir.path(), g, files, {"mmd ::SUB", "mdel ::GONE.TXT"});
        expect_layout(image, g);
        // Still in the image as a deleted entry, so it must not be expected; the count at the end
        // would show it.
        files.erase("GONE.TXT");

        auto r = test::run_flox({"--image=" + image, "--format=" + std::string(g.format), "--output=out"});
        EXPECT_EQ(r.code, 0) << r.output;
        auto got = test::files_in(dir.path() / "out");
        for (const auto& [name, data] : files) {
            // Checked with count first, since got[name] would insert an empty item and EMPTY.TXT
            // would then seem to be there.
            ASSERT_TRUE(got.count(name)) << name << "\n" << r.output;
            EXPECT_EQ(got[name], data) << name;
        }
        // The volume label comes out as an empty file, the subdirectory as a folder, the
        // deleted file not at all.
        ASSERT_TRUE(got.count("DISKLABE.L"));
        EXPECT_EQ(got["DISKLABE.L"], "");
        EXPECT_TRUE(fs::is_directory(dir.path() / "out/SUB"));
        // The extra one is the label. SUB is a folder and is not among the files counted.
        EXPECT_EQ(got.size(), files.size() + 1);
    }
}

TEST_F(MsdosReader, SameNameTwiceAndRunsIntoAFullFolderKeepEveryFile) {
    const DosGeometry& g = GEOMETRIES[4];
    std::string image = make_image(dir.path(), g, {{"AB.TXT", "first"}, {"AXB.TXT", "second"}});
    // A byte outside the name set is dropped, so A<82h>B.TXT also becomes AB.TXT.
    std::string bytes = test::read_file(image);
    // Directory entries hold the name as 8 + 3 bytes padded with spaces, without the dot.
    auto at = bytes.find("AXB     TXT");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 1] = '\x82';
    test::write_file(image, bytes);

    fs::create_directories(dir.path() / "out");
    // Takes the first counter name, so the second AB.TXT from the disk has to go on to AB.002.
    test::write_file(dir.path() / "out" / "AB.001", "the user's own file");
    auto r = test::run_flox({"--image=" + image, "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0);
    auto got = test::files_in(dir.path() / "out");
    EXPECT_EQ(got["AB.TXT"], "first");
    EXPECT_EQ(got["AB.001"], "the user's own file");
    EXPECT_EQ(got["AB.002"], "second");

    // A second run keeps every file of the first and adds counter copies.
    r = test::run_flox({"--image=" + image, "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0);
    auto again = test::files_in(dir.path() / "out");
    // The first run's files must be unchanged, the user's own among them.
    for (const auto& [name, data] : got) EXPECT_EQ(again[name], data) << name;
    EXPECT_EQ(again.size(), got.size() + 3);  // label, AB.TXT, A<82h>B.TXT once more
}

// Two chains that run into one (a damaged FAT): both files keep the shared clusters, as DOS
// would read them; which of them the data belongs to is the user's to judge.
TEST_F(MsdosReader, CrossLinkedFilesBothKeepTheSharedClusters) {
    const std::string a = test::pattern_bytes(5 * 512, 1), b = test::pattern_bytes(3 * 512, 2);
    std::string bytes = test::read_file(make_image(dir.path(), GEOMETRIES[4], {{"A.BIN", a}, {"B.BIN", b}}));
    // A holds clusters 2-6, B 7-9; B's chain now runs 7 -> 4 -> 5 -> 6 with A's tail.
    auto set = [&](uint16_t k, uint16_t v) {
        // The two tables of a 1.44 MB disk start at sectors 1 and 10. Both are changed so that
        // they still agree.
        for (size_t fat : {512u, 10u * 512}) {
            // Entries are 12 bits, so entry k starts at byte k * 1.5. For k = 7 that is byte 10.
            size_t at = fat + k * 3u / 2;
            auto w = static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
            // An odd entry has the upper 12 bits of the pair, an even one the lower 12; the other
            // 4 bits belong to a neighbour and are kept. Setting 7 to 4 puts 004h above the low
            // nibble of byte 10.
            w = (k & 1) ? static_cast<uint16_t>((w & 0x000F) | v << 4) : static_cast<uint16_t>((w & 0xF000) | v);
            bytes[at] = static_cast<char>(w & 0xFF);
            bytes[at + 1] = static_cast<char>(w >> 8);
        }
    };
    set(7, 4);
    auto entry = bytes.find("B       BIN");
    ASSERT_NE(entry, std::string::npos);
    // B's chain is now four clusters long, 7, 4, 5 and 6, and the size must cover them or the
    // reader would stop after three. 2048 is stored as 00 08 00 00.
    for (int k = 0; k < 4; ++k) bytes[entry + 28 + k] = static_cast<char>((4 * 512) >> (8 * k) & 0xFF);
    test::write_file(dir.path() / "cross.img", bytes);
    auto r = test::run_flox({"--image=cross.img", "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(test::read_file(dir.path() / "out/A.BIN"), a);
    // Cluster 4 is the third of A, so the shared part starts at A's byte 1024 and is 1536 bytes
    // long.
    EXPECT_EQ(test::read_file(dir.path() / "out/B.BIN"), b.substr(0, 512) + a.substr(2 * 512, 3 * 512));
}

TEST_F(MsdosReader, DriveIsAskedForWhenNoneWasGiven) {
    std::string image = make_image(dir.path(), GEOMETRIES[1], {{"X.TXT", "x"}});
    // No drive or image on the command line: the answers are F for a file, then its path.
    auto r = test::run_flox({"/513"}, "F\n" + image + "\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("Load the disk (or hit F for a file)."), std::string::npos);
    // Without --output the file is looked for in the current folder.
    EXPECT_EQ(test::read_file("X.TXT"), "x");
}

// Disks as later DOS and Windows write them: long names, folders, dates (mtools keeps
// what it copies, -m its modification time).
std::time_t mtime_of(const fs::path& p) {
    struct stat st {};
    // A path that cannot be examined gives 0, which does not match the 1991 date the tests expect.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// The local time 14 March 1991 10:20:30, which a DOS date holds exactly (2-second steps).
std::time_t local_1991() {
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 91 and 2 mean March 1991.
    tm.tm_year = 91;
    tm.tm_mon = 2;
    tm.tm_mday = 14;
    tm.tm_hour = 10;
    tm.tm_min = 20;
    tm.tm_sec = 30;
    // Lets mktime work out whether summer time applied. A DOS date has no time zone, so the
    // comparison has to be in local time.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void set_mtime(const fs::path& p, std::time_t when) {
    // The first is the access time, the second the modification time.
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

TEST_F(MsdosReader, LongNamesFoldersAndDatesComeOutAsStored) {
    const fs::path in = dir.path() / "tree";
    fs::create_directories(in / "Letters 1987" / "Old ones");
    // The names cover long ones with spaces and a comma, plain 8.3 ones, and an accented letter in
    // UTF-8, at three depths of the tree.
    const std::map<std::string, std::string> files = {
        {"My Long Letter.txt", test::pattern_bytes(3000, 1)},
        {"SHORT.TXT", "short name\r\n"},
        {"Letters 1987/Dear John, again.txt", test::pattern_bytes(700, 2)},
        {"Letters 1987/INNER.TXT", "inner"},
        {"Letters 1987/Old ones/caf\xc3\xa9 menu.doc", test::pattern_bytes(1500, 3)},
    };
    for (const auto& [name, data] : files) {
        test::write_file(in / name, data);
        set_mtime(in / name, local_1991());
    }
    // Folders are dated after all files are written, because creating a file in a folder changes
    // the folder's time.
    for (const char* folder : {"Letters 1987/Old ones", "Letters 1987"}) set_mtime(in / folder, local_1991());
    std::string image = (dir.path() / "lfn.img").string();
    // Inside the tree, * gives the top-level names without a path in front; -s then copies the
    // folders with their contents.
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i " + sh_quote(image) + " :: && cd " + sh_quote(in) +
                          " && mcopy -s -m -i " + sh_quote(image) + " * ::"),
              0);
    auto r = test::run_flox({"--image=" + image, "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    size_t found = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "out")) {
        // Folders keep their dates too, though their files were written into them later.
        if (e.is_directory()) {
            EXPECT_EQ(mtime_of(e.path()), local_1991()) << e.path();
        }
        // Folders have had their date checked and are not counted.
        if (!e.is_regular_file()) continue;
        ++found;
        std::string rel = fs::relative(e.path(), dir.path() / "out").string();
        ASSERT_TRUE(files.count(rel)) << rel << "\n" << r.output;
        EXPECT_EQ(test::read_file(e.path()), files.at(rel)) << rel;
        EXPECT_EQ(mtime_of(e.path()), local_1991()) << rel;
    }
    // No file for the long-name pieces themselves.
    EXPECT_EQ(found, files.size());
}

TEST_F(MsdosReader, DamagedLongNamesFallBackToTheShortName) {
    std::string image = (dir.path() / "lfn.img").string();
    test::write_file(dir.path() / "My Long Letter.txt", "letter");
    test::write_file(dir.path() / "Another long one.txt", "another");
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i " + sh_quote(image) + " :: && mcopy -i " + sh_quote(image) + " " +
                          sh_quote(dir.path() / "My Long Letter.txt") + " " +
                          sh_quote(dir.path() / "Another long one.txt") + " ::"),
              0);
    std::string bytes = test::read_file(image);
    // The first file's piece carries a checksum that no longer fits its short entry; the
    // second file's short name was changed under its long name (as an old DOS renaming it would).
    auto first = bytes.find("MYLONG~1TXT");
    auto second = bytes.find("ANOTHE~1TXT");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    // The piece directly before the short entry is 32 bytes back and holds the checksum at byte
    // 13. Flipping bits with 55h is certain to change it.
    bytes[first - 32 + 13] = static_cast<char>(bytes[first - 32 + 13] ^ 0x55);
    // The checksum is computed over the 11 bytes of the short name, so this one change makes the
    // stored value wrong for the whole long name.
    bytes[second] = 'X';
    test::write_file(image, bytes);
    auto r = test::run_flox({"--image=" + image, "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto got = test::files_in(dir.path() / "out");
    // The rejected pieces must not come out as files of their own.
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got["MYLONG~1.TXT"], "letter");
    EXPECT_EQ(got["XNOTHE~1.TXT"], "another");
}

TEST_F(MsdosReader, FoldersJoinExistingOnesAndStepAroundFilesAndLinks) {
    std::string image = (dir.path() / "d.img").string();
    ASSERT_TRUE(test::make_dos_image(image, 1440, {{"KEEP\\A.TXT", "a"}, {"FILE\\B.TXT", "b"}, {"LINK\\C.TXT", "c"}}));
    // Three things stand in the way under the disk's folder names: a real folder, which is joined,
    // and a file and a link, which are not.
    fs::create_directories(dir.path() / "out/KEEP");
    fs::create_directories(dir.path() / "elsewhere");
    test::write_file(dir.path() / "out/KEEP/A.TXT", "the user's own");
    test::write_file(dir.path() / "out/FILE", "a file in the way");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "out/LINK");
    auto r = test::run_flox({"--image=" + image, "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file(dir.path() / "out/KEEP/A.TXT"), "the user's own");
    auto keep = test::files_in(dir.path() / "out/KEEP");
    EXPECT_EQ(keep.size(), 2u);
    // The number runs on from clash to clash instead of restarting for each name: A.001, then
    // FILE.002 and LINK.003, although FILE.001 and LINK.001 are free.
    EXPECT_EQ(keep["A.001"], "a");
    EXPECT_EQ(test::read_file(dir.path() / "out/FILE"), "a file in the way");
    EXPECT_EQ(test::read_file(dir.path() / "out/FILE.002/B.TXT"), "b");
    // Nothing may be written through the link.
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
    EXPECT_EQ(test::read_file(dir.path() / "out/LINK.003/C.TXT"), "c");
}

// Only a real directory (DOS begins each with ".") becomes a folder: an entry that merely
// carries the directory bit, as damaged or random directories have them, is a file.
TEST_F(MsdosReader, AnEntryWhoseClusterIsNoDirectoryComesOutAsAFile) {
    std::string image = (dir.path() / "d.img").string();
    ASSERT_TRUE(test::make_dos_image(image, 1440, {{"SUB\\A.TXT", "a"}}));
    std::string bytes = test::read_file(image);
    // The "." entry at the start of SUB's cluster: a dot, ten spaces and the directory attribute
    // 10h. The ".." entry has one space fewer and does not match.
    auto dot = bytes.find(".          \x10");
    ASSERT_NE(dot, std::string::npos);
    // SUB's own entry in the root still carries the directory bit; only the content of its cluster
    // now speaks against it.
    bytes[dot] = 'X';
    test::write_file(image, bytes);
    auto r = test::run_flox({"--image=" + image, "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out/SUB")) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "out/A.TXT"));
}

TEST_F(MsdosReader, AnInvalidDateLeavesTheFilesOwnTime) {
    std::string image = (dir.path() / "d.img").string();
    ASSERT_TRUE(test::make_dos_image(image, 1440, {{"A.TXT", "a"}}));
    std::string bytes = test::read_file(image);
    auto at = bytes.find("A       TXT");
    ASSERT_NE(at, std::string::npos);
    // Bytes 24 and 25 are the date. Zero means month 0 and day 0, which no calendar has.
    bytes[at + 24] = bytes[at + 25] = 0;  // no date
    test::write_file(image, bytes);
    std::time_t before = std::time(nullptr);
    auto r = test::run_flox({"--image=" + image, "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    // The file must carry the time of the run. A zero date taken as it stands would land around
    // 1980. One second is allowed for clocks that round differently.
    EXPECT_GE(mtime_of(dir.path() / "out/A.TXT"), before - 1);
}

// Hostile images end quickly, write nothing outside the folder and nothing larger than the disk.
TEST_F(MsdosReader, CorruptImagesEndCleanly) {
    const DosGeometry& g = GEOMETRIES[4];
    // 5000 bytes take ten clusters, 2 to 11.
    std::string clean = test::read_file(make_image(dir.path(), g, {{"A.BIN", test::pattern_bytes(5000, 9)}}));
    // The result is used unchecked, so the entry must still be intact when a case calls this.
    auto root_entry = [&](std::string& b) { return b.find("A       BIN"); };

    struct Case {
        const char* name;
        // std::function, because some of the cases capture root_entry.
        std::function<void(std::string&)> spoil;
    };
    // The loop sets entry 2 of the first table to 2, so A.BIN's first cluster leads to itself. The
    // cluster 0FF0h is 4080, while the disk ends at 2848. Cut to 20,000 bytes, the image keeps
    // 3104 of the file's 5000, since data starts at 16,896. Sectors 19 to 32 are the root
    // directory.
    const Case cases[] = {
        {"FAT loops on itself", [](std::string& b) { b[512 + 3] = 0x02; b[512 + 4] = 0x00; }},
        {"first cluster beyond the disk",
         [&](std::string& b) { auto e = root_entry(b); b[e + 26] = '\xF0'; b[e + 27] = 0x0F; }},
        {"size of 4 GB", [&](std::string& b) { auto e = root_entry(b); for (int i = 28; i < 32; ++i) b[e + i] = '\xFF'; }},
        {"image cut short", [](std::string& b) { b.resize(20000); }},
        {"random bytes", [](std::string& b) { b = test::pattern_bytes(b.size(), 77); }},
        {"every directory byte FFh", [](std::string& b) { std::fill(b.begin() + 19 * 512, b.begin() + 33 * 512, '\xFF'); }},
        {"every root entry cross-linked to one chain over the whole disk",
         [](std::string& b) {
             // 2880 sectors less the 33 before the data, at one sector a cluster; they are
             // numbered 2 to 2848.
             const uint32_t clusters = 2847;
             for (size_t fat : {512u, 10u * 512}) {
                 for (uint32_t c = 2; c < 2 + clusters; ++c) {
                     // Each cluster leads to the one after it, and the last, 2848, gets the end
                     // mark FFFh.
                     uint32_t next = c + 1 < 2 + clusters ? c + 1 : 0xFFF;
                     size_t at = fat + c * 3 / 2;
                     auto lo = static_cast<uint8_t>(b[at]), hi = static_cast<uint8_t>(b[at + 1]);
                     // An odd entry begins in the upper half of the first byte: cluster 3 with
                     // next 4 puts 40h there and 0 in the second byte. The lower half belongs to
                     // cluster 2.
                     if (c & 1) {
                         lo = static_cast<uint8_t>((lo & 0x0F) | (next << 4 & 0xF0));
                         hi = static_cast<uint8_t>(next >> 4);
                     } else {
                         // An even entry is a whole byte and the lower half of the next: cluster 2
                         // with next 3 writes 03h and clears that half.
                         lo = static_cast<uint8_t>(next);
                         hi = static_cast<uint8_t>((hi & 0xF0) | (next >> 8 & 0x0F));
                     }
                     b[at] = static_cast<char>(lo);
                     b[at + 1] = static_cast<char>(hi);
                 }
             }
             // 224 entries fill the root completely. Each claims 1,457,664 bytes, together more
             // than 326 million, if the reader did not limit what it writes.
             for (size_t i = 0; i < 224; ++i) {
                 std::string e = "F" + std::to_string(1000 + i) + "   BIN";
                 // 11 bytes of name, attribute 20h, 14 zeros and first cluster 2 at byte 26; the
                 // size completes the 32 bytes. The lengths are given because a plain literal
                 // would end at its zero byte.
                 e += std::string("\x20", 1) + std::string(14, '\0') + std::string("\x02\0", 2);
                 for (int k = 0; k < 4; ++k) e += static_cast<char>(clusters * 512 >> (8 * k) & 0xFF);
                 std::copy(e.begin(), e.end(), b.begin() + static_cast<long>(19 * 512 + 32 * i));
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils a fresh copy, so the faults do not add up.
        std::string bytes = clean;
        c.spoil(bytes);
        test::write_file(dir.path() / "bad.img", bytes);
        fs::remove_all(dir.path() / "out");
        auto r = test::run_flox({"--image=bad.img", "--format=516", "--output=out"});
        // The exit code may report damage here, so it is not required to be 0.
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        uintmax_t total = 0;
        // The iterator throws if the folder is missing, so out must exist even when the disk gives
        // nothing.
        for (const auto& e : fs::recursive_directory_iterator(dir.path() / "out")) {
            EXPECT_TRUE(e.is_regular_file() || e.is_directory()) << e.path();
            if (e.is_regular_file()) total += e.file_size();
        }
        // However its entries share their clusters, the disk goes out at most four times.
        EXPECT_LE(total, 4u * 1474560u);
        // Anything with another name beside these four would have been written outside the output
        // folder.
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_TRUE(e.path().filename() == "out" || e.path().filename() == "in" ||
                        e.path().filename() == "disk.img" || e.path().filename() == "bad.img")
                << e.path();
    }
}

// The tree below a folder: relative path to contents ("/" for a folder), modification time.
struct TreeItem {
    std::string data;
    std::time_t mtime;
    // Content and time must both agree; the path is the map's key and is compared separately.
    bool operator==(const TreeItem& o) const { return data == o.data && mtime == o.mtime; }
};
std::map<std::string, TreeItem> tree_of(const fs::path& root) {
    std::map<std::string, TreeItem> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        // "/" marks a folder, so an empty folder and an empty file differ in a comparison.
        tree[rel] = {e.is_directory() ? "/" : test::read_file(e.path()), mtime_of(e.path())};
    }
    return tree;
}

// Every file and folder as mcopy -s -m takes them off the image: bytes, names, times.
void expect_tree_as_mtools_gives(const std::string& image, const fs::path& got) {
    // Placed beside the image and emptied first, so that files of an earlier case are not taken
    // for this disk's.
    const fs::path reference = fs::path(image).parent_path() / "mtools-out";
    fs::remove_all(reference);
    fs::create_directories(reference);
    // mtools follows the image's own boot sector, so the image given here must have a sound one.
    // The variable turns off its consistency checks, which unusual layouts could fail.
    ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mcopy -s -m -i " + test::sh_quote(image) + " ::/ " +
                          sh_quote(reference)),
              0);
    auto want = tree_of(reference), have = tree_of(got);
    // Two empty trees would agree and prove nothing.
    ASSERT_FALSE(want.empty());
    for (const auto& [path, item] : want) {
        ASSERT_TRUE(have.count(path)) << path;
        // The size goes first because it prints a short message; the contents are compared as true
        // or false so that a failure does not print whole files.
        EXPECT_EQ(have[path].data.size(), item.data.size()) << path;
        EXPECT_TRUE(have[path].data == item.data) << path;
        EXPECT_EQ(have[path].mtime, item.mtime) << path;
    }
    // The other direction: nothing may come out that mtools does not find.
    for (const auto& [path, item] : have) EXPECT_TRUE(want.count(path)) << "not on the disk: " << path;
}

// A tree of files copied onto an image that mformat made with options, as a DOS user's
// disk holds them: a kernel of 45,450 bytes, a file of a quarter of the disk, long names
// and folders two deep, all dated 1991.
std::string make_tree_image(const fs::path& dir, const std::string& options, size_t disk_bytes) {
    const fs::path in = dir / "tree";
    fs::remove_all(in);
    fs::create_directories(in / "Letters 1987" / "Old ones");
    fs::create_directories(in / "SUB");
    // The sizes make chains of different lengths at each cluster size. 45,450 bytes need 89
    // sectors, 4097 is one byte past 8 sectors, and LARGE.DAT grows with the disk, 368,640 bytes
    // on 1.44 MB.
    const std::map<std::string, std::string> files = {
        {"KERNEL.SYS", test::pattern_bytes(45450, 1)},
        {"LARGE.DAT", test::pattern_bytes(disk_bytes / 4, 3)},
        {"EMPTY.TXT", ""},
        {"ONE.BIN", test::pattern_bytes(1, 4)},
        {"Letters 1987/Dear John, again.txt", test::pattern_bytes(700, 5)},
        {"Letters 1987/Old ones/MENU.DOC", test::pattern_bytes(15000, 6)},
        {"SUB/INNER.TXT", test::pattern_bytes(4097, 7)},
    };
    for (const auto& [name, data] : files) {
        test::write_file(in / name, data);
        set_mtime(in / name, local_1991());
    }
    // After the files, whose creation changed the folders' times.
    for (const char* folder : {"Letters 1987/Old ones", "Letters 1987", "SUB"}) set_mtime(in / folder, local_1991());
    const std::string image = (dir / "tree.img").string();
    fs::remove(image);
    // Exported, so that it holds for mcopy as well as mformat. The command changes folder in
    // between, so the image path has to be absolute.
    EXPECT_EQ(test::shell("export MTOOLS_SKIP_CHECK=1; mformat -C " + options + " -i " + sh_quote(image) +
                          " :: && cd " + sh_quote(in) + " && mcopy -s -m -i " + sh_quote(image) + " * ::"),
              0);
    return image;
}

// Disks formatted by other systems than DOS's own FORMAT: the boot sector's layout is
// followed wherever it differs from the format's usual one.
TEST_F(MsdosReader, LayoutOfTheBootSectorIsFollowed) {
    // format is the entry the reader is told to use, options make mformat deviate from it, and
    // bytes is the resulting size, which also sets the size of LARGE.DAT.
    struct Case {
        const char* what;
        const char* format;
        const char* options;
        size_t bytes;
    } const cases[] = {
        {"1.44 MB of 2-sector clusters (FreeDOS)", "516", "-f 1440 -c 2", 1474560},
        {"1.2 MB of 2-sector clusters (FreeDOS)", "514", "-f 1200 -c 2", 1228800},
        {"180 KB of 2-sector clusters (FreeDOS)", "405", "-f 180 -c 2", 184320},
        {"360 KB of 4-sector clusters", "513", "-f 360 -c 4", 368640},
        {"720 KB with a root of 14 sectors", "515", "-f 720 -r 14", 737280},
        {"1.44 MB with tables of 12 sectors", "516", "-f 1440 -L 12", 1474560},
        {"1.44 MB with 4 reserved sectors", "516", "-f 1440 -R 4 -c 2", 1474560},
        {"1.44 MB of 1024-byte sectors", "516", "-f 720 -M 1024", 1474560},
        {"2.88 MB read through the 1.44 MB entry", "516", "-f 2880", 2949120},
        {"800 KB of 10-sector tracks", "515", "-t 80 -h 2 -s 10", 819200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "out");
        std::string image = make_tree_image(dir.path(), c.options, c.bytes);
        // Confirms that the options gave the intended disk: 80 tracks, 2 heads and 10 sectors of
        // 512 bytes are 819,200.
        ASSERT_EQ(fs::file_size(image), c.bytes);
        auto r = test::run_flox({"--image=" + image, "--format=" + std::string(c.format), "--output=out"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        EXPECT_EQ(r.output.find("Damaged"), std::string::npos) << r.output;
        expect_tree_as_mtools_gives(image, dir.path() / "out");
    }
}

// The same in drive mode: a FreeDOS floppy in drive A.
TEST_F(MsdosReader, FloppyInTheDriveIsReadWithItsBootSectorsLayout) {
    std::string image = make_tree_image(dir.path(), "-f 1440 -c 2", 1474560);
    std::string bytes = test::read_file(image);
    // The drive has the ordinary 18 sectors and 2 heads; just the cluster size in the boot sector
    // is unusual.
    test::install_fake_drive().load_image(std::vector<uint8_t>(bytes.begin(), bytes.end()), 512, 18, 2, 1);
    auto r = test::run_flox({"A:", "/516", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    expect_tree_as_mtools_gives(image, dir.path() / "out");
}

// A first sector that only looks like a parameter block is not believed: the format's
// fixed layout reads the disk.
TEST_F(MsdosReader, BootSectorThatDoesNotHoldTogetherLeavesTheFixedLayout) {
    using Bytes = std::string;
    // Plain function pointers are enough, as no case captures anything.
    struct Case {
        const char* what;
        void (*spoil)(Bytes&);
    } const cases[] = {
        {"no block (DOS 1)", [](Bytes& b) { std::fill(b.begin() + 11, b.begin() + 36, '\0'); }},
        {"3 sectors a cluster", [](Bytes& b) { b[13] = 3; }},
        {"sector size 768", [](Bytes& b) { b[11] = 0; b[12] = 3; }},
        {"three tables", [](Bytes& b) { b[16] = 3; }},
        {"twice the sectors the image holds", [](Bytes& b) { b[19] = static_cast<char>(5760 & 0xFF); b[20] = 5760 >> 8; b[13] = 2; }},
        {"tables too small for the clusters", [](Bytes& b) { b[22] = 1; }},
        {"a first table that does not begin as DOS's",
         [](Bytes& b) { b[13] = 2; std::fill(b.begin() + 512, b.begin() + 515, '\0'); }},
    };
    // Made with the format's usual layout, so the fixed layout is right for it and a spoiled value
    // that was believed would misplace the files. Three tables, for example, would move the root
    // from sector 19 to 28. 5760 sectors are stored as 80h 16h, and a table of one sector holds
    // 341 entries for 2847 clusters.
    const std::string clean = test::read_file(make_tree_image(dir.path(), "-f 1440", 1474560));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = clean;
        c.spoil(bytes);
        test::write_file(dir.path() / "tree.img", bytes);
        test::write_file(dir.path() / "clean.img", clean);
        fs::remove_all(dir.path() / "out");
        auto r = test::run_flox({"--image=tree.img", "--format=516", "--output=out"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        // Compared with the clean copy, because mtools would read the spoiled block of tree.img
        // itself.
        expect_tree_as_mtools_gives((dir.path() / "clean.img").string(), dir.path() / "out");
    }
}

// Sets a cluster's entry in both tables of a 1.44 MB image.
void set_fat12_1440(std::string& b, uint16_t cluster, uint16_t value) {
    for (size_t fat : {512u, 10u * 512}) {
        size_t at = fat + cluster * 3u / 2;
        auto w = static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
        // Two entries share the middle one of three bytes: cluster 2 has byte 3 and the lower half
        // of byte 4, cluster 3 the upper half of byte 4 and byte 5. The value must fit 12 bits, or
        // an even cluster would overwrite part of its neighbour.
        w = (cluster & 1) ? static_cast<uint16_t>((w & 0x000F) | value << 4)
                          : static_cast<uint16_t>((w & 0xF000) | value);
        b[at] = static_cast<char>(w & 0xFF);
        b[at + 1] = static_cast<char>(w >> 8);
    }
}

// entry is the byte offset of a 32-byte directory entry, which the caller must have found. The
// cluster is little-endian at bytes 26 and 27.
uint16_t first_cluster(const std::string& b, size_t entry) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[entry + 26]) | static_cast<uint8_t>(b[entry + 27]) << 8);
}

// A copy of the entry at from, named name and of size bytes, in the first free slot at or
// after directory.
void copy_entry(std::string& b, size_t from, size_t directory, const std::string& name, uint32_t size) {
    // Walks in steps of 32 to the first entry that begins with zero. The directory must have one
    // left, and the offset must be the start of an entry.
    size_t spare = directory;
    while (b[spare] != '\0') spare += 32;
    // Attribute, date and first cluster come along, so the copy leads to the same clusters as the
    // original.
    b.replace(spare, 32, b.substr(from, 32));
    // The name must have exactly 11 characters; any other length would shift the rest of the
    // image.
    b.replace(spare, 11, name);
    for (size_t k = 0; k < 4; ++k) b[spare + 28 + k] = static_cast<char>(size >> (8 * k) & 0xFF);
}

// Faults of the tree that the reader steps around: no file is made of them, and the
// damage report names each by its place on the disk.
TEST_F(MsdosReader, StructureFaultsArePassedOverAndTold) {
    struct Case {
        const char* what;
        void (*spoil)(std::string&);
        // Paths as tree_of() gives them, with "/" between folders, unlike the report's "\".
        std::vector<std::string> gone;  // of the clean disk's tree, what no longer comes out
        const char* report;             // the line for it in FLOX-DAMAGE.TXT
    } const cases[] = {
        {"a directory that holds itself",
         [](std::string& b) {
             // "." has SUB's first cluster, so the copy X is a subdirectory of SUB that is SUB. It
             // also starts SUB's cluster, and so serves as the directory to search for a free
             // slot.
             size_t self = b.find(".          \x10");  // SUB's own "." entry
             copy_entry(b, self, self, "X          ", 512);
         },
         {},
         "SUB\\X: directory passed over: its clusters were already read (a loop)\n"},
        {"a directory that holds its parent",
         [](std::string& b) {
             // The second ".." in the image belongs to DEEP and leads to SUB. The entry 32 bytes
             // before it is DEEP's ".", where its cluster begins.
             size_t parent = b.find("..         \x10", b.find("..         \x10") + 1);  // DEEP's ".."
             copy_entry(b, parent, parent - 32, "Y          ", 0);
         },
         {},
         "SUB\\DEEP\\Y: directory passed over: its clusters were already read (a loop)\n"},
        {"two entries of one directory",
         [](std::string& b) {
             // Goes into the root at sector 19, after SUB, with SUB's first cluster. SUB is read
             // first and keeps its files; the second entry is the one reported.
             copy_entry(b, b.find("SUB        \x10"), 19 * 512, "AGAIN      ", 0);
         },
         {},
         "AGAIN: directory passed over: its clusters were already read (a loop)\n"},
        {"a directory chain that runs back into itself",
         [](std::string& b) {
             // The cluster is made its own successor. Cluster c lies in sector 31 + c, because
             // cluster 2 is sector 33.
             uint16_t c = first_cluster(b, b.find("SUB        \x10"));
             set_fat12_1440(b, c, c);
             // Deleted entries to its cluster's end: no end mark stops the walk first.
             for (size_t at = (31u + c) * 512; at < (32u + c) * 512; at += 32)
                 if (b[at] == '\0') b[at] = '\xE5';
         },
         {},
         "SUB: directory cut short: its cluster chain runs into clusters already read\n"},
        {"a directory past the end of a short image",
         [](std::string& b) {
             // The image ends where LATE's own cluster would begin. The files stored before it
             // stay whole.
             size_t late = b.find("LATE       \x10");
             b.resize((31u + first_cluster(b, late)) * 512);
         },
         {"LATE", "LATE/IN.TXT"},
         "LATE: directory not read: its clusters lie past the end of the image\n"},
        {"a chain that ends before its file",
         [](std::string& b) {
             // The file lies in consecutive clusters, so the first plus 19 is its twentieth, and
             // 20 * 512 = 10240 bytes remain before the new end mark.
             size_t kernel = b.find("KERNEL  SYS");
             set_fat12_1440(b, static_cast<uint16_t>(first_cluster(b, kernel) + 19), 0xFFF);
         },
         {"KERNEL.SYS"},
         "KERNEL.SYS: incomplete, its cluster chain ends after 10240 of 45450 bytes\n"},
    };
    const std::string kernel = test::pattern_bytes(45450, 1);
    std::string image = (dir.path() / "clean.img").string();
    // LATE has to lie behind the large file, so that cutting the image there loses nothing else.
    ASSERT_TRUE(test::make_dos_image(image, 1440,
                                     {{"ROOT.TXT", "root"},
                                      {"KERNEL.SYS", kernel},
                                      {"SUB\\A.TXT", test::pattern_bytes(3000, 2)},
                                      {"SUB\\DEEP\\B.TXT", test::pattern_bytes(700, 3)},
                                      {"BIG.DAT", test::pattern_bytes(1000000, 4)},
                                      {"LATE\\IN.TXT", "in a late directory"}}));
    const std::string clean = test::read_file(image);
    const fs::path reference = dir.path() / "reference";
    fs::create_directories(reference);
    ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mcopy -s -m -i " + sh_quote(image) + " ::/ " + sh_quote(reference)), 0);
    // What mtools takes from the clean image, shared by all cases; each compares with a copy less
    // its gone paths.
    const auto whole = tree_of(reference);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = clean;
        c.spoil(bytes);
        test::write_file(dir.path() / "bad.img", bytes);
        fs::remove_all(dir.path() / "out");
        auto r = test::run_flox({"--image=bad.img", "--format=516", "--output=out"});
        EXPECT_EQ(r.code, 3) << r.output;  // reported damage
        std::string line = c.report;
        EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
        auto have = tree_of(dir.path() / "out");
        ASSERT_EQ(have.count("FLOX-DAMAGE.TXT"), 1u);
        // The whole report is this one line, so a fault reported twice or a further one fails
        // here.
        EXPECT_EQ(have["FLOX-DAMAGE.TXT"].data, line);
        have.erase("FLOX-DAMAGE.TXT");
        auto want = whole;
        for (const auto& path : c.gone) want.erase(path);
        // KERNEL.SYS is listed as gone because its full form is, yet a shortened file comes out
        // under its name. It is checked here and removed, so that the lists of paths can be equal.
        if (have.count("KERNEL.SYS") && !want.count("KERNEL.SYS")) {
            EXPECT_EQ(have["KERNEL.SYS"].data, kernel.substr(0, 10240));  // what the chain holds
            have.erase("KERNEL.SYS");
        }
        std::vector<std::string> want_paths, have_paths;
        for (const auto& [path, item] : want) want_paths.push_back(path);
        for (const auto& [path, item] : have) have_paths.push_back(path);
        // Paths are compared as lists first, which prints names on failure and not file contents.
        EXPECT_EQ(have_paths, want_paths);
        for (const auto& [path, item] : want)
            if (have.count(path)) {
                // Contents and dates of everything left must be as on the clean disk: a fault in
                // one place may not harm the other files.
                EXPECT_TRUE(have[path] == item) << path;
            }
    }
}

}  // namespace
