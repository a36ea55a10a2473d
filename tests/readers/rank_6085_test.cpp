// Rank 6085 area runs, Rank 6030/40 directories of counted blocks and Rank 640/645 chains,
// each laid out by a small fixture writer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "imd_writer.h"
#include "shell/headless_screen.h"
#include "sector_image.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

Files outputs(const test::TempDir& dir) {
    Files files = test::files_in(dir.path());
    files.erase("in.img");
    files.erase("FLOX-DAMAGE.TXT");
    return files;
}

using test::total_size;

// ---- Rank 6085 ----

struct Area {
    uint16_t kind;         // 0408h: a document
    std::string name;      // in the second sector, offset 34
    uint16_t sectors;      // length
};

// The area run from first; returns the image (sectors in logical order).
class AreaDisk {
public:
    AreaDisk(size_t sectors, uint32_t first) : bytes_(sectors * 512, 0), at_(first) {}

    // Returns what the document file holds: every sector of the area.
    std::string add(const Area& a) {
        uint8_t* h = sector(at_);
        std::string fill = test::pattern_bytes(static_cast<size_t>(a.sectors) * 512, at_);
        std::memcpy(h, fill.data(), fill.size());
        h[258] = static_cast<uint8_t>((a.sectors - 1) >> 8);
        h[259] = static_cast<uint8_t>(a.sectors - 1);
        h[264] = 1;
        h[265] = 0;
        h[268] = static_cast<uint8_t>(a.kind);
        h[269] = static_cast<uint8_t>(a.kind >> 8);
        if (a.sectors > 1) {
            uint8_t* second = sector(at_ + 1);
            std::memset(second + 34, 0, 40);
            std::memcpy(second + 34, a.name.c_str(), a.name.size() + 1);
        }
        std::string written(reinterpret_cast<const char*>(h), static_cast<size_t>(a.sectors) * 512);
        at_ += a.sectors;
        return written;
    }
    void end() { std::memset(sector(at_) + 264, 0, 2); }
    uint8_t* sector(uint32_t n) { return bytes_.data() + static_cast<size_t>(n) * 512; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    uint32_t at() const { return at_; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t at_;
};

// A run with a document, a non-document area and a one-sector document (its name from the
// next area's first sector, as the reader reads sector L + 1 all the same).
struct AreaRun {
    AreaDisk disk;
    Files expected;
    AreaRun(size_t sectors, uint32_t first) : disk(sectors, first) {
        expected["Contract.vpt"] = disk.add({0x0408, "Contract 12/B", 5});
        disk.add({0x0308, "NOTADOC", 3});
        disk.add({0x0408, "", 1});
        expected["_.vpt"] = disk.add({0x0408, "** !!", 2});
        disk.end();
    }
};

TEST(Rank6085, AreasOfThe35InchDisk) {
    test::TempDir dir;
    AreaRun run(2880, 36);
    test::write_file("in.img", run.disk.bytes());
    auto r = test::run_flox({"--image=in.img", "--format=320"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = outputs(dir);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got["Contract.vpt"], run.expected["Contract.vpt"]);
    EXPECT_EQ(total_size(got), (5 + 1 + 2) * 512u);
    EXPECT_EQ(test::rebuilt_from_pieces(run.disk.bytes(), 320, 512), test::sorted_contents(got));
}

// The 5,25-inch disk: an image of cylinders 1 to 39, an image of all 40 cylinders and the
// floppy in the drive give the same files.
TEST(Rank6085, FiveInchImagesFromCylinderOneOrZeroAndTheDrive) {
    AreaRun run(702, 0);
    std::vector<uint8_t> from_one = run.disk.bytes();
    std::vector<uint8_t> from_zero(18 * 512 + from_one.size(), 0xCC);
    std::copy(from_one.begin(), from_one.end(), from_zero.begin() + 18 * 512);
    for (int source = 0; source < 3; ++source) {
        SCOPED_TRACE(source);
        test::TempDir dir;
        test::RunResult r;
        if (source < 2) {
            test::write_file("in.img", source == 0 ? from_one : from_zero);
            r = test::run_flox({"--image=in.img", "--format=217"});
        } else {
            test::install_fake_drive().load_image(from_zero, 512, 9, 2, 1);
            r = test::run_flox({"A:", "/217"});
        }
        EXPECT_EQ(r.code, 0) << r.output;
        Files got = outputs(dir);
        EXPECT_EQ(got.size(), 3u);
        EXPECT_EQ(got["Contract.vpt"], run.expected["Contract.vpt"]);
        EXPECT_EQ(total_size(got), (5 + 1 + 2) * 512u);
        if (source < 2) {
            EXPECT_EQ(test::rebuilt_from_pieces(source == 0 ? from_one : from_zero, 217, 512), test::sorted_contents(got));
        }
    }
}

TEST(Rank6085, RunsThatEndEarlyOrRunPastTheDisk) {
    struct Case {
        const char* what;
        uint16_t length_word;  // at 258 of the first area
        size_t image_sectors;
        size_t files;
        size_t bytes;
    };
    const Case cases[] = {
        {"length word FFFFh", 0xFFFF, 2880, 0, 0},
        {"area past the disk's end", 0x7FFF, 2880, 1, (2880 - 36) * 512u},
        {"short image", 0x0010, 40, 1, 4 * 512u},
        {"empty image", 0x0010, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        AreaDisk disk(2880, 36);
        disk.add({0x0408, "BIG", 17});
        disk.end();
        disk.sector(36)[258] = static_cast<uint8_t>(c.length_word >> 8);
        disk.sector(36)[259] = static_cast<uint8_t>(c.length_word);
        disk.bytes().resize(c.image_sectors * 512);
        test::write_file("in.img", disk.bytes());
        auto r = test::run_flox({"--image=in.img", "--format=320"});
        // An empty image holds no disk: a failure; the others end cleanly.
        if (c.image_sectors == 0)
            EXPECT_EQ(r.code, 1) << r.output;
        else
            EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        Files got = outputs(dir);
        EXPECT_EQ(got.size(), c.files);
        EXPECT_EQ(total_size(got), c.bytes);
    }
}

// ---- Rank 6030/40 ----

struct FlatFile {
    std::string name;  // 8 bytes
    std::string data;
    uint16_t start = 0;  // set by the writer
};

class FlatDisk {
public:
    FlatDisk() : bytes_(1440 * 512, 0) {}
    // Blocks of up to 510 bytes from start; returns the entry.
    uint8_t* add(size_t slot, const std::string& name, const std::string& data, uint16_t length_field) {
        uint8_t* e = entry(slot);
        std::memcpy(e, name.data(), std::min<size_t>(name.size(), 8));
        e[26] = static_cast<uint8_t>(next_);
        e[27] = static_cast<uint8_t>(next_ >> 8);
        e[28] = static_cast<uint8_t>(length_field);
        e[29] = static_cast<uint8_t>(length_field >> 8);
        for (size_t at = 0; at < data.size(); at += 510) {
            std::string piece = data.substr(at, 510);
            uint8_t* b = block(next_++);
            b[0] = static_cast<uint8_t>(piece.size());
            b[1] = static_cast<uint8_t>(piece.size() >> 8);
            std::memcpy(b + 2, piece.data(), piece.size());
        }
        return e;
    }
    uint8_t* entry(size_t slot) { return bytes_.data() + (11 + slot / 16) * 512 + slot % 16 * 32; }
    uint8_t* block(uint32_t b) { return bytes_.data() + (b + 16u) * 512; }
    void store() const { test::write_file("in.img", bytes_); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t next_ = 30;
};

TEST(Rank6030, FilesNamesAndLengths) {
    test::TempDir dir;
    FlatDisk disk;
    std::string report = test::pattern_bytes(1500, 1);
    disk.add(0, "REPORT  ", report, 1500);
    // The last block says more than the length leaves: the length holds.
    std::string memo = test::pattern_bytes(700, 2);
    disk.add(1, "MEMO", memo, 600);
    // Entries whose first byte is a blank, a control character or 80h and above are passed
    // over, whatever their start block says.
    for (uint8_t first : {uint8_t{' '}, uint8_t{0x05}, uint8_t{0x80}, uint8_t{0xE5}}) {
        uint8_t* e = disk.add(2 + first % 7, "XSKIPPED", "x", 1);
        e[0] = first;
        e[26] = 0xFF;
        e[27] = 0xFF;
    }
    disk.add(20, "EMPTY", "", 0);
    disk.add(21, "\x7F\x7F", "odd", 3);
    // Longer than its blocks: the file ends at the first block of count 0.
    disk.add(40, "SHORT", "abc", 9000);
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=309"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files want = {{"REPORT.604", report},  {"MEMO.604", memo.substr(0, 600)}, {"EMPTY.604", ""},
                  {"_.604", "odd"},         {"SHORT.604", "abc"}};
    EXPECT_EQ(outputs(dir), want);
    EXPECT_EQ(test::rebuilt_from_pieces(disk.bytes(), 309, 512), test::sorted_contents(outputs(dir)));
}

TEST(Rank6030, StartBeyondTheDiskEndsTheReader) {
    test::TempDir dir;
    FlatDisk disk;
    disk.add(0, "FIRST", "one", 3);
    uint8_t* e = disk.add(1, "LAST", "two", 3);
    e[26] = 0x91;  // 1425
    e[27] = 0x05;
    disk.add(2, "NEVER", "three", 5);
    // 1423: the last sector of the disk; 1424 lies just past it, so nothing is read.
    FlatDisk edge;
    uint8_t* last = edge.add(0, "EDGE", "", 60000);
    last[26] = 0x8F;
    last[27] = 0x05;
    uint8_t* past = edge.add(1, "PAST", "", 60000);
    past[26] = 0x90;
    past[27] = 0x05;
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=309"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(outputs(dir), (Files{{"FIRST.604", "one"}}));

    test::TempDir second;
    edge.block(1423)[0] = 0xFF;
    edge.block(1423)[1] = 0xFF;
    edge.store();
    r = test::run_flox({"--image=in.img", "--format=309"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_EQ(outputs(second)["EDGE.604"].size(), 510u);
    EXPECT_EQ(outputs(second)["PAST.604"].size(), 0u);
}

// The walk reads each block's count before the file is made: a block that does not read
// is still charged to the file that holds it, whose bytes the data error keeps.
TEST(Rank6030, ADamagedBlockIsChargedToItsFile) {
    test::TempDir dir;
    FlatDisk disk;
    std::string report = test::pattern_bytes(1500, 1);
    disk.add(0, "REPORT", report, 1500);  // blocks 30 to 32: sectors 46 to 48
    std::string memo = test::pattern_bytes(300, 2);
    disk.add(1, "MEMO", memo, 300);
    test::ImdWriter imd;
    imd.add_plain(disk.bytes(), 512, 9, 2, 80, 1, test::ImdMode::mfm250);
    imd.set_kind(2, 1, 3, test::ImdSector::Kind::bad_crc);  // sector 47
    imd.write("in.imd");
    auto r = test::run_flox({"--image=in.imd", "--format=309"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files got = test::files_in(dir.path());
    const std::string damage = got["FLOX-DAMAGE.TXT"];
    EXPECT_EQ(got["REPORT.604"], report);
    EXPECT_EQ(got["MEMO.604"], memo);
    EXPECT_NE(damage.find("REPORT.604"), std::string::npos) << damage;
    EXPECT_EQ(damage.find("MEMO.604"), std::string::npos) << damage;
}

// ---- Rank 640/645 ----

struct Ts {
    uint8_t track, sector;
};

class ChainDisk {
public:
    ChainDisk() : bytes_(640 * 256, 0) {
        std::memcpy(label(), "RANK DISK 1", 11);
        label()[11] = 18;
        label()[12] = 1;
    }
    uint8_t* sector(Ts a) { return bytes_.data() + (a.track * 16u + a.sector - 1u) * 256; }
    uint8_t* label() { return sector({17, 1}); }
    uint8_t* entry(Ts directory, size_t i) { return sector(directory) + 8 + 19 * i; }
    // A file in entry i of a directory sector; data sectors from track 2 on, laid backwards.
    void add(Ts directory, size_t i, const std::string& name, const std::string& data) {
        uint8_t* e = entry(directory, i);
        e[0] = 1;
        std::memset(e + 1, ' ', 12);
        std::memcpy(e + 1, name.data(), std::min<size_t>(name.size(), 12));
        size_t count = data.empty() ? 1 : (data.size() + 247) / 248;
        std::vector<Ts> chain;
        for (size_t k = 0; k < count; ++k) chain.push_back(address(next_ + count - 1 - k));
        next_ += count;
        e[13] = chain[0].track;
        e[14] = chain[0].sector;
        for (size_t k = 0; k < count; ++k) {
            uint8_t* s = sector(chain[k]);
            std::string piece = data.substr(std::min(k * 248, data.size()), 248);
            s[4] = static_cast<uint8_t>(piece.size());
            std::memcpy(s + 8, piece.data(), piece.size());
            Ts next = k + 1 < count ? chain[k + 1] : Ts{0, 0};
            s[2] = next.track;
            s[3] = next.sector;
        }
    }
    Ts first_data(Ts directory, size_t i) { return {entry(directory, i)[13], entry(directory, i)[14]}; }
    void store() const { test::write_file("in.img", bytes_); }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    static Ts address(size_t n) { return {static_cast<uint8_t>(n / 16), static_cast<uint8_t>(n % 16 + 1)}; }
    std::vector<uint8_t> bytes_;
    size_t next_ = 32;
};

const Ts DIR1 = {18, 1}, DIR2 = {18, 5};

// Two directory sectors; files of several sectors, a fallback name, entries passed over.
ChainDisk standard_disk(Files& expected) {
    ChainDisk disk;
    std::string big = test::pattern_bytes(248 * 3 + 10, 1);
    disk.add(DIR1, 0, "LETTER.DOC", big);
    disk.add(DIR1, 1, "Minutes 1988", test::pattern_bytes(248, 2));
    disk.add(DIR1, 2, "   blank", "not a file");  // byte 1 is a blank: no file
    disk.add(DIR1, 3, ". .", "fallback");        // no name characters
    disk.sector(DIR1)[2] = DIR2.track;
    disk.sector(DIR1)[3] = DIR2.sector;
    disk.add(DIR2, 0, "SECOND", "in the second sector");
    disk.entry(DIR2, 0)[0] = 0;  // the first entry counts even so
    disk.add(DIR2, 1, "AFTER", "after");
    disk.entry(DIR2, 2)[0] = 0;
    disk.add(DIR2, 3, "NEVER", "the scan stopped before");
    disk.entry(DIR2, 3)[0] = 0;
    disk.entry(DIR2, 2)[1] = 'Z';
    expected = {{"LETTERDO.645", big},
                {"Minutes1.645", test::pattern_bytes(248, 2)},
                {"D1F3.645", "fallback"},
                {"SECOND.645", "in the second sector"},
                {"AFTER.645", "after"}};
    return disk;
}

TEST(Rank640, DirectoryChainEntriesAndFiles) {
    test::TempDir dir;
    Files expected;
    standard_disk(expected).store();
    auto r = test::run_flox({"--image=in.img", "--format=207"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(outputs(dir), expected);
    EXPECT_NE(r.output.find("RANK DISK 1"), std::string::npos);
}

TEST(Rank640, FloppyInTheDriveWithAnUnreadableSector) {
    test::TempDir dir;
    Files expected;
    ChainDisk disk = standard_disk(expected);
    auto& drive = test::install_fake_drive();
    drive.load_image(disk.bytes(), 256, 16, 1, 1);
    // The second sector of LETTER.DOC cannot be read: that file ends before it.
    Ts first = disk.first_data(DIR1, 0);
    const uint8_t* s = disk.sector(first);
    Ts second = {s[2], s[3]};
    drive.sectors[{second.track, 0, second.sector}].status = 4;
    auto r = test::run_flox({"A:", "/207"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = outputs(dir);
    expected["LETTERDO.645"] = expected["LETTERDO.645"].substr(0, 248);
    EXPECT_EQ(got, expected);
    EXPECT_NE(r.output.find("Reading error from the medium."), std::string::npos);
    EXPECT_TRUE(test::files_in(dir.path()).count("FLOX-DAMAGE.TXT"));
}

TEST(Rank640, DamagedChains) {
    struct Case {
        const char* what;
        void (*damage)(ChainDisk&);
        const char* message;
    };
    const Case cases[] = {
        // A data sector that names itself: the file ends before it.
        {"self link",
         [](ChainDisk& d) {
             Ts a = d.first_data(DIR1, 0);
             d.sector(a)[2] = a.track;
             d.sector(a)[3] = a.sector;
         },
         "Reading error from the medium."},
        // The last sector leads back to the first.
        {"loop",
         [](ChainDisk& d) {
             Ts a = d.first_data(DIR1, 1);
             Ts other = d.first_data(DIR1, 0);
             d.sector(a)[2] = other.track;
             d.sector(a)[3] = other.sector;
         },
         nullptr},
        // Track 40 and sector 0 lie outside the disk.
        {"off the disk",
         [](ChainDisk& d) {
             d.entry(DIR1, 0)[13] = 40;
             d.entry(DIR1, 1)[14] = 0;
         },
         "Error computing sectors/tracks."},
        // The directory chain comes back to its first sector.
        {"directory loop",
         [](ChainDisk& d) {
             d.sector(DIR2)[2] = DIR1.track;
             d.sector(DIR2)[3] = DIR1.sector;
         },
         nullptr},
        // A label that sends the directory off the disk.
        {"label off the disk", [](ChainDisk& d) { d.label()[11] = 0x90; }, "Error computing sectors/tracks."},
        // Every entry on one chain of the whole disk.
        {"shared chain",
         [](ChainDisk& d) {
             for (size_t i = 0; i < 13; ++i) {
                 d.entry(DIR1, i)[0] = 1;
                 d.entry(DIR1, i)[1] = 'A';
                 d.entry(DIR1, i)[13] = 0;
                 d.entry(DIR1, i)[14] = 1;
             }
             for (size_t n = 0; n < 640; ++n) {
                 uint8_t* s = d.bytes().data() + n * 256;
                 if (n == 17 * 16 || n == 18 * 16 || n == 18 * 16 + 4) continue;
                 s[4] = 248;
                 s[2] = static_cast<uint8_t>((n + 1) % 640 / 16);
                 s[3] = static_cast<uint8_t>((n + 1) % 640 % 16 + 1);
             }
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        Files expected;
        ChainDisk disk = standard_disk(expected);
        c.damage(disk);
        disk.store();
        auto r = test::run_flox({"--image=in.img", "--format=207"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        if (c.message) {
            EXPECT_NE(r.output.find(c.message), std::string::npos);
        }
        EXPECT_LE(total_size(outputs(dir)), 640u * 248);
    }
}

// Disk after disk in the menu's loop: the fallback name carries the disk number in
// decimal, so the tenth disk still gives a valid name.
class Rank640Disks : public test::HeadlessScreen {};

TEST_F(Rank640Disks, FallbackNamesPastTheNinthDisk) {
    test::TempDir dir;
    ChainDisk disk;
    disk.add(DIR1, 0, ".", "nameless");
    disk.store();
    run_state.image_mode = 1;
    run_state.image_name = "in.img";
    for (int d = 2; d <= 10; ++d) {
        console->push_key('y');  // another floppy
        console->push_key(' ');  // the disk is in
        console->push_keys("in.img\r");
    }
    console->push_key('n');
    exit_code_of([] { run_loop(7, 1); });
    Files got = outputs(dir);
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(got["D1F1.645"], "nameless");
    EXPECT_EQ(got["D9F1.645"], "nameless");
    EXPECT_EQ(got["D10F1.645"], "nameless");
}

}  // namespace
