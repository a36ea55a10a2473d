// SMO disks laid out by fixture writers: M-France directories of header sectors and map
// sectors of extents, and Wordplex S9 directories over a block map.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sector_image.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

constexpr size_t SECTOR = 256;

using test::total_size;

// Holds the whole image in one buffer that is sized once and not resized, so a pointer from
// sector() stays valid across later allocate() calls; add_file depends on that. Neither sector()
// nor allocate() checks the disk's size, so a fixture must keep its totals within it.
class SmoDisk {
public:
    explicit SmoDisk(uint32_t sectors) : bytes_(sectors * SECTOR, 0) {}
    uint8_t* sector(uint32_t n) { return bytes_.data() + static_cast<size_t>(n) * SECTOR; }
    // Stores the low byte first and drops what lies above 16 bits.
    static void put16(uint8_t* at, uint32_t v) {
        at[0] = static_cast<uint8_t>(v);
        at[1] = static_cast<uint8_t>(v >> 8);
    }
    // Hands out consecutive sectors and takes none back, so extents from separate calls do not
    // overlap.
    uint32_t allocate(uint32_t count = 1) {
        uint32_t n = next_;
        next_ += count;
        return n;
    }
    void store() const { test::write_file("in.img", bytes_); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

protected:
    std::vector<uint8_t> bytes_;
    // Sectors 0 to 39 stay free for the label and the fixed sectors that the fixtures write
    // directly.
    uint32_t next_ = 40;
};

// M-France: extents as (sector count of data, length field); each map sector holds up to
// per_map extents. Returns what the file holds.
class MFranceDisk : public SmoDisk {
public:
    MFranceDisk(bool mf4) : SmoDisk(mf4 ? 2560 : 2100), mf4_(mf4) {
        std::memcpy(sector(0) + 4, "SMO LABEL 12", 12);
    }
    // A directory sector chained after the previous one (MF4) or the only one.
    uint32_t add_directory() {
        uint32_t d = allocate();
        // The pointer to the first directory sector is at byte 34 of sector 1 on MF4 and of sector
        // 3 otherwise. Later ones hang from byte 6 of the sector before, and the zero fill leaves
        // the last link at 0.
        if (directories_.empty())
            put16(sector(mf4_ ? 1 : 3) + 34, d);
        else
            put16(sector(directories_.back()) + 6, d);
        directories_.push_back(d);
        return d;
    }
    // After 8 bytes of sector head there is room for twelve entries: 8 + 12 * 20 = 248. The index
    // is not checked, so it must stay below 12.
    uint8_t* entry(uint32_t directory, size_t i) { return sector(directory) + 8 + 20 * i; }
    // Builds the chain entry, header sector, map sectors, extents. A map extent takes 4 bytes from
    // byte 8 on, so the default of 62 fills the sector exactly: 8 + 62 * 4 = 256. A larger per_map
    // would write into the next sector.
    std::string add_file(uint32_t directory, size_t i, const std::string& name,
                         const std::vector<uint16_t>& lengths, size_t per_map = 62) {
        uint8_t* e = entry(directory, i);
        std::memset(e, 0, 20);
        std::memcpy(e, name.data(), std::min<size_t>(name.size(), 8));
        // An empty name must not leave a zero first byte, since that ends the directory scan for
        // entries after the first.
        if (e[0] == 0) e[0] = 0x20;
        uint32_t header = allocate();
        put16(e + 16, header);
        std::string all;
        // Points at the link to fill next: byte 34 of the header for the first map sector, then
        // byte 6 of each map sector for the one after it.
        uint8_t* previous = sector(header) + 34;
        for (size_t at = 0; at < lengths.size(); at += per_map) {
            uint32_t m = allocate();
            put16(previous, m);
            previous = sector(m) + 6;
            size_t here = std::min(per_map, lengths.size() - at);
            put16(sector(m) + 2, static_cast<uint32_t>(here));
            for (size_t j = 0; j < here; ++j) {
                // Rounds up to whole sectors with a minimum of one: 512 gives 2, 257 gives 2, 1
                // gives 1, and a length of 0 still takes 1.
                uint32_t count = std::max<uint32_t>(1, (lengths[at + j] + 255u) / 256u);
                uint32_t first = allocate(count);
                put16(sector(m) + 8 + 4 * j, first);
                put16(sector(m) + 10 + 4 * j, lengths[at + j]);
                std::string data = test::pattern_bytes(count * SECTOR, first);
                std::memcpy(sector(first), data.data(), data.size());
                // The expected content takes whole sectors, not the length field: {512, 0, 257, 1}
                // gives 6 sectors, 1536 bytes.
                all += data;
            }
        }
        return all;
    }

private:
    bool mf4_;
    std::vector<uint32_t> directories_;
};

TEST(SmoMFrance, FilesExtentsAndNames) {
    for (const char* format : {"117", "204", "205"}) {
        SCOPED_TRACE(format);
        test::TempDir dir;
        // The std::string makes this a comparison of text; two char pointers would be compared by
        // address.
        MFranceDisk disk(std::string(format) == "117");
        uint32_t d = disk.add_directory();
        Files want;
        want["REPORT.smo"] = disk.add_file(d, 0, "REPORT", {512, 0, 257, 1});
        // Bit 7 does not count: C1h is an A; "/" ends the name.
        want["AB.smo"] = disk.add_file(d, 1, "\xC1" "B/CD", {100});
        // Seventy extents over two map sectors.
        want["LONG.smo"] = disk.add_file(d, 2, "LONG", std::vector<uint16_t>(70, 300));
        // A name with no letter or digit comes out as a single underscore.
        want["_.smo"] = disk.add_file(d, 3, "-- --", {10});
        disk.store();
        auto r = test::run_flox({"--image=in.img", std::string("--format=") + format});
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(test::files_made(dir), want);
        EXPECT_EQ(want["REPORT.smo"].size(), (2 + 1 + 2 + 1) * SECTOR);
        EXPECT_NE(r.output.find("SMO LABEL 12"), std::string::npos);
        EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(disk.bytes()), std::stoi(format), SECTOR),
                  test::sorted_contents(want));
    }
}

