// NEC 1.2 MB disks laid out by a fixture writer: sectors of 1024 bytes, the 12-bit table
// at sector 1, 192 root entries at sector 5, cluster n at sector n + 9, subdirectories.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sector_container_writers.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

constexpr size_t SECTOR = 1024;
// 77 cylinders of 2 heads and 8 sectors make 1232 sectors, so with cluster n at sector n + 9 the
// last cluster on the disk is 1222.
constexpr size_t SECTORS = 77 * 2 * 8;
constexpr size_t ROOT = 5 * SECTOR;
// 192 entries of 32 bytes fill 6 sectors, 5 to 10, so cluster 2 at sector 11 follows the root
// directly.
constexpr size_t ROOT_ENTRIES = 192;
constexpr uint8_t FILE_ATTRIBUTE = 0x20;

// Clusters are handed out in order; a directory is a list of clusters of 32 entries.
class NecDisk {
public:
    using Directory = std::vector<uint16_t>;  // empty: the root

    // The image gets its full size here and is not resized later, so the entry pointers that add
    // returns stay valid while more files are added.
    NecDisk() : bytes_(SECTORS * SECTOR, 0) {}

    // A file of data in dir, its chain `slack` clusters longer than its length needs.
    uint8_t* add(const Directory& dir, const std::string& name, const std::string& data,
               uint8_t attribute = FILE_ATTRIBUTE, size_t slack = 0) {
        // Rounds up to whole clusters: 3000 bytes take 3, 2048 take exactly 2, and empty data
        // takes none unless slack asks for some.
        size_t count = (data.size() + SECTOR - 1) / SECTOR + slack;
        uint16_t first = chain(count);
        for (size_t k = 0; k < data.size(); k += SECTOR) {
            std::string piece = data.substr(k, SECTOR);
            // Copying to first + k / SECTOR relies on chain handing out consecutive clusters.
            std::copy(piece.begin(), piece.end(), cluster(static_cast<uint16_t>(first + k / SECTOR)));
        }
        // With no clusters reserved, first is merely the next free number and belongs to whatever
        // is added next, so the entry stores 0 instead.
        return put_entry(dir, name, attribute, count ? first : 0, static_cast<uint32_t>(data.size()));
    }

    // A subdirectory of `clusters` clusters in parent, with its "." and ".." entries.
    Directory directory(const Directory& parent, const std::string& name, size_t clusters = 1,
                        uint8_t attribute = 0x10) {
        uint16_t first = chain(clusters);
        Directory dir;
        for (size_t k = 0; k < clusters; ++k) dir.push_back(static_cast<uint16_t>(first + k));
        // The parent's entry carries length 0. The two entries after it must be the first ones put
        // in dir, so that "." lands in slot 0 and ".." in slot 1; the loop test patches them by
        // those offsets.
        put_entry(parent, name, attribute, first, 0);
        put_entry(dir, ".", 0x10, first, 0);
        // The root has no cluster of its own, so a directory directly under it stores 0 as its
        // parent.
        put_entry(dir, "..", 0x10, parent.empty() ? 0 : parent[0], 0);
        return dir;
    }

    // An entry slot left unused (first byte 0) between others.
    void blank(const Directory& dir) { put_entry(dir, "", 0, 0, 0)[0] = 0; }

    uint8_t* entry_at(size_t offset) { return bytes_.data() + offset; }
    uint8_t* cluster(uint16_t n) { return bytes_.data() + (n + 9u) * SECTOR; }
    static size_t cluster_offset(uint16_t n) { return (n + 9u) * SECTOR; }
    // Two entries share three bytes, so the 16-bit word read here also holds 4 bits of a
    // neighbour, which the mask keeps. Entry 2 is the low 12 bits of the word at table byte 3;
    // entry 3 is the high 12 bits of the word at byte 4. The value must fit in 12 bits.
    void set_fat(uint16_t n, uint16_t value) {
        size_t at = SECTOR + n * 3u / 2;
        uint16_t word = static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
        word = (n & 1) ? static_cast<uint16_t>((word & 0x000F) | value << 4)
                       : static_cast<uint16_t>((word & 0xF000) | value);
        test::put16(bytes_, at, word);
    }
    // Writes to the current directory, so a test creates its TempDir first, and makes its patches
    // to the image before this call.
    void store() const { test::write_file("in.img", bytes_); }

private:
    // Reserves count consecutive clusters and links each to the next, the last one marked FFFh.
    // Three clusters from 2 give 2 to 3, 3 to 4, 4 to FFFh. A count of 0 reserves nothing and
    // returns a number still free.
    uint16_t chain(size_t count) {
        uint16_t first = next_;
        for (size_t k = 0; k < count; ++k, ++next_) set_fat(next_, k + 1 < count ? static_cast<uint16_t>(next_ + 1) : 0xFFF);
        return first;
    }

    // Returns the entry written.
    uint8_t* put_entry(const Directory& dir, const std::string& name, uint8_t attribute, uint16_t first,
                       uint32_t size);

    std::vector<uint8_t> bytes_;
    uint16_t next_ = 2;
    // Slots handed out so far, keyed by the directory's cluster list; the empty list is the root's
    // key.
    std::map<Directory, size_t> used_;
};

