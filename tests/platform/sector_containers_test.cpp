// Our own parsers of sector containers: files of our writers and of floptool (MAME's
// independent tool) read as the disks they stand for; damaged files refused with the reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/container_model.h"
#include "platform/model_builder.h"
#include "platform/sector_containers.h"
#include "sector_container_writers.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The model's sectors in logical order: cylinder, head, then the ids from first.
std::vector<uint8_t> plain_of(const ContainerModel& m, unsigned cylinders, unsigned heads, unsigned sectors,
                              unsigned first = 1) {
    std::vector<uint8_t> out;
    for (unsigned c = 0; c < cylinders; ++c)
        for (unsigned h = 0; h < heads; ++h)
            for (unsigned id = first; id < first + sectors; ++id) {
                const ModelTrack* t = m.track(c, h);
                if (!t) return {};
                const ModelSector* found = nullptr;
                for (const ModelSector& s : t->sectors)
                    if (s.id == id && s.cylinder == c && s.head == h) found = &s;
                if (!found || found->status != ModelSectorStatus::good) return {};
                out.insert(out.end(), found->data.begin(), found->data.end());
            }
    return out;
}

// A disk of mostly repeated bytes, as real ones are, with some noise to pack badly.
std::vector<uint8_t> disk_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> b(size, 0xE5);
    std::string noise = test::pattern_bytes(size / 3, seed);
    std::copy(noise.begin(), noise.end(), b.begin() + static_cast<std::ptrdiff_t>(size / 4));
    for (size_t i = size / 2; i < size / 2 + 3000; ++i) b[i] = static_cast<uint8_t>(i / 700);
    return b;
}

bool have_floptool() { return test::have_tool("floptool"); }

// floptool's conversion of a file from one of its formats into another.
bool floptool_convert(const std::string& from, const std::string& to, const std::string& in, const std::string& out) {
    return test::shell("floptool flopconvert " + from + " " + to + " " + test::sh_quote(in) + " " + test::sh_quote(out) +
                       " >/dev/null 2>&1") == 0 &&
           fs::exists(out);
}

struct Damaged {
    const char* why;
    std::vector<uint8_t> bytes;
};

// Each damaged file is refused with its reason, through flox as the user runs it.
void expect_refused(const char* file, const char* kind, const std::vector<Damaged>& cases) {
    for (const Damaged& d : cases) {
        SCOPED_TRACE(d.why);
        test::TempDir dir;
        test::write_file(file, d.bytes);
        fs::create_directory("out");
        auto r = test::run_flox({std::string("--image=") + file, "--format=516", "--output=out"});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(std::string(file) + " could not be read: it is damaged or of a kind that cannot be read (" +
                                kind + " file " + d.why + ")."),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(fs::is_empty("out"));
    }
}

// ---- MSA

TEST(Msa, OurFilesPackedOrNotReadAsTheDisk) {
    struct Disk {
        unsigned sectors, sides;
        uint8_t modes;
    };
    const uint8_t double_density = model_mode_bit(1, false) | model_mode_bit(2, false);
    for (const Disk& d : {Disk{9, 2, double_density}, Disk{11, 1, double_density}, Disk{18, 2, model_mode_bit(0, false)}})
        for (bool pack : {false, true}) {
            SCOPED_TRACE(std::to_string(d.sectors) + (pack ? " packed" : " verbatim"));
            const std::vector<uint8_t> plain = disk_bytes(d.sectors * d.sides * 80 * 512u, d.sectors);
            test::TempDir dir;
            test::write_file("D.MSA", test::msa_of(plain, d.sectors, d.sides, 80, pack));
            std::string error;
            auto m = parse_msa("D.MSA", error);
            ASSERT_TRUE(m) << error;
            EXPECT_TRUE(plain_of(*m, 80, d.sides, d.sectors) == plain);
            // An Atari disk of more than 11 sectors a track is a high-density one.
            EXPECT_EQ(m->track(79, d.sides - 1)->modes, d.modes);
        }
}

