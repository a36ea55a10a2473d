// Rank 6045 and Xerox Piano 3 disks laid out by a fixture writer: a 12-bit table of
// one-sector clusters (cluster k at sector k + 16), a main directory at sectors 11-17,
// subdirectories as cluster chains, data sectors with their own byte count.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

// Offsets in the writer are counted in these units. The whole image is 1440 * 512 = 737,280 bytes,
// so the last cluster on the disk is 1423, at sector 1439.
constexpr size_t SECTOR = 512;
constexpr size_t SECTORS = 1440;

// Chooses between two entry layouts and two data headers. A 6045 entry has its kind in byte 0 and
// the name from byte 1, with a six-byte header before the data. A Piano entry starts with the
// name, whose first byte doubles as the kind, and its data header is two bytes.
enum class System { rank_6045, piano };

struct Where {
    int directory;  // -1: the main directory, else the index of a subdirectory
};

// Builds the image in memory. Entries and clusters are handed out as raw pointers into bytes_,
// which stay valid because the vector keeps its size after construction. Tests can therefore
// overwrite single bytes after the regular layout is done, as long as they do so before store().
class XeroxDisk {
public:
    // Slots that a test leaves alone stay zero and so have kind 0: the end of the main directory
    // on a Piano disk, an entry to pass over on a 6045 disk.
    explicit XeroxDisk(System system) : system_(system), bytes_(SECTORS * SECTOR, 0) {}

    // A file in the main directory (slot) or in a subdirectory; returns its first cluster.
    // pieces: the data of each cluster.
    uint16_t add_file(uint8_t* entry, const std::string& name_field, const std::vector<std::string>& pieces,
                      uint8_t kind = 1) {
        // Clears all 32 bytes of the entry, so it has to run before set_first.
        fill_entry(entry, name_field, kind);
        uint16_t first = 0, previous = 0;
        for (const auto& piece : pieces) {
            uint16_t c = allocate();
            uint8_t* s = cluster(c);
            // Pieces are copied without a length check. The longest that fits is 512 - 6 = 506
            // bytes here and 512 - 2 = 510 on a Piano disk; one byte more would land in the next
            // cluster.
            if (system_ == System::rank_6045) {
                s[0] = 0xAA;
                s[4] = static_cast<uint8_t>(piece.size());
                s[5] = static_cast<uint8_t>(piece.size() >> 8);
                std::memcpy(s + 6, piece.data(), piece.size());
            } else {
                s[0] = static_cast<uint8_t>(piece.size());
                s[1] = static_cast<uint8_t>(piece.size() >> 8);
                std::memcpy(s + 2, piece.data(), piece.size());
            }
            // Replaces the end mark that allocate() gave the previous cluster, so just the last
            // cluster of the chain keeps FFFh. For the first piece previous is 0 and nothing is
            // linked.
            link(previous, c);
            if (!first) first = c;
            previous = c;
        }
        // With no pieces first is still 0, and the entry names no cluster: this is how the tests
        // make an empty file.
        set_first(entry, first);
        return first;
    }
    // A subdirectory of clusters; returns the entry slots of the clusters (16 each).
    std::vector<uint8_t*> add_subdirectory(uint8_t* entry, const std::string& name_field, size_t clusters) {
        // Kind 0Dh overwrites the first name byte on a Piano disk, so callers put a filler byte in
        // front of the folder's name.
        fill_entry(entry, name_field, 0x0D);
        std::vector<uint8_t*> slots;
        uint16_t previous = 0;
        for (size_t i = 0; i < clusters; ++i) {
            uint16_t c = allocate();
            if (i == 0) set_first(entry, c);
            link(previous, c);
            previous = c;
            // A cluster holds 512 / 32 = 16 entries, so slots[17] is the second entry of the
            // second cluster and is reached only by following the folder's own chain.
            for (size_t k = 0; k < 16; ++k) slots.push_back(cluster(c) + 32 * k);
        }
        // Marks the free slots as nothing: kind 0 would end the subdirectory.
        for (uint8_t* s : slots) s[0] = 0xE5;
        return slots;
    }

