// Micromega disks laid out by a fixture writer: a Unix-style file system 10 blocks in, the
// root inode in block 2, the root directory's entries paired with the inodes of the blocks
// below it, walking down, upper half of a block first, each half's inodes from the top.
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

constexpr size_t BLOCK = 1024;
constexpr size_t SECTORS = 800;
constexpr uint32_t ROOT = 20;  // the root directory's block

constexpr uint16_t REGULAR = 0x81B6, DISK_NAME = 0x81B4, READ_ONLY = 0x81A4, DIRECTORY = 0x41ED;

class MicromegaDisk {
public:
    MicromegaDisk() : bytes_(SECTORS * BLOCK, 0) {
        uint8_t* root = inode_at(2, 64);
        put16be(root, DIRECTORY);
        put24(root + 12, ROOT);
    }
    uint8_t* block(uint32_t b) { return bytes_.data() + (b + 10) * BLOCK; }
    uint8_t* inode_at(uint32_t b, size_t offset) { return block(b) + offset; }
    uint8_t* entry(size_t i) { return block(ROOT) + 16 * i; }

    // The inode paired with directory entry i, when the groups of 8 entries go to the halves
    // of blocks ROOT-1 (upper, lower), ROOT-3 (lower only: ROOT-2 is left empty, the upper
    // half of ROOT-3 too), ROOT-4 (upper, lower).
    uint8_t* inode_of(size_t i) {
        static const std::pair<uint32_t, size_t> HALVES[] = {{ROOT - 1, 512}, {ROOT - 1, 0}, {ROOT - 3, 0},
                                                            {ROOT - 4, 512}, {ROOT - 4, 0}};
        auto [b, half] = HALVES[i / 8];
        return block(b) + half + (7 - i % 8) * 64;
    }
    // Entry i with its name and inode; data in direct blocks, then through the indirect block.
    void add(size_t i, const std::string& name, uint16_t mode, const std::string& data = "", uint8_t number = 5) {
        uint8_t* e = entry(i);
        e[0] = 0;
        e[1] = number;
        std::copy_n(name.begin(), std::min<size_t>(14, name.size()), e + 2);
        uint8_t* inode = inode_of(i);
        put16be(inode, mode);
        size_t count = (data.size() + BLOCK - 1) / BLOCK;
        uint8_t* indirect = nullptr;
        for (size_t k = 0; k < count; ++k) {
            uint32_t b = next_++;
            std::string piece = data.substr(k * BLOCK, BLOCK);
            std::copy(piece.begin(), piece.end(), block(b));
            if (k < 10) {
                put24(inode + 12 + 3 * k, b);
                continue;
            }
            if (!indirect) {
                uint32_t ib = next_++;
                put24(inode + 42, ib);
                indirect = block(ib);
            }
            put32(indirect + 4 * (k - 10), b);
        }
        // The size field is not what counts.
        put32(inode + 8, 12345);
    }
    static void put16be(uint8_t* at, uint16_t v) {
        at[0] = static_cast<uint8_t>(v >> 8);
        at[1] = static_cast<uint8_t>(v);
    }
    static void put24(uint8_t* at, uint32_t v) {
        for (int k = 0; k < 3; ++k) at[k] = static_cast<uint8_t>(v >> (16 - 8 * k));
    }
    static void put32(uint8_t* at, uint32_t v) {
        for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    }
    void set_next_block(uint32_t b) { next_ = b; }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t next_ = 100;
};

std::string whole_blocks(const std::string& data) {
    std::string s = data;
    s.resize((data.size() + BLOCK - 1) / BLOCK * BLOCK, '\0');
    return s;
}

const std::string BIG = test::pattern_bytes(14 * 1024 + 5, 1), THREE = test::pattern_bytes(3000, 2),
                  FAR = test::pattern_bytes(2048, 3);

// Three groups of entries over the halves, a disk name, names skipped and mended.
MicromegaDisk sample() {
    MicromegaDisk disk;
    disk.add(0, ".", DIRECTORY);
    disk.add(1, "..", DIRECTORY);
    disk.add(2, "lettre.fr", REGULAR, "system");
    disk.add(3, "Lettre.FR", REGULAR, "lettre");
    disk.add(4, "readme1990", REGULAR, "readme");
    disk.add(5, "ARCHIVE 86", DISK_NAME);
    disk.add(6, "unused", REGULAR, "not in use", 0);  // byte 1 is 0: passed over
    disk.add(7, "perm644", READ_ONLY, "read only");
    disk.add(8, "big", REGULAR, BIG);  // through the indirect block
    disk.add(9, "three", REGULAR, THREE);
    disk.add(10, "memo.dc", REGULAR, "system");
    disk.set_next_block(300);  // a block number of two bytes
    disk.add(16, "far", REGULAR, FAR);
    disk.add(17, "nochr", REGULAR, "");
    disk.entry(18)[2] = 0;  // the directory ends
    disk.add(19, "after", REGULAR, "after the end");
    // Entries 11 to 15 are used, their inodes of other kinds; the inode at a half's start
    // (the 8th of its group) must not be empty, or the block does not count.
    for (size_t i = 11; i < 16; ++i) {
        disk.entry(i)[1] = 1;
        disk.entry(i)[2] = 'x';
        MicromegaDisk::put16be(disk.inode_of(i), DIRECTORY);
    }
    MicromegaDisk::put16be(disk.inode_of(23), DIRECTORY);
    return disk;
}

