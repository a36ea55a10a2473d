#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "core/run_state.h"
#include "dos_image.h"
#include "flux_writer.h"
#include "imd_writer.h"
#include "platform/container_model.h"
#include "shell/analysis_screen.h"
#include "shell/messages.h"
#include "shell/run_loop.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using test::FluxDisturbance;
using test::FluxTrackLayout;

const char* const UNREADABLE = "could not be read: it is damaged or of a kind that cannot be read (";

std::vector<uint8_t> bytes_of(const std::string& file) {
    std::string s = test::read_file(file);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A capture kind: writes the tracks and names what --image is given.
struct Kind {
    const char* name;
    std::function<std::string(const std::vector<FluxTrackLayout>&, const FluxDisturbance&)> write;
};

const Kind KINDS[] = {
    {"SCP",
     [](const std::vector<FluxTrackLayout>& t, const FluxDisturbance& d) {
         test::write_file("DISK.SCP", test::scp_image(t, d));
         return std::string("DISK.SCP");
     }},
    {"SCP, 8-bit samples",
     [](const std::vector<FluxTrackLayout>& t, const FluxDisturbance& d) {
         test::ScpOptions o;
         o.eight_bit = true;
         test::write_file("DISK8.SCP", test::scp_image(t, d, o));
         return std::string("DISK8.SCP");
     }},
    {"KryoFlux folder",
     [](const std::vector<FluxTrackLayout>& t, const FluxDisturbance& d) {
         test::write_kryoflux("streams", t, d);
         return std::string("streams");
     }},
    {"KryoFlux file",
     [](const std::vector<FluxTrackLayout>& t, const FluxDisturbance& d) {
         test::write_kryoflux("set", t, d, 2, "disk_");
         return std::string("set/disk_00.0.raw");
     }},
    {"HFE v1",
     [](const std::vector<FluxTrackLayout>& t, const FluxDisturbance&) {
         test::write_file("DISK.HFE", test::hfe_image(t));
         return std::string("DISK.HFE");
     }},
    {"HFE v3",
     [](const std::vector<FluxTrackLayout>& t, const FluxDisturbance&) {
         test::write_file("DISK3.HFE", test::hfe_image(t, true));
         return std::string("DISK3.HFE");
     }},
};

// An MS-DOS disk made by mtools, captured as flux of every kind: the reader gets its files
// back byte for byte.
TEST(FluxImages, EveryKindGivesAnMsDosDiskBack) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"LETTER.TXT", test::pattern_bytes(3000, 1)}, {"DATA.BIN", test::pattern_bytes(150000, 2)}};
    for (const Kind& kind : KINDS) {
        SCOPED_TRACE(kind.name);
        test::TempDir dir;
        ASSERT_TRUE(test::make_dos_image("P.IMG", 360, files));
        auto image = bytes_of("P.IMG");
        fs::remove("P.IMG");
        auto tracks = test::tracks_of_image(image, 40, 2, 9, 2, 1, false, 250);
        FluxDisturbance d;
        d.jitter_ns = 60;
        d.speed = 0.99;
        std::string name = kind.write(tracks, d);
        auto r = test::run_flox({"--image=" + name, "--format=513", "--output=out"});
        EXPECT_EQ(r.code, 0) << r.output;
        test::expect_files(test::files_in(dir.path() / "out"), {files.begin(), files.end()});
    }
}

}  // namespace

