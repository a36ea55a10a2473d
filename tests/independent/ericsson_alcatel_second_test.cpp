// Ericsson and Alcatel diskettes from the second writers, extracted end to end.
#include <gtest/gtest.h>

#include "independent/ericsson_alcatel_disk.h"
#include "readers/sector_image.h"

namespace {

using test::pattern_bytes;
using Files = std::map<std::string, std::string>;

// Each test fills one disk through its writer, notes the names and bytes that must come back, and
// compares them with what extract returns. For Ericsson and Alcatel Mail, add returns the padded
// whole sectors or blocks, so its result goes straight into expected. The 7400 writer returns
// nothing, and the unpadded data itself is expected.
TEST(SecondEricsson, ExtractsEveryFileInWholeSectors) {
    second::EricssonDiskWriter w;
    Files expected;
    // 1200 bytes take three sectors, so 1536 are expected. The output name loses the space and the
    // dot and is cut to eight characters.
    expected["LETTREAD.eri"] = w.add("LETTRE A.DOC", pattern_bytes(1200, 1));
    expected["ONE.eri"] = w.add("ONE", pattern_bytes(512, 2));
    w.free_entry();  // skipped, the scan goes on
    expected["FULLINDE.eri"] = w.add("FULLINDEX", pattern_bytes(128 * 512, 3), true);
    // The literal is split because the A of "AME" would otherwise be read as part of the hex
    // escape.
    expected["NAMEBYTE.eri"] = w.add("N\x80" "AME BYTES123", pattern_bytes(5, 4), true);
    // Past the first directory sector, and the disk nearly full.
    for (int i = 0; i < 30; ++i) {
        // Five directory entries exist already, so these 30 make 35 and reach the third directory
        // sector at 16 per sector. Even files take sectors from the end and odd ones from the
        // start.
        std::string name = "F" + std::to_string(i);
        expected[name + ".eri"] = w.add(name, pattern_bytes(static_cast<size_t>(i) * 997 % 12000 + 1, 10u + static_cast<uint32_t>(i)), i % 2 == 0);
    }
    auto got = second::extract(w.disk(), 223);
    EXPECT_EQ(got.code, 0) << got.output;
    test::expect_files(got.files, expected);
    EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(w.disk().bytes()), 223, 512), test::sorted_contents(got.files));
}

TEST(SecondAlcatel, MailExtractsEveryFileInWholeBlocksJoiningExtents) {
    second::AlcatelMailDiskWriter w;
    Files expected;
    expected["LETTER.TXT"] = w.add("LETTER", "TXT", pattern_bytes(3000, 1));
    w.skip_slot();  // a free entry (E5h) between two files does not stop the scan
    // Scattered allocation takes the second free block each time, so this file gets blocks 5 to 13
    // and leaves 4 for the next one.
    expected["NINE.DOC"] = w.add("NINE", "DOC", pattern_bytes(9 * 1024, 2), {}, 0, true);
    w.add("OTHER", "USR", pattern_bytes(10, 3), {}, 3);  // another user: not extracted
    // 40 blocks need three extents of 16, 16 and 8. Explicit slots do not move the writer's own
    // slot counter, so the files added without slots must stay below slot 24; they end at 13.
    expected["LONG.DAT"] = w.add("LONG", "DAT", pattern_bytes(40 * 1024 - 5, 4), {24, 26, 30}, 0, true);  // continuations are searched forward
    expected["NOTYPE"] = w.add("NOTYPE", "", "x");
    expected["SIXTEEN.DAT"] = w.add("SIXTEEN", "DAT", pattern_bytes(16 * 1024, 5));  // one full extent, no further
    for (int i = 0; i < 8; ++i) {
        std::string name = "F" + std::to_string(i);
        expected[name + ".X"] = w.add(name, "X", pattern_bytes(static_cast<size_t>(i) * 2000 + 1, 10u + static_cast<uint32_t>(i)));
    }
    const auto disk = w.disk();
    auto got = second::extract(disk, 219);
    EXPECT_EQ(got.code, 0) << got.output;
    test::expect_files(got.files, expected);
    test::SectorImage copy(0, 0);
    copy.bytes = disk.bytes();
    EXPECT_EQ(test::rebuilt_from_pieces(copy, 219, 256), test::sorted_contents(got.files));
}

TEST(SecondAlcatel, Alcatel7400ExtractsEveryFileToItsExactLength) {
    second::Alcatel7400DiskWriter w;
    Files expected;
    // A block has a 16-byte header, so 496 bytes just fill its first sector and 497 need a second.
    // The 5000 bytes use the default block size of 1520 and make four blocks.
    std::string a = pattern_bytes(5000, 1), b = pattern_bytes(496, 2), c = pattern_bytes(497, 3);
    w.add("LETTER01", a);
    expected["LETTER01.alc"] = a;
    w.add("AB CD", b, 496);
    expected["ABCD.alc"] = b;
    w.add("ONEMORE", c, 497);
    expected["ONEMORE.alc"] = c;
    w.add("memo", "skipped");
    // Empty data still gets one block of length 0, and an empty file is expected.
    w.add("ABCDEFGHIJ", "");
    expected["ABCDEFGH.alc"] = "";
    // More than ten data blocks: an extent list of several blocks.
    std::string big = pattern_bytes(60000, 4);
    // 60 blocks of 1000 bytes give six chained list blocks of ten records.
    w.add("BIG", big, 1000);
    expected["BIG.alc"] = big;
    // A directory of several blocks.
    for (int i = 0; i < 45; ++i) {
        std::string name = "FILE" + std::string(1, static_cast<char>('A' + i % 26)) + std::string(1, static_cast<char>('A' + i / 26));
        std::string data = pattern_bytes(static_cast<size_t>(i) * 101 + 1, 10u + static_cast<uint32_t>(i));
        w.add(name, data, 600 + static_cast<size_t>(i));
        expected[name + ".alc"] = data;
    }
    // Take the disk once, after the last add: each call allocates fresh sectors for the directory
    // chain. The 51 records at 7 per block make eight blocks.
    const auto disk = w.disk(7);
    auto got = second::extract(disk, 314);
    EXPECT_EQ(got.code, 0) << got.output;
    test::expect_files(got.files, expected);
    test::SectorImage copy(0, 0);
    copy.bytes = disk.bytes();
    EXPECT_EQ(test::rebuilt_from_pieces(copy, 314, 512), test::sorted_contents(got.files));
}

}  // namespace
