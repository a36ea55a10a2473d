/*
 * Checks that several dumps of one disk are merged sector by sector into the best copy they can
 * give together. The SeveralDumps tests write IMD files with chosen damage, run the whole program
 * on them and compare its messages, exit code and output files. The MergeDumps tests call
 * merge_container_models directly on models of a single sector, to pin down which dump wins and
 * which recording modes count as the same disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "imd_writer.h"
#include "platform/container_model.h"
#include "support.h"

using test::ImdMode;
using test::ImdSector;
using test::ImdWriter;
using test::run_flox;

namespace {

using Kind = ImdSector::Kind;

// A 720 KB disk (9 sectors of 512 bytes, two heads) laid out as one dump of it, with the
// given sectors (cylinder, head, id) damaged. A data error delivers bytes that are wrong.
struct Damage {
    int cylinder, head, id;
    Kind kind;  // unavailable, bad_crc; normal removes the sector from the dump
};

// Builds the undamaged dump first and then applies the damage in memory, so nothing reaches the
// file until the final write. Damage on a sector replaces its 512 bytes with A0h plus the
// cylinder, which lets a test recognise bytes taken from a damaged sector: cylinder 5 gives A5h.
void write_dump(const std::string& plain, const std::vector<Damage>& damage, const std::string& file) {
    ImdWriter w;
    w.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 9, 2, 80, 1, ImdMode::mfm250);
    for (const Damage& d : damage) {
        if (d.kind == Kind::normal) {
            w.remove_sector(d.cylinder, d.head, d.id);
            continue;
        }
        w.set_kind(d.cylinder, d.head, d.id, d.kind);
        for (auto& s : w.track(d.cylinder, d.head)->sectors)
            if (s.id == d.id) s.data.assign(512, static_cast<uint8_t>(0xA0 + d.cylinder));
    }
    w.write(file);
}

// Byte offset in the plain image, where head 1 of a cylinder follows head 0 and ids start at 1.
// Cylinder 5 head 1 sector 3 is (11 * 9 + 2) * 512 = 51712.
size_t offset_of(int cylinder, int head, int id) { return ((cylinder * 2u + head) * 9u + (id - 1u)) * 512u; }

class SeveralDumps : public ::testing::Test {
protected:
    test::TempDir dir;
    // 80 cylinders * 2 heads * 9 sectors * 512 bytes = 737280, the exact size that write_dump lays
    // out.
    std::string plain = test::pattern_bytes(737280, 9);
};

// No sector is damaged in both dumps, but cylinder 3 head 0 has damage in each. Choosing whole
// track sides from one dump or the other would therefore leave an error; the choice has to be made
// for each sector.
TEST_F(SeveralDumps, DumpsWhoseBadSectorsDifferGiveACleanCopy) {
    write_dump(plain, {{3, 0, 2, Kind::bad_crc}, {3, 0, 5, Kind::unavailable}, {40, 1, 9, Kind::normal}}, "A.IMD");
    write_dump(plain, {{3, 0, 7, Kind::bad_crc}, {60, 0, 1, Kind::unavailable}}, "B.IMD");
    // Both ways of naming them.
    for (const auto& args : {std::vector<std::string>{"--image=A.IMD", "--image=B.IMD", "--format=520", "--output=one"},
                             std::vector<std::string>{"A:", "/520", "/F:A.IMD+B.IMD", "--output=two"}}) {
        auto r = run_flox(args, "COPY.IMG\n");
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(r.output.find("Damaged"), std::string::npos) << r.output;
        // Drops the nine characters of "--output=", so that option has to stay last in each
        // argument list.
        std::string out = args.back().substr(9);
        EXPECT_TRUE(test::read_file(out + "/COPY.IMG") == plain) << out;
        EXPECT_FALSE(std::filesystem::exists(out + "/FLOX-DAMAGE.TXT"));
    }
}

TEST_F(SeveralDumps, ASectorNoDumpReadsIsTheOnlyOneReported) {
    // (5,1,3): a data error in the second dump only, missing in the first: its bytes are kept.
    // (6,0,4): unreadable in both: FFh.
    write_dump(plain, {{5, 1, 3, Kind::unavailable}, {6, 0, 4, Kind::unavailable}, {7, 0, 1, Kind::bad_crc}}, "A.IMD");
    // Sector (7,0,1), bad in the first dump only, is good here, so it must be missing from the
    // report.
    write_dump(plain, {{5, 1, 3, Kind::bad_crc}, {6, 0, 4, Kind::normal}}, "B.IMD");
    auto r = run_flox({"--image=A.IMD", "--image=B.IMD", "--format=520"}, "COPY.IMG\n");
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_NE(r.output.find("Damaged: COPY.IMG, 1 sector unreadable, 1 sector with a data error"), std::string::npos)
        << r.output;
    EXPECT_EQ(test::read_file("FLOX-DAMAGE.TXT"),
              "COPY.IMG: 1 sector unreadable, 1 sector with a data error\n"
              "    cylinder 5 head 1 sector 3 (data error)\n    cylinder 6 head 0 sector 4 (status 04h)\n");
    std::string expected = plain;
    // The data error is the best reading there is of this sector, so the copy carries the second
    // dump's A5h bytes (A0h + 5) and not the fill.
    expected.replace(offset_of(5, 1, 3), 512, std::string(512, static_cast<char>(0xA5)));
    expected.replace(offset_of(6, 0, 4), 512, std::string(512, '\xFF'));
    EXPECT_TRUE(test::read_file("COPY.IMG") == expected);
}

TEST_F(SeveralDumps, MsdosFilesFromTwoWornDumpsAreWhole) {
    if (!test::have_tool("mformat")) GTEST_SKIP() << "mtools missing";
    const std::string a = test::pattern_bytes(30000, 1), b = test::pattern_bytes(9000, 2);
    test::write_file("A.BIN", a);
    test::write_file("B.BIN", b);
    ASSERT_EQ(test::shell("mformat -C -f 720 -i plain.img :: && mcopy -i plain.img A.BIN B.BIN ::"), 0);
    std::string disk = test::read_file("plain.img");
    // Finds a piece of each file in the image and turns its offset into a logical sector number.
    // 20480 and 4096 are multiples of 512, so each piece is exactly one sector of its file.
    size_t in_a = disk.find(a.substr(20480, 512)) / 512, in_b = disk.find(b.substr(4096, 512)) / 512;
    // Turns a logical sector number into an address with 18 sectors a cylinder. Sector 20 is
    // cylinder 1, head 20 / 9 % 2 = 0, id 20 % 9 + 1 = 3.
    auto at = [](size_t n) { return Damage{static_cast<int>(n / 18), static_cast<int>(n / 9 % 2),
                                           static_cast<int>(n % 9 + 1), Kind::unavailable}; };
    Damage root = at(8);  // the first root directory sector
    Damage fat = at(1);
    Damage hit_a = at(in_a), hit_b = at(in_b);
    // A data error still delivers bytes, and wrong ones, so B.BIN comes out whole only if the
    // merge prefers the good sector of the other dump.
    hit_b.kind = Kind::bad_crc;
    write_dump(disk, {root, hit_a}, "ONE.IMD");
    write_dump(disk, {fat, hit_b}, "TWO.IMD");
    auto r = run_flox({"--image=ONE.IMD", "--image=TWO.IMD", "--format=515", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output.find("Damaged"), std::string::npos) << r.output;
    auto files = test::files_in("out");
    // The output directory holds just the two files, so no damage report was written there either.
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files["A.BIN"] == a);
    EXPECT_TRUE(files["B.BIN"] == b);
}

TEST_F(SeveralDumps, DumpsOfTwoDisksAreRefused) {
    write_dump(plain, {}, "A.IMD");
    // Another format: 256-byte sectors on the same tracks.
    ImdWriter other;
    // Keeps the mode and the track count of A.IMD, so only the sector size can give the difference
    // away.
    other.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 256, 16, 2, 80, 1, ImdMode::mfm250);
    other.write("B.IMD");
    // Another format: 18 sectors of 512 bytes on the same tracks.
    ImdWriter denser;
    // Here the sector size agrees with A.IMD, and the recording mode is what has to be noticed.
    denser.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 18, 2, 40, 1, ImdMode::mfm500);
    denser.write("C.IMD");
    test::write_file("PLAIN.IMG", plain);
    // The message need only occur somewhere in the output. For GONE.IMD, which is never created,
    // naming the file is enough.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Case& c : {Case{{"--image=A.IMD", "--image=B.IMD", "--format=520"},
                               "The images A.IMD and B.IMD are not of one disk: cylinder 0 head 0, sector 1 is 512 "
                               "bytes in one image and 256 in another."},
                          Case{{"--image=A.IMD", "--image=C.IMD", "--format=520"},
                               "The images A.IMD and C.IMD are not of one disk: cylinder 0 head 0 is recorded at "
                               "another density or in another mode in each image."},
                          Case{{"--image=A.IMD", "--image=PLAIN.IMG", "--format=520"},
                               "The image PLAIN.IMG is not a container image"},
                          Case{{"--image=A.IMD", "--image=GONE.IMD", "--format=520"}, "GONE.IMD"}}) {
        auto r = run_flox(c.args, "COPY.IMG\n");
        EXPECT_NE(r.code, 0) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // A refusal must come before any copy is created.
        EXPECT_FALSE(std::filesystem::exists("COPY.IMG"));
    }
}

// Which dump a sector is taken from.
TEST(MergeDumps, EachSectorFromTheFirstDumpThatReadsIt) {
    using S = ModelSectorStatus;
    struct Case {
        S first, second;
        uint8_t expected_byte;  // 1 the first dump's bytes, 2 the second's
        S expected;
    };
    // A good or deleted sector counts as read and beats a data error or a missing one. When
    // neither dump reads it, a data error beats a missing sector, and on a tie the earlier dump is
    // kept. A sector missing from both stays in the result with that status.
    const Case cases[] = {
        {S::good, S::good, 1, S::good},
        {S::data_error, S::good, 2, S::good},
        {S::missing, S::deleted, 2, S::deleted},
        {S::data_error, S::data_error, 1, S::data_error},
        {S::missing, S::data_error, 2, S::data_error},
        {S::good, S::missing, 1, S::good},
        {S::missing, S::missing, 1, S::missing},
    };
    for (const Case& c : cases) {
        // Makes a model of one track with one sector filled with the given byte, so the byte in
        // the merged sector tells which dump it came from. The mode is the same for both, which
        // keeps the density check out of the way.
        auto dump = [](S status, uint8_t byte) {
            ContainerModel m;
            m.tracks.push_back({0, 0, model_mode_bit(2, false), {}});
            m.tracks[0].sectors.push_back({0, 0, 1, 2, status, std::vector<uint8_t>(512, byte)});
            return m;
        };
        ContainerModel one = dump(c.first, 1), two = dump(c.second, 2);
        std::string error;
        auto merged = merge_container_models({&one, &two}, error);
        ASSERT_TRUE(merged) << error;
        // Two entries for the same address must become one. These checks stop the test before the
        // indexing below could go out of range.
        ASSERT_EQ(merged->tracks.size(), 1u);
        ASSERT_EQ(merged->tracks[0].sectors.size(), 1u);
        EXPECT_EQ(merged->tracks[0].sectors[0].data[0], c.expected_byte);
        EXPECT_EQ(merged->tracks[0].sectors[0].status, c.expected);
    }
}

// A disk read in another drive comes at another rate of its density, never at another density.
TEST(MergeDumps, TheSameDiskAtAnotherRateIsOneDisk) {
    struct Case {
        uint8_t first, second;
        bool one_disk;
    };
    // The modes need not share a bit to match: the first pair has different rates of one density.
    // A track marked with all modes also agrees with a dump that names just one.
    const Case cases[] = {
        {model_mode_bit(2, false), model_mode_bit(1, false), true},   // 250 and 300 kbit/s
        {model_mode_bit(2, false), model_mode_bit(0, false), false},  // double and high density
        {model_mode_bit(2, false), model_mode_bit(2, true), false},   // MFM and FM
        {MODEL_ALL_MODES, model_mode_bit(0, true), true},
    };
    for (const Case& c : cases) {
        // Both dumps hold the same good sector, so a refusal can come only from their modes.
        auto dump = [](uint8_t modes) {
            ContainerModel m;
            m.tracks.push_back({0, 0, modes, {}});
            m.tracks[0].sectors.push_back({0, 0, 1, 2, ModelSectorStatus::good, std::vector<uint8_t>(512, 1)});
            return m;
        };
        ContainerModel one = dump(c.first), two = dump(c.second);
        std::string error;
        EXPECT_EQ(merge_container_models({&one, &two}, error).has_value(), c.one_disk) << int(c.first) << " " << error;
    }
}

}  // namespace
