// SAGEM disks laid out by fixture writers: Quadrige directory trees with descriptor tables,
// TTX 2000 tables of start blocks and titles; both chain 1 KB blocks of big-endian words.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "imd_writer.h"
#include "sector_image.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

// Together with SECTOR this gives the geometry the drive and container tests pass on: 78 cylinders
// * 2 heads * 16 sectors = 2496 sectors, 638976 bytes.
constexpr size_t SECTOR = 256;
constexpr uint32_t SECTORS = 2496;

using test::total_size;

// Keeps only the low 16 bits of v, high byte first, so callers must pass numbers that fit a word.
void put_be16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 8);
    at[1] = static_cast<uint8_t>(v);
}

// A zero-filled disk addressed by absolute sector number. Fixtures write through the pointers from
// sector(); the buffer is not resized after construction, so those pointers stay good while the
// image lives.
class SagemImage {
public:
    explicit SagemImage(uint32_t sectors = SECTORS) : bytes_(sectors * SECTOR, 0) {}
    // No range check: n must be below the count given to the constructor, and a write may run on
    // into the following sectors, as the 1 KB blocks and the longer tables do.
    uint8_t* sector(uint32_t n) { return bytes_.data() + static_cast<size_t>(n) * SECTOR; }
    // A chain of blocks from block 0 at base, the others laid backwards (0, n - 1, ..., 1),
    // piece j of the data made by fill.
    template <typename Fill>
    void chain(uint32_t base, size_t blocks, Fill fill) {
        // Piece 0 stays at block 0, where the chain starts. With 4 blocks, pieces 0, 1, 2, 3 land
        // in blocks 0, 3, 2, 1, so a reader that ignores the links and reads straight on gets the
        // data in the wrong order.
        auto place = [&](size_t j) { return static_cast<uint32_t>(j == 0 ? 0 : blocks - j); };
        for (size_t j = 0; j < blocks; ++j) {
            uint8_t* b = sector(base + 4 * place(j));
            // Links are block numbers relative to base, not sectors; FFFFh ends the chain. The
            // word is written before fill runs, so fill must leave bytes 0 and 1 alone.
            put_be16(b, j + 1 < blocks ? place(j + 1) : 0xFFFF);
            fill(b, j);
        }
    }
    std::vector<uint8_t>& bytes() { return bytes_; }
    void store() const { test::write_file("in.img", bytes_); }

protected:
    std::vector<uint8_t> bytes_;
};

// ---- Quadrige ----

struct QFile {
    // At most 14 characters: the directory entry cuts there, and the descriptor has 15 bytes left
    // for the name with its closing zero.
    std::string name;   // in the directory and the descriptor
    // A file without a descriptor is expected to give no output file, so the tests use an empty
    // title for entries that must be skipped.
    std::string title;  // in the descriptor ("" : no descriptor)
    size_t blocks;
};

// Builds a tree from the bottom up: add_file and add_directory return the sector numbers that the
// parent's entries need, so children must be added before their parent, and the root last with
// set_root.
class QuadrigeImage : public SagemImage {
public:
    QuadrigeImage() { std::strcpy(reinterpret_cast<char*>(sector(6) + 188), "QUADRIGE 1"); }

