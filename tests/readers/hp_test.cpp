// HP disks, end to end: an HP 150 writer and a LIF writer lay the disks out, the extracted
// files are compared byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "fake_drive.h"
#include "sector_image.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// ---- HP 150: 70 tracks of 16 sectors of 256 bytes, one side ----

constexpr size_t HP150_SECTOR = 256;
// The whole disk is 1120 sectors, 286720 bytes.
constexpr size_t HP150_SECTORS = 70 * 16;
constexpr size_t HP150_FAT = 2 * HP150_SECTOR;
constexpr size_t HP150_DIRECTORY = 8 * HP150_SECTOR;
constexpr size_t HP150_CLUSTER = 1024;
// Sectors 0 to 23 hold the system area, FAT and directory, which leaves (1120 - 24) / 4 = 274
// clusters, numbered 2 to 275. The looping chain below is held against this count.
constexpr uint16_t HP150_CLUSTERS = (HP150_SECTORS - 24) / 4;

struct Hp150File {
    std::string field;  // 11 bytes, name and extension blank-padded
    std::string data;
    // Applied after the entry and its clusters are laid out, so a deleted file still has a name
    // tail, a length and a complete chain.
    uint8_t first_byte = 0;  // replaces the name's first byte when not 0 (E5h: deleted)
    uint8_t attribute = 0;
};

// Builds the image in memory. Tests either call add, which keeps FAT and directory consistent, or
// call set_fat and put_entry themselves to make the two disagree. The callers keep to 128 entries
// and 274 clusters.
class Hp150Disk {
public:
    std::vector<uint8_t> image = std::vector<uint8_t>(HP150_SECTORS * HP150_SECTOR, 0);

    // FAT entries are 12 bits, two of them sharing three bytes. Entry k begins at byte k * 3 / 2:
    // an even k takes the low 12 bits of the word there, an odd k the high 12. For k = 3 the word
    // is at FAT byte 4, and its low four bits belong to entry 2.
    void set_fat(uint16_t k, uint16_t value) {
        size_t at = HP150_FAT + k * 3 / 2;
        uint16_t word = static_cast<uint16_t>(image[at] | image[at + 1] << 8);
        // The neighbour's four bits are masked out of the old word and kept, so entries can be set
        // in any order.
        word = (k & 1) ? static_cast<uint16_t>((word & 0x000F) | value << 4)
                       : static_cast<uint16_t>((word & 0xF000) | (value & 0xFFF));
        test::put16(image, at, word);
    }
    // Cluster 2 gives sector 24, the first one behind the directory's 16 sectors.
    size_t cluster_at(uint16_t n) const { return (4 * static_cast<size_t>(n) + 16) * HP150_SECTOR; }
    uint8_t* entry(size_t i) { return image.data() + HP150_DIRECTORY + 32 * i; }

    // Writes the directory entry alone and leaves the FAT as it is, so a first cluster or length
    // that does not fit the chain can be stored. The field must hold at least 11 bytes, since the
    // copy has a fixed size.
    void put_entry(size_t i, const std::string& field, uint8_t attribute, uint16_t first, uint32_t length) {
        std::memcpy(entry(i), field.data(), 11);
        entry(i)[11] = attribute;
        test::put16(image, HP150_DIRECTORY + 32 * i + 26, first);
        test::put32(image, HP150_DIRECTORY + 32 * i + 28, length);
    }

    // Each file in the next free clusters, chained in order.
    void add(const Hp150File& f) {
        // An empty file keeps first cluster 0 and takes no cluster.
        uint16_t first = 0;
        if (!f.data.empty()) {
            first = next_cluster_;
            // Rounded up: the 2500 bytes of LETTER take three clusters, the last carrying 452
            // bytes and zeros behind them.
            size_t clusters = (f.data.size() + HP150_CLUSTER - 1) / HP150_CLUSTER;
            for (size_t c = 0; c < clusters; ++c) {
                auto n = static_cast<uint16_t>(next_cluster_++);
                size_t piece = std::min(HP150_CLUSTER, f.data.size() - c * HP150_CLUSTER);
                std::memcpy(image.data() + cluster_at(n), f.data.data() + c * HP150_CLUSTER, piece);
                // Clusters are handed out consecutively, so the next link is n + 1, and the last
                // cluster gets the end mark FFFh.
                set_fat(n, c + 1 == clusters ? 0xFFF : static_cast<uint16_t>(n + 1));
            }
        }
        put_entry(entries_, f.field, f.attribute, first, static_cast<uint32_t>(f.data.size()));
        if (f.first_byte) entry(entries_)[0] = f.first_byte;
        ++entries_;
    }
    void write(const std::string& file) { test::write_file(file, image); }

private:
    // FAT entries 0 and 1 stand for no cluster, so data starts with 2.
    uint16_t next_cluster_ = 2;
    size_t entries_ = 0;
};

