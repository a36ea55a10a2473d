#include <gtest/gtest.h>

#include "files/fat12.h"
#include "files/output_files.h"
#include "core/run_state.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

// Entry k starts at byte k * 3 / 2. For cluster 3 that is byte 4: the word 0040h shifted right by
// 4 gives 4. For cluster 2 the word 4003h at byte 3 is masked to 003h.
TEST(Fat12, NextClusterOfEvenAndOddEntries) {
    reset_program_state();
    // Clusters 2 and 3 share byte 4: entries 003h and 004h; 4 and 5 hold the end marks.
    std::vector<uint8_t> fat = {0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xF8, 0xFF, 0xFF, 0x00, 0x00, 0x00};
    const Fat12 table(fat, 1, 0, 0);
    EXPECT_EQ(table.next(2), 3);
    EXPECT_EQ(table.next(3), 4);
    EXPECT_EQ(table.next(4), 0);  // FF8h
    EXPECT_EQ(table.next(5), 0);  // FFFh
    EXPECT_EQ(table.next(6), 0);  // free
    // An entry beyond the loaded table ends the chain instead of reading past it.
    EXPECT_EQ(table.next(7), 0);
    EXPECT_EQ(table.next(4000), 0);
}

// The padding blanks of both parts are dropped, but the dot stays even when the extension is
// empty.
TEST(Fat12, DosNameOfTheNameField) {
    EXPECT_EQ(make_dos_name(reinterpret_cast<const uint8_t*>("A          ")), "A.");
    EXPECT_EQ(make_dos_name(reinterpret_cast<const uint8_t*>("READ    ME ")), "READ.ME");
    EXPECT_EQ(make_dos_name(reinterpret_cast<const uint8_t*>("LETTER  TXT")), "LETTER.TXT");
}

TEST(Fat12, ChainStopsAtItsLengthAtALoopAndAtClustersOffTheDisk) {
    test::TempDir dir;
    reset_program_state();
    disk_geometry = {512, 9, 1, 40, 1, 0};
    std::vector<uint8_t> image(40 * 9 * 512);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i / 512);
    test::write_file("C.IMG", image);
    auto source = open_file("C.IMG", "rb");
    // Cluster 2 -> 3 -> 2 (a loop); cluster 4 -> 900 (off the disk).
    std::vector<uint8_t> fat(1024, 0);
    auto set = [&](uint16_t k, uint16_t v) {
        size_t at = k * 3u / 2;
        uint16_t w = static_cast<uint16_t>(fat[at] | fat[at + 1] << 8);
        w = (k & 1) ? static_cast<uint16_t>((w & 0x000F) | v << 4) : static_cast<uint16_t>((w & 0xF000) | v);
        fat[at] = static_cast<uint8_t>(w);
        fat[at + 1] = static_cast<uint8_t>(w >> 8);
    };
    set(2, 3);
    set(3, 2);
    set(4, 900);
    const Fat12 table(fat, 1, 9, 351);
    struct Case {
        uint16_t first;
        uint32_t length;
        uint32_t written;
    } const cases[] = {{0, 1000, 0}, {2, 700, 700}, {2, 0xFFFFFFFF, 351 * 512}, {4, 5000, 512}, {4000, 10, 0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> entry(32, 0);
        test::put16(entry, 26, c.first);
        test::put32(entry, 28, c.length);
        std::string name = "OUT";
        auto out = create_output_file(name, 1);
        EXPECT_EQ(table.extract_chain(source.get(), entry.data(), *out), c.written) << c.first;
        EXPECT_EQ(out->tell(), 0u);
        close_output_file(out);
    }
    reset_program_state();
}

// The parameter block of a boot sector as DOS writes it on a 1.44 MB floppy.
std::vector<uint8_t> dos_boot_block() {
    std::vector<uint8_t> boot(512, 0);
    test::put16(boot, 11, 512);
    boot[13] = 1;              // sectors per cluster
    test::put16(boot, 14, 1);  // reserved
    boot[16] = 2;              // tables
    test::put16(boot, 17, 224);
    test::put16(boot, 19, 2880);
    boot[21] = 0xF0;
    test::put16(boot, 22, 9);  // sectors per table
    test::put16(boot, 24, 18);
    test::put16(boot, 26, 2);
    return boot;
}

