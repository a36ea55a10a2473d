// Olivetti ETV/WP readers end to end: disks of the four families laid out by a fixture
// writer (2:1 interleave, CP/M-like directory) and by cpmtools go in, as plain images and as
// ImageDisk containers read through the drive; the files are compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "imd_writer.h"
#include "sector_image.h"
#include "support.h"

using test::run_flox;

namespace {

constexpr uint32_t SECTOR = 256;
const uint8_t INTERLEAVE[32] = {1,  3,  5,  7,  9,  11, 13, 15, 2,  4,  6,  8,  10, 12, 14, 16,
                                17, 19, 21, 23, 25, 27, 29, 31, 18, 20, 22, 24, 26, 28, 30, 32};

struct Family {
    const char* format;
    uint32_t sectors;  // in the image
    uint32_t block_size;
    bool wide;         // 16-bit block numbers
    bool joined;       // extents of a file joined
    std::function<uint32_t(uint32_t, uint32_t)> at;  // image sector of sector k of block b
};

uint32_t etv300_at(uint32_t b, uint32_t k, uint32_t first_track) {
    uint32_t n = 4 * b + k, p = n % 18;
    return 18 * (n / 18 + first_track) + (p < 9 ? 2 * p + 1 : 2 * p - 16) - 1;
}

// Images of the ETV 300 begin with the diskette's track 1, or (a copy of it all) track 0.
const Family ETV300 = {"216", 39 * 18, 1024, false, true, [](uint32_t b, uint32_t k) { return etv300_at(b, k, 1); }};
const Family ET115 = {"220", 39 * 18, 1024, false, true, [](uint32_t b, uint32_t k) { return etv300_at(b, k, 1); }};
const Family ETV300_WHOLE = {"216", 40 * 18, 1024, false, true,
                             [](uint32_t b, uint32_t k) { return etv300_at(b, k, 2); }};
const Family ETV25 = {"306", 80 * 16, 2048, false, false, [](uint32_t b, uint32_t k) {
                          uint32_t n = 8 * b + 16 + k;
                          return 16 * (n / 16) + INTERLEAVE[n % 16] - 1u;
                      }};
const Family WP1 = {"322", 80 * 16, 2048, false, false, ETV25.at};
const Family CWP1 = {"323", 80 * 32, 2048, true, true, [](uint32_t w, uint32_t k) {
                         uint32_t n = 8 * w + 32 + k;
                         return 32 * (n / 32) + INTERLEAVE[n % 32] - 1u;
                     }};

const char FILLER = 0x1A;

struct EtvFile {
    uint8_t user;
    std::string name;  // 11 bytes
    std::string data;
};

class EtvImage {
public:
    explicit EtvImage(const Family& f)
        : f_(f), image_(static_cast<size_t>(f.sectors) * SECTOR, static_cast<uint8_t>(0xE5)),
          next_block_(64 * 32 / f.block_size) {}

    uint32_t slots() const { return f_.wide ? 8 : 16; }

    // One entry for each 16 KB (or each full block list), as CP/M lays a file out; returns
    // the entries used.
    std::vector<uint32_t> add(const EtvFile& file) {
        const uint32_t per_entry = slots() * f_.block_size;
        const uint32_t logical = per_entry / 16384;
        std::vector<uint32_t> used;
        size_t at = 0;
        uint32_t j = 0;
        do {
            size_t piece = std::min<size_t>(per_entry, file.data.size() - at);
            auto records = static_cast<uint32_t>((piece + 127) / 128);
            uint8_t* e = entry(next_entry_);
            std::fill(e, e + 32, 0);
            e[0] = file.user;
            std::copy(file.name.begin(), file.name.end(), e + 1);
            e[12] = static_cast<uint8_t>(j * logical + (records ? (records - 1) / 128 : 0));
            e[15] = static_cast<uint8_t>(records ? records - 128 * ((records - 1) / 128) : 0);
            auto blocks = static_cast<uint32_t>((piece + f_.block_size - 1) / f_.block_size);
            for (uint32_t s = 0; s < blocks; ++s) {
                uint32_t b = next_block_++;
                set_block(next_entry_, s, b);
                size_t n = std::min<size_t>(f_.block_size, piece - s * f_.block_size);
                std::string bytes = file.data.substr(at + s * f_.block_size, n);
                bytes.resize(f_.block_size, FILLER);
                write_block(b, bytes);
            }
            used.push_back(next_entry_++);
            at += piece;
            ++j;
        } while (at < file.data.size());
        return used;
    }

