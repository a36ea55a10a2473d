// Bull GCOS6 disks laid out by a fixture writer: a label at sector 7, a directory from
// sector 11 whose first entry gives its length, contiguous files of 256-byte sectors.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "sector_image.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

constexpr size_t SECTOR = 256;
constexpr size_t SECTORS = 80 * 2 * 16;

struct GcosFile {
    std::string name;  // up to 20 bytes
    std::string data;
};

// The label, a directory of the given length, and the files one after the other behind it.
class GcosDisk {
public:
    GcosDisk(const std::vector<GcosFile>& files, uint16_t directory_sectors = 2) : bytes_(SECTORS * SECTOR, 0) {
        std::string label = "VOLUME1";
        label.resize(32, ' ');
        std::copy(label.begin(), label.end(), sector(7));
        put_be16(entry(0) + 22, directory_sectors);
        size_t next = 11 + directory_sectors;
        for (size_t i = 0; i < files.size(); ++i) {
            uint8_t* e = entry(i + 1);
            std::copy(files[i].name.begin(), files[i].name.end(), e);
            size_t count = (files[i].data.size() + SECTOR - 1) / SECTOR;
            put_be16(e + 20, static_cast<uint16_t>(next));
            put_be16(e + 22, static_cast<uint16_t>(count));
            std::copy(files[i].data.begin(), files[i].data.end(), sector(next));
            next += count;
        }
    }
    uint8_t* sector(size_t n) { return bytes_.data() + n * SECTOR; }
    uint8_t* entry(size_t index) { return sector(11 + index / 8) + index % 8 * 32; }
    static void put_be16(uint8_t* at, uint16_t v) {
        at[0] = static_cast<uint8_t>(v >> 8);
        at[1] = static_cast<uint8_t>(v);
    }
    void store() const { test::write_file("in.img", bytes_); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

std::string padded(const std::string& data) {
    std::string s = data;
    s.resize((data.size() + SECTOR - 1) / SECTOR * SECTOR, '\0');
    return s;
}

test::RunResult run() { return test::run_flox({"--image=in.img", "--format=119", "--output=out"}); }

const std::vector<GcosFile> FILES = {
    {"PAYROLL.DAT", test::pattern_bytes(1000, 1)},
    {"AB CD", test::pattern_bytes(256, 2)},
    {"Invoice12", test::pattern_bytes(5000, 3)},
    {"EMPTY", ""},
    {"A-B_C", test::pattern_bytes(10, 4)},
    {"R1", test::pattern_bytes(300, 5)},
    {"R2", test::pattern_bytes(1, 6)},
    {"NEXTSECTOR", test::pattern_bytes(700, 7)},  // the first entry of the second directory sector
};

TEST(Gcos6, EveryFileWholeSectorsWithItsName) {
    test::TempDir dir;
    const GcosDisk disk(FILES);
    disk.store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("VOLUME1\n"), std::string::npos) << r.output;  // the label in the window
    Files expected = {
        {"PAYROLL.gcs", padded(FILES[0].data)}, {"AB.gcs", padded(FILES[1].data)},
        {"Invoice.gcs", padded(FILES[2].data)}, {"EMPTY.gcs", ""},
        {"ABC.gcs", padded(FILES[4].data)},     {"R1.gcs", padded(FILES[5].data)},
        {"R2.gcs", padded(FILES[6].data)},      {"NEXTSEC.gcs", padded(FILES[7].data)},
    };
    EXPECT_EQ(test::files_in("out"), expected);
    EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(disk.bytes()), 119, 256), test::sorted_contents(expected));
}

TEST(Gcos6, EntriesOutsideSevenBitNamesAreNotFiles) {
    test::TempDir dir;
    GcosDisk disk({{"KEEP", "k"}, {"GONE", "g"}, {"ZERO", "z"}, {"LAST", "l"}});
    disk.entry(2)[0] = 0x80;
    disk.entry(3)[0] = 0x00;
    disk.store();
    EXPECT_EQ(run().code, 0);
    EXPECT_EQ(test::files_in("out"), (Files{{"KEEP.gcs", padded("k")}, {"LAST.gcs", padded("l")}}));
}

