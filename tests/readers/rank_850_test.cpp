// Rank Xerox 850/860 images laid out by a fixture writer: a header sector with the document
// count and the directory chain, directory blocks of text records, block maps of cells.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

constexpr size_t SECTOR = 512;
constexpr size_t SECTORS = 76 * 8;

struct Address {
    uint8_t track, sector;
};

struct Document {
    std::string name;
    std::vector<std::string> blocks;  // text of each kind-4 block, no zero bytes
    int type = 1;                     // 1: one map of text blocks; other: a map of maps
};

// Text without zero bytes, which would end a block's text.
std::string text(size_t size, uint32_t seed) {
    std::string s = test::pattern_bytes(size, seed);
    for (char& c : s)
        if (c == 0) c = 'z';
    return s;
}

// Lays the disk out from track 2 on, one sector after the other; tracks 1 to 76 of side 0.
class RankDisk {
public:
    explicit RankDisk(const std::vector<Document>& documents, size_t directory_piece = 504)
        : bytes_(SECTORS * SECTOR, 0) {
        std::string directory;
        for (const auto& d : documents) {
            Address map = allocate();
            if (d.type == 1) {
                fill_map(map, d.blocks);
            } else {
                // Two blocks a sub-map.
                std::vector<Address> inner;
                for (size_t at = 0; at < d.blocks.size(); at += 2) {
                    Address sub = allocate();
                    fill_map(sub, {d.blocks.begin() + static_cast<long>(at),
                                   d.blocks.begin() + static_cast<long>(std::min(at + 2, d.blocks.size()))});
                    inner.push_back(sub);
                }
                chain(sector(map), 13, 7, inner);
            }
            directory += d.name + "\xFD" "a\xFD" "b\xFD" "\xFD" "d\xFD" "e\xFD";
            directory += location(map, d.type) + "\xFE";
        }
        std::vector<Address> blocks;
        for (size_t at = 0; at < directory.size(); at += directory_piece) {
            Address a = allocate();
            std::string piece = directory.substr(at, directory_piece);
            std::copy(piece.begin(), piece.end(), sector(a) + 8);
            blocks.push_back(a);
        }
        header()[7] = static_cast<uint8_t>(documents.size());
        chain(header(), 317, 0x9F, blocks);
    }

    uint8_t* header() { return bytes_.data(); }
    uint8_t* sector(Address a) { return bytes_.data() + ((a.track - 1u) * 8 + a.sector - 1u) * SECTOR; }
    void store(const char* name = "in.img") const { test::write_file(name, bytes_); }

    // c0 c1 c2 c3 c4 from 40h: track = c0 * 16 + c1 / 4, sector c2, type c4.
    static std::string location(Address map, int type) {
        std::string s;
        s += static_cast<char>(0x40 + map.track / 16);
        s += static_cast<char>(0x40 + map.track % 16 * 4);
        s += static_cast<char>(0x40 + map.sector);
        s += '\x40';
        s += static_cast<char>(0x40 + type);
        return s;
    }
    // Cells 10, 12, 14, ... (a cell shares its last byte with the next one's first).
    static void chain(uint8_t* s, size_t first_byte, uint8_t end, const std::vector<Address>& to) {
        uint8_t n = 10;
        s[first_byte] = to.empty() ? 0 : n;
        for (size_t i = 0; i < to.size(); ++i, n = static_cast<uint8_t>(n + 2)) {
            s[2 * n - 1] = i + 1 < to.size() ? static_cast<uint8_t>(n + 2) : end;
            s[2 * n] = to[i].track;
            s[2 * n + 1] = to[i].sector;
        }
    }

private:
    Address allocate() {
        size_t n = next_++;
        return {static_cast<uint8_t>(n / 8 + 1), static_cast<uint8_t>(n % 8 + 1)};
    }
    void fill_map(Address map, const std::vector<std::string>& blocks) {
        std::vector<Address> cells;
        for (const auto& b : blocks) {
            Address a = allocate();
            sector(a)[0] = 4;
            std::copy(b.begin(), b.end(), sector(a) + 8);
            cells.push_back(a);
        }
        chain(sector(map), 13, 7, cells);
    }