    // Valid for i from 0 to 111, seven sectors of 16 entries. Entry 40 lies in sector 11 + 2 = 13
    // at byte 8 * 32 = 256; entry 112 would already be cluster 2.
    uint8_t* main_entry(size_t i) { return bytes_.data() + (11 + i / 16) * SECTOR + i % 16 * 32; }
    uint8_t* cluster(uint16_t c) { return bytes_.data() + (c + 16u) * SECTOR; }
    uint8_t* boot() { return bytes_.data(); }
    // Two 12-bit values share three bytes, so the half byte of the neighbour must be kept. ABCh in
    // entry 2 goes to byte 3 as BCh and to the low half of byte 4 as Ah; in entry 3 it goes to the
    // high half of byte 4 as Ch and to byte 5 as ABh.
    void set_fat(uint16_t n, uint16_t value) {
        uint8_t* fat = bytes_.data() + SECTOR;
        size_t at = n * 3u / 2;
        if (n & 1) {
            fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | (value << 4));
            fat[at + 1] = static_cast<uint8_t>(value >> 4);
        } else {
            fat[at] = static_cast<uint8_t>(value);
            fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
        }
    }
    // Static and unchecked, low byte first, so that a damage case can point an entry at any
    // cluster number.
    static void set_first(uint8_t* entry, uint16_t c) {
        entry[26] = static_cast<uint8_t>(c);
        entry[27] = static_cast<uint8_t>(c >> 8);
    }
    void store() const { test::write_file("in.img", bytes_); }

private:
    // Names shorter than the field are padded with zeros by the memset; longer ones are cut to 10
    // or 11 bytes.
    void fill_entry(uint8_t* entry, const std::string& name_field, uint8_t kind) {
        std::memset(entry, 0, 32);
        if (system_ == System::rank_6045) {
            entry[0] = kind;
            std::memcpy(entry + 1, name_field.data(), std::min<size_t>(name_field.size(), 10));
        } else {
            std::memcpy(entry, name_field.data(), std::min<size_t>(name_field.size(), 11));
            if (kind == 0x0D) entry[0] = 0x0D;
        }
        // A length that says nothing true: the data sectors give the length.
        entry[28] = 0x34;
        entry[29] = 0x12;
    }
    // Hands out clusters in rising order without gaps. Tests rely on this when they compute a
    // cluster number from the first one of a file.
    uint16_t allocate() {
        uint16_t c = next_++;
        set_fat(c, 0xFFF);
        return c;
    }
    void link(uint16_t from, uint16_t to) {
        if (from) set_fat(from, to);
    }

    System system_;
    std::vector<uint8_t> bytes_;
    // Cluster 2 is sector 18, the first one after the main directory. Starting above 0 also leaves
    // 0 free to mean "no cluster" in add_file and link.
    uint16_t next_ = 2;
};

std::string joined(const std::vector<std::string>& pieces) {
    std::string s;
    for (const auto& p : pieces) s += p;
    return s;
}

// The short pieces stand in the middle and at the end, so a reader that takes full sectors up to
// the last one fails. 506 bytes fill a 6045 sector exactly.
const std::vector<std::string> THREE = {test::pattern_bytes(506, 1), test::pattern_bytes(17, 2),
                                        test::pattern_bytes(300, 3)};

TEST(Rank6045, FilesOfTheMainDirectoryAndSubdirectories) {
    test::TempDir dir;
    XeroxDisk disk(System::rank_6045);
    disk.add_file(disk.main_entry(0), "LETTER", THREE);
    // Kind 0 in the main directory is passed over, the scan goes on.
    disk.main_entry(1)[0] = 0;
    disk.add_file(disk.main_entry(2), "1ABC", {"x"});
    // The same name appears here and in the folder below, but the expected files hold just the
    // folder's text: "counter" must not come out.
    disk.add_file(disk.main_entry(3), "DOCNUMB", {"counter"});
    auto sub = disk.add_subdirectory(disk.main_entry(4), "FOLDER", 2);
    disk.add_file(sub[0], "DOCNUMB", {"in a folder"});
    disk.add_file(sub[17], "12AB", {"second cluster"});
    auto inner = disk.add_subdirectory(sub[18], "INNER", 1);
    disk.add_file(inner[0], "DEEP", {test::pattern_bytes(1000, 4).substr(0, 506), "end"});
    // Kind 0 ends the subdirectory: what follows it is not read.
    sub[19][0] = 0;
    disk.add_file(sub[20], "GONE", {"never"});
    // Entries in a later directory sector.
    disk.add_file(disk.main_entry(40), "!!", {"late"});
    disk.add_file(disk.main_entry(41), "EMPTY", {});
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=327"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    // One leading digit is dropped, so 1ABC gives ABC but 12AB gives 2AB. A name without usable
    // characters becomes "_". Comparing the whole map also catches files that should not exist,
    // such as GONE.
    Files want = {{"LETTER.rnk", joined(THREE)},
                  {"ABC.rnk", "x"},
                  {"DOCNUMB.rnk", "in a folder"},
                  {"2AB.rnk", "second cluster"},
                  {"DEEP.rnk", test::pattern_bytes(1000, 4).substr(0, 506) + "end"},
                  {"_.rnk", "late"},
                  {"EMPTY.rnk", ""}};
    EXPECT_EQ(test::files_made(dir), want);
}

