#include <gtest/gtest.h>

#include <filesystem>

#include "dos_image.h"
#include "fake_drive.h"
#include "imd_writer.h"
#include "support.h"

namespace {

class DamageReport : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_tool("mformat")) GTEST_SKIP() << "mtools missing";
    }
    // A 1.44 MB image with A.BIN (clusters 2-11) and B.BIN (12-21); returns its bytes.
    std::string make_image() {
        test::write_file("A.BIN", test::pattern_bytes(5000, 1));
        test::write_file("B.BIN", test::pattern_bytes(5000, 2));
        EXPECT_EQ(test::shell("mformat -C -f 1440 -i disk.img :: && mcopy -i disk.img A.BIN B.BIN ::"), 0);
        return test::read_file("disk.img");
    }
    test::TempDir dir;
};

TEST_F(DamageReport, ImageCutShortNamesTheFileWhoseDataIsMissing) {
    std::string image = make_image();
    // Data of cluster n lies at sector 31 + n: B.BIN ends at sector 52; keep sectors up to 47.
    image.resize(48 * 512 + 100);
    test::write_file("short.img", image);
    auto r = test::run_flox({"--image=short.img", "--format=516", "--output=out"});
    EXPECT_PRED1(test::ended_cleanly, r.code);
    EXPECT_NE(r.output.find("Damaged: B.BIN, 5 sectors unreadable\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Damaged: A.BIN"), std::string::npos);
    std::string report = test::read_file("out/FLOX-DAMAGE.TXT");
    // One line for the file, then its addresses one a line: readable in a pager.
    // Each address as the reader asked for it and as the map places it.
    EXPECT_EQ(report, "B.BIN: 5 sectors unreadable\n"
                      "    sector 48 at cylinder 1 head 0 sector 13 (past the end of the image)\n"
                      "    sector 49 at cylinder 1 head 0 sector 14 (past the end of the image)\n"
                      "    sector 50 at cylinder 1 head 0 sector 15 (past the end of the image)\n"
                      "    sector 51 at cylinder 1 head 0 sector 16 (past the end of the image)\n"
                      "    sector 52 at cylinder 1 head 0 sector 17 (past the end of the image)\n");
    // The report changes nothing that is written.
    EXPECT_EQ(test::read_file("out/A.BIN"), test::read_file("A.BIN"));
    EXPECT_EQ(test::read_file("out/B.BIN").size(), 5000u);
}

TEST_F(DamageReport, DirectoryHitIsChargedToTheDirectory) {
    std::string image = make_image();
    image.resize(25 * 512);  // the root directory runs from sector 19 to 32
    test::write_file("short.img", image);
    auto r = test::run_flox({"--image=short.img", "--format=516", "--output=out"});
    EXPECT_NE(r.output.find("Damaged: directory and labels, 8 sectors unreadable"), std::string::npos) << r.output;
}

