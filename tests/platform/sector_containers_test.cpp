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

namespace {

// ---- The PC-98 raw kinds

struct Pc98Disk {
    const char* what;
    unsigned size_code, sectors, cylinders;
    uint32_t fdi_type;
    uint8_t dim_media;  // 0xFF: no DIM of it
};
const Pc98Disk PC98_DISKS[] = {
    {"1.2 MB", 3, 8, 77, 0x90, 0x00},
    {"1.44 MB", 2, 18, 80, 0x30, 0x03},
    {"640 KB", 2, 8, 80, 0x10, 0xFF},
};

std::vector<uint8_t> pc98_plain(const Pc98Disk& d) {
    return disk_bytes((size_t{128} << d.size_code) * d.sectors * 2 * d.cylinders, d.sectors);
}

uint8_t pc98_modes(const Pc98Disk& d) {
    return d.fdi_type == 0x10 ? model_modes_at(250, false) : model_modes_at(500, false);
}

// Our FDI, NFD and DIM files read as the disk; floptool's readers of these kinds agree on
// the 1.2 MB disk (its PC-98 writer knows that one plain layout best).
TEST(Pc98, OurFilesReadAsTheDiskAndFloptoolAgrees) {
    for (const Pc98Disk& d : PC98_DISKS) {
        SCOPED_TRACE(d.what);
        test::TempDir dir;
        const std::vector<uint8_t> plain = pc98_plain(d);
        const uint32_t size = 128u << d.size_code;
        struct File {
            const char* name;
            std::vector<uint8_t> bytes;
            std::optional<ContainerModel> (*parse)(const std::string&, std::string&);
            const char* floptool;
        };
        std::vector<File> files = {
            {"D.FDI", test::fdi_of(plain, d.fdi_type, size, d.sectors, 2, d.cylinders), parse_fdi, "pc98_fdi"},
            {"D.NFD", test::nfd_of(test::tracks_of(plain, d.size_code, d.sectors, 2, d.cylinders),
                                   static_cast<uint8_t>(d.fdi_type)), parse_nfd, "nfd"},
        };
        if (d.dim_media != 0xFF) files.push_back({"D.DIM", test::dim_of(plain, d.dim_media, d.cylinders), parse_dim, "dim"});
        for (const File& f : files) {
            SCOPED_TRACE(f.name);
            test::write_file(f.name, f.bytes);
            std::string error;
            auto m = f.parse(f.name, error);
            ASSERT_TRUE(m) << error;
            EXPECT_TRUE(plain_of(*m, d.cylinders, 2, d.sectors) == plain);
            EXPECT_EQ(m->track(0, 1)->modes, pc98_modes(d));
            if (have_floptool() && d.fdi_type == 0x90) {
                ASSERT_TRUE(floptool_convert(f.floptool, "pc98", f.name, "D.IMG"));
                EXPECT_TRUE(bytes_of(test::read_file("D.IMG")) == plain);
                fs::remove("D.IMG");
            }
        }
    }
}

// An HDM file is the 1.2 MB disk's plain dump: known by its name and size alone.
TEST(Pc98, HdmIsKnownByItsNameAndSize) {
    const std::vector<uint8_t> plain = pc98_plain(PC98_DISKS[0]);
    const std::string hdm = "D.HDM", img = "D.IMG";
    EXPECT_TRUE(recognise_hdm({plain.data(), 4096, &hdm, plain.size(), false}));
    EXPECT_FALSE(recognise_hdm({plain.data(), 4096, &img, plain.size(), false}));
    EXPECT_FALSE(recognise_hdm({plain.data(), 4096, &hdm, plain.size() - 1024, false}));
    test::TempDir dir;
    test::write_file(hdm, plain);
    std::string error;
    auto m = parse_hdm(hdm, error);
    ASSERT_TRUE(m) << error;
    EXPECT_TRUE(plain_of(*m, 77, 2, 8) == plain);
    EXPECT_EQ(m->track(76, 1)->modes, model_mode_bit(0, false));
}

// NFD's id records: FM sectors, deleted marks, statuses, odd ids; empty slots skipped.
TEST(Pc98, NfdRecordsGiveTheSectorsAsRecorded) {
    test::TempDir dir;
    std::vector<test::TrackRecord> tracks = test::tracks_of(std::vector<uint8_t>(4 * 256, 0x44), 1, 4, 1, 1);
    auto& s = tracks[0].sectors;
    s[0].fm = true;
    s[1].deleted = true;
    s[2].status = 0xB0;
    s[3].status = 0xF0;
    s[3].id = 0x99;
    tracks.push_back({3, 1, {{9, 9, 7, 2, std::vector<uint8_t>(512, 0x55), false, false, 0}}});
    test::write_file("D.NFD", test::nfd_of(tracks, 0));
    std::string error;
    auto m = parse_nfd("D.NFD", error);
    ASSERT_TRUE(m) << error;
    ASSERT_EQ(m->tracks.size(), 2u);
    const ModelTrack* t = m->track(0, 0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->modes, model_modes_at(250, true) | model_modes_at(250, false));
    EXPECT_EQ(t->sectors[0].status, ModelSectorStatus::good);
    EXPECT_EQ(t->sectors[1].status, ModelSectorStatus::deleted);
    EXPECT_EQ(t->sectors[2].status, ModelSectorStatus::data_error);
    EXPECT_EQ(t->sectors[3].status, ModelSectorStatus::missing);
    EXPECT_EQ(t->sectors[3].id, 0x99);
    const ModelTrack* other = m->track(3, 1);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->sectors[0].cylinder, 9);
    EXPECT_EQ(other->sectors[0].data, std::vector<uint8_t>(512, 0x55));
}