namespace {

std::vector<FluxTrackLayout> small_disk() {
    std::string s = test::pattern_bytes(3 * 2 * 9 * 512, 5);
    return test::tracks_of_image(std::vector<uint8_t>(s.begin(), s.end()), 3, 2, 9, 2, 1, false, 250);
}

// A damaged capture is refused as a container, exit 1, nothing written: never read as a
// plain image, never a crash.
TEST(FluxImages, ADamagedCaptureIsRefused) {
    auto tracks = small_disk();
    const auto scp = test::scp_image(tracks, {});
    const auto hfe = test::hfe_image(tracks);
    struct Case {
        const char* name;
        const char* file;
        std::vector<uint8_t> bytes;
    };
    auto with = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    auto cut = [](std::vector<uint8_t> b, size_t size) {
        b.resize(size);
        return b;
    };
    size_t first_track = scp[0x10] | scp[0x11] << 8 | scp[0x12] << 16;
    const Case cases[] = {
        {"SCP cut inside a revolution", "D.SCP", cut(scp, scp.size() / 2)},
        {"SCP track header overwritten", "D.SCP", with(scp, first_track, 'X')},
        {"SCP with no revolutions", "D.SCP", with(scp, 5, 0)},
        {"SCP of a sample width unknown", "D.SCP", with(scp, 9, 12)},
        {"SCP header only", "D.SCP", cut(scp, 16)},
        {"HFE cut in its first track", "D.HFE", cut(hfe, 1500)},
        {"HFE of an unknown revision", "D.HFE", with(hfe, 8, 7)},
        {"HFE with no cell rate", "D.HFE", with(with(hfe, 0x0C, 0), 0x0D, 0)},
        {"KryoFlux stream of its end record only", "T00.0.raw", {0x0D, 0x0D, 0x0D, 0x0D}},
        {"KryoFlux stream of a board error", "T00.0.raw", {0x0D, 0x00, 0x00, 0x00, 0x10, 0x20, 0x30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_file(c.file, c.bytes);
        fs::create_directory("out");
        auto r = test::run_flox({"--image=" + std::string(c.file), "--format=513", "--output=out"});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(UNREADABLE), std::string::npos) << r.output;
        EXPECT_TRUE(fs::is_empty("out"));
    }
}

// Bytes of every kind after a valid start: whatever the decoder makes of them, it ends.
TEST(FluxImages, NoiseAfterAValidHeaderEnds) {
    auto tracks = small_disk();
    auto scp = test::scp_image(tracks, {});
    auto hfe = test::hfe_image(tracks, true);
    uint32_t x = 99;
    auto scramble = [&](std::vector<uint8_t> b, size_t from) {
        for (size_t i = from; i < b.size(); i += 7) {
            x = x * 1103515245u + 12345u;
            b[i] = static_cast<uint8_t>(x >> 16);
        }
        return b;
    };
    test::TempDir dir;
    test::write_file("N.SCP", scramble(scp, 0x2B0 + 64));
    test::write_file("N.HFE", scramble(hfe, 1024));
    test::write_kryoflux("k", tracks, {}, 2);
    test::write_file("k/track01.1.raw", scramble(bytes_of("k/track01.1.raw"), 4));
    for (const char* name : {"N.SCP", "N.HFE", "k"}) {
        SCOPED_TRACE(name);
        std::string error;
        const char* driver = container_driver_of(name);
        ASSERT_NE(driver, nullptr);
        auto model = load_container_model(name, driver, error);
        if (!model) continue;
        for (const auto& t : model->tracks)
            for (const auto& s : t.sectors) EXPECT_EQ(s.data.size(), 128u << s.size_code);
    }
}

}  // namespace

namespace {

// A 40-track disk imaged in an 80-track drive at every head position: its tracks on the
// even cylinders, recording half their position, the odd ones blank. Served double
// stepped, the reader gets its files and identification measures its geometry.
TEST(FluxImages, AFortyTrackDiskOnEveryHeadPositionIsStepped) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    const std::vector<std::pair<std::string, std::string>> files = {{"ONE.TXT", test::pattern_bytes(90000, 3)},
                                                                   {"TWO.TXT", test::pattern_bytes(70000, 4)}};
    struct Source {
        const char* name;
        const char* file;
    };
    for (Source kind : {Source{"ImageDisk", "D.IMD"}, Source{"SCP", "D.SCP"}}) {
        SCOPED_TRACE(kind.name);
        test::TempDir dir;
        ASSERT_TRUE(test::make_dos_image("P.IMG", 360, files));
        auto image = bytes_of("P.IMG");
        fs::remove("P.IMG");
        if (std::string(kind.file) == "D.IMD") {
            test::ImdWriter w;
            w.add_plain(image, 512, 9, 2, 40, 1, test::ImdMode::mfm250);
            for (auto& t : w.tracks) {
                t.recorded_cylinder = t.cylinder;
                t.cylinder = static_cast<uint8_t>(t.cylinder * 2);
            }
            w.write(kind.file);
        } else {
            auto tracks = test::tracks_of_image(image, 40, 2, 9, 2, 1, false, 250);
            std::vector<FluxTrackLayout> placed;
            for (auto& t : tracks) {
                FluxTrackLayout odd = t;
                t.cylinder = static_cast<uint8_t>(t.cylinder * 2);
                placed.push_back(t);
                // Cross-talk: the odd position reads its neighbour's sectors.
                odd.cylinder = static_cast<uint8_t>(t.cylinder + 1);
                placed.push_back(odd);
            }
            test::ScpOptions o;
            o.revolutions = 2;
            test::write_file(kind.file, test::scp_image(placed, {}, o));
        }
        auto r = test::run_flox({"--image=" + std::string(kind.file), "--format=513", "--output=out"});
        EXPECT_EQ(r.code, 0) << r.output;
        test::expect_files(test::files_in(dir.path() / "out"), {files.begin(), files.end()});
        auto id = test::run_flox({"--image=" + std::string(kind.file), "--identify"});
        EXPECT_EQ(id.output.find("could not be measured"), std::string::npos) << id.output;
    }
}

}  // namespace

