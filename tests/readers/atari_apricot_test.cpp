// Atari and Apricot disks built by mtools (an independent FAT writer) with the layouts
// these systems use, read end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "sector_container_writers.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

// The image and the scratch file in/data lie in a subfolder, apart from the run's output in the
// TempDir's own folder, so outputs() has nothing to filter out.
const char IMAGE[] = "in/DISK.IMG";

// A FAT disk image made by mformat, filled by mcopy/mmd/mattrib/mdel.
class MtoolsDisk {
public:
    explicit MtoolsDisk(const std::string& format_options) {
        std::filesystem::create_directories("in");
        run("mformat -C -i " + std::string(IMAGE) + " " + format_options + " ::");
    }
    void add(const std::string& path, const std::string& data) {
        test::write_file("in/data", data);
        run("mcopy -i " + std::string(IMAGE) + " in/data ::" + path);
    }
    void directory(const std::string& path) { run("mmd -i " + std::string(IMAGE) + " ::" + path); }
    void attribute(const std::string& path, const std::string& change) {
        run("mattrib -i " + std::string(IMAGE) + " " + change + " ::" + path);
    }
    void remove(const std::string& path) { run("mdel -i " + std::string(IMAGE) + " ::" + path); }

    // Returns a copy for patching; store() writes it back over the whole image. An mtools command
    // run between the two would have its change overwritten.
    std::vector<uint8_t> bytes() const {
        std::string s = test::read_file(IMAGE);
        return {s.begin(), s.end()};
    }
    void store(const std::vector<uint8_t>& b) const { test::write_file(IMAGE, b); }

private:
    // MTOOLSRC=/dev/null keeps the user's mtools settings out, and MTOOLS_SKIP_CHECK=1 turns off
    // checks that refuse unusual layouts. A fatal assertion needs a void function, which the
    // constructor is not; it leaves run() alone, so the test goes on after a failed command.
    static void run(const std::string& command) {
        ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null " + command), 0) << command;
    }
};

// The 32-byte entry of an 8.3 name inside a directory area, or npos.
size_t find_entry(const std::vector<uint8_t>& disk, size_t area, size_t entries, const std::string& field) {
    // The field is compared as stored: 8 name and 3 extension bytes padded with spaces, without a
    // dot. Eleven zero bytes find the first entry never used. The result is an offset into the
    // disk, not an index.
    for (size_t i = 0; i < entries; ++i)
        if (std::string(disk.begin() + static_cast<long>(area + i * 32),
                        disk.begin() + static_cast<long>(area + i * 32 + 11)) == field)
            return area + i * 32;
    return std::string::npos;
}

// Two 12-bit entries share three bytes. Cluster 3 starts at byte 3 * 3 / 2 = 4 and, being odd,
// takes the upper 12 bits of that word; an even one takes the lower 12. The mask keeps the
// neighbour's 4 bits. The value must be below 0x1000, and just the table at fat is changed, not
// its second copy.
void set_fat12(std::vector<uint8_t>& disk, size_t fat, uint16_t cluster, uint16_t value) {
    size_t at = fat + cluster * 3u / 2;
    uint16_t word = static_cast<uint16_t>(disk[at] | disk[at + 1] << 8);
    word = (cluster & 1) ? static_cast<uint16_t>((word & 0x000F) | value << 4)
                         : static_cast<uint16_t>((word & 0xF000) | value);
    test::put16(disk, at, word);
}

Files outputs(const test::TempDir& dir) { return test::files_in(dir.path()); }

bool have_mtools() { return test::have_tool("mformat") && test::have_tool("mcopy"); }

// A macro because GTEST_SKIP() returns from the function it stands in: it has to expand in the
// test body itself.
#define REQUIRE_MTOOLS() \
    if (!have_mtools()) GTEST_SKIP() << "mtools not installed"

// mtools' 720 KB layout with an 11-sector root: tables at 1, root at 7, cluster 2 at
// sector 18 as Atari and Apricot disks have them.
const char DOUBLE_SIDED_OPTIONS[] = "-t 80 -h 2 -s 9 -c 2 -r 11";

struct AtariDisk {
    Files expected;
    std::vector<std::string> left_out;
};

