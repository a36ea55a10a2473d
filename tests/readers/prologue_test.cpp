// Prologue disks laid out by a fixture writer: directory groups of a name table and 32
// entries, 4 KB block runs (640 KB) or extents of allocation units (1.2 and 1.44 MB).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imd_writer.h"
#include "sector_image.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

using test::total_size;

class PrologueDisk {
public:
    // hd: 512-byte sectors, groups from sector 3 without gaps; else the 640 KB layout.
    PrologueDisk(bool hd, uint32_t sectors) : hd_(hd), bytes_(sectors * (hd ? 512u : 256u), 0) {
        std::memcpy(name(0), "MYLABEL\0", 8);
        // Sector 13 of the 640 KB disk is no group's: noise there must not matter.
        if (!hd) std::memset(bytes_.data() + 13 * 256, 0x41, 256);
    }
    uint8_t* group(size_t g) {
        if (hd_) return bytes_.data() + 3 * 512 + 2304 * g;
        return bytes_.data() + (g == 0 ? 4 : 14 + 9 * (g - 1)) * 256;
    }
    uint8_t* name(size_t n) { return group(n / 32) + 8 * (n % 32); }
    uint8_t* entry(size_t n) { return group(n / 32) + 256 + 64 * (n % 32); }
    uint8_t* sector(uint32_t s) { return bytes_.data() + s * (hd_ ? 512u : 256u); }
    void set_name(size_t n, const std::string& text, const std::string& extension = "") {
        std::memset(name(n), 0, 8);
        std::memcpy(name(n), text.data(), std::min<size_t>(text.size(), 8));
        entry(n)[0] = 1;
        std::memcpy(entry(n) + 1, extension.data(), std::min<size_t>(extension.size(), 3));
    }
    // 640 KB: a run of blocks from block first; returns the data.
    std::string add_run(size_t n, const std::string& text, uint8_t first, uint8_t blocks) {
        set_name(n, text);
        entry(n)[7] = blocks;
        entry(n)[9] = first;
        std::string data = test::pattern_bytes(blocks * 4096u, static_cast<uint32_t>(n));
        put(first * 16u, data);
        return data;
    }
    // hd: extents (unit, pieces of 4 KB written there); returns the data.
    std::string add_extents(size_t n, const std::string& text, const std::string& extension,
                            const std::vector<std::pair<uint16_t, int>>& extents, uint32_t unit_sectors) {
        set_name(n, text, extension);
        std::string all;
        for (size_t i = 0; i < extents.size(); ++i) {
            uint8_t* e = entry(n) + 8 + 3 * i;
            e[0] = static_cast<uint8_t>(extents[i].first >> 8);
            e[1] = static_cast<uint8_t>(extents[i].first);
            e[2] = i + 1 < extents.size() ? 1 : 0;
            std::string data = test::pattern_bytes(extents[i].second * 4096u, static_cast<uint32_t>(n * 100 + i));
            // Only the last piece of an extent shorter than 8 pieces begins E5h E5h: it ends the extent.
            for (size_t k = 0; k < data.size(); k += 4096)
                if (data[k] == '\xE5') data[k] = 'E';
            if (extents[i].second < 8) data[data.size() - 4096] = data[data.size() - 4095] = '\xE5';
            put(unit_sectors * extents[i].first + 1, data);
            all += data;
        }
        return all;
    }
    void set_units(uint16_t units) {
        sector(1)[0] = static_cast<uint8_t>(units);
        sector(1)[1] = static_cast<uint8_t>(units >> 8);
    }
    void store() const { test::write_file("in.img", bytes_); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    // Data from sector s on, as far as the disk goes.
    void put(uint32_t s, const std::string& data) {
        size_t at = static_cast<size_t>(s) * (hd_ ? 512u : 256u);
        if (at >= bytes_.size()) return;
        std::memcpy(bytes_.data() + at, data.data(), std::min(data.size(), bytes_.size() - at));
    }

    bool hd_;
    std::vector<uint8_t> bytes_;
};

TEST(Prologue640, BlockRunsAcrossGroups) {
    test::TempDir dir;
    PrologueDisk disk(false, 2560);
    std::string lettre = disk.add_run(1, "LETTRE", 10, 3);
    std::string memo = disk.add_run(2, "MEMO 2", 20, 1);
    disk.add_run(3, "EMPTY", 0, 0);
    std::string none = disk.add_run(4, "-- --", 30, 1);
    // Entry 5 has no name: not a file; entries of group 1 follow on.
    std::memcpy(disk.name(32), "SECOND", 6);
    std::string second = disk.add_run(33, "IN GRP1", 40, 2);
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=109"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = test::files_made(dir);
    EXPECT_EQ(got, (Files{{"LETTRE", lettre}, {"MEMO2", memo}, {"EMPTY", ""}, {"_", none},
                          {"SECOND", ""}, {"INGRP1", second}}));
    EXPECT_NE(r.output.find("MYLABEL"), std::string::npos);
    EXPECT_EQ(test::rebuilt_from_pieces(disk.bytes(), 109, 256), test::sorted_contents(got));
}

TEST(Prologue640, RunsPastTheDiskOrSharedGoOutOnce) {
    test::TempDir dir;
    PrologueDisk disk(false, 2560);
    std::string first = disk.add_run(1, "FIRST", 150, 10);  // blocks 150-159 lie on the disk, 160 on not
    for (size_t n = 2; n < 32; ++n) disk.add_run(n, "SAME" + std::to_string(n), 150, 255);
    disk.store();
    auto r = test::run_flox({"--image=in.img", "--format=109"});
    EXPECT_EQ(r.code, 0) << r.output;
    Files got = test::files_made(dir);
    EXPECT_EQ(got.size(), 31u);
    EXPECT_EQ(got["FIRST"].size(), 10u * 4096);
    EXPECT_EQ(total_size(got), 10u * 4096);
}

// W = 300 on the 1.2 MB disk: 8-sector units, unit 5 at sector 41.
TEST(PrologueHd, ExtentsPiecesAndGroups) {
    for (const char* format : {"108", "328"}) {
        SCOPED_TRACE(format);
        test::TempDir dir;
        bool big = std::string(format) == "328";
        uint32_t sectors = big ? 2880 : 2400;
        uint16_t units = big ? 360 : 300;
        PrologueDisk disk(true, sectors);
        disk.set_units(units);
        std::string report = disk.add_extents(1, "REPORT", "TXT", {{5, 1}, {40, 2}, {100, 1}}, 8);
        // An extent of more than 8 pieces: only 64 sectors are taken.
        std::string big_file = disk.add_extents(2, "BIG", "DAT", {{200, 9}}, 8).substr(0, 8 * 4096);
        // A piece that begins E5h E5h ends its extent, and is written.
        std::string marked = disk.add_extents(3, "MARKED", "", {{300 - 30, 3}}, 8);
        uint8_t* piece = disk.sector(8 * 270 + 1 + 8);
        piece[0] = piece[1] = 0xE5;
        marked = marked.substr(0, 8192);
        std::memcpy(&marked[4096], piece, 2);
        disk.set_name(4, "UNUSED", "XX");  // bytes 8 and 9 both 0: no file
        for (size_t n = 5; n < 32; ++n) disk.entry(n)[0] = 1;
        std::memcpy(disk.name(32), "GROUP1", 6);
        disk.entry(32)[0] = 1;
        std::string odd = disk.add_extents(33, "ODD", "A-B", {{2, 1}}, 8);
        disk.store();
        auto r = test::run_flox({"--image=in.img", std::string("--format=") + format});
        EXPECT_EQ(r.code, 0) << r.output;
        Files want = {{"REPORT.TXT", report}, {"BIG.DAT", big_file}, {"MARKED", marked}, {"ODD.AB", odd}};
        Files got = test::files_made(dir);
        for (const auto& [name, data] : want)
            EXPECT_TRUE(got[name] == data) << name << ": " << got[name].size() << " bytes, not " << data.size();
        EXPECT_EQ(got.size(), want.size());
        EXPECT_EQ(test::rebuilt_from_pieces(disk.bytes(), std::stoi(format), 512), test::sorted_contents(got));
    }
}

// The walk reads each piece's first bytes before the file is made: a sector of it that
// does not read is still charged to the file, whose bytes the data error keeps.
TEST(PrologueHd, ADamagedPieceIsChargedToItsFile) {
    test::TempDir dir;
    PrologueDisk disk(true, 2400);
    disk.set_units(300);
    std::string report = disk.add_extents(1, "REPORT", "TXT", {{5, 1}}, 8);  // sectors 41 to 48
    std::string memo = disk.add_extents(2, "MEMO", "TXT", {{6, 1}}, 8);
    test::ImdWriter imd;
    imd.add_plain(disk.bytes(), 512, 15, 2, 80, 1, test::ImdMode::mfm500);
    imd.set_kind(1, 0, 13, test::ImdSector::Kind::bad_crc);  // sector 42
    imd.write("in.imd");
    auto r = test::run_flox({"--image=in.imd", "--format=108"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files got = test::files_in(dir.path());
    const std::string damage = got["FLOX-DAMAGE.TXT"];
    EXPECT_TRUE(got["REPORT.TXT"] == report);
    EXPECT_TRUE(got["MEMO.TXT"] == memo);
    EXPECT_NE(damage.find("REPORT.TXT"), std::string::npos) << damage;
    EXPECT_EQ(damage.find("MEMO.TXT"), std::string::npos) << damage;
}

// An unused entry (byte 0 = 0) ends its group on the 1.2 MB disk, the whole disk on the 1.44 MB.
TEST(PrologueHd, ZeroEntryEndsTheGroupOrTheDisk) {
    for (const char* format : {"108", "328"}) {
        SCOPED_TRACE(format);
        test::TempDir dir;
        bool big = std::string(format) == "328";
        PrologueDisk disk(true, big ? 2880 : 2400);
        disk.set_units(300);
        uint32_t unit = big ? 9 : 8;
        std::string one = disk.add_extents(1, "ONE", "", {{10, 1}}, unit);
        disk.add_extents(3, "SKIPPED", "", {{12, 1}}, unit);  // after the zero entry 2
        std::memcpy(disk.name(32), "G1", 2);
        disk.entry(32)[0] = 1;
        std::string later = disk.add_extents(33, "LATER", "", {{14, 1}}, unit);
        std::memcpy(disk.name(64), "G2", 2);
        disk.entry(64)[0] = 1;
        std::string even = disk.add_extents(70, "EVEN", "", {{16, 1}}, unit);
        disk.entry(65)[0] = 0;  // group 2 ends at once
        disk.store();
        auto r = test::run_flox({"--image=in.img", std::string("--format=") + format});
        EXPECT_EQ(r.code, 0) << r.output;
        if (big)
            EXPECT_EQ(test::files_made(dir), (Files{{"ONE", one}}));
        else
            EXPECT_EQ(test::files_made(dir), (Files{{"ONE", one}, {"LATER", later}}));
    }
}

TEST(PrologueHd, DamagedUnitsAndExtents) {
    struct Case {
        const char* what;
        void (*damage)(PrologueDisk&);
        size_t files;
    };
    const Case cases[] = {
        {"no units", [](PrologueDisk& d) { d.set_units(0); }, 0},
        // Read unsigned: FFFFh units of a 2400-sector disk are less than a sector each.
        {"unit count FFFFh", [](PrologueDisk& d) { d.set_units(0xFFFF); }, 0},
        {"more units than sectors", [](PrologueDisk& d) { d.set_units(2401); }, 0},
        // Eighteen extents naming one unit, and every entry naming the same.
        {"shared extents",
         [](PrologueDisk& d) {
             for (size_t n = 1; n < 32; ++n) {
                 d.set_name(n, "F" + std::to_string(n));
                 for (size_t i = 0; i < 18; ++i) {
                     uint8_t* e = d.entry(n) + 8 + 3 * i;
                     e[0] = 0;
                     e[1] = 7;
                     e[2] = 1;
                 }
             }
         },
         31},
        // Units beyond the disk's end.
        {"unit 7FFFh", [](PrologueDisk& d) { d.entry(1)[8] = 0xFF; d.entry(1)[9] = 0xFF; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        PrologueDisk disk(true, 2400);
        disk.set_units(300);
        disk.add_extents(1, "ONE", "", {{10, 1}}, 8);
        c.damage(disk);
        disk.store();
        auto r = test::run_flox({"--image=in.img", "--format=108"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        Files got = test::files_made(dir);
        EXPECT_EQ(got.size(), c.files);
        EXPECT_LE(total_size(got), 8u * 2400 * 512);
    }
}

TEST(Prologue, ShortAndEmptyImages) {
    for (const char* format : {"109", "108", "328"}) {
        for (size_t size : {0u, 700u, 4096u}) {
            SCOPED_TRACE(std::string(format) + " " + std::to_string(size));
            test::TempDir dir;
            PrologueDisk disk(std::string(format) != "109", 2880);
            disk.set_units(300);
            disk.store();
            std::string image = test::read_file("in.img");
            test::write_file("in.img", image.substr(0, size));
            auto r = test::run_flox({"--image=in.img", std::string("--format=") + format});
            // An empty image holds no disk: a failure; a short one ends cleanly.
            if (size == 0)
                EXPECT_EQ(r.code, 1) << r.output;
            else
                EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        }
    }
}

}  // namespace