    // A file: its header sector n + 1 and its blocks from n + 3; returns n and the data.
    uint32_t add_file(size_t blocks, std::string& data) {
        // Two sectors before the header's successor area and four for each block: a file of 3
        // blocks takes 3 + 12 = 15 sectors.
        uint32_t n = allocate(3 + 4 * static_cast<uint32_t>(blocks));
        put_be16(sector(n + 1) + 44, 0);
        data.clear();
        std::vector<std::string> pieces(blocks);
        chain(n + 3, blocks, [&](uint8_t* b, size_t j) {
            // The seed depends on both file and piece, so a block taken from another file or out
            // of order shows up in the comparison.
            pieces[j] = test::pattern_bytes(1012, n * 100 + static_cast<uint32_t>(j));
            // The data fills bytes 11 to 1022 of the block; byte 1023 is not part of the file.
            std::memcpy(b + 11, pieces[j].data(), 1012);
        });
        for (const auto& p : pieces) data += p;
        return n;
    }
    // A directory of entries ".", "..", the subdirectories, "OMEGAindfms", the files; the
    // descriptor table holds the files with a title. Returns its number.
    uint32_t add_directory(const std::vector<std::pair<uint32_t, std::string>>& subdirectories,
                           const std::vector<std::pair<uint32_t, QFile>>& files, bool set_root = false) {
        std::vector<std::pair<uint32_t, std::string>> entries = {{1, "."}, {1, ".."}};
        for (const auto& s : subdirectories) entries.push_back(s);
        // The entry's place is fixed now but its number is not known until the directory itself
        // has been allocated, so 0 stands in until then.
        size_t omega_at = entries.size();
        entries.push_back({0, "OMEGAindfms"});
        for (const auto& f : files) entries.push_back({f.first, f.second.name});
        // Rounds up with room for at least one zero entry after the last: 8 entries take 1 sector,
        // but 16 take (16 + 16) / 16 = 2.
        uint32_t sectors = static_cast<uint32_t>((entries.size() + 1 + 15) / 16);
        uint32_t a = allocate(1 + sectors);
        // The descriptor table starts 5 sectors in, which leaves it 4 sectors, or 1024 bytes.
        uint32_t omega = allocate(9);
        entries[omega_at].first = omega;
        for (size_t i = 0; i < entries.size(); ++i) entry(a, i, entries[i].first, entries[i].second);
        // Descriptor records of 56 bytes, chained; byte 0 is the chain's length.
        uint8_t* table = sector(omega + 5);
        size_t r = 0;
        for (const auto& f : files) {
            if (f.second.title.empty()) continue;
            // A link holds the next record's offset less 2: 54 in the first record, 110 in the
            // second. The last record has one too, so it is the length in byte 0 that marks the
            // end.
            put_be16(table + r + 2, static_cast<uint32_t>(r + 56 - 2));
            // The title has bytes 6 to 39 of the record; a longer one is cut so that it cannot
            // reach the name at byte 41.
            std::memcpy(table + r + 6, f.second.title.data(), std::min<size_t>(f.second.title.size(), 34));
            std::strcpy(reinterpret_cast<char*>(table + r + 41), f.second.name.c_str());
            r += 56;
        }
        // One byte holds the length, so at most 4 titled files fit a directory: 4 * 56 = 224,
        // while a fifth would make 280 and wrap to 24.
        table[0] = static_cast<uint8_t>(r);
        if (set_root) put_be16(sector(6) + 186, a);
        return a;
    }
    // Writes a 16-byte entry: the number, then the name padded with zeros. A name of 14 characters
    // has no closing zero. Clearing the field first lets a test replace an entry without leaving
    // the old name's tail.
    void entry(uint32_t a, size_t i, uint32_t number, const std::string& name) {
        uint8_t* e = sector(a + 1 + static_cast<uint32_t>(i / 16)) + 16 * (i % 16);
        put_be16(e, number);
        std::memset(e + 2, 0, 14);
        std::memcpy(e + 2, name.data(), std::min<size_t>(name.size(), 14));
    }
    // For tests that damage an entry in place; i counts from ".", so the first subdirectory is
    // entry 2.
    uint8_t* entry_at(uint32_t a, size_t i) { return sector(a + 1 + static_cast<uint32_t>(i / 16)) + 16 * (i % 16); }

private:
    uint32_t allocate(uint32_t count) {
        uint32_t n = next_;
        next_ += count;
        return n;
    }
    // Starts above sector 6, which holds the root's number and the disk label; allocation only
    // moves up and does not check the disk's end.
    uint32_t next_ = 20;
};