TEST(SmoMFrance, EntriesAndTheDirectoryChain) {
    test::TempDir dir;
    MFranceDisk disk(true);
    uint32_t d1 = disk.add_directory();
    uint32_t d2 = disk.add_directory();
    Files want;
    // The first entry counts even with a zero first byte (which leaves it no name); the scan
    // stops at the next one.
    want["_.smo"] = disk.add_file(d1, 0, "FIRST", {20});
    // Cleared after add_file, which writes the name and would otherwise overwrite the zero.
    disk.entry(d1, 0)[0] = 0;
    want["SECOND.smo"] = disk.add_file(d1, 1, "SECOND", {20});
    disk.add_file(d1, 3, "AFTER", {20});
    disk.entry(d1, 2)[0] = 0;
    // The early stop in the first directory sector must not end the chain: the files of the second
    // are expected too.
    want["OTHER.smo"] = disk.add_file(d2, 0, "OTHER", {700});
    want["OTHER2.smo"] = disk.add_file(d2, 1, "OTHER2", {30});
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=117"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_made(dir), want);
}

TEST(SmoMFrance, DamagedChains) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to this plain function pointer. They change
        // the image in memory and must run before store().
        void (*damage)(MFranceDisk&, uint32_t directory);
    };
    const Case cases[] = {
        {"directory chain loops", [](MFranceDisk& d, uint32_t dir) { SmoDisk::put16(d.sector(dir) + 6, dir); }},
        {"directory beyond the disk", [](MFranceDisk& d, uint32_t) { SmoDisk::put16(d.sector(1) + 34, 60000); }},
        {"map chain loops",
         [](MFranceDisk& d, uint32_t dir) {
             // Reads the header's sector number back from the entry, low byte first; the shift
             // binds tighter than the bitwise or.
             uint32_t header = d.entry(dir, 0)[16] | d.entry(dir, 0)[17] << 8;
             uint32_t map = d.sector(header)[34] | d.sector(header)[35] << 8;
             SmoDisk::put16(d.sector(map) + 6, map);
         }},
        {"extents over the whole disk, for every entry",
         [](MFranceDisk& d, uint32_t dir) {
             uint32_t header = d.entry(dir, 0)[16] | d.entry(dir, 0)[17] << 8;
             uint32_t map = d.sector(header)[34] | d.sector(header)[35] << 8;
             // The count claims far more extents than the 62 that fit in the sector.
             SmoDisk::put16(d.sector(map) + 2, 0xFFFF);
             for (size_t j = 0; j < 62; ++j) {
                 // Starts are 41 sectors apart, up to 61 * 41 = 2501, and each length of 65535
                 // covers 256 sectors. The extents therefore overlap, and the last ones run past
                 // sector 2559.
                 SmoDisk::put16(d.sector(map) + 8 + 4 * j, static_cast<uint32_t>(j * 41));
                 SmoDisk::put16(d.sector(map) + 10 + 4 * j, 0xFFFF);
             }
             // Overwrites TWO as well, so all twelve entries of the sector lead to the same
             // header.
             for (size_t i = 1; i < 12; ++i) std::memcpy(d.entry(dir, i), d.entry(dir, 0), 20);
         }},
        {"header beyond the disk", [](MFranceDisk& d, uint32_t dir) { SmoDisk::put16(d.entry(dir, 0) + 16, 9999); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        MFranceDisk disk(true);
        uint32_t d = disk.add_directory();
        disk.add_file(d, 0, "ONE", {1000, 20});
        disk.add_file(d, 1, "TWO", {3000});
        c.damage(disk, d);
        disk.store();
        auto r = test::run_flox({"--image=in.img", "--format=117"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        // However often the damaged chains name a sector, the output may not exceed the disk, 2560
        // * 256 = 655360 bytes.
        EXPECT_LE(total_size(test::files_made(dir)), 2560u * SECTOR);
    }
}

// Wordplex: documents of 6-sector blocks chained by the map in sector 1.
class WordplexDisk : public SmoDisk {
public:
    WordplexDisk() : SmoDisk(2100) { std::memcpy(sector(0) + 14, "WORDPLEX S9 ", 12); }
    // Twelve entries per sector from sector 6 on, with no sector head: entry 12 is the first of
    // sector 7.
    uint8_t* entry(size_t i) { return sector(6 + static_cast<uint32_t>(i / 12)) + 20 * (i % 12); }
    // blocks: sectors of data in each block (the last sector of a short block carries FFh at 255,
    // a full block none).
    std::string add(size_t i, const std::string& name, const std::vector<int>& blocks, uint8_t kind = 8) {
        uint8_t* e = entry(i);
        std::memset(e, 0, 20);
        std::memcpy(e, name.data(), std::min<size_t>(name.size(), 8));
        e[12] = kind;
        e[18] = static_cast<uint8_t>(blocks.size());
        std::string all;
        uint8_t previous = 0;
        for (size_t k = 0; k < blocks.size(); ++k) {
            // Block b covers sectors 6 * b to 6 * b + 5, so the first one handed out, 10, starts
            // at sector 60, clear of the map and directory.
            uint8_t b = next_block_++;
            if (k == 0)
                e[13] = b;
            else
                sector(1)[2 + previous] = b;
            // The map slot for block b is byte 2 + b of sector 1 and holds the following block;
            // the last block's slot stays 0.
            previous = b;
            for (int s = 0; s < 6; ++s) {
                uint8_t* p = sector(6u * b + static_cast<uint32_t>(s));
                std::string data = test::pattern_bytes(SECTOR, 6u * b + static_cast<uint32_t>(s));
                std::memcpy(p, data.data(), SECTOR);
                // Byte 255 is set in every sector, so that the pattern cannot leave a chance FFh
                // there. It is set before the sector is added to the expected content, which
                // includes the mark.
                p[255] = static_cast<uint8_t>(s + 1 == blocks[k] && blocks[k] < 6 ? 0xFF : 0);
                if (s < blocks[k]) all += std::string(reinterpret_cast<const char*>(p), SECTOR);
            }
        }
        return all;
    }

private:
    uint8_t next_block_ = 10;
};

TEST(SmoWordplex, DocumentsBlocksAndEndMarks) {
    test::TempDir dir;
    WordplexDisk disk;
    Files want;
    // The second block ends at its third sector; the third block is still written.
    want["LETTER."] = disk.add(0, "LETTER", {6, 3, 6});
    disk.add(1, "PROGRAM", {6}, 3);  // not a document
    want["MEMO."] = disk.add(2, "MEMO", {6});
    for (size_t i = 3; i < 12; ++i) disk.entry(i)[12] = 0;
    // The last document of sector 6 met no end mark: sector 7 is read.
    want["LATER."] = disk.add(12, "LATER", {2});
    disk.entry(13)[0] = 0xFF;
    disk.add(14, "NEVER", {1});
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=206"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = test::files_made(dir);
    // Counted before the lookups below, because operator[] inserts an empty file for a missing
    // name.
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got["LETTER"], want["LETTER."]);
    EXPECT_EQ(got["MEMO"], want["MEMO."]);
    EXPECT_EQ(got["LATER"], want["LATER."]);
    EXPECT_NE(r.output.find("WORDPLEX S9"), std::string::npos);
}

TEST(SmoWordplex, EndMarkOfTheLastDocumentClosesTheDirectory) {
    test::TempDir dir;
    WordplexDisk disk;
    // Its only block is short and carries the end mark, unlike MEMO's full block in the test
    // above. Sector 7 is therefore not read and NEXT does not come out.
    disk.add(0, "ONLY", {2});
    for (size_t i = 1; i < 12; ++i) disk.entry(i)[12] = 0;
    disk.add(12, "NEXT", {1});
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=206"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_made(dir).size(), 1u);
}

TEST(SmoWordplex, DamagedMapsAndBlocks) {
    test::TempDir dir;
    WordplexDisk disk;
    disk.add(0, "LOOP", {6, 6});
    disk.sector(1)[2 + 11] = 10;  // block 11 leads back to 10
    disk.add(1, "HIGH", {6, 6});
    // FEh is 254, and 2 + 254 = 256 is one past the end of sector 1. Block 254 itself, sectors
    // 1524 to 1529, is on the disk, hence the six sectors expected of HIGH.
    disk.entry(1)[13] = 0xFE;  // a block whose map slot lies outside the map: its chain ends with it
    disk.add(2, "SAME", {6});
    disk.entry(2)[13] = 10;  // already written
    for (size_t i = 3; i < 12; ++i) {
        std::memcpy(disk.entry(i), disk.entry(0), 20);
        // Gives the copies the first letters D to L; entry 11 is thus named LOOP again, and the
        // first LOOP must still keep its 12 sectors.
        disk.entry(i)[0] = static_cast<uint8_t>('A' + i);
        // A count of 255 is far beyond the two blocks in the loop, so the count alone does not
        // stop the reader early.
        disk.entry(i)[18] = 255;
    }
    // Blanks the first letter of the label; the run must still end with code 0.
    disk.sector(0)[14] = ' ';
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=206"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = test::files_made(dir);
    EXPECT_EQ(got["LOOP"].size(), 12 * SECTOR);
    EXPECT_EQ(got["HIGH"].size(), 6 * SECTOR);
    EXPECT_LE(total_size(got), 2100u * SECTOR);
}

}  // namespace