TEST(Rank6045, ByteCountKeepsItsLowTwelveBitsAndTheSector) {
    test::TempDir dir;
    XeroxDisk disk(System::rank_6045);
    // The empty first piece reserves a cluster whose count and data are then written by hand.
    uint16_t c = disk.add_file(disk.main_entry(0), "COUNTS", {"", "ab"});
    // Top bits set, 1FFh below: 506 bytes, as much as the sector holds.
    uint8_t* s = disk.cluster(c);
    s[4] = 0xFF;
    s[5] = 0xF1;
    for (int i = 0; i < 506; ++i) s[6 + i] = static_cast<uint8_t>(i);
    // The second cluster directly follows the first. Its low count byte is still the 2 that
    // add_file stored.
    s = disk.cluster(static_cast<uint16_t>(c + 1));
    s[5] = 0x70;  // 7002h: two bytes
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=327"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    std::string first;
    for (int i = 0; i < 506; ++i) first += static_cast<char>(i);
    // F1FFh masked to 1FFh is 511, five more than fit after the header. Without the cut to 506,
    // bytes from outside the sector would stand before "ab".
    EXPECT_EQ(test::files_made(dir), (Files{{"COUNTS.rnk", first + "ab"}}));
}

TEST(XeroxPiano, NamesLabelAndEndOfTheDirectory) {
    test::TempDir dir;
    XeroxDisk disk(System::piano);
    std::strcpy(reinterpret_cast<char*>(disk.boot()) + 31, "OFFICE DISK 3");
    // All eleven name bytes are filled, and the expected name keeps the first eight. In the next
    // entry the blanks go and DOC stays, giving LETTERDOC.
    disk.add_file(disk.main_entry(0), "REPORT12TXT", THREE);
    disk.add_file(disk.main_entry(1), std::string("LETTER  DOC"), {"letter"});
    // The explicit length 11 keeps the zeros and XYZ in the string; without it the string would
    // end after MEMO. The expected name stops at the first zero.
    disk.add_file(disk.main_entry(2), std::string("MEMO\0\0\0\0XYZ", 11), {"memo"});
    // Neither E5h nor 01h as first byte may end the scan, since files are expected from the
    // entries after them.
    disk.main_entry(3)[0] = 0xE5;
    disk.main_entry(4)[0] = 0x01;
    disk.add_file(disk.main_entry(5), "ABCDEFGH   ", {"eight"});
    disk.add_file(disk.main_entry(6), "\x80\x81.   ", {"none"});
    // The literal is split because the F of FOLDER is a hex digit and would otherwise be read as
    // part of the escape.
    auto sub = disk.add_subdirectory(disk.main_entry(7), "\x0D" "FOLDER", 1);
    auto inner = disk.add_subdirectory(sub[1], "\x0D" "INNER", 1);
    disk.add_file(inner[0], "DEEPFILEABC", {"deep"});
    // Stands after the nested folder, so it is found only if the reader returns to the outer
    // folder at the right entry.
    disk.add_file(sub[2], "AFTER", {"after the inner one"});
    sub[3][0] = 0;
    disk.add_file(sub[4], "GONE", {"never"});
    // Kind 0 in the main directory ends the disk: the later sectors are not looked at.
    disk.add_file(disk.main_entry(8), "LAST", {test::pattern_bytes(510, 5), test::pattern_bytes(2, 6)});
    disk.main_entry(9)[0] = 0;
    // Entry 10 shares sector 11 with the end mark and entry 50 lies in sector 14, so both the rest
    // of the sector and the later sectors are tested.
    disk.add_file(disk.main_entry(10), "HIDDEN", {"never"});
    disk.add_file(disk.main_entry(50), "LATER", {"never"});
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=310"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files want = {{"REPORT12.pia", joined(THREE)},
                  {"LETTERDOC.pia", "letter"},
                  {"MEMO.pia", "memo"},
                  {"ABCDEFGH.pia", "eight"},
                  {"_.pia", "none"},
                  {"DEEPFILE.pia", "deep"},
                  {"AFTER.pia", "after the inner one"},
                  {"LAST.pia", test::pattern_bytes(510, 5) + test::pattern_bytes(2, 6)}};
    EXPECT_EQ(test::files_made(dir), want);
    EXPECT_NE(r.output.find("OFFICE DISK 3"), std::string::npos);
}

