// libFuzzer target: a catalogue selection and a disk image from the input; the entry's reader
// runs in plain mode on the image inside a fresh folder, every prompt answered by end of
// input. Afterwards nothing may have been written outside that folder, and no more than
// 64 MB in all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/catalogue.h"
#include "shell/messages.h"
#include "shell/run_loop.h"
#include "core/run_state.h"

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t MAX_OUTPUT = 64u * 1024 * 1024;

// Every entry of the catalogue, in order: new readers join the walk by themselves.
std::vector<int> all_codes() {
    std::vector<int> codes;
    for (int t = 0; t < TABLE_COUNT; ++t)
        for (int k = 1; k <= format_catalogue[t].count; ++k) codes.push_back((t + 1) * 100 + k);
    return codes;
}

fs::path base_dir() {
    static fs::path base = [] {
        std::string pattern = (fs::temp_directory_path() / "flox-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return base;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "flox fuzz: %s\n", why.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<int> codes = all_codes();
    if (size < 2) return 0;
    int code = codes[(data[0] | data[1] << 8) % codes.size()];

    fs::path run = base_dir() / "run";
    fs::remove_all(run);
    fs::create_directories(run / "out");
    {
        std::ofstream image(run / "in.img", std::ios::binary);
        image.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
    }
    fs::path before = fs::current_path();
    fs::current_path(run / "out");

    reset_program_state();
    std::istringstream no_input;
    std::ostringstream output;
    set_plain_streams(&no_input, &output);
    std::string image_arg = "--image=" + (run / "in.img").string();
    std::string format_arg = "--format=" + std::to_string(code);
    char name[] = "flox";
    char* argv[] = {name, image_arg.data(), format_arg.data(), nullptr};
    flox_main(3, argv);
    set_plain_streams(nullptr, nullptr);
    fs::current_path(before);

    for (const auto& e : fs::directory_iterator(base_dir()))
        if (e.path().filename() != "run") fail("wrote outside its folder: " + e.path().string());
    for (const auto& e : fs::directory_iterator(run))
        if (e.path().filename() != "out" && e.path().filename() != "in.img")
            fail("wrote outside its folder: " + e.path().string());
    uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(run / "out"))
        if (e.is_regular_file()) total += e.file_size();
    if (total > MAX_OUTPUT) fail("entry " + std::to_string(code) + " wrote " + std::to_string(total) + " bytes");
    fs::remove_all(run);
    return 0;
}
