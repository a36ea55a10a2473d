// Olympia ST family disks laid out by a fixture writer: a directory of 18-byte entries
// from sector 1, documents as chains of 256-byte sectors carrying 252 bytes each.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

// An image is 640 sectors, numbered from 0 across tracks of 16, so sector n lies on track n / 16.
constexpr size_t SECTOR = 256;
constexpr size_t SECTORS = 40 * 16;

struct Document {
    // Copied into the entry without a length check: more than 10 bytes would run into the in-use
    // byte at offset 11.
    std::string name;  // the 10-byte name field, zero-padded
    std::string data;
};

// Writes the directory and the chains; documents take sectors from track 4 on, each
// chain laid backwards so that it jumps over tracks.
class OlympiaDisk {
public:
    // Lays out each document in turn, with its directory entry at the same index. The image starts
    // zeroed, so the entry after the last document has a zero in-use byte, which ends the
    // directory.
    explicit OlympiaDisk(const std::vector<Document>& documents) : bytes_(SECTORS * SECTOR, 0) {
        size_t next_free = 64;
        for (size_t d = 0; d < documents.size(); ++d) {
            size_t count = (documents[d].data.size() + 251) / 252;
            if (count == 0) count = 1;
            std::vector<size_t> chain;
            // The chain takes the next count sectors in descending order: 600 bytes need 3
            // sectors, so the first document occupies 66, 65, 64. Tests below rely on this order
            // to find a chain's last sector.
            for (size_t k = 0; k < count; ++k) chain.push_back(next_free + count - 1 - k);
            next_free += count;
            for (size_t k = 0; k < count; ++k) {
                uint8_t* s = sector(chain[k]);
                std::string piece = documents[d].data.substr(std::min(k * 252, documents[d].data.size()), 252);
                std::copy(piece.begin(), piece.end(), s + 2);
                // Bytes 254 and 255 hold the address of the next sector. The last sector keeps its
                // zeros there, and sector id 0 is no valid address, so the chain ends.
                if (k + 1 < count) address(s + 254, chain[k + 1]);
            }
            uint8_t* e = entry(d);
            std::copy(documents[d].name.begin(), documents[d].name.end(), e + 1);
            e[11] = 1;
            address(e + 12, chain[0]);
        }
    }
    uint8_t* sector(size_t n) { return bytes_.data() + n * SECTOR; }
    // 14 entries of 18 bytes fill 252 bytes of a sector, so none crosses a boundary: entry 15 is
    // at offset 18 of sector 2.
    uint8_t* entry(size_t index) { return sector(1 + index / 14) + index % 14 * 18; }
    // Stores a track counted from 0 and a sector id counted from 1: sector 66 becomes 4, 3.
    static void address(uint8_t* at, size_t n) {
        at[0] = static_cast<uint8_t>(n / 16);
        at[1] = static_cast<uint8_t>(n % 16 + 1);
    }
    void store() const { test::write_file("in.img", bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// What the reader gives: whole sectors of 252 bytes.
std::string padded(const std::string& data) {
    // Rounds up as the constructor does, with at least one sector for empty data: 600 bytes give 3
    // * 252 = 756.
    size_t count = (data.size() + 251) / 252;
    if (count == 0) count = 1;
    std::string s = data;
    s.resize(count * 252, '\0');
    return s;
}

test::RunResult run(const char* format) { return test::run_flox({"--image=in.img", std::string("--format=") + format}); }

// The names cover the file name rules: a space is dropped, ten characters are cut to eight, a name
// with no usable character becomes "_", and a zero byte ends the name.
const std::vector<Document> LETTERS = {
    {"LETTER 1", test::pattern_bytes(600, 1)},
    {"ANNUALREPO", test::pattern_bytes(252, 2)},
    {"-- .. --", test::pattern_bytes(1, 3)},
    {std::string("AB\0CD", 5), test::pattern_bytes(5000, 4)},
};

TEST(OlympiaSt, EveryEntryGivesItsDocumentWithTheEntrysExtension) {
    struct Case {
        const char* format;
        const char* extension;
    };
    for (Case c : {Case{"402", "st"}, Case{"407", "etx"}, Case{"211", "st2"}, Case{"213", "vtx"}}) {
        test::TempDir dir;
        OlympiaDisk(LETTERS).store();
        auto r = run(c.format);
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        std::string x = std::string(".") + c.extension;
        Files expected = {{"LETTER1" + x, padded(LETTERS[0].data)},
                          {"ANNUALRE" + x, padded(LETTERS[1].data)},
                          {"_" + x, padded(LETTERS[2].data)},
                          {"ABCD" + x, padded(LETTERS[3].data)}};  // a 0 byte is dropped like any other
        EXPECT_EQ(test::files_made(dir), expected) << c.format;
    }
}

TEST(OlympiaSt, FloppyInTheDrive) {
    test::TempDir dir;
    OlympiaDisk(LETTERS).store();
    std::string image = test::read_file("in.img");
    test::install_fake_drive().load_image({image.begin(), image.end()}, 256, 16, 1, 1);
    std::filesystem::remove("in.img");
    auto r = test::run_flox({"A:", "/213"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_made(dir).size(), 4u);
    EXPECT_EQ(test::files_made(dir)["ABCD.vtx"], padded(LETTERS[3].data));
}

TEST(OlympiaSt, DirectoryGoesOnIntoTheNextSector) {
    test::TempDir dir;
    std::vector<Document> documents;
    Files expected;
    // Sixteen documents are two more than a directory sector holds, so entries 14 and 15 fall in
    // sector 2.
    for (int i = 0; i < 16; ++i) {
        documents.push_back({"DOC" + std::to_string(10 + i), test::pattern_bytes(100 + 300 * i, i)});
        expected["DOC" + std::to_string(10 + i) + ".st"] = padded(documents.back().data);
    }
    OlympiaDisk(documents).store();
    auto r = run("402");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_made(dir), expected);
}

TEST(OlympiaSt, SecondEntryEndingTheDirectoryGivesOneDocument) {
    test::TempDir dir;
    OlympiaDisk disk({{"ONLY", "one"}, {"GONE", "two"}});
    // Only the in-use byte is cleared; the name and chain stay intact, so this byte alone must
    // stop the scan.
    disk.entry(1)[11] = 0;
    disk.store();
    auto r = run("402");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(test::files_made(dir), (Files{{"ONLY.st", padded("one")}}));
}

TEST(OlympiaSt, ChainsThatLoopOrLeaveTheDiskEnd) {
    test::TempDir dir;
    std::string data = test::pattern_bytes(252 * 3, 5);
    OlympiaDisk disk({{"LOOP", data}, {"AWAY", data}, {"START", data}});
    // LOOP's last sector leads back to its first; AWAY's first leads to track 200;
    // START begins at sector id 0.
    auto link_of = [&](size_t index) {
        const uint8_t* e = disk.entry(index);
        return static_cast<size_t>(e[12]) * 16 + e[13] - 1;
    };
    size_t loop_first = link_of(0);
    size_t loop_last = loop_first - 2;  // chains run backwards
    OlympiaDisk::address(disk.sector(loop_last) + 254, loop_first);
    uint8_t* away = disk.sector(link_of(1));
    away[254] = 200;
    away[255] = 1;
    disk.entry(2)[13] = 0;
    disk.entry(2)[12] = 5;
    disk.store();
    auto r = run("402");
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files expected = {{"LOOP.st", data}, {"AWAY.st", data.substr(0, 252)}, {"START.st", ""}};
    EXPECT_EQ(test::files_made(dir), expected);
}

TEST(OlympiaSt, EntriesSharingAChainWriteItOnce) {
    // Every entry of a directory sector on one chain: each sector goes out in the first
    // document only, or a directory of such entries would write the disk thousands of times.
    test::TempDir dir;
    std::string data = test::pattern_bytes(252 * 3, 6);
    OlympiaDisk disk({{"FIRST", data}, {"OTHER", data}});
    for (size_t i = 1; i < 14; ++i) {
        uint8_t* e = disk.entry(i);
        std::copy(disk.entry(0) + 11, disk.entry(0) + 14, e + 11);
    }
    disk.store();
    auto r = run("402");
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files files = test::files_made(dir);
    EXPECT_GE(files.size(), 14u);
    EXPECT_EQ(files["FIRST.st"], data);
    size_t total = 0;
    for (const auto& [name, bytes] : files) total += bytes.size();
    EXPECT_EQ(total, data.size());
}

TEST(OlympiaSt, DirectoryWithoutEndStopsAtTheDisksEnd) {
    test::TempDir dir;
    // Every byte 1 but an unused one of each entry (a disk of one byte is blank): every entry
    // is in use and every chain is sector (1, 1) leading to itself.
    std::string image(SECTORS * SECTOR, '\x01');
    for (size_t sector = 0; sector < SECTORS; ++sector)
        for (size_t i = 0; i < 14; ++i) image[sector * SECTOR + i * 18 + 17] = '\x02';
    test::write_file("in.img", image);
    auto r = run("402");
    EXPECT_PRED1(test::ended_cleanly, r.code);
    Files files = test::files_made(dir);
    EXPECT_EQ(files.size(), (SECTORS - 1) * 14);
    EXPECT_EQ(files["_.st"], image.substr(16 * SECTOR + 2, 252));  // sector (1, 1)
}

TEST(OlympiaEmi, CreatesNoFile) {
    test::TempDir dir;
    OlympiaDisk(LETTERS).store();
    auto r = run("317");
    EXPECT_PRED1(test::ended_cleanly, r.code);
    EXPECT_TRUE(test::files_made(dir).empty());
}

}  // namespace
