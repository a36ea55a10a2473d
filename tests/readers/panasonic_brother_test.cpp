// Panasonic W 1030 / KW1000 and Brother EM2000 disks made by mtools, an independent writer
// of the FAT layout these systems use at fixed places, read back byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Ties a reader's catalogue code to the mformat arguments that build its disk and to the geometry
// expected from them, so the tests can loop over systems without hard-coded offsets.
struct Layout {
    const char* format;   // catalogue code
    const char* mformat;  // mformat arguments giving the system's layout
    const char* extension;
    size_t cluster;       // bytes
    // fat_sectors is the length of one FAT copy, and data_sector is the sector where cluster 2
    // begins.
    size_t fat_sectors, root_entries, data_sector, bytes;
};

const Layout W1030 = {"333", "-f 720", ".pan", 1024, 3, 112, 14, 737280};
// The explicit geometry gives 80 x 1 x 9 = 720 sectors of 512 bytes, or 368640; 7 root sectors of
// 16 entries each give the 112.
const Layout KW1000 = {"321", "-t 80 -h 1 -s 9 -c 2 -r 7 -L 2", ".pan", 1024, 2, 112, 12, 368640};
const Layout EM2000 = {"404", "-f 180", ".bro", 512, 2, 64, 9, 184320};
const Layout LAYOUTS[] = {W1030, KW1000, EM2000};

std::string q(const fs::path& p) { return test::sh_quote(p.string()); }

// The boot-sector fields that put FAT, root directory and data where the reader looks.
void expect_layout(const std::string& b, const Layout& l) {
    // A fatal assertion leaves only this function, but it does so before the boot-sector fields of
    // an image of the wrong size are read.
    ASSERT_EQ(b.size(), l.bytes);
    auto u8 = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(b[at])); };
    // Boot-sector words are little-endian; the shift binds tighter than the OR, so bytes 70 00
    // give 112.
    auto u16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
    EXPECT_EQ(u8(13) * 512, l.cluster);
    EXPECT_EQ(u16(14), 1u);
    EXPECT_EQ(u8(16), 2u);
    EXPECT_EQ(u16(17), l.root_entries);
    EXPECT_EQ(u16(22), l.fat_sectors);
    // Checks the table's own arithmetic: for W1030, 1 boot sector + 2 x 3 FAT sectors + 112 x 32 /
    // 512 = 7 root sectors makes 14.
    EXPECT_EQ(1 + 2 * l.fat_sectors + l.root_entries * 32 / 512, l.data_sector);
}

// Formats an image, copies the files on in order, then runs the mtools commands given
// (deletions, directories); returns the image's bytes.
std::string make_image(const Layout& l, const std::vector<std::pair<std::string, std::string>>& files,
                       const std::vector<std::string>& commands = {}, const char* label = nullptr) {
    fs::create_directories("in");
    // run_image and earlier calls leave a disk.img behind, perhaps of another layout, so mformat
    // must start from nothing.
    fs::remove("disk.img");
    std::string cmd = std::string("mformat -C ") + l.mformat + (label ? std::string(" -v ") + label : "") +
                      " -i disk.img ::";
    EXPECT_EQ(test::shell(cmd), 0);
    // One mcopy per file keeps directory entries and clusters in the order of the vector, which
    // the tests that patch entries by offset depend on.
    for (const auto& [name, data] : files) {
        test::write_file(fs::path("in") / name, data);
        // Quoting is needed for names such as !#$%&-@^, which the shell would otherwise interpret.
        EXPECT_EQ(test::shell("MTOOLS_NO_VFAT=1 mcopy -i disk.img " + q(fs::path("in") / name) + " ::"), 0);
    }
    for (const auto& c : commands) {
        // The image option goes between the tool and its arguments: "mdel ::GONE.TXT" becomes
        // "mdel -i disk.img ::GONE.TXT". Each command needs a space, since substr throws when find
        // returns npos.
        auto space = c.find(' ');
        EXPECT_EQ(test::shell("MTOOLS_NO_VFAT=1 " + c.substr(0, space) + " -i disk.img" + c.substr(space)), 0);
    }
    fs::remove_all("in");
    return test::read_file("disk.img");
}

// Does not empty "out" first, so a caller running it more than once must remove that directory or
// find old files in the result. With a code pointer the exit code is left for the caller to judge;
// without one it is checked here.
Files run_image(const std::string& bytes, const Layout& l, int* code = nullptr) {
    test::write_file("disk.img", bytes);
    auto r = test::run_flox({"--image=disk.img", std::string("--format=") + l.format, "--output=out"});
    if (code) *code = r.code;
    else EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    return test::files_in("out");
}

class FixedFatReaders : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so a machine without mtools
        // reports skipped tests, not failures.
        if (!test::have_tool("mformat")) GTEST_SKIP() << "mtools missing";
    }
    test::TempDir dir;
};

