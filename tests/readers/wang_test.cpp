// Wang readers end to end. OIS/VS: disks of 256-byte records laid out by a fixture writer,
// read through the drive from ImageDisk containers (512-byte sectors numbered from 0 or 1,
// and 256-byte sectors), sequential and indexed. WOA 2.2: images of side 0, images of both
// sides and containers, scanned for document headers and their extents.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../shell/headless_screen.h"
#include "core/file_stream.h"
#include "imd_writer.h"
#include "readers/catalogue.h"
#include "readers/readers.h"
#include "shell/run_loop.h"
#include "support.h"

using test::run_flox;

namespace {

using Files = std::map<std::string, std::string>;

// ---------------------------------------------------------------------------------------
// OIS/VS

struct OisRow {
    int sector_size, per_track, first_id;
};
const OisRow OIS_512 = {512, 9, 0};
const OisRow OIS_512_FROM_1 = {512, 9, 1};
const OisRow OIS_256 = {256, 16, 0};

class OisImage {
public:
    explicit OisImage(const OisRow& row)
        : row_(row), image_(static_cast<size_t>(row.sector_size) * row.per_track * 2 * 40, 0) {}

    uint8_t* record(size_t r) { return image_.data() + 256 * r; }
    size_t records() const { return image_.size() / 256; }
    std::string bytes_of(size_t r) const { return {reinterpret_cast<const char*>(image_.data()) + 256 * r, 256}; }

    // A data record: pattern bytes, bytes 0 and 1 not both zero, its mark at 3.
    std::string data(size_t r, uint8_t mark, bool last = false) {
        std::string d = test::pattern_bytes(256, static_cast<uint32_t>(r) + 77);
        d[0] = last ? 0 : 1;
        d[1] = last ? 0 : static_cast<char>(d[1]);
        d[3] = static_cast<char>(mark);
        std::copy(d.begin(), d.end(), record(r));
        return d;
    }
    void header(size_t r, uint8_t high, uint8_t low, uint8_t letter) {
        std::fill_n(record(r), 256, uint8_t{0});
        record(r)[0] = 1;
        record(r)[4] = high;
        record(r)[5] = low;
        record(r)[6] = letter;
    }

    test::ImdWriter imd(test::ImdMode mode = test::ImdMode::mfm250) const {
        test::ImdWriter w;
        w.add_plain(image_, row_.sector_size, row_.per_track, 2, 40, row_.first_id, mode);
        return w;
    }
    const std::vector<uint8_t>& bytes() const { return image_; }

private:
    OisRow row_;
    std::vector<uint8_t> image_;
};

Files run_ois(const test::ImdWriter& disk, std::string* output = nullptr, int* code = nullptr) {
    test::TempDir dir;
    disk.write("OIS.IMD");
    auto r = run_flox({"--image=OIS.IMD", "--format=201"});
    if (code)
        *code = r.code;
    else
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    if (output) *output = r.output;
    Files files = test::files_in(dir.path());
    files.erase("OIS.IMD");
    return files;
}

// The sequential chain: marked FFh records left out, nothing after the last data record,
// 41h ending each document, the next header right after it.
OisImage sequential_disk(const OisRow& row, Files& expected) {
    OisImage d(row);
    d.header(0, 0x12, 0x34, 'A');
    std::string first = d.data(1, 0x00);
    d.data(2, 0xFF);                          // carries nothing
    std::string last = d.data(3, 0x20, true); // the last data record, written
    d.data(4, 0x00);                          // after it: not written
    d.data(5, 0x41);                          // ends the document, not written either
    expected["1234A.wng"] = first + last;
    d.header(6, 0x00, 0x07, 'B');
    expected["0007B.wng"] = d.data(7, 0x41);  // one record, in the header's own sector
    // Nibbles above 9 and a letter that would name a folder.
    d.header(8, 0x9A, 0xBC, '/');
    std::string a = d.data(9, 0x00);
    std::string b = d.data(10, 0x41);
    expected["9:;<_.wng"] = a + b;
    d.header(11, 0x55, 0x55, 0);  // no more documents
    d.header(12, 0x66, 0x66, 'Z');
    d.data(13, 0x41);
    return d;
}

TEST(Wang, OisSequentialDisksOfEveryKind) {
    for (const OisRow* row : {&OIS_512, &OIS_512_FROM_1, &OIS_256}) {
        SCOPED_TRACE(testing::Message() << row->sector_size << " from " << row->first_id);
        Files expected;
        OisImage d = sequential_disk(*row, expected);
        std::string output;
        Files got = run_ois(d.imd(), &output);
        EXPECT_EQ(got.size(), expected.size()) << output;
        for (const auto& [name, data] : expected) {
            ASSERT_TRUE(got.count(name)) << name << "\n" << output;
            EXPECT_TRUE(got[name] == data) << name;
        }
    }
}

TEST(Wang, OisChainRunningToTheDisksEndEndsThere) {
    OisImage d(OIS_256);
    d.header(0, 0x00, 0x01, 'A');
    std::string all;
    for (size_t r = 1; r < d.records(); ++r) all += d.data(r, 0x00);
    Files got = run_ois(d.imd());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got["0001A.wng"] == all);
}

