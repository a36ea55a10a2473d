// Ericsson disks laid out by a fixture writer: a label in sector 2, a directory of 32-byte
// entries from sector 6, an index sector per file listing its data sectors.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imd_writer.h"
#include "sector_image.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

constexpr size_t SECTOR = 512;
constexpr size_t SECTORS = 720;

class EricssonDisk {
public:
    explicit EricssonDisk(const std::string& label = "ARCHIVE 1") : bytes_(SECTORS * SECTOR, 0) {
        std::copy(label.begin(), label.end(), sector(2));
    }
    uint8_t* sector(size_t n) { return bytes_.data() + n * SECTOR; }
    uint8_t* entry(size_t i) { return sector(6 + i / 16) + i % 16 * 32; }

    // Adds a file as the next entry; its data sectors are taken backwards from the top of the
    // free area so that the index, not the disk order, gives the file order.
    size_t add(const std::string& name, const std::string& data) {
        size_t count = (data.size() + SECTOR - 1) / SECTOR;
        size_t index = next_free_++;
        std::vector<size_t> order;
        for (size_t k = 0; k < count; ++k) order.push_back(next_free_ + count - 1 - k);
        next_free_ += count;
        for (size_t k = 0; k < count; ++k) {
            std::string piece = data.substr(k * SECTOR, SECTOR);
            std::copy(piece.begin(), piece.end(), sector(order[k]));
            put32(index, k, static_cast<uint32_t>(order[k]));
        }
        uint8_t* e = entry(entries_);
        std::copy(name.begin(), name.end(), e);
        e[18] = static_cast<uint8_t>(index);
        e[19] = static_cast<uint8_t>(index >> 8);
        return entries_++;
    }
    void put32(size_t index_sector, size_t slot, uint32_t value) {
        uint8_t* at = sector(index_sector) + 4 * slot;
        for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    size_t index_of(size_t entry_number) { return entry(entry_number)[18] | entry(entry_number)[19] << 8; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    void store() const { test::write_file("in.img", bytes_); }

private:
    std::vector<uint8_t> bytes_;
    size_t next_free_ = 40;
    size_t entries_ = 0;
};

std::string padded(const std::string& data) {
    std::string s = data;
    s.resize((data.size() + SECTOR - 1) / SECTOR * SECTOR, '\0');
    return s;
}

test::RunResult run() { return test::run_flox({"--image=in.img", "--format=223"}); }

TEST(Ericsson, FilesComeOutAsWholeSectorsInIndexOrder) {
    test::TempDir dir;
    EricssonDisk disk("LETTERS 1987");
    const std::string three = test::pattern_bytes(1536, 1), short_one = test::pattern_bytes(700, 2),
                      big = test::pattern_bytes(128 * 512, 3), tiny = test::pattern_bytes(1, 4);
    disk.add("LETTRE A.DOC", three);
    disk.add("MEMO\x82\xFF" "1", short_one);
    disk.add(std::string("BIG\0IGNORED", 11), big);
    disk.add("+++ ...", tiny);
    disk.store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("LETTERS 1987"), std::string::npos) << r.output;
    Files expected = {{"LETTREAD.eri", three},
                      {"MEMO1.eri", padded(short_one)},
                      {"BIG.eri", big},
                      {"_.eri", padded(tiny)}};
    EXPECT_EQ(test::files_made(dir), expected);
    EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(disk.bytes()), 223, 512), test::sorted_contents(expected));
}

TEST(Ericsson, FreeEntriesAreSkippedAndAZeroEntryEndsTheDirectory) {
    test::TempDir dir;
    EricssonDisk disk;
    // 20 entries: the directory goes on into its second sector.
    Files expected;
    for (int i = 0; i < 20; ++i) {
        std::string name = "F" + std::to_string(i);
        std::string data = test::pattern_bytes(100 + 37 * static_cast<size_t>(i), static_cast<uint32_t>(i));
        disk.add(name, data);
        if (i != 3 && i < 18) expected[name + ".eri"] = padded(data);
    }
    disk.entry(3)[0] = 0xFF;
    disk.entry(18)[0] = 0x00;  // entry 19 is in use but past the end
    disk.store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_made(dir), expected);
}