uint8_t* NecDisk::put_entry(const Directory& dir, const std::string& name, uint8_t attribute, uint16_t first,
                            uint32_t size) {
    // Slots are never reused, so blanked and deleted entries keep their place.
    size_t slot = used_[dir]++;
    // Slot 33 of a two-cluster directory is byte 32 of its second cluster. A full subdirectory
    // makes at() throw, but the root has no such check: a 193rd entry would land in cluster 2.
    size_t offset = dir.empty() ? ROOT + slot * 32 : cluster_offset(dir.at(slot / 32)) + slot % 32 * 32;
    uint8_t* e = bytes_.data() + offset;
    std::string base = name, ext;
    // Searching from index 1 keeps "." whole; ".." has a dot at index 1 and needs the exclusion
    // below.
    auto dot = name.find('.', 1);
    if (name != ".." && dot != std::string::npos) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    // resize pads short names with spaces and cuts long ones to the 8 and 3 bytes of the entry.
    base.resize(8, ' ');
    ext.resize(3, ' ');
    std::copy(base.begin(), base.end(), e);
    std::copy(ext.begin(), ext.end(), e + 8);
    e[11] = attribute;
    e[26] = static_cast<uint8_t>(first);
    e[27] = static_cast<uint8_t>(first >> 8);
    for (int i = 0; i < 4; ++i) e[28 + i] = static_cast<uint8_t>(size >> (8 * i));
    return e;
}

test::RunResult run() { return test::run_flox({"--image=in.img", "--format=124"}); }

TEST(Nec, FilesOfTheWholeTreeComeOutWithTheirExactLengths) {
    test::TempDir dir;
    NecDisk disk;
    Files expected;
    // Adds a file and records what must come out, under an output name that can differ from the
    // one on the disk.
    auto put = [&](const NecDisk::Directory& d, const std::string& name, const std::string& output, size_t size,
                   uint32_t seed, size_t slack = 0) {
        std::string data = test::pattern_bytes(size, seed);
        disk.add(d, name, data, FILE_ATTRIBUTE, slack);
        expected[output] = data;
    };
    put({}, "README.TXT", "README.TXT", 3000, 1);
    put({}, "EXACT.DAT", "EXACT.DAT", 2048, 2);
    put({}, "NOEXT", "NOEXT", 10, 3);
    put({}, "LONGCHN.DAT", "LONGCHN.DAT", 1500, 4, 3);  // chain longer than the length
    // Entries with the label bit 08h in the root must give no file, even when 20h is set as well.
    disk.add({}, "VOLUME", "", 0x08);
    disk.add({}, "VOL2", "", 0x28);
    // The slot and cluster stay taken; only the first byte marks the entry deleted.
    disk.add({}, "GONE.TXT", "deleted")[0] = 0xE5;
    auto docs = disk.directory({}, "DOCS");
    put(docs, "NOTE.TXT", "NOTE.TXT", 5000, 5);
    put(docs, "README.TXT", "README.001", 700, 6);  // same name as in the root
    disk.add(docs, "INNER", "", 0x28);
    expected["INNER"] = "";  // labels inside subdirectories are files
    // Two dot entries, a blank and 40 files use 43 slots, so the listing crosses into the second
    // cluster after slot 31.
    auto sub = disk.directory(docs, "SUB", 2, 0x30);
    disk.blank(sub);  // subdirectories have no end mark
    for (int i = 0; i < 40; ++i)
        put(sub, "F" + std::to_string(10 + i) + ".TXT", "F" + std::to_string(10 + i) + ".TXT",
            static_cast<size_t>(1 + 97 * i), static_cast<uint32_t>(10 + i));
    put({}, "LAST.TXT", "LAST.TXT", 1024, 7);
    disk.store();
    auto r = run();
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_EQ(test::files_made(dir), expected);
}

