#include <gtest/gtest.h>

#include "imd_writer.h"
#include "sector_container_writers.h"
#include "support.h"

using test::ImdMode;
using test::ImdWriter;
using test::run_flox;

namespace {

// EBCDIC bytes, as the label sector stores them; the output name is expected in ASCII.
const std::vector<uint8_t> PAYROLL1 = {0xD7, 0xC1, 0xE8, 0xD9, 0xD6, 0xD3, 0xD3, 0xF1};

// entry is the number passed to --format; size is in bytes per sector and per_track counts the
// sectors of one side.
struct Ibm36Disk {
    int entry, size, per_track;
};

// A System/36 diskette as an IMD: 77 cylinders, two sides, ids from 1, data sectors of a
// pattern, the label at cylinder 0 head 0 id 7, the end mark at data sector end_at (or none).
// Returns the bytes the reader must copy.
std::string make_disk(const Ibm36Disk& d, const std::vector<uint8_t>& label, long end_at, const char* file,
                      std::string* plain_image = nullptr) {
    size_t track = static_cast<size_t>(d.size) * d.per_track;
    std::string image = test::pattern_bytes(track * 2 * 77, static_cast<uint32_t>(d.size));
    std::string label_sector(static_cast<size_t>(d.size), '\x40');
    for (size_t i = 0; i < label.size(); ++i) label_sector[i] = static_cast<char>(label[i]);
    // Ids start at 1, so id 7 is the sector at index 6. Label bytes not supplied stay 0x40, the
    // EBCDIC blank.
    image.replace(6 * static_cast<size_t>(d.size), static_cast<size_t>(d.size), label_sector);
    size_t data = 2 * track;  // cylinder 1 onwards
    size_t copied = image.size() - data;
    if (end_at >= 0) {
        // end_at counts sectors from cylinder 1 and must lie inside the data area, or replace
        // throws. The sector holding the mark is not part of the copy: with 256-byte sectors,
        // end_at 100 gives 25600 bytes.
        size_t at = data + static_cast<size_t>(end_at) * static_cast<size_t>(d.size);
        image.replace(at, 3, "\xDB\x6D\xB6");
        copied = at - data;
    }
    ImdWriter w;
    w.add_plain({image.begin(), image.end()}, d.size, d.per_track, 2, 77, 1,
                d.size == 128 ? ImdMode::fm500 : ImdMode::mfm500);
    w.write(file);
    if (plain_image) *plain_image = image;
    return image.substr(data, copied);
}

TEST(Ibm36, CopiesTheDataAreaUpToTheEndMark) {
    const Ibm36Disk disks[] = {{126, 128, 26}, {127, 256, 26}, {128, 512, 26}, {129, 1024, 8}};
    for (const auto& d : disks) {
        long per_cylinder = 2L * d.per_track;
        // The three ends are an empty copy, a stop in mid-track and a run to the last cylinder.
        // With 26 sectors a track the middle one is 29 * 52 + 26 + 5 = 1539: cylinder 30, head 1,
        // id 6.
        for (long end_at : {0L, 29 * per_cylinder + d.per_track + 5, -1L}) {
            test::TempDir dir;
            std::string expected = make_disk(d, PAYROLL1, end_at, "S36.IMD");
            auto r = run_flox({"--image=S36.IMD", "--format=" + std::to_string(d.entry)});
            EXPECT_EQ(r.code, 0) << r.output;
            auto files = test::files_in(dir.path());
            // The image itself counts as one of the two, so an empty copy must still create its
            // file.
            ASSERT_EQ(files.size(), 2u) << d.entry << " " << end_at;
            ASSERT_TRUE(files.count("PAYROLL1.dat")) << r.output;
            EXPECT_EQ(files["PAYROLL1.dat"].size(), expected.size()) << d.entry << " " << end_at;
            EXPECT_TRUE(files["PAYROLL1.dat"] == expected) << d.entry << " " << end_at;
            EXPECT_NE(r.output.find("PAYROLL1"), std::string::npos);
        }
    }
}

TEST(Ibm36, PlainImageGivesTheSameCopy) {
    test::TempDir dir;
    std::string image;
    // Data sector 2083 is cylinder 41, head 0, id 4, so 2083 * 512 bytes are expected.
    std::string expected = make_disk({128, 512, 26}, PAYROLL1, 40 * 52 + 3, "S36.IMD", &image);
    test::write_file("S36.IMG", image);
    auto r = run_flox({"--image=S36.IMG", "--format=128"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(test::read_file("PAYROLL1.dat") == expected);
}

// The diskette as a DMK file, its cylinder 0 in FM and the rest in MFM as the System/36
// writes them: the same copy. DMK keeps no data rate; the 8-inch track's length gives it.
TEST(Ibm36, DmkFileOfFmAndMfmTracksGivesTheSameCopy) {
    test::TempDir dir;
    std::string image;
    std::string expected = make_disk({126, 128, 26}, PAYROLL1, 40 * 52 + 3, "S36.IMD", &image);
    auto tracks = test::tracks_of({image.begin(), image.end()}, 0, 26, 2, 77);
    for (auto& t : tracks)
        for (auto& s : t.sectors) s.fm = t.cylinder == 0;
    test::write_file("S36.DMK", test::dmk_of(tracks, 77, 2, 10416 + 128));
    std::filesystem::create_directory("out");
    auto r = run_flox({"--image=S36.DMK", "--format=126", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(test::read_file("out/PAYROLL1.dat") == expected) << r.output;
}

TEST(Ibm36, LabelNamesAreMendedOrReplaced) {
    struct LabelCase {
        std::vector<uint8_t> label;
        const char* name;  // expected output name
    };
    const LabelCase cases[] = {
        {{0x00, 0xC1, 0xC2}, "FICHIER1.DAT"},                             // no name
        {{0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}, "FICHIER1.DAT"}, // blanks only
        {{0x61, 0x4B, 0x4B, 0x61, 0x7A, 0x05, 0xC1, 0xC2}, "_.._:_AB.dat"}, // "/../:" and a tab
        {{0x4B, 0x4B, 0x00}, nullptr},                                    // ".." alone
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        std::string expected = make_disk({127, 256, 26}, c.label, 100, "S36.IMD");
        auto r = run_flox({"--image=S36.IMD", "--format=127"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        auto files = test::files_in(dir.path());
        ASSERT_EQ(files.size(), 2u) << r.output;
        files.erase("S36.IMD");
        if (c.name) {
            EXPECT_EQ(files.begin()->first, c.name);
        }
        EXPECT_TRUE(files.begin()->second == expected);
    }
    // The name taken already: a counter name, the existing file kept.
    test::TempDir dir;
    std::string expected = make_disk({127, 256, 26}, {0x00}, 10, "S36.IMD");
    test::write_file("FICHIER1.DAT", std::string("mine"));
    auto r = run_flox({"--image=S36.IMD", "--format=127"});
    EXPECT_EQ(test::read_file("FICHIER1.DAT"), "mine");
    EXPECT_TRUE(test::read_file("FICHIER1.001") == expected) << r.output;
}

TEST(Ibm36, WrongSectorSizeReadsNothingButStillEnds) {
    test::TempDir dir;
    make_disk({127, 256, 26}, PAYROLL1, -1, "S36.IMD");
    // Read as 512-byte sectors the tracks fail; the copy still runs to cylinder 76.
    auto r = run_flox({"--image=S36.IMD", "--format=128"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    auto files = test::files_in(dir.path());
    EXPECT_EQ(files.size(), 3u);  // the image, the output, and the report of the unreadable tracks
    EXPECT_TRUE(files.count("FLOX-DAMAGE.TXT"));
    EXPECT_NE(r.output.find("Damaged: directory and labels"), std::string::npos) << r.output;
}

}  // namespace
