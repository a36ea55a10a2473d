// Alcatel Mail disks (CP/M-like, 1 KB blocks) from a fixture writer and from cpmtools;
// Alcatel 7400 disks of chained blocks from a fixture writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "linear_cpm_disk.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;
using test::name11;

// Takes whatever lies in the current folder after a run, minus the input. The input must therefore
// be called in.img, and any other file a test leaves beside it counts as an output.
Files outputs() {
    Files files = test::files_in(std::filesystem::current_path());
    files.erase("in.img");
    return files;
}

// Both formats go through here, 219 for the Mail disks and 314 for the 7400. The image is named by
// a relative path, so the test's own folder has to be current and in.img already written.
test::RunResult run(const char* format) { return test::run_flox({"--image=in.img", std::string("--format=") + format}); }

// ---------------------------------------------------------------------------------------
// Alcatel Mail

test::LinearCpmDisk mail_disk() { return test::LinearCpmDisk(32, 256, 640, 1024, 32); }

// Entry counts are in CP/M records of 128 bytes: LETTER's 3000 bytes need 24 records, 3072 bytes,
// which are 3 blocks of 1 KB. The expected file is those whole blocks, since the padding is not
// cut off.
TEST(AlcatelMail, FilesJoinTheirExtentsAndKeepWholeBlocks) {
    test::TempDir dir;
    auto disk = mail_disk();
    const std::string letter = test::pattern_bytes(3000, 1), big = test::pattern_bytes(20000, 2),
                      split = test::pattern_bytes(4096, 3), cut = test::pattern_bytes(16384, 4);
    disk.set_entry(0, 0, name11("LETTER", "TXT"), 0, 24, disk.add_blocks(letter));
    // User byte 0xE5 marks a deleted entry in CP/M. GONE is absent from the expected files, though
    // its block still holds data.
    disk.set_entry(1, 0xE5, name11("GONE", "TXT"), 0, 8, {disk.add_block("old")});
    auto big_blocks = disk.add_blocks(big);
    // 20000 bytes take 20 blocks, and one entry has room for 16. Extent 0 gets those with count
    // 0x80, a full extent of 16384 bytes, and extent 1 gets the last 4 with 32 records.
    disk.set_entry(2, 0, name11("BIG", "DAT"), 0, 0x80, {big_blocks.begin(), big_blocks.begin() + 16});
    // A valid file of user 3, absent from the expected files: the run gives out user 0's files
    // only.
    disk.set_entry(3, 3, name11("OTHER", "USR"), 0, 8, {disk.add_block("user 3")});
    // The two groups of 8 end at their own first 0.
    auto s = disk.add_blocks(split);
    // The nines after the 0 would bring foreign data into SPLIT if they were followed. The second
    // group starts at the ninth number, so s[2] and s[3] still belong to the file and all 4096
    // bytes come out.
    disk.set_entry(4, 0, name11("SPLIT", ""), 0, 32, {s[0], s[1], 0, 9, 9, 9, 9, 9, s[2], s[3]});
    // A full extent whose next is missing ends after its own blocks.
    disk.set_entry(5, 0, name11("CUT", "A"), 0, 0x80, disk.add_blocks(cut));
    // BIG's second extent lies after its first: the search runs forward.
    disk.set_entry(6, 0, name11("BIG", "DAT"), 1, 32, {big_blocks.begin() + 16, big_blocks.end()});
    test::write_file("in.img", disk.bytes());
    auto r = run("219");
    EXPECT_EQ(r.code, 0) << r.output;
    Files expected = {{"LETTER.TXT", disk.whole_blocks(letter)},
                      {"BIG.DAT", disk.whole_blocks(big)},
                      {"SPLIT", split},
                      {"CUT.A", cut}};
    EXPECT_EQ(outputs(), expected);
    EXPECT_EQ(disk.rebuilt(219, 256), test::sorted_contents(outputs()));
}