TEST(Hp150, FilesComeOutWholeUnderTheirNames) {
    test::TempDir dir;
    Hp150Disk disk;
    // The cases differ by entry: a label that is not a file, a length inside a cluster, one of
    // exactly a cluster, a deleted entry, an empty file, blanks inside the name, and a name that
    // collides with an earlier one.
    std::vector<Hp150File> files = {
        {"WORK DISK  ", "", 0, 0x08},  // the volume label
        {"LETTER  TXT", test::pattern_bytes(2 * 1024 + 452, 1)},
        {"MEMO    TXT", test::pattern_bytes(1024, 2)},
        {"OLD     TXT", test::pattern_bytes(300, 3), 0xE5},
        {"EMPTY      ", ""},
        {"A-B!C D X Y", test::pattern_bytes(5000, 4)},
        {"LETTER  TX ", test::pattern_bytes(10, 5)},
    };
    for (const auto& f : files) disk.add(f);
    disk.write("HP150.IMG");
    auto r = test::run_flox({"--image=HP150.IMG", "--format=307"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Handling diskette :\nWORK DISK  \nExtracting files :"), std::string::npos) << r.output;
    // Blanks are dropped from the 11-byte field and the first eight characters left make the name.
    // Both LETTER entries come to LETTERTX, so the second gets the extension 001. The image lies
    // in the same folder and must come back unchanged.
    std::map<std::string, std::string> expected = {
        {"HP150.IMG", std::string(disk.image.begin(), disk.image.end())},
        {"LETTERTX.wst", files[1].data},
        {"MEMOTXT.wst", files[2].data},
        {"EMPTY.wst", ""},
        {"A-B!CDXY.wst", files[5].data},
        {"LETTERTX.001", files[6].data},
    };
    EXPECT_EQ(test::files_in(dir.path()), expected);
}

TEST(Hp150, AnEmptyDirectoryGivesNoFile) {
    test::TempDir dir;
    Hp150Disk disk;
    disk.write("HP150.IMG");
    auto r = test::run_flox({"--image=HP150.IMG", "--format=307"});
    EXPECT_PRED1(test::ended_cleanly, r.code);
    EXPECT_NE(r.output.find("Extracting files :"), std::string::npos);
    EXPECT_EQ(test::files_in(dir.path()).size(), 1u);
}

TEST(Hp150, AFullDirectoryEndsAfterItsLastEntry) {
    test::TempDir dir;
    Hp150Disk disk;
    // 128 entries of 32 bytes fill sectors 8 to 23, so no zero entry marks the end and the reader
    // has to stop by count. Running on would take the file data in cluster 2 for entries.
    for (int i = 0; i < 128; ++i) {
        // Four characters, four blanks and DAT make the 11 bytes, plus the terminating zero.
        char field[12];
        std::snprintf(field, sizeof field, "F%03d    DAT", i);
        disk.add({field, std::string(1, static_cast<char>(i))});
    }
    disk.write("HP150.IMG");
    auto r = test::run_flox({"--image=HP150.IMG", "--format=307"});
    EXPECT_EQ(r.code, 0);
    auto out = test::files_in(dir.path());
    // 128 files and the image.
    EXPECT_EQ(out.size(), 129u);
    EXPECT_EQ(out["F127DAT.wst"], std::string(1, '\x7F'));
}

// A directory sector that does not read (its eight entries) hides none of the others and
// makes no files of its fill.
TEST(Hp150, ALostDirectorySectorMakesNoFiles) {
    test::TempDir dir;
    Hp150Disk disk;
    for (int i = 0; i < 24; ++i) {
        char field[12];
        std::snprintf(field, sizeof field, "F%03d    DAT", i);
        disk.add({field, std::string(1, static_cast<char>('a' + i))});
    }
    auto& drive = test::install_fake_drive();
    drive.load_image(disk.image, 256, 16, 1, 0);
    drive.sectors.erase({0, 0, 9});  // entries 8 to 15
    auto r = test::run_flox({"A:", "/307", "--output=out"});
    EXPECT_EQ(r.code, 3) << r.output;
    auto out = test::files_in("out");
    out.erase("FLOX-DAMAGE.TXT");
    EXPECT_EQ(out.size(), 16u) << r.output;
    EXPECT_EQ(out["F000DAT.wst"], "a");
    EXPECT_EQ(out["F023DAT.wst"], "x");
    EXPECT_NE(r.output.find("Damaged: directory and labels, 1 sector unreadable"), std::string::npos) << r.output;
}

TEST(Hp150, CorruptChainsAndLengthsStayBounded) {
    test::TempDir dir;
    Hp150Disk disk;
    std::string data = test::pattern_bytes(3 * 1024, 9);
    // Clusters 2, 3 and 4 get the data directly, and the FAT links that follow chain them. HUGE
    // and SHARED both draw on this chain.
    for (uint16_t c = 0; c < 3; ++c) std::memcpy(disk.image.data() + disk.cluster_at(2 + c), data.data() + c * 1024, 1024);
    disk.set_fat(2, 3);
    disk.set_fat(3, 4);
    disk.set_fat(4, 0xFFF);
    // A chain longer than the length: exactly the length.
    std::memcpy(disk.image.data() + disk.cluster_at(12), data.data(), 1024);
    disk.set_fat(12, 13);
    // The chain offers 2048 bytes where the entry asks for 100, so the length has to end the file
    // inside the first cluster.
    disk.set_fat(13, 0xFFF);
    disk.put_entry(0, "SHORT      ", 0, 12, 100);
    // A length far past the chain: the chain.
    disk.put_entry(1, "HUGE       ", 0, 2, 0xFFFFFFFF);
    // A first cluster beyond the disk: nothing.
    disk.put_entry(2, "OUTSIDE    ", 0, 4000, 5000);
    // A chain that loops (10 -> 11 -> 10): bounded by the clusters the disk holds.
    disk.set_fat(10, 11);
    disk.set_fat(11, 10);
    disk.put_entry(3, "LOOP       ", 0, 10, 0xFFFFFFFF);
    // A chain into a cluster past the end of the disk: cut there.
    disk.set_fat(20, 0xFF0);
    disk.put_entry(4, "BEYOND     ", 0, 20, 4096);
    // Cross-linked into a chain already written: it keeps the shared clusters too.
    disk.put_entry(5, "SHARED     ", 0, 3, 2048);
    disk.write("HP150.IMG");
    auto r = test::run_flox({"--image=HP150.IMG", "--format=307"});
    EXPECT_EQ(r.code, 0);
    auto out = test::files_in(dir.path());
    EXPECT_EQ(out["SHORT.wst"], data.substr(0, 100));
    EXPECT_EQ(out["HUGE.wst"], data);
    EXPECT_EQ(out["OUTSIDE.wst"], "");
    // Where the loop is broken off is left open: at least once round, 2048 bytes, and at most 274
    // clusters.
    EXPECT_LE(out["LOOP.wst"].size(), HP150_CLUSTERS * HP150_CLUSTER);
    EXPECT_GE(out["LOOP.wst"].size(), 2 * HP150_CLUSTER);
    EXPECT_EQ(out["BEYOND.wst"].size(), HP150_CLUSTER);
    // SHARED starts at cluster 3, the second of HUGE's chain, and so gets the data from byte 1024
    // on. Unlike the LIF volumes below, a cluster here may go out in more than one file.
    EXPECT_EQ(out["SHARED.wst"], data.substr(1024, 2048));
}

// ---- LIF volumes: 256-byte blocks in order, whatever the sector size ----

struct LifEntry {
    std::string name;  // up to 10 bytes, blank-padded on the disk
    uint16_t type;
    uint32_t first, length;  // in blocks
};

// LIF numbers are stored high byte first, the reverse of the HP 150 fields above.
void put_be16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The block count is kept apart from the image, so a test can shorten the image afterwards. From
// then on blocks_of may be asked only for blocks the image still holds.
struct LifVolume {
    size_t blocks;
    std::vector<uint8_t> image;
    explicit LifVolume(size_t disk_blocks) : blocks(disk_blocks), image(disk_blocks * 256, 0) {}

    // The label of block 0 and the directory from directory_first; the entries in order,
    // then an end entry (type FFFFh) when there is room; each file's blocks hold a pattern.
    void lay_out(const std::string& volume, uint32_t directory_first, uint32_t directory_blocks,
                 const std::vector<LifEntry>& entries) {
        put_be16(image, 0, 0x8000);
        std::string v = volume;
        // Pads a short name with blanks and cuts a long one: HP86B is stored with one blank behind
        // it, which the output checks look for.
        v.resize(6, ' ');
        std::memcpy(image.data() + 2, v.data(), 6);
        put_be32(image, 8, directory_first);
        put_be32(image, 16, directory_blocks);
        // Eight 32-byte entries fit in a block. The loop runs one step past the last entry to
        // place the end mark; when the entries fill the directory exactly, there is no mark and
        // its length alone ends it.
        for (size_t i = 0; i <= entries.size() && i < directory_blocks * 8; ++i) {
            // Counted in entries from the start of the disk: directory block 2, entry 0 is 16 * 32
            // = byte 512.
            size_t at = (directory_first * 8 + i) * 32;
            if (i == entries.size()) {
                put_be16(image, at + 10, 0xFFFF);
                break;
            }
            const LifEntry& e = entries[i];
            std::string name = e.name;
            name.resize(10, ' ');
            std::memcpy(image.data() + at, name.data(), 10);
            put_be16(image, at + 10, e.type);
            put_be32(image, at + 12, e.first);
            put_be32(image, at + 16, e.length);
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            const LifEntry& e = entries[i];
            // Stops at the first block off the disk, so a file reaching past the end fills just
            // the blocks that exist.
            for (uint32_t k = 0; k < e.length && static_cast<uint64_t>(e.first) + k < blocks; ++k) {
                // The seed depends on both entry and block, so a block out of order or from
                // another file shows in the comparison. Overlapping entries overwrite each other's
                // patterns; expected data is therefore read back from the image.
                std::string p = test::pattern_bytes(256, static_cast<uint32_t>(1000 * i + k + 1));
                std::memcpy(image.data() + (e.first + k) * 256, p.data(), 256);
            }
        }
    }
    // Both ends are held to the disk: a run over the end gives the blocks that exist, a run
    // starting beyond it an empty string.
    std::string blocks_of(uint32_t first, uint32_t length) const {
        size_t from = std::min<size_t>(first, blocks) * 256;
        size_t to = std::min<size_t>(static_cast<size_t>(first) + length, blocks) * 256;
        return std::string(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(to));
    }
};

struct LifFormat {
    const char* format;
    size_t blocks;
};
// The same volumes go through each format. 305 is counted as 770 sectors of 1024 bytes, four
// blocks each, and must still give files in 256-byte steps.
const LifFormat LIF_FORMATS[] = {{"305", 770 * 4}, {"304", 2464}, {"114", 2560}};

TEST(HpLif, VolumesComeOutWholeOnEveryEntry) {
    // Files starting and ending on 1024-byte sector boundaries and across them.
    std::vector<LifEntry> entries = {
        {"WORKFILE", 0xE950, 16, 4},   // exactly one 1024-byte sector
        {"SYSTEM", 0xE942, 20, 1},
        {"BINARY", 0xE971, 21, 6},     // across two sectors, ends on a boundary
        {"PROGRAM", 0xE020, 27, 3},
        {"DATA1", 0x0001, 30, 2},
        {"OLDFILE", 0x0000, 32, 1},    // purged, still extracted
        {"LONGNAME12", 0x0001, 33, 1},
        {" . / ", 0x0001, 34, 1},
        {"DATA1", 0x0001, 35, 0},
    };
    std::map<std::string, size_t> names = {
        {"WORKFILE.prg", 0}, {"SYSTEM.sys", 1}, {"BINARY.bin", 2}, {"PROGRAM.prg", 3}, {"DATA1.dat", 4},
        {"OLDFILE.dat", 5}, {"LONGNAME.dat", 6}, {"_.dat", 7}, {"DATA1.001", 8},
    };
    for (const auto& f : LIF_FORMATS) {
        SCOPED_TRACE(f.format);
        test::TempDir dir;
        fs::create_directories("in");
        LifVolume volume(f.blocks);
        volume.lay_out("HP86B", 2, 2, entries);
        test::write_file("in/LIF.IMG", volume.image);
        auto r = test::run_flox({"--image=in/LIF.IMG", std::string("--format=") + f.format});
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find("Handling diskette :\nHP86B \nExtracting files :"), std::string::npos) << r.output;
        std::map<std::string, std::string> expected;
        for (const auto& [name, i] : names) expected[name] = volume.blocks_of(entries[i].first, entries[i].length);
        EXPECT_EQ(test::files_in(dir.path()), expected);
        EXPECT_EQ(test::rebuilt_from_pieces(volume.image, std::stoi(f.format), f.blocks == 770 * 4 ? 1024 : 256),
                  test::sorted_contents(test::files_in(dir.path())));
    }
}

TEST(HpLif, DirectoryPlacedByTheLabelOnThe9122) {
    for (const char* format : {"304", "305"}) {
        SCOPED_TRACE(format);
        test::TempDir dir;
        fs::create_directories("in");
        LifVolume volume(2464);
        // Nine entries: the directory's second block holds the ninth and the end.
        std::vector<LifEntry> entries;
        // F8 begins at block 100 + 3 * 8 = 124.
        for (uint32_t i = 0; i < 9; ++i) entries.push_back({"F" + std::to_string(i), 1, 100 + 3 * i, 3});
        // Block 41 is the second quarter of 1024-byte sector 10, so a reader working in such
        // sectors must start inside one, not at its beginning.
        volume.lay_out("VOL", 41, 2, entries);
        test::write_file("in/LIF.IMG", volume.image);
        auto r = test::run_flox({"--image=in/LIF.IMG", std::string("--format=") + format});
        EXPECT_EQ(r.code, 0);
        auto out = test::files_in(dir.path());
        EXPECT_EQ(out.size(), 9u);
        EXPECT_EQ(out["F8.dat"], volume.blocks_of(124, 3));
    }
}

TEST(HpLif, AnEmptyDirectoryGivesNoFile) {
    for (const auto& f : LIF_FORMATS) {
        SCOPED_TRACE(f.format);
        test::TempDir dir;
        fs::create_directories("in");
        LifVolume volume(f.blocks);
        volume.lay_out("EMPTY", 2, 1, {});
        test::write_file("in/LIF.IMG", volume.image);
        auto r = test::run_flox({"--image=in/LIF.IMG", std::string("--format=") + f.format});
        EXPECT_PRED1(test::ended_cleanly, r.code);
        EXPECT_NE(r.output.find("EMPTY "), std::string::npos);
        EXPECT_TRUE(test::files_in(dir.path()).empty());
    }
}

TEST(HpLif, LengthsPastTheDiskAreCut) {
    for (const auto& f : LIF_FORMATS) {
        SCOPED_TRACE(f.format);
        test::TempDir dir;
        fs::create_directories("in");
        // Two blocks remain from here: on the 3080-block disk, TAIL starts at 3078 and gets 512 of
        // the bytes it claims.
        auto last = static_cast<uint32_t>(f.blocks - 2);
        LifVolume volume(f.blocks);
        // For WRAP, FFFFFFF0h + 20h is 10h in 32 bits, so an end computed that way would look like
        // block 16, well on the disk.
        volume.lay_out("BAD", 2, 1,
                       {{"TAIL", 1, last, 1000}, {"OUTSIDE", 1, 100000, 5}, {"WRAP", 1, 0xFFFFFFF0, 0x20}});
        test::write_file("in/LIF.IMG", volume.image);
        auto r = test::run_flox({"--image=in/LIF.IMG", std::string("--format=") + f.format});
        EXPECT_EQ(r.code, 0);
        auto out = test::files_in(dir.path());
        // Entries with no readable block still give a file, an empty one.
        EXPECT_EQ(out.size(), 3u);
        EXPECT_EQ(out["TAIL.dat"], volume.blocks_of(last, 2));
        EXPECT_EQ(out["OUTSIDE.dat"], "");
        EXPECT_EQ(out["WRAP.dat"], "");
    }
}

TEST(HpLif, RunsOverlappingAnEarlierFileEndWhereItBegins) {
    // Entries over one run would each write it again: a disk of such entries could fill
    // the user's disk. Each block goes out once, in the first file that reaches it.
    for (const auto& f : LIF_FORMATS) {
        SCOPED_TRACE(f.format);
        test::TempDir dir;
        fs::create_directories("in");
        LifVolume volume(f.blocks);
        // The order of the entries decides the result. FIRST takes 100 to 109. INSIDE starts on a
        // block already written and gets nothing, not even 110 to 114. BEFORE gets 95 to 99 and
        // stops at 100.
        volume.lay_out("DUP", 2, 1,
                       {{"FIRST", 1, 100, 10}, {"AGAIN", 1, 100, 10}, {"INSIDE", 1, 105, 10}, {"BEFORE", 1, 95, 10}});
        test::write_file("in/LIF.IMG", volume.image);
        auto r = test::run_flox({"--image=in/LIF.IMG", std::string("--format=") + f.format});
        EXPECT_EQ(r.code, 0);
        std::map<std::string, std::string> expected = {{"FIRST.dat", volume.blocks_of(100, 10)},
                                                       {"AGAIN.dat", ""},
                                                       {"INSIDE.dat", ""},
                                                       {"BEFORE.dat", volume.blocks_of(95, 5)}};
        // Nothing was written beside the image; the folder then goes, leaving the extracted files
        // to compare.
        EXPECT_EQ(test::files_in(dir.path() / "in").size(), 1u);
        fs::remove_all("in");
        EXPECT_EQ(test::files_in(dir.path()), expected);
    }
}

TEST(HpLif, ADirectoryPastTheDiskIsCut) {
    test::TempDir dir;
    fs::create_directories("in");
    LifVolume volume(2464);
    volume.lay_out("BAD", 2, 1, {});
    // The directory starts in the disk's last block and claims 65535 blocks.
    put_be32(volume.image, 8, 2463);
    put_be32(volume.image, 16, 0xFFFF);
    for (size_t e = 0; e < 8; ++e) volume.image[2463 * 256 + 32 * e] = 'X';
    test::write_file("in/LIF.IMG", volume.image);
    auto r = test::run_flox({"--image=in/LIF.IMG", "--format=304"});
    EXPECT_EQ(r.code, 0);
    // Only the last block is read: eight entries named X of no blocks, eight empty files.
    auto out = test::files_in(dir.path());
    EXPECT_EQ(out.size(), 8u);
    for (const auto& [name, data] : out) EXPECT_EQ(data, "") << name;
}

TEST(HpLif, AShortImageCutsTheFileAtItsEnd) {
    test::TempDir dir;
    fs::create_directories("in");
    LifVolume volume(2560);
    volume.lay_out("SHORT", 2, 1, {{"CUT", 1, 5, 50}});
    volume.image.resize(10 * 256 + 100);
    test::write_file("in/LIF.IMG", volume.image);
    auto r = test::run_flox({"--image=in/LIF.IMG", "--format=114"});
    EXPECT_PRED1(test::ended_cleanly, r.code);
    auto out = test::files_in(dir.path());
    std::string expected(volume.image.begin() + 5 * 256, volume.image.end());
    expected.resize(6 * 256, '\0');
    EXPECT_EQ(out["CUT.dat"], expected);
}

// From the drive a 1024-byte sector that does not read ends the run on the 9122/770 (four
// blocks in one sector would be lost at once); on the 616 it reads as zeros and the run goes on.
TEST(HpLif, AFailedSectorEndsThe770AndReadsAsZerosOnThe616) {
    const std::vector<LifEntry> entries = {{"FIRST", 1, 16, 4}, {"SECOND", 1, 20, 8}, {"THIRD", 1, 28, 2}};
    {
        test::TempDir dir;
        LifVolume volume(770 * 4);
        volume.lay_out("BAD", 2, 2, entries);
        auto& drive = test::install_fake_drive();
        drive.load_image(volume.image, 1024, 5, 2, 1);
        drive.sectors[{0, 1, 2}].status = 4;  // logical sector 6: blocks 24 to 27, SECOND's second half
        auto r = test::run_flox({"A:", "/305"});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("Reading error from the medium."), std::string::npos) << r.output;
        auto out = test::files_in(dir.path());
        EXPECT_EQ(out["FIRST.dat"], volume.blocks_of(16, 4));
        EXPECT_EQ(out.count("THIRD.dat"), 0u);
    }
    test::TempDir dir;
    LifVolume volume(2464);
    volume.lay_out("BAD", 2, 2, entries);
    auto& drive = test::install_fake_drive();
    drive.load_image(volume.image, 256, 16, 2, 1);
    drive.sectors[{0, 1, 9}].status = 4;  // logical sector 24
    auto r = test::run_flox({"A:", "/304"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(dir.path());
    std::string second = volume.blocks_of(20, 8);
    std::fill(second.begin() + 4 * 256, second.begin() + 5 * 256, '\0');
    EXPECT_TRUE(out["SECOND.dat"] == second);
    EXPECT_EQ(out["THIRD.dat"], volume.blocks_of(28, 2));
}

}  // namespace