// DIM: a track not stored is absent; a file with the absent tracks left out altogether
// is read in order; a 2HS disk written with the 2HC media type is known by its size.
TEST(Pc98, DimTracksAtTheirPlacesOrInOrder) {
    test::TempDir dir;
    const std::vector<uint8_t> plain = disk_bytes(80 * 2 * 9 * 1024, 7);
    std::vector<uint8_t> fixed = test::dim_of(plain, 0x01, 80);
    fixed[1 + 5] = 0;  // cylinder 2 head 1 not stored; its place stays
    test::write_file("F.DIM", fixed);
    std::string error;
    auto m = parse_dim("F.DIM", error);
    ASSERT_TRUE(m) << error;
    EXPECT_FALSE(m->track(2, 1));
    EXPECT_EQ(m->track(3, 0)->sectors[0].data, std::vector<uint8_t>(plain.begin() + 6 * 9216, plain.begin() + 6 * 9216 + 1024));

    std::vector<uint8_t> packed = fixed;
    packed.erase(packed.begin() + 0x100 + 5 * 9216, packed.begin() + 0x100 + 6 * 9216);
    test::write_file("P.DIM", packed);
    m = parse_dim("P.DIM", error);
    ASSERT_TRUE(m) << error;
    EXPECT_FALSE(m->track(2, 1));
    EXPECT_EQ(m->track(3, 0)->sectors[0].data, std::vector<uint8_t>(plain.begin() + 6 * 9216, plain.begin() + 6 * 9216 + 1024));

    test::write_file("W.DIM", test::dim_of(plain, 0x02, 80));
    m = parse_dim("W.DIM", error);
    ASSERT_TRUE(m) << error;
    EXPECT_TRUE(plain_of(*m, 80, 2, 9) == plain);
}

