/*
 * Checks parse_imd in two ways: against libdsk reading the same file, and against fixed
 * expectations. For the first, fixtures() builds a list of named files in memory; a test writes
 * each to T.IMD, as it is or damaged, has both sides load it, and compares the two models as
 * encoded bytes. For the second, imd_of() and with_sector() put files together byte by byte, so
 * that a single field can be wrong or an impossible total reached. The last test leaves the format
 * aside and checks who owns the sector bytes once the model is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "imd_writer.h"
#include "platform/container_model.h"
#include "platform/sector_containers.h"
#include "readers/containers.h"
#include "support.h"

using test::ImdMode;
using test::ImdSector;
using test::ImdTrack;
using test::ImdWriter;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// libdsk does not report the deleted-data mark: its sectors read as good. Our model keeps the
// mark, which every reader of the model takes as good too.
std::vector<uint8_t> encoded(ContainerModel m) {
    // The model came in by value, so this change of status stays out of the caller's model.
    for (ModelTrack& t : m.tracks)
        for (ModelSector& s : t.sectors)
            if (s.status == ModelSectorStatus::deleted) s.status = ModelSectorStatus::good;
    return encode_container_model(m);
}

// A second sector of the same id: libdsk reads the first one's data and status for it.
bool as_libdsk_reads_twins(ContainerModel& m) {
    // Compares each sector with those before it, lowest index first, so a third sector of the same
    // id also takes the first one's data.
    for (ModelTrack& t : m.tracks)
        for (size_t i = 0; i < t.sectors.size(); ++i)
            for (size_t k = 0; k < i; ++k) {
                ModelSector& first = t.sectors[k];
                ModelSector& s = t.sectors[i];
                if (first.cylinder != s.cylinder || first.head != s.head || first.id != s.id) continue;
                // Twins of different sizes are not compared at all: false makes the caller drop
                // the file. Earlier twins may already be rewritten by then, so the model is not to
                // be used after false.
                if (first.size_code != s.size_code) return false;
                s.data = first.data;
                s.status = first.status;
                break;
            }
    return true;
}

// One file under test: what names it in failure traces, bytes is its whole content.
struct ImdFixture {
    std::string what;
    std::vector<uint8_t> bytes;
};

// The callers pass bytes as the product of the four numbers after it, e.g. 368640 = 512 * 9 * 2 *
// 40. The seed sets the pattern, so equal arguments give equal files.
ImdWriter plain_writer(size_t bytes, int size, int per_track, int heads, int cylinders, ImdMode mode, uint32_t seed) {
    ImdWriter w;
    w.add_plain(bytes_of(test::pattern_bytes(bytes, seed)), size, per_track, heads, cylinders, 1, mode);
    return w;
}

// The ImageDisk files of the tests' kinds: every mode, sector kind, map and size table the
// writer makes, and the files libdsk's own dsktrans writes of mtools and cpmtools disks.
std::vector<ImdFixture> fixtures() {
    std::vector<ImdFixture> out;
    {
        ImdWriter w;
        // m is at once the mode and the cylinder, and m % 4 is the size code, which has to match
        // the data's length: m = 3 gives 128 << 3 = 1024 bytes, m = 4 is back at 128.
        for (uint8_t m = 0; m < 6; ++m) {
            ImdTrack t{static_cast<ImdMode>(m), m, static_cast<uint8_t>(m % 2), static_cast<uint8_t>(m % 4), {}};
            for (uint8_t id = 1; id <= 3; ++id)
                t.sectors.push_back({id, bytes_of(test::pattern_bytes(size_t{128} << (m % 4), id + m))});
            w.tracks.push_back(t);
        }
        out.push_back({"every mode", w.bytes()});
    }
    for (bool compress : {false, true}) {
        ImdWriter w;
        w.compress = compress;
        ImdTrack t{ImdMode::mfm250, 0, 0, 1, {}};
        const ImdSector::Kind kinds[] = {ImdSector::Kind::normal, ImdSector::Kind::unavailable,
                                         ImdSector::Kind::deleted, ImdSector::Kind::bad_crc,
                                         ImdSector::Kind::deleted_bad_crc};
        uint8_t id = 1;
        // Each kind comes once with patterned data and once filled with a single byte, ten sectors
        // in all. A braced list is evaluated left to right, so id++ has taken effect before the
        // data is made: sector 2 is filled with byte 3.
        for (auto kind : kinds)
            for (bool uniform : {false, true})
                t.sectors.push_back({id++, uniform ? std::vector<uint8_t>(256, id) : bytes_of(test::pattern_bytes(256, id)),
                                     kind});
        w.tracks.push_back(t);
        out.push_back({compress ? "sector kinds, packed" : "sector kinds", w.bytes()});
    }
    {
        ImdWriter w = plain_writer(4 * 9 * 512, 512, 9, 2, 2, ImdMode::mfm300, 3);
        // A map has one entry for each of the track's nine sectors. The three tracks cover a
        // cylinder map alone, a head map alone and both together.
        w.tracks[1].cylinder_map = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        w.tracks[2].head_map = {1, 1, 1, 0, 0, 0, 1, 1, 1};
        w.tracks[3].cylinder_map = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        w.tracks[3].head_map = {0, 1, 0, 1, 0, 1, 0, 1, 0};
        out.push_back({"id maps", w.bytes()});
    }
    {
        ImdWriter w;
        ImdTrack t{ImdMode::mfm500, 2, 1, 0, {}};
        // The sizes differ within the track, so its one size code cannot describe them: ids 1 to 5
        // hold 256, 512, 1024, 128 and 256 bytes.
        t.size_table = true;
        for (uint8_t id = 1; id <= 5; ++id)
            t.sectors.push_back({id, bytes_of(test::pattern_bytes(size_t{128} << (id % 4), id))});
        w.tracks.push_back(t);
        out.push_back({"size table", w.bytes()});
    }
    {
        ImdWriter w = plain_writer(368640, 512, 9, 2, 40, ImdMode::mfm250, 5);
        w.remove_track(3, 1);
        w.remove_sector(10, 0, 4);
        w.set_kind(20, 1, 9, ImdSector::Kind::bad_crc);
        // Unlike the track removed above, this one stays in the list with no sectors.
        w.track(5, 0)->sectors.clear();
        // An interleaved track: its ids in the order they pass the head.
        auto& s = w.track(6, 1)->sectors;
        // s is a reference to the track's own list, so the new order is gathered in a copy before
        // it replaces the old one.
        std::vector<ImdSector> order;
        for (int i : {0, 3, 6, 1, 4, 7, 2, 5, 8}) order.push_back(s[static_cast<size_t>(i)]);
        s = order;
        out.push_back({"360 KB with holes", w.bytes()});
    }
    out.push_back({"1.44 MB", plain_writer(1474560, 512, 18, 2, 80, ImdMode::mfm500, 6).bytes()});
    out.push_back({"8-inch FM", plain_writer(256256, 128, 26, 1, 77, ImdMode::fm500, 7).bytes()});
    out.push_back({"1 KB sectors at 250 FM", plain_writer(5 * 1024 * 2 * 3, 1024, 5, 2, 3, ImdMode::fm250, 8).bytes()});
    out.push_back({"1 KB sectors at 300 FM", plain_writer(5 * 1024 * 2 * 3, 1024, 5, 2, 3, ImdMode::fm300, 8).bytes()});

    // Without the tools these fixtures are left out and the tests still run on the others.
    if (test::have_dsktrans() && test::have_tool("mformat")) {
        test::TempDir dir;
        struct Made {
            int kilobytes;
            const char* command;
        };
        for (const Made& m : {Made{360, "mformat -C -f 360 -i P.IMG ::"}, Made{720, "mformat -C -f 720 -i P.IMG ::"},
                              Made{1440, "mformat -C -f 1440 -i P.IMG ::"}}) {
            test::write_file("ONE.TXT", test::pattern_bytes(30000, static_cast<uint32_t>(m.kilobytes)));
            if (test::shell(std::string("MTOOLS_SKIP_CHECK=1 ") + m.command + " && MTOOLS_SKIP_CHECK=1 mcopy -i P.IMG ONE.TXT ::") != 0)
                continue;
            if (test::make_container("P.IMG", m.kilobytes, "D.IMD"))
                out.push_back({"dsktrans " + std::to_string(m.kilobytes) + " KB", bytes_of(test::read_file("D.IMD"))});
            // Clears the name for the next size, whose mformat -C creates its own P.IMG.
            std::filesystem::remove("P.IMG");
        }
    }
    return out;
}

// The model our parser gives and libdsk's in the child: one for every file the tests use.
TEST(ImageDisk, OurModelIsLibdsksForEveryFixture) {
    for (const ImdFixture& f : fixtures()) {
        SCOPED_TRACE(f.what);
        test::TempDir dir;
        test::write_file("T.IMD", f.bytes);
        std::string ours_error, theirs_error;
        auto ours = parse_imd("T.IMD", ours_error);
        auto theirs = load_container_model_with_libdsk("T.IMD", "imd", theirs_error);
        // A failed ASSERT ends the whole test, so the fixtures after this one are then not
        // compared.
        ASSERT_TRUE(theirs) << theirs_error;
        ASSERT_TRUE(ours) << ours_error;
        EXPECT_TRUE(encoded(*ours) == encoded(*theirs));
        // Prints both counts on failure, where the byte comparison above says only that it is
        // false.
        EXPECT_EQ(ours->tracks.size(), theirs->tracks.size());
    }
}

// Damaged copies of the fixtures: whatever both accept, both read alike.
TEST(ImageDisk, DamagedFilesBothAcceptReadAlike) {
    // The fixed seed gives the same damage in each run. The dsktrans fixtures come last in the
    // list, so their absence does not change the damage done to the others.
    std::mt19937 random(17);
    size_t compared = 0;
    for (const ImdFixture& f : fixtures()) {
        if (f.bytes.size() > 400000) continue;  // the small ones: a child each
        for (int n = 0; n < 12; ++n) {
            std::vector<uint8_t> b = f.bytes;
            const size_t body = 50;
            // Gives an offset from 50 to the last byte, leaving the first 50 bytes whole. The file
            // must be longer than 50 bytes, or the remainder would be by zero or the difference
            // would wrap.
            auto at = [&] { return body + random() % (b.size() - body); };
            switch (n % 3) {
                case 0:
                    // The mask is 1 to 255, never 0, so each XOR changes the byte it hits.
                    for (int k = 0; k < 3; ++k) b[at()] ^= static_cast<uint8_t>(1 + random() % 255);
                    break;
                case 1: b.resize(at()); break;
                // Small values from 0 to 11 take in track modes and record types both known and
                // unknown. The byte may already have the value drawn, which leaves the copy
                // undamaged.
                default: b[at()] = static_cast<uint8_t>(random() % 12); break;
            }
            SCOPED_TRACE(f.what + ", damage " + std::to_string(n));
            test::TempDir dir;
            test::write_file("T.IMD", b);
            std::string error;
            auto ours = parse_imd("T.IMD", error);
            auto theirs = load_container_model_with_libdsk("T.IMD", "imd", error);
            // Only our model is adjusted, and only when both sides accepted the file.
            if (!ours || !theirs || !as_libdsk_reads_twins(*ours)) continue;
            ++compared;
            EXPECT_TRUE(encoded(*ours) == encoded(*theirs));
        }
    }
    // Without this the test would pass even if every damaged copy were refused and nothing
    // compared.
    EXPECT_GT(compared, 20u);
}

}  // namespace

namespace {

// The header is 32 bytes; its last, 0x1A at offset 31, ends the comment, and the track records
// follow at once.
std::vector<uint8_t> imd_of(const std::vector<uint8_t>& tracks) {
    std::string header = "IMD 1.18: 01/01/2000 00:00:00\r\n\x1a";
    std::vector<uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), tracks.begin(), tracks.end());
    return out;
}

// Appends one sector record, its type and then the given number of 0x55 bytes. The count is not
// checked against the track's size code, so a record can be made wrong on purpose.
std::vector<uint8_t> with_sector(std::vector<uint8_t> track_head, uint8_t type, size_t bytes) {
    track_head.push_back(type);
    track_head.insert(track_head.end(), bytes, 0x55);
    return track_head;
}

// Damaged files end with the container message and exit code 1, write nothing, and are
// never read as plain images.
TEST(ImageDisk, DamagedFilesAreRefusedWithTheReason) {
    // why is the exact wording expected in the message after "ImageDisk file ".
    struct Damaged {
        const char* why;
        std::vector<uint8_t> bytes;
    };
    // The track bytes are mode 5, cylinder 0, head 0, one sector, size code 1 (256 bytes) and the
    // id map, here just id 1.
    std::vector<uint8_t> good = with_sector({5, 0, 0, 1, 1, 1}, 1, 256);
    std::vector<uint8_t> twice = good;
    twice.insert(twice.end(), good.begin(), good.end());
    std::vector<uint8_t> cut = imd_of(good);
    cut.resize(cut.size() - 1);
    std::vector<uint8_t> no_end = imd_of(good);
    // Offset 31 is the 0x1A; no later byte has that value, so the comment runs to the end of the
    // file.
    no_end.erase(no_end.begin() + 31);
    // Each file breaks one rule. The size table needs two bytes for each of its 2 sectors and has
    // two in all; 0x2C, 1 is 0x012C, low byte first, so 300. The file with 65 sectors stops before
    // its id map, so the count must be refused before the map is read, or the reason would be a
    // cut one.
    const Damaged cases[] = {
        {"cut short in the sectors of cylinder 0 head 0", cut},
        {"cut short in a track header", imd_of({5, 0, 0})},
        {"cut short in the maps of cylinder 0 head 0", imd_of({5, 0, 0, 9, 1, 1, 2, 3})},
        {"cut short in the size table of cylinder 0 head 0", imd_of({5, 0, 0, 2, 0xFF, 1, 2, 0, 1})},
        {"whose comment has no end", no_end},
        {"with the unknown track mode 6 at cylinder 0 head 0", imd_of(with_sector({6, 0, 0, 1, 1, 1}, 1, 256))},
        {"with a track on head 2", imd_of(with_sector({5, 0, 2, 1, 1, 1}, 1, 256))},
        {"with a sector record of type 9 at cylinder 0 head 0", imd_of(with_sector({5, 0, 0, 1, 1, 1}, 9, 256))},
        {"with the size code 7 at cylinder 0 head 0", imd_of(with_sector({5, 0, 0, 1, 7, 1}, 2, 1))},
        {"with a sector of 300 bytes at cylinder 0 head 0", imd_of(with_sector({5, 0, 0, 1, 0xFF, 1, 0x2C, 1}, 1, 300))},
        {"with 65 sectors at cylinder 0 head 0", imd_of({5, 0, 0, 65, 1})},
        {"with a track at cylinder 120 head 0, beyond any floppy", imd_of(with_sector({5, 120, 0, 1, 1, 1}, 1, 256))},
        {"with the track at cylinder 0 head 0 twice", imd_of(twice)},
    };
    for (const Damaged& d : cases) {
        SCOPED_TRACE(d.why);
        test::TempDir dir;
        test::write_file("T.IMD", d.bytes);
        // Made beforehand, so that finding it empty afterwards shows that nothing was written.
        std::filesystem::create_directory("out");
        auto r = test::run_flox({"--image=T.IMD", "--format=516", "--output=out"});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("T.IMD could not be read: it is damaged or of a kind that "
                                "cannot be read (ImageDisk file " + std::string(d.why) + ")."),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(std::filesystem::is_empty("out"));
        EXPECT_TRUE(test::read_file("T.IMD") == std::string(d.bytes.begin(), d.bytes.end()));
    }
}

// Packed records of 8 KB sectors at every position would unpack to 104 MB from 60 KB.
TEST(ImageDisk, PackedSectorsCannotFillMemory) {
    std::vector<uint8_t> tracks;
    for (uint8_t c = 0; c < 100; ++c)
        for (uint8_t h = 0; h < 2; ++h) {
            // 64 sectors and size code 6 (128 << 6 = 8192 bytes) are just below the 65 and 7
            // refused above, so it is the total that must be caught. Each track takes 5 + 64 + 64
            // * 2 = 197 bytes in the file and stands for 512 KB.
            for (uint8_t b : {uint8_t{3}, c, h, uint8_t{64}, uint8_t{6}}) tracks.push_back(b);
            for (uint8_t id = 1; id <= 64; ++id) tracks.push_back(id);
            for (int s = 0; s < 64; ++s) tracks.insert(tracks.end(), {2, 0xAA});
        }
    test::TempDir dir;
    test::write_file("BOMB.IMD", imd_of(tracks));
    std::string error;
    EXPECT_FALSE(parse_imd("BOMB.IMD", error));
    EXPECT_EQ(error, "ImageDisk file with more sector data than any floppy holds");
}

// The model's sectors show the file's bytes read once, and one block for each fill byte:
// they outlive the model and the file, and a sector changed changes no other.
TEST(ImageDisk, SectorsOutliveTheModelAndChangeAlone) {
    test::TempDir dir;
    std::vector<uint8_t> image = bytes_of(test::pattern_bytes(9 * 512, 5));
    std::fill(image.begin() + 2 * 512, image.begin() + 4 * 512, uint8_t{0x6C});  // two packed sectors
    ImdWriter w;
    w.compress = true;
    w.add_plain(image, 512, 9, 1, 1, 1, ImdMode::mfm250);
    w.write("T.IMD");
    std::string error;
    auto model = parse_imd("T.IMD", error);
    ASSERT_TRUE(model) << error;
    ASSERT_EQ(model->tracks.size(), 1u);
    // Copies the sectors out, so that the model and then the file can go before their bytes are
    // read.
    std::vector<ModelSector> kept = model->tracks[0].sectors;
    model.reset();
    std::filesystem::remove("T.IMD");
    ASSERT_EQ(kept.size(), 9u);
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_TRUE(std::equal(kept[i].data.begin(), kept[i].data.end(), image.begin() + 512 * i, image.begin() + 512 * (i + 1)))
            << "sector " << i;

    // Both are copies: one will have a byte written through it, the other, filled with the same
    // byte as kept[2], will be resized.
    ModelSector changed = kept[0], packed = kept[3];
    changed.data[0] ^= 0xFF;
    packed.data.resize(256, 0x11);
    EXPECT_EQ(kept[0].data[0], image[0]);
    EXPECT_EQ(changed.data[0], static_cast<uint8_t>(image[0] ^ 0xFF));
    EXPECT_TRUE(std::equal(changed.data.begin() + 1, changed.data.end(), image.begin() + 1, image.begin() + 512));
    EXPECT_EQ(packed.data.size(), 256u);
    EXPECT_EQ(kept[2].data.size(), 512u);
    // Bytes 511 and 300 lie beyond the 256 that the resized copy kept, so they show that its
    // shortening reached neither sector of that fill byte.
    EXPECT_EQ(kept[2].data[511], 0x6C);
    EXPECT_EQ(kept[3].data[300], 0x6C);
    // A sector given part of its own bytes keeps them.
    kept[4].data.assign(kept[4].data.begin() + 100, kept[4].data.begin() + 228);
    // The range assigned lay inside the data being replaced, which std::vector::assign does not
    // allow; here the 128 bytes from offset 100 must come through whole.
    EXPECT_TRUE(std::equal(kept[4].data.begin(), kept[4].data.end(), image.begin() + 4 * 512 + 100, image.begin() + 4 * 512 + 228));
}

}  // namespace