// The same format is read through the drive here instead of from an image file. No in.img exists
// in this folder, so the folder is listed directly and must hold exactly one file.
TEST(AlcatelMail, SingleSidedFloppyInTheDrive) {
    test::TempDir dir;
    auto disk = mail_disk();
    const std::string data = test::pattern_bytes(5000, 5);
    disk.set_entry(0, 0, name11("ADRESSES", "DAT"), 0, 40, disk.add_blocks(data));
    test::install_fake_drive().load_image(disk.bytes(), 256, 16, 1, 1);
    auto r = test::run_flox({"A:", "/219"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = test::files_in(std::filesystem::current_path());
    // Counted before the lookup below, because operator[] on a map adds an empty entry when the
    // name is missing.
    EXPECT_EQ(got.size(), 1u);
    EXPECT_TRUE(got["ADRESSES.DAT"] == disk.whole_blocks(data));
}

TEST(AlcatelMail, NamesAsStoredStayInTheFolder) {
    test::TempDir dir;
    std::filesystem::create_directory("inner");
    // The run happens one level down, so that a stored name climbing out with ".." would leave its
    // file in dir.path(), where the last check looks.
    std::filesystem::current_path("inner");
    auto disk = mail_disk();
    disk.set_entry(0, 0, name11("../X", ""), 0, 8, {disk.add_block("1")});
    disk.set_entry(1, 0, name11("/ETC/PW", "/.."), 0, 8, {disk.add_block("2")});
    disk.set_entry(2, 0, name11("..", ""), 0, 8, {disk.add_block("3")});
    test::write_file("in.img", disk.bytes());
    auto r = run("219");
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = outputs();
    // Three files show that the cleaned names neither vanish nor fall on top of each other. The
    // test leaves open what the names become.
    EXPECT_EQ(got.size(), 3u);
    for (const auto& [name, data] : got) EXPECT_EQ(data.size(), 1024u) << name;
    // outputs() reads the current folder, so it had to be called before this change. The listing
    // below does not go into subfolders: inner holds four files, yet the expected count is 0.
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(test::files_in(dir.path()).size(), 0u);
}

TEST(AlcatelMail, DiskWrittenByCpmtools) {
    if (!test::have_tool("mkfs.cpm") || !test::have_tool("cpmcp")) GTEST_SKIP() << "cpmtools missing";
    test::TempDir dir;
    std::filesystem::create_directory("tool");
    // 40 tracks of 16 sectors of 256 bytes make 163840 bytes, the same 640 sectors as the
    // fixture's disk. The two boot tracks are its first 32 sectors.
    test::write_file("tool/diskdefs", std::string("diskdef alcmail\n  seclen 256\n  tracks 40\n  sectrk 16\n"
                                                  "  blocksize 1024\n  maxdir 32\n  skew 0\n  boottrk 2\n"
                                                  "  os 2.2\nend\n"));
    // The sizes sit around the limits: no block at all, one byte, exactly one block, 17 blocks
    // (one more than an extent holds) and 49 blocks, which need four extents.
    const std::map<std::string, std::string> inputs = {
        {"EMPTY.DAT", ""},
        {"ONE.DAT", test::pattern_bytes(1, 11)},
        {"KILO.TXT", test::pattern_bytes(1024, 12)},
        {"MID.DAT", test::pattern_bytes(17000, 13)},
        {"LARGE", test::pattern_bytes(50000, 14)},
    };
    std::string names;
    for (const auto& [name, data] : inputs) {
        test::write_file("tool/" + name, data);
        names += " " + name;
    }
    // cpmtools looks for a file named diskdefs in the current folder, hence the cd. The target 0:
    // puts the files under user 0.
    ASSERT_EQ(test::shell("cd tool && mkfs.cpm -f alcmail in.img && cpmcp -f alcmail in.img" + names + " 0:"), 0);
    std::filesystem::rename("tool/in.img", "in.img");
    std::filesystem::remove_all("tool");
    auto r = run("219");
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = outputs();
    EXPECT_EQ(got.size(), inputs.size());
    for (const auto& [name, data] : inputs) {
        // A name without an extension may come out with or without its final dot; LARGE is
        // accepted as "LARGE." or "LARGE".
        std::string out = name.find('.') == std::string::npos ? name + "." : name;
        if (!got.count(out)) out = name;
        ASSERT_TRUE(got.count(out)) << out;
        // Sizes round up to whole blocks: 17000 bytes give 17 blocks, 17408 bytes, and an empty
        // file stays at 0. Only the first data.size() bytes are compared, as the rest of the last
        // block is not the file's.
        EXPECT_EQ(got[out].size(), (data.size() + 1023) / 1024 * 1024) << out;
        EXPECT_EQ(got[out].substr(0, data.size()), data) << out;
    }
}

// The whole disk, directory included, is one repeated byte, so all entries are alike and name the
// same blocks. The output may not exceed the image, 163840 bytes, which would fail if repeated
// entries multiplied the data.
TEST(AlcatelMail, GarbageDirectoriesNeitherCrashNorHang) {
    for (char fill : {'\x00', '\x01', '\xFF'}) {
        test::TempDir dir;
        test::write_file("in.img", std::string(640 * 256, fill));
        auto r = run("219");
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        size_t total = 0;
        for (const auto& [name, bytes] : outputs()) total += bytes.size();
        EXPECT_LE(total, 640u * 256);
    }
}

// ---------------------------------------------------------------------------------------
// Alcatel 7400

constexpr size_t SECTOR = 512;
// Valid sectors are 0 to 1439. Numbers on the disk are one higher, so 1440 is the last valid
// number and 0 means none.
constexpr size_t SECTORS = 1440;

// Builds a 7400 image in memory. add_file() places a file's blocks and gathers its directory
// record, finish() writes the gathered directory at sector 5, and store() saves the image. They
// must be called in that order, or the directory is missing from in.img. Damage is done
// afterwards, on the saved file.
class Alcatel7400Disk {
public:
    // The text in sector 4 is the one the first 7400 test expects to find in the program's output.
    Alcatel7400Disk() : bytes_(SECTORS * SECTOR, 0) { std::copy_n("BUREAU 7", 8, sector(4) + 38); }

    // Does not check n. The pointers stay good because bytes_ keeps its size for the life of the
    // object.
    uint8_t* sector(size_t n) { return bytes_.data() + n * SECTOR; }

    // A block at the next free sectors carrying data; its header names next (0: none).
    size_t add_block(const std::string& data, size_t next = 0) { return put_block(take(sectors_for(data.size())), data, next); }
    // A block is a run of adjacent sectors with one 16-byte header at the start: the next block's
    // number in bytes 4 to 7 and the data length in bytes 8 and 9, low byte first. The first
    // sector holds 496 data bytes and the others 512, so of 497 bytes the last one lands at the
    // start of the second sector. The length field limits a block to 65535 bytes.
    size_t put_block(size_t at, const std::string& data, size_t next) {
        uint8_t* s = sector(at);
        put32(s + 4, static_cast<uint32_t>(next ? next + 1 : 0));
        s[8] = static_cast<uint8_t>(data.size());
        s[9] = static_cast<uint8_t>(data.size() >> 8);
        size_t first = std::min<size_t>(496, data.size());
        std::copy_n(data.begin(), first, s + 16);
        std::copy(data.begin() + static_cast<long>(first), data.end(), s + SECTOR);
        return at;
    }
    // A file: its data in blocks of block_bytes, its extent list in blocks of at most 10 records.
    void add_file(const std::string& name, const std::string& data, size_t block_bytes) {
        std::vector<size_t> blocks;
        for (size_t at = 0; at < data.size(); at += block_bytes) blocks.push_back(add_block(data.substr(at, block_bytes)));
        std::vector<std::string> pieces;
        // The k == 0 test gives an empty file one list block too, holding just the four lead
        // bytes. Only the first piece has those bytes; later pieces start straight with a record.
        for (size_t k = 0; k == 0 || k < blocks.size(); k += 10) {
            std::string piece = k == 0 ? std::string(4, '\x07') : "";
            for (size_t j = k; j < blocks.size() && j < k + 10; ++j) piece += record(blocks[j] + 1, "");
            pieces.push_back(piece);
        }
        size_t next = 0;
        // Goes from the last piece to the first, because a block's header needs the place of its
        // follower. At the end next is the first list block, which the directory record names.
        for (size_t p = pieces.size(); p-- > 0;) next = add_block(pieces[p], next);
        directory_ += record(next + 1, name);
    }
    // A 48-byte record: bytes 1-2 the sector number + 1, the name from byte 31.
    static std::string record(size_t number, const std::string& name) {
        // The number is stored low byte first, and the name is cut at 16 characters. As many bytes
        // are replaced as are put in, so the record keeps its 48 bytes.
        std::string r(48, '\0');
        r[1] = static_cast<char>(number);
        r[2] = static_cast<char>(number >> 8);
        r.replace(31, std::min<size_t>(16, name.size()), name.substr(0, 16));
        return r;
    }
    // Writes the directory as a chain from sector 5: its first block of piece bytes, the rest
    // in a second block further on.
    void finish(size_t piece = 1000) {
        std::string list = std::string(4, '\x09') + directory_;
        std::string first = list.substr(0, piece), rest = list.size() > piece ? list.substr(piece) : "";
        // The second block is placed first, since the header at sector 5 must name it.
        size_t second = rest.empty() ? 0 : add_block(rest);
        put_block(5, first, second);
    }
    void store() const { test::write_file("in.img", bytes_); }
    static void put32(uint8_t* at, uint32_t v) {
        for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
    }

private:
    // Rounds up after the first sector's 496 bytes: 1500 bytes leave 1004, two more sectors, three
    // in all. No data still takes one sector, for the header.
    static size_t sectors_for(size_t bytes) { return bytes <= 496 ? 1 : 1 + (bytes - 496 + 511) / 512; }
    // Hands out sectors in rising order and never takes any back, with no check against the end of
    // the disk.
    size_t take(size_t count) {
        size_t at = next_free_;
        next_free_ += count;
        return at;
    }

    std::vector<uint8_t> bytes_;
    std::string directory_;
    size_t next_free_ = 20;  // the directory's first block lies at sector 5, up to 15 sectors
};

// The files the 7400's parse lists on in.img, each rebuilt from its pieces alone.
std::vector<std::string> rebuilt_7400() {
    const std::string image = test::read_file("in.img");
    test::SectorImage copy(0, 0);
    copy.bytes.assign(image.begin(), image.end());
    return test::rebuilt_from_pieces(copy, 314, SECTOR);
}

TEST(Alcatel7400, FilesAreTheirBlocksDataBytesInOrder) {
    test::TempDir dir;
    Alcatel7400Disk disk;
    // 496 bytes fill a block's first sector exactly and 497 spill one byte into a second. The
    // report's 7517 bytes make 26 blocks of 300, so its list splits into 10, 10 and 6 records.
    const std::string letter = test::pattern_bytes(496, 1), one_more = test::pattern_bytes(497, 2),
                      report = test::pattern_bytes(25 * 300 + 17, 3), memo = test::pattern_bytes(100, 4),
                      large = test::pattern_bytes(9000, 5);
    disk.add_file("LETTER01", letter, 496);
    disk.add_file("AB CD", one_more, 497);
    disk.add_file("memo", memo, 496);
    disk.add_file("ABCDEFGHIJ", report, 300);  // three extent-list blocks
    disk.add_file("PAGE10", large, 4000);
    disk.add_file("MEMO 2000", "", 100);
    disk.add_file("a+-*", memo, 100);
    disk.add_file("+-*", memo, 100);
    // 150 bytes are the four lead bytes, three records and 2 bytes of the fourth. That record's
    // sector number is split between the two blocks, so the blocks' data must be joined before it
    // is divided into records.
    disk.finish(150);  // the directory in two chained blocks
    disk.store();
    auto r = run("314");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("BUREAU 7"), std::string::npos) << r.output;
    // Spaces and final zeros leave the name, while the zero inside LETTER01 stays, and eight
    // characters remain at most. The three files holding the memo bytes account for a single
    // _.alc.
    Files expected = {{"LETTER01.alc", letter}, {"ABCD.alc", one_more}, {"ABCDEFGH.alc", report},
                      {"PAGE1.alc", large},     {"MEMO2.alc", ""},      {"_.alc", memo}};
    EXPECT_EQ(outputs(), expected);
    EXPECT_EQ(rebuilt_7400(), test::sorted_contents(outputs()));
}

TEST(Alcatel7400, ChainsAndCountsStayWithinTheBufferAndTheDisk) {
    test::TempDir dir;
    Alcatel7400Disk disk;
    const std::string data = test::pattern_bytes(1500, 6);
    disk.add_file("LOOPED", data, 600);
    disk.add_file("SHARED", data, 1500);
    disk.add_file("HUGE", data, 1500);  // last: its claimed bytes run over free sectors only
    disk.finish();
    // LOOPED's extent list leads back to itself; HUGE's data block claims 65535 bytes,
    // more than the buffer holds; SHARED's list of 10 records names its data block 8 times,
    // then number 0 (no sector) and sector 1440, past the disk.
    disk.store();
    std::string image = test::read_file("in.img");
    auto sector = [&](size_t n) { return reinterpret_cast<uint8_t*>(&image[n * SECTOR]); };
    auto record_number = [&](size_t list_sector, size_t r) {
        // Skips the 16-byte block header and the four lead bytes, then r whole records. The result
        // is the number as stored, one more than the sector, so callers subtract 1 where they need
        // a place.
        const uint8_t* rec = sector(list_sector) + 16 + 4 + 48 * r;
        return static_cast<size_t>(rec[1] | rec[2] << 8);
    };
    size_t looped_list = record_number(5, 0) - 1, shared_list = record_number(5, 1) - 1,
           huge_list = record_number(5, 2) - 1;
    Alcatel7400Disk::put32(sector(looped_list) + 4, static_cast<uint32_t>(looped_list + 1));
    size_t huge_block = record_number(huge_list, 0) - 1;
    sector(huge_block)[8] = 0xFF;
    sector(huge_block)[9] = 0xFF;
    uint8_t* list = sector(shared_list);
    // Kept as stored, without subtracting 1, because it is written back into records below.
    size_t shared_block = record_number(shared_list, 0);
    for (size_t r = 1; r < 10; ++r) {
        // Records 1 to 7 repeat record 0's block, record 8 gets number 0 and record 9 gets 0x05A1,
        // which is 1441 and so sector 1440.
        list[16 + 4 + 48 * r + 1] = static_cast<uint8_t>(r < 8 ? shared_block : r == 8 ? 0 : 0xA1);
        list[16 + 4 + 48 * r + 2] = static_cast<uint8_t>(r < 8 ? shared_block >> 8 : r == 8 ? 0 : 0x05);
    }
    // The length must grow with the added records, or they would lie outside the block's data. 484
    // bytes still fit in the first sector's 496.
    list[8] = static_cast<uint8_t>(4 + 48 * 10);
    list[9] = static_cast<uint8_t>((4 + 48 * 10) >> 8);
    test::write_file("in.img", image);
    auto r = run("314");
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = outputs();
    // Compared before the lookups by name below, which could add empty entries to got.
    EXPECT_EQ(rebuilt_7400(), test::sorted_contents(got));
    EXPECT_TRUE(got["LOOPED.alc"] == data);
    // 496 bytes of the first sector and 9 more sectors: the rest of the disk is not taken.
    EXPECT_EQ(got["HUGE.alc"].size(), 496u + 9 * 512);
    EXPECT_TRUE(got["HUGE.alc"].substr(0, data.size()) == data);
    // Eight mentions of one block must yield its 1500 bytes once, and the two numbers without a
    // sector add nothing.
    EXPECT_EQ(got["SHARED.alc"].size(), data.size());
    EXPECT_TRUE(got["SHARED.alc"] == data);
}

TEST(Alcatel7400, DirectoryChainThatLoopsOrOverflows) {
    test::TempDir dir;
    Alcatel7400Disk disk;
    Files expected;
    for (int i = 0; i < 30; ++i) {
        // 26 letters serve 30 files, and the digit keeps the repeats apart: FA1 for 0, FA9 for 26.
        // Digits run from 1 to 9 because a final zero would be dropped from the output name.
        std::string name = "F" + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i % 9 + 1);
        std::string data = test::pattern_bytes(50, static_cast<uint32_t>(i));
        disk.add_file(name, data, 50);
        expected[name + ".alc"] = data;
    }
    // The list is 4 + 30 * 48 = 1444 bytes, less than the piece size, so the whole directory lies
    // in one block at sectors 5 to 7.
    disk.finish(5104);
    disk.store();
    std::string image = test::read_file("in.img");
    // The directory block names itself as the next one and claims 65535 bytes.
    image[5 * SECTOR + 4] = 6;
    // Bytes 8 and 9 are the length, here 65535. Read as 10 sectors, the block runs on to sector
    // 14, past its own three.
    image[5 * SECTOR + 8] = '\xFF';
    image[5 * SECTOR + 9] = '\xFF';
    test::write_file("in.img", image);
    auto r = run("314");
    EXPECT_EQ(r.code, 0) << r.output;
    // The block is read as far as the buffer holds, 10 sectors: the real records come out,
    // the sectors after them read as records too, and nothing is written twice.
    Files got = outputs();
    size_t total = 0;
    for (const auto& [name, bytes] : got) total += bytes.size();
    for (const auto& [name, data] : expected) EXPECT_TRUE(got[name] == data) << name;
    // 5104 bytes less the four lead bytes hold 106 whole records, so there cannot be more files
    // than that. The total below is held to the size of the disk.
    EXPECT_LE(got.size(), (5104u - 4) / 48);
    EXPECT_LE(total, SECTORS * SECTOR);
}

TEST(Alcatel7400, GarbageDisksNeitherCrashNorHang) {
    // Each fill byte gives other lengths and numbers. With 0x01 the directory claims 257 bytes and
    // its records name sector 256, which exists, while with 0x41 they give 16705, far past the
    // disk.
    for (char fill : {'\x00', '\x01', '\x41', '\xFF'}) {
        SCOPED_TRACE(static_cast<int>(fill));
        test::TempDir dir;
        test::write_file("in.img", std::string(SECTORS * SECTOR, fill));
        auto r = run("314");
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        size_t total = 0;
        for (const auto& [name, bytes] : outputs()) total += bytes.size();
        EXPECT_LE(total, SECTORS * SECTOR);
    }
}

}  // namespace
