// Triumph-Adler readers end to end. SE510 and ST2: a CP/M-like disk laid out in side order
// by a fixture writer and by cpmtools (whose linear order is side order), given as that
// side-ordered image, as an image in logical order and as an ImageDisk container read
// through the drive. BSM100: contiguous files behind the directory sectors.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imd_writer.h"
#include "sector_image.h"
#include "support.h"

using test::run_flox;

namespace {

using Files = std::map<std::string, std::string>;

struct TaRow {
    const char* format;
    uint32_t cylinders;
    uint32_t block_size;
    uint32_t entries;  // directory entries: block 0
};
const TaRow SE510 = {"312", 80, 4096, 128};
const TaRow ST2 = {"209", 40, 2048, 64};

constexpr uint32_t TRACK = 5120;

// A disk in side order: every side-0 track, then every side-1 track; the directory from
// byte 10240, block b at 10240 + b * block size.
class TaImage {
public:
    explicit TaImage(const TaRow& row) : row_(row), image_(static_cast<size_t>(row.cylinders) * 2 * TRACK, 0xE5) {
        std::string reserved = test::pattern_bytes(2 * TRACK, 99);  // the two boot tracks of side 0
        std::copy(reserved.begin(), reserved.end(), image_.begin());
    }

    uint8_t* entry(uint32_t i) { return image_.data() + 2 * TRACK + 32 * i; }
    uint32_t blocks() const { return static_cast<uint32_t>((image_.size() - 2 * TRACK) / row_.block_size); }

    // One directory entry per 16 blocks of data; returns the whole blocks each entry gives.
    std::vector<std::string> add(uint8_t user, const std::string& name11, const std::string& data) {
        std::vector<std::string> outputs;
        size_t at = 0;
        do {
            uint8_t* e = entry(next_entry_++);
            std::fill(e, e + 32, uint8_t{0});
            e[0] = user;
            std::copy(name11.begin(), name11.end(), e + 1);
            std::string out;
            for (int slot = 0; slot < 16 && at < data.size(); ++slot, at += row_.block_size) {
                uint32_t b = next_block_++;
                e[16 + slot] = static_cast<uint8_t>(b);
                std::string block = data.substr(at, row_.block_size);
                block.resize(row_.block_size, '\x1A');
                std::copy(block.begin(), block.end(), image_.begin() + offset(b));
                out += block;
            }
            e[15] = 0x80;
            outputs.push_back(out);
        } while (at < data.size());
        return outputs;
    }

    size_t offset(uint32_t block) const { return 2 * TRACK + static_cast<size_t>(block) * row_.block_size; }
    const std::vector<uint8_t>& bytes() const { return image_; }

    // The same disk in logical order: cylinder 0 side 0, cylinder 0 side 1, ...
    std::vector<uint8_t> logical() const { return to_logical(image_, row_.cylinders); }