// The index: six-byte entries in the second half of sector 1, documents of whole sectors.
OisImage indexed_disk(Files& expected, const OisRow& row = OIS_512) {
    OisImage d(row);
    d.record(2)[0] = 0xFF;  // sector 1, first half: the disk is indexed
    uint8_t* index = d.record(3);
    auto entry = [&](int i, uint8_t high, uint8_t low, uint8_t letter, uint8_t b3, uint8_t b4) {
        uint8_t* e = index + 6 * i;
        e[0] = high, e[1] = low, e[2] = letter, e[3] = b3, e[4] = b4;
    };
    // (1 * 16 + 2) / 2 + 1: sector 10; it ends in the first half of sector 11.
    entry(0, 0x12, 0x34, 'A', 1, 2);
    expected["1234A.wng"] = d.data(20, 0) + d.data(21, 0) + d.data(22, 0, true);
    d.data(23, 0);
    // Signed halves: (16 - 2) / 2 + 1 is sector 8; its second half is the last.
    entry(1, 0x00, 0x08, 'B', 1, 0xFE);
    expected["0008B.wng"] = d.data(16, 0) + d.data(17, 0, true);
    // Before the disk's start and beyond its end: empty documents.
    entry(2, 0x00, 0x02, 'C', 0xF0, 0x00);
    expected["0002C.wng"] = "";
    entry(3, 0x00, 0x03, 'D', 0x7F, 0x7F);
    expected["0003D.wng"] = "";
    // A document with no end runs to the disk's end: (2 * 16 + 6 ... sector 700.
    entry(4, 0x00, 0x04, 'E', 0x57, 0x06);  // (1392 + 6) / 2 + 1 = 700
    std::string tail;
    for (size_t r = 1400; r < 1440; ++r) tail += d.data(r, 0x41);
    expected["0004E.wng"] = tail;
    entry(5, 0x00, 0x05, 0, 1, 2);  // ends the index
    entry(6, 0x00, 0x06, 'F', 1, 2);
    return d;
}

TEST(Wang, OisIndexedDisk) {
    Files expected;
    OisImage d = indexed_disk(expected);
    std::string output;
    Files got = run_ois(d.imd(), &output);
    EXPECT_EQ(got.size(), expected.size()) << output;
    for (const auto& [name, data] : expected) {
        ASSERT_TRUE(got.count(name)) << name << "\n" << output;
        EXPECT_EQ(got[name].size(), data.size()) << name;
        EXPECT_TRUE(got[name] == data) << name;
    }
    // An index whose first letter is 0 gives nothing.
    OisImage empty(OIS_512);
    empty.record(2)[0] = 0xFF;
    empty.record(3)[0] = 0x12;
    EXPECT_EQ(run_ois(empty.imd()).size(), 0u);
}

TEST(Wang, OisBadFirstSectorIsNotTakenForTheSmallSectors) {
    Files expected;
    OisImage d = indexed_disk(expected);
    test::ImdWriter w = d.imd();
    w.set_kind(0, 0, 0, test::ImdSector::Kind::bad_crc);
    std::string output;
    Files got = run_ois(w, &output);
    EXPECT_TRUE(got.count("FLOX-DAMAGE.TXT")) << output;
    got.erase("FLOX-DAMAGE.TXT");
    EXPECT_EQ(got.size(), expected.size()) << output;
    for (const auto& [name, data] : expected) EXPECT_TRUE(got[name] == data) << name;
}

