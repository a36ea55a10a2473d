/*
 * Checks the FAT12 table: following 12-bit entries, turning directory name fields into names, and
 * copying a cluster chain to an output file. The first test needs only a hand-made table. The
 * chain test also needs disk_geometry, the transfer buffer and a source image, all set up before
 * extract_chain runs.
 */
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
    // Writes one 12-bit entry and keeps the 4 bits of its neighbour in the shared byte: odd
    // clusters use the upper 12 bits of the word, even ones the lower 12.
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
    run_state.transfer_buffer.resize(512);
    // Length 700 takes cluster 2 whole and 188 bytes of cluster 3. With the largest length the
    // loop is cut after 351 clusters, as many as the disk has. Cluster 4 gives its 512 bytes
    // before the link to 900 ends the chain.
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
        // The output is left positioned at its start, whatever was written.
        EXPECT_EQ(out->tell(), 0u);
        close_output_file(out);
    }
    reset_program_state();
}

}  // namespace
