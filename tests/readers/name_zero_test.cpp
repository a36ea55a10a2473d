// A 0 byte inside a foreign name: systems whose names end at it (Tanaka), and systems whose
// rule keeps the letters and digits in order and drops every other byte, a 0 among them
// (SD 380, Walther, TO97, Olympia ST, Bull TTX 35, VideoWriter, Silver Reed). One directory entry per disk, the name
// bytes given, the output name compared.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sector_image.h"

namespace {

using Disk = test::SectorImage;

// Walther: 16-byte entries from sector 8, name in bytes 0-7, a file when byte 9 is 40h.
Disk walther(const std::string& name) {
    Disk d(2560 * 256, 0x33);
    d.fill(8 * 256, 2048, 0);
    d.fill(13 * 256, 256, 0);
    d.put(8 * 256, name);
    d.put8(8 * 256 + 9, 0x40);
    d.put8(8 * 256 + 15, 3);
    d.put8(13 * 256 + 3, 0xFF);
    return d;
}

// TO97: 32-byte entries from sector 322, 11 name bytes, kind 0Ah at byte 11.
Disk to97(const std::string& name) {
    Disk d(1280 * 256, 0xE5);
    d.fill(320 * 256, 4096, 0);
    d.put(320 * 256 + 512, name);
    d.put8(320 * 256 + 512 + 11, 0x0A);
    d.put16be(320 * 256 + 512 + 12, 100);
    return d;
}

// Tanaka: the file table in sector 0, the name records in sector 9.
Disk tanaka(const std::string& name) {
    Disk d(1440 * 512, 0x5A);
    d.fill(0, 512, 0);
    d.fill(9 * 512, 512, 0);
    d.put16le(1, 10);
    d.put8(3, 2);
    d.put8(4, 1);
    d.put(9 * 512, name);
    return d;
}

// SD 380: the directory from byte 512 of the side-ordered copy, the name in bytes 2-25;
// the image alternates the sides, so side 0 of cylinder 0 is where the copy has it.
Disk sd380(const std::string& name) {
    Disk d(160 * 9 * 512, 0);
    d.fill(512, 4096, 0x20);
    d.fill(512, 32, 0);
    d.put(512 + 2, name);
    d.put8(512 + 26, 1);
    d.put8(512 + 27, 0);
    d.put8(512 + 29, 1);
    return d;
}

// Olympia ST: 18-byte entries from sector 1, the name in bytes 1-10, its chain empty.
Disk olympia_st(const std::string& name) {
    Disk d(640 * 256, 0);
    d.put(256 + 1, name);
    d.put8(256 + 11, 1);
    return d;
}

// Bull TTX 35: name k of 8 bytes from 1024 (a document when byte 7 is "D"), its entry's
// descriptor block at byte 9.
Disk ttx35(const std::string& name) {
    Disk d(2464 * 256, 0x2A);
    d.fill(1024, 4608, 0);
    d.put(1024 + 8, name + "D");
    d.put8(1280 + 64 + 9, 5);
    d.fill(5 * 4096, 1024, 0);
    return d;
}

// VideoWriter: 64-byte entries from byte 256 of track 0, a document when byte 0 is 1, its
// 19-character title from byte 6.
Disk videowriter(const std::string& title) {
    Disk d(1440 * 256, 0);
    d.put8(256, 1);
    d.put(256 + 6, title);
    return d;
}

// Silver Reed: a CP/M-style directory from byte 20480 (its first sector is in the first slot
// of its track, so skew does not move it), bytes 1-11 as one name.
Disk silver_reed(const std::string& name) {
    Disk d(80 * 5120, 0xE5);
    d.fill(20480, 32, 0);
    d.put(20480 + 1, name);
    return d;
}

struct NameCase {
    const char* system;
    int entry;
    std::function<Disk(const std::string&)> disk;
    std::string name_bytes;
    const char* expected;
};

TEST(NameZeroBytes, EndTheNameOnlyWhereTheSystemSaysSo) {
    using namespace std::string_literals;
    const NameCase cases[] = {
        {"Walther", 118, walther, "ABC\0DEF "s, "ABCDEF.wal"},
        {"TO97", 330, to97, "ABC\0DEFGHIJ"s, "ABCDEFGH.IJ"},
        {"SD 380", 504, sd380, "ABC\0DEF"s, "ABCDEF"},
        {"Olympia ST", 402, olympia_st, "ABC\0DEF   "s, "ABCDEF.st"},
        {"Bull TTX 35", 104, ttx35, "AB\0CD  "s, "ABCD.ttx"},
        {"VideoWriter", 308, videowriter, "AB\0CD"s, "ABCD.phi"},
        {"Silver Reed", 401, silver_reed, "AB\0CDEFGHIJ"s, "ABCDEFGH.IJ"},
        {"Tanaka", 315, tanaka, "ABC\0DEF"s, "ABC"},
        // Without a 0 byte all of them keep the whole name.
        {"Walther", 118, walther, "ABCDEF  "s, "ABCDEF.wal"},
        {"Tanaka", 315, tanaka, "ABCDEF"s, "ABCDEF"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.system);
        test::TempDir dir;
        int code = -1;
        auto out = test::extract(c.disk(c.name_bytes), c.entry, &code);
        EXPECT_PRED1(test::ended_cleanly, code);
        std::string names;
        for (const auto& [name, data] : out) names += " " + name;
        EXPECT_EQ(out.count(c.expected), 1u) << "made:" << names;
    }
}

}  // namespace