TEST_F(FixedFatReaders, EveryEntryGivesEveryFileByteForByte) {
    for (const Layout& l : LAYOUTS) {
        SCOPED_TRACE(l.format);
        fs::remove_all("out");
        const std::string x = l.extension;
        const size_t c = l.cluster;
        // Sizes sit around cluster boundaries: none, one byte, exactly two clusters, one byte over
        // a cluster. The 700 bytes fit one cluster of 1024 but need two of 512.
        const std::vector<std::pair<std::string, std::string>> files = {
            {"EMPTY.TXT", ""},
            {"ONE", test::pattern_bytes(1, 1)},
            {"S700.DOC", test::pattern_bytes(700, 2)},
            {"EXACT.BIN", test::pattern_bytes(2 * c, 3)},
            {"S2500.BIN", test::pattern_bytes(2500, 4)},
            {"GONE.TXT", test::pattern_bytes(3 * c, 5)},
            {"AFTER.TXT", test::pattern_bytes(c + 1, 6)},
            {"LARGE.DAT", test::pattern_bytes(l.bytes / 3, 7)},
            {"!#$%&-@^", "marks"},
        };
        // GONE leaves a hole before AFTER; FRAG then fills it and runs on past LARGE.
        std::string frag = test::pattern_bytes(5 * c + 99, 8);
        // Five clusters and 99 bytes take six clusters, while GONE frees only three, so the chain
        // cannot lie in the hole alone.
        test::write_file("frag.src", frag);
        std::string image = make_image(l, files, {"mdel ::GONE.TXT", "mcopy frag.src ::FRAGMENT.TXT", "mmd ::SUB"});
        expect_layout(image, l);
        Files got = run_image(image, l);
        Files expected = {
            {"EMPTYTXT" + x, ""},
            {"ONE" + x, files[1].second},
            {"S700DOC" + x, files[2].second},
            {"EXACTBIN" + x, files[3].second},
            {"S2500BIN" + x, files[4].second},
            {"AFTERTXT" + x, files[6].second},
            {"LARGEDAT" + x, files[7].second},
            {"!#$%&-@^" + x, "marks"},
            {"FRAGMENT" + x, frag},
            {"SUB" + x, ""},  // a subdirectory comes out as an empty file
        };
        // Comparing whole maps also fails on extra files, so a deleted GONE.TXT that came back
        // would show.
        EXPECT_EQ(got, expected);
    }
}