namespace {

// floptool (MAME's) writes MFI from plain images: a second writer that cannot share our
// encoder's misreading. MFM from an MS-DOS disk, FM from an Acorn DFS disk (40 tracks of
// ten 256-byte sectors, ids 0 to 9).
TEST(FluxImages, MameFloppyImagesOfFloptool) {
    if (!test::have_tool("floptool") || !test::have_mtools()) GTEST_SKIP() << "floptool or mtools missing";
    test::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {{"A.TXT", test::pattern_bytes(5000, 8)},
                                                                   {"B.BIN", test::pattern_bytes(300000, 9)}};
    ASSERT_TRUE(test::make_dos_image("P.IMG", 720, files));
    ASSERT_EQ(test::shell("floptool flopconvert pc mfi P.IMG P.MFI >/dev/null"), 0);
    fs::remove("P.IMG");
    auto r = test::run_flox({"--image=P.MFI", "--format=515", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    test::expect_files(test::files_in(dir.path() / "out"), {files.begin(), files.end()});

    std::string acorn = test::pattern_bytes(40 * 10 * 256, 10);
    test::write_file("A.SSD", acorn);
    ASSERT_EQ(test::shell("floptool flopconvert ssd mfi A.SSD A.MFI >/dev/null"), 0);
    std::string error;
    auto model = load_container_model("A.MFI", container_driver_of("A.MFI"), error);
    ASSERT_TRUE(model) << error;
    size_t good = 0;
    for (unsigned c = 0; c < 40; ++c) {
        const ModelTrack* t = model->track(c, 0);
        ASSERT_NE(t, nullptr) << "track " << c;
        EXPECT_EQ(t->modes, model_mode_bit(2, true)) << "track " << c;
        for (const ModelSector& s : t->sectors) {
            ASSERT_LT(s.id, 10);
            EXPECT_EQ(s.cylinder, c);
            std::string want = acorn.substr((c * 10 + s.id) * 256, 256);
            good += s.status == ModelSectorStatus::good && std::string(s.data.begin(), s.data.end()) == want;
        }
    }
    EXPECT_EQ(good, 400u);

    // Its first track's compressed bytes overwritten: refused, nothing written.
    std::string bytes = test::read_file("P.MFI");
    uint32_t first = static_cast<uint8_t>(bytes[0x20]) | static_cast<uint8_t>(bytes[0x21]) << 8 |
                     static_cast<uint8_t>(bytes[0x22]) << 16;
    for (size_t i = first; i < first + 64 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x55);
    test::write_file("D.MFI", bytes);
    fs::create_directory("bad");
    auto bad = test::run_flox({"--image=D.MFI", "--format=515", "--output=bad"});
    EXPECT_EQ(bad.code, 1) << bad.output;
    EXPECT_NE(bad.output.find(UNREADABLE), std::string::npos) << bad.output;
    EXPECT_TRUE(fs::is_empty("bad"));
}

}  // namespace

namespace {

// An 8-inch disk with an FM index track (26 sectors of 128 bytes) and MFM everywhere else
// (26 of 256): each track is scanned for its own encoding, so the disk decodes whole.
TEST(FluxImages, AnFmTrackZeroAmongMfmTracks) {
    std::string s = test::pattern_bytes(3 * 2 * 26 * 256, 21);
    std::vector<uint8_t> image(s.begin(), s.end());
    auto tracks = test::tracks_of_image(image, 3, 2, 26, 1, 1, false, 500, 360);
    tracks[0] = test::tracks_of_image(image, 1, 1, 26, 0, 1, true, 500, 360)[0];
    test::TempDir dir;
    test::write_file("E.SCP", test::scp_image(tracks, {}));
    std::string error;
    auto model = load_container_model("E.SCP", container_driver_of("E.SCP"), error);
    ASSERT_TRUE(model) << error;
    ASSERT_EQ(model->tracks.size(), tracks.size());
    for (size_t k = 0; k < tracks.size(); ++k) {
        const ModelTrack* t = model->track(tracks[k].cylinder, tracks[k].head);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->modes, model_mode_bit(0, k == 0));
        EXPECT_EQ(t->data_rate, 500);
        ASSERT_EQ(t->sectors.size(), 26u);
        for (size_t i = 0; i < 26; ++i) {
            EXPECT_EQ(t->sectors[i].status, ModelSectorStatus::good);
            EXPECT_EQ(t->sectors[i].data, tracks[k].sectors[i].data);
        }
    }
}

}  // namespace

namespace {

// F5 on a capture: the geometry measured as of a floppy, and per track what the capture
// held: rate, encoding, sectors, ids, sizes and the revolutions that decoded.
TEST(FluxImages, TheAnalysisShowsEachTrackOfTheCapture) {
    test::TempDir dir;
    std::string s = test::pattern_bytes(40 * 2 * 9 * 512, 31);
    auto tracks = test::tracks_of_image(std::vector<uint8_t>(s.begin(), s.end()), 40, 2, 9, 2, 1, false, 250);
    tracks[0] = test::tracks_of_image(std::vector<uint8_t>(s.begin(), s.end()), 1, 1, 16, 0, 1, true, 250)[0];
    FluxTrackLayout blank = tracks[3];
    blank.sectors.clear();
    tracks[3] = blank;
    FluxDisturbance d;
    d.damage = {{0, 2, 5, 0x01}};  // one revolution of the third sector bad on every track
    test::write_file("A.SCP", test::scp_image(tracks, d));
    reset_program_state();
    run_state.image_mode = 1;
    run_state.image_name = "A.SCP";
    std::istringstream in("R\n");
    std::ostringstream out;
    set_plain_streams(&in, &out);
    run_to_end(analyse_floppy);
    run_exit_handlers();
    set_plain_streams(nullptr, nullptr);
    reset_program_state();
    std::string text = out.str();
    EXPECT_NE(text.find("Track 00.0: 125 kbit/s FM, 16 sectors of 128 bytes (ids 1-16), 3 of 3 revolutions decoded"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Track 00.1: 250 kbit/s MFM, 9 sectors of 512 bytes (ids 1-9), 3 of 3 revolutions decoded"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Track 01.1: no sector in 3 revolutions"), std::string::npos) << text;
    EXPECT_NE(text.find("Track 39.1: 250 kbit/s MFM"), std::string::npos) << text;
}

}  // namespace

namespace {

// One side only: numbered cylinder × 2 + head as the format says, or one entry a cylinder
// as older writers did; the heads field names the side.
TEST(FluxImages, SingleSidedScpNumberings) {
    struct Case {
        const char* name;
        uint8_t heads_field;
        bool consecutive;
        uint8_t head;
    };
    const Case cases[] = {
        {"side 0, cylinder x 2 + head", 1, false, 0},
        {"side 0, one entry a cylinder", 1, true, 0},
        {"side 1, one entry a cylinder", 2, true, 1},
    };
    std::string s = test::pattern_bytes(5 * 9 * 512, 41);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tracks = test::tracks_of_image(std::vector<uint8_t>(s.begin(), s.end()), 5, 1, 9, 2, 1, false, 250);
        for (auto& t : tracks) {
            t.head = c.head;
            for (auto& sector : t.sectors) sector.head = c.head;
        }
        test::ScpOptions o;
        o.heads_field = c.heads_field;
        o.consecutive = c.consecutive;
        o.revolutions = 2;
        test::TempDir dir;
        test::write_file("S.SCP", test::scp_image(tracks, {}, o));
        std::string error;
        auto model = load_container_model("S.SCP", container_driver_of("S.SCP"), error);
        ASSERT_TRUE(model) << error;
        ASSERT_EQ(model->tracks.size(), 5u);
        for (unsigned cyl = 0; cyl < 5; ++cyl) {
            const ModelTrack* t = model->track(cyl, c.head);
            ASSERT_NE(t, nullptr) << "cylinder " << cyl;
            ASSERT_EQ(t->sectors.size(), 9u);
            for (size_t i = 0; i < 9; ++i) EXPECT_EQ(t->sectors[i].data, tracks[cyl].sectors[i].data);
        }
    }
}

}  // namespace