    std::vector<uint8_t> bytes_;
    size_t next_ = 8;  // track 2, sector 1
};

// The name record, then the text.
std::string expected(const Document& d) {
    std::string s(256, '\0');
    s[0] = '\x5C';
    s[1] = '\xFF';
    std::string name = d.name.substr(0, 19);
    s[2] = static_cast<char>(name.size());
    std::copy(name.begin(), name.end(), s.begin() + 3);
    for (const auto& b : d.blocks) s += b;
    return s;
}

test::RunResult run() { return test::run_flox({"--image=in.img", "--format=503"}); }

const std::vector<Document> DOCUMENTS = {
    {"Annual report 1987 (final)", {text(504, 1), text(100, 2), text(1, 3)}, 1},
    {"-- ** --", {text(300, 4)}, 1},
    {"Minutes", {text(504, 5), text(504, 6), text(7, 7), text(250, 8), text(33, 9)}, 2},
    {"Empty", {}, 1},
};

TEST(Rank850, DocumentsWithNameRecordsInMapOrder) {
    // The directory text in pieces of 504 and of 37 bytes: records run over block ends.
    for (size_t piece : {504u, 37u}) {
        SCOPED_TRACE(piece);
        test::TempDir dir;
        RankDisk(DOCUMENTS, piece).store();
        auto r = run();
        EXPECT_EQ(r.code, 0) << r.output;
        Files want = {{"Annualre.860", expected(DOCUMENTS[0])},
                      {"_.860", expected(DOCUMENTS[1])},
                      {"Minutes.860", expected(DOCUMENTS[2])},
                      {"Empty.860", expected(DOCUMENTS[3])}};
        EXPECT_EQ(test::files_made(dir), want);
        // Each document's name is listed as the directory is read.
        EXPECT_NE(r.output.find("Annual report 1987 (final)\n"), std::string::npos);
    }
}

TEST(Rank850, ImageNameAskedWhenNotGiven) {
    {
        test::TempDir dir;
        RankDisk(DOCUMENTS).store("DISK.DSQ");
        // An empty answer takes the name offered.
        auto r = test::run_flox({"/503"}, "\n");
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find("Fichier d'origine      : "), std::string::npos);
        EXPECT_EQ(test::files_in(dir.path()).size(), 5u);
    }
    {
        test::TempDir dir;
        RankDisk({DOCUMENTS[1]}).store("other.img");
        auto r = test::run_flox({"/503"}, "other.img\n");
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(test::read_file("_.860"), expected(DOCUMENTS[1]));
    }
    {
        // A cancelled prompt ends normally, without a file.
        test::TempDir dir;
        auto r = test::run_flox({"/503"}, "");
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(test::files_in(dir.path()).empty());
    }
}

TEST(Rank850, BlocksPassedOverAndDocumentsCut) {
    test::TempDir dir;
    RankDisk disk(DOCUMENTS);
    // First document: the second cell's sector byte 0 (passed over), the third block not text.
    uint8_t* map = disk.sector({2, 1});
    map[2 * 12 + 1] = 0;
    disk.sector({2, 4})[0] = 3;
    // Second document: its block lies on track 77, outside the disk.
    uint8_t* map2 = disk.sector({2, 5});
    map2[2 * 10] = 77;
    disk.store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = test::files_made(dir);
    Document first = DOCUMENTS[0];
    first.blocks = {first.blocks[0]};
    EXPECT_EQ(got["Annualre.860"], expected(first));
    Document second = DOCUMENTS[1];
    second.blocks.clear();
    EXPECT_EQ(got["_.860"], expected(second));
    EXPECT_EQ(got["Minutes.860"], expected(DOCUMENTS[2]));
    EXPECT_NE(r.output.find("Error computing sectors/tracks."), std::string::npos);
}