// floptool's MSA files of mtools disks (packed by its own rules) read as the disk. Its
// writer adds a tenth sector of zeros to each track of nine; its reader does not give its
// own files back as the plain image, so only this direction checks us. (Its PC reader takes
// a plain image by its size, which names one 3,5-inch double-density disk alone: 720 KB.)
TEST(Msa, FloptoolsFilesReadAsTheDisk) {
    if (!have_floptool() || !test::have_tool("mformat")) GTEST_SKIP() << "floptool (mame-tools) or mtools missing";
    {
        const unsigned sides = 2;
        test::TempDir dir;
        test::write_file("ONE.BIN", test::pattern_bytes(30000, sides));
        ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mformat -C -t 80 -s 9 -h " + std::to_string(sides) +
                              " -i D.IMG :: && MTOOLS_SKIP_CHECK=1 mcopy -i D.IMG ONE.BIN ::"),
                  0);
        const std::vector<uint8_t> plain = bytes_of(test::read_file("D.IMG"));
        ASSERT_TRUE(floptool_convert("pc", "msa", "D.IMG", "D.MSA"));
        std::string error;
        auto m = parse_msa("D.MSA", error);
        ASSERT_TRUE(m) << error;
        EXPECT_TRUE(plain_of(*m, 80, sides, 9) == plain);
    }
}

TEST(Msa, RecognisedByItsHeaderOrItsName) {
    std::vector<uint8_t> header = {0x0E, 0x0F, 0, 9, 0, 1, 0, 0, 0, 79};
    std::vector<uint8_t> nonsense = {0x0E, 0x0F, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    const std::string msa = "A.MSA", img = "A.IMG";
    EXPECT_TRUE(recognise_msa({header.data(), header.size(), &img, header.size(), false}));
    EXPECT_TRUE(recognise_msa({nonsense.data(), nonsense.size(), &msa, nonsense.size(), false}));
    EXPECT_FALSE(recognise_msa({nonsense.data(), nonsense.size(), &img, nonsense.size(), false}));
    EXPECT_FALSE(recognise_msa({header.data(), 9, &msa, 9, false}));
}

TEST(Msa, DamagedFilesAreRefusedWithTheReason) {
    const std::vector<uint8_t> plain = disk_bytes(2 * 9 * 512, 4);
    const std::vector<uint8_t> good = test::msa_of(plain, 9, 1, 2);
    auto changed = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() - 5);
    std::vector<uint8_t> run_too_long = test::msa_of(std::vector<uint8_t>(2 * 9 * 512, 7), 9, 1, 2);
    run_too_long[12 + 2] = 0x13;  // the first track's one run: 4608 bytes become 4864
    const std::vector<Damaged> cases = {
        {"cut short in cylinder 1 head 0", cut},
        {"cut short before cylinder 1 head 0", std::vector<uint8_t>(good.begin(), good.begin() + 12 + (good[10] << 8 | good[11]))},
        {"of 0 sectors a track", changed(2, {0, 0})},
        {"of 65 sectors a track", changed(2, {0, 65})},
        {"of 3 sides", changed(4, {0, 2})},
        {"of cylinders 0 to 100", changed(8, {0, 100})},
        {"of cylinders 2 to 1", changed(6, {0, 2})},
        {"with a track of 0 bytes at cylinder 0 head 0", changed(10, {0, 0})},
        {"whose packed cylinder 0 head 0 does not unpack to 4608 bytes", run_too_long},
    };
    expect_refused("D.MSA", "MSA", cases);
}

}  // namespace

