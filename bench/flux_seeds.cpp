// Small flux captures for the fuzz target's container mode, written by the tests' flux
// writer: one MS-DOS cylinder as SCP (two revolutions, one with a damaged sector), HFE v1
// and v3, and one KryoFlux stream.
//
//     build/flux_seeds FOLDER      (bench/container_mutants.py --fuzz-seeds runs it)
#include <cstdio>
#include <filesystem>

#include "flux_writer.h"
#include "support.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: flux_seeds FOLDER\n");
        return 2;
    }
    fs::path folder = argv[1];
    fs::create_directories(folder);
    std::string s = test::pattern_bytes(2 * 9 * 512, 1);
    auto tracks = test::tracks_of_image(std::vector<uint8_t>(s.begin(), s.end()), 1, 2, 9, 2, 1, false, 250);
    test::FluxDisturbance d;
    d.jitter_ns = 50;
    d.damage = {{1, 3, 7, 0x20}};
    test::ScpOptions o;
    o.revolutions = 2;
    test::write_file(folder / "seed.scp", test::scp_image(tracks, d, o));
    test::write_file(folder / "seed.hfe", test::hfe_image(tracks));
    test::write_file(folder / "seed3.hfe", test::hfe_image(tracks, true));
    test::write_kryoflux(folder / "kf", {tracks[0]}, d, 2);
    fs::rename(folder / "kf" / "track00.0.raw", folder / "seed.raw");
    fs::remove_all(folder / "kf");
    return 0;
}
