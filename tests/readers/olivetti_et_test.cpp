// Olivetti ET/ETS reader end to end: disks laid out by a fixture writer (label, root, index,
// directory, header, list and extent sectors) go in; each document must come out as its
// 32-bit offset, its first stream and its second stream, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imd_writer.h"
#include "shell/headless_screen.h"
#include "shell/input.h"
#include "support.h"

using test::put16;
using test::run_flox;

namespace {

constexpr size_t SECTOR = 512;

enum class Storage { one_sector, extents, lists, empty };

struct Part {
    uint8_t letter;
    Storage storage;
    std::string data;
    // extents: bytes per data sector (the last sector takes what is left); lists: sectors per
    // extent list.
    size_t piece = SECTOR;
    size_t per_list = 3;
};

using Files = std::map<std::string, std::string>;

class EtImage {
public:
    explicit EtImage(size_t sectors = 800, const std::string& label = "ARCHIVE 1")
        : image_(sectors * SECTOR, 0) {
        std::copy(label.begin(), label.end(), at(0) + 4);
        root_ = take();
        put16(image_, 29, root_);
    }

    uint16_t take() { return next_++; }
    uint8_t* at(uint16_t lsn) { return &image_[static_cast<size_t>(lsn) * SECTOR]; }
    uint16_t root() const { return root_; }
    std::vector<uint8_t>& bytes() { return image_; }

    // Root entry i names the directory or index sector lsn.
    void root_entry(size_t i, uint16_t lsn, uint8_t used = 1) { entry_at(root_, i * 32, used, lsn); }
    uint16_t index(const std::vector<uint16_t>& targets) {
        uint16_t lsn = take();
        for (size_t i = 0; i < targets.size(); ++i) {
            at(lsn)[i * 8] = i == 0 ? '!' : 1;
            put16(image_, static_cast<size_t>(lsn) * SECTOR + i * 8 + 1, targets[i]);
        }
        return lsn;
    }

    // A directory entry in sector dir, slot i: name (12 bytes at most), its header sector.
    void entry(uint16_t dir, size_t i, const std::string& name, uint16_t header, uint8_t type = 0) {
        uint8_t* e = at(dir) + i * 32;
        std::copy(name.begin(), name.end(), e);
        e[24] = type;
        put16(image_, static_cast<size_t>(dir) * SECTOR + i * 32 + 25, header);
    }

    // A header whose slots 4, 5, ... hold the parts, in order.
    uint16_t header(const std::vector<Part>& parts) {
        uint16_t h = take();
        for (size_t k = 0; k < parts.size(); ++k) {
            size_t slot = static_cast<size_t>(h) * SECTOR + 32 * (4 + k);
            image_[slot] = 1;
            image_[slot + 1] = parts[k].letter;
            write_part(slot, parts[k]);
        }
        return h;
    }

    // Sector redirect names the header in its bytes 1-2.
    uint16_t redirect(uint16_t header) {
        uint16_t r = take();
        put16(image_, static_cast<size_t>(r) * SECTOR + 1, header);
        return r;
    }

private:
    void entry_at(uint16_t lsn, size_t offset, uint8_t used, uint16_t target) {
        at(lsn)[offset] = used;
        put16(image_, static_cast<size_t>(lsn) * SECTOR + offset + 25, target);
    }

    uint16_t data_sector(const std::string& data, size_t from, size_t n) {
        uint16_t s = take();
        std::copy_n(data.begin() + static_cast<long>(from), n, at(s));
        // Beyond the part's bytes the sector holds something else.
        std::fill(at(s) + n, at(s) + SECTOR, static_cast<uint8_t>(0xEE));
        return s;
    }

    // An extent list sector for the bytes [from, to) in pieces; returns where it ended.
    uint16_t extent_list(const Part& p, size_t& from, size_t to, size_t max_entries) {
        uint16_t list = take();
        size_t i = 0;
        at(list)[0] = 1;  // kind: an extent list
        while (from < to && i < max_entries) {
            size_t n = std::min(p.piece, to - from);
            size_t e = static_cast<size_t>(list) * SECTOR + 8 * i;
            put16(image_, e + 1, data_sector(p.data, from, n));
            put16(image_, e + 4, static_cast<uint16_t>(n));
            from += n;
            ++i;
        }
        return list;
    }