namespace {

// ---- D88

// The NEC 1.2 MB disk (checked by floptool's D88 reader) and a PC-98 640 KB one.
TEST(D88, OurFilesReadAsTheDiskAndFloptoolAgrees) {
    struct Disk {
        uint8_t media;
        unsigned size_code, sectors, cylinders;
        uint8_t modes;
    };
    const Disk disks[] = {{0x20, 3, 8, 77, model_mode_bit(0, false)},
                          {0x10, 2, 8, 80, model_mode_bit(1, false) | model_mode_bit(2, false)}};
    for (const Disk& d : disks) {
        SCOPED_TRACE(d.media);
        test::TempDir dir;
        const std::vector<uint8_t> plain = disk_bytes((size_t{128} << d.size_code) * d.sectors * 2 * d.cylinders, d.media);
        test::write_file("D.D88", test::d88_of(test::tracks_of(plain, d.size_code, d.sectors, 2, d.cylinders), d.media));
        std::string error;
        auto m = parse_d88("D.D88", error);
        ASSERT_TRUE(m) << error;
        EXPECT_TRUE(plain_of(*m, d.cylinders, 2, d.sectors) == plain);
        EXPECT_EQ(m->track(d.cylinders - 1, 1)->modes, d.modes);
        // floptool's PC-98 writer lays a 2DD disk out as one of 40 cylinders.
        if (have_floptool() && d.media == 0x20) {
            ASSERT_TRUE(floptool_convert("d88", "pc98", "D.D88", "D.IMG"));
            EXPECT_TRUE(bytes_of(test::read_file("D.IMG")) == plain);
        }
    }
}

// What a sector's header says: FM or MFM, deleted, its status, data shorter or longer than
// its size code; the count of a track big-endian; a single-sided disk indexed by cylinder.
TEST(D88, SectorHeadersGiveTheModelsStatusesAndModes) {
    test::TempDir dir;
    std::vector<test::TrackRecord> tracks = test::tracks_of(std::vector<uint8_t>(6 * 256, 0x11), 1, 6, 1, 1);
    auto& s = tracks[0].sectors;
    s[0].fm = true;
    s[1].deleted = true;
    s[2].status = 0xB0;
    s[3].status = 0xE0;
    s[3].data.clear();
    s[4].data.resize(100);
    s[5].data.resize(300, 0x22);
    test::write_file("D.D88", test::d88_of(tracks, 0x00));
    std::string error;
    auto m = parse_d88("D.D88", error);
    ASSERT_TRUE(m) << error;
    const ModelTrack* t = m->track(0, 0);
    ASSERT_TRUE(t);
    // FM and MFM sectors on one track: it answers in both.
    EXPECT_EQ(t->modes, model_modes_at(250, true) | model_modes_at(250, false));
    ASSERT_EQ(t->sectors.size(), 6u);
    EXPECT_EQ(t->sectors[0].status, ModelSectorStatus::good);
    EXPECT_EQ(t->sectors[1].status, ModelSectorStatus::deleted);
    EXPECT_EQ(t->sectors[2].status, ModelSectorStatus::data_error);
    EXPECT_EQ(t->sectors[3].status, ModelSectorStatus::missing);
    EXPECT_EQ(t->sectors[4].status, ModelSectorStatus::data_error);  // 100 of 256 bytes
    EXPECT_EQ(t->sectors[4].data.size(), 256u);
    EXPECT_EQ(t->sectors[5].status, ModelSectorStatus::good);  // 256 of 300 taken
    EXPECT_EQ(t->sectors[5].data, std::vector<uint8_t>(256, 0x11));

    // The count big-endian; tracks of a 1D disk at their cylinder's place.
    std::vector<uint8_t> b = test::d88_of(test::tracks_of(std::vector<uint8_t>(2 * 4 * 256, 0x33), 1, 4, 1, 2), 0x30);
    for (size_t at = 0x2B0; at < b.size(); at += 16 + 256) b[at + 4] = 0, b[at + 5] = 4;
    test::put_le(b, 0x24, 0, 4);
    test::put_le(b, 0x20 + 4, 0x2B0 + 4 * (16 + 256), 4);
    test::write_file("S.D88", b);
    m = parse_d88("S.D88", error);
    ASSERT_TRUE(m) << error;
    ASSERT_TRUE(m->track(1, 0));
    EXPECT_EQ(m->track(1, 0)->sectors.size(), 4u);
    EXPECT_FALSE(m->track(0, 1));
}

// Several disks end to end: the first is read, and the identification says so.
TEST(D88, AFileOfSeveralDisksGivesTheFirstAndSaysSo) {
    test::TempDir dir;
    std::vector<uint8_t> first = test::d88_of(test::tracks_of(std::vector<uint8_t>(8 * 512, 1), 2, 8, 1, 1), 0x10);
    std::vector<uint8_t> second = test::d88_of(test::tracks_of(std::vector<uint8_t>(8 * 512, 2), 2, 8, 1, 1), 0x10);
    std::vector<uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    both.insert(both.end(), second.begin(), second.end());
    test::write_file("THREE.D88", both);
    std::string error;
    auto m = parse_d88("THREE.D88", error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->track(0, 0)->sectors[7].data, std::vector<uint8_t>(512, 1));
    EXPECT_EQ(sector_container_remark("THREE.D88"), "the file holds 3 disks; the first is read");
    test::write_file("ONE.D88", first);
    EXPECT_EQ(sector_container_remark("ONE.D88"), "");
}

// Without its name a D88 is known by its header; a plain image is not taken for one.
TEST(D88, RecognisedByItsHeaderOrItsName) {
    std::vector<uint8_t> d = test::d88_of(test::tracks_of(std::vector<uint8_t>(8 * 512, 1), 2, 8, 1, 1), 0x10);
    const std::string img = "A.IMG", d77 = "A.D77";
    EXPECT_TRUE(recognise_d88({d.data(), d.size(), &img, d.size(), false}));
    EXPECT_FALSE(recognise_d88({d.data(), d.size(), &img, d.size() - 1, false})) << "a disk larger than the file";
    std::vector<uint8_t> short_header = d;
    short_header.erase(short_header.begin() + 0x2A0, short_header.begin() + 0x2B0);
    test::put_le(short_header, 0x20, 0x2A0, 4);
    test::put_le(short_header, 0x1C, static_cast<uint32_t>(short_header.size()), 4);
    EXPECT_TRUE(recognise_d88({short_header.data(), short_header.size(), &img, short_header.size(), false}));
    std::vector<uint8_t> plain = bytes_of(test::pattern_bytes(0x2B0, 9));
    EXPECT_FALSE(recognise_d88({plain.data(), plain.size(), &img, plain.size(), false}));
    EXPECT_TRUE(recognise_d88({plain.data(), plain.size(), &d77, plain.size(), false}));
    std::vector<uint8_t> zeros(0x2B0, 0);
    EXPECT_FALSE(recognise_d88({zeros.data(), zeros.size(), &img, zeros.size(), false}));
}

TEST(D88, DamagedFilesAreRefusedWithTheReason) {
    const std::vector<uint8_t> good =
        test::d88_of(test::tracks_of(std::vector<uint8_t>(2 * 8 * 512, 1), 2, 8, 1, 2), 0x10);
    auto changed = [&](size_t at, uint32_t v, int bytes) {
        std::vector<uint8_t> b = good;
        test::put_le(b, at, v, bytes);
        return b;
    };
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() - 10);
    std::vector<uint8_t> cut_track = changed(0x1C, static_cast<uint32_t>(good.size() - 10), 4);
    cut_track.resize(good.size() - 10);
    const size_t second = 0x2B0 + 8 * (16 + 512);
    const std::vector<Damaged> cases = {
        {"cut short in its header", std::vector<uint8_t>(good.begin(), good.begin() + 0x100)},
        {"cut short: its disk is 9136 bytes, 9126 are there", cut},
        {"cut short in cylinder 1 head 0", cut_track},
        {"with a disk of 16 bytes", changed(0x1C, 16, 4)},
        {"of the unknown media type 80", changed(0x1B, 0x50, 1)},
        {"with a track inside its header", changed(0x24, 0x100, 4)},
        {"with 200 sectors at cylinder 1 head 0", changed(second + 4, 200, 2)},
        {"with the size code 9 at cylinder 1 head 0", changed(second + 3, 9, 1)},
    };
    expect_refused("D.D88", "D88", cases);
}

}  // namespace