const Files SAMPLE = {{"LettreFR", whole_blocks("lettre")},
                      {"readme19.90", whole_blocks("readme")},
                      {"big", whole_blocks(BIG)},
                      {"three", whole_blocks(THREE)},
                      {"far", FAR},
                      {"nochr", ""}};

Files outputs() {
    Files files = test::files_in(std::filesystem::current_path());
    files.erase("in.img");
    return files;
}

TEST(Micromega, EntriesPairedWithInodesByPosition) {
    test::TempDir dir;
    auto disk = sample();
    test::write_file("in.img", disk.bytes());
    auto r = test::run_flox({"--image=in.img", "--format=110"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("ARCHIVE 86"), std::string::npos) << r.output;
    Files got = outputs();
    EXPECT_EQ(got.size(), SAMPLE.size());
    for (const auto& [name, data] : SAMPLE) EXPECT_TRUE(got[name] == data) << name << " " << got[name].size();
    EXPECT_EQ(test::rebuilt_from_pieces(disk.bytes(), 110, 1024), test::sorted_contents(got));
}

TEST(Micromega, FloppyIsCopiedFirstAndTheCopyRemoved) {
    test::TempDir dir;
    auto disk = sample();
    test::install_fake_drive().load_image(disk.bytes(), 1024, 5, 2, 0);
    auto r = test::run_flox({"A:", "/110"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = test::files_in(std::filesystem::current_path());
    EXPECT_EQ(got.size(), SAMPLE.size());
    for (const auto& [name, data] : SAMPLE) EXPECT_TRUE(got[name] == data) << name;
}

TEST(Micromega, WalksAndListsStayWithinTheDisk) {
    test::TempDir dir;
    MicromegaDisk disk;
    // Every block below the root holds inodes, every entry is a used regular file: the walk
    // stops at block 0 or at the directory block's 64th entry. Each names the same blocks
    // and an indirect block naming one block 256 times, and blocks past the disk.
    for (uint32_t b = 0; b < ROOT; ++b)
        for (size_t k = 0; k < 16; ++k) {
            uint8_t* inode = disk.block(b) + 64 * k;
            if (b == 2 && k == 1) continue;  // the root inode
            MicromegaDisk::put16be(inode, REGULAR);
            MicromegaDisk::put24(inode + 12, 50);
            MicromegaDisk::put24(inode + 15, 0xFFFFFF);
            MicromegaDisk::put24(inode + 18, 51);
            MicromegaDisk::put24(inode + 42, 52);
        }
    for (size_t i = 0; i < 256; ++i) MicromegaDisk::put32(disk.block(52) + 4 * i, i % 2 ? 53 : 0x7FFFFFFF);
    for (size_t i = 0; i < 64; ++i) {
        disk.entry(i)[1] = 1;
        disk.entry(i)[2] = static_cast<uint8_t>('A' + i % 26);
        disk.entry(i)[3] = static_cast<uint8_t>('a' + i / 26);
    }
    test::write_file("in.img", disk.bytes());
    auto r = test::run_flox({"--image=in.img", "--format=110"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = outputs();
    EXPECT_EQ(got.size(), 64u);
    size_t total = 0;
    for (const auto& [name, bytes] : got) total += bytes.size();
    EXPECT_EQ(total, 3 * BLOCK);  // blocks 50, 51 and 53, once each
}

TEST(Micromega, RootDirectoryOffTheDiskOrAtTheStart) {
    for (uint32_t root : {0u, 1u, 789u, 790u, 0xFFFFFFu}) {
        SCOPED_TRACE(root);
        test::TempDir dir;
        MicromegaDisk disk;
        MicromegaDisk::put24(disk.block(2) + 64 + 12, root);
        test::write_file("in.img", disk.bytes());
        auto r = test::run_flox({"--image=in.img", "--format=110"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    }
}

TEST(Micromega, GarbageDisksNeitherCrashNorHang) {
    for (char fill : {'\x00', '\x01', '\x81', '\xFF'}) {
        SCOPED_TRACE(static_cast<int>(fill));
        test::TempDir dir;
        test::write_file("in.img", std::string(SECTORS * BLOCK, fill));
        auto r = test::run_flox({"--image=in.img", "--format=110"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        size_t total = 0;
        for (const auto& [name, bytes] : outputs()) total += bytes.size();
        EXPECT_LE(total, SECTORS * BLOCK);
    }
}

}  // namespace
