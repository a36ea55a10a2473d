// CP/M readers end to end: disks laid out by a fixture writer of our own (every system) and
// by cpmtools (the layouts a diskdef can describe) go in; the files that come out are
// compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "sector_image.h"
#include "support.h"

using test::run_flox;

namespace {

// ---------------------------------------------------------------------------------------
// The fixture writer: one for the family, each system a row of where its blocks lie.

struct DiskRow {
    const char* format;  // catalogue selection
    uint32_t sector_size;
    uint32_t sectors;  // in the image
    uint32_t block_size;
    bool wide;  // 16-bit block numbers
    uint32_t entries;
    // Image sector of sector k of block b.
    std::function<uint32_t(uint32_t, uint32_t)> at;
    bool drive = false;       // read through the drive (laid out as 16 sectors, 2 heads)
    bool whole_blocks = true; // false: records
};

const uint8_t LOGYSTEM_ORDER[16] = {1, 4, 7, 10, 13, 16, 3, 6, 9, 12, 15, 2, 5, 8, 11, 14};

const DiskRow PCW = {"324", 512, 1440, 2048, true, 256, [](uint32_t b, uint32_t k) { return 9 + 4 * b + k; },
                     false, false};
const DiskRow PX8 = {"408", 512, 720, 2048, false, 64,
                     [](uint32_t b, uint32_t k) { return 72 + 9 * (b / 2) + 4 * (b % 2) + k; }};
const DiskRow QX10 = {"210", 256, 1280, 2048, false, 64, [](uint32_t b, uint32_t k) { return 128 + 8 * b + k; }};
const DiskRow LOGYSTEM = {"208", 256, 1280, 2048, false, 128, [](uint32_t b, uint32_t k) {
                              // side 0 from cylinder 3, two blocks a track; then side 1 from cylinder 0
                              uint32_t cylinder = b < 74 ? 3 + b / 2 : (b - 74) / 2;
                              uint32_t head = b < 74 ? 0 : 1;
                              uint32_t half = (b < 74 ? b : b - 74) % 2;
                              uint32_t slot = 8 * half + k;  // data order within the track
                              return (cylinder * 2 + head) * 16 + LOGYSTEM_ORDER[slot] - 1;
                          }};
const DiskRow MICRAL_9050 = {"106", 256, 2432, 2048, true, 128, [](uint32_t b, uint32_t k) { return 64 + 8 * b + k; }};
const DiskRow ITT30 = {"203", 256, 1120, 1024, false, 64,
                       [](uint32_t b, uint32_t k) {
                           uint32_t e = 4 * b + k + 64;
                           uint32_t t = e / 16;
                           uint32_t cylinder = t < 35 ? t : t - 35, head = t < 35 ? 0 : 1;
                           return (cylinder * 2 + head) * 16 + e % 16;
                       },
                       true};
const DiskRow ETX96 = {"122", 256, 2560, 2048, true, 128, [](uint32_t b, uint32_t k) { return 64 + 8 * b + k; }};
const DiskRow ETX2 = {"218", 256, 640, 1024, false, 64, [](uint32_t b, uint32_t k) {
                          const uint32_t offset[4] = {0, 8, 1, 9};
                          return 32 + 16 * (b / 4) + offset[b % 4] + 2 * k;
                      }};

struct CpmFile {
    uint8_t user;
    std::string name;  // 11 bytes, bit 7 of any byte may be set
    std::string data;
};

const char FILLER = 0x1A;

class CpmImage {
public:
    explicit CpmImage(const DiskRow& row)
        : row_(row), image_(static_cast<size_t>(row.sectors) * row.sector_size, static_cast<uint8_t>(0xE5)),
          next_block_(row.entries * 32 / row.block_size) {}

    uint32_t slots() const { return row_.wide ? 8 : 16; }