TEST(Pc98, RecognisedByTheirHeaders) {
    const std::vector<uint8_t> plain(2 * 8 * 1024, 0);
    const std::string img = "D.IMG", fdi = "D.FDI";
    std::vector<uint8_t> f = test::fdi_of(plain, 0x90, 1024, 8, 2, 1);
    EXPECT_TRUE(recognise_fdi({f.data(), 4096, &img, f.size(), false}));
    EXPECT_FALSE(recognise_fdi({f.data(), 4096, &img, f.size() + 1, false}));
    EXPECT_TRUE(recognise_fdi({f.data(), 4096, &fdi, f.size() + 1, false}));
    const std::string sinclair = "FDI some other kind";
    EXPECT_FALSE(recognise_fdi({reinterpret_cast<const uint8_t*>(sinclair.data()), sinclair.size(), &fdi, 4096, false}));
    std::vector<uint8_t> n = test::nfd_of({});
    EXPECT_TRUE(recognise_nfd({n.data(), 4096, &img, n.size(), false}));
    n[13] = '1';
    EXPECT_TRUE(recognise_nfd({n.data(), 4096, &img, n.size(), false})) << "revision 1: refused, never plain";
    std::vector<uint8_t> d = test::dim_of({}, 0, 0);
    EXPECT_TRUE(recognise_dim({d.data(), d.size(), &img, d.size(), false}));
    d[0xAB] = 'X';
    EXPECT_FALSE(recognise_dim({d.data(), d.size(), &img, d.size(), false}));
}

TEST(Pc98, DamagedFilesAreRefusedWithTheReason) {
    const std::vector<uint8_t> plain(2 * 8 * 1024, 1);
    const std::vector<uint8_t> fdi = test::fdi_of(plain, 0x90, 1024, 8, 2, 1);
    auto changed = [](std::vector<uint8_t> b, size_t at, uint32_t v, int bytes) {
        test::put_le(b, at, v, bytes);
        return b;
    };
    std::vector<uint8_t> fdi_cut = fdi;
    fdi_cut.resize(fdi.size() - 1);
    expect_refused("D.FDI", "FDI", {
        {"cut short in cylinder 0 head 1", fdi_cut},
        {"with sectors of 1000 bytes", changed(fdi, 0x10, 1000, 4)},
        {"of 1 cylinders, 3 heads and 8 sectors a track", changed(fdi, 0x18, 3, 4)},
        {"of 101 cylinders, 2 heads and 8 sectors a track", changed(fdi, 0x1C, 101, 4)},
        {"whose data size 5 is not its geometry's", changed(fdi, 0x0C, 5, 4)},
        {"with a header of 16 bytes", changed(fdi, 0x08, 16, 4)},
        {"cut short in its header", changed(fdi, 0x08, 0x7FFFFFFF, 4)},
    });
    const std::vector<uint8_t> nfd = test::nfd_of(test::tracks_of(plain, 3, 8, 2, 1));
    std::vector<uint8_t> nfd_cut = nfd;
    nfd_cut.resize(nfd.size() - 1);
    std::vector<uint8_t> r1 = nfd;
    r1[13] = '1';
    expect_refused("D.NFD", "NFD", {
        {"cut short in the data of cylinder 0 head 1", nfd_cut},
        {"cut short in its header", std::vector<uint8_t>(nfd.begin(), nfd.begin() + 0x1000)},
        {"whose data begins at 16, outside the file", changed(nfd, 0x110, 16, 4)},
        {"with the size code 7 at cylinder 0 head 0", changed(nfd, 0x120 + 3, 7, 1)},
        {"of revision 1, which is not read (only revision 0)", r1},
    });
    const std::vector<uint8_t> dim = test::dim_of(std::vector<uint8_t>(2 * 8 * 1024, 1), 0x00, 1);
    std::vector<uint8_t> dim_cut = dim;
    dim_cut.resize(dim.size() - 1);
    expect_refused("D.DIM", "DIM", {
        {"cut short: 2 tracks of 8192 bytes are not there", dim_cut},
        {"cut short in its header", std::vector<uint8_t>(dim.begin(), dim.begin() + 0xC0)},
        {"of the unknown media type 9", changed(dim, 0, 9, 1)},
    });
}

}  // namespace

