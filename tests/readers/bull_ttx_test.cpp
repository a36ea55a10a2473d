// Bull TTX 35 disks (descriptor blocks, extents chained through trailers) and TTX 80/90
// images (interleaved tracks, directories of 23-byte entries) built by a fixture writer.
#include <gtest/gtest.h>

#include <filesystem>

#include "imd_writer.h"
#include "sector_image.h"

namespace {

// ---------------------------------------------------------------------------------------
// TTX 35

constexpr size_t TTX35_SIZE = 2464 * 256;

struct Extent {
    int16_t w;  // first sector, relative to the descriptor
    int8_t n;   // sectors
};

struct Ttx35Disk {
    test::SectorImage disk{TTX35_SIZE, 0x2A};
    Ttx35Disk() {
        disk.fill(1024, 4608, 0);
        disk.put(1280, std::string("ARCHIVES 1987\0", 14));  // entry 0: the label
    }
    static size_t name_at(size_t k) { return k < 32 ? 1024 + 8 * k : 3328 + 8 * (k - 32); }
    static size_t entry_at(size_t k) { return k < 32 ? 1280 + 64 * k : 3584 + 64 * (k - 32); }
    void name(size_t k, const std::string& eight) { disk.put(name_at(k), eight); }
    // Document k with its descriptor at block b; each chain is a list of extents holding data.
    // Returns what the reader must write.
    std::string document(size_t k, const std::string& name8, uint8_t b, const std::vector<std::vector<Extent>>& chains,
                         const std::vector<std::string>& data) {
        name(k, name8);
        disk.put8(entry_at(k) + 9, b);
        size_t f = 4096u * b;
        disk.fill(f, 1024, 0);
        disk.put8(f, static_cast<uint8_t>(chains.size() + 1));
        std::string expected;
        for (size_t c = 0; c < chains.size(); ++c) {
            disk.put16le(f + 10 + 5 * c + 2, static_cast<uint16_t>(chains[c][0].w));
            disk.put8(f + 10 + 5 * c + 4, static_cast<uint8_t>(chains[c][0].n));
            size_t taken = 0;
            for (size_t e = 0; e < chains[c].size(); ++e) {
                size_t start = f + 256 * static_cast<size_t>(chains[c][e].w);
                int kilobytes = chains[c][e].n / 4;
                for (int j = 0; j < kilobytes; ++j) {
                    size_t room = j + 1 == kilobytes ? 1016 : 1024;
                    std::string piece = data[c].substr(std::min(taken, data[c].size()), room);
                    disk.put(start + 1024u * static_cast<size_t>(j), piece);
                    taken += piece.size();
                }
                size_t last = chains[c][e].n > 4 ? start + 256u * static_cast<size_t>(chains[c][e].n) - 1024 : start;
                size_t trailer = last + 1016;
                if (trailer + 8 > TTX35_SIZE) continue;  // an extent that runs off the disk
                disk.fill(trailer, 8, 0);
                if (e + 1 < chains[c].size()) {
                    disk.put16le(trailer, static_cast<uint16_t>(chains[c][e + 1].w));
                    disk.put8(trailer + 2, static_cast<uint8_t>(chains[c][e + 1].n));
                }
                if (e == 0) disk.put16le(trailer + 3, static_cast<uint16_t>(data[c].size()));
            }
            expected += data[c];
        }
        return expected;
    }
};

TEST(BullTtx35, DescriptorsExtentsAndTrailers) {
    test::TempDir dir;
    Ttx35Disk t;
    std::map<std::string, std::string> expected;
    // Exactly 1016 bytes in one 4-sector extent; 2000 bytes in an 8-sector one (1024 + 976).
    expected["EXACT.ttx"] = t.document(1, "EXACT  D", 2, {{{4, 4}}}, {test::pattern_bytes(1016, 1)});
    expected["TWOK.ttx"] = t.document(2, "TWOK   D", 3, {{{4, 8}}}, {test::pattern_bytes(2000, 2)});
    // A chain of three extents, and a second chain of its own after it.
    expected["CHAIN12.ttx"] = t.document(3, "CHAIN12D", 4, {{{4, 8}, {20, 4}, {40, 12}}, {{60, 4}}},
                                         {test::pattern_bytes(2040 + 1016 + 3000, 3), test::pattern_bytes(500, 4)});
    t.name(4, "NOTADOC ");  // byte 7 is not "D": passed over
    t.name(5, "       D");  // a blank name: passed over
    expected["SMALL.ttx"] = t.document(6, "SMALL  D", 20, {{{4, 3}}}, {std::string()});  // under 4 sectors: nothing
    expected["NAMEDL.ttx"] = t.document(40, "NA-MEDLD", 30, {{{4, 4}}}, {test::pattern_bytes(10, 5)});
    for (size_t k = 7; k < 40; ++k) expected["F" + std::to_string(k) + ".ttx"] =
        t.document(k, "F" + std::to_string(k) + std::string(6 - std::to_string(k).size(), ' ') + "D",
                   static_cast<uint8_t>(40 + k), {{{4, 4}}}, {test::pattern_bytes(k, static_cast<uint32_t>(k))});
    t.document(42, "AFTER  D", 100, {{{4, 4}}}, {"late"});  // name 41 begins with 0: the list ended
    test::write_file("IMG", t.disk.bytes);
    auto r = test::run_flox({"--image=IMG", "--format=104"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("ARCHIVES 1987"), std::string::npos);
    auto out = test::files_in(".");
    out.erase("IMG");
    EXPECT_EQ(out.size(), expected.size());
    for (const auto& [name, data] : expected) EXPECT_TRUE(out[name] == data) << name;
}

TEST(BullTtx35, HostileDescriptors) {
    test::TempDir dir;
    Ttx35Disk t;
    // An extent before the disk's start, a chain that loops on itself, a descriptor beyond
    // the disk, and a second document over the sectors of the first.
    t.document(1, "BEFORE D", 2, {}, {});
    t.disk.put8(2 * 4096, 2);
    t.disk.put16le(2 * 4096 + 12, static_cast<uint16_t>(-100)), t.disk.put8(2 * 4096 + 14, 8);
    t.document(2, "LOOP   D", 3, {{{4, 4}}}, {test::pattern_bytes(1016, 1)});
    size_t trailer = 3 * 4096 + 4 * 256 + 1016;
    t.disk.put16le(trailer, 4), t.disk.put8(trailer + 2, 4), t.disk.put16le(trailer + 3, 0xFFFF);
    t.name(3, "BEYOND D");
    t.disk.put8(Ttx35Disk::entry_at(3) + 9, 200);
    t.name(4, "AGAIN  D");
    t.disk.put8(Ttx35Disk::entry_at(4) + 9, 3);
    // Extents reaching past the image's end.
    std::string tail = t.document(5, "TAIL   D", 150, {{{4, 4}, {24, 127}}}, {std::string(20000, 'T')});
    int code = -1;
    auto out = test::extract(t.disk, 104, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(out["BEFORE.ttx"], "");
    EXPECT_EQ(out["LOOP.ttx"].size(), 1016u);
    EXPECT_EQ(out["BEYOND.ttx"], "");
    EXPECT_EQ(out["AGAIN.ttx"], "");
    // 1016 bytes of the first extent, then the 10 KB of the second that lie on the disk.
    EXPECT_TRUE(out["TAIL.ttx"] == tail.substr(0, 1016 + 10240));
}

// From the drive the disk is copied into DISK.DSQ first, which goes afterwards.
TEST(BullTtx35, FromTheDrive) {
    test::TempDir dir;
    Ttx35Disk t;
    std::string memo = t.document(1, "MEMO   D", 2, {{{4, 8}}}, {test::pattern_bytes(1500, 9)});
    test::ImdWriter w;
    w.add_plain(t.disk.bytes, 256, 16, 2, 77, 1, test::ImdMode::mfm500);
    w.write("D.IMD");
    auto r = test::run_flox({"--image=D.IMD", "--format=104"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(".");
    EXPECT_EQ(out.size(), 2u);
    EXPECT_TRUE(out["MEMO.ttx"] == memo);
}

// ---------------------------------------------------------------------------------------
// TTX 80/90

constexpr size_t TTX80_SIZE = 77 * 4096;

struct Ttx80Disk {
    test::SectorImage logical{TTX80_SIZE, 0x3C};
    Ttx80Disk() { logical.fill(0, 256, 0); }

    // The image as the tracks come: logical sector k of track t in slot (2t + 3k) mod 16.
    test::SectorImage recorded() const {
        test::SectorImage image(TTX80_SIZE, 0);
        for (size_t t = 0; t < 77; ++t)
            for (size_t k = 0; k < 16; ++k)
                image.put(t * 4096 + ((2 * t + 3 * k) % 16) * 256, logical.at(t * 4096 + k * 256, 256));
        return image;
    }
    void main_directory(uint16_t sector, char kind) {
        logical.put16le(11, static_cast<uint16_t>(sector * 256));
        logical.fill(sector * 256u, 256, 0);
        logical.put8(sector * 256u, static_cast<uint8_t>(kind));
    }
    void list_entry(uint16_t main, size_t i, uint16_t directory_sector) {
        logical.put16be(main * 256u + 1 + 23 * i + 21, directory_sector);
        logical.fill(directory_sector * 256u, 256, 0);
    }
    std::string document(uint16_t directory_sector, size_t i, const std::string& name18, uint16_t first,
                         uint8_t sectors, uint32_t seed) {
        size_t at = directory_sector * 256u + 24 + 23 * i;
        logical.put(at, name18);
        logical.put8(at + 18, static_cast<uint8_t>(sectors - 1));
        logical.put16be(at + 21, first);
        std::string data = test::pattern_bytes(256u * sectors, seed);
        logical.put(first * 256u, data);
        return data;
    }
};

std::string name_record(const std::string& name) {
    std::string r(256, '\0');
    r[0] = '\x5C', r[1] = '\xFF', r[2] = static_cast<char>(name.size());
    r.replace(3, name.size(), name);
    return r;
}

TEST(BullTtx80, InterleaveListsAndNames) {
    test::TempDir dir;
    Ttx80Disk t;
    t.main_directory(1, '1');
    t.list_entry(1, 0, 2);
    t.list_entry(1, 1, 3);
    std::map<std::string, std::string> expected;
    // Documents across tracks 0, 1 and 8, where the interleave starts at slots 0, 2 and 0.
    expected["LETTERTO.JOH"] = name_record("LETTERTOJOHN") + t.document(2, 0, "LETTERTOJOHN", 5, 3, 1);
    expected["LETTERS"] = name_record("LETTERS") + t.document(2, 1, "LETTERS", 16, 17, 2);
    expected["ABCDEFGH"] = name_record("ABCDEFGH") + t.document(2, 2, "ABCDEFGH XYZ", 128, 1, 3);
    expected["_"] = name_record("--") + t.document(2, 3, "-- ", 200, 2, 4);
    expected["SECOND"] = name_record("SECOND") + t.document(3, 0, "SECOND", 400, 4, 5);
    test::write_file("REPORT.IMG", t.recorded().bytes);
    auto r = test::run_flox({"--image=REPORT.IMG", "--format=502"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(".");
    out.erase("REPORT.IMG");
    EXPECT_EQ(out.size(), expected.size());  // the reordered copy REPORT.ORD is a work file
    for (const auto& [name, data] : expected) EXPECT_TRUE(out[name] == data) << name;
}

TEST(BullTtx80, SingleDirectoryAndHostileEntries) {
    test::TempDir dir;
    Ttx80Disk t;
    t.main_directory(1, '0');
    std::string one = t.document(1, 0, "ONE", 10, 2, 1);
    t.document(1, 1, "AGAIN", 10, 2, 1);         // the same sectors: not written twice
    size_t at = 256 + 24 + 23 * 2;                // past the disk's end
    t.logical.put(at, "FAR"), t.logical.put8(at + 18, 127), t.logical.put16be(at + 21, 1230);
    at = 256 + 24 + 23 * 3;                       // a negative length
    t.logical.put(at, "NEG"), t.logical.put8(at + 18, 0xF0), t.logical.put16be(at + 21, 20);
    // The user's image is called like the copy: it is read, not written.
    auto image = t.recorded();
    test::write_file("DISK.ORD", image.bytes);
    auto r = test::run_flox({"--image=DISK.ORD", "--format=502"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(test::read_file("DISK.ORD") == image.at(0, TTX80_SIZE));
    auto out = test::files_in(".");
    out.erase("DISK.ORD");
    EXPECT_EQ(out.size(), 4u);
    EXPECT_TRUE(out["ONE"] == name_record("ONE") + one);
    EXPECT_TRUE(out["AGAIN"] == name_record("AGAIN"));
    EXPECT_EQ(out["FAR"].size(), 256u + 2 * 256);
    EXPECT_TRUE(out["NEG"] == name_record("NEG"));
}

}  // namespace
