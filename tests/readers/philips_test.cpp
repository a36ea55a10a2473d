// Philips 5020/40 (cell table, chains of index sectors) and VideoWriter 250/4260 (track-0
// directory, allocation sectors of groups) disks built by a fixture writer.
#include <gtest/gtest.h>

#include "sector_image.h"

namespace {

// ---------------------------------------------------------------------------------------
// Philips 5020/40: header at sector 79, cells in sectors 96-97, names in 98-103.

struct PhilipsDisk {
    test::SectorImage disk{1280 * 256, 0x77};
    PhilipsDisk() {
        size_t h = 79 * 256;
        disk.fill(h, 256, 0);
        disk.put8(h + 12, 0), disk.put8(h + 13, 3);  // (L, H) = 96
        disk.put8(h + 16, 1), disk.put8(h + 17, 3);  // 97
        for (uint8_t i = 0; i < 6; ++i) disk.put8(h + 20 + 2 * i, static_cast<uint8_t>(2 + i)), disk.put8(h + 21 + 2 * i, 3);
        disk.fill(96 * 256, 8 * 256, 0);
    }
    void cell(uint8_t k, uint8_t b0, uint8_t b2, uint8_t b3) {
        size_t at = 96 * 256 + 4u * k;
        disk.put8(at, b0), disk.put8(at + 2, b2), disk.put8(at + 3, b3);
    }
    void name(uint8_t k, const std::string& n) { disk.put(98 * 256 + 12u * k, n); }
    // An index sector at n listing data sectors; the last one marked.
    void index(uint32_t n, const std::vector<uint32_t>& data) {
        disk.fill(n * 256, 256, 0);
        for (size_t j = 0; j < data.size(); ++j) {
            auto l = static_cast<uint8_t>(data[j] % 32 + (j + 1 == data.size() ? 0x60 : 0));
            disk.put8(n * 256 + 4 + 2 * j, l);
            disk.put8(n * 256 + 5 + 2 * j, static_cast<uint8_t>(data[j] / 32));
        }
    }
    std::string data(const std::vector<uint32_t>& sectors, uint32_t seed) {
        std::string all;
        for (uint32_t n : sectors) {
            std::string s = test::pattern_bytes(256, seed++);
            disk.put(n * 256, s);
            all += s;
        }
        return all;
    }
};

TEST(Philips5020, DirectoryChainsAndIndexSectors) {
    test::TempDir dir;
    PhilipsDisk p;
    // Cell 0: document REPORT, chain 10 -> 11; cell 5 passed over; cell 6: document, whose
    // list leads back to cell 0, already visited.
    p.cell(0, 5, 10, 0xFF);
    p.name(0, std::string("RE-PORT 1\0XYZ", 13));
    p.cell(10, 11, 4, 0);  // index sector (H, L) = (4, 0): 128
    p.cell(11, 0xFF, 4, 1);
    p.index(128, {200, 201, 69});
    p.index(129, {300});
    std::string report = p.data({200, 201, 69, 300}, 1);
    p.cell(5, 6, 7, 0x00);
    p.name(5, "SKIPPED");
    p.cell(6, 0, 12, 0xFF);
    p.name(6, "-- ");
    p.cell(12, 0xFF, 4, 2);
    p.index(130, {400, 401});
    std::string second = p.data({400, 401}, 9);
    int code = -1;
    auto out = test::extract(p.disk, 103, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out["REPORT1.phi"], report);  // L = 65h, H = 2 named sector 69 and ended the index
    EXPECT_EQ(out["_.phi"], second);
    EXPECT_EQ(test::rebuilt_from_pieces(p.disk, 103, 256), test::sorted_contents(out));
}

TEST(Philips5020, HostileCells) {
    test::TempDir dir;
    PhilipsDisk p;
    p.cell(0, 1, 20, 0xFF);
    p.name(0, "LOOP");
    p.cell(20, 20, 4, 0);  // a chain cell that follows itself
    p.index(128, {500});
    std::string loop = p.data({500}, 3);
    p.cell(1, 2, 200, 0xFF);  // a chain cell beyond the table
    p.name(1, "BEYOND");
    p.cell(2, 3, 21, 0xFF);
    p.name(2, "INDEXES");
    p.cell(21, 0xFF, 60, 0);  // an index sector beyond the disk
    p.cell(3, 4, 22, 0xFF);
    p.name(3, "NOMARK");
    p.cell(22, 0xFF, 4, 3);
    p.disk.fill(131 * 256, 256, 0);  // an index without a last mark: 126 addresses, all sector 0
    p.cell(4, 250, 23, 0xFF);        // the next directory cell is beyond the table
    p.name(4, "LAST");
    p.cell(23, 0xFF, 4, 0);          // index 128 again: its sector went out already
    int code = -1;
    auto out = test::extract(p.disk, 103, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(out["LOOP.phi"], loop);
    EXPECT_EQ(out["BEYOND.phi"], "");
    EXPECT_EQ(out["INDEXES.phi"], "");
    EXPECT_EQ(out["NOMARK.phi"], p.disk.at(0, 256));
    EXPECT_EQ(out["LAST.phi"], "");
}

// ---------------------------------------------------------------------------------------
// VideoWriter: entries from byte 256 of track 0, sector (T, S) = T x 18 + S.

struct VideoWriterDisk {
    test::SectorImage disk{1440 * 256, 0x66};
    size_t entries = 0;
    VideoWriterDisk() { disk.fill(0, 18 * 256, 0); }
    static size_t at(uint8_t t, uint8_t s) { return (t * 18u + s) * 256; }
    // groups: each a list of sectors (T, S) and the count of the last one.
    struct Group {
        std::vector<std::pair<uint8_t, uint8_t>> sectors;
        uint8_t last_count;
    };
    std::string document(const std::string& title, const std::vector<std::pair<uint8_t, uint8_t>>& allocations,
                         const std::vector<Group>& groups, uint32_t seed) {
        size_t e = 256 + 64 * entries++;
        disk.put8(e, 1);
        disk.put8(e + 1, static_cast<uint8_t>(groups.size()));
        disk.put8(e + 4, 1);
        disk.put(e + 6, title);
        std::string expected;
        for (size_t a = 0; a < allocations.size(); ++a) {
            disk.put8(e + 26 + 2 * a, allocations[a].first);
            disk.put8(e + 27 + 2 * a, allocations[a].second);
            disk.fill(at(allocations[a].first, allocations[a].second), 256, 0);
        }
        for (size_t g = 0; g < groups.size(); ++g) {
            size_t alloc = at(allocations[g / 4].first, allocations[g / 4].second) + 64 * (g % 4);
            disk.put8(alloc, groups[g].last_count);
            disk.put8(alloc + 1, static_cast<uint8_t>(groups[g].sectors.size() - 1));
            for (size_t s = 0; s < groups[g].sectors.size(); ++s) {
                auto [t, id] = groups[g].sectors[s];
                disk.put8(alloc + 2 + 2 * s, t), disk.put8(alloc + 3 + 2 * s, id);
                std::string data = test::pattern_bytes(256, seed++);
                disk.put(at(t, id), data);
                expected += s + 1 == groups[g].sectors.size() ? data.substr(0, groups[g].last_count) : data;
            }
        }
        return expected;
    }
};

std::string name_record(const std::string& title) {
    std::string r(256, '\0');
    r[0] = '\x5C', r[1] = '\xFF', r[2] = static_cast<char>(title.size());
    r.replace(3, title.size(), title);
    return r;
}

TEST(VideoWriter, GroupsAllocationSectorsAndTitles) {
    test::TempDir dir;
    VideoWriterDisk v;
    std::string letter = v.document("Letter to Mr. Smith", {{1, 0}}, {{{{2, 0}, {2, 1}, {2, 2}}, 10}}, 1);
    // Five groups: four from the first allocation sector, one from the second.
    std::vector<VideoWriterDisk::Group> five;
    for (uint8_t g = 0; g < 5; ++g) five.push_back({{{static_cast<uint8_t>(10 + g), 0}, {static_cast<uint8_t>(10 + g), 17}}, 200});
    std::string report = v.document("REPORT", {{1, 1}, {1, 2}}, five, 50);
    std::string blank = v.document("-- --", {{1, 3}}, {{{{3, 5}}, 1}}, 90);
    int code = -1;
    auto out = test::extract(v.disk, 308, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 3u);
    // Letters and digits of the title, at most 8.
    EXPECT_EQ(out["Letterto.phi"], name_record("Letter to Mr. Smith") + letter);
    EXPECT_EQ(out["REPORT.phi"], name_record("REPORT") + report);
    EXPECT_EQ(out["_.phi"], name_record("-- --") + blank);
}

TEST(VideoWriter, HostileEntries) {
    test::TempDir dir;
    VideoWriterDisk v;
    // A group claiming 256 sectors holds 31 addresses; an address beyond the disk is passed over.
    std::string big = v.document("BIG", {{1, 0}}, {{{{2, 0}, {200, 0}, {2, 20}}, 5}}, 1);
    v.disk.put8(VideoWriterDisk::at(1, 0) + 1, 0xFF);
    // A group count beyond the allocation sectors listed, whose sectors repeat those of BIG.
    size_t e = 256 + 64 * v.entries++;
    v.disk.put8(e, 1), v.disk.put8(e + 1, 200), v.disk.put8(e + 4, 1);
    v.disk.put(e + 6, "AGAIN");
    v.disk.put8(e + 26, 1), v.disk.put8(e + 27, 0);
    // Entries to the end of track 0: the walk stops there.
    for (size_t i = v.entries; i < 68; ++i) {
        size_t x = 256 + 64 * i;
        v.disk.put8(x, 0), v.disk.put8(x + 4, 1);
    }
    int code = -1;
    auto out = test::extract(v.disk, 308, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 2u);
    std::string written = out["BIG.phi"].substr(256);
    EXPECT_EQ(written.substr(0, 256), v.disk.at(VideoWriterDisk::at(2, 0), 256));
    EXPECT_LE(written.size(), 31u * 256);
    EXPECT_EQ(out["AGAIN.phi"], name_record("AGAIN"));
}

}  // namespace
