#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "dos_image.h"
#include "flux_writer.h"
#include "platform/container_model.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using test::FluxDisturbance;
using test::FluxTrackSpec;

const char* const UNREADABLE = "could not be read: it is damaged or of a kind that cannot be read (";

std::vector<uint8_t> bytes_of(const std::string& file) {
    std::string s = test::read_file(file);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A capture kind: writes the tracks and names what --image is given.
struct Kind {
    const char* name;
    std::function<std::string(const std::vector<FluxTrackSpec>&, const FluxDisturbance&)> write;
};

const Kind KINDS[] = {
    {"SCP",
     [](const std::vector<FluxTrackSpec>& t, const FluxDisturbance& d) {
         test::write_file("DISK.SCP", test::scp_image(t, d));
         return std::string("DISK.SCP");
     }},
    {"SCP, 8-bit samples",
     [](const std::vector<FluxTrackSpec>& t, const FluxDisturbance& d) {
         test::ScpOptions o;
         o.eight_bit = true;
         test::write_file("DISK8.SCP", test::scp_image(t, d, o));
         return std::string("DISK8.SCP");
     }},
    {"KryoFlux folder",
     [](const std::vector<FluxTrackSpec>& t, const FluxDisturbance& d) {
         test::write_kryoflux("streams", t, d);
         return std::string("streams");
     }},
    {"KryoFlux file",
     [](const std::vector<FluxTrackSpec>& t, const FluxDisturbance& d) {
         test::write_kryoflux("set", t, d, 2, "disk_");
         return std::string("set/disk_00.0.raw");
     }},
    {"HFE v1",
     [](const std::vector<FluxTrackSpec>& t, const FluxDisturbance&) {
         test::write_file("DISK.HFE", test::hfe_image(t));
         return std::string("DISK.HFE");
     }},
    {"HFE v3",
     [](const std::vector<FluxTrackSpec>& t, const FluxDisturbance&) {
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
