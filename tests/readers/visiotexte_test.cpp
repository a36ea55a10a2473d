// VisioTexte 8-inch images: records with big-endian lengths, a directory record and its
// continuation sectors, record sectors with extent records, EBCDIC names.
#include <gtest/gtest.h>

#include "sector_image.h"

namespace {

struct Geometry {
    int entry;
    uint32_t sectors;
    uint32_t search_start;
};
const Geometry DSDD = {508, 77 * 26 * 2, 1872};
const Geometry SSSD = {509, 77 * 15, 540};

std::string ebcdic(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'I') out += static_cast<char>(0xC1 + (u - 'A'));
        else if (u >= 'J' && u <= 'R') out += static_cast<char>(0xD1 + (u - 'J'));
        else if (u >= 'S' && u <= 'Z') out += static_cast<char>(0xE2 + (u - 'S'));
        else if (u >= 'a' && u <= 'i') out += static_cast<char>(0x81 + (u - 'a'));
        else if (u >= 'j' && u <= 'r') out += static_cast<char>(0x91 + (u - 'j'));
        else if (u >= 's' && u <= 'z') out += static_cast<char>(0xA2 + (u - 's'));
        else if (u >= '0' && u <= '9') out += static_cast<char>(0xF0 + (u - '0'));
        else out += '\x40';  // the EBCDIC blank
    }
    return out;
}

struct VisioDisk {
    test::SectorImage disk;
    VisioDisk(uint32_t sectors) : disk(256u * sectors, 0x00) {}

    std::string record(uint8_t type, const std::string& body) {
        std::string r(3, '\0');
        size_t length = 3 + body.size();
        r[0] = static_cast<char>(length >> 8), r[1] = static_cast<char>(length), r[2] = static_cast<char>(type);
        return r + body;
    }
    static std::string entry(uint16_t record_sector, bool starts, uint8_t t) {
        std::string e(8, '\0');
        e[0] = static_cast<char>(record_sector >> 8), e[1] = static_cast<char>(record_sector);
        e[5] = starts ? 1 : 0;
        e[7] = static_cast<char>(t);
        return e;
    }
    // The directory record: k + 1 passed-over units, then the entries.
    std::string directory_record(uint8_t k, const std::vector<std::string>& entries) {
        std::string body(1 + 4 * (k + 1), '\x55');
        body[4] = static_cast<char>(k);  // record byte 7
        for (const auto& e : entries) body += e;
        std::string r = record(0xE0, body);
        return r;
    }
    // A record sector named name whose extent record lists runs (first sector, count).
    std::string record_sector(uint32_t n, const std::string& name, const std::vector<std::pair<uint16_t, int8_t>>& runs,
                              uint32_t seed, size_t before = 90) {
        std::string s(before, '\x07');
        s[0] = static_cast<char>(before >> 8), s[1] = static_cast<char>(before), s[2] = '\x05';
        s.replace(46, 44, std::string(44, '\x40'));
        s.replace(46, std::min<size_t>(44, name.size()), name.substr(0, 44));
        std::string body(1, '\0');
        std::string expected;
        for (auto [first, count] : runs) {
            body += std::string(1, static_cast<char>(first >> 8)) + static_cast<char>(first) + '\0' + static_cast<char>(count);
            for (int k = 0; k < count; ++k) {
                body += std::string(4, '\x66');
                std::string data = test::pattern_bytes(256, seed++);
                disk.put((first + static_cast<size_t>(k)) * 256, data);
                expected += data;
            }
        }
        s += record(0xE0, body);
        disk.put(n * 256u, s);
        return expected;
    }
};