namespace {

// ---- DMK

// A PC disk as DMK, checked by floptool's DMK reader; FM disks stored both ways read alike.
TEST(Dmk, OurFilesReadAsTheDiskAndFloptoolAgrees) {
    test::TempDir dir;
    const std::vector<uint8_t> plain = disk_bytes(737280, 11);
    test::write_file("D.DMK", test::dmk_of(test::tracks_of(plain, 2, 9, 2, 80), 80, 2, 6250 + 128));
    std::string error;
    auto m = parse_dmk("D.DMK", error);
    ASSERT_TRUE(m) << error;
    EXPECT_TRUE(plain_of(*m, 80, 2, 9) == plain);
    EXPECT_EQ(m->track(40, 1)->modes, model_modes_at(250, false));
    if (have_floptool()) {
        ASSERT_TRUE(floptool_convert("dmk", "pc", "D.DMK", "D.IMG"));
        EXPECT_TRUE(bytes_of(test::read_file("D.IMG")) == plain);
    }

    // A TRS-80 single-density disk: 10 FM sectors of 256 bytes from id 0, 40 cylinders.
    const std::vector<uint8_t> fm_plain = disk_bytes(40 * 10 * 256, 12);
    const auto fm_tracks = test::tracks_of(fm_plain, 1, 10, 1, 40, 0, true);
    test::write_file("TWICE.DMK", test::dmk_of(fm_tracks, 40, 1, 6250 + 128));
    test::write_file("ONCE.DMK", test::dmk_of(fm_tracks, 40, 1, 3125 + 128, true));
    for (const char* f : {"TWICE.DMK", "ONCE.DMK"}) {
        SCOPED_TRACE(f);
        m = parse_dmk(f, error);
        ASSERT_TRUE(m) << error;
        EXPECT_TRUE(plain_of(*m, 40, 1, 10, 0) == fm_plain);
        EXPECT_EQ(m->track(39, 0)->modes, model_modes_at(250, true));
    }
}

// The track's length tells the rate: an 8-inch track (and a high-density one) is longer.
TEST(Dmk, TheTracksLengthGivesTheDataRate) {
    test::TempDir dir;
    struct Case {
        unsigned size_code, sectors;
        bool fm;
        uint16_t length;
        uint8_t modes;
    };
    const Case cases[] = {
        {2, 9, false, 6250 + 128, model_modes_at(250, false)},   // 5,25 or 3,5 inch double density
        {2, 18, false, 12500 + 128, model_modes_at(500, false)}, // 3,5-inch high density
        {3, 8, false, 10416 + 128, model_modes_at(500, false)},  // 5,25-inch high density, 8-inch MFM
        {0, 26, true, 10416 + 128, model_modes_at(500, true)},   // 8-inch single density
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        test::write_file("R.DMK", test::dmk_of(test::tracks_of(std::vector<uint8_t>(c.sectors * (128u << c.size_code), 3),
                                                               c.size_code, c.sectors, 1, 1, 1, c.fm),
                                               1, 1, c.length));
        std::string error;
        auto m = parse_dmk("R.DMK", error);
        ASSERT_TRUE(m) << error;
        ASSERT_TRUE(m->track(0, 0));
        EXPECT_EQ(m->track(0, 0)->sectors.size(), c.sectors);
        EXPECT_EQ(m->track(0, 0)->modes, c.modes);
    }
}

// CRCs and marks give the statuses; a pointer to the second copy of a doubled FM byte, and
// junk after the list, are what writers leave.
TEST(Dmk, MarksAndCrcsGiveTheStatuses) {
    test::TempDir dir;
    std::vector<test::TrackRecord> tracks = test::tracks_of(std::vector<uint8_t>(5 * 256, 0x66), 1, 5, 1, 1);
    tracks[0].sectors[1].deleted = true;
    tracks[0].sectors[2].status = 0xB0;
    tracks[0].sectors[3].status = 0xF0;
    // Cylinder 1: two FM sectors.
    auto fm = test::tracks_of(std::vector<uint8_t>(2 * 128, 0x77), 0, 2, 1, 1, 1, true);
    fm[0].cylinder = 1;
    for (auto& s : fm[0].sectors) s.cylinder = 1;
    tracks.push_back(fm[0]);
    const size_t length = 6250 + 128;
    std::vector<uint8_t> b = test::dmk_of(tracks, 2, 1, length);
    auto pointer = [&](size_t track, size_t i) { return 16 + track * length + 2 * i; };
    // Sector 5's id CRC broken: no controller sees it. Junk after it: a pointer back.
    const size_t fifth = 16 + (b[pointer(0, 4)] | (b[pointer(0, 4) + 1] & 0x3F) << 8);
    b[fifth + 5] ^= 0xFF;
    b[pointer(0, 5)] = 0x10, b[pointer(0, 5) + 1] = 0x80;
    // The FM track's first pointer names the second copy of its mark.
    b[pointer(1, 0)] = static_cast<uint8_t>(b[pointer(1, 0)] + 1);
    test::write_file("S.DMK", b);
    std::string error;
    auto m = parse_dmk("S.DMK", error);
    ASSERT_TRUE(m) << error;
    const ModelTrack* t = m->track(0, 0);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->sectors.size(), 4u);
    EXPECT_EQ(t->sectors[0].status, ModelSectorStatus::good);
    EXPECT_EQ(t->sectors[1].status, ModelSectorStatus::deleted);
    EXPECT_EQ(t->sectors[2].status, ModelSectorStatus::data_error);
    EXPECT_EQ(t->sectors[2].data, std::vector<uint8_t>(256, 0x66));
    EXPECT_EQ(t->sectors[3].status, ModelSectorStatus::missing);
    const ModelTrack* f = m->track(1, 0);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->sectors.size(), 2u);
    EXPECT_EQ(f->sectors[0].status, ModelSectorStatus::good);
    EXPECT_EQ(f->sectors[0].data, std::vector<uint8_t>(128, 0x77));
    EXPECT_EQ(f->modes, model_modes_at(250, true));
}