// A disk with a label, program files, a file of whole clusters, an empty one, and two
// levels of subdirectories (the deeper one two clusters long).
AtariDisk build_atari(MtoolsDisk& disk) {
    AtariDisk d;
    // Registers the file as expected output. Program files go through disk.add() instead, so the
    // comparison of whole maps fails if one comes out. Output names carry no folder: DOCS/NOTE.TXT
    // is expected as NOTE.TXT.
    auto put = [&](const std::string& path, const std::string& output, size_t size, uint32_t seed) {
        std::string data = test::pattern_bytes(size, seed);
        disk.add(path, data);
        d.expected[output] = data;
    };
    put("README.TXT", "README.TXT", 1500, 1);
    disk.add("GAME.PRG", test::pattern_bytes(3000, 2));
    disk.add("TOS.SYS", test::pattern_bytes(700, 3));
    put("LETTER.DOC", "LETTER.DOC", 2048, 4);
    put("EMPTY.TXT", "EMPTY.TXT", 0, 5);
    disk.directory("DOCS");
    put("DOCS/NOTE.TXT", "NOTE.TXT", 5000, 6);
    disk.add("DOCS/TOOL.PRG", test::pattern_bytes(100, 7));
    disk.directory("DOCS/DEEP");
    // 35 files with "." and ".." make 37 entries of 32 bytes, 1184 in all, more than one cluster
    // of 1024. The file sizes pass one cluster from i = 25 on, with 1025 bytes.
    for (int i = 0; i < 35; ++i) {
        std::string name = "F" + std::to_string(10 + i) + ".TXT";
        put("DOCS/DEEP/" + name, name, static_cast<size_t>(100 + i * 37), static_cast<uint32_t>(20 + i));
    }
    d.left_out = {"GAME.PRG", "TOS.SYS", "TOOL.PRG"};
    return d;
}