// The root: a subdirectory (one file), two files with titles, one without, a dot-file that
// must not hide the entry after it.
struct QuadrigeTree {
    QuadrigeImage disk;
    Files expected;
    uint32_t root = 0, sub = 0, letter = 0;
    QuadrigeTree() {
        std::string data;
        uint32_t inner = disk.add_file(2, data);
        // Output names come from the descriptor's title, not the directory name: here the space is
        // dropped and the rest cut to eight characters, "Invoice 12/88" giving Invoice1.
        expected["Invoice1.sag"] = data;
        sub = disk.add_directory({}, {{inner, {"inv1", "Invoice 12/88", 2}}});
        letter = disk.add_file(3, data);
        expected["Letterto.sag"] = data;
        uint32_t memo = disk.add_file(1, data);
        expected["MEMO.sag"] = data;
        // Neither this file nor the dot-file enters expected, since they have no descriptor; memo,
        // listed after the dot-file, must still come out.
        uint32_t untitled = disk.add_file(1, data);
        uint32_t dot = disk.add_file(1, data);
        // Root entries by index, which the damage cases rely on: 0 and 1 the dots, 2 ARCHIVE, 3
        // OMEGAindfms, 4 lettre, 5 .config, 6 memo, 7 notitle.
        root = disk.add_directory({{sub, "ARCHIVE"}},
                                  {{letter, {"lettre", "Letter to Paris", 3}},
                                   {dot, {".config", "", 1}},
                                   {memo, {"memo", "MEMO", 1}},
                                   {untitled, {"notitle", "", 1}}},
                                  true);
    }
};

TEST(SagemQuadrige, DirectoryTreeTitlesAndBlocks) {
    test::TempDir dir;
    QuadrigeTree tree;
    tree.disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=331"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_made(dir), tree.expected);
    EXPECT_NE(r.output.find("QUADRIGE 1"), std::string::npos);
    EXPECT_EQ(test::rebuilt_from_pieces(tree.disk.bytes(), 331, 256), test::sorted_contents(test::files_made(dir)));
    // The subdirectory's file comes out before its parent's.
    EXPECT_LT(r.output.find("Invoice1"), r.output.find("Letterto"));
}

TEST(SagemQuadrige, FloppyInTheDriveLeavesNoCopyBehind) {
    test::TempDir dir;
    QuadrigeTree tree;
    test::install_fake_drive().load_image(tree.disk.bytes(), 256, 16, 2, 1);
    auto r = test::run_flox({"A:", "/331"});
    EXPECT_EQ(r.code, 0) << r.output;
    // Compares the whole folder, so a leftover working copy of the floppy would fail the test as
    // an extra file.
    EXPECT_EQ(test::files_in(dir.path()), tree.expected);
}