    // Lays the file out as CP/M does: as many entries as it needs, extent numbers counting
    // 16 KB logical extents, blocks taken in turn. Returns the entries used.
    std::vector<uint32_t> add(const CpmFile& file) {
        const uint32_t per_entry = slots() * row_.block_size;  // bytes one entry maps
        const uint32_t logical = per_entry >= 16384 ? per_entry / 16384 : 1;
        std::vector<uint32_t> used;
        size_t at = 0;
        uint32_t j = 0;
        do {
            size_t piece = std::min<size_t>(per_entry, file.data.size() - at);
            uint32_t records = static_cast<uint32_t>((piece + 127) / 128);
            uint8_t* e = entry(next_entry_);
            std::fill(e, e + 32, 0);
            e[0] = file.user;
            std::copy(file.name.begin(), file.name.end(), e + 1);
            e[12] = static_cast<uint8_t>(j * logical + (records ? (records - 1) / 128 : 0));
            e[15] = static_cast<uint8_t>(records ? records - 128 * ((records - 1) / 128) : 0);
            uint32_t blocks = static_cast<uint32_t>((piece + row_.block_size - 1) / row_.block_size);
            for (uint32_t s = 0; s < blocks; ++s) {
                uint32_t b = next_block_++;
                set_block(next_entry_, s, b);
                size_t n = std::min<size_t>(row_.block_size, piece - s * row_.block_size);
                std::string bytes = file.data.substr(at + s * row_.block_size, n);
                bytes.resize(row_.block_size, FILLER);
                write_block(b, bytes);
            }
            used.push_back(next_entry_++);
            at += piece;
            ++j;
        } while (at < file.data.size());
        return used;
    }

    // Directory entry i: the directory is the first blocks.
    uint8_t* entry(uint32_t i) {
        uint32_t at = i * 32;
        uint32_t sector = row_.at(at / row_.block_size, at % row_.block_size / row_.sector_size);
        return &image_[sector_offset(sector) + at % row_.sector_size];
    }
    void set_block(uint32_t i, uint32_t slot, uint32_t block) {
        uint8_t* e = entry(i);
        if (row_.wide) {
            e[16 + 2 * slot] = static_cast<uint8_t>(block);
            e[17 + 2 * slot] = static_cast<uint8_t>(block >> 8);
        } else {
            e[16 + slot] = static_cast<uint8_t>(block);
        }
    }
    void write_block(uint32_t b, const std::string& bytes) {
        for (uint32_t k = 0; k < row_.block_size / row_.sector_size; ++k)
            std::copy_n(bytes.begin() + k * row_.sector_size, row_.sector_size,
                        image_.begin() + sector_offset(row_.at(b, k)));
    }
    uint32_t take_block() { return next_block_++; }
    void skip_entry() { ++next_entry_; }
    uint32_t next_entry() const { return next_entry_; }
    void set_next_entry(uint32_t i) { next_entry_ = i; }
    std::vector<uint8_t>& bytes() { return image_; }

private:
    size_t sector_offset(uint32_t n) const { return static_cast<size_t>(n) * row_.sector_size; }

