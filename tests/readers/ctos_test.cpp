// CTOS readers end to end: disks laid out by a fixture writer (file headers with runs) go in,
// plain images and ImageDisk containers read through the drive; the files that come out are
// compared byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "imd_writer.h"
#include "support.h"

using test::run_flox;

namespace {

struct Run {
    uint32_t lsn, sectors;
    uint32_t extra = 0;  // bytes of the length beyond whole sectors (dropped by the reader)
};

struct CtosFile {
    std::string name;    // as stored
    std::string suffix;  // the second counted string
    uint32_t length;     // the header's length field
    std::vector<Run> runs;
    uint16_t slot = 1;   // word at offset 2
    uint16_t run_count = 0xFFFF;  // 0xFFFF: the number of runs given
};

struct CtosRow {
    const char* format;
    uint32_t sector_size, per_track, cylinders;
};
const CtosRow CTOS_525 = {"101", 256, 16, 77};
const CtosRow BURROUGHS = {"102", 256, 16, 77};
const CtosRow CTOS_144 = {"329", 512, 18, 80};

class CtosImage {
public:
    explicit CtosImage(const CtosRow& row)
        : row_(row), image_(static_cast<size_t>(row.sector_size) * row.per_track * 2 * row.cylinders, 0) {
        std::string filler = test::pattern_bytes(image_.size(), row.sector_size);
        std::copy(filler.begin(), filler.end(), image_.begin());
    }

    uint32_t sectors() const { return row_.per_track * 2 * row_.cylinders; }
    std::vector<uint8_t>& bytes() { return image_; }

    // A 512-byte header at lsn (two sectors on 5,25" disks).
    void header(uint32_t lsn, const CtosFile& f, const char* marker = nullptr) {
        std::vector<uint8_t> h(512, 0);
        if (marker) h[0] = static_cast<uint8_t>(marker[0]), h[1] = static_cast<uint8_t>(marker[1]);
        test::put16(h, 2, f.slot);
        h[4] = static_cast<uint8_t>(f.name.size());
        for (size_t i = 0; i < f.name.size() && 5 + i < 68; ++i) h[5 + i] = static_cast<uint8_t>(f.name[i]);
        h[68] = static_cast<uint8_t>(f.suffix.size());
        for (size_t i = 0; i < f.suffix.size(); ++i) h[69 + i] = static_cast<uint8_t>(f.suffix[i]);
        test::put32(h, 111, f.length);
        test::put16(h, 119, f.run_count == 0xFFFF ? static_cast<uint16_t>(f.runs.size()) : f.run_count);
        for (size_t i = 0; i < f.runs.size() && i < 32; ++i) {
            test::put32(h, 121 + 4 * i, f.runs[i].lsn * row_.sector_size);
            test::put32(h, 249 + 4 * i, f.runs[i].sectors * row_.sector_size + f.runs[i].extra);
        }
        std::copy(h.begin(), h.end(), image_.begin() + static_cast<long>(lsn * row_.sector_size));
    }

    // The bytes a file's runs hold, cut or extended with zeros to its length.
    std::string contents(const CtosFile& f) const {
        std::string out;
        for (const Run& r : f.runs)
            for (uint32_t s = 0; s < r.sectors; ++s)
                out.append(reinterpret_cast<const char*>(image_.data()) + (r.lsn + s) * row_.sector_size,
                           row_.sector_size);
        out.resize(f.length, '\0');
        return out;
    }

    void put_bytes(uint32_t at, const std::string& s) {
        std::copy(s.begin(), s.end(), image_.begin() + at);
    }