    uint8_t* entry(uint32_t i) {
        uint32_t at = i * 32;
        uint32_t sector = f_.at(at / f_.block_size, at % f_.block_size / SECTOR);
        return &image_[static_cast<size_t>(sector) * SECTOR + at % SECTOR];
    }
    void set_block(uint32_t i, uint32_t slot, uint32_t block) {
        uint8_t* e = entry(i);
        if (f_.wide) {
            e[16 + 2 * slot] = static_cast<uint8_t>(block);
            e[17 + 2 * slot] = static_cast<uint8_t>(block >> 8);
        } else {
            e[16 + slot] = static_cast<uint8_t>(block);
        }
    }
    void write_block(uint32_t b, const std::string& bytes) {
        for (uint32_t k = 0; k < f_.block_size / SECTOR; ++k)
            std::copy_n(bytes.begin() + k * SECTOR, SECTOR, image_.begin() + static_cast<long>(f_.at(b, k)) * SECTOR);
    }
    void set_next_entry(uint32_t i) { next_entry_ = i; }
    // Entry i in use by another user: neither a file nor the directory's end, as a free
    // entry (E5h throughout) is to the ETV families.
    void pad(uint32_t i) {
        uint8_t* e = entry(i);
        std::fill(e, e + 32, 0);
        e[0] = 0x10;
        std::copy_n("PAD        ", 11, e + 1);
    }
    void pad_directory() {
        for (uint32_t i = 0; i < 64; ++i) pad(i);
    }
    std::vector<uint8_t>& bytes() { return image_; }

private:
    const Family& f_;
    std::vector<uint8_t> image_;
    uint32_t next_block_;
    uint32_t next_entry_ = 0;
};

std::string whole_blocks(const Family& f, const std::string& data) {
    std::string out = data;
    out.resize((data.size() + f.block_size - 1) / f.block_size * f.block_size, FILLER);
    return out;
}

std::string name11(const std::string& name, const std::string& type) {
    std::string n = name, t = type;
    n.resize(8, ' ');
    t.resize(3, ' ');
    return n + t;
}

using Files = std::map<std::string, std::string>;

using test::expect_files;

Files files_here(const char* input) {
    Files files = test::files_in(std::filesystem::current_path());
    files.erase(input);
    return files;
}

Files run_image(const Family& f, const std::vector<uint8_t>& image) {
    test::write_file("D.IMG", image);
    auto r = run_flox({"--image=D.IMG", std::string("--format=") + f.format});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    return files_here("D.IMG");
}

// A CWP1 image as the disk is: side 0 sectors 1 to 16, side 1 sectors 17 to 32.
test::ImdWriter cwp1_container(const std::vector<uint8_t>& image) {
    test::ImdWriter imd;
    for (uint8_t c = 0; c < 80; ++c)
        for (uint8_t h = 0; h < 2; ++h) {
            test::ImdTrack t{test::ImdMode::mfm250, c, h, 1, {}};
            for (uint8_t s = 0; s < 16; ++s) {
                size_t at = (static_cast<size_t>(c) * 32 + h * 16 + s) * SECTOR;
                t.sectors.push_back({static_cast<uint8_t>(16 * h + s + 1),
                                     std::vector<uint8_t>(image.begin() + static_cast<long>(at),
                                                          image.begin() + static_cast<long>(at + SECTOR)),
                                     test::ImdSector::Kind::normal});
            }
            imd.tracks.push_back(std::move(t));
        }
    return imd;
}

// ---------------------------------------------------------------------------------------

TEST(OlivettiEtv, EveryFamilyWritesWholeBlocksUnderTheStoredName) {
    const std::string big = test::pattern_bytes(40000, 1);  // three 16 KB extents
    const std::string one = test::pattern_bytes(128, 2);
    const std::string odd = test::pattern_bytes(3000, 3);
    const std::string full = test::pattern_bytes(32768, 4);
    struct Named {
        EtvFile file;
        std::vector<std::pair<std::string, std::string>> out;  // what comes out
    };
    auto joined_cases = [&](const Family& f) {
        return std::vector<Named>{
            {{0, name11("LETTER", "TXT"), big}, {{"LETTER.TXT", whole_blocks(f, big)}}},
            {{0, name11("ONE", "REC"), one}, {{"ONE.REC", whole_blocks(f, one)}}},
            {{0, name11("NOTYPE", ""), odd}, {{"NOTYPE", whole_blocks(f, odd)}}},
            {{0, name11("FULL", "DAT"), full}, {{"FULL.DAT", full}}},
            {{0, name11("\xC1\xC2" "C", "T\xD8T"), one}, {{"ABC.TXT", whole_blocks(f, one)}}},
            {{0, name11("\x80Z", "A"), one}, {{"\xC3\x87Z.A", whole_blocks(f, one)}}},  // 80h: the letter C cedilla
            {{0, name11("SP ACE", "X Y"), one}, {{"SP.X", whole_blocks(f, one)}}},
            {{3, name11("OTHER", "TXT"), one}, {}},  // another user: not a file
        };
    };
    // Not joined: every entry of a file its own output, the later ones under counter names.
    auto single_cases = [&](const Family& f) {
        return std::vector<Named>{
            {{0, name11("LETTER", "TXT"), big},
             {{"LETTER.TXT", big.substr(0, 32768)}, {"LETTER.001", whole_blocks(f, big.substr(32768))}}},
            {{0, name11("ONE", "REC"), one}, {{"ONE.REC", whole_blocks(f, one)}}},
            {{0, name11("\xC1" "B", ""), odd}, {{"AB", whole_blocks(f, odd)}}},
            {{5, name11("OTHER", "TXT"), one}, {}},
        };
    };
    struct Case {
        const Family* f;
        std::vector<Named> files;
    };
    const Case cases[] = {
        {&ETV300, joined_cases(ETV300)}, {&ET115, joined_cases(ET115)}, {&ETV300_WHOLE, joined_cases(ETV300_WHOLE)},
        {&CWP1, joined_cases(CWP1)},     {&ETV25, single_cases(ETV25)}, {&WP1, single_cases(WP1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.f->format) + " " + std::to_string(c.f->sectors));
        test::TempDir dir;
        EtvImage image(*c.f);
        Files expected;
        for (const auto& named : c.files) {
            image.add(named.file);
            for (const auto& [name, data] : named.out) expected[name] = data;
        }
        const Files out = run_image(*c.f, image.bytes());
        expect_files(out, expected);
        // The CWP1, read in its own numbering, lists no pieces of the image.
        if (c.f != &CWP1) {
            test::SectorImage copy(0, 0);
            copy.bytes = image.bytes();
            EXPECT_EQ(test::rebuilt_from_pieces(copy, std::stoi(c.f->format), SECTOR), test::sorted_contents(out));
        }
    }
}

TEST(OlivettiEtv, WhereTheDirectoryScanEnds) {
    // Entry 40: not a file, E5h as its first name byte. The ETV families end there.
    for (const Family* f : {&ETV300, &ETV25, &WP1, &CWP1}) {
        SCOPED_TRACE(f->format);
        test::TempDir dir;
        EtvImage image(*f);
        image.pad_directory();
        image.add({0, name11("BEFORE", "TXT"), "1"});
        image.set_next_entry(40);
        image.add({7, "\xE5" "ENDMARK   ", "2"});
        image.add({0, name11("AFTER", "TXT"), "3"});
        Files expected = {{"BEFORE.TXT", whole_blocks(*f, "1")}};
        if (f == &WP1 || f == &CWP1) expected["AFTER.TXT"] = whole_blocks(*f, "3");
        expect_files(run_image(*f, image.bytes()), expected);
    }
}

TEST(OlivettiEtv, WhichExtentsAreJoined) {
    for (const Family* f : {&ETV300, &CWP1}) {
        SCOPED_TRACE(f->format);
        test::TempDir dir;
        EtvImage image(*f);
        image.pad_directory();
        const std::string back = test::pattern_bytes(20000, 5);
        const std::string same_type = test::pattern_bytes(20000, 6);
        const std::string deleted = test::pattern_bytes(20000, 7);
        // BACK's second extent lies before its first: only a search of the whole directory finds it.
        image.set_next_entry(10);
        auto back_entries = image.add({0, name11("BACK", "DOC"), back});
        std::vector<uint8_t> second(image.entry(back_entries[1]), image.entry(back_entries[1]) + 32);
        image.pad(back_entries[1]);
        std::copy(second.begin(), second.end(), image.entry(2));
        // OTHER's second extent under another name of the same type: never joined.
        auto other = image.add({0, name11("OTHER", "DOC"), same_type});
        image.entry(other[1])[1] = 'X';
        // GONE's second extent first as a deleted entry holding other data, then the live one.
        image.set_next_entry(30);
        auto gone = image.add({0, name11("GONE", "DOC"), deleted});
        std::vector<uint8_t> live(image.entry(gone[1]), image.entry(gone[1]) + 32);
        std::copy(live.begin(), live.end(), image.entry(gone[0] + 2));
        image.entry(gone[1])[0] = 0xE5;
        image.set_block(gone[1], 0, 150);
        image.write_block(150, std::string(f->block_size, 'X'));
        // An extent 3 that no first extent leads to.
        image.set_next_entry(40);
        auto lone = image.add({0, name11("LONE", "DOC"), "4"});
        image.entry(lone[0])[12] = 3;

        Files expected = {
            {"OTHER.DOC", whole_blocks(*f, same_type.substr(0, 16384))},
            {"GONE.DOC", whole_blocks(*f, deleted)},
        };
        expected["BACK.DOC"] = f == &ETV300 ? whole_blocks(*f, back) : back.substr(0, 16384);
        expect_files(run_image(*f, image.bytes()), expected);
    }
}

TEST(OlivettiEtv, NamesAsStoredStayInTheFolder) {
    test::TempDir dir;
    std::filesystem::create_directory("inner");
    std::filesystem::current_path("inner");
    EtvImage image(WP1);
    image.add({0, name11("../X", ""), "1"});
    image.add({0, name11("/ETC/PW", "\x01/"), "2"});
    image.add({0, name11("..", ""), "3"});
    Files got = run_image(WP1, image.bytes());
    EXPECT_EQ(got.size(), 3u);
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(test::files_in(dir.path()).size(), 0u);
}

// ---------------------------------------------------------------------------------------
// Through the drive: ImageDisk containers mounted as the floppy.

TEST(OlivettiEtv, SingleSidedContainersAreReadAsTheDiskette) {
    // The ETV 300's data from the diskette's track 2; the WP1's from track 1.
    struct Case {
        const Family* f;
        int per_track, tracks;
    };
    for (const Case& c : {Case{&ETV300_WHOLE, 18, 40}, Case{&WP1, 16, 80}}) {
        SCOPED_TRACE(c.f->format);
        test::TempDir dir;
        EtvImage image(*c.f);
        const std::string data = test::pattern_bytes(30000, 8);
        image.add({0, name11("DRIVE", "TXT"), data});
        test::ImdWriter imd;
        imd.add_plain(image.bytes(), 256, c.per_track, 1, c.tracks, 1, test::ImdMode::mfm250);
        imd.write("ETV.IMD");
        auto r = run_flox({"--image=ETV.IMD", std::string("--format=") + c.f->format});
        EXPECT_EQ(r.code, 0) << r.output;
        expect_files(files_here("ETV.IMD"), {{"DRIVE.TXT", whole_blocks(*c.f, data)}});
    }
}

TEST(OlivettiEtv, Cwp1ContainerReadsBothSidesAndReportsDamage) {
    test::TempDir dir;
    EtvImage image(CWP1);
    // Enough blocks to reach side 1 of the cylinders (four blocks a cylinder).
    const std::string data = test::pattern_bytes(60000, 9);
    image.add({0, name11("BOTH", "SID"), data});
    auto imd = cwp1_container(image.bytes());
    imd.write("CWP.IMD");
    auto r = run_flox({"--image=CWP.IMD", "--format=323"});
    EXPECT_EQ(r.code, 0) << r.output;
    expect_files(files_here("CWP.IMD"), {{"BOTH.SID", whole_blocks(CWP1, data)}});

    // Block 3 (cylinder 1, side 1, sectors 18, 20, ..., 32) with a bad sector: the file
    // keeps its length and is named in the damage report.
    test::TempDir other;
    imd.set_kind(1, 1, 20, test::ImdSector::Kind::bad_crc);
    imd.write("CWP.IMD");
    r = run_flox({"--image=CWP.IMD", "--format=323"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files got = files_here("CWP.IMD");
    EXPECT_TRUE(got.count("FLOX-DAMAGE.TXT"));
    // A sector read with a CRC error keeps the bytes it delivered and is told as such.
    EXPECT_NE(r.output.find("Damaged: BOTH.SID, 1 sector with a data error"), std::string::npos) << r.output;
    ASSERT_TRUE(got.count("BOTH.SID"));
    EXPECT_EQ(got["BOTH.SID"].size(), whole_blocks(CWP1, data).size());
    EXPECT_EQ(got["BOTH.SID"].substr(0, 2048), data.substr(0, 2048));
}

// ---------------------------------------------------------------------------------------
// cpmtools writes the families a diskdef can describe: the 2:1 interleave as skew 2, the
// CWP1's two interleaved sides as a skew table over 32-sector cylinders.

const char DISKDEFS[] =
    "diskdef floxetv300\n  seclen 256\n  tracks 39\n  sectrk 18\n  blocksize 1024\n  maxdir 64\n"
    "  skew 2\n  boottrk 1\n  os 2.2\nend\n\n"
    "diskdef floxetv25\n  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 2048\n  maxdir 64\n"
    "  skew 2\n  boottrk 1\n  os 2.2\nend\n\n"
    "diskdef floxcwp1\n  seclen 256\n  tracks 80\n  sectrk 32\n  blocksize 2048\n  maxdir 64\n"
    "  skewtab 0,2,4,6,8,10,12,14,1,3,5,7,9,11,13,15,16,18,20,22,24,26,28,30,17,19,21,23,25,27,29,31\n"
    "  boottrk 1\n  os 2.2\nend\n";

TEST(OlivettiEtv, DisksWrittenByCpmtools) {
    if (!test::have_tool("mkfs.cpm") || !test::have_tool("cpmcp")) GTEST_SKIP() << "cpmtools missing";
    struct ToolCase {
        const Family* f;
        const char* diskdef;
    };
    const ToolCase cases[] = {
        {&ETV300, "floxetv300"}, {&ET115, "floxetv300"}, {&ETV25, "floxetv25"},
        {&WP1, "floxetv25"},     {&CWP1, "floxcwp1"},
    };
    const std::map<std::string, std::string> inputs = {
        {"ONE", test::pattern_bytes(128, 11)},
        {"SHORT", test::pattern_bytes(1000, 12)},
        {"MID", test::pattern_bytes(30000, 13)},
        {"BIG", test::pattern_bytes(50000, 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f->format);
        test::TempDir dir;
        std::filesystem::create_directory("tool");
        test::write_file("tool/diskdefs", std::string(DISKDEFS));
        std::string names;
        for (const auto& [name, data] : inputs) {
            test::write_file("tool/" + name + ".DAT", data);
            names += " " + name + ".DAT";
        }
        std::string fmt = std::string(" -f ") + c.diskdef + " ";
        ASSERT_EQ(test::shell("cd tool && mkfs.cpm" + fmt + "D.IMG && cpmcp" + fmt + "D.IMG" + names + " 0:"), 0);
        std::filesystem::resize_file("tool/D.IMG", static_cast<uintmax_t>(c.f->sectors) * SECTOR);
        auto raw = test::read_file("tool/D.IMG");
        std::filesystem::remove_all("tool");
        Files got = run_image(*c.f, std::vector<uint8_t>(raw.begin(), raw.end()));
        if (c.f->joined) {
            EXPECT_EQ(got.size(), inputs.size());
            for (const auto& [name, data] : inputs) {
                std::string out = name + ".DAT";
                ASSERT_TRUE(got.count(out)) << out;
                EXPECT_EQ(got[out].size(), (data.size() + c.f->block_size - 1) / c.f->block_size * c.f->block_size)
                    << out;
                EXPECT_EQ(got[out].substr(0, data.size()), data) << out;
            }
        } else {
            // One output per 32 KB entry: BIG comes out in two.
            EXPECT_EQ(got.size(), inputs.size() + 1);
            std::string big = got["BIG.DAT"] + got["BIG.001"];
            EXPECT_EQ(got["BIG.DAT"].size(), 32768u);
            EXPECT_EQ(big.substr(0, inputs.at("BIG").size()), inputs.at("BIG"));
            for (const char* name : {"ONE", "SHORT", "MID"})
                EXPECT_EQ(got[std::string(name) + ".DAT"].substr(0, inputs.at(name).size()), inputs.at(name)) << name;
        }
    }
}

// ---------------------------------------------------------------------------------------

TEST(OlivettiEtv, GarbageDirectoriesNeitherCrashNorHang) {
    for (const Family* f : {&ETV300, &ETV25, &WP1, &CWP1}) {
        for (uint32_t seed : {21u, 22u}) {
            SCOPED_TRACE(f->format);
            test::TempDir dir;
            std::string noise = test::pattern_bytes(static_cast<size_t>(f->sectors) * SECTOR, seed);
            EtvImage image(*f);
            std::copy(noise.begin(), noise.end(), image.bytes().begin());
            for (uint32_t i = 0; i < 64; i += 2) {
                uint8_t* e = image.entry(i);
                e[0] = 0;
                e[12] = static_cast<uint8_t>(i % 4 / 2);
                e[15] = 0x80;
                e[1] = 'N';  // no early end
            }
            Files got = run_image(*f, image.bytes());
            size_t total = 0;
            for (const auto& [name, data] : got) total += data.size();
            // Every extent serves one file: at most the directory's worth of blocks.
            EXPECT_LE(total, size_t{64} * image.slots() * f->block_size);
        }
    }
}

}  // namespace