    const DiskRow& row_;
    std::vector<uint8_t> image_;
    uint32_t next_block_;
    uint32_t next_entry_ = 0;
};

// What the reader must write for a file: whole blocks, or whole records, filler included.
std::string written(const DiskRow& row, const std::string& data) {
    uint32_t unit = row.whole_blocks ? row.block_size : 128;
    std::string out = data;
    out.resize((data.size() + unit - 1) / unit * unit, FILLER);
    return out;
}

using Files = std::map<std::string, std::string>;

// Compares what came out with what should have, naming names, sizes and the first byte
// that differs rather than printing whole files.
using test::expect_files;

// Runs the reader of the row on the image; returns the files it made (the image aside).
Files run_reader(const DiskRow& row, const std::vector<uint8_t>& image, int* code = nullptr) {
    test::RunResult r{};
    if (row.drive) {
        test::install_fake_drive().load_image(image, static_cast<int>(row.sector_size), 16, 2, 1);
        r = run_flox({"A:", std::string("/") + row.format});
    } else {
        test::write_file("D.IMG", image);
        r = run_flox({"--image=D.IMG", std::string("--format=") + row.format});
    }
    if (code) *code = r.code;
    else EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files files = test::files_in(std::filesystem::current_path());
    files.erase("D.IMG");
    return files;
}

// The files the row's parse lists on image, each rebuilt from its pieces of the image alone.
std::vector<std::string> rebuilt(const DiskRow& row, const std::vector<uint8_t>& image) {
    test::SectorImage copy(0, 0);
    copy.bytes = image;
    return test::rebuilt_from_pieces(copy, std::stoi(row.format), static_cast<uint16_t>(row.sector_size));
}

std::string name11(const std::string& name, const std::string& extension) {
    std::string n = name;
    n.resize(8, ' ');
    std::string e = extension;
    e.resize(3, ' ');
    return n + e;
}

std::string with_bit7(std::string name, size_t at) {
    name[at] = static_cast<char>(name[at] | 0x80);
    return name;
}

// ---------------------------------------------------------------------------------------
// Every system: files of the sizes that matter, and each system's naming rule.

TEST(CpmReaders, EverySystemWritesItsFilesByItsRules) {
    const std::string big = test::pattern_bytes(40000, 1);  // three 16 KB extents
    const std::string mid = test::pattern_bytes(20000, 2);
    const std::string one = test::pattern_bytes(128, 3);
    const std::string odd = test::pattern_bytes(1000, 4);
    const std::string full = test::pattern_bytes(32768, 5);  // exactly full entries
    struct Named {
        CpmFile file;
        std::string out;
    };
    struct SystemCase {
        const DiskRow* row;
        std::vector<Named> files;
    };
    const std::vector<SystemCase> cases = {
        {&PCW,
         {{{0, name11("LETTER", "TXT"), test::pattern_bytes(200 * 128, 6)}, "LETTER.TXT"},
          {{0, name11("EMPTY", "TXT"), ""}, ""},  // record count 0: no file
          {{0, name11("ONE", "REC"), one}, "ONE.REC"},
          {{0, name11("ODD", "DAT"), odd}, "ODD.DAT"},
          {{3, name11("GROUP3", "DOC"), big}, "GROUP3.DOC"},
          {{8, name11("LIMBO", "DOC"), one}, ""},  // user 8 and above: not a document
          {{0, name11("NOEXT", ""), one}, "NOEXT"},
          {{0, with_bit7(name11("ARCH", "TXT"), 9), one}, "ARCH.TXT"},
          {{0, name11("A.B*C D", "T|T"), one}, "ABC.TT"},
          {{0, name11("", "X"), one}, "_.X"},
          {{0, name11("FULL", "DAT"), full}, "FULL.DAT"}}},
        {&PX8,
         {{{0, name11("BIG", "TXT"), big}, "BIG.TXT"},
          {{0, name11("EMPTY", ""), ""}, "EMPTY"},
          {{0, name11("FULL", "DAT"), full}, "FULL.DAT"},
          {{0, name11("BACK\\SL", "A\\B"), one}, "BACKSL.A\\B"},
          {{1, name11("OTHER", "TXT"), one}, ""}}},
        {&QX10, {{{0, name11("BIG", "TXT"), big}, "BIG.TXT"}, {{0, name11("ODD", "DAT"), odd}, "ODD.DAT"}}},
        {&MICRAL_9050,
         {{{0, name11("BIG", "TXT"), big}, "BIG.TXT"},
          {{0, name11("EMPTY", "TXT"), ""}, "EMPTY.TXT"},
          {{0, name11("FULL", ""), full}, "FULL"},
          {{2, name11("OTHER", "TXT"), one}, ""}}},
        {&ITT30,
         {{{0, name11("BIG", "TXT"), big}, "BIG.TXT"},
          {{0, name11("a+b=c", "t~t"), one}, "a+b=c.t~t"},
          {{0, name11("NOEXT", ""), odd}, "NOEXT"},
          {{0, name11("SP ACE", "X Y"), one}, "SP.X"}}},
        {&ETX96,
         {{{0, name11("LETTER", "TXT"), big}, "LETTER.wst"},
          {{0, name11("LONGNAME", "1TX"), one}, "LONGNAME1.wst"},
          {{0, name11("MID", "DOC"), mid}, "MID.wst"}}},
        {&ETX2,
         {{{0, name11("LETTER", "TXT"), mid}, "LETTER.wst"},
          {{0, with_bit7(name11("LOCKED", "TXT"), 8), one}, ""},  // read-only: not extracted
          {{0, with_bit7(name11("ARCHIVE", "TXT"), 10), odd}, "ARCHIVE.wst"},
          {{0, name11("EMPTY", ""), ""}, "EMPTY.wst"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row->format);
        test::TempDir dir;
        CpmImage image(*c.row);
        Files expected;
        for (const auto& f : c.files) {
            image.add(f.file);
            if (!f.out.empty()) expected[f.out] = written(*c.row, f.file.data);
        }
        const Files out = run_reader(*c.row, image.bytes());
        expect_files(out, expected);
        // The ITT 30 is read in its own numbering, from the drive: it lists no pieces.
        if (!c.row->drive) {
            EXPECT_EQ(rebuilt(*c.row, image.bytes()), test::sorted_contents(out));
        }
    }
}

TEST(CpmReaders, LogystemMakesEveryEntryAFileOfItsOwn) {
    test::TempDir dir;
    CpmImage image(LOGYSTEM);
    const std::string big = test::pattern_bytes(40000, 7);
    image.add({0, name11("BIG", "TXT"), big});
    image.add({0, name11("A*B C", "T?T"), "x"});
    image.add({5, name11("OTHER", "TXT"), "y"});
    Files expected = {{"BIG.TXT", big.substr(0, 32768)},
                      {"BIG.001", written(LOGYSTEM, big.substr(32768))},
                      {"A_BC.T_T", written(LOGYSTEM, "x")}};
    expect_files(run_reader(LOGYSTEM, image.bytes()), expected);
}

TEST(CpmReaders, AmstradPcwReadsAllTheDirectoryItHas) {
    test::TempDir dir;
    CpmImage image(PCW);
    image.set_next_entry(250);  // in the last directory sector
    const std::string data = test::pattern_bytes(5000, 8);
    image.add({0, name11("LAST", "DOC"), data});
    expect_files(run_reader(PCW, image.bytes()), {{"LAST.DOC", written(PCW, data)}});
}

TEST(CpmReaders, EpsonWalkEndsAtTheFirstEmptyEntry) {
    test::TempDir dir;
    CpmImage image(PX8);
    image.add({0, name11("FIRST", "TXT"), "1"});
    image.skip_entry();  // left E5h: the directory ends here
    image.add({0, name11("AFTER", "TXT"), "2"});
    expect_files(run_reader(PX8, image.bytes()), {{"FIRST.TXT", written(PX8, "1")}});
}

TEST(CpmReaders, IttWalkEndsAtTheFirstEntryOfAnotherUser) {
    test::TempDir dir;
    CpmImage image(ITT30);
    image.add({0, name11("FIRST", "TXT"), "1"});
    image.add({1, name11("OTHER", "TXT"), "2"});
    image.add({0, name11("AFTER", "TXT"), "3"});
    expect_files(run_reader(ITT30, image.bytes()), {{"FIRST.TXT", written(ITT30, "1")}});
}

// ---------------------------------------------------------------------------------------
// Joining extents: by name and extent number; never a deleted entry, and on the Micral 9050
// only an entry of user 0.

TEST(CpmReaders, ExtentsOfDeletedEntriesAreNeverJoined) {
    for (const DiskRow* row : {&PCW, &PX8, &MICRAL_9050, &ETX96, &ITT30}) {
        for (uint8_t user : {uint8_t{0xE5}, uint8_t{2}}) {
            SCOPED_TRACE(std::string(row->format) + " user " + std::to_string(user));
            test::TempDir dir;
            CpmImage image(*row);
            const uint32_t per_entry = (row->wide ? 8 : 16) * row->block_size;
            const std::string data = test::pattern_bytes(per_entry + 3000, 9);
            auto used = image.add({0, name11("DOC", "TXT"), data});
            ASSERT_EQ(used.size(), 2u);
            // Before the real second extent: a copy of it under another user byte, whose first
            // block holds other bytes.
            std::vector<uint8_t> second(image.entry(used[1]), image.entry(used[1]) + 32);
            image.set_next_entry(used[1]);
            uint32_t i = image.next_entry();
            std::copy(second.begin(), second.end(), image.entry(i));
            image.entry(i)[0] = user;
            uint32_t b = image.take_block();
            image.set_block(i, 0, b);
            image.write_block(b, std::string(row->block_size, 'X'));
            image.skip_entry();
            std::copy(second.begin(), second.end(), image.entry(image.next_entry()));
            Files got = run_reader(*row, image.bytes());
            const std::string name = row == &ETX96 ? "DOC.wst" : "DOC.TXT";
            ASSERT_TRUE(got.count(name));
            bool joined = got[name].find(std::string(row->block_size, 'X')) != std::string::npos;
            // Any live user number continues a file, but for the Micral 9050's user 0 rule.
            EXPECT_EQ(joined, user == 2 && row != &MICRAL_9050);
            if (!joined) {
                EXPECT_EQ(got[name], written(*row, data));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// cpmtools writes the layouts a diskdef can describe.

const char DISKDEFS[] =
    "diskdef floxqx10\n  seclen 256\n  tracks 80\n  sectrk 16\n  blocksize 2048\n  maxdir 64\n"
    "  skew 0\n  boottrk 8\n  os 2.2\nend\n\n"
    "diskdef floxmicral\n  seclen 256\n  tracks 152\n  sectrk 16\n  blocksize 2048\n  maxdir 128\n"
    "  skew 0\n  boottrk 4\n  os 2.2\nend\n\n"
    "diskdef floxetx96\n  seclen 256\n  tracks 160\n  sectrk 16\n  blocksize 2048\n  maxdir 128\n"
    "  skew 0\n  boottrk 4\n  os 2.2\nend\n";

TEST(CpmReaders, DisksWrittenByCpmtools) {
    if (!test::have_tool("mkfs.cpm") || !test::have_tool("cpmcp")) GTEST_SKIP() << "cpmtools missing";
    struct ToolCase {
        const DiskRow* row;
        const char* diskdef;  // PCW: cpmtools' own cf2dd
        bool local;
        const char* extension;  // what the reader puts last ("" keeps the CP/M one)
    };
    const ToolCase cases[] = {
        {&PCW, "cf2dd", false, ""},
        {&QX10, "floxqx10", true, ""},
        {&MICRAL_9050, "floxmicral", true, ""},
        {&ETX96, "floxetx96", true, ".wst"},
    };
    const std::map<std::string, std::string> inputs = {
        {"EMPTY", ""},
        {"ONE", test::pattern_bytes(128, 11)},
        {"TINY", test::pattern_bytes(14, 15)},
        {"SHORT", test::pattern_bytes(1000, 12)},
        {"BIG", test::pattern_bytes(40000, 13)},
        {"HUGE", test::pattern_bytes(70000, 14)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diskdef);
        test::TempDir dir;
        std::filesystem::create_directory("tool");
        if (c.local) test::write_file("tool/diskdefs", std::string(DISKDEFS));
        std::string names;
        for (const auto& [name, data] : inputs) {
            test::write_file("tool/" + name + ".DAT", data);
            names += " " + name + ".DAT";
        }
        std::string fmt = std::string(" -f ") + c.diskdef + " ";
        ASSERT_EQ(test::shell("cd tool && mkfs.cpm" + fmt + "D.IMG && cpmcp" + fmt + "D.IMG" + names + " 0:"), 0);
        std::filesystem::resize_file("tool/D.IMG", static_cast<uintmax_t>(c.row->sectors) * c.row->sector_size);
        auto image = test::read_file("tool/D.IMG");
        std::filesystem::remove_all("tool");

        Files got = run_reader(*c.row, std::vector<uint8_t>(image.begin(), image.end()));
        EXPECT_EQ(rebuilt(*c.row, std::vector<uint8_t>(image.begin(), image.end())), test::sorted_contents(got));
        size_t expected_files = c.row == &PCW ? inputs.size() - 1 : inputs.size();  // PCW: no empty file
        EXPECT_EQ(got.size(), expected_files);
        for (const auto& [name, data] : inputs) {
            std::string out = std::string(name) + (*c.extension ? c.extension : ".DAT");
            if (c.row == &PCW && data.empty()) {
                EXPECT_FALSE(got.count(out));
                continue;
            }
            ASSERT_TRUE(got.count(out)) << out;
            // The PCW (CP/M 3) counts the bytes of a file's last record; the others keep
            // whole records or blocks.
            uint32_t unit = c.row == &PCW ? 1 : c.row->whole_blocks ? c.row->block_size : 128;
            EXPECT_EQ(got[out].size(), (data.size() + unit - 1) / unit * unit) << out;
            EXPECT_EQ(got[out].substr(0, data.size()), data) << out;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Names that would leave the folder, and damaged directories.

TEST(CpmReaders, NamesTakenAsStoredStayInTheFolder) {
    for (const DiskRow* row : {&ITT30, &ETX96}) {
        SCOPED_TRACE(row->format);
        test::TempDir dir;
        std::filesystem::create_directory("inner");
        std::filesystem::current_path("inner");
        CpmImage image(*row);
        image.add({0, name11("../X", ""), "1"});
        image.add({0, name11("/ETC/PW", "\x01/"), "2"});
        image.add({0, name11("..", ""), "3"});
        Files got = run_reader(*row, image.bytes());
        EXPECT_EQ(got.size(), 3u);
        std::filesystem::current_path(dir.path());
        // Nothing beside the folder the run was in.
        EXPECT_EQ(test::files_in(dir.path()).size(), 0u);
        for (const auto& [name, data] : got) EXPECT_EQ(name.find('/'), std::string::npos);
    }
}

TEST(CpmReaders, BlockNumbersBeyondTheDiskEndTheFile) {
    for (const DiskRow* row : {&PCW, &PX8, &LOGYSTEM, &MICRAL_9050, &ETX2}) {
        SCOPED_TRACE(row->format);
        test::TempDir dir;
        CpmImage image(*row);
        const uint32_t per_entry = image.slots() * row->block_size;
        const std::string data = test::pattern_bytes(per_entry + row->block_size, 15);
        auto used = image.add({0, name11("CUT", "TXT"), data});
        ASSERT_EQ(used.size(), 2u);
        // The third block of the first extent named past the disk: the file ends before it,
        // and its further extent is not joined.
        image.set_block(used[0], 2, row->wide ? 0xFFFF : 0xFF);
        Files expected = {{row == &ETX2 ? "CUT.wst" : "CUT.TXT", data.substr(0, 2 * row->block_size)}};
        if (row == &LOGYSTEM) expected["CUT.001"] = written(*row, data.substr(per_entry));
        expect_files(run_reader(*row, image.bytes()), expected);
    }
}

TEST(CpmReaders, HugeExtentNumbersAndLongChainsEnd) {
    // Every entry of the PCW directory a full extent of one name, extent numbers 0 to 255,
    // all on one block: the chain ends after the last entry.
    test::TempDir dir;
    CpmImage image(PCW);
    image.write_block(4, std::string(2048, 'Q'));
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t* e = image.entry(i);
        std::fill(e, e + 32, 0);
        std::string n = name11("LOOP", "TXT");
        std::copy(n.begin(), n.end(), e + 1);
        e[12] = static_cast<uint8_t>(i);
        e[15] = 0x80;
        for (uint32_t s = 0; s < 8; ++s) image.set_block(i, s, 4);
    }
    Files got = run_reader(PCW, image.bytes());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got["LOOP.TXT"], std::string(256u * 8 * 2048, 'Q'));
}

TEST(CpmReaders, AnExtentServesOneFileOnly) {
    // Half the directory starts a file of one name, the other half holds its further
    // extents: every start could take all of them, writing the disk many times over.
    for (const DiskRow* row : {&PCW, &MICRAL_9050, &ETX96}) {
        SCOPED_TRACE(row->format);
        test::TempDir dir;
        CpmImage image(*row);
        image.write_block(8, std::string(row->block_size, 'Q'));
        const uint32_t half = row->entries / 2;
        for (uint32_t i = 0; i < row->entries; ++i) {
            uint8_t* e = image.entry(i);
            std::fill(e, e + 32, 0);
            std::string n = name11("DUP", "TXT");
            std::copy(n.begin(), n.end(), e + 1);
            e[12] = static_cast<uint8_t>(i < half ? 0 : i - half + 1);
            e[15] = 0x80;
            for (uint32_t s = 0; s < image.slots(); ++s) image.set_block(i, s, 8);
        }
        Files got = run_reader(*row, image.bytes());
        EXPECT_EQ(got.size(), half);
        size_t total = 0;
        for (const auto& [name, data] : got) total += data.size();
        EXPECT_EQ(total, size_t{row->entries} * image.slots() * row->block_size);
    }
}

TEST(CpmReaders, GarbageDirectoriesNeitherCrashNorHang) {
    for (const DiskRow* row : {&PCW, &PX8, &QX10, &LOGYSTEM, &MICRAL_9050, &ITT30, &ETX96, &ETX2}) {
        for (uint32_t seed : {21u, 22u}) {
            SCOPED_TRACE(row->format);
            test::TempDir dir;
            std::string noise = test::pattern_bytes(static_cast<size_t>(row->sectors) * row->sector_size, seed);
            std::vector<uint8_t> image(noise.begin(), noise.end());
            // Make some entries look like file starts so that the walk has work.
            CpmImage fixture(*row);
            fixture.bytes() = image;
            for (uint32_t i = 0; i < row->entries; i += 3) {
                uint8_t* e = fixture.entry(i);
                e[0] = 0;
                e[12] = static_cast<uint8_t>(i % 2);
                e[15] = 0x80;
            }
            int code = -1;
            run_reader(*row, fixture.bytes(), &code);
            EXPECT_PRED1(test::ended_cleanly, code);
        }
    }
}

TEST(CpmReaders, IttNeedsTheDrive) {
    test::TempDir dir;
    CpmImage image(ITT30);
    image.add({0, name11("A", "TXT"), "1"});
    test::write_file("D.IMG", image.bytes());
    auto r = run_flox({"--image=D.IMG", "--format=203"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("Controller initialisation error."), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Bull Micral 90: 64-byte entries at logical sector 64, each file 32 KB at area × 4096.

std::vector<uint8_t> micral_90_image(const std::vector<std::pair<std::string, int>>& entries,
                                     std::map<int, std::string>& areas) {
    std::vector<uint8_t> image(76u * 2 * 16 * 256, 0);
    for (size_t k = 0; k < entries.size(); ++k) {
        uint8_t* e = &image[64 * 256 + 64 * k];
        std::fill(e, e + 64, ' ');
        std::copy(entries[k].first.begin(), entries[k].first.end(), e);
        e[9] = static_cast<uint8_t>(entries[k].second);
        int area = static_cast<int8_t>(e[9]);
        if (area >= 0 && !areas.count(area)) {
            areas[area] = test::pattern_bytes(32768, static_cast<uint32_t>(area) + 40);
            std::copy(areas[area].begin(), areas[area].end(), image.begin() + area * 4096);
        }
    }
    return image;
}

TEST(CpmReaders, Micral90InImageAndDriveMode) {
    std::map<int, std::string> areas;
    auto image = micral_90_image({{"DOC1", 8}, {"--:-", 16}, {"BAD!", 0x80}, {"LAST", 100}}, areas);
    Files expected = {{"DOC1.wst", areas[8]}, {"FICH2.wst", areas[16]}, {"LAST.wst", areas[100]}};
    {
        test::TempDir dir;
        test::write_file("D.IMG", image);
        auto r = run_flox({"--image=D.IMG", "--format=105"});
        EXPECT_EQ(r.code, 0);
        Files got = test::files_in(dir.path());
        got.erase("D.IMG");
        expect_files(got, expected);
        test::SectorImage copy(0, 0);
        copy.bytes = image;
        EXPECT_EQ(test::rebuilt_from_pieces(copy, 105, 256), test::sorted_contents(got));
    }
    {
        test::TempDir dir;
        test::install_fake_drive().load_image(image, 256, 16, 2, 1);
        auto r = run_flox({"A:", "/105"});
        EXPECT_EQ(r.code, 0);
        expect_files(test::files_in(dir.path()), expected);
    }
}

TEST(CpmReaders, Micral90DirectoryWithoutEndIsBounded) {
    test::TempDir dir;
    std::vector<uint8_t> image(76u * 2 * 16 * 256, 0x7F);  // every entry: area 127, no end
    test::write_file("D.IMG", image);
    auto r = run_flox({"--image=D.IMG", "--format=105"});
    EXPECT_PRED1(test::ended_cleanly, r.code);
    Files got = test::files_in(dir.path());
    EXPECT_EQ(got.size(), 64u + 1);
    std::fill(image.begin(), image.end(), 0xFF);  // every area negative
    test::TempDir other;
    test::write_file("D.IMG", image);
    r = run_flox({"--image=D.IMG", "--format=105"});
    EXPECT_PRED1(test::ended_cleanly, r.code);
    EXPECT_EQ(test::files_in(other.path()).size(), 1u);
}

}  // namespace

// CP/M 3 date stamps, as cpmtools writes them on a disk made with them: each file's update
// stamp becomes its modification time (to the minute, as the stamp holds it); a disk
// without stamps keeps the time of extraction.
TEST(CpmReaders, Cpm3DateStampsSetTheModificationTime) {
    if (!test::have_tool("mkfs.cpm") || !test::have_tool("cpmcp")) GTEST_SKIP() << "cpmtools missing";
    for (bool stamped : {true, false}) {
        SCOPED_TRACE(stamped ? "stamped" : "no stamps");
        test::TempDir dir;
        std::filesystem::create_directory("tool");
        test::write_file("tool/A.TXT", "hello\r\n");
        test::write_file("tool/BIG.BIN", test::pattern_bytes(40000, 3));
        test::write_file("tool/C.DOC", "third");
        test::write_file("tool/D.DOC", "fourth, in the next group of four");
        ASSERT_EQ(test::shell("cd tool && touch -d '1989-06-15 13:45' A.TXT && touch -d '2001-02-03 04:05' BIG.BIN"
                              " && touch -d '1995-12-31 23:59' C.DOC && touch -d '1980-01-01 00:00' D.DOC"), 0);
        std::string make = std::string("cd tool && mkfs.cpm -f cf2dd") + (stamped ? " -t" : "") + " D.IMG";
        ASSERT_EQ(test::shell(make + " && cpmcp -p -f cf2dd D.IMG A.TXT BIG.BIN C.DOC D.DOC 0:"), 0);
        // cpmtools writes the image only up to its last used block.
        std::filesystem::resize_file("tool/D.IMG", 1440 * 512);
        auto before = std::chrono::system_clock::now() - std::chrono::minutes(1);
        auto r = test::run_flox({"--image=tool/D.IMG", "--format=324", "--output=out"});
        EXPECT_EQ(r.code, 0) << r.output;
        for (const char* name : {"A.TXT", "BIG.BIN", "C.DOC", "D.DOC"}) {
            auto got = std::filesystem::last_write_time(std::string("out/") + name);
            auto source = std::filesystem::last_write_time(std::string("tool/") + name);
            if (stamped)
                EXPECT_EQ(got, source) << name;
            else
                EXPECT_GT(got, std::filesystem::file_time_type::clock::from_sys(before)) << name;
        }
    }
}