// A block is believed only when every field makes a FAT12 floppy and the fields agree with
// each other: a foreign first sector that merely looks like one is not followed.
TEST(Fat12, BootSectorBlockIsCheckedFieldByField) {
    using Boot = std::vector<uint8_t>;
    struct Case {
        const char* what;
        void (*change)(Boot&);
        bool valid;
    } const cases[] = {
        {"as DOS formats it", [](Boot&) {}, true},
        {"2 sectors a cluster (FreeDOS)", [](Boot& b) { b[13] = 2; }, true},
        {"2.88 MB of 2-sector clusters", [](Boot& b) { test::put16(b, 19, 5760); b[13] = 2; }, true},
        {"1024-byte sectors", [](Boot& b) { test::put16(b, 11, 1024); test::put16(b, 19, 1440); }, true},
        {"sector size 768", [](Boot& b) { test::put16(b, 11, 768); }, false},
        {"sector size 256", [](Boot& b) { test::put16(b, 11, 256); }, false},
        {"3 sectors a cluster", [](Boot& b) { b[13] = 3; }, false},
        {"no sectors a cluster", [](Boot& b) { b[13] = 0; }, false},
        {"no reserved sector", [](Boot& b) { test::put16(b, 14, 0); }, false},
        {"three tables", [](Boot& b) { b[16] = 3; }, false},
        {"no root entries", [](Boot& b) { test::put16(b, 17, 0); }, false},
        {"a root of part of a sector", [](Boot& b) { test::put16(b, 17, 225); }, false},
        {"no total", [](Boot& b) { test::put16(b, 19, 0); }, false},
        {"no room for a cluster", [](Boot& b) { test::put16(b, 19, 33); }, false},
        {"more clusters than 12 bits count", [](Boot& b) { test::put16(b, 19, 5760); }, false},
        {"a media byte below F0h", [](Boot& b) { b[21] = 0xE5; }, false},
        {"tables too small for the clusters", [](Boot& b) { test::put16(b, 22, 1); }, false},
        {"no sectors a table", [](Boot& b) { test::put16(b, 22, 0); }, false},
        {"no sectors a track", [](Boot& b) { test::put16(b, 24, 0); }, false},
        {"three heads", [](Boot& b) { test::put16(b, 26, 3); }, false},
    };
    for (const auto& c : cases) {
        Boot boot = dos_boot_block();
        c.change(boot);
        EXPECT_EQ(geometry_from_boot(boot.data()).has_value(), c.valid) << c.what;
    }
}

// Sectors of the block larger than the disk's are counted in the disk's: a 1024-byte
// block on a reader of 512-byte sectors.
TEST(Fat12, BootLayoutIsCountedInTheReadersSectors) {
    std::vector<uint8_t> boot = dos_boot_block();
    test::put16(boot, 11, 1024);
    boot[13] = 2;
    test::put16(boot, 19, 1440);
    test::put16(boot, 22, 3);
    auto g = geometry_from_boot(boot.data());
    ASSERT_TRUE(g);
    auto layout = layout_from_boot(*g, FixedFatFormat{1, 9, 19, 224, 1, 33}, 512);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->fat_first_sector, 2);
    EXPECT_EQ(layout->fat_sectors, 6);
    EXPECT_EQ(layout->directory_first_sector, 14);
    EXPECT_EQ(layout->directory_entries, 224);
    EXPECT_EQ(layout->sectors_per_cluster, 4);
    EXPECT_EQ(layout->first_data_sector, 28);
    EXPECT_EQ(layout->total_sectors, 2880u);
    // A block of smaller sectors than the disk's cannot be counted in them.
    EXPECT_FALSE(layout_from_boot(*g, FixedFatFormat{}, 2048));
}

}  // namespace
