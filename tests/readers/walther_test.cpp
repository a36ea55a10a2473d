// Walther disks: 16-byte directory entries, 4 KB blocks chained through a one-byte map.
#include <gtest/gtest.h>

#include "sector_image.h"

namespace {

constexpr size_t DIRECTORY = 8 * 256;
constexpr size_t MAP = 13 * 256;

struct WaltherDisk {
    test::SectorImage disk{2560 * 256, 0x33};
    WaltherDisk() {
        disk.fill(DIRECTORY, 2048, 0);
        disk.fill(MAP, 256, 0);
    }
    // Entry i naming a file of length bytes from block first; the blocks get data along the map.
    void entry(size_t i, const std::string& name, uint16_t length, uint8_t first, uint8_t kind = 0x40) {
        size_t at = DIRECTORY + 16 * i;
        disk.put(at, name);
        disk.put8(at + 9, kind);
        disk.put16le(at + 10, length);
        disk.put8(at + 15, first);
    }
    void chain(std::vector<uint8_t> blocks) {
        for (size_t i = 0; i + 1 < blocks.size(); ++i) disk.put8(MAP + blocks[i], blocks[i + 1]);
        disk.put8(MAP + blocks.back(), 0xFF);
    }
    // data laid into the blocks in order.
    void data(const std::vector<uint8_t>& blocks, const std::string& data) {
        for (size_t i = 0; i < blocks.size() && i * 4096 < data.size(); ++i)
            disk.put(blocks[i] * 4096u, data.substr(i * 4096, 4096));
    }
};

TEST(Walther, ChainsNamesAndEnd) {
    test::TempDir dir;
    WaltherDisk w;
    std::string letter = test::pattern_bytes(5000, 1);
    w.entry(0, "LET-TER1", 5000, 3);
    w.chain({3, 7});
    w.data({3, 7}, letter);
    w.entry(1, "NOFILE", 100, 9, 0x20);  // not a file, but the directory goes on
    std::string memo = test::pattern_bytes(12000, 2);
    w.entry(2, "MEMO", 12000, 10);
    w.chain({10, 12, 11});
    w.data({10, 12, 11}, memo);
    w.entry(3, "EMPTY", 0, 20);
    w.entry(5, "AFTER", 10, 30);  // entry 4 begins with 0: the directory ended
    int code = -1;
    auto out = test::extract(w.disk, 118, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out["LETTER1.wal"], letter);  // 4096 of block 3, 904 of block 7
    EXPECT_EQ(out["MEMO.wal"], memo);
    EXPECT_EQ(out["EMPTY.wal"], "");
    EXPECT_EQ(test::rebuilt_from_pieces(w.disk, 118, 256), test::sorted_contents(out));
}

TEST(Walther, HostileChains) {
    test::TempDir dir;
    WaltherDisk w;
    w.entry(0, "LOOP", 60000, 9);
    w.disk.put8(MAP + 9, 9);  // a block that follows itself
    w.data({9}, std::string(4096, 'L'));
    w.entry(1, "OFFDISK", 60000, 12);
    w.disk.put8(MAP + 12, 200);  // beyond the 160 blocks of the disk
    w.data({12}, std::string(4096, 'O'));
    w.entry(2, "AGAIN", 60000, 9);  // into blocks another file wrote
    w.entry(3, "SHORT", 100, 250);
    int code = -1;
    auto out = test::extract(w.disk, 118, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out["LOOP.wal"], std::string(4096, 'L'));
    EXPECT_EQ(out["OFFDISK.wal"], std::string(4096, 'O'));
    EXPECT_EQ(out["AGAIN.wal"], "");
    EXPECT_EQ(out["SHORT.wal"], "");
    EXPECT_EQ(test::rebuilt_from_pieces(w.disk, 118, 256), test::sorted_contents(out));
}

}  // namespace