TEST(Dmk, RecognisedByItsHeaderOrItsName) {
    std::vector<uint8_t> d = test::dmk_of(test::tracks_of(std::vector<uint8_t>(9 * 512, 1), 2, 9, 1, 1), 1, 1, 6378);
    const std::string img = "D.DSK", dmk = "D.DMK";
    EXPECT_TRUE(recognise_dmk({d.data(), 4096, &img, d.size(), false}));
    EXPECT_FALSE(recognise_dmk({d.data(), 4096, &img, d.size() - 1, false})) << "shorter than its tracks";
    std::vector<uint8_t> other = d;
    other[16] = 0x90;  // the first pointer names no id mark
    EXPECT_FALSE(recognise_dmk({other.data(), 4096, &img, other.size(), false}));
    EXPECT_TRUE(recognise_dmk({other.data(), 4096, &dmk, other.size(), false}));
    // A plain image of a disk whose first bytes are mostly zero is not one.
    std::vector<uint8_t> plain(4096, 0);
    plain[1] = 1, plain[3] = 2;
    EXPECT_FALSE(recognise_dmk({plain.data(), plain.size(), &img, 737280, false}));
}

TEST(Dmk, DamagedFilesAreRefusedWithTheReason) {
    std::vector<uint8_t> good = test::dmk_of(test::tracks_of(std::vector<uint8_t>(2 * 9 * 512, 1), 2, 9, 1, 2), 2, 1, 6378);
    auto changed = [&](size_t at, uint32_t v, int bytes) {
        std::vector<uint8_t> b = good;
        test::put_le(b, at, v, bytes);
        return b;
    };
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() - 1);
    // The first sector's id says size code 7 (its CRC made good again).
    std::vector<uint8_t> big = good;
    const size_t id = 16 + (good[16] | (good[17] & 0x3F) << 8);
    big[id + 4] = 7;
    uint16_t crc = test::ccitt_crc(0xCDB4, std::vector<uint8_t>(big.begin() + static_cast<std::ptrdiff_t>(id),
                                                                 big.begin() + static_cast<std::ptrdiff_t>(id) + 5));
    big[id + 5] = static_cast<uint8_t>(crc >> 8), big[id + 6] = static_cast<uint8_t>(crc);
    expect_refused("D.DMK", "DMK", {
        {"cut short in cylinder 1 head 0", cut},
        {"cut short in its header", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
        {"that stands for a real drive and holds no disk", changed(12, 0x12345678, 4)},
        {"with tracks of 100 bytes", changed(2, 100, 2)},
        {"of 101 cylinders", changed(1, 101, 1)},
        {"with the size code 7 at cylinder 0 head 0", big},
    });
}

}  // namespace