TEST(Wang, OisNeedsTheDrive) {
    // A plain image is not read: the drive does not answer.
    test::TempDir dir;
    Files expected;
    test::write_file("OIS.IMG", sequential_disk(OIS_512, expected).bytes());
    auto r = run_flox({"--image=OIS.IMG", "--format=201"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("Controller initialisation error."), std::string::npos) << r.output;
    EXPECT_EQ(test::files_in(dir.path()).size(), 1u);
}

TEST(Wang, OisHostileIndexStaysWithinTwiceTheDisk) {
    OisImage d(OIS_512);
    for (size_t r = 4; r < d.records(); ++r) d.data(r, 0);
    d.record(2)[0] = 0xFF;
    for (int i = 0; i < 42; ++i) {
        uint8_t* e = d.record(3) + 6 * i;
        e[0] = 0x11, e[1] = static_cast<uint8_t>(i), e[2] = 'X', e[3] = 0, e[4] = 4;
    }
    Files got = run_ois(d.imd());
    EXPECT_EQ(got.size(), 42u);
    uint64_t total = 0;
    for (const auto& [name, data] : got) total += data.size();
    EXPECT_LE(total, 2u * 720 * 512);
}

// ---------------------------------------------------------------------------------------
// WOA 2.2

constexpr size_t BLOCK = 512;

class WoaImage {
public:
    explicit WoaImage(size_t blocks = 360) : image_(blocks * BLOCK) {
        std::string filler = test::pattern_bytes(image_.size(), 5);
        std::copy(filler.begin(), filler.end(), image_.begin());
        std::fill_n(image_.begin(), BLOCK, uint8_t{0});
        std::string label = "WANG LABEL";
        std::copy(label.begin(), label.end(), image_.begin() + 20);
    }
    uint8_t* block(size_t k) { return image_.data() + k * BLOCK; }
    std::string bytes_of(size_t k) const { return {reinterpret_cast<const char*>(image_.data()) + k * BLOCK, BLOCK}; }
    size_t blocks() const { return image_.size() / BLOCK; }

    struct Extent {
        uint8_t distance, count;
    };
    // A header at k, its extent block at k + 1 (when there is one); byte 8 as given.
    void header(size_t k, const std::vector<Extent>& extents, int stored = -1) {
        std::fill_n(block(k), BLOCK, uint8_t{0});
        block(k)[0] = 0xFF, block(k)[1] = 0x00, block(k)[4] = 0xFF;
        if (k + 1 >= blocks()) return;
        uint8_t* e = block(k + 1);
        std::fill_n(e, BLOCK, uint8_t{0});
        e[8] = static_cast<uint8_t>(stored >= 0 ? stored : static_cast<int>(extents.size()) + 1);
        for (size_t i = 0; i < extents.size() && i < 124; ++i) {
            e[16 + 4 * i] = extents[i].distance;
            e[19 + 4 * i] = extents[i].count;
        }
    }
    std::string document(size_t k, const std::vector<Extent>& extents) const {
        std::string out;
        for (const Extent& x : extents)
            for (size_t b = k + x.distance; b < k + x.distance + x.count && b < blocks(); ++b) out += bytes_of(b);
        return out;
    }
    const std::vector<uint8_t>& bytes() const { return image_; }

    // Both sides: side 0 of cylinder c is its blocks 9c..9c+8, side 1 other bytes that hold
    // headers of their own.
    std::vector<uint8_t> both_sides() const {
        std::vector<uint8_t> out;
        std::vector<uint8_t> other(9 * BLOCK, 0xFF);
        for (size_t i = 0; i < other.size(); i += BLOCK) other[i + 1] = 0;
        for (size_t c = 0; c < 40; ++c) {
            out.insert(out.end(), image_.begin() + c * 9 * BLOCK, image_.begin() + (c + 1) * 9 * BLOCK);
            out.insert(out.end(), other.begin(), other.end());
        }
        return out;
    }

private:
    std::vector<uint8_t> image_;
};

enum class WoaGiven { side_0, both_sides, container };

Files run_woa(const std::vector<uint8_t>& side_0_or_both, WoaGiven given, std::string* output = nullptr) {
    test::TempDir dir;
    const char* image = given == WoaGiven::container ? "WOA.IMD" : "WOA.IMG";
    if (given == WoaGiven::container) {
        test::ImdWriter w;
        w.add_plain(side_0_or_both, 512, 9, 2, 40, 1, test::ImdMode::mfm250);
        w.write(image);
    } else {
        test::write_file(image, side_0_or_both);
    }
    auto r = run_flox({std::string("--image=") + image, "--format=202"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    if (output) *output = r.output;
    Files files = test::files_in(dir.path());
    files.erase(image);
    return files;
}

TEST(Wang, WoaDocumentsFromEveryKindOfImage) {
    WoaImage d;
    using E = WoaImage::Extent;
    const std::vector<E> first = {{2, 3}, {10, 0}, {6, 1}};  // a count of 0 gives nothing
    d.header(5, first);
    d.header(20, {{2, 5}}, 0x80);  // the number of extents unsigned above 7Fh: none
    d.header(30, {{2, 5}}, 0);     // and for 0
    const std::vector<E> past_end = {{50, 20}};  // blocks 350 to 369: those past the end are left out
    d.header(300, past_end);
    d.header(359, {});  // the last block: no extent block, an empty document
    Files expected = {{"D1F1.woa", d.document(5, first)}, {"D1F2.woa", ""}, {"D1F3.woa", ""},
                      {"D1F4.woa", d.document(300, past_end)}, {"D1F5.woa", ""}};
    for (WoaGiven given : {WoaGiven::side_0, WoaGiven::both_sides, WoaGiven::container}) {
        SCOPED_TRACE(static_cast<int>(given));
        std::string output;
        Files got = run_woa(given == WoaGiven::side_0 ? d.bytes() : d.both_sides(), given, &output);
        EXPECT_EQ(got.size(), expected.size()) << output;
        for (const auto& [name, data] : expected) {
            ASSERT_TRUE(got.count(name)) << name << "\n" << output;
            EXPECT_TRUE(got[name] == data) << name;
        }
        EXPECT_EQ(got["D1F4.woa"].size(), 10 * BLOCK);
    }
}

// A sector that gives no bytes is zeros in the copy; one with a data error keeps what it
// delivered.
TEST(Wang, WoaUnreadableSectorOfTheFloppyIsZerosOrItsBytesAndReported) {
    for (bool data_error : {false, true}) {
        SCOPED_TRACE(data_error ? "data error" : "no data");
        test::TempDir dir;
        WoaImage d;
        d.header(5, {{2, 3}});
        test::ImdWriter w;
        w.add_plain(d.both_sides(), 512, 9, 2, 40, 1, test::ImdMode::mfm250);
        // Block 8, the document's second.
        w.set_kind(0, 0, 9, data_error ? test::ImdSector::Kind::bad_crc : test::ImdSector::Kind::unavailable);
        w.write("WOA.IMD");
        auto r = run_flox({"--image=WOA.IMD", "--format=202"});
        EXPECT_EQ(r.code, 3) << r.output;  // reported damage
        Files files = test::files_in(dir.path());
        EXPECT_TRUE(files.count("FLOX-DAMAGE.TXT")) << r.output;
        EXPECT_FALSE(files.count("DISK.DSQ"));
        std::string lost = data_error ? d.bytes_of(8) : std::string(BLOCK, '\0');
        EXPECT_TRUE(files["D1F1.woa"] == d.bytes_of(7) + lost + d.bytes_of(9));
    }
}

TEST(Wang, WoaSmallAndHostileImages) {
    // One block: no document.
    EXPECT_EQ(run_woa(WoaImage(1).bytes(), WoaGiven::side_0).size(), 0u);
    // A header in a short last block is still seen.
    {
        WoaImage d(3);
        std::vector<uint8_t> bytes = d.bytes();
        bytes.resize(2 * BLOCK + 10);
        bytes[2 * BLOCK] = 0xFF, bytes[2 * BLOCK + 1] = 0, bytes[2 * BLOCK + 4] = 0xFF;
        Files got = run_woa(bytes, WoaGiven::side_0);
        EXPECT_EQ(got.count("D1F1.woa"), 1u);
        EXPECT_EQ(got.count("FLOX-DAMAGE.TXT"), 1u);  // an image cut short of its disk
    }
    // Every block a header whose 124 extents each take 255 blocks from itself.
    WoaImage d;
    std::vector<WoaImage::Extent> all(124, {0, 255});
    for (size_t k = 1; k + 1 < d.blocks(); k += 2) d.header(k, all);
    Files got = run_woa(d.bytes(), WoaGiven::side_0);
    uint64_t total = 0;
    for (const auto& [name, data] : got) total += data.size();
    EXPECT_LE(total, 2u * d.blocks() * BLOCK);
    EXPECT_GT(got.size(), 100u);
}

// Later disks of one run in the menu: the disk counter's character after "D" runs on past
// "9", and a character the host cannot take is mended.
class WangDisks : public test::HeadlessScreen {};

TEST_F(WangDisks, WoaDiskCharacterAfterTheNinthDisk) {
    test::TempDir dir;
    WoaImage d;
    d.header(5, {{2, 1}});
    test::write_file("WOA.IMG", d.bytes());
    for (int disk : {9, 10, 75, 209}) {
        run_state.image_mode = 1;
        run_state.image_name = "WOA.IMG";
        run_state.table = 1;
        run_state.entry = 2;
        run_state.disk_counter = static_cast<int16_t>(disk);
        EXPECT_EQ(exit_code_of([] { read_disk(*format_of(202)); }), -1);
        run_state.source.reset();
    }
    Files files = test::files_in(dir.path());
    for (const char* name : {"D9F1.woa", "D:F1.woa", "D{F1.woa", "D_F1.woa"}) {
        ASSERT_TRUE(files.count(name)) << name;
        EXPECT_TRUE(files[name] == d.bytes_of(7)) << name;
    }
}

}  // namespace
