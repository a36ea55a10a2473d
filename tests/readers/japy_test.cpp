// Japy disks laid out by fixture writers. The 61/66: from track 1, a directory of 28-byte
// entries and chains of list sectors naming data sectors. The Top62: 720 KB, directory
// sectors 2 to 15, each document a 4096-byte area.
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

// Erasing in.img leaves only what the run wrote. The erase does nothing when the image came from
// the fake drive, so both kinds of test can call this.
Files outputs() {
    Files files = test::files_in(std::filesystem::current_path());
    files.erase("in.img");
    return files;
}

// ---------------------------------------------------------------------------------------
// Japy 61/66

constexpr size_t J61_SECTOR = 256;
// 1264 sectors, 323,584 bytes: the array's sector 0 is the first sector of track 1, and every
// sector number written below counts from there.
constexpr size_t J61_SECTORS = 79 * 16;  // from track 1

class Japy61Disk {
public:
    // The label fills bytes 16 to 27 of the directory's first 28 bytes, the slot that entry()
    // steps over.
    Japy61Disk() : bytes_(J61_SECTORS * J61_SECTOR, 0) { std::copy_n("ARCHIVES 86 ", 12, directory() + 16); }

    uint8_t* sector(size_t n) { return bytes_.data() + n * J61_SECTOR; }
    uint8_t* directory() { return sector(2); }
    // Slot 0 holds the entry count and the label, so entry 0 starts at byte 28.
    uint8_t* entry(size_t i) { return directory() + 28 * (i + 1); }
    // Low byte first. A negative value keeps its two's complement bits: -1 is stored as FF FF.
    static void put16(uint8_t* at, int v) {
        at[0] = static_cast<uint8_t>(v);
        at[1] = static_cast<uint8_t>(v >> 8);
    }

