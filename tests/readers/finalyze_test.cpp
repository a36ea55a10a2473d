// Finalyze disks laid out by a fixture writer: the file system seen with its sides swapped
// (side 1 tracks first), an index of 9-byte entries, chains of 256-byte sectors carrying
// 252 bytes each, the last naming itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imd_writer.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr size_t SECTOR = 256;
constexpr size_t TRACK = 16 * SECTOR;
constexpr size_t SECTORS = 80 * 16;

struct FinFile {
    std::string name;  // the 4 name bytes
    std::string data;
};

// Lays the files out in the order the system sees the disk (the swapped copy) and gives the
// image in the drive's order. Chains start on track 1 and run backwards, jumping over tracks.
class FinalyzeDisk {
public:
    explicit FinalyzeDisk(const std::vector<FinFile>& files) : copy_(SECTORS * SECTOR, 0) {
        size_t next_free = 16;
        for (size_t f = 0; f < files.size(); ++f) {
            size_t count = (files[f].data.size() + 251) / 252;
            if (count == 0) count = 1;
            std::vector<size_t> chain;
            for (size_t k = 0; k < count; ++k) chain.push_back(next_free + count - 1 - k);
            next_free += count;
            for (size_t k = 0; k < count; ++k) {
                uint8_t* s = sector(chain[k]);
                std::string piece = files[f].data.substr(std::min(k * 252, files[f].data.size()), 252);
                std::copy(piece.begin(), piece.end(), s + 4);
                address(s + 2, chain[k + 1 < count ? k + 1 : k]);
            }
            uint8_t* e = entry(f);
            address(e, chain[0]);
            std::copy(files[f].name.begin(), files[f].name.end(), e + 2);
        }
    }
    uint8_t* sector(size_t n) { return copy_.data() + n * SECTOR; }
    uint8_t* entry(size_t i) { return copy_.data() + i * 9; }
    static void address(uint8_t* at, size_t n) {
        at[0] = static_cast<uint8_t>(n / 16);
        at[1] = static_cast<uint8_t>(n % 16 + 1);
    }
    // Cylinder c side 1 is track c of the copy, side 0 track 40 + c.
    std::vector<uint8_t> image() const {
        std::vector<uint8_t> out(copy_.size());
        auto track = [](const std::vector<uint8_t>& v, size_t t) { return v.begin() + static_cast<long>(t * TRACK); };
        for (size_t c = 0; c < 40; ++c) {
            std::copy_n(track(copy_, 40 + c), TRACK, out.begin() + static_cast<long>(2 * c * TRACK));
            std::copy_n(track(copy_, c), TRACK, out.begin() + static_cast<long>((2 * c + 1) * TRACK));
        }
        return out;
    }
    void store(const std::string& name = "in.img") const { test::write_file(name, image()); }

private:
    std::vector<uint8_t> copy_;
};

std::string padded(const std::string& data) {
    size_t count = (data.size() + 251) / 252;
    if (count == 0) count = 1;
    std::string s = data;
    s.resize(count * 252, '\0');
    return s;
}

test::RunResult run(const std::string& image = "in.img") {
    return test::run_flox({"--image=" + image, "--format=510", "--output=out"});
}

const std::vector<FinFile> LETTERS = {
    {"LET ", test::pattern_bytes(600, 1)},
    {"AB X", test::pattern_bytes(252, 2)},
    {"ABCD", test::pattern_bytes(1, 3)},
    {"DOC1", test::pattern_bytes(252 * 40 + 7, 4)},  // over three tracks, across the swap
};

TEST(Finalyze, EveryIndexEntryGivesItsChainOf252ByteSectors) {
    test::TempDir dir;
    FinalyzeDisk disk(LETTERS);
    disk.store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    Files expected = {{"LET.fin", padded(LETTERS[0].data)},
                      {"AB.fin", padded(LETTERS[1].data)},
                      {"ABCD.fin", padded(LETTERS[2].data)},
                      {"DOC1.fin", padded(LETTERS[3].data)}};
    EXPECT_TRUE(test::files_in("out") == expected) << r.output;
    // The swapped copy was a work file: gone, and the image untouched.
    EXPECT_EQ(test::files_in(dir.path()).size(), 1u);
    const std::vector<uint8_t> image = disk.image();
    EXPECT_TRUE(test::read_file("in.img") == std::string(image.begin(), image.end()));
}

TEST(Finalyze, IndexSkipsBlankEntriesAndEndsAtZero) {
    test::TempDir dir;
    FinalyzeDisk disk({{"ONE ", "1"}, {"TWO ", "2"}, {"SIX ", "3"}, {"END ", "4"}});
    disk.entry(1)[2] = ' ';
    disk.entry(3)[2] = 0;
    disk.store();
    EXPECT_EQ(run().code, 0);
    EXPECT_EQ(test::files_in("out"), (Files{{"ONE.fin", padded("1")}, {"SIX.fin", padded("3")}}));
}

// The names are taken as stored, so the output name mending keeps them inside the folder.
TEST(Finalyze, UnfilteredNamesStayInTheFolder) {
    test::TempDir dir;
    FinalyzeDisk({{"../x", "a"}, {"/etc", "b"}, {"..  ", "c"}, {"\x82t\x01", "d"}}).store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = test::files_in("out");
    EXPECT_EQ(got.size(), 4u) << r.output;
    size_t total = 0;
    for (const auto& [name, data] : got) {
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        total += data.size();
    }
    EXPECT_EQ(total, 4u * 252);
    EXPECT_EQ(test::files_in(dir.path()).size(), 1u);  // nothing written beside the folder
}