// The location code 40h 40h 41h 40h 41h: map track 0, sector 1, type 1. Track 0 is not on
// the image: the document ends with its name record.
TEST(Rank850, MapOnTrackZero) {
    test::TempDir dir;
    RankDisk disk({DOCUMENTS[0], DOCUMENTS[1]});
    std::string code = RankDisk::location({2, 1}, 1) + "\xFE";
    std::string zero = "\x40\x40\x41\x40\x41\xFE";
    bool found = false;
    for (size_t n = 0; n < SECTORS * SECTOR - code.size() && !found; ++n) {
        uint8_t* p = disk.header() + n;
        if (std::equal(code.begin(), code.end(), p, [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; })) {
            std::copy(zero.begin(), zero.end(), p);
            found = true;
        }
    }
    ASSERT_TRUE(found);
    disk.store();
    auto r = run();
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Document first = DOCUMENTS[0];
    first.blocks.clear();
    EXPECT_EQ(test::files_made(dir), (Files{{"Annualre.860", expected(first)}, {"_.860", expected(DOCUMENTS[1])}}));
    EXPECT_NE(r.output.find("Error computing sectors/tracks."), std::string::npos);
}

TEST(Rank850, SameEightCharactersGiveTwoFiles) {
    test::TempDir dir;
    std::vector<Document> docs = {{"Letter to A", {text(10, 1)}, 1}, {"Letter to B", {text(20, 2)}, 1}};
    RankDisk(docs).store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = test::files_made(dir);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got["Letterto.860"], expected(docs[0]));
    std::string second;
    for (const auto& [name, data] : got)
        if (name != "Letterto.860") second = data;
    EXPECT_EQ(second, expected(docs[1]));
}

// A damaged map that names another document's blocks: each block goes out once.
TEST(Rank850, BlocksSharedByTwoMapsGoOutOnce) {
    test::TempDir dir;
    RankDisk disk(DOCUMENTS);
    uint8_t* sub = disk.sector({2, 8});
    sub[2 * 10] = 2;
    sub[2 * 10 + 1] = 2;
    sub[2 * 12] = 2;
    sub[2 * 12 + 1] = 3;
    disk.store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    Document minutes = DOCUMENTS[2];
    minutes.blocks.erase(minutes.blocks.begin(), minutes.blocks.begin() + 2);
    EXPECT_EQ(test::files_made(dir)["Minutes.860"], expected(minutes));
    EXPECT_EQ(test::files_made(dir)["Annualre.860"], expected(DOCUMENTS[0]));
}

TEST(Rank850, DamagedHeadersAndChains) {
    struct Case {
        const char* what;
        void (*damage)(RankDisk&);
        size_t files;
    };
    const Case cases[] = {
        // No documents: a normal end.
        {"count 0", [](RankDisk& d) { d.header()[7] = 0; }, 0},
        // More documents than records: only the complete records.
        {"count 255", [](RankDisk& d) { d.header()[7] = 255; }, 4},
        // The directory chain comes back to its first cell.
        {"directory loop", [](RankDisk& d) { d.header()[2 * 10 - 1] = 10; }, 4},
        // The directory chain starts at cell 0, which does not exist.
        {"cell 0", [](RankDisk& d) { d.header()[317] = 0; }, 0},
        // A map whose last cell leads back to its first; a map of maps pointing at itself.
        {"map loops",
         [](RankDisk& d) {
             d.sector({2, 1})[2 * 14 - 1] = 10;
             uint8_t* map = d.sector({2, 7});
             map[2 * 10] = 2;
             map[2 * 10 + 1] = 7;
         },
         4},
        // A directory block on track 0, below the first track.
        {"directory on track 0", [](RankDisk& d) { d.header()[2 * 10] = 0; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        RankDisk disk(DOCUMENTS);
        c.damage(disk);
        disk.store();
        auto r = run();
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        Files got = test::files_made(dir);
        EXPECT_EQ(got.size(), c.files);
        size_t total = 0;
        for (const auto& [name, data] : got) total += data.size();
        EXPECT_LE(total, c.files * 256 + SECTORS * SECTOR);
    }
}

TEST(Rank850, ShortAndEmptyImages) {
    for (size_t size : {0u, 100u, 512u, 5000u}) {
        SCOPED_TRACE(size);
        test::TempDir dir;
        RankDisk disk(DOCUMENTS);
        disk.store();
        std::string image = test::read_file("in.img");
        test::write_file("in.img", image.substr(0, size));
        auto r = run();
        // An empty image holds no disk: a failure; a short one ends cleanly.
        if (size == 0)
            EXPECT_EQ(r.code, 1) << r.output;
        else
            EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    }
}

}  // namespace