TEST(Atari, FilesOfRootAndSubdirectoriesComeOutWithoutProgramFiles) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    MtoolsDisk disk(std::string(DOUBLE_SIDED_OPTIONS) + " -v WORK");
    AtariDisk d = build_atari(disk);
    auto r = test::run_flox({std::string("--image=") + IMAGE, "--format=302"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(outputs(dir), d.expected);
    // The label as the disk's name; the counter goes on over the left-out files.
    EXPECT_NE(r.output.find("Handling diskette :\nWORK    .   \n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("001 : README.TXT\n"), std::string::npos) << r.output;
    // GAME.PRG and TOS.SYS use up 002 and 003 without being written.
    EXPECT_NE(r.output.find("004 : LETTER.DOC\n"), std::string::npos) << r.output;
}

// The disk as the Atari emulators' MSA file, packed and not: the same files.
TEST(Atari, MsaFileOfTheDiskGivesTheSameFiles) {
    REQUIRE_MTOOLS();
    for (bool pack : {true, false}) {
        test::TempDir dir;
        MtoolsDisk disk(std::string(DOUBLE_SIDED_OPTIONS) + " -v WORK");
        AtariDisk d = build_atari(disk);
        test::write_file("DISK.MSA", test::msa_of(disk.bytes(), 9, 2, 80, pack));
        std::filesystem::remove_all("in");
        std::filesystem::create_directory("out");
        auto r = test::run_flox({"--image=DISK.MSA", "--format=302", "--output=out"});
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(test::files_in(dir.path() / "out"), d.expected);
    }
}

TEST(Atari, FloppyInTheDriveIsReadWithTheBootSectorsGeometry) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    MtoolsDisk disk(std::string(DOUBLE_SIDED_OPTIONS) + " -v WORK");
    AtariDisk d = build_atari(disk);
    test::install_fake_drive().load_image(disk.bytes(), 512, 9, 2, 1);
    // The drive has its copy of the bytes by now; with the image gone, the files can come from
    // nowhere else.
    std::filesystem::remove_all("in");
    auto r = test::run_flox({"A:", "/302"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(outputs(dir), d.expected);
}

TEST(Atari, SingleSidedLayoutComesFromTheBootSector) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    // 720 sectors: tables of 2 sectors, root at sector 5, cluster 2 still at sector 18.
    MtoolsDisk disk("-t 80 -h 1 -s 9 -c 2 -r 13");
    Files expected;
    expected["BIG.DAT"] = test::pattern_bytes(340000, 9);  // reaches the last tracks
    expected["SMALL.TXT"] = test::pattern_bytes(10, 10);
    // The map yields BIG.DAT first. Its 333 clusters of two sectors run from sector 18 to 683,
    // which is track 75 of 0 to 79.
    for (auto& [name, data] : expected) disk.add(name, data);
    auto r = test::run_flox({std::string("--image=") + IMAGE, "--format=302"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(outputs(dir), expected);
}

// Disks whose boot sector gives another layout than the usual one: TOS formats with tables
// of 3 sectors (data from sector 14), Apricot disks with other clusters. The files mtools
// wrote come out byte for byte.
TEST(AtariApricot, LayoutOfTheBootSectorIsFollowed) {
    REQUIRE_MTOOLS();
    struct Case {
        const char* what;
        const char* format;
        const char* options;
        bool atari;  // subdirectories walked
    } const cases[] = {
        {"Atari, 3-sector tables", "302", "-t 80 -h 2 -s 9 -c 2 -L 3 -r 7", true},
        {"Atari single-sided, 2-sector tables", "302", "-t 80 -h 1 -s 9 -c 2 -L 2 -r 7", true},
        {"Atari, 1-sector clusters", "302", "-t 80 -h 2 -s 9 -c 1 -L 5 -r 7", true},
        {"Apricot, 3-sector tables", "301", "-t 80 -h 2 -s 9 -c 2 -L 3 -r 7", false},
        {"Apricot 180 KB, 2-sector clusters", "403", "-t 40 -h 1 -s 9 -c 2 -r 4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        MtoolsDisk disk(c.options);
        Files expected;
        if (c.atari) {
            expected = build_atari(disk).expected;
        } else {
            // Apricot reads the root only.
            for (auto [name, size] : {std::pair<const char*, size_t>{"READ.ME", 1500}, {"LETTER.DOC", 5000},
                                      {"WHOLE.DAT", 4096}, {"LARGE.DAT", 60000}}) {
                expected[name] = test::pattern_bytes(size, static_cast<uint32_t>(size));
                disk.add(name, expected[name]);
            }
        }
        auto r = test::run_flox({std::string("--image=") + IMAGE, std::string("--format=") + c.format});
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(outputs(dir), expected);
        // mcopy -s -m reads the disk as we do: its files, all in one folder for the Atari
        // (the root's alone for Apricot), program and system files left out.
        ASSERT_EQ(test::shell(std::string("MTOOLS_SKIP_CHECK=1 mcopy -s -m -i ") + IMAGE + " ::/ in/ref"), 0);
        Files by_mtools;
        for (const auto& e : std::filesystem::recursive_directory_iterator("in/ref")) {
            const std::string name = e.path().filename().string(), ext = e.path().extension().string();
            bool in_root = e.path().parent_path() == "in/ref";
            if (e.is_regular_file() && ext != ".PRG" && ext != ".SYS" && (in_root || c.atari))
                by_mtools[name] = test::read_file(e.path());
        }
        EXPECT_EQ(by_mtools, expected);
    }
}

TEST(Atari, ImpossibleBootSectorIsRefused) {
    REQUIRE_MTOOLS();
    struct Case {
        size_t offset;
        uint16_t value;
        int width;
    };
    // sectors per track 0, heads 0, a table bigger than its buffer, a table of no sectors
    for (Case c : {Case{24, 0, 1}, Case{26, 0, 1}, Case{22, 13, 2}, Case{22, 0, 2}}) {
        test::TempDir dir;
        MtoolsDisk disk(DOUBLE_SIDED_OPTIONS);
        disk.add("README.TXT", "text");
        auto b = disk.bytes();
        // One byte is enough for the first two cases: 9 sectors and 2 heads leave the high byte at
        // 0 already. The table length at offset 22 is set as a full 16-bit value.
        if (c.width == 1)
            b[c.offset] = static_cast<uint8_t>(c.value);
        else
            test::put16(b, c.offset, c.value);
        disk.store(b);
        auto r = test::run_flox({std::string("--image=") + IMAGE, "--format=302"});
        EXPECT_EQ(r.code, 1) << c.offset;
        EXPECT_NE(r.output.find("Error computing sectors/tracks."), std::string::npos) << r.output;
        EXPECT_TRUE(outputs(dir).empty()) << c.offset;
    }
}

TEST(Atari, DirectoriesThatContainThemselvesEnd) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    MtoolsDisk disk(DOUBLE_SIDED_OPTIONS);
    AtariDisk d = build_atari(disk);
    auto b = disk.bytes();
    const size_t root = 7 * 512;
    auto cluster_offset = [](uint16_t n) { return (2u * n + 14) * 512; };
    size_t docs = find_entry(b, root, 112, "DOCS       ");
    ASSERT_NE(docs, std::string::npos);
    size_t docs_area = cluster_offset(static_cast<uint16_t>(b[docs + 26] | b[docs + 27] << 8));
    size_t deep = find_entry(b, docs_area, 32, "DEEP       ");
    ASSERT_NE(deep, std::string::npos);
    size_t deep_area = cluster_offset(static_cast<uint16_t>(b[deep + 26] | b[deep + 27] << 8));
    // DOCS's "." renamed: DOCS holds itself; DEEP's ".." renamed: DEEP holds its parent.
    size_t self = find_entry(b, docs_area, 32, ".          ");
    size_t parent = find_entry(b, deep_area, 32, "..         ");
    ASSERT_NE(self, std::string::npos);
    ASSERT_NE(parent, std::string::npos);
    b[self] = 'X';
    b[parent] = 'Y';
    // The root holds a directory pointing at DEEP as well.
    size_t spare = find_entry(b, root, 112, std::string(11, '\0'));
    ASSERT_NE(spare, std::string::npos);
    std::copy(b.begin() + static_cast<long>(deep), b.begin() + static_cast<long>(deep + 32),
              b.begin() + static_cast<long>(spare));
    disk.store(b);
    auto r = test::run_flox({std::string("--image=") + IMAGE, "--format=302"});
    EXPECT_EQ(r.code, 3) << r.output;  // the loops are reported damage
    // Each directory met again is passed over and told.
    d.expected["FLOX-DAMAGE.TXT"] = "DOCS\\X: directory passed over: its clusters were already read (a loop)\n"
                                    "DOCS\\DEEP\\Y: directory passed over: its clusters were already read (a loop)\n"
                                    "DEEP: directory passed over: its clusters were already read (a loop)\n";
    EXPECT_EQ(outputs(dir), d.expected);
}

TEST(Atari, LoopingChainIsCut) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    MtoolsDisk disk(DOUBLE_SIDED_OPTIONS);
    std::string data = test::pattern_bytes(3000, 11);
    disk.add("LOOP.TXT", data);
    auto b = disk.bytes();
    size_t entry = find_entry(b, 7 * 512, 112, "LOOP    TXT");
    ASSERT_NE(entry, std::string::npos);
    uint16_t first = static_cast<uint16_t>(b[entry + 26] | b[entry + 27] << 8);
    set_fat12(b, 512, static_cast<uint16_t>(first + 1), first);  // second cluster back to the first
    test::put32(b, entry + 28, 50000000);
    disk.store(b);
    auto r = test::run_flox({std::string("--image=") + IMAGE, "--format=302"});
    EXPECT_EQ(r.code, 3) << r.output;
    auto files = outputs(dir);
    ASSERT_EQ(files.count("LOOP.TXT"), 1u);
    EXPECT_LE(files["LOOP.TXT"].size(), 711u * 1024);
    EXPECT_EQ(files["LOOP.TXT"].substr(0, 2048), data.substr(0, 2048));
}

TEST(Apricot, RootFilesUpToADeletedEntryWithoutHiddenSystemAndProgramFiles) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    MtoolsDisk disk(DOUBLE_SIDED_OPTIONS);
    Files expected;
    auto put = [&](const std::string& name, size_t size, uint32_t seed, bool kept) {
        std::string data = test::pattern_bytes(size, seed);
        disk.add(name, data);
        if (kept) expected[name] = data;
    };
    put("READ.ME", 1500, 1, true);
    put("HIDDEN.TXT", 100, 2, false);
    disk.attribute("HIDDEN.TXT", "+h");
    put("SYSTEM.DAT", 100, 3, false);
    disk.attribute("SYSTEM.DAT", "+s");
    put("GAME.PRG", 2000, 4, false);
    put("WHOLE.DOC", 4096, 5, true);
    disk.directory("SUB");
    expected["SUB"] = "";  // a subdirectory entry is a file of its own length, 0
    put("DELETED.TXT", 10, 6, false);
    put("AFTER.TXT", 10, 7, false);
    // Done after AFTER.TXT was added, so that its entry lies behind the deleted one. The reader
    // stops there, and AFTER.TXT must not come out.
    disk.remove("DELETED.TXT");
    auto r = test::run_flox({std::string("--image=") + IMAGE, "--format=301"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(outputs(dir), expected);
    // Hidden and system entries are not counted; the program file is.
    EXPECT_NE(r.output.find("003 : WHOLE.DOC\n"), std::string::npos) << r.output;
}

TEST(Apricot, SingleSidedDisk) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    // 360 sectors: tables at 1 and 3, root of 8 sectors at 5, cluster 2 at sector 13.
    MtoolsDisk disk("-t 40 -h 1 -s 9 -c 1 -r 8");
    Files expected;
    // With clusters of one sector, 512 bytes fill exactly one and 513 need a second; 100000 bytes
    // make a chain of 196.
    expected["ONE.TXT"] = test::pattern_bytes(512, 1);
    expected["TWO.TXT"] = test::pattern_bytes(100000, 2);
    expected["THREE"] = test::pattern_bytes(513, 3);
    for (const char* name : {"ONE.TXT", "TWO.TXT", "THREE"}) disk.add(name, expected[name]);
    disk.add("TOS.SYS", "x");
    auto r = test::run_flox({std::string("--image=") + IMAGE, "--format=403"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(outputs(dir), expected);
}

TEST(Apricot, EmptyRootGivesNoFile) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    MtoolsDisk disk(DOUBLE_SIDED_OPTIONS);
    auto r = test::run_flox({std::string("--image=") + IMAGE, "--format=301"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_TRUE(outputs(dir).empty());
}

TEST(Apricot, ClusterBeyondTheLoadedTableEndsTheChain) {
    REQUIRE_MTOOLS();
    test::TempDir dir;
    MtoolsDisk disk(DOUBLE_SIDED_OPTIONS);
    std::string data = test::pattern_bytes(5000, 12);
    disk.add("CUT.TXT", data);
    disk.add("AWAY.TXT", data);
    auto b = disk.bytes();
    size_t cut = find_entry(b, 7 * 512, 112, "CUT     TXT");
    size_t away = find_entry(b, 7 * 512, 112, "AWAY    TXT");
    ASSERT_NE(cut, std::string::npos);
    ASSERT_NE(away, std::string::npos);
    // The three table sectors hold entries up to 1023.
    uint16_t first = static_cast<uint16_t>(b[cut + 26] | b[cut + 27] << 8);
    set_fat12(b, 512, first, 0xA00);
    test::put16(b, away + 26, 0xF00);
    disk.store(b);
    auto r = test::run_flox({std::string("--image=") + IMAGE, "--format=301"});
    EXPECT_EQ(r.code, 3) << r.output;
    Files expected = {{"CUT.TXT", data.substr(0, 1024)},
                      {"AWAY.TXT", ""},
                      {"FLOX-DAMAGE.TXT", "CUT.TXT: incomplete, its cluster chain ends after 1024 of 5000 bytes\n"
                                          "AWAY.TXT: incomplete, its cluster chain ends after 0 of 5000 bytes\n"}};
    EXPECT_EQ(outputs(dir), expected);
}

}  // namespace

namespace {

// Both systems keep DOS dates, and pass over the long-name entries later systems add.
TEST(AtariApricot, DatesAreKeptAndLongNamePiecesAreNoFiles) {
    REQUIRE_MTOOLS();
    for (const char* format : {"302", "301"}) {
        SCOPED_TRACE(format);
        test::TempDir dir;
        MtoolsDisk disk(DOUBLE_SIDED_OPTIONS);
        disk.add("DATED.TXT", "dated");
        disk.add("Longname.text", "long");
        std::vector<uint8_t> b = disk.bytes();
        // 11 root sectors of 16 entries each are 176 entries, so the long-name pieces cannot push
        // the name out of the searched range.
        size_t entry = find_entry(b, 7 * 512, 176, "DATED   TXT");
        ASSERT_NE(entry, std::string::npos);
        // 14 March 1991, 10:20:30 as DOS packs it.
        test::put16(b, entry + 22, static_cast<uint16_t>(10 << 11 | 20 << 5 | 15));
        // Years count from 1980, so 11 is 1991; seconds go in steps of two, so the 15 above means
        // 30.
        test::put16(b, entry + 24, static_cast<uint16_t>(11 << 9 | 3 << 5 | 14));
        disk.store(b);
        auto r = test::run_flox({std::string("--image=") + IMAGE, std::string("--format=") + format});
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(outputs(dir), (Files{{"DATED.TXT", "dated"}, {"LONGNA~1.TEX", "long"}}));
        std::tm tm{};
        tm.tm_year = 91, tm.tm_mon = 2, tm.tm_mday = 14, tm.tm_hour = 10, tm.tm_min = 20, tm.tm_sec = 30;
        tm.tm_isdst = -1;
        // The file clock may count from another epoch than the system clock, so the expected time
        // is converted before the comparison. mktime reads the fields as local time, and the -1
        // above lets it decide on daylight saving.
        EXPECT_EQ(std::filesystem::last_write_time("DATED.TXT").time_since_epoch(),
                  std::filesystem::file_time_type::clock::from_sys(
                      std::chrono::system_clock::from_time_t(std::mktime(&tm)))
                      .time_since_epoch());
    }
}

}  // namespace