    // A file as the next entry: its data sectors taken backwards, its list sectors of 126
    // numbers chained.
    size_t add(const std::string& name, const std::string& data) {
        size_t count = (data.size() + J61_SECTOR - 1) / J61_SECTOR;
        std::vector<size_t> data_sectors;
        // With next_ at 20 and three sectors the file's order is 22, 21, 20, so only a reader that
        // follows the list gets the data right.
        for (size_t k = 0; k < count; ++k) data_sectors.push_back(next_ + count - 1 - k);
        next_ += count;
        for (size_t k = 0; k < count; ++k) {
            std::string piece = data.substr(k * J61_SECTOR, J61_SECTOR);
            std::copy(piece.begin(), piece.end(), sector(data_sectors[k]));
        }
        std::vector<size_t> lists;
        // The k == 0 test gives an empty file one list sector too, so lists[0] below exists. 300
        // data sectors take lists at k = 0, 126 and 252.
        for (size_t k = 0; k == 0 || k < count; k += 126) lists.push_back(next_++);
        for (size_t l = 0; l < lists.size(); ++l) {
            // The numbers fill bytes 2 to 253 of a list sector; slots left over stay 0.
            for (size_t j = 0; j < 126 && 126 * l + j < count; ++j) put16(sector(lists[l]) + 2 + 2 * j, static_cast<int>(data_sectors[126 * l + j]));
            // Bytes 254 and 255 link to the next list sector, and 0 ends the chain.
            put16(sector(lists[l]) + 254, l + 1 < lists.size() ? static_cast<int>(lists[l + 1]) : 0);
        }
        uint8_t* e = entry(entries_);
        put16(e, static_cast<int>(lists[0]));
        put16(e + 2, static_cast<int>(count));
        // Bytes used in the last sector: 522 - 2 * 256 = 10, while a file of whole sectors gives
        // 256 and not 0. The test on count keeps count - 1 from wrapping for an empty file.
        put16(e + 4, static_cast<int>(data.size() - (count ? (count - 1) * J61_SECTOR : 0)));
        std::copy_n(name.begin(), std::min<size_t>(12, name.size()), e + 16);
        // The directory's first word is the number of entries, kept in step with each add; the
        // index returned is the one entry() takes.
        put16(directory(), static_cast<int>(++entries_));
        return entries_ - 1;
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    // Data starts well clear of the directory at sector 2. Nothing stops next_ at the disk's end,
    // so a test must keep its files within 1264 sectors.
    size_t next_ = 20;
    size_t entries_ = 0;
};

// Takes a bare image so that disks with a track 0 or filled with garbage can use it. It asks for
// ended_cleanly rather than code 0, and returns the files even when that check fails.
Files run_japy_61(const std::vector<uint8_t>& image) {
    test::write_file("in.img", image);
    auto r = test::run_flox({"--image=in.img", "--format=316"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    return outputs();
}

// 76,723 bytes is 299 full sectors and 179 bytes, so the last sector is partial here as well.
const std::string LETTRE = test::pattern_bytes(522, 1), RAPPORT = test::pattern_bytes(300 * 256 - 77, 2);

Japy61Disk letters() {
    Japy61Disk disk;
    disk.add("Lettre n\xF8 5", LETTRE);  // 3 sectors, 10 bytes in the last
    disk.add("RAPPORT ANNUEL", RAPPORT);  // three list sectors
    disk.add("- - -", "");
    return disk;
}

// Blanks, dashes and the byte F8 drop out of the names, and the rest is cut to eight characters:
// "RAPPORT ANNU" as stored gives RAPPORTA. A name with nothing left becomes "_".
const Files LETTERS = {{"Lettren5.jap", LETTRE}, {"RAPPORTA.jap", RAPPORT}, {"_.jap", ""}};

TEST(Japy61, FilesComeOutAtTheirExactLength) {
    test::TempDir dir;
    auto disk = letters();
    Files got = run_japy_61(disk.bytes());
    // Counted before the loop, because got[name] adds an empty string for a missing name; for the
    // empty _.jap only this count would show the loss.
    EXPECT_EQ(got.size(), LETTERS.size());
    for (const auto& [name, data] : LETTERS) EXPECT_TRUE(got[name] == data) << name << " " << got[name].size();
    EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(disk.bytes()), 316, 256), test::sorted_contents(got));
}

TEST(Japy61, ImagesThatHoldTrackZeroAreReadFromTrackOne) {
    // Track 0 in its own 128-byte sectors, or padded to 256-byte ones.
    for (size_t track0 : {size_t{16 * 128}, size_t{16 * 256}}) {
        SCOPED_TRACE(track0);
        test::TempDir dir;
        auto disk = letters();
        // The filler holds no directory, so the files match only if sectors are counted from
        // behind it. The images are 325,632 and 327,680 bytes long, against 323,584 without track
        // 0.
        std::vector<uint8_t> image(track0, 0xE5);
        image.insert(image.end(), disk.bytes().begin(), disk.bytes().end());
        EXPECT_EQ(run_japy_61(image), LETTERS);
        EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(image), 316, 256), test::sorted_contents(LETTERS));
    }
}