TEST(Finalyze, IndexWithoutEndStopsAfterItsLastEntry) {
    test::TempDir dir;
    // Every byte 1: 227 entries in use, each a chain of sector (1, 1) naming itself; the
    // sector goes out in the first file only.
    test::write_file("in.img", std::string(SECTORS * SECTOR, '\x01'));
    EXPECT_EQ(run().code, 0);
    Files got = test::files_in("out");
    EXPECT_EQ(got.size(), 227u);
    size_t total = 0;
    for (const auto& [name, data] : got) total += data.size();
    EXPECT_EQ(total, 252u);
}

TEST(Finalyze, ChainsThatLoopLeaveTheDiskOrRunIntoAnotherFile) {
    test::TempDir dir;
    std::string data = test::pattern_bytes(252 * 3, 5);
    FinalyzeDisk disk({{"LOOP", data}, {"AWAY", data}, {"ZERO", data}, {"INTO", data}});
    auto first = [&](size_t i) { return static_cast<size_t>(disk.entry(i)[0]) * 16 + disk.entry(i)[1] - 1; };
    // LOOP's last sector (chains run backwards) leads to its first; AWAY's first to track
    // 200; ZERO starts at sector id 0; INTO's second sector leads into LOOP's chain.
    FinalyzeDisk::address(disk.sector(first(0) - 2) + 2, first(0));
    disk.sector(first(1))[2] = 200;
    disk.entry(2)[1] = 0;
    FinalyzeDisk::address(disk.sector(first(3) - 1) + 2, first(0) - 1);
    disk.store();
    EXPECT_EQ(run().code, 0);
    Files got = test::files_in("out");
    EXPECT_TRUE(got["LOOP.fin"] == data);
    EXPECT_TRUE(got["AWAY.fin"] == data.substr(0, 252));
    EXPECT_EQ(got["ZERO.fin"], "");
    EXPECT_TRUE(got["INTO.fin"] == data.substr(0, 504));
}

// An image cut short: the tracks it lacks come into the copy as zeros and reach the damage
// report; the files whose sectors it still holds come out whole.
TEST(Finalyze, ShortImageIsReportedAsDamage) {
    test::TempDir dir;
    FinalyzeDisk disk(LETTERS);
    std::vector<uint8_t> image = disk.image();
    // Copy tracks 1-3 are image tracks 3, 5 and 7 (side 1): LET, AB and ABCD lie on copy
    // track 1; DOC1 takes copy sectors 21-61 and begins at 61 (chains run backwards), on copy
    // track 3, which the cut removes: a sector of zeros, whose next address names nothing.
    image.resize(7 * TRACK);
    test::write_file("in.img", image);
    auto r = run();
    EXPECT_EQ(r.code, 0);
    Files got = test::files_in("out");
    EXPECT_TRUE(got["LET.fin"] == padded(LETTERS[0].data));
    EXPECT_TRUE(got["ABCD.fin"] == padded(LETTERS[2].data));
    EXPECT_EQ(got["DOC1.fin"], std::string(252, '\0'));
    EXPECT_NE(r.output.find("Damaged: "), std::string::npos) << r.output;
    EXPECT_TRUE(got.count("FLOX-DAMAGE.TXT"));
}

TEST(Finalyze, ImageIsAskedForAndTheUsersFilesStay) {
    struct Case {
        const char* image;   // the image's name on disk
        const char* answer;  // the line typed at the prompt
    };
    for (Case c : {Case{"DISK.DSQ", "\n"}, Case{"FINA.IMG", "FINA.IMG\n"}, Case{"FINA.ORD", "FINA.ORD\n"}}) {
        SCOPED_TRACE(c.image);
        test::TempDir dir;
        FinalyzeDisk(LETTERS).store(c.image);
        std::string image = test::read_file(c.image);
        // A file that has the copy's name is the user's: never written, never removed.
        if (std::string(c.image) != "FINA.ORD") test::write_file(fs::path(c.image).replace_extension("ORD"), "mine");
        auto r = test::run_flox({"/510"}, c.answer);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find("Index file             : "), std::string::npos);
        EXPECT_TRUE(test::read_file("DOC1.fin") == padded(LETTERS[3].data));
        EXPECT_TRUE(test::read_file(c.image) == image);
        if (std::string(c.image) != "FINA.ORD") {
            EXPECT_EQ(test::read_file(fs::path(c.image).replace_extension("ORD")), "mine");
        }
        EXPECT_EQ(test::files_in(dir.path()).size(), 2u + LETTERS.size() - (std::string(c.image) == "FINA.ORD"));
    }
}

TEST(Finalyze, CancelledPromptEndsCleanly) {
    test::TempDir dir;
    auto r = test::run_flox({"/510"}, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(test::files_in(dir.path()).empty());
}

TEST(Finalyze, ContainerImageIsReadAsTheDiskItHolds) {
    // Given with --image, or named at the prompt after a drive was chosen.
    for (bool prompted : {false, true}) {
        SCOPED_TRACE(prompted);
        test::TempDir dir;
        FinalyzeDisk disk(LETTERS);
        test::ImdWriter imd;
        imd.add_plain(disk.image(), 256, 16, 2, 40, 1, test::ImdMode::mfm250);
        imd.write("FIN.IMD");
        auto r = prompted ? test::run_flox({"A:", "/510"}, "FIN.IMD\n") : run("FIN.IMD");
        EXPECT_EQ(r.code, 0) << r.output;
        Files got = test::files_in(prompted ? "." : "out");
        got.erase("FIN.IMD");
        // The swapped copy is gone.
        EXPECT_EQ(got.size(), LETTERS.size());
        EXPECT_TRUE(got["DOC1.fin"] == padded(LETTERS[3].data));
        EXPECT_TRUE(test::files_in(dir.path()).count("FIN.IMD"));
    }
}

}  // namespace