TEST_F(DamageReport, CleanImageSaysNothingMore) {
    make_image();
    std::filesystem::create_directory("out");
    test::write_file("out/FLOX-DAMAGE.TXT", "an old report of the user's");
    auto r = test::run_flox({"--image=disk.img", "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output.find("Damaged"), std::string::npos);
    EXPECT_EQ(test::read_file("out/FLOX-DAMAGE.TXT"), "an old report of the user's");
    EXPECT_EQ(test::files_in("out").size(), 3u);
}

// The report is never put over a file of the disk, and the run says where it went.
TEST_F(DamageReport, TheReportsOwnNameIsTold) {
    test::write_file("FLOX-DAMAGE.TXT", "No damage");
    test::write_file("B.BIN", test::pattern_bytes(5000, 2));
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i disk.img :: && mcopy -i disk.img FLOX-DAMAGE.TXT B.BIN ::"), 0);
    std::string image = test::read_file("disk.img");
    image.resize(image.find(test::pattern_bytes(5000, 2).substr(0, 512)) + 1024);
    test::write_file("short.img", image);
    auto r = test::run_flox({"--image=short.img", "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(test::read_file("out/FLOX-DAMAGE.TXT"), "No damage");
    EXPECT_NE(test::read_file("out/FLOX-DAMAGE.001").find("B.BIN: 8 sectors unreadable\n"), std::string::npos);
    EXPECT_NE(r.output.find("Damaged: B.BIN, 8 sectors unreadable\nDamage report: FLOX-DAMAGE.001\n"),
              std::string::npos)
        << r.output;
}

// A report that cannot be written whole is not left as an empty or partial file: the run
// says so and ends with code 1.
TEST_F(DamageReport, AReportThatCannotBeWrittenIsToldAndNotLeftEmpty) {
    if (!test::have_tool("bash")) GTEST_SKIP();
    std::string image = make_image();
    image.resize(48 * 512 + 100);
    test::write_file("short.img", image);
    // No file may grow: every output file and the report fail as on a full disk.
    std::string command = "bash -c " + test::sh_quote("trap '' XFSZ; ulimit -f 0; exec " + std::string(FLOX_BINARY) +
                                                      " --image=short.img --format=516 --output=out") +
                          " < /dev/null 2>&1 | cat > out.txt; exit ${PIPESTATUS[0]}";  // a pipe has no size limit
    EXPECT_EQ(test::shell("bash -c " + test::sh_quote(command)), 1);
    std::string out = test::read_file("out.txt");
    // After the list, whose lines are all there is then.
    const std::string failed = "The damage report could not be written: FLOX-DAMAGE.TXT (File too large)\n";
    EXPECT_NE(out.find("Damaged: B.BIN, 5 sectors unreadable\n"), std::string::npos) << out;
    EXPECT_TRUE(out.size() > failed.size() && out.compare(out.size() - failed.size(), failed.size(), failed) == 0)
        << out;
    EXPECT_EQ(out.find("Damage report: "), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists("out/FLOX-DAMAGE.TXT"));
    EXPECT_FALSE(std::filesystem::exists("out/FLOX-DAMAGE.001"));
}

// Containers whose sector records say a sector cannot be read.
class ContainerDamage : public ::testing::Test {
protected:
    // The logical sector of a plain image that holds the bytes of needle.
    static int sector_of(const std::string& image, const std::string& needle) {
        auto at = image.find(needle);
        EXPECT_NE(at, std::string::npos);
        return static_cast<int>(at / 512);
    }
    // Lays a 720 KB plain image out as an IMD and marks the given logical sectors.
    static void write_imd(const std::string& plain, const std::vector<std::pair<int, test::ImdSector::Kind>>& bad) {
        test::ImdWriter imd;
        imd.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 9, 2, 80, 1, test::ImdMode::mfm250);
        for (const auto& [n, kind] : bad) imd.set_kind(n / 18, n / 9 % 2, n % 9 + 1, kind);
        imd.write("disk.imd");
    }
    test::TempDir dir;
};

TEST_F(ContainerDamage, MsdosReaderNamesTheFilesAndTheDirectory) {
    if (!test::have_tool("mformat")) GTEST_SKIP() << "mtools missing";
    const std::string a = test::pattern_bytes(3000, 1), b = test::pattern_bytes(6000, 2);
    test::write_file("A.BIN", a);
    test::write_file("B.BIN", b);
    ASSERT_EQ(test::shell("mformat -C -f 720 -i plain.img :: && mcopy -i plain.img A.BIN B.BIN ::"), 0);
    std::string plain = test::read_file("plain.img");
    int in_b = sector_of(plain, b.substr(2048, 512));
    write_imd(plain, {{in_b, test::ImdSector::Kind::bad_crc}, {in_b + 1, test::ImdSector::Kind::unavailable},
                      {9, test::ImdSector::Kind::unavailable}});  // a root directory sector past the entries
    auto r = test::run_flox({"--image=disk.imd", "--format=515", "--output=out"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_NE(r.output.find("Damaged: B.BIN, 1 sector unreadable, 1 sector with a data error\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Damaged: directory and labels, 1 sector unreadable\n"), std::string::npos);
    EXPECT_EQ(r.output.find("Damaged: A.BIN"), std::string::npos);
    EXPECT_EQ(test::read_file("out/A.BIN"), a);
    std::string report = test::read_file("out/FLOX-DAMAGE.TXT");
    // Read by logical sector: that number, and where the map shows it.
    auto at = [](int n) {
        return "sector " + std::to_string(n) + " at cylinder " + std::to_string(n / 18) + " head " +
               std::to_string(n / 9 % 2) + " sector " + std::to_string(n % 9 + 1);
    };
    EXPECT_NE(report.find("B.BIN: 1 sector unreadable, 1 sector with a data error\n    " + at(in_b) +
                          " (data error)\n    " + at(in_b + 1) + " (status"),
              std::string::npos)
        << report;
    // The sector with the data error keeps the bytes it delivered, the missing one does not.
    std::string got = test::read_file("out/B.BIN");
    ASSERT_EQ(got.size(), b.size());
    EXPECT_TRUE(got.substr(2048, 512) == b.substr(2048, 512));
    EXPECT_FALSE(got.substr(2560, 512) == b.substr(2560, 512));

    // A listing says which kind of damage each file holds.
    r = test::run_flox({"--list-files", "disk.imd", "--format=515"});
    EXPECT_NE(r.output.find("B.BIN  (1 sector unreadable, 1 sector with a data error)\n"), std::string::npos)
        << r.output;
    write_imd(plain, {{in_b, test::ImdSector::Kind::bad_crc}});
    r = test::run_flox({"--list-files", "disk.imd", "--format=515"});
    EXPECT_NE(r.output.find("B.BIN  (1 sector with a data error)\n"), std::string::npos) << r.output;

    // The same disk without damage reports nothing and gives the same bytes.
    write_imd(plain, {});
    r = test::run_flox({"--image=disk.imd", "--format=515", "--output=clean"});
    EXPECT_EQ(r.output.find("Damaged"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("clean/FLOX-DAMAGE.TXT"));
    EXPECT_EQ(test::read_file("clean/B.BIN"), b);
    EXPECT_EQ(test::read_file("clean/A.BIN"), test::read_file("out/A.BIN"));
}

// A root directory sector that did not read: the entries of the sectors around it come out,
// and its fill makes no files of its own.
TEST_F(ContainerDamage, ALostDirectorySectorMakesNoFilesAndHidesNoOthers) {
    if (!test::have_tool("mformat")) GTEST_SKIP() << "mtools missing";
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 40; ++i) files.push_back({"F" + std::to_string(i) + ".TXT", test::pattern_bytes(100, 20 + i)});
    ASSERT_TRUE(test::make_dos_image("plain.img", 720, files));
    std::string plain = test::read_file("plain.img");
    // The root directory begins at sector 7, 16 entries a sector: F16 to F31 are in sector 8.
    for (bool drive : {false, true}) {
        SCOPED_TRACE(drive ? "floppy" : "container");
        std::filesystem::remove_all("out");
        std::vector<std::string> args{"--format=515", "--output=out"};
        if (drive) {
            auto& fake = test::install_fake_drive();
            fake.load_image(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 9, 2, 1);
            fake.sectors.erase({0, 0, 9});
            args.insert(args.begin(), "A:");
        } else {
            write_imd(plain, {{8, test::ImdSector::Kind::unavailable}});
            args.push_back("--image=disk.imd");
        }
        auto r = test::run_flox(args);
        EXPECT_EQ(r.code, 3) << r.output;
        auto got = test::files_in("out");
        got.erase("FLOX-DAMAGE.TXT");
        EXPECT_EQ(got.size(), 24u) << r.output;
        for (int i = 0; i < 40; ++i) {
            if (i >= 16 && i < 32) continue;
            EXPECT_EQ(got["F" + std::to_string(i) + ".TXT"], files[static_cast<size_t>(i)].second) << i;
        }
        EXPECT_NE(r.output.find("Damaged: directory and labels, 1 sector unreadable\n"), std::string::npos) << r.output;
        set_diskette_service(nullptr);
    }
}

// Two folders hold a file of one name: each is named by its path, with its own damage.
TEST_F(ContainerDamage, FilesOfOneNameInTwoFoldersKeepTheirOwnLines) {
    if (!test::have_tool("mformat")) GTEST_SKIP() << "mtools missing";
    const std::string first = test::pattern_bytes(2000, 11), second = test::pattern_bytes(2000, 12);
    test::write_file("X1", first);
    test::write_file("X2", second);
    ASSERT_EQ(test::shell("mformat -C -f 720 -i plain.img :: && mmd -i plain.img ::A ::B && "
                          "mcopy -i plain.img X1 ::A/X.BIN && mcopy -i plain.img X2 ::B/X.BIN"),
              0);
    std::string plain = test::read_file("plain.img");
    const int in_first = sector_of(plain, first.substr(512, 512));
    const int in_second = sector_of(plain, second.substr(512, 512));
    write_imd(plain, {{in_first, test::ImdSector::Kind::unavailable}, {in_second, test::ImdSector::Kind::bad_crc}});
    auto r = test::run_flox({"--image=disk.imd", "--format=515", "--output=out"});
    EXPECT_EQ(r.code, 3) << r.output;
    EXPECT_NE(r.output.find("Damaged: A/X.BIN, 1 sector unreadable\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Damaged: B/X.BIN, 1 sector with a data error\n"), std::string::npos) << r.output;
    std::string report = test::read_file("out/FLOX-DAMAGE.TXT");
    EXPECT_NE(report.find("A/X.BIN: 1 sector unreadable\n"), std::string::npos) << report;
    EXPECT_NE(report.find("B/X.BIN: 1 sector with a data error\n"), std::string::npos) << report;
    std::string lost = first;
    lost.replace(512, 512, std::string(512, '\xFF'));
    EXPECT_TRUE(test::read_file("out/A/X.BIN") == lost);
    EXPECT_TRUE(test::read_file("out/B/X.BIN") == second);
}

TEST_F(ContainerDamage, CpmReaderNamesTheFileWhoseBlockWasHit) {
    if (!test::have_tool("mkfs.cpm")) GTEST_SKIP() << "cpmtools missing";
    const std::string big = test::pattern_bytes(20000, 3), small = test::pattern_bytes(700, 4);
    test::write_file("BIG.DAT", big);
    test::write_file("SMALL.DAT", small);
    ASSERT_EQ(test::shell("mkfs.cpm -f cf2dd plain.img && cpmcp -f cf2dd plain.img BIG.DAT SMALL.DAT 0:"), 0);
    std::filesystem::resize_file("plain.img", 737280);
    std::string plain = test::read_file("plain.img");
    write_imd(plain, {{sector_of(plain, big.substr(10240, 512)), test::ImdSector::Kind::bad_crc}});
    auto r = test::run_flox({"--image=disk.imd", "--format=324", "--output=out"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_NE(r.output.find("Damaged: BIG.DAT, 1 sector with a data error\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Damaged: SMALL.DAT"), std::string::npos);
    EXPECT_EQ(r.output.find("directory"), std::string::npos);
}

TEST_F(ContainerDamage, RawCopyNamesTheImageAndTheSector) {
    std::string plain = test::pattern_bytes(737280, 5);
    write_imd(plain, {{5 * 18 + 9 + 3, test::ImdSector::Kind::bad_crc}});  // cylinder 5, head 1, id 4
    auto r = test::run_flox({"--image=disk.imd", "--format=520", "--output=out"}, "COPY.IMG\n");
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_NE(r.output.find("Damaged: COPY.IMG, 1 sector with a data error\n"), std::string::npos) << r.output;
    EXPECT_EQ(test::read_file("out/FLOX-DAMAGE.TXT"),
              "COPY.IMG: 1 sector with a data error\n    cylinder 5 head 1 sector 4 (data error)\n");
    // Its neighbours on the track, and its own delivered bytes, are all in the copy.
    EXPECT_TRUE(test::read_file("out/COPY.IMG") == plain);
}

// A sector that gives no bytes, from each source, reads as the fill in the file it belongs
// to: never as the bytes of the file read before it, nor as a container's format filler.
// One with a data error keeps the bytes it delivered.
class LostSectors : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_tool("mformat")) GTEST_SKIP() << "mtools missing";
        test::write_file("BIG.BIN", big);
        test::write_file("LETTER.TXT", letter);
        // BIG.BIN takes sectors 33 to 208, LETTER.TXT 209 to 214.
        ASSERT_EQ(test::shell("mformat -C -f 1440 -i plain.img :: && mcopy -i plain.img BIG.BIN LETTER.TXT ::"), 0);
        plain = test::read_file("plain.img");
        letter_at = static_cast<int>(plain.find(letter.substr(0, 512)) / 512);
        ASSERT_EQ(letter_at, 209);
    }
    static void to_chs(int n, int& c, int& h, int& s) {
        c = n / 36;
        h = n / 18 % 2;
        s = n % 18 + 1;
    }
    const std::string big = test::pattern_bytes(90000, 7);
    const std::string letter = test::pattern_bytes(3000, 8);
    std::string plain;
    int letter_at = 0;
    test::TempDir dir;
};

TEST_F(LostSectors, EverySourceGivesTheFillAndChargesTheFile) {
    const std::string fill(512, '\xFF');
    enum class Source { short_image, container, drive };
    for (Source source : {Source::short_image, Source::container, Source::drive}) {
        SCOPED_TRACE(static_cast<int>(source));
        std::filesystem::remove_all("out");
        std::string want_letter = letter, want_big = big;
        std::vector<std::string> args{"--format=516", "--output=out"};
        if (source == Source::short_image) {
            // Cut inside BIG.BIN's sector 195, as head -c leaves it: LETTER.TXT is wholly past the end.
            ASSERT_EQ(test::shell("head -c 100000 plain.img > short.img"), 0);
            args.push_back("--image=short.img");
            const size_t kept = 100000 - 33 * 512;
            want_big.replace(kept, std::string::npos, std::string(big.size() - kept, '\xFF'));
            want_letter = std::string(letter.size(), '\xFF');
        } else if (source == Source::container) {
            // LETTER.TXT's first sector is not on its track, its second recorded as unavailable.
            test::ImdWriter imd;
            imd.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 18, 2, 80, 1, test::ImdMode::mfm500);
            int c, h, s;
            to_chs(letter_at, c, h, s);
            imd.remove_sector(c, h, s);
            to_chs(letter_at + 1, c, h, s);
            imd.set_kind(c, h, s, test::ImdSector::Kind::unavailable);
            imd.write("disk.imd");
            args.push_back("--image=disk.imd");
            want_letter.replace(0, 1024, fill + fill);
        } else {
            // A floppy whose sectors of LETTER.TXT fail: not found, a controller failure, and
            // a data error that still delivers its (garbled) bytes.
            auto& drive = test::install_fake_drive();
            drive.load_image(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 18, 2, 1);
            int c, h, s;
            to_chs(letter_at, c, h, s);
            drive.sectors.erase({c, h, s});
            to_chs(letter_at + 1, c, h, s);
            drive.sectors[{c, h, s}].status = 0x20;
            to_chs(letter_at + 2, c, h, s);
            drive.sectors[{c, h, s}].status = 0x10;
            drive.sectors[{c, h, s}].data.assign(512, 'g');
            args.insert(args.begin(), "A:");
            want_letter.replace(0, 1536, fill + fill + std::string(512, 'g'));
        }
        auto r = test::run_flox(args);
        EXPECT_EQ(r.code, 3) << r.output;
        EXPECT_TRUE(test::read_file("out/LETTER.TXT") == want_letter);
        EXPECT_TRUE(test::read_file("out/BIG.BIN") == want_big);
        EXPECT_NE(r.output.find("Damaged: LETTER.TXT, "), std::string::npos) << r.output;
        EXPECT_NE(test::read_file("out/FLOX-DAMAGE.TXT").find("LETTER.TXT: "), std::string::npos);
        set_diskette_service(nullptr);
    }
}

}  // namespace