TEST_F(FixedFatReaders, NamesRunTheTypeIntoTheNameUpToEightCharacters) {
    struct Case {
        const Layout& layout;
        const char* stored;
        const char* output;
    };
    // LETTRE and TXT join to nine characters and lose the last, giving LETTRETX; NOTESJAN already
    // fills all eight, so nothing of DOC remains.
    const Case cases[] = {
        {W1030, "LETTRE.TXT", "LETTRETX.pan"}, {W1030, "NOTESJAN.DOC", "NOTESJAN.pan"},
        {KW1000, "A.B", "AB.pan"},             {EM2000, "MEMO.TXT", "MEMOTXT.bro"},
        {EM2000, "LETTERS1.DOC", "LETTERS1.bro"}, {EM2000, "X", "X.bro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        fs::remove_all("out");
        Files got = run_image(make_image(c.layout, {{c.stored, "text"}}), c.layout);
        EXPECT_EQ(got, (Files{{c.output, "text"}}));
    }
}

// A volume label is a root directory entry without data, hence a file of zero bytes; with neither
// label nor files nothing is expected.
TEST_F(FixedFatReaders, LabelIsAnEmptyFileAndAnEmptyDirectoryGivesNone) {
    Files got = run_image(make_image(W1030, {}, {}, "WORDS"), W1030);
    EXPECT_EQ(got, (Files{{"WORDS.pan", ""}}));
    fs::remove_all("out");
    got = run_image(make_image(EM2000, {}), EM2000);
    EXPECT_TRUE(got.empty());
}

TEST_F(FixedFatReaders, DirectoryEndsAtF6AndPassesOverDeletedEntries) {
    std::string image = make_image(KW1000, {{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}, {"D.TXT", "d"}});
    // One boot sector and two FATs of two sectors each put the KW1000 root directory at sector 5.
    const size_t root = 5 * 512;
    // Confirms that A is entry 0 before the patches below, which count 32 bytes per entry: B is at
    // +32 and D at +96.
    ASSERT_EQ(image.substr(root, 11), "A       TXT");
    image[root + 32] = '\xE5';
    image[root + 96] = '\xF6';
    // C, after the deleted B, must still come out, while D must not, although only the first byte
    // of its entry changed.
    EXPECT_EQ(run_image(image, KW1000), (Files{{"ATXT.pan", "a"}, {"CTXT.pan", "c"}}));
}

TEST_F(FixedFatReaders, FloppyInTheDrive) {
    std::string data = test::pattern_bytes(3000, 9);
    std::string image = make_image(EM2000, {{"MEMO.TXT", data}});
    test::install_fake_drive().load_image({image.begin(), image.end()}, 512, 9, 1, 1);
    // With the image file gone, the data can come only from the fake drive.
    fs::remove("disk.img");
    auto r = test::run_flox({"A:", "/404", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_in("out"), (Files{{"MEMOTXT.bro", data}}));
}

// Hostile tables and entries end quickly and never write more than the disk holds.
TEST_F(FixedFatReaders, CorruptImagesEndCleanly) {
    for (const Layout& l : LAYOUTS) {
        SCOPED_TRACE(l.format);
        // As the first file on an empty disk it takes clusters 2 to 6. It fills them exactly, so
        // reading to the end of the chain under an oversized length adds no slack bytes.
        const std::string data = test::pattern_bytes(5 * l.cluster, 10);
        const std::string clean = make_image(l, {{"A.BIN", data}});
        const size_t root = (1 + 2 * l.fat_sectors) * 512;
        ASSERT_EQ(clean.substr(root, 11), "A       BIN");
        // spoil damages a copy of the good image; a null check means that only the exit code is
        // tested.
        struct Case {
            const char* name;
            std::function<void(std::string&)> spoil;
            std::function<void(const Files&)> check;
        };
        // The patches address FAT12 and directory fields directly. Cluster 4's entry starts at FAT
        // byte 4 x 3 / 2 = 6, and the upper half of byte 7 is kept because it belongs to cluster
        // 5. In a directory entry, bytes 26-27 hold the first cluster and 28-31 the length.
        const Case cases[] = {
            {"chain loops back to its first cluster",
             // Cluster 4, the third of the file, leads back to cluster 2.
             [&](std::string& b) { b[512 + 6] = 0x02; b[512 + 7] = static_cast<char>(b[512 + 7] & 0xF0); },
             [&](const Files& f) {
                 // Clusters 2, 3 and 4 come out once and the walk stops on meeting 2 again,
                 // although the entry still claims five clusters.
                 EXPECT_TRUE(f.at("ABIN" + std::string(l.extension)) == data.substr(0, 3 * l.cluster));
             }},
            {"first cluster beyond the disk",
             [&](std::string& b) { b[root + 26] = '\xF0'; b[root + 27] = 0x0F; },
             [&](const Files& f) { EXPECT_EQ(f.at("ABIN" + std::string(l.extension)), ""); }},
            {"length of 4 GB",
             [&](std::string& b) { for (int i = 28; i < 32; ++i) b[root + i] = '\xFF'; },
             [&](const Files& f) { EXPECT_TRUE(f.at("ABIN" + std::string(l.extension)) == data); }},
            {"every entry on one chain over the whole disk",
             [&](std::string& b) {
                 std::string e = b.substr(root, 32);
                 for (int i = 28; i < 32; ++i) e[i] = '\xFF';
                 // Fills the whole root directory with copies of one entry, leaving no free entry
                 // to end it early.
                 for (size_t k = 0; k < l.root_entries; ++k) b.replace(root + 32 * k, 32, e);
                 // Every FAT entry leads to the next cluster.
                 for (uint32_t c = 2; c < 2 + (l.bytes / 512); ++c) {
                     // Two 12-bit entries share three bytes: cluster 2 starts at FAT byte 3 and
                     // cluster 3 at byte 4, whose halves they share.
                     size_t at = 512 + c * 3 / 2;
                     // The loop counts sectors, which exceeds the cluster count when a cluster has
                     // two, so this stops it at the end of the first FAT copy.
                     if (at + 1 >= (1 + l.fat_sectors) * 512) break;
                     uint32_t next = c + 1;
                     auto lo = static_cast<uint8_t>(b[at]), hi = static_cast<uint8_t>(b[at + 1]);
                     if (c & 1) {
                         // An odd cluster owns the upper half of the first byte and all of the
                         // second: for c = 255, next is 0x100, so the half becomes 0 and the
                         // second byte 0x10.
                         lo = static_cast<uint8_t>((lo & 0x0F) | (next << 4 & 0xF0));
                         hi = static_cast<uint8_t>(next >> 4);
                     } else {
                         lo = static_cast<uint8_t>(next);
                         // An even cluster owns the first byte and the lower half of the second;
                         // the upper half is its neighbour's and is kept.
                         hi = static_cast<uint8_t>((hi & 0xF0) | (next >> 8 & 0x0F));
                     }
                     b[at] = static_cast<char>(lo);
                     b[at + 1] = static_cast<char>(hi);
                 }
             },
             [&](const Files& f) {
                 size_t total = 0;
                 for (const auto& [name, bytes] : f) total += bytes.size();
                 // The limit is four image sizes, 2949120 bytes for W1030, far below what 112
                 // entries each following the full chain would add up to.
                 EXPECT_LE(total, 3 * l.bytes + l.bytes);
             }},
            {"random bytes", [](std::string& b) { b = test::pattern_bytes(b.size(), 77); }, nullptr},
            {"image cut short", [](std::string& b) { b.resize(3000); }, nullptr},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            fs::remove_all("out");
            // Each case spoils its own copy, so damage does not carry over to the next.
            std::string bytes = clean;
            c.spoil(bytes);
            int code = 0;
            Files got = run_image(bytes, l, &code);
            EXPECT_PRED1(test::ended_cleanly, code);
            // The random and shortened images have no check. At 3000 bytes the cut falls before
            // W1030's root directory at 3584, but inside that of the other two, which starts at
            // 2560.
            if (c.check) c.check(got);
        }
    }
}

}  // namespace