// The disk in the containers PC-98 emulators keep it in: the files of the plain image.
TEST(Nec, ContainersOfTheDiskGiveTheSameFiles) {
    test::TempDir dir;
    NecDisk disk;
    disk.add({}, "README.TXT", test::pattern_bytes(3000, 1));
    auto docs = disk.directory({}, "DOCS");
    for (int i = 0; i < 20; ++i)
        disk.add(docs, "F" + std::to_string(10 + i) + ".TXT", test::pattern_bytes(static_cast<size_t>(500 + 700 * i), 20u + i));
    disk.store();
    std::filesystem::create_directory("plain");
    auto r = test::run_flox({"--image=in.img", "--format=124", "--output=plain"});
    ASSERT_PRED1(test::ended_cleanly, r.code) << r.output;
    const Files expected = test::files_in(dir.path() / "plain");
    // Guards the baseline: README.TXT and 20 notes, so the containers are not compared with an
    // incomplete set.
    ASSERT_EQ(expected.size(), 21u);
    const std::string image = test::read_file("in.img");
    const std::vector<uint8_t> plain(image.begin(), image.end());
    struct Kind {
        const char* file;
        std::vector<uint8_t> bytes;
    };
    const Kind kinds[] = {
        {"DISK.D88", test::d88_of(test::tracks_of(plain, 3, 8, 2, 77), 0x20)},
        {"DISK.FDI", test::fdi_of(plain, 0x90, 1024, 8, 2, 77)},
        {"DISK.HDM", plain},
        {"DISK.NFD", test::nfd_of(test::tracks_of(plain, 3, 8, 2, 77))},
        {"DISK.DIM", test::dim_of(plain, 0x00, 77)},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.file);
        test::write_file(k.file, k.bytes);
        // Starts each container with an empty folder, so files left by the previous one cannot
        // hide a missing file.
        std::filesystem::remove_all("out");
        std::filesystem::create_directory("out");
        r = test::run_flox({std::string("--image=") + k.file, "--format=124", "--output=out"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        EXPECT_EQ(test::files_in(dir.path() / "out"), expected);
    }
}

// Lengths grow by 11 from 0 to 2101 bytes, so the first entry is an empty file with start cluster
// 0 and the last one needs three clusters.
TEST(Nec, FullRootIsReadToItsLastEntry) {
    test::TempDir dir;
    NecDisk disk;
    Files expected;
    for (size_t i = 0; i < ROOT_ENTRIES; ++i) {
        std::string name = "F" + std::to_string(1000 + i);
        std::string data = test::pattern_bytes(i * 11, static_cast<uint32_t>(i));
        disk.add({}, name, data);
        expected[name] = data;
    }
    disk.store();
    auto r = run();
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_EQ(test::files_made(dir), expected);
}

TEST(Nec, EmptyRootGivesNoFile) {
    test::TempDir dir;
    NecDisk().store();
    auto r = run();
    EXPECT_PRED1(test::ended_cleanly, r.code);
    EXPECT_TRUE(test::files_made(dir).empty());
}

TEST(Nec, DirectoriesThatContainThemselvesAndLoopingChainsEnd) {
    test::TempDir dir;
    NecDisk disk;
    Files expected;
    std::string data = test::pattern_bytes(3000, 9);
    auto a = disk.directory({}, "A");
    auto b = disk.directory(a, "B", 2);
    disk.add(b, "IN_B.TXT", data);
    expected["IN_B.TXT"] = data;
    // A holds itself, B holds its parent A, and B's chain leads back to its first cluster.
    disk.entry_at(NecDisk::cluster_offset(a[0]))[0] = 'S';
    // Byte 32 is the ".." slot. Renaming the dot entries makes them look like ordinary
    // subdirectories that lead back up the tree.
    disk.entry_at(NecDisk::cluster_offset(b[0]) + 32)[0] = 'U';
    disk.set_fat(b[1], b[0]);
    // A file whose chain loops with a huge length, one whose chain leaves the table (its
    // two sectors hold entries up to 1364), one that begins beyond the disk.
    uint8_t* loop = disk.add({}, "LOOP.TXT", data);
    uint16_t first = static_cast<uint16_t>(loop[26] | loop[27] << 8);
    // The file has three clusters, so first + 2 is its last, whose end mark now becomes a link to
    // the start.
    disk.set_fat(static_cast<uint16_t>(first + 2), first);
    for (int i = 0; i < 4; ++i) loop[28 + i] = 0x7F;
    uint8_t* away = disk.add({}, "AWAY.TXT", data);
    // Only the first cluster can still be reached, hence the 1024 bytes expected.
    disk.set_fat(static_cast<uint16_t>(away[26] | away[27] << 8), 0xE00);
    expected["AWAY.TXT"] = data.substr(0, 1024);
    uint8_t* outside = disk.add({}, "OUTSIDE.TXT", data);
    // Start cluster FF0h is 4080, far past the last cluster 1222, so the file comes out empty.
    outside[26] = 0xF0;
    outside[27] = 0x0F;
    expected["OUTSIDE.TXT"] = "";
    disk.store();
    auto r = run();
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files files = test::files_made(dir);
    ASSERT_EQ(files.count("LOOP.TXT"), 1u);
    // At most every cluster of the disk once.
    EXPECT_LE(files["LOOP.TXT"].size(), (SECTORS - 11) * SECTOR);
    // The first pass through the loop must still deliver the three clusters in order; what follows
    // is bounded but not compared.
    EXPECT_EQ(files["LOOP.TXT"].substr(0, 3000), data);
    files.erase("LOOP.TXT");
    // Every fault stepped around is told, by the entry's place on the disk.
    const std::string report = files["FLOX-DAMAGE.TXT"];
    files.erase("FLOX-DAMAGE.TXT");
    EXPECT_EQ(files, expected);
    for (const char* line : {"A\\S: directory passed over: its clusters were already read (a loop)\n",
                             "A\\B\\U: directory passed over: its clusters were already read (a loop)\n",
                             "A\\B: directory cut short: its cluster chain runs into clusters already read\n",
                             "AWAY.TXT: incomplete, its cluster chain ends after 1024 of 3000 bytes\n",
                             "OUTSIDE.TXT: incomplete, its cluster chain ends after 0 of 3000 bytes\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
}

}  // namespace