namespace {

// Two captures of one disk, each with a sector bad in every revolution, given together:
// every sector comes from the capture in which it read, and the files come back whole.
TEST(FluxImages, TwoCapturesOfOneDiskReadAsOne) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    test::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {{"BIG.BIN", test::pattern_bytes(300000, 51)}};
    ASSERT_TRUE(test::make_dos_image("P.IMG", 360, files));
    auto image = bytes_of("P.IMG");
    fs::remove("P.IMG");
    auto tracks = test::tracks_of_image(image, 40, 2, 9, 2, 1, false, 250);
    // Sector 5 of every track in the first capture, sector 6 in the second.
    FluxDisturbance a, b;
    for (unsigned r = 0; r < 2; ++r) {
        a.damage.push_back({r, 4, 100, 0x08});
        b.damage.push_back({r, 5, 200, 0x40});
    }
    test::ScpOptions o;
    o.revolutions = 2;
    test::write_file("A.SCP", test::scp_image(tracks, a, o));
    test::write_file("B.HFE", test::hfe_image(tracks));
    test::write_kryoflux("b", tracks, b, 2);
    fs::create_directory("one");
    auto alone = test::run_flox({"--image=A.SCP", "--format=513", "--output=one"});
    EXPECT_NE(test::files_in(dir.path() / "one")["BIG.BIN"], files[0].second) << alone.output;
    auto r = test::run_flox({"--image=A.SCP", "--image=b", "--format=513", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    test::expect_files(test::files_in(dir.path() / "out"), {files.begin(), files.end()});

    // Identification takes a capture for the disk it holds, not for a plain image.
    auto id = test::run_flox({"--identify", "B.HFE"});
    EXPECT_NE(id.output.find("B.HFE: container image, geometry 2401092"), std::string::npos) << id.output;
    EXPECT_NE(id.output.find("1. 513"), std::string::npos) << id.output;
    // A KryoFlux set is named by its folder there as well.
    auto set = test::run_flox({"--identify", "b"});
    EXPECT_NE(set.output.find("b: container image, geometry "), std::string::npos) << set.output;
}

}  // namespace

namespace {

// A bit-cell image holds one revolution, a loop: a sector written across the index (the
// track's cells rotated) reads whole from its end and its start.
TEST(FluxImages, ASectorAcrossTheIndexOfABitCellImage) {
    std::string s = test::pattern_bytes(2 * 9 * 512, 61);
    auto tracks = test::tracks_of_image(std::vector<uint8_t>(s.begin(), s.end()), 1, 2, 9, 2, 1, false, 250);
    test::TempDir dir;
    // 40 000 of the track's 100 000 cells: the index falls inside the fourth sector.
    test::write_file("R.HFE", test::hfe_image(tracks, false, 40000));
    std::string error;
    auto model = load_container_model("R.HFE", container_driver_of("R.HFE"), error);
    ASSERT_TRUE(model) << error;
    for (const auto& layout : tracks) {
        const ModelTrack* t = model->track(layout.cylinder, layout.head);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->sectors.size(), 9u);
        for (const ModelSector& sector : t->sectors) {
            EXPECT_EQ(sector.status, ModelSectorStatus::good) << "sector " << static_cast<int>(sector.id);
            EXPECT_EQ(sector.data, layout.sectors[sector.id - 1u].data) << "sector " << static_cast<int>(sector.id);
        }
    }
}

}  // namespace