// An ImageDisk container is read as the floppy: the copy is made and removed, and a block
// with a bad sector reaches the damage report with its file.
TEST(SagemQuadrige, ContainerImageWithADamagedBlock) {
    test::TempDir dir;
    QuadrigeTree tree;
    test::ImdWriter imd;
    imd.add_plain(tree.disk.bytes(), 256, 16, 2, 78, 1, test::ImdMode::mfm250);
    // The letter's first block: sector letter + 3, on cylinder n / 32, head n / 16 % 2.
    uint32_t n = tree.letter + 3;
    // With the letter at sector 42, n is 45: cylinder 45 / 32 = 1, head 45 / 16 % 2 = 0, sector 45
    // % 16 + 1 = 14, as sectors count from 1 on the track.
    imd.set_kind(static_cast<int>(n / 32), static_cast<int>(n / 16 % 2), static_cast<int>(n % 16 + 1),
                 test::ImdSector::Kind::bad_crc);
    imd.write("in.imd");
    auto r = test::run_flox({"--image=in.imd", "--format=331"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files got = test::files_in(dir.path());
    got.erase("in.imd");
    // If no report was made, this lookup yields an empty string and the search for the file's name
    // below fails.
    std::string damage = got["FLOX-DAMAGE.TXT"];
    got.erase("FLOX-DAMAGE.TXT");
    EXPECT_EQ(got.size(), tree.expected.size());
    EXPECT_EQ(got["Invoice1.sag"], tree.expected["Invoice1.sag"]);
    // Only the size is compared: the file must keep its full length although part of its first
    // block could not be read properly.
    EXPECT_EQ(got["Letterto.sag"].size(), tree.expected["Letterto.sag"].size());
    EXPECT_NE(damage.find("Letterto.sag"), std::string::npos) << damage;
    EXPECT_NE(r.output.find("Letterto.sag"), std::string::npos);
}

TEST(SagemQuadrige, DirectoryOfMoreThanSixteenEntries) {
    test::TempDir dir;
    QuadrigeImage disk;
    std::string data;
    uint32_t last = disk.add_file(2, data);
    std::vector<std::pair<uint32_t, QFile>> files;
    // Fourteen untitled entries name the same chain as the last file. With the two dots and
    // OMEGAindfms they push "last" to index 17, in the directory's second sector, and they must
    // not use up its blocks.
    for (int i = 0; i < 14; ++i) files.push_back({last, {"x" + std::to_string(i), "", 1}});
    files.push_back({last, {"last", "Last one", 2}});
    disk.add_directory({}, files, true);
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=331"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_made(dir), (Files{{"Lastone.sag", data}}));
}

TEST(SagemQuadrige, DamagedTreesAndChains) {
    struct Case {
        const char* what;
        void (*damage)(QuadrigeTree&);
    };
    const Case cases[] = {
        // The subdirectory's first entry is a subdirectory: the root.
        {"directory inside its parent", [](QuadrigeTree& t) { t.disk.entry(t.sub, 0, t.root, "LOOP"); }},
        {"root beyond the disk", [](QuadrigeTree& t) { put_be16(t.disk.sector(6) + 186, 0xFFF0); }},
        {"block chain loops", [](QuadrigeTree& t) { put_be16(t.disk.sector(t.letter + 3), 2); }},
        {"block beyond the disk", [](QuadrigeTree& t) { put_be16(t.disk.sector(t.letter + 3 + 8), 0xFFF0); }},
        {"descriptor chain loops",
         [](QuadrigeTree& t) {
             // The root's table: its first record points at itself.
             const uint8_t* omega = t.disk.entry_at(t.root, 3);
             uint32_t l = static_cast<uint32_t>(omega[0] << 8 | omega[1]);
             // Links are offsets less 2, so FFFEh stands for -2 and leads to offset 0, the first
             // record, in 16-bit arithmetic.
             put_be16(t.disk.sector(l + 5) + 2, 0xFFFE);
         }},
        {"every file on one chain",
         [](QuadrigeTree& t) {
             // Entries 4 to 7 are the root's four files; each now starts at the letter's sector.
             for (size_t i = 4; i < 8; ++i) put_be16(t.disk.entry_at(t.root, i), t.letter);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        QuadrigeTree tree;
        c.damage(tree);
        tree.disk.store();
        auto r = test::run_flox({"--image=in.img", "--format=331"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        // A loop or a shared chain must not multiply the data: the files together may not exceed
        // the disk's own size.
        EXPECT_LE(total_size(test::files_made(dir)), SECTORS * SECTOR);
    }
}

// ---- TTX 2000 ----

// The disk from sector 0: its tables 16 sectors in.
struct TtxDisk {
    SagemImage disk;
    Files expected;
    TtxDisk() {
        // Start sectors in the table count from here, not from sector 0, which is why the same
        // table also serves an image without the first 16 sectors.
        const uint32_t base = 16;
        struct Doc {
            const char* title;
            std::vector<uint16_t> counts;
        };
        const Doc docs[] = {
            {"Rapport annuel", {1013, 500, 0, 20}},
            {"Note", {7}},
            {"A.B/C", {2000}},  // a count above 1013 keeps 1013
        };
        uint32_t s = 50;
        for (uint32_t k = 0; k < 3; ++k) {
            // Row k of the start table, 16 bytes a row. The chain itself begins 3 sectors after
            // the number stored.
            put_be16(disk.sector(base + 7) + 48 + 16 * k, s);
            uint8_t* title = disk.sector(base + 13) + 86 * k + 6;
            // Titles are padded with spaces to 34 characters; their rows are 86 bytes apart.
            std::memset(title, ' ', 34);
            std::memcpy(title, docs[k].title, std::strlen(docs[k].title));
            std::vector<std::string> pieces(docs[k].counts.size());
            disk.chain(base + s + 3, docs[k].counts.size(), [&](uint8_t* b, size_t j) {
                uint16_t count = docs[k].counts[j];
                put_be16(b + 6, count);
                // The block is filled whatever its count says, so bytes copied beyond the count
                // would show. The first document keeps 1013 + 500 + 0 + 20 = 1533 bytes, and its
                // empty third block must not end the chain.
                std::string data = test::pattern_bytes(1013, k * 10 + static_cast<uint32_t>(j));
                std::memcpy(b + 11, data.data(), 1013);
                pieces[j] = data.substr(0, std::min<uint16_t>(count, 1013));
            });
            std::string all;
            for (const auto& p : pieces) all += p;
            const char* names[] = {"Rapporta.sag", "Note.sag", "AB-C.sag"};
            expected[names[k]] = all;
            // The first document has 4 blocks, so the next start is 50 + 3 + 16 + 5 = 74; the 5
            // sectors are a gap between documents.
            s += 3 + 4 * static_cast<uint32_t>(docs[k].counts.size()) + 5;
        }
        // A blank where a fourth title would begin closes the list after three documents.
        disk.sector(base + 13)[86 * 3 + 6] = ' ';
    }
};

TEST(SagemTtx2000, SameFilesFromBothImagesAndTheDrive) {
    TtxDisk ttx;
    ttx.expected.erase("AB-C.sag");
    for (int source = 0; source < 3; ++source) {
        SCOPED_TRACE(source);
        test::TempDir dir;
        test::RunResult r;
        if (source == 2) {
            test::install_fake_drive().load_image(ttx.disk.bytes(), 256, 16, 2, 1);
            r = test::run_flox({"A:", "/325"});
        } else {
            // Source 1: an image that leaves out the first 16 sectors.
            const std::vector<uint8_t>& all = ttx.disk.bytes();
            // Dropping 16 sectors moves the tables to sectors 7 and 13 of the image, so the reader
            // has to find out where they begin.
            std::vector<uint8_t> image(all.begin() + (source == 1 ? 16 * SECTOR : 0), all.end());
            test::write_file("in.img", image);
            r = test::run_flox({"--image=in.img", "--format=325"});
            EXPECT_EQ(test::rebuilt_from_pieces(image, 325, 256), test::sorted_contents(test::files_made(dir)));
        }
        EXPECT_EQ(r.code, 0) << r.output;
        Files got = test::files_made(dir);
        // Checked apart, by size alone: its count of 2000 must come out as the 1013 bytes a block
        // can hold. A missing file would read as empty here and fail that check.
        std::string third = got["ABC.sag"];
        got.erase("ABC.sag");
        EXPECT_EQ(got, ttx.expected);
        EXPECT_EQ(third.size(), 1013u);
    }
}

TEST(SagemTtx2000, BlankTitleEndsTheList) {
    test::TempDir dir;
    TtxDisk ttx;
    // Only the first letter of "Note" goes, leaving " ote": a leading blank is enough to end the
    // list, and the third document behind it is not reached.
    ttx.disk.sector(16 + 13)[86 * 1 + 6] = ' ';
    ttx.disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=325"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_made(dir).size(), 1u);
    // A new folder, so that the file made by the first run is not counted in the second.
    test::TempDir second;
    ttx.disk.sector(16 + 13)[6] = ' ';
    ttx.disk.store();
    r = test::run_flox({"--image=in.img", "--format=325"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_TRUE(test::files_made(second).empty());
}

TEST(SagemTtx2000, DamagedChains) {
    test::TempDir dir;
    TtxDisk ttx;
    // Document 0's chain loops back; document 1 starts on document 0's blocks; document 2
    // starts beyond the disk.
    uint8_t* first = ttx.disk.sector(16 + 50 + 3 + 4 * 3);
    // Block 3 holds the second piece, as chains are laid backwards; the link 3 makes it follow
    // itself.
    put_be16(first, 3);
    put_be16(ttx.disk.sector(16 + 7) + 48 + 16, 50);
    put_be16(ttx.disk.sector(16 + 7) + 48 + 32, 0xFF00);
    // Ten more rows, up to index 12, the last that fits the start table's sector: 48 + 16 * 12 =
    // 240. Their titles replace the blank at row 3, so the list runs on through all the copies of
    // document 0's chain.
    for (uint32_t k = 3; k < 13; ++k) {
        put_be16(ttx.disk.sector(16 + 7) + 48 + 16 * k, 50);
        std::memcpy(ttx.disk.sector(16 + 13) + 86 * k + 6, "COPY", 4);
    }
    ttx.disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=325"});
    EXPECT_EQ(r.code, 0) << r.output;
    // Thirteen rows, most of them on one chain, must still not give more data than the disk holds.
    EXPECT_LE(total_size(test::files_made(dir)), SECTORS * SECTOR);
}

}  // namespace
