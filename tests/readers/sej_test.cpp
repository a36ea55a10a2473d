// SEJ disks: a label in sector 0, a directory of 512-byte entry blocks found by its mark,
// in groups of 12 with 6 KB between them, files as runs of 256-byte units.
#include <gtest/gtest.h>

#include "imd_writer.h"
#include "sector_image.h"
#include "shell/headless_screen.h"
#include "shell/input.h"

namespace {

constexpr size_t IMAGE_SIZE = 2464 * 256;

struct SejDisk {
    test::SectorImage disk{IMAGE_SIZE, 0x4E};
    size_t directory;
    size_t entries = 0;
    explicit SejDisk(uint16_t w = 40, size_t skip_blocks = 2) {
        disk.fill(0, 256, 0);
        disk.put16le(3, w);
        disk.put(21, std::string("LABEL DU DISQUE\0", 16));
        directory = 256u * w + 512 * skip_blocks;
        disk.put(directory, "\x39\x7B");
    }
    size_t block(size_t i) const { return directory + (i / 12) * (12 * 512 + 6144) + (i % 12) * 512; }
    // The next entry block; returns the file's data laid at unit position.
    std::string entry(const std::string& text, uint16_t units, uint16_t position, uint8_t used = 1) {
        size_t at = block(entries++);
        disk.fill(at + 2, 510, 0);
        disk.put8(at + 2, used);
        disk.put8(at + 4, 'F');
        disk.put(at + 5, text);
        disk.put16le(at + 112, units);
        disk.put16le(at + 122, position);
        std::string data = test::pattern_bytes(256u * units, position);
        if (units && position && 256u * position < IMAGE_SIZE) disk.put(256u * position, data);
        return data;
    }
    void end() {
        size_t at = block(entries++);
        disk.fill(at, 512, 0);
        disk.put8(at + 2, 1);
    }
};

TEST(Sej, DirectoryGroupsNamesAndLabel) {
    test::TempDir dir;
    SejDisk s;
    std::map<std::string, std::string> expected;
    expected["LETTRETX.T"] = s.entry("LETTRE.TXT", 3, 200);
    s.entry("REPORT.SYS", 2, 210);
    s.entry("REPORT.sys", 2, 215);
    expected["REPORT"] = s.entry("REPORT", 5, 220);
    s.entry("UNUSED", 2, 230, 0);  // byte 2 is 0: passed over
    s.entry("NOTHING", 0, 240);    // no size: no file
    for (int i = 0; i < 6; ++i) expected["F" + std::to_string(i)] = s.entry("F" + std::to_string(i), 1, static_cast<uint16_t>(300 + i));
    // The 13th entry is in the second group, after 6 KB.
    expected["SECONDGR.OUP"] = s.entry("SECONDGROUP", 4, 400);
    s.end();
    s.entry("AFTEREND", 1, 500);
    test::write_file("IMG", s.disk.bytes);
    auto r = test::run_flox({"--image=IMG", "--format=107"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("LABEL DU DISQUE"), std::string::npos) << r.output;
    auto out = test::files_in(".");
    out.erase("IMG");
    EXPECT_EQ(out.size(), expected.size());
    for (const auto& [name, data] : expected) EXPECT_TRUE(out[name] == data) << name;
}

// From the drive (a container mounted as the floppy) the disk is first copied whole; a
// sector that does not read reaches the damage report, and the copy is not left behind.
TEST(Sej, FromTheDriveThroughACopy) {
    test::TempDir dir;
    SejDisk s;
    std::string letter = s.entry("LETTER", 8, 300);
    std::string memo = s.entry("MEMO", 2, 320);
    s.end();
    test::ImdWriter w;
    w.add_plain(s.disk.bytes, 256, 16, 2, 77, 1, test::ImdMode::mfm500);
    // Unit 321 is sector 321: cylinder 10, head 0, id 2.
    w.set_kind(10, 0, 2, test::ImdSector::Kind::bad_crc);
    w.write("D.IMD");
    auto r = test::run_flox({"--image=D.IMD", "--format=107"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    auto out = test::files_in(".");
    EXPECT_TRUE(out["LETTER"] == letter);
    EXPECT_EQ(out["MEMO"].size(), memo.size());
    EXPECT_TRUE(out["MEMO"].substr(0, 256) == memo.substr(0, 256));
    EXPECT_TRUE(out.count("FLOX-DAMAGE.TXT"));
    EXPECT_FALSE(out.count("DISK.DSQ"));
}

// An image cut short: what it holds comes out, and the missing sectors are reported.
TEST(Sej, ShortImage) {
    test::TempDir dir;
    SejDisk s;
    std::string cut = s.entry("CUT", 20, 300);
    s.end();
    s.disk.bytes.resize(310 * 256);
    int code = -1;
    auto out = test::extract(s.disk, 107, &code);
    EXPECT_PRED1(test::ended_cleanly, code);
    EXPECT_TRUE(out["CUT"] == cut.substr(0, 10 * 256));
    EXPECT_TRUE(out.count("FLOX-DAMAGE.TXT"));
}

TEST(Sej, HostileDirectories) {
    {
        test::TempDir dir;
        SejDisk s(0xFFFF);  // the search starts beyond the image: nothing, no hang
        int code = -1;
        auto out = test::extract(s.disk, 107, &code);
        EXPECT_TRUE(out.empty()) << out.begin()->first;
        EXPECT_PRED1(test::ended_cleanly, code);
    }
    {
        test::TempDir dir;
        SejDisk s;
        s.disk.put(s.directory, std::string(2, '\0'));  // no mark anywhere
        int code = -1;
        auto out = test::extract(s.disk, 107, &code);
        EXPECT_TRUE(out.empty()) << out.begin()->first;
        EXPECT_PRED1(test::ended_cleanly, code);
    }
    test::TempDir dir;
    SejDisk s;
    std::string tail = s.entry("TAIL", 0xFFFF, 2400);  // runs past the image's end
    s.entry("AGAIN", 10, 2400);                       // units another file wrote
    s.entry("FAR", 10, 0xF000);                       // beyond the image
    // Entries to the image's end: the walk ends there.
    while (s.block(s.entries) + 512 <= IMAGE_SIZE) s.entry("X", 0, 0);
    int code = -1;
    auto out = test::extract(s.disk, 107, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_TRUE(out["TAIL"] == s.disk.at(2400 * 256, IMAGE_SIZE - 2400 * 256));
    EXPECT_EQ(out["AGAIN"], "");
    EXPECT_EQ(out["FAR"], "");
}

// In full-screen use the label goes into the work window, not over the screen as a line.
class SejOnScreen : public test::HeadlessScreen {};

TEST_F(SejOnScreen, LabelInTheWorkWindow) {
    test::TempDir dir;
    SejDisk s;
    std::string letter = s.entry("LETTER", 2, 300);
    s.end();
    test::write_file("IMG", s.disk.bytes);
    for (int k : {int{'0'}, int{'7'}}) console->push_key(k);
    console->push_key('F');  // the drive prompt: a file instead
    console->push_key(keys::CTRL_BACKSPACE);
    console->push_keys("IMG\r");
    console->push_key('n');
    auto r = test::run_flox({});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(test::read_file("LETTER") == letter);
    const VideoMemory& screen = console->waits.back();
    EXPECT_EQ(text(screen, 25, 12, 15), "LABEL DU DISQUE");
    EXPECT_EQ(text(screen, 25, 14, 6), "LETTER");
}

}  // namespace
