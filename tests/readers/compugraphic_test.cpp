// Compugraphic disks laid out by a fixture writer: a label, a ring of directory sectors,
// for each file a header sector and a ring of map sectors listing its data sectors.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "sector_image.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

constexpr size_t SECTOR = 256;

struct CpgFile {
    std::string name;  // the 12-byte name field
    std::string data;
};

class CpgDisk {
public:
    // sides: what the label says; the image holds that many sides of 40 tracks.
    CpgDisk(uint8_t sides, uint16_t directory, const std::vector<CpgFile>& files, size_t image_sides = 0)
        : bytes_((image_sides ? image_sides : sides) * 640 * SECTOR, 0), next_free_(directory + 1) {
        std::copy_n("TYPEDISK12345", 13, sector(0) + 2);
        sector(0)[18] = sides;
        put16(sector(0) + 46, directory);
        // Eleven entries fit a directory sector; the writer puts four to make rings of several.
        std::vector<uint16_t> ring = {directory};
        for (size_t i = 4; i < files.size(); i += 4) ring.push_back(take());
        for (size_t r = 0; r < ring.size(); ++r) {
            uint8_t* d = sector(ring[r]);
            put16(d + 13, ring[(r + 1) % ring.size()]);
            for (size_t i = 4 * r; i < files.size() && i < 4 * r + 4; ++i) {
                uint8_t* e = d + 17 + 21 * (i - 4 * r);
                ++d[2];
                std::copy(files[i].name.begin(), files[i].name.end(), e);
                put16(e + 19, add_file(files[i].data));
            }
        }
    }
    uint8_t* sector(size_t n) { return bytes_.data() + n * SECTOR; }
    static void put16(uint8_t* at, size_t v) {
        at[0] = static_cast<uint8_t>(v);
        at[1] = static_cast<uint8_t>(v >> 8);
    }
    static uint16_t get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    void store() const { test::write_file("in.img", bytes_); }

private:
    uint16_t take() { return static_cast<uint16_t>(next_free_++); }

    // A header, a ring of map sectors of at most 3 groups of at most 4 sectors each, and the
    // data sectors, taken in turn; returns the header sector.
    uint16_t add_file(const std::string& data) {
        uint16_t header = take();
        size_t count = (data.size() + SECTOR - 1) / SECTOR;
        std::vector<uint16_t> data_sectors;
        for (size_t k = 0; k < count; ++k) {
            data_sectors.push_back(take());
            std::string piece = data.substr(k * SECTOR, SECTOR);
            std::copy(piece.begin(), piece.end(), sector(data_sectors.back()));
        }
        std::vector<uint16_t> maps;
        size_t per_map = 12;
        for (size_t k = 0; k == 0 || k < count; k += per_map) maps.push_back(take());
        put16(sector(header) + 22, maps[0]);
        for (size_t m = 0; m < maps.size(); ++m) {
            uint8_t* s = sector(maps[m]);
            put16(s + 15, maps[(m + 1) % maps.size()]);
            size_t at = 17;
            for (size_t k = m * per_map; k < count && k < (m + 1) * per_map; k += 4) {
                size_t in_group = std::min<size_t>(4, count - k);
                ++s[8];
                s[at] = 0xAA;  // not read
                s[at + 1] = static_cast<uint8_t>(in_group);
                for (size_t j = 0; j < in_group; ++j) put16(s + at + 2 + 2 * j, data_sectors[k + j]);
                at += 2 + 2 * in_group;
            }
        }
        return header;
    }

    std::vector<uint8_t> bytes_;
    size_t next_free_;
};

std::string padded(const std::string& data) {
    std::string s = data;
    s.resize((data.size() + SECTOR - 1) / SECTOR * SECTOR, '\0');
    return s;
}

test::RunResult run() { return test::run_flox({"--image=in.img", "--format=215"}); }

const std::vector<CpgFile> JOBS = {
    {"AB-CD", test::pattern_bytes(300, 1)},
    {"----", test::pattern_bytes(256, 2)},
    {"TYPESET-FONT12", test::pattern_bytes(10 * 256, 3)},
    {".SYSTEM", test::pattern_bytes(100, 4)},
    {"LONG", test::pattern_bytes(40 * 256 - 5, 5)},  // four map sectors
    {std::string("X\xE9Y\0Z", 5), test::pattern_bytes(1, 6)},
    {"EMPTY", ""},
    {"LAST", test::pattern_bytes(999, 7)},
    {"NINTH", test::pattern_bytes(513, 8)},
};

Files jobs_expected() {
    return {{"ABCD.cpg", padded(JOBS[0].data)},  {"_.cpg", padded(JOBS[1].data)},
            {"TYPESETF.cpg", JOBS[2].data},      {"LONG.cpg", padded(JOBS[4].data)},
            {"XY.cpg", padded(JOBS[5].data)},    {"EMPTY.cpg", ""},
            {"LAST.cpg", padded(JOBS[7].data)},  {"NINTH.cpg", padded(JOBS[8].data)}};
}