    void write_plain(const char* file) const { test::write_file(file, image_); }
    test::ImdWriter imd() const {
        test::ImdWriter w;
        w.add_plain(image_, static_cast<int>(row_.sector_size), static_cast<int>(row_.per_track), 2,
                    static_cast<int>(row_.cylinders), 1,
                    row_.sector_size == 256 ? test::ImdMode::mfm300 : test::ImdMode::mfm500);
        return w;
    }

private:
    CtosRow row_;
    std::vector<uint8_t> image_;
};

// The volume sectors: for 5,25" disks the start of the search and the volume name, for
// 1,44 MB disks the byte address from which the header area is found.
void volume_525(CtosImage& d, uint16_t search_from, const std::string& name) {
    d.bytes()[0] = 0;
    std::fill(d.bytes().begin(), d.bytes().begin() + 256, uint8_t{0});
    d.bytes()[3] = static_cast<uint8_t>(search_from);
    d.bytes()[4] = static_cast<uint8_t>(search_from >> 8);
    d.put_bytes(21, name);
}
void volume_144(CtosImage& d, uint32_t first_header) {
    std::fill(d.bytes().begin() + 512, d.bytes().begin() + 1024, uint8_t{0});
    std::vector<uint8_t>& b = d.bytes();
    uint32_t address = (first_header - 3) * 512 + 100;  // the remainder below a sector is dropped
    for (int i = 0; i < 4; ++i) b[512 + 96 + i] = static_cast<uint8_t>(address >> (8 * i));
}

const CtosFile END_OF_AREA = {"", "", 0, {}, 1};

// The naming and skipping rules, on the 1,44 MB disk: (stored name, suffix, output name or
// null when the file is left on the disk).
struct NameCase {
    const char* name;
    const char* suffix;
    const char* output;
};
const NameCase NAME_CASES[] = {
    {"memo", "", "MEMO"},
    {"my report 7", "abc123", "MYREPORT.ABC"},     // 8 reached: the suffix, 3 characters kept
    {"Report.Sys", "", nullptr},                   // system file
    {"x.SYS", "", nullptr},
    {"SysImage", "", "SYSIMAGE."},                 // 8 reached, no suffix: the period is dropped
    {"Prog.sys2", "", "PROGSYS2."},
    {"Letter-old", "", nullptr},                   // backup copy
    {"Letter-older", "", "LETTEROL."},
    {"\xA0\xA3\xA4\xAA\xAC\xB1!x", "", "ACEOU_X"},  // accents through the table, punctuation dropped
    {"LONGNAME", "../..", "LONGNAME"},             // the suffix filtered: nothing kept
    {"ABCDEFGH", "e/x\x01tra", "ABCDEFGH.EXT"},
};

TEST(Ctos, HeaderAreaOf144DiskNamesSkipsAndCutsFiles) {
    test::TempDir dir;
    CtosImage d(CTOS_144);
    const uint32_t area = 100;
    volume_144(d, area);
    std::map<std::string, std::string> expected;
    uint32_t lsn = area;
    uint32_t data = 400;
    for (const auto& c : NAME_CASES) {
        CtosFile f{c.name, c.suffix, 1000, {{data, 2}}};
        d.header(lsn++, f);
        if (c.output) {
            std::string out = c.output;
            if (out.back() == '.') out.pop_back();
            expected[out] = d.contents(f);
        }
        data += 2;
    }
    // A free slot, then files whose runs hold more and fewer bytes than the length, over
    // several runs, one of them a part of a track and one across tracks.
    d.header(lsn++, {"FREE", "", 500, {{900, 1}}, 0});
    CtosFile cut{"cut", "", 700, {{1000, 1}, {1003, 2}}};
    CtosFile longer{"longer", "", 5000, {{1010, 3, 100}, {1030, 20}}};
    longer.length = 3 * 512 + 20 * 512 + 777;
    CtosFile empty{"empty", "", 0, {{1100, 1}}};           // length 0: no file
    CtosFile no_address{"noaddr", "", 100, {{0, 1}}};      // first run at 0: no file
    d.header(lsn++, cut);
    d.header(lsn++, longer);
    d.header(lsn++, empty);
    d.header(lsn++, no_address);
    expected["CUT"] = d.contents(cut);
    expected["LONGER"] = d.contents(longer);
    d.header(lsn++, END_OF_AREA);
    d.header(lsn++, {"after", "", 512, {{1200, 1}}});
    d.write_plain("CTOS.IMG");

    auto r = run_flox({"--image=CTOS.IMG", "--format=329"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto files = test::files_in(dir.path());
    files.erase("CTOS.IMG");
    ASSERT_EQ(files.size(), expected.size()) << r.output;
    for (const auto& [name, bytes] : expected) {
        ASSERT_TRUE(files.count(name)) << name << "\n" << r.output;
        EXPECT_TRUE(files[name] == bytes) << name;
    }
    // Skipped files raise no counter: the numbers run on without gaps.
    EXPECT_NE(r.output.find("005 : LETTEROL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("010 : LONGER"), std::string::npos) << r.output;
}

// 5,25" disks: the plain area and the grouped one (each group of 12 headers followed by
// their copies), read from a plain image and through the drive from a container.
CtosImage disk_525(bool grouped, std::map<std::string, std::string>& expected, const CtosRow& row = CTOS_525) {
    CtosImage d(row);
    volume_525(d, 40, "VOLUME ONE");
    const uint32_t b = 100;  // the marker sector; the search starts at 40, two by two
    for (uint32_t s = 40; s < b; s += 2) d.bytes()[s * 256] = 0;
    uint32_t data = 600;
    const int files = 15;
    std::vector<CtosFile> all;
    for (int i = 0; i < files; ++i) {
        // Runs that start inside a track and end inside another, and one shorter than its track's rest.
        uint32_t sectors = 1 + static_cast<uint32_t>(i) * 3;
        CtosFile f{"file" + std::to_string(i), "", sectors * 256 - 10, {{data + 3, sectors}, {data + 60, 1}}};
        f.length += 256;
        all.push_back(f);
        data += 100;
    }
    auto header_at = [&](int k) {
        return grouped ? b + 48 * static_cast<uint32_t>(k / 12) + 2 * static_cast<uint32_t>(k % 12)
                       : b + 2 * static_cast<uint32_t>(k);
    };
    for (int k = 0; k < files; ++k) {
        d.header(header_at(k), all[static_cast<size_t>(k)], k == 0 ? "9{" : nullptr);
        if (grouped) d.header(header_at(k) + 24, all[static_cast<size_t>(k)], k == 0 ? "9{" : nullptr);
        expected["FILE" + std::to_string(k)] = d.contents(all[static_cast<size_t>(k)]);
    }
    d.header(header_at(files), {"", "", 0, {}, 1});
    if (grouped) d.header(header_at(files) + 24, {"", "", 0, {}, 1});
    return d;
}

TEST(Ctos, FiveInchAreasPlainAndGroupedFromImageAndDrive) {
    for (const CtosRow* row : {&CTOS_525, &BURROUGHS})
        for (bool grouped : {false, true})
            for (bool container : {false, true}) {
                test::TempDir dir;
                std::map<std::string, std::string> expected;
                CtosImage d = disk_525(grouped, expected, *row);
                const char* image = container ? "CTOS.IMD" : "CTOS.IMG";
                if (container)
                    d.imd().write(image);
                else
                    d.write_plain(image);
                auto r = run_flox({std::string("--image=") + image, std::string("--format=") + row->format});
                EXPECT_EQ(r.code, 0) << r.output;
                auto files = test::files_in(dir.path());
                files.erase(image);
                EXPECT_EQ(files.size(), expected.size()) << grouped << container << r.output;
                for (const auto& [name, bytes] : expected) {
                    ASSERT_TRUE(files.count(name)) << name << " " << grouped << container << "\n" << r.output;
                    EXPECT_TRUE(files[name] == bytes) << name << " " << grouped << container;
                }
            }
}

TEST(Ctos, UnreadableSectorInARunIsReportedAndTheRestOfItsTrackKept) {
    test::TempDir dir;
    std::map<std::string, std::string> expected;
    CtosImage d = disk_525(false, expected);
    // A sector in the middle of the first run of file 9.
    uint32_t bad = 600 + 9 * 100 + 3 + 10;
    uint32_t cylinder = bad / 32, head = (bad / 16) % 2, id = bad % 16 + 1;
    auto w = d.imd();
    w.set_kind(static_cast<int>(cylinder), static_cast<int>(head), static_cast<int>(id),
               test::ImdSector::Kind::bad_crc);
    w.write("CTOS.IMD");
    auto r = run_flox({"--image=CTOS.IMD", "--format=101"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    auto files = test::files_in(dir.path());
    EXPECT_TRUE(files.count("FLOX-DAMAGE.TXT")) << r.output;
    EXPECT_NE(files["FLOX-DAMAGE.TXT"].find("FILE9"), std::string::npos) << files["FLOX-DAMAGE.TXT"];
    EXPECT_EQ(files["FILE9"].size(), expected["FILE9"].size());
    // Every sector but the bad one is as on the disk.
    std::string got = files["FILE9"], want = expected["FILE9"];
    size_t at = 10 * 256;
    got.replace(at, 256, 256, '\0');
    want.replace(at, 256, 256, '\0');
    EXPECT_TRUE(got == want);
    EXPECT_TRUE(files["FILE8"] == expected["FILE8"]);
}

// Hostile headers: runs and lengths beyond the disk, counts beyond 32, names beyond their
// field, an area that never ends, a marker that is never found.
TEST(Ctos, HostileHeadersStayWithinTheDisk) {
    {
        test::TempDir dir;
        CtosImage d(CTOS_144);
        volume_144(d, 10);
        CtosFile whole{"whole", "", 0xFFFFFFFFu, {}};
        for (int i = 0; i < 32; ++i) whole.runs.push_back({1, 2879});
        whole.run_count = 0xFFFF;
        CtosFile beyond{"beyond", "", 4096, {{2870, 100}, {5000, 3}}};
        CtosFile long_name{std::string(200, 'N'), "", 512, {{1000, 1}}};
        // Every slot of the area in use and none ends it, up to the end of the disk.
        for (uint32_t k = 0; k < 171; ++k) d.header(10 + k, whole);
        d.header(10, beyond);
        d.header(11, long_name);
        d.write_plain("CTOS.IMG");
        auto r = run_flox({"--image=CTOS.IMG", "--format=329"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        uint64_t total = 0;
        for (const auto& [name, bytes] : test::files_in(dir.path()))
            if (name != "CTOS.IMG") total += bytes.size();
        EXPECT_LE(total, 2880u * 512) << r.output;
        auto files = test::files_in(dir.path());
        ASSERT_TRUE(files.count("BEYOND"));
        // The run past the end gives the disk's last 10 sectors, the rest up to the length zeros.
        EXPECT_EQ(files["BEYOND"].size(), 4096u);
        std::string last(reinterpret_cast<const char*>(d.bytes().data()) + 2870 * 512, 10 * 512);
        EXPECT_TRUE(files["BEYOND"].substr(0, 5120 > 4096 ? 4096 : 5120) == last.substr(0, 4096));
        EXPECT_TRUE(files.count("NNNNNNNN"));
    }
    {
        // No marker anywhere, and a start past the disk's end.
        for (uint16_t from : {uint16_t{2}, uint16_t{60000}}) {
            test::TempDir dir;
            CtosImage d(CTOS_525);
            volume_525(d, from, "EMPTY");
            for (uint32_t s = 0; s < d.sectors(); ++s) d.bytes()[s * 256] = 0;
            d.write_plain("CTOS.IMG");
            auto r = run_flox({"--image=CTOS.IMG", "--format=101"});
            EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
            EXPECT_EQ(test::files_in(dir.path()).size(), 1u);
        }
    }
    {
        // A plain area that runs to the disk's end: headers of whole-disk files in every slot.
        test::TempDir dir;
        CtosImage d(CTOS_525);
        volume_525(d, 0, "FULL");
        CtosFile f{"f", "", 0x7FFFFFFF, {{1, 2463}}};
        for (uint32_t s = 2; s + 1 < d.sectors(); s += 2) d.header(s, f, s == 2 ? "9{" : nullptr);
        d.write_plain("CTOS.IMG");
        auto r = run_flox({"--image=CTOS.IMG", "--format=101"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        uint64_t total = 0;
        for (const auto& [name, bytes] : test::files_in(dir.path()))
            if (name != "CTOS.IMG") total += bytes.size();
        EXPECT_LE(total, 2464u * 256);
    }
}

}  // namespace