TEST(Ericsson, AnIndexThatBeginsWithZeroIsAnEmptyFile) {
    test::TempDir dir;
    EricssonDisk disk;
    size_t e = disk.add("EMPTY", test::pattern_bytes(1024, 5));
    disk.put32(disk.index_of(e), 0, 0);
    std::copy_n("BOOT", 4, disk.sector(0));
    disk.add("NEXT", "after");
    disk.store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_made(dir), (Files{{"EMPTY.eri", ""}, {"NEXT.eri", padded("after")}}));
}

TEST(Ericsson, IndexNumbersOffTheDiskOrRepeatedWriteNothing) {
    test::TempDir dir;
    EricssonDisk disk;
    const std::string data = test::pattern_bytes(3 * 512, 6);
    size_t away = disk.add("AWAY", data);
    disk.put32(disk.index_of(away), 1, 720);            // past the last sector
    disk.put32(disk.index_of(away), 2, 0xFFFFFFFFu);
    size_t lost = disk.add("LOST", data);
    disk.entry(lost)[18] = 0xD0;  // index sector 720: not on the disk
    disk.entry(lost)[19] = 0x02;
    // Every entry of the rest of the directory sector on FULL's index, which names one
    // sector 128 times: the sector goes out once, in the first file.
    size_t full = disk.add("FULL", data.substr(0, 512));
    for (size_t k = 1; k < 128; ++k) disk.put32(disk.index_of(full), k, 42);
    for (size_t i = full + 1; i < 16; ++i) {
        std::copy_n("SAME", 4, disk.entry(i));
        std::copy_n(disk.entry(full) + 18, 2, disk.entry(i) + 18);
    }
    disk.store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    Files files = test::files_made(dir);
    EXPECT_EQ(files["AWAY.eri"], data.substr(0, 512));
    EXPECT_EQ(files["LOST.eri"], "");
    EXPECT_EQ(files.size(), 16u);
    size_t total = 0;
    for (const auto& [name, bytes] : files) total += bytes.size();
    EXPECT_EQ(total, 512u + 512u + 512u);  // AWAY, FULL's first and sector 42 once
}

TEST(Ericsson, DirectoryWithoutEndStopsAtTheDisksEnd) {
    test::TempDir dir;
    // Every byte 2 but the last of each entry (a disk of one byte is blank): every entry is a
    // file whose index, sector 514, lists sector 0x02020202.
    std::string image(SECTORS * SECTOR, '\x02');
    for (size_t at = 31; at < image.size(); at += 32) image[at] = '\x03';
    test::write_file("in.img", image);
    auto r = run();
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files files = test::files_made(dir);
    EXPECT_EQ(files.size(), (SECTORS - 6) * 16);
    EXPECT_EQ(files["_.eri"], "");
}

TEST(Ericsson, UnreadableSectorsReachTheDamageReport) {
    test::TempDir dir;
    EricssonDisk disk;
    const std::string data = test::pattern_bytes(2048, 7);
    disk.add("GOOD", "fine");
    size_t hit = disk.add("HIT", data);
    std::vector<uint8_t> bytes = disk.bytes();
    // The file's third sector in the index.
    size_t bad = bytes[disk.index_of(hit) * SECTOR + 8] | bytes[disk.index_of(hit) * SECTOR + 9] << 8;
    test::ImdWriter imd;
    imd.add_plain(bytes, 512, 9, 2, 40, 1, test::ImdMode::mfm250);
    imd.set_kind(static_cast<int>(bad / 18), static_cast<int>(bad / 9 % 2), static_cast<int>(bad % 9 + 1),
                 test::ImdSector::Kind::unavailable);
    imd.write("disk.imd");
    auto r = test::run_flox({"--image=disk.imd", "--format=223", "--output=out"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_NE(r.output.find("Damaged: HIT.eri, 1 sector unreadable"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Damaged: GOOD"), std::string::npos);
    EXPECT_EQ(test::read_file("out/GOOD.eri"), padded("fine"));
    EXPECT_EQ(test::read_file("out/HIT.eri").size(), data.size());
}

}  // namespace