TEST(Japy61, FloppyWithItsTrackZeroOf128ByteSectors) {
    test::TempDir dir;
    auto disk = letters();
    auto& drive = test::install_fake_drive();
    std::vector<uint8_t> image(16 * 256, 0);
    image.insert(image.end(), disk.bytes().begin(), disk.bytes().end());
    drive.load_image(image, 256, 16, 1, 1);
    // Done after load_image, which has laid track 0 out in 256-byte sectors like the rest; ids 1
    // to 16 then get 128-byte contents.
    for (int id = 1; id <= 16; ++id) drive.put(0, 0, id, std::vector<uint8_t>(128, 0x11));
    auto r = test::run_flox({"A:", "/316"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(outputs(), LETTERS);
}

TEST(Japy61, DamagedDirectoriesAndListsStayWithinTheDisk) {
    test::TempDir dir;
    Japy61Disk disk;
    // 2000 bytes are 8 sectors with 208 bytes in the last, so each file takes 8 data sectors and
    // one list sector.
    const std::string data = test::pattern_bytes(2000, 3);
    size_t looped = disk.add("LOOPED", data);
    size_t counted = disk.add("COUNTED", data);
    size_t shared = disk.add("SHARED", data);
    disk.add("AFTER", data);
    disk.add("GONE", data);
    // LOOPED's list names itself as the next one: at most 6 list sectors are followed.
    uint8_t* e = disk.entry(looped);
    size_t list = static_cast<size_t>(e[0] | e[1] << 8);
    // The entry's count and last length stay right, so the file is still expected whole at its
    // 2000 bytes.
    Japy61Disk::put16(disk.sector(list) + 254, static_cast<int>(list));
    // COUNTED claims 60000 sectors and 9999 bytes in the last; its list names sectors past the disk.
    Japy61Disk::put16(disk.entry(counted) + 2, 60000);
    Japy61Disk::put16(disk.entry(counted) + 4, 9999);
    // SHARED's list names LOOPED's first data sector 126 times.
    uint8_t* shared_list = disk.sector(static_cast<size_t>(disk.entry(shared)[0] | disk.entry(shared)[1] << 8));
    uint8_t* looped_list = disk.sector(list);
    // Bytes 2 and 3 of LOOPED's list are copied into all the slots; the link at 254 keeps its 0.
    for (size_t j = 0; j < 126; ++j) std::copy_n(looped_list + 2, 2, shared_list + 2 + 2 * j);
    Japy61Disk::put16(disk.entry(4), -1);  // GONE: a negative first word ends the directory
    Japy61Disk::put16(disk.directory(), 2000);  // more entries than the directory holds
    Files got = run_japy_61(disk.bytes());
    // LOOPED, COUNTED, SHARED and AFTER. SHARED counts although it is empty, and GONE must not
    // appear.
    EXPECT_EQ(got.size(), 4u);
    EXPECT_TRUE(got["LOOPED.jap"] == data);
    // The whole list it has: its 8 sectors whole, and the empty slots' sector 0 once.
    std::string counted_out = data;
    // 2304 bytes: 8 sectors of 256, the last one zero after its 208 data bytes, then one sector of
    // zeros.
    counted_out.resize(9 * 256, '\0');
    EXPECT_TRUE(got["COUNTED.jap"] == counted_out) << got["COUNTED.jap"].size();
    // Its one sector has already gone to LOOPED, and a sector is expected to come out only once.
    EXPECT_TRUE(got["SHARED.jap"].empty());
    EXPECT_TRUE(got["AFTER.jap"] == data);
}

TEST(Japy61, GarbageDisksNeitherCrashNorHang) {
    // As little-endian words these fills read 0, 257, 32639 and -1: nothing, a sector on the disk,
    // one far past it, and a negative number.
    for (char fill : {'\x00', '\x01', '\x7F', '\xFF'}) {
        SCOPED_TRACE(static_cast<int>(fill));
        test::TempDir dir;
        Files got = run_japy_61(std::vector<uint8_t>(J61_SECTORS * J61_SECTOR, static_cast<uint8_t>(fill)));
        size_t total = 0;
        for (const auto& [name, bytes] : got) total += bytes.size();
        // A sector copied again and again through repeated list numbers would push the total over
        // the size of the disk.
        EXPECT_LE(total, J61_SECTORS * J61_SECTOR);
    }
}

// ---------------------------------------------------------------------------------------
// Japy Top62

constexpr size_t J62_SECTOR = 512;
// 1600 sectors make 400 units of 2048 bytes, numbered 0 to 399.
constexpr size_t J62_SECTORS = 1600;

class Top62Disk {
public:
    Top62Disk() : bytes_(J62_SECTORS * J62_SECTOR, 0) {}
    uint8_t* sector(size_t n) { return bytes_.data() + n * J62_SECTOR; }
    // Use slots 0 to 14 only: slot 15 would cover byte 506, where set() keeps the sector's count.
    uint8_t* entry(size_t d, size_t i) { return sector(2 + d) + 32 * i; }
    // An entry of directory sector d: name, start unit, kind (0 free, 1 document, other used).
    void set(size_t d, size_t i, const std::string& name, uint16_t unit, uint8_t kind) {
        uint8_t* e = entry(d, i);
        std::copy_n(name.begin(), std::min<size_t>(16, name.size()), e);
        e[17] = static_cast<uint8_t>(unit);
        e[18] = static_cast<uint8_t>(unit >> 8);
        e[19] = kind;
        // The count covers used entries and not slots, so a reader has to pass a free slot without
        // counting it. Setting a used slot twice would count it twice.
        if (kind) ++sector(2 + d)[506];
    }
    // Two units from the given one: unit 10 is bytes 20480 to 24575. The unit must be 398 or less
    // for the area to lie on the disk.
    std::string area(uint16_t unit) const {
        return std::string(bytes_.begin() + unit * 2048L, bytes_.begin() + unit * 2048L + 4096);
    }
    void fill(uint16_t unit, const std::string& data) { std::copy(data.begin(), data.end(), bytes_.begin() + unit * 2048L); }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

Top62Disk top62_documents() {
    Top62Disk disk;
    disk.fill(10, test::pattern_bytes(4096 + 2048, 5));  // units 10 to 12
    disk.fill(40, test::pattern_bytes(100, 6));
    disk.set(0, 0, "Lettre n\xF8 5", 10, 1);
    disk.set(0, 1, "", 0, 0);              // free: not counted
    disk.set(0, 2, "Used", 12, 2);         // counted, not extracted
    disk.set(0, 3, "Rapport annuel", 11, 1);  // overlaps the first: both whole
    // Directory sectors 1 to 4 hold no entries, so the search must go on past empty ones.
    disk.set(5, 0, "----", 40, 1);
    return disk;
}

Files top62_expected(const Top62Disk& disk) {
    return {{"Lettren5.j62", disk.area(10)}, {"Rapporta.j62", disk.area(11)}, {"_.j62", disk.area(40)}};
}

TEST(JapyTop62, EveryDocumentIsItsWholeArea) {
    test::TempDir dir;
    auto disk = top62_documents();
    test::write_file("in.img", disk.bytes());
    auto r = test::run_flox({"--image=in.img", "--format=311"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = outputs();
    // Three files and no more: "Used" must not come out.
    EXPECT_EQ(got.size(), 3u);
    for (const auto& [name, data] : top62_expected(disk)) EXPECT_TRUE(got[name] == data) << name;
}

TEST(JapyTop62, FloppyIsCopiedFirstAndTheCopyRemoved) {
    test::TempDir dir;
    auto disk = top62_documents();
    test::install_fake_drive().load_image(disk.bytes(), 512, 10, 2, 0);
    auto r = test::run_flox({"A:", "/311"});
    EXPECT_EQ(r.code, 0) << r.output;
    // Lists the folder directly and not through outputs(), so that anything left behind is
    // counted.
    Files got = test::files_in(std::filesystem::current_path());
    EXPECT_EQ(got.size(), 3u);  // DISK.DSQ is gone
    for (const auto& [name, data] : top62_expected(disk)) EXPECT_TRUE(got[name] == data) << name;
}

TEST(JapyTop62, StartsBeyondTheCopyEndTheDocument) {
    test::TempDir dir;
    Top62Disk disk;
    // Unit 0 is the start of the disk, so this document takes in the first directory sectors as
    // well.
    disk.set(0, 0, "INSIDE", 0, 1);
    disk.set(0, 1, "EDGE", 399, 1);     // its second half lies past the disk
    disk.set(0, 2, "AWAY", 0xFFFF, 1);  // wholly past it
    disk.sector(2)[506] = 255;          // more than the sector holds
    test::write_file("in.img", disk.bytes());
    auto r = test::run_flox({"--image=in.img", "--format=311"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files got = outputs();
    // Shows that AWAY exists as an empty file; the lookup below would give an empty string even
    // without it.
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got["INSIDE.j62"].size(), 4096u);
    EXPECT_EQ(got["EDGE.j62"].size(), 2048u);
    EXPECT_TRUE(got["AWAY.j62"].empty());
}

}  // namespace