    static std::vector<uint8_t> to_logical(const std::vector<uint8_t>& side_order, uint32_t cylinders) {
        std::vector<uint8_t> out(side_order.size());
        for (uint32_t c = 0; c < cylinders; ++c)
            for (uint32_t h = 0; h < 2; ++h)
                std::copy_n(side_order.begin() + (h * cylinders + c) * TRACK, TRACK,
                            out.begin() + (2 * c + h) * TRACK);
        return out;
    }

private:
    TaRow row_;
    std::vector<uint8_t> image_;
    uint32_t next_entry_ = 0;
    uint32_t next_block_ = 1;
};

std::string name11(const std::string& name, const std::string& type) {
    std::string n = name, t = type;
    n.resize(8, ' ');
    t.resize(3, ' ');
    return n + t;
}

enum class Given { side_order, logical_order, container };

Files run_ta(const TaRow& row, const std::vector<uint8_t>& side_order, Given given, std::string* output = nullptr) {
    test::TempDir dir;
    const char* image = given == Given::container ? "TA.IMD" : "TA.IMG";
    std::vector<uint8_t> logical;
    if (given != Given::side_order) logical = TaImage::to_logical(side_order, row.cylinders);
    switch (given) {
        case Given::side_order: test::write_file(image, side_order); break;
        case Given::logical_order: test::write_file(image, logical); break;
        case Given::container: {
            test::ImdWriter w;
            w.add_plain(logical, 512, 10, 2, static_cast<int>(row.cylinders), 0, test::ImdMode::mfm250);
            w.write(image);
            break;
        }
    }
    auto r = run_flox({std::string("--image=") + image, std::string("--format=") + row.format});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    if (output) *output = r.output;
    Files files = test::files_in(dir.path());
    files.erase(image);
    return files;
}

const Given ALL_GIVEN[] = {Given::side_order, Given::logical_order, Given::container};

TEST(TriumphAdler, EveryEntryIsAFileFromEachKindOfImage) {
    for (const TaRow* row : {&SE510, &ST2}) {
        TaImage disk(*row);
        Files expected;
        expected["LETTER.TXT"] = disk.add(0, name11("LETTER", "TXT"), test::pattern_bytes(3000, 1))[0];
        // Bit 7 of name and type bytes is ignored; a blank type leaves the name alone.
        expected["FOO"] = disk.add(0, name11("F\xCFO", "   "), test::pattern_bytes(100, 2))[0];
        // Another user number, or a deleted entry marked otherwise, is still taken.
        expected["USER3.DOC"] = disk.add(3, name11("USER3", "DOC"), test::pattern_bytes(5000, 3))[0];
        expected["GONE.DOC"] = disk.add(0x10, name11("GONE", "D\xCF" "C"), test::pattern_bytes(10, 4))[0];
        // Characters outside the name set are dropped.
        expected["ABC.X"] = disk.add(0, name11("A B/C", "X*"), test::pattern_bytes(1, 5))[0];
        // Three extents, three files: the later ones under counter names.
        auto big = disk.add(0, name11("BIG", "DAT"), test::pattern_bytes(row->block_size * 40 + 7, 6));
        ASSERT_EQ(big.size(), 3u);
        // An E5h entry ends the directory: what follows it is not read.
        std::vector<uint8_t> bytes = disk.bytes();
        for (const Given given : ALL_GIVEN) {
            SCOPED_TRACE(testing::Message() << row->format << " " << static_cast<int>(given));
            std::vector<uint8_t> with_tail = bytes;
            // An entry behind the end mark.
            uint8_t* tail = with_tail.data() + 2 * TRACK + 32 * 9;
            std::copy_n(disk.bytes().begin() + 2 * TRACK, 32, tail);
            std::string output;
            Files got = run_ta(*row, with_tail, given, &output);
            ASSERT_EQ(got.size(), expected.size() + 3) << output;
            for (const auto& [name, data] : expected) {
                ASSERT_TRUE(got.count(name)) << name << "\n" << output;
                EXPECT_TRUE(got[name] == data) << name;
            }
            ASSERT_TRUE(got.count("BIG.DAT")) << output;
            EXPECT_TRUE(got["BIG.DAT"] == big[0]);
            std::vector<std::string> rest;
            for (const auto& [name, data] : got)
                if (name.rfind("BIG.", 0) == 0 && name != "BIG.DAT") rest.push_back(data);
            ASSERT_EQ(rest.size(), 2u);
            EXPECT_TRUE((rest[0] == big[1] && rest[1] == big[2]) || (rest[0] == big[2] && rest[1] == big[1]));
            EXPECT_EQ(got.count("FLOX-DAMAGE.TXT"), 0u);
        }
    }
}

TEST(TriumphAdler, WorkFilesGoAndTheUsersFilesStay) {
    test::TempDir dir;
    TaImage disk(ST2);
    std::string expected = disk.add(0, name11("NOTE", "TXT"), test::pattern_bytes(2500, 7))[0];
    test::ImdWriter w;
    w.add_plain(disk.logical(), 512, 10, 2, 40, 0, test::ImdMode::mfm250);
    w.write("TA.IMD");
    // The work files' default names are taken by the user's own files.
    test::write_file("DISK.DSQ", std::string("mine 1"));
    test::write_file("DISK.ORD", std::string("mine 2"));
    auto r = run_flox({"--image=TA.IMD", "--format=209"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files files = test::files_in(dir.path());
    EXPECT_EQ(files.size(), 4u) << r.output;
    EXPECT_EQ(files["DISK.DSQ"], "mine 1");
    EXPECT_EQ(files["DISK.ORD"], "mine 2");
    EXPECT_TRUE(files["NOTE.TXT"] == expected);
    EXPECT_NE(r.output.find("Reordering of the disk data..."), std::string::npos) << r.output;
}

TEST(TriumphAdler, ReorderedCopyOfAnImageIsNamedAfterItAndRemoved) {
    test::TempDir dir;
    TaImage disk(SE510);
    std::string expected = disk.add(0, name11("NOTE", "TXT"), test::pattern_bytes(9000, 12))[0];
    test::write_file("MYDISK.IMG", disk.logical());
    test::write_file("MYDISK.ORD", std::string("mine"));
    auto r = run_flox({"--image=MYDISK.IMG", "--format=312"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files files = test::files_in(dir.path());
    EXPECT_EQ(files.size(), 3u) << r.output;
    EXPECT_EQ(files["MYDISK.ORD"], "mine");
    EXPECT_TRUE(files["NOTE.TXT"] == expected);
}

TEST(TriumphAdler, DamagedDirectoriesStayWithinTheDisk) {
    for (const TaRow* row : {&SE510, &ST2}) {
        SCOPED_TRACE(row->format);
        // A directory with no end mark: it ends with its block, and every entry lists the
        // same blocks and blocks beyond the disk.
        TaImage disk(*row);
        disk.add(0, name11("FIRST", "TXT"), test::pattern_bytes(row->block_size * 3, 8));
        for (uint32_t i = 0; i < row->entries; ++i) {
            uint8_t* e = disk.entry(i);
            std::copy_n(disk.entry(0), 32, e);
            e[16 + 3] = 250;  // past the disk's end: the list ends there
            e[16 + 4] = 2;
        }
        std::vector<uint8_t> bytes = disk.bytes();
        // The block after the directory looks like more entries.
        std::copy_n(bytes.begin() + 2 * TRACK, row->block_size, bytes.begin() + static_cast<long>(disk.offset(1)));
        std::string output;
        Files got = run_ta(*row, bytes, Given::side_order, &output);
        EXPECT_EQ(got.size(), row->entries) << output;
        EXPECT_EQ(got["FIRST.TXT"].size(), 3u * row->block_size);
        // Shared blocks go out again, but not more often in all than the disk has blocks.
        uint64_t total = 0;
        for (const auto& [name, data] : got) total += data.size();
        EXPECT_LE(total, 2u * row->cylinders * 2 * TRACK);
        EXPECT_GT(total, 10u * 3 * row->block_size);

        // An entry marked otherwise than E5h over the blocks of a live file: both keep them.
        TaImage shared(*row);
        auto old_copy = shared.add(0x10, name11("OLD", "TXT"), test::pattern_bytes(3 * row->block_size, 10));
        std::copy_n(shared.entry(0), 32, shared.entry(1));
        shared.entry(1)[0] = 0;
        shared.entry(1)[1] = 'N';
        got = run_ta(*row, shared.bytes(), Given::side_order, &output);
        ASSERT_EQ(got.size(), 2u) << output;
        EXPECT_TRUE(got["OLD.TXT"] == old_copy[0]);
        EXPECT_TRUE(got["NLD.TXT"] == old_copy[0]);

        // A user's side-ordered image cut short: the blocks past its end come out as zeros and
        // are reported.
        TaImage small(*row);
        std::string data = test::pattern_bytes(row->block_size * 4, 9);
        small.add(0, name11("CUT", "TXT"), data);
        std::vector<uint8_t> cut = small.bytes();
        cut.resize(small.offset(3) + 100);
        got = run_ta(*row, cut, Given::side_order, &output);
        ASSERT_TRUE(got.count("CUT.TXT")) << output;
        EXPECT_EQ(got["CUT.TXT"].size(), 4u * row->block_size);
        EXPECT_TRUE(got["CUT.TXT"].substr(0, 2 * row->block_size + 100) == data.substr(0, 2 * row->block_size + 100));
        EXPECT_TRUE(got.count("FLOX-DAMAGE.TXT"));
    }
}

TEST(TriumphAdler, EntriesGoOutInDirectoryOrderAndWithinTheBound) {
    for (const TaRow* row : {&SE510, &ST2}) {
        SCOPED_TRACE(row->format);
        // One name, three entries whose extent bytes count down: byte 12 is not read, so the
        // first entry keeps the name and the counter names follow in directory order.
        TaImage disk(*row);
        auto third = disk.add(0, name11("BIG", "DAT"), test::pattern_bytes(row->block_size, 41))[0];
        auto second = disk.add(0, name11("BIG", "DAT"), test::pattern_bytes(row->block_size, 42))[0];
        auto first = disk.add(0, name11("BIG", "DAT"), test::pattern_bytes(row->block_size, 43))[0];
        disk.entry(0)[12] = 2;
        disk.entry(1)[12] = 1;
        disk.entry(2)[12] = 0;
        std::string output;
        Files got = run_ta(*row, disk.bytes(), Given::side_order, &output);
        ASSERT_EQ(got.size(), 3u) << output;
        EXPECT_TRUE(got["BIG.DAT"] == third);
        EXPECT_TRUE(got["BIG.001"] == second);
        EXPECT_TRUE(got["BIG.002"] == first);

        // Every entry of a full directory names blocks 1 to 16, each with another extent
        // byte: blocks go out again, but in all not more than once more than the disk holds.
        TaImage full(*row);
        full.add(0, name11("SAME", "TXT"), test::pattern_bytes(16 * row->block_size, 44));
        for (uint32_t i = 1; i < row->entries; ++i) {
            std::copy_n(full.entry(0), 32, full.entry(i));
            full.entry(i)[12] = static_cast<uint8_t>(row->entries - i);
        }
        got = run_ta(*row, full.bytes(), Given::side_order, &output);
        EXPECT_EQ(got.size(), row->entries) << output;
        EXPECT_EQ(got["SAME.TXT"].size(), 16u * row->block_size);
        const uint64_t disk_size = uint64_t{row->cylinders} * 2 * TRACK;
        EXPECT_LE(test::total_size(got), 2 * disk_size);
    }
}

TEST(TriumphAdler, ZeroByteEndsTheWholeName) {
    struct NameCase {
        std::string name11;
        const char* expected;
    };
    const NameCase cases[] = {
        {std::string("AB\0     ", 8) + "TXT", "AB"},
        {std::string("ABCDEFGH") + std::string("T\0T", 3), "ABCDEFGH.T"},
        {std::string("A\x80" "B     ", 8) + "TXT", "A"},  // bit 7 cleared: a 0 byte
        {std::string("ABCDEFGH") + "TXT", "ABCDEFGH.TXT"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.expected);
        TaImage disk(ST2);
        std::string data = disk.add(0, c.name11, test::pattern_bytes(100, 45))[0];
        std::string output;
        Files got = run_ta(ST2, disk.bytes(), Given::side_order, &output);
        ASSERT_EQ(got.size(), 1u) << output;
        EXPECT_TRUE(got[c.expected] == data) << output;
    }
}

TEST(TriumphAdler, UnreadableSectorsAreReported) {
    {
        // The copy of the floppy holds zeros for the sector, and the report tells of it.
        test::TempDir dir;
        TaImage disk(ST2);
        std::string data = test::pattern_bytes(4000, 11);
        std::string expected = disk.add(0, name11("NOTE", "TXT"), data)[0];
        test::ImdWriter w;
        w.add_plain(disk.logical(), 512, 10, 2, 40, 0, test::ImdMode::mfm250);
        // Block 1 starts at side-order sector 24: cylinder 2, side 0, sector 4.
        w.set_kind(2, 0, 4, test::ImdSector::Kind::bad_crc);
        w.write("TA.IMD");
        auto r = run_flox({"--image=TA.IMD", "--format=209"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        Files files = test::files_in(dir.path());
        EXPECT_TRUE(files.count("FLOX-DAMAGE.TXT")) << r.output;
        EXPECT_EQ(files["NOTE.TXT"].size(), expected.size());
        EXPECT_TRUE(files["NOTE.TXT"].substr(512) == expected.substr(512));
    }
    {
        // BSM100 through the drive: the file that holds the sector is named.
        test::TempDir dir;
        std::vector<uint8_t> image(1600 * 512, 0);
        uint8_t* e = image.data() + 2 * 512;
        std::copy_n("LETTER", 6, e);
        e[17] = 10;
        image[2 * 512 + 506] = 1;
        image[40 * 512 + 16] = 0x00;
        image[40 * 512 + 17] = 0x08;  // 2048 bytes: sectors 40 to 43
        test::ImdWriter w;
        w.add_plain(image, 512, 10, 2, 80, 0, test::ImdMode::mfm250);
        w.set_kind(2, 0, 2, test::ImdSector::Kind::bad_crc);  // sector 42
        w.write("BSM.IMD");
        auto r = run_flox({"--image=BSM.IMD", "--format=313"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        Files files = test::files_in(dir.path());
        EXPECT_EQ(files["LETTER.bsm"].size(), 2048u);
        EXPECT_NE(files["FLOX-DAMAGE.TXT"].find("LETTER.bsm"), std::string::npos) << r.output;
    }
}

// cpmtools lays the disk out from a diskdef of our own; its linear order is side order.
const char DISKDEFS[] =
    "diskdef floxse510\n  seclen 512\n  tracks 160\n  sectrk 10\n  blocksize 4096\n  maxdir 128\n"
    "  skew 0\n  boottrk 2\n  os 2.2\nend\n\n"
    "diskdef floxst2\n  seclen 512\n  tracks 80\n  sectrk 10\n  blocksize 2048\n  maxdir 64\n"
    "  skew 0\n  boottrk 2\n  os 2.2\nend\n";

TEST(TriumphAdler, DisksWrittenByCpmtools) {
    if (!test::have_tool("mkfs.cpm") || !test::have_tool("cpmcp")) GTEST_SKIP() << "cpmtools missing";
    struct ToolCase {
        const TaRow* row;
        const char* diskdef;
    };
    const ToolCase cases[] = {{&SE510, "floxse510"}, {&ST2, "floxst2"}};
    const std::map<std::string, std::string> inputs = {
        {"ONE", test::pattern_bytes(128, 21)},
        {"SHORT", test::pattern_bytes(1000, 22)},
        {"WHOLE", test::pattern_bytes(8192, 23)},
        {"BIG", test::pattern_bytes(30000, 24)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diskdef);
        std::vector<uint8_t> image;
        {
            test::TempDir dir;
            test::write_file("diskdefs", std::string(DISKDEFS));
            std::string names;
            for (const auto& [name, data] : inputs) {
                test::write_file(name + ".DAT", data);
                names += " " + name + ".DAT";
            }
            std::string fmt = std::string(" -f ") + c.diskdef + " ";
            ASSERT_EQ(test::shell("mkfs.cpm" + fmt + "D.IMG && cpmcp" + fmt + "D.IMG" + names + " 0:"), 0);
            std::filesystem::resize_file("D.IMG", static_cast<uintmax_t>(c.row->cylinders) * 2 * TRACK);
            std::string bytes = test::read_file("D.IMG");
            image.assign(bytes.begin(), bytes.end());
        }
        for (const Given given : ALL_GIVEN) {
            SCOPED_TRACE(static_cast<int>(given));
            Files got = run_ta(*c.row, image, given);
            EXPECT_EQ(got.size(), inputs.size());
            for (const auto& [name, data] : inputs) {
                std::string out = name + ".DAT";
                ASSERT_TRUE(got.count(out)) << out;
                size_t unit = c.row->block_size;
                EXPECT_EQ(got[out].size(), (data.size() + unit - 1) / unit * unit) << out;
                EXPECT_TRUE(got[out].substr(0, data.size()) == data) << out;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// BSM100

struct BsmFile {
    std::string name;  // 16 bytes at most
    uint8_t unit;      // first allocation unit: sector unit * 4
    uint16_t length;
};

class BsmImage {
public:
    BsmImage() : image_(1600 * 512, 0) {
        std::string data = test::pattern_bytes(image_.size(), 31);
        std::copy(data.begin(), data.end(), image_.begin());
        for (uint32_t s = 2; s <= 15; ++s) std::fill_n(image_.begin() + s * 512, 512, 0);
    }
    void add(uint32_t sector, uint32_t slot, const BsmFile& f) {
        uint8_t* e = image_.data() + sector * 512 + slot * 32;
        std::fill(e, e + 32, uint8_t{0});
        std::copy(f.name.begin(), f.name.end(), e);
        e[17] = f.unit;
        uint8_t* first = image_.data() + f.unit * 4u * 512;
        first[16] = static_cast<uint8_t>(f.length);
        first[17] = static_cast<uint8_t>(f.length >> 8);
        uint8_t& count = image_[sector * 512 + 506];
        if (slot + 1 > count) count = static_cast<uint8_t>(slot + 1);
    }
    void set_count(uint32_t sector, uint8_t count) { image_[sector * 512 + 506] = count; }
    std::string contents(const BsmFile& f) const {
        size_t sectors = (f.length + 511u) / 512;
        return {reinterpret_cast<const char*>(image_.data()) + f.unit * 4u * 512, sectors * 512};
    }
    const std::vector<uint8_t>& bytes() const { return image_; }

private:
    std::vector<uint8_t> image_;
};

Files run_bsm(const std::vector<uint8_t>& image, std::string* output = nullptr) {
    test::TempDir dir;
    test::write_file("BSM.IMG", image);
    auto r = run_flox({"--image=BSM.IMG", "--format=313"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    if (output) *output = r.output;
    Files files = test::files_in(dir.path());
    files.erase("BSM.IMG");
    return files;
}

// The files the BSM100's parse lists on the disk, each rebuilt from its pieces alone.
std::vector<std::string> rebuilt_bsm(const BsmImage& disk) {
    test::SectorImage copy(0, 0);
    copy.bytes = disk.bytes();
    return test::rebuilt_from_pieces(copy, 313, 512);
}

TEST(TriumphAdler, Bsm100FilesAreWholeSectorsOfTheirLength) {
    BsmImage disk;
    const BsmFile files[] = {
        {"REPORT", 10, 1000},               // two sectors
        {"EXACT", 20, 512},                 // one
        {"EMPTY", 30, 0},                   // none
        {"LONG", 40, 20000},                // pieces of 8 sectors and a last short one
        {"A b/c.d\x81" "EFGHIJKL", 100, 700},   // name characters, 8 kept
        {"  ./", 120, 10},                  // none of them
    };
    disk.add(2, 0, files[0]);
    disk.add(2, 3, files[1]);  // slots 1 and 2 empty (byte 0 is 0)
    disk.add(5, 0, files[2]);
    disk.add(15, 14, files[3]);
    disk.add(9, 0, files[4]);
    disk.add(9, 1, files[5]);
    // A sector whose count is 0 gives nothing, whatever it holds.
    disk.add(7, 0, {"HIDDEN", 60, 100});
    disk.set_count(7, 0);
    std::string output;
    Files got = run_bsm(disk.bytes(), &output);
    const char* names[] = {"REPORT.bsm", "EXACT.bsm", "EMPTY.bsm", "LONG.bsm", "AbcdEFGH.bsm", "NONAME.bsm"};
    ASSERT_EQ(got.size(), 6u) << output;
    for (size_t i = 0; i < 6; ++i) {
        ASSERT_TRUE(got.count(names[i])) << names[i] << "\n" << output;
        EXPECT_TRUE(got[names[i]] == disk.contents(files[i])) << names[i];
    }
    EXPECT_EQ(rebuilt_bsm(disk), test::sorted_contents(got));
    EXPECT_EQ(got["REPORT.bsm"].size(), 1024u);
    EXPECT_EQ(got["EXACT.bsm"].size(), 512u);
    EXPECT_EQ(got["EMPTY.bsm"].size(), 0u);
}

// A file whose first sector a short image lacks has no length: nothing of it is made up.
TEST(TriumphAdler, Bsm100FileBeyondAShortImageIsEmpty) {
    BsmImage disk;
    disk.add(2, 0, {"NEAR", 20, 1000});
    disk.add(2, 1, {"FAR", 100, 1000});  // sector 400
    std::vector<uint8_t> image(disk.bytes().begin(), disk.bytes().begin() + 200 * 512);
    Files got = run_bsm(image);
    ASSERT_TRUE(got.count("NEAR.bsm") && got.count("FAR.bsm"));
    EXPECT_TRUE(got["NEAR.bsm"] == disk.contents({"NEAR", 20, 1000}));
    EXPECT_EQ(got["FAR.bsm"].size(), 0u);
}

TEST(TriumphAdler, Bsm100HostileDirectoryStaysWithinTheDisk) {
    BsmImage disk;
    // Every directory sector claims 255 entries; every entry the longest file at the last unit.
    for (uint32_t s = 2; s <= 15; ++s) {
        for (uint32_t i = 0; i < 15; ++i) disk.add(s, i, {"X", 255, 0xFFFF});
        disk.set_count(s, 255);
    }
    std::string output;
    Files got = run_bsm(disk.bytes(), &output);
    EXPECT_EQ(got.size(), 14u * 15) << output;
    uint64_t total = 0;
    for (const auto& [name, data] : got) total += data.size();
    EXPECT_LE(total, 1600u * 512);
    EXPECT_TRUE(got["X.bsm"] == disk.contents({"X", 255, 0xFFFF}));
    EXPECT_EQ(rebuilt_bsm(disk), test::sorted_contents(got));
}

}  // namespace
