// CTM disks laid out by a fixture writer: a directory of 288-byte entries at sector 16,
// files as runs of 4 KB blocks ended by a block whose first byte is 0.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

constexpr size_t BLOCK = 4096;
constexpr size_t BLOCKS = 77 * 2 * 8 / 4;

struct CtmFile {
    std::string name;  // up to 16 bytes
    std::vector<std::string> blocks;  // each 4096 bytes, first byte not 0
};

std::string block_of(uint32_t seed) {
    std::string b = test::pattern_bytes(BLOCK, seed);
    if (b[0] == 0) b[0] = 1;
    return b;
}

// Files from block 5 on, each followed by a block that begins with 0.
class CtmDisk {
public:
    explicit CtmDisk(const std::vector<CtmFile>& files) : bytes_(BLOCKS * BLOCK, 0) {
        size_t next = 5;
        for (size_t i = 0; i < files.size(); ++i) {
            uint8_t* e = entry(i);
            std::copy(files[i].name.begin(), files[i].name.end(), e + 8);
            e[80] = static_cast<uint8_t>(next >> 8);
            e[81] = static_cast<uint8_t>(next);
            for (const auto& b : files[i].blocks) std::copy(b.begin(), b.end(), block(next++));
            block(next)[1] = 0x55;  // the end block: only its first byte matters
            ++next;
        }
    }
    uint8_t* block(size_t n) { return bytes_.data() + n * BLOCK; }
    uint8_t* entry(size_t i) { return block(4) + 40 + i * 288; }
    void store() const { test::write_file("in.img", bytes_); }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

std::string joined(const std::vector<std::string>& blocks) {
    std::string s;
    for (const auto& b : blocks) s += b;
    return s;
}

test::RunResult run() { return test::run_flox({"--image=in.img", "--format=116", "--output=out"}); }

TEST(Ctm, EveryFileItsBlocksWithItsName) {
    test::TempDir dir;
    const std::vector<CtmFile> files = {
        {"Rapport annuel", {block_of(1), block_of(2), block_of(3)}},
        {"SEVENCH", {block_of(4)}},
        {"EIGHTCHR", {block_of(5)}},
        {"Empty", {}},
        {"a-b.c/d", {block_of(6), block_of(7)}},
        {"..", {block_of(8)}},
    };
    CtmDisk(files).store();
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.output;
    Files expected = {
        {"Rapporta.nnue", joined(files[0].blocks)}, {"SEVENCH", joined(files[1].blocks)},
        {"EIGHTCHR", joined(files[2].blocks)},      {"Empty", ""},
        {"abcd", joined(files[4].blocks)},          {"NONAME", joined(files[5].blocks)},
    };
    EXPECT_TRUE(test::files_in("out") == expected) << r.output;
    EXPECT_NE(r.output.find("001 : Rapporta.nnue"), std::string::npos);
}

TEST(Ctm, DirectoryEndsAtAnEmptyNameOrAfterFourteenEntries) {
    test::TempDir dir;
    std::vector<CtmFile> files;
    for (int i = 0; i < 14; ++i) files.push_back({"F" + std::to_string(10 + i), {block_of(static_cast<uint32_t>(i))}});
    {
        CtmDisk disk({files[0], files[1], files[2]});
        disk.entry(0)[8] = 0;
        disk.store();
        EXPECT_PRED1(test::ended_cleanly, run().code);
        EXPECT_TRUE(test::files_in("out").empty());
    }
    {
        CtmDisk disk({files[0], files[1], files[2]});
        disk.entry(1)[8] = 0;
        disk.store();
        EXPECT_EQ(run().code, 0);
        EXPECT_EQ(test::files_in("out").size(), 1u);
    }
    CtmDisk(files).store();
    EXPECT_EQ(run().code, 0);
    Files got = test::files_in("out");
    EXPECT_EQ(got.size(), 1u + 14u);  // the earlier F10 kept, its copy under a counter name
    EXPECT_TRUE(got["F23"] == files[13].blocks[0]);
}

// A run that never meets a 0 block ends at the disk's last block; runs over blocks already
// written end there, so entries on one run cannot write the disk over and over.
TEST(Ctm, RunsEndAtTheDisksEndAndAtBlocksAlreadyWritten) {
    test::TempDir dir;
    CtmDisk disk({{"FIRST", {block_of(1)}}, {"SECOND", {block_of(2)}}});
    std::vector<uint8_t>& b = disk.bytes();
    for (size_t n = 5; n < BLOCKS; ++n) b[n * BLOCK] = 0x41;
    for (size_t i = 2; i < 14; ++i) {
        std::copy(disk.entry(0), disk.entry(0) + 288, disk.entry(i));
        disk.entry(i)[8] = static_cast<uint8_t>('A' + i);
    }
    disk.entry(1)[80] = 0xFF;  // SECOND starts far beyond the disk
    disk.store();
    EXPECT_EQ(run().code, 0);
    Files got = test::files_in("out");
    EXPECT_EQ(got.size(), 14u);
    EXPECT_TRUE(got["FIRST"] == std::string(b.begin() + 5 * BLOCK, b.end()));
    EXPECT_EQ(got["SECOND"], "");
    EXPECT_EQ(got["C"], "");
}

TEST(Ctm, FloppyInTheDriveAndItsBadSectors) {
    test::TempDir dir;
    CtmDisk disk({{"GOOD", {block_of(1)}}, {"BAD", {block_of(2), block_of(3)}}});
    auto& drive = test::install_fake_drive();
    drive.load_image(disk.bytes(), 1024, 8, 2, 0);
    // BAD's second block, block 8, is sectors 32-35: cylinder 2, head 0, ids 0-3.
    drive.sectors[{2, 0, 1}].status = 0x10;
    auto r = test::run_flox({"A:", "/116", "--output=out"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files got = test::files_in("out");
    EXPECT_TRUE(got["GOOD"] == block_of(1));
    EXPECT_EQ(got["BAD"].size(), 2 * BLOCK);
    EXPECT_NE(r.output.find("Damaged: BAD"), std::string::npos) << r.output;
}

}  // namespace