TEST(VisioTexte, DirectoryPiecesAndNames) {
    for (const Geometry& g : {DSDD, SSSD}) {
        SCOPED_TRACE(g.entry);
        test::TempDir dir;
        VisioDisk v(g.sectors);
        uint32_t s0 = g.search_start;
        // The first sector holds other records only; the directory record is in the next.
        v.disk.put(s0 * 256, v.record(0x11, "abcdefg"));
        std::string report = v.record_sector(10, ebcdic("Annual report 1988, final"), {{100, 3}}, 1);
        report += v.record_sector(11, ebcdic("ignored"), {{110, 2}, {120, 1}}, 10);
        std::string disk1 = v.record_sector(12, "\xC4\xC9\xE2\xD2\xF1", {{130, 1}}, 20);
        // Records before the extent record adding up to exactly t + 1 = 90: nothing.
        v.record_sector(13, ebcdic("--"), {{140, 2}}, 30);
        // Unit 0's byte 3 is 2: three units passed over, two entries.
        v.disk.put((s0 + 1) * 256, v.record(0x11, "xy") +
                                        v.directory_record(2, {VisioDisk::entry(10, true, 200), VisioDisk::entry(11, false, 200)}));
        // A continuation sector with two entries, then one whose first byte is E5h.
        std::string more = VisioDisk::entry(12, true, 200) + VisioDisk::entry(13, true, 89);
        v.disk.put((s0 + 2) * 256, std::string("\x00\x14\x00\x00", 4) + more);
        v.disk.put((s0 + 3) * 256, "\xE5\x14\x00\x00" + VisioDisk::entry(12, true, 200));
        int code = -1;
        auto out = test::extract(v.disk, g.entry, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out.size(), 3u);
        EXPECT_TRUE(out["Annualre.vtx"] == report);
        EXPECT_TRUE(out["DISK1.vtx"] == disk1);
        EXPECT_EQ(out["_.vtx"], "");
        EXPECT_EQ(test::rebuilt_from_pieces(v.disk, g.entry, 256), test::sorted_contents(out));
    }
}

TEST(VisioTexte, HostileRecords) {
    {
        test::TempDir dir;
        VisioDisk v(SSSD.sectors);  // no directory record anywhere: the search ends at the disk's end
        for (uint32_t s = SSSD.search_start; s < SSSD.sectors; ++s) v.disk.put(s * 256, v.record(0x11, "z"));
        int code = -1;
        EXPECT_TRUE(test::extract(v.disk, 509, &code).empty());
        EXPECT_PRED1(test::ended_cleanly, code);
    }
    test::TempDir dir;
    VisioDisk v(SSSD.sectors);
    uint32_t s0 = SSSD.search_start;
    std::string a = v.record_sector(10, ebcdic("A"), {{100, 2}}, 1);
    v.record_sector(11, ebcdic("B"), {{100, 2}, {1150, 20}}, 1);  // A's sectors again; a run past the disk
    // A record sector whose first record runs past the sector's end: the piece adds nothing.
    v.disk.put(12 * 256, std::string("\x01\x00\x05", 3));
    v.disk.put(12 * 256 + 46, ebcdic("C"));
    // The directory record claims more entries than its sector holds: its length is bounded by the sector.
    v.disk.put(s0 * 256, v.directory_record(0, {VisioDisk::entry(10, true, 200), VisioDisk::entry(11, true, 200),
                                                VisioDisk::entry(12, true, 200), VisioDisk::entry(9999, true, 1)}));
    // Continuation sectors with lengths beyond their sector.
    for (uint32_t s = s0 + 1; s < 1100; ++s) v.disk.put(s * 256, "\xFF\xFF\x00\x00" + VisioDisk::entry(12, false, 0));
    int code = -1;
    auto out = test::extract(v.disk, 509, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(out["A.vtx"] == a);
    EXPECT_EQ(out["B.vtx"].size(), 256u * 5);  // sectors 1150 to 1154, the disk's last
    EXPECT_EQ(out["C.vtx"], "");
    EXPECT_EQ(out["_.vtx"], "");  // sector 9999 is not on the disk: an empty record sector
    EXPECT_EQ(test::rebuilt_from_pieces(v.disk, 509, 256), test::sorted_contents(out));
    EXPECT_EQ(out.size(), 4u);
}

}  // namespace
