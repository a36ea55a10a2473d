// Our own parsers of sector containers: files of our writers and of floptool (MAME's
// independent tool) read as the disks they stand for; damaged files refused with the reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/container_model.h"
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