TEST(XeroxPiano, ByteCountCutToTheSector) {
    test::TempDir dir;
    XeroxDisk disk(System::piano);
    uint16_t c = disk.add_file(disk.main_entry(0), "BIG", {"x"});
    disk.cluster(c)[0] = 0xFF;
    disk.cluster(c)[1] = 0xFF;
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=310"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    // The expected bytes come straight from the image: "x" and 509 zeros. The length must be
    // given, as the data contains zeros.
    std::string want(reinterpret_cast<const char*>(disk.cluster(c) + 2), 510);
    EXPECT_EQ(test::files_made(dir)["BIG.pia"], want);
}

// Chains that loop or leave the table, subdirectories that contain themselves, clusters
// beyond the disk: every case ends, and the output stays within what the disk holds.
TEST(RankXeroxFat, DamagedChainsAndDirectories) {
    struct Case {
        const char* what;
        void (*damage)(XeroxDisk&, uint16_t file, uint16_t folder);
    };
    // The file has clusters 2 to 4 and the folder cluster 5. The loop case thus links 4 back to 2,
    // F00h (3840) is far above the last cluster 1423, and cluster 1430 would be sector 1446 of
    // 1440.
    const Case cases[] = {
        {"file chain loops", [](XeroxDisk& d, uint16_t f, uint16_t) { d.set_fat(static_cast<uint16_t>(f + 2), f); }},
        {"file chain leaves the table", [](XeroxDisk& d, uint16_t f, uint16_t) { d.set_fat(f, 0xF00); }},
        {"folder contains itself",
         [](XeroxDisk& d, uint16_t, uint16_t folder) { XeroxDisk::set_first(d.cluster(folder) + 32, folder); }},
        {"folder chain loops", [](XeroxDisk& d, uint16_t, uint16_t folder) { d.set_fat(folder, folder); }},
        {"folder beyond the disk",
         [](XeroxDisk& d, uint16_t, uint16_t) { XeroxDisk::set_first(d.main_entry(1), 1430); }},
        {"first cluster 1", [](XeroxDisk& d, uint16_t, uint16_t) { XeroxDisk::set_first(d.main_entry(0), 1); }},
        {"every entry on one chain",
         [](XeroxDisk& d, uint16_t f, uint16_t) {
             // Fills the main directory to its last entry, 111, with copies that share one name
             // and one chain.
             for (size_t i = 2; i < 112; ++i) {
                 std::memcpy(d.main_entry(i), d.main_entry(0), 32);
             }
             (void)f;
         }},
    };
    for (System system : {System::rank_6045, System::piano}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            test::TempDir dir;
            XeroxDisk disk(system);
            uint16_t file = disk.add_file(disk.main_entry(0), "CHAIN", THREE);
            auto sub = disk.add_subdirectory(disk.main_entry(1), "\x0D" "FOLDER", 1);
            disk.add_file(sub[0], "INSIDE", {"inside"});
            // CHAIN took three clusters, so the folder got the next one: 2 + 3 = 5.
            uint16_t folder = static_cast<uint16_t>(file + 3);
            // The folder's second slot names the folder itself before any damage is added, so a
            // reader that enters it must stop the recursion in the other cases too.
            XeroxDisk::set_first(sub[1], folder);
            sub[1][0] = 0x0D;
            // Damage comes after the whole layout, because allocate() and link() would write over
            // changed table entries.
            c.damage(disk, file, folder);
            disk.store();
            auto r = test::run_flox({"--image=in.img", system == System::piano ? "--format=310" : "--format=327"});
            EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
            size_t total = 0;
            for (const auto& [name, data] : test::files_made(dir)) total += data.size();
            // Contents are not compared here, just the amount: at most three times the image size,
            // 2,211,840 bytes.
            EXPECT_LE(total, 3 * SECTORS * SECTOR);
        }
    }
}

}  // namespace