    void write_part(size_t slot, const Part& p) {
        switch (p.storage) {
            case Storage::one_sector:
                image_[slot + 24] = 0x11;
                put16(image_, slot + 25, data_sector(p.data, 0, p.data.size()));
                put16(image_, slot + 28, static_cast<uint16_t>(p.data.size()));
                break;
            case Storage::empty: {
                uint16_t list = take();  // kind byte 0
                put16(image_, slot + 25, list);
                break;
            }
            case Storage::extents: {
                size_t from = 0;
                put16(image_, slot + 25, extent_list(p, from, p.data.size(), 64));
                break;
            }
            case Storage::lists: {
                uint16_t lists = take();
                size_t from = 0;
                for (size_t i = 0; from < p.data.size(); ++i) {
                    size_t e = static_cast<size_t>(lists) * SECTOR + 8 * i;
                    image_[e] = i == 0 ? 0x20 : 1;  // kind of the first: a list of extent lists
                    put16(image_, e + 1, extent_list(p, from, p.data.size(), p.per_list));
                }
                put16(image_, slot + 25, lists);
                break;
            }
        }
    }

    std::vector<uint8_t> image_;
    uint16_t next_ = 1;
    uint16_t root_;
};

// What a document must be: slot 4 and each later capital letter start a pair.
std::string document(const std::vector<Part>& parts) {
    std::string first, second;
    for (size_t k = 0; k < parts.size() && k < 10;) {
        if (k == 0 || (parts[k].letter >= 'A' && parts[k].letter <= 'Z')) {
            first += parts[k].data;
            if (k + 1 < parts.size()) second += parts[k + 1].data;
            k += 2;
        } else {
            ++k;
        }
    }
    uint32_t offset = static_cast<uint32_t>(4 + first.size());
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(offset >> (8 * i));
    return out + first + second;
}

using test::expect_files;

Files run_et(const std::vector<uint8_t>& image, const std::string& format = "212", std::string* output = nullptr) {
    test::write_file("ET.IMG", image);
    auto r = run_flox({"--image=ET.IMG", "--format=" + format});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    if (output) *output = r.output;
    Files files = test::files_in(std::filesystem::current_path());
    files.erase("ET.IMG");
    return files;
}

std::string bytes(size_t n, uint32_t seed) { return test::pattern_bytes(n, seed); }

// ---------------------------------------------------------------------------------------

TEST(OlivettiEt, DocumentsComeOutAsOffsetAndTwoStreams) {
    const std::vector<Part> letter = {
        {'A', Storage::extents, bytes(1300, 1)},          // three sectors, the last one short
        {'a', Storage::one_sector, bytes(77, 2)},         // the second stream: one sector's first 77 bytes
        {'B', Storage::lists, bytes(5000, 3), 512, 3},    // a list of four extent lists
        {'b', Storage::extents, bytes(900, 4), 300},      // 300-byte pieces
        {'x', Storage::one_sector, bytes(50, 5)},         // not a capital: never extracted
        {'C', Storage::empty, ""},
        {'c', Storage::one_sector, bytes(512, 6)},
    };
    const std::vector<Part> memo = {
        {'z', Storage::one_sector, bytes(10, 7)},  // slot 4 starts a pair whatever its letter
        {'1', Storage::extents, bytes(600, 8)},
    };
    // Ten pairs' worth: slots 4 to 14, slot 14 only as the second of a pair.
    std::vector<Part> full;
    for (int k = 0; k < 11; ++k)
        full.push_back({static_cast<uint8_t>(k % 2 ? 'q' : 'A' + k), Storage::one_sector,
                        bytes(20 + static_cast<size_t>(k), 10 + static_cast<uint32_t>(k))});
    const std::vector<Part> only_empty = {{'A', Storage::empty, ""}, {'a', Storage::empty, ""}};

    for (const char* format : {"115", "212", "214"}) {
        SCOPED_TRACE(format);
        test::TempDir dir;
        EtImage image;
        uint16_t dir1 = image.take();
        uint16_t dir2 = image.take();
        uint16_t inner = image.index({dir2});
        uint16_t outer = image.index({dir1, inner});
        image.root_entry(0, 999, 0);  // not in use: its number is never followed
        image.root_entry(1, outer);
        image.entry(dir1, 0, "LETTER", image.header(letter));
        image.entry(dir1, 1, std::string("M\x18MO.PAD", 8), image.redirect(image.header(memo)), 0x22);
        image.entry(dir1, 2, "", image.header(letter));  // not in use
        image.entry(dir2, 3, "LONGDOCUMENT", image.header(full));
        image.entry(dir2, 4, std::string("\x01\x02 *?.", 6), image.header(only_empty));
        image.entry(dir2, 5, "LETTER", image.header({}));

        std::string output;
        Files got = run_et(image.bytes(), format, &output);
        expect_files(got, {{"LETTER.oli", document(letter)},
                           {"MEMOPAD.oli", document(memo)},
                           {"LONGDOCU.oli", document(full)},
                           {"_.oli", document(only_empty)},
                           {"LETTER.001", std::string("\x04\0\0\0", 4)}});
        EXPECT_NE(output.find("ARCHIVE 1"), std::string::npos) << output;
    }
}

TEST(OlivettiEt, IndexSectorsAreWalkedDepthFirstAndToTheirEnd) {
    test::TempDir dir;
    EtImage image;
    // A full index of 64 directories, each one document; the third entry an index of two more.
    std::vector<uint16_t> dirs;
    std::vector<std::string> order;
    for (int i = 0; i < 64; ++i) dirs.push_back(image.take());
    uint16_t nested_a = image.take(), nested_b = image.take();
    dirs[2] = image.index({nested_a, nested_b});
    Files expected;
    auto add = [&](uint16_t d, const std::string& name) {
        std::vector<Part> parts = {{'A', Storage::one_sector, name}, {'a', Storage::empty, ""}};
        image.entry(d, 0, name, image.header(parts));
        expected[name + ".oli"] = document(parts);
        order.push_back(name);
    };
    for (int i = 0; i < 64; ++i) {
        if (i == 2) {
            add(nested_a, "N1");
            add(nested_b, "N2");
        } else {
            add(dirs[static_cast<size_t>(i)], "D" + std::to_string(i));
        }
    }
    image.root_entry(0, image.index(dirs));
    std::string output;
    expect_files(run_et(image.bytes(), "212", &output), expected);
    // Documents come out in disk order: depth first, entries in order.
    size_t last = 0;
    for (const auto& name : order) {
        size_t at = output.find(name + ".oli");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
}

// ---------------------------------------------------------------------------------------
// Damaged disks: loops, counts, pointers beyond the disk, shared sectors.

TEST(OlivettiEt, DamagedTreesEndAndStayWithinTheDisk) {
    test::TempDir dir;
    EtImage image;
    uint16_t a = image.take(), b = image.take();
    // Two index sectors naming each other and themselves.
    image.at(a)[0] = '!';
    put16(image.bytes(), static_cast<size_t>(a) * SECTOR + 1, b);
    image.at(a)[8] = 1;
    put16(image.bytes(), static_cast<size_t>(a) * SECTOR + 9, a);
    image.at(b)[0] = '!';
    put16(image.bytes(), static_cast<size_t>(b) * SECTOR + 1, a);
    image.root_entry(0, a);
    image.root_entry(1, a);
    image.root_entry(2, 60000);  // beyond any disk

    // A directory whose entries all name one header, whose part is an extent list naming
    // one sector 64 times with a count above the sector's size.
    uint16_t d = image.take();
    image.root_entry(3, d);
    uint16_t h = image.take();
    uint16_t list = image.take();
    uint16_t data = image.take();
    std::fill(image.at(data), image.at(data) + SECTOR, static_cast<uint8_t>('D'));
    image.at(h)[128] = 1;
    image.at(h)[129] = 'A';
    put16(image.bytes(), static_cast<size_t>(h) * SECTOR + 128 + 25, list);
    for (size_t i = 0; i < 64; ++i) {
        image.at(list)[8 * i] = 1;
        put16(image.bytes(), static_cast<size_t>(list) * SECTOR + 8 * i + 1, data);
        put16(image.bytes(), static_cast<size_t>(list) * SECTOR + 8 * i + 4, 0xFFFF);
    }
    // Its partner a single sector claiming 40000 bytes: the sector's 512.
    image.at(h)[160] = 1;
    image.at(h)[160 + 24] = 0x11;
    put16(image.bytes(), static_cast<size_t>(h) * SECTOR + 160 + 25, 700);
    put16(image.bytes(), static_cast<size_t>(h) * SECTOR + 160 + 28, 40000);
    std::fill(image.at(700), image.at(700) + SECTOR, static_cast<uint8_t>('S'));
    for (size_t i = 0; i < 15; ++i) image.entry(d, i, "SAME", h);
    // A second document over the same data sector and a header beyond the disk.
    uint16_t h2 = image.take();
    image.at(h2)[128] = 1;
    image.at(h2)[128 + 24] = 0x11;
    put16(image.bytes(), static_cast<size_t>(h2) * SECTOR + 128 + 25, data);
    put16(image.bytes(), static_cast<size_t>(h2) * SECTOR + 128 + 28, 100);
    uint16_t d2 = image.take();
    image.root_entry(4, d2);
    image.entry(d2, 0, "OTHER", h2);
    image.entry(d2, 1, "NOWHERE", 65000);
    image.entry(d2, 2, "REDIR", 65001, 0x22);

    Files got = run_et(image.bytes());
    // Each of the 15 entries is a document, its looping list giving the sector once; the
    // other document keeps the bytes it shares with them.
    std::string same = std::string("\x04\x02\0\0", 4) + std::string(512, 'D') + std::string(512, 'S');
    Files expected = {{"SAME.oli", same}, {"OTHER.oli", std::string("\x68\0\0\0", 4) + std::string(100, 'D')}};
    const char digits[] = "0123456789abcdefghijklmnopqrstuv";
    for (int n = 1; n < 15; ++n) expected[std::string("SAME.00") + digits[n]] = same;
    expect_files(got, expected);
}

TEST(OlivettiEt, EveryEntryInUseIsADocumentWithinTheDisksSize) {
    {
        // Two names of one document, and a second header over the same data sectors.
        test::TempDir dir;
        EtImage image;
        const std::vector<Part> parts = {{'A', Storage::extents, bytes(3000, 51), 400},
                                         {'a', Storage::one_sector, bytes(300, 52)}};
        uint16_t h = image.header(parts);
        uint16_t h2 = image.take();
        std::copy_n(image.at(h), SECTOR, image.at(h2));
        uint16_t d = image.take();
        image.root_entry(0, d);
        image.entry(d, 0, "LETTER", h);
        image.entry(d, 1, "COPY", h);
        image.entry(d, 2, "SHARED", h2);
        Files got = run_et(image.bytes());
        const std::string whole = document(parts);
        expect_files(got, {{"LETTER.oli", whole}, {"COPY.oli", whole}, {"SHARED.oli", whole}});
    }
    {
        // 300 entries over one large document: each is a file, all of them together no
        // more than the disk holds.
        test::TempDir dir;
        EtImage image;
        const std::vector<Part> parts = {{'A', Storage::lists, bytes(150 * 1024, 53), SECTOR, 64}};
        uint16_t h = image.header(parts);
        std::vector<uint16_t> directories;
        for (int i = 0; i < 20; ++i) {
            uint16_t d = image.take();
            for (size_t k = 0; k < 15; ++k) image.entry(d, k, "BIG", h);
            directories.push_back(d);
        }
        image.root_entry(0, image.index(directories));
        Files got = run_et(image.bytes());
        // The documents cut at that bound are named in the damage report; a whole one is not.
        const std::string report = got["FLOX-DAMAGE.TXT"];
        got.erase("FLOX-DAMAGE.TXT");
        size_t cut = 0;
        for (const auto& [name, data] : got) {
            const bool named = report.find(name + ": incomplete") != std::string::npos;
            EXPECT_EQ(named, data != document(parts)) << name;
            cut += named;
        }
        EXPECT_GT(cut, 0u);
        EXPECT_EQ(got.size(), 300u);
        EXPECT_TRUE(got["BIG.oli"] == document(parts));
        EXPECT_LE(test::total_size(got), 800u * SECTOR + 4u * 300);
        EXPECT_GE(test::total_size(got), 800u * SECTOR / 2);
    }
}

TEST(OlivettiEt, IndexChainsAreFollowedToABoundedDepth) {
    // A chain of index sectors, each naming the next, ends in a directory of one document:
    // found 20 levels down, not 40 (a sound disk nests a level or two).
    for (int levels : {20, 40}) {
        SCOPED_TRACE(levels);
        test::TempDir dir;
        EtImage image;
        uint16_t d = image.take();
        std::vector<Part> parts = {{'A', Storage::one_sector, "deep"}, {'a', Storage::empty, ""}};
        image.entry(d, 0, "DEEP", image.header(parts));
        uint16_t top = d;
        for (int i = 0; i < levels; ++i) top = image.index({top});
        image.root_entry(0, top);
        Files expected;
        if (levels == 20) expected["DEEP.oli"] = document(parts);
        expect_files(run_et(image.bytes()), expected);
    }
}

TEST(OlivettiEt, LabelWithoutEndStopsAtTheSector) {
    test::TempDir dir;
    // The text runs to the buffer's end; its bytes 29-30 name a root beyond the disk.
    EtImage image(800, std::string(508, 'L'));
    image.bytes()[29] = image.bytes()[30] = 'L';
    std::string output;
    EXPECT_TRUE(run_et(image.bytes(), "212", &output).empty());
    EXPECT_NE(output.find(std::string(508, 'L')), std::string::npos) << output;
    EXPECT_EQ(output.find(std::string(509, 'L')), std::string::npos);
}

// In full-screen use the label is the work window's second line.
class OlivettiEtOnScreen : public test::HeadlessScreen {};

TEST_F(OlivettiEtOnScreen, LabelInTheWorkWindow) {
    test::TempDir dir;
    EtImage image(800, "MY LETTERS");
    uint16_t d = image.take();
    image.root_entry(0, d);
    std::vector<Part> parts = {{'A', Storage::one_sector, bytes(100, 60)}, {'a', Storage::empty, ""}};
    image.entry(d, 0, "LETTER", image.header(parts));
    test::write_file("ET.IMG", image.bytes());
    console->push_key(keys::PGDN);
    for (int k : {int{'1'}, int{'2'}}) console->push_key(k);
    console->push_key('F');  // the drive prompt: a file instead
    console->push_key(keys::CTRL_BACKSPACE);
    console->push_keys("ET.IMG\r");
    console->push_key('n');
    auto r = test::run_flox({});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(test::read_file("LETTER.oli") == document(parts));
    const VideoMemory& screen = console->waits.back();
    EXPECT_EQ(text(screen, 25, 12, 10), "MY LETTERS");
    EXPECT_EQ(text(screen, 25, 14, 10), "LETTER.oli");
}

TEST(OlivettiEt, TheWorkFileIsNeverTheUsers) {
    test::TempDir dir;
    EtImage image;
    uint16_t d = image.take();
    image.root_entry(0, d);
    std::vector<Part> parts = {{'A', Storage::one_sector, bytes(100, 30)}, {'a', Storage::extents, bytes(2000, 31)}};
    image.entry(d, 0, "DOC", image.header(parts));
    test::write_file("FTRAVL.###", std::string("the user's own file"));
    Files got = run_et(image.bytes());
    expect_files(got, {{"DOC.oli", document(parts)}, {"FTRAVL.###", "the user's own file"}});
}

TEST(OlivettiEt, UnreadableSectorsAreReportedAgainstTheirDocument) {
    test::TempDir dir;
    EtImage image;
    uint16_t d = image.take();
    image.root_entry(0, d);
    std::vector<Part> parts = {{'A', Storage::extents, bytes(2048, 40)}, {'a', Storage::empty, ""}};
    image.entry(d, 0, "HURT", image.header(parts));
    // Root 1, directory 2, header 3, list 4, data 5 to 8: the third data sector recorded
    // with a bad CRC (cylinder 0, head 0, id 7).
    test::ImdWriter imd;
    imd.add_plain(image.bytes(), 512, 10, 2, 40, 0, test::ImdMode::mfm250);
    imd.set_kind(0, 0, 7, test::ImdSector::Kind::bad_crc);
    imd.write("ET.IMD");
    auto r = run_flox({"--image=ET.IMD", "--format=212"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files got = test::files_in(dir.path());
    EXPECT_TRUE(got.count("HURT.oli"));
    EXPECT_TRUE(got.count("FLOX-DAMAGE.TXT"));
    EXPECT_NE(r.output.find("Damaged: HURT.oli"), std::string::npos) << r.output;
    EXPECT_EQ(got["HURT.oli"].size(), 4u + 2048u);
    // The sound sectors are there as written.
    EXPECT_EQ(got["HURT.oli"].substr(4, 1024), parts[0].data.substr(0, 1024));
}

TEST(OlivettiEt, AShortImageCutsThePartAndSaysSo) {
    test::TempDir dir;
    EtImage image;
    uint16_t d = image.take();
    image.root_entry(0, d);
    // Root 1, directory 2, header 3, list 4, data 5 to 8; the image ends after sector 6.
    std::vector<Part> parts = {{'A', Storage::extents, bytes(2048, 45)}, {'a', Storage::one_sector, "b"}};
    image.entry(d, 0, "SHORT", image.header(parts));
    image.bytes().resize(7 * SECTOR);
    std::string output;
    Files got = run_et(image.bytes(), "212", &output);
    EXPECT_NE(output.find("Damaged: SHORT.oli"), std::string::npos) << output;
    ASSERT_TRUE(got.count("SHORT.oli"));
    EXPECT_EQ(got["SHORT.oli"], std::string("\x04\x04\0\0", 4) + parts[0].data.substr(0, 1024));
}

TEST(OlivettiEt, GarbageNeitherCrashesNorHangs) {
    for (uint32_t seed : {51u, 52u, 53u}) {
        SCOPED_TRACE(seed);
        test::TempDir dir;
        std::string noise = test::pattern_bytes(800 * SECTOR, seed);
        std::vector<uint8_t> image(noise.begin(), noise.end());
        // Root at 1, every entry in use and every sector number on the disk, so that the
        // walk has work: the sector fields of 8-byte entries are those of 32-byte ones too.
        put16(image, 29, 1);
        for (size_t s = 1; s < 800; ++s) {
            for (size_t i = 0; i < 15; ++i) image[s * SECTOR + i * 32] |= 1;
            for (size_t e = s * SECTOR; e < (s + 1) * SECTOR; e += 8)
                put16(image, e + 1, static_cast<uint16_t>((image[e + 1] | image[e + 2] << 8) % 800));
        }
        Files got = run_et(image);
        got.erase("FLOX-DAMAGE.TXT");  // names the documents cut at the bound
        uint64_t total = 0;
        for (const auto& [name, data] : got) total += data.size();
        // Never more than the disk holds, beside the 4-byte offsets.
        EXPECT_LE(total, 800u * SECTOR + 4 * got.size());
    }
}

}  // namespace
