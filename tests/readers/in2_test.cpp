// IN2 disks laid out by a fixture writer: a label in sector 0, the document stream from the
// second track, 500 bytes a sector behind a 12-byte header, even sectors of a track first.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

constexpr size_t SECTOR = 512;
constexpr size_t TRACK = 16;
constexpr size_t SECTORS = 78 * 2 * TRACK;
constexpr size_t TRACK_DATA = TRACK * 500;

struct Document {
    std::string name;  // as stored before its FEh
    std::string text;  // before its FBh
};

// The stream of documents: two unused bytes, each name and FEh, each text and FBh.
std::string stream_of(const std::vector<Document>& documents) {
    std::string s = "\x01\x02";
    for (const auto& d : documents) s += d.name + "\xFE" + d.text + "\xFB";
    return s;
}

class In2Disk {
public:
    // The stream, track after track, then a track beginning with "EOF" unless end_mark is false.
    In2Disk(const std::string& label, const std::string& stream, bool end_mark = true, size_t sectors = SECTORS)
        : bytes_(sectors * SECTOR, 0) {
        std::string l = label;
        l.resize(47, ' ');
        std::copy(l.begin(), l.end(), bytes_.begin() + 30);
        size_t track = 1;
        for (size_t at = 0; at < stream.size(); at += TRACK_DATA, ++track) {
            std::string piece = stream.substr(at, TRACK_DATA);
            piece.resize(TRACK_DATA, '\0');
            for (size_t k = 0; k < TRACK; ++k) {
                size_t s = k < 8 ? 2 * k : 2 * (k - 8) + 1;  // the k-th 500 bytes go to this sector
                uint8_t* sector = &bytes_[(track * TRACK + s) * SECTOR];
                std::fill_n(sector, 12, uint8_t{0x5A});  // the header: never data
                std::copy_n(piece.begin() + static_cast<long>(500 * k), 500, sector + 12);
            }
        }
        tracks_ = track - 1;
        if (end_mark && track * TRACK < sectors) std::copy_n("EOF", 3, &bytes_[track * TRACK * SECTOR]);
    }
    // What the stream file holds: the tracks before the end mark, whole.
    size_t tracks() const { return tracks_; }
    void store() const { test::write_file("in.img", bytes_); }

private:
    std::vector<uint8_t> bytes_;
    size_t tracks_ = 0;
};

Files run_in2() {
    auto r = test::run_flox({"--image=in.img", "--format=111"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files files = test::files_in(std::filesystem::current_path());
    files.erase("in.img");
    return files;
}

std::string whole_tracks(const std::string& stream, size_t tracks) {
    std::string s = stream;
    s.resize(tracks * TRACK_DATA, '\0');
    return s;
}

TEST(In2, TheStreamAndEveryDocumentComeOut) {
    test::TempDir dir;
    const std::vector<Document> documents = {
        {"LETTRE", "Cher ami,\r\nvoici la lettre."},
        {"RAPPORT-ANNUEL", test::pattern_bytes(20000, 1)},  // over several tracks
        {"ESC", std::string("a\xFF\xFB" "b\xFF\xFB", 6)},
        {std::string("NUL\0X", 5), "zero in the name"},
        {"-..-AB", ""},
    };
    // The pattern holds FBh bytes too: none in the long text.
    std::vector<Document> docs = documents;
    for (char& c : docs[1].text)
        if (c == '\xFB' || c == '\xFE') c = 'x';
    const std::string stream = stream_of(docs);
    In2Disk disk("DISQUE 12-A   ", stream);
    disk.store();
    Files expected = {{"DISQUE12.in2", whole_tracks(stream, disk.tracks())},
                      {"LETTRE.in2", docs[0].text},
                      {"RAPPORTA.in2", docs[1].text},  // the rest of a long name is not text
                      {"ESC.in2", docs[2].text},
                      {"NUL.in2", docs[3].text},
                      {"AB.in2", ""}};
    Files got = run_in2();
    for (const auto& [name, data] : expected) EXPECT_TRUE(got[name] == data) << name << " " << got[name].size();
    EXPECT_EQ(got.size(), expected.size());
}

TEST(In2, FloppyInTheDriveWithSectorsFromZero) {
    test::TempDir dir;
    const std::string stream = stream_of({{"NOTE", "a short note"}, {"MEMO", std::string(9000, 'm')}});
    In2Disk disk("BUREAU", stream);
    disk.store();
    std::string image = test::read_file("in.img");
    std::filesystem::remove("in.img");
    test::install_fake_drive().load_image({image.begin(), image.end()}, 512, 16, 2, 0);
    auto r = test::run_flox({"A:", "/111"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = test::files_in(std::filesystem::current_path());
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(got["NOTE.in2"] == "a short note");
    EXPECT_TRUE(got["MEMO.in2"] == std::string(9000, 'm'));
    EXPECT_EQ(got["BUREAU.in2"].size(), disk.tracks() * TRACK_DATA);
}

TEST(In2, AnEndMarkOnTheSecondTrackGivesAnEmptyStream) {
    test::TempDir dir;
    In2Disk disk("        ", "");
    disk.store();
    EXPECT_EQ(run_in2(), (Files{{"_.in2", ""}}));
}

TEST(In2, TheStreamEndsAtTheDisksEndAndCutsTheLastText) {
    test::TempDir dir;
    // No end mark: the last track of the disk ends the stream, and a text that runs on to it.
    std::string text(155 * TRACK_DATA, 'T');
    const std::string stream = stream_of({{"LONG", text}}).substr(0, 155 * TRACK_DATA);
    In2Disk disk("FULL", stream, false);
    ASSERT_EQ(disk.tracks(), 155u);
    disk.store();
    Files got = run_in2();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got["FULL.in2"].size(), 155 * TRACK_DATA);
    EXPECT_TRUE(got["LONG.in2"] == stream.substr(2 + 5));
}

TEST(In2, GarbageDisksNeitherCrashNorHang) {
    for (char fill : {'\x00', '\xFE', '\xFB', 'A'}) {
        SCOPED_TRACE(static_cast<int>(fill));
        test::TempDir dir;
        test::write_file("in.img", std::string(SECTORS * SECTOR, fill));
        Files got = run_in2();
        size_t total = 0;
        for (const auto& [name, bytes] : got) total += bytes.size();
        EXPECT_LE(total, 2 * SECTORS * SECTOR);  // the stream, and the documents cut from it
    }
}

}  // namespace