TEST(Compugraphic, EveryFileOfTheDirectoryRingComesOut) {
    test::TempDir dir;
    const CpgDisk disk(2, 450, JOBS);
    disk.store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("TYPEDISK\n"), std::string::npos) << r.output;  // the name ends at byte 10
    EXPECT_EQ(test::files_made(dir), jobs_expected());
    EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(disk.bytes()), 215, 256), test::sorted_contents(jobs_expected()));
}

TEST(Compugraphic, TheLabelsSideCountDecidesTheNumberingOnTheDrive) {
    struct Case {
        uint8_t sides;
        uint16_t directory;
        int heads;  // of the numbering the disk was written with
    };
    // One side and the directory at 300: single-sided. The same label with the directory at
    // 450: double-sided whatever it says. Two sides: double-sided.
    for (Case c : {Case{1, 300, 1}, Case{1, 450, 2}, Case{2, 300, 2}}) {
        SCOPED_TRACE(c.directory);
        test::TempDir dir;
        CpgDisk disk(c.sides, c.directory, JOBS, 2);
        test::install_fake_drive().load_image(disk.bytes(), 256, 16, c.heads, 1);
        auto r = test::run_flox({"A:", "/215"});
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(test::files_made(dir), jobs_expected());
    }
}

TEST(Compugraphic, SingleSidedImageHoldsTheSideZeroTracks) {
    test::TempDir dir;
    CpgDisk(1, 300, JOBS).store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_made(dir), jobs_expected());
}

TEST(Compugraphic, RingsThatNeverComeBackOrOverrunTheirSector) {
    test::TempDir dir;
    const std::vector<CpgFile> files = {{"A", test::pattern_bytes(256 * 13, 9)}, {"B", test::pattern_bytes(512, 10)}};
    CpgDisk disk(2, 20, files);
    uint8_t* directory = disk.sector(20);
    // The directory ring leads on to a sector that leads to itself, never back to 20.
    CpgDisk::put16(directory + 13, 1000);
    CpgDisk::put16(disk.sector(1000) + 13, 1000);
    // A's map ring: its second map sector leads back to itself, not to the first.
    uint16_t header_a = CpgDisk::get16(directory + 17 + 19);
    uint16_t map_a = CpgDisk::get16(disk.sector(header_a) + 22);
    uint16_t map_a2 = CpgDisk::get16(disk.sector(map_a) + 15);
    CpgDisk::put16(disk.sector(map_a2) + 15, map_a2);
    // B's map claims 255 groups; its group's count runs past the sector.
    uint16_t header_b = CpgDisk::get16(directory + 17 + 21 + 19);
    uint8_t* map_b = disk.sector(CpgDisk::get16(disk.sector(header_b) + 22));
    map_b[8] = 255;
    map_b[17 + 2 + 4 + 1] = 200;
    disk.store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_made(dir), (Files{{"A.cpg", files[0].data}, {"B.cpg", files[1].data}}));
}

TEST(Compugraphic, CountsAndNumbersOffTheDiskWriteNoMoreThanItHolds) {
    test::TempDir dir;
    // A directory sector of 255 entries pointing at one header whose map names sector 30
    // in every slot, and sectors past the disk: each sector goes out once.
    CpgDisk disk(2, 20, {});
    uint8_t* d = disk.sector(20);
    d[2] = 255;
    for (size_t i = 0; i < 11; ++i) {
        d[17 + 21 * i] = static_cast<uint8_t>('A' + i);
        CpgDisk::put16(d + 17 + 21 * i + 19, i == 10 ? 5000 : 21);
    }
    CpgDisk::put16(disk.sector(21) + 22, 22);
    uint8_t* map = disk.sector(22);
    CpgDisk::put16(map + 15, 22);
    map[8] = 255;
    map[18] = 100;
    for (size_t j = 0; j < 100; ++j) CpgDisk::put16(map + 19 + 2 * j, j % 2 ? 30 : 1280 + j);
    std::fill_n(disk.sector(30), 256, 'x');
    disk.store();
    auto r = run();
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files files = test::files_made(dir);
    EXPECT_EQ(files.size(), 11u);
    EXPECT_EQ(files["A.cpg"], std::string(256, 'x'));
    EXPECT_EQ(files["B.cpg"], "");
    EXPECT_EQ(files["K.cpg"], "");  // header past the disk
}

TEST(Compugraphic, GarbageDisksNeitherCrashNorHang) {
    for (char fill : {'\x00', '\x01', '\xFF', '\x11'}) {
        SCOPED_TRACE(static_cast<int>(fill));
        test::TempDir dir;
        test::write_file("in.img", std::string(1280 * SECTOR, fill));
        auto r = run();
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        size_t total = 0;
        for (const auto& [name, bytes] : test::files_made(dir)) total += bytes.size();
        EXPECT_LE(total, 1280 * SECTOR);
    }
}

}  // namespace
