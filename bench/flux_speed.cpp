// How fast and in how much memory a flux capture is read, start to extracted files: a
// 1.44 MB MS-DOS disk made by mtools, nearly full, captured as a 3-revolution SCP with
// jitter, extracted by the program as a child process (wall time, peak resident memory).
// Then the jitter each capture kind still decodes whole at: the σ of the noise added to
// every transition, raised until a sector of the disk no longer reads.
//
//     build/flux_speed [FOLDER]      (make bench-flux)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dos_image.h"
#include "flux_writer.h"
#include "platform/container_model.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes_of(const std::string& file) {
    std::string s = test::read_file(file);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Sectors of the model that did not read whole.
size_t bad_sectors(const std::string& file) {
    std::string error;
    const char* driver = container_driver_of(file);
    if (!driver) return SIZE_MAX;
    auto model = load_container_model(file, driver, error);
    if (!model) return SIZE_MAX;
    size_t bad = 0, good = 0;
    for (const auto& t : model->tracks)
        for (const auto& s : t.sectors) (s.status == ModelSectorStatus::good ? good : bad)++;
    return bad + (2880 - std::min<size_t>(good, 2880));
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "flux_speed";
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::current_path(folder);
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 12; ++i) files.push_back({"FILE" + std::to_string(i) + ".BIN", test::pattern_bytes(110000, i)});
    if (!test::make_dos_image("P.IMG", 1440, files)) {
        std::fprintf(stderr, "mtools failed\n");
        return 1;
    }
    auto image = bytes_of("P.IMG");
    auto tracks = test::tracks_of_image(image, 80, 2, 18, 2, 1, false, 500);
    test::FluxDisturbance d;
    d.jitter_ns = 60;
    test::write_file("DISK.SCP", test::scp_image(tracks, d));
    std::printf("3-revolution SCP of a 1.44 MB disk: %.1f MB\n", static_cast<double>(fs::file_size("DISK.SCP")) / 1e6);

    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        execl(FLOX_BINARY, "flox", "--image=DISK.SCP", "--format=516", "--output=out", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage use {};
    wait4(child, &status, 0, &use);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t same = 0;
    for (const auto& [name, data] : files) same += test::read_file(folder / "out" / name) == data;
    std::printf("extracted %zu of %zu files whole, exit %d: %.2f s wall, %.2f s CPU, peak memory %.1f MB\n", same,
                files.size(), WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds,
                static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                    static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6,
                static_cast<double>(use.ru_maxrss) / 1024.0);

    // The noise each kind still decodes whole at, with a 1 % speed error and 1 % wow.
    struct Kind {
        const char* name;
        bool kryoflux;
    };
    for (Kind k : {Kind{"SCP", false}, Kind{"KryoFlux", true}}) {
        double whole = 0;
        for (double sigma = 50; sigma <= 600; sigma += 25) {
            test::FluxDisturbance j;
            j.jitter_ns = sigma;
            j.speed = 1.01;
            j.wow = 0.01;
            j.seed = static_cast<uint32_t>(sigma);
            std::string name;
            if (k.kryoflux) {
                fs::remove_all("streams");
                test::write_kryoflux("streams", tracks, j);
                name = "streams";
            } else {
                test::write_file("J.SCP", test::scp_image(tracks, j));
                name = "J.SCP";
            }
            size_t bad = bad_sectors(name);
            std::printf("%s, jitter σ %3.0f ns: %zu sectors not whole\n", k.name, sigma, bad);
            if (bad != 0) break;
            whole = sigma;
        }
        std::printf("%s: a 1.44 MB disk decodes whole up to σ = %.0f ns (cells of 1 µs)\n", k.name, whole);
    }
    if (argc > 2) return 0;  // the files kept for a look
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folder);
    return 0;
}