TEST(Gcos6, DirectoryLengthDecidesTheSectorsLookedAt) {
    struct Case {
        uint16_t length;
        size_t files;
    };
    // 1: the 7 entries after the descriptor. 0: no end given, the descriptor's sector alone.
    for (Case c : {Case{1, 7}, Case{2, 8}, Case{0, 7}}) {
        SCOPED_TRACE(c.length);
        test::TempDir dir;
        GcosDisk disk(FILES, 2);
        GcosDisk::put_be16(disk.entry(0) + 22, c.length);
        disk.store();
        EXPECT_EQ(run().code, 0);
        Files got = test::files_in("out");
        EXPECT_EQ(got.size(), c.files);
        EXPECT_EQ(got.count("NEXTSEC.gcs"), c.files == 8 ? 1u : 0u);
    }
}

// A length past the disk: the directory runs to the disk's last sector, every file sector
// read as entries too, and the output stays within the disk.
TEST(Gcos6, DirectoryLongerThanTheDiskEndsWhereItsFilesBegin) {
    test::TempDir dir;
    std::vector<GcosFile> files = FILES;
    files.push_back({"BULK", test::pattern_bytes(300 * 1024, 9)});
    GcosDisk disk(files, 2);
    GcosDisk::put_be16(disk.entry(0) + 22, 0xFFFF);
    disk.store();
    EXPECT_EQ(run().code, 0);
    // The files' data, read as directory sectors, would give thousands of files.
    Files got = test::files_in("out");
    EXPECT_EQ(got.size(), files.size());
    EXPECT_TRUE(got["NEXTSEC.gcs"] == padded(FILES[7].data));
    size_t total = 0;
    for (const auto& [name, bytes] : got) total += bytes.size();
    EXPECT_LE(total, SECTORS * SECTOR);
}

// Runs that leave the disk or overlap end there: nothing beyond the disk, nothing twice.
TEST(Gcos6, HostileRunsStayWithinTheDisk) {
    test::TempDir dir;
    GcosDisk disk({{"TAIL", test::pattern_bytes(256, 8)}, {"WHOLE", ""}, {"AGAIN", ""}, {"HUGE", ""}});
    GcosDisk::put_be16(disk.entry(1) + 20, static_cast<uint16_t>(SECTORS - 3));
    GcosDisk::put_be16(disk.entry(1) + 22, 100);
    GcosDisk::put_be16(disk.entry(2) + 20, 0);
    GcosDisk::put_be16(disk.entry(2) + 22, 0xFFFF);
    GcosDisk::put_be16(disk.entry(3) + 20, 0);
    GcosDisk::put_be16(disk.entry(3) + 22, 0xFFFF);
    GcosDisk::put_be16(disk.entry(4) + 20, 0xFFFF);
    GcosDisk::put_be16(disk.entry(4) + 22, 0xFFFF);
    disk.store();
    EXPECT_EQ(run().code, 0);
    Files got = test::files_in("out");
    const std::vector<uint8_t>& b = disk.bytes();
    EXPECT_TRUE(got["TAIL.gcs"] == std::string(b.end() - 3 * SECTOR, b.end()));
    EXPECT_EQ(got["WHOLE.gcs"].size(), (SECTORS - 3) * SECTOR);
    EXPECT_TRUE(got["WHOLE.gcs"] == std::string(b.begin(), b.end() - 3 * SECTOR));
    EXPECT_EQ(got["AGAIN.gcs"], "");
    EXPECT_EQ(got["HUGE.gcs"], "");
}

TEST(Gcos6, FloppyInTheDriveAndItsBadSectors) {
    test::TempDir dir;
    GcosDisk disk(FILES);
    auto& drive = test::install_fake_drive();
    drive.load_image(disk.bytes(), 256, 16, 2, 0);
    // Invoice12 starts at sector 18 (after PAYROLL's 4 sectors from 13 and AB's 1): its
    // second sector, cylinder 0 head 1 id 3, does not read.
    drive.sectors[{0, 1, 3}].status = 0x10;
    auto r = test::run_flox({"A:", "/119", "--output=out"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files got = test::files_in("out");
    EXPECT_TRUE(got["PAYROLL.gcs"] == padded(FILES[0].data));
    EXPECT_EQ(got["Invoice.gcs"].size(), padded(FILES[2].data).size());
    EXPECT_NE(r.output.find("Damaged: Invoice.gcs"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Damaged: PAYROLL"), std::string::npos);
}

}  // namespace
