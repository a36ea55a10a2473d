#include "support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "disk/bios_diskette.h"
#include "readers/catalogue.h"
#include "shell/messages.h"
#include "shell/run_loop.h"
#include "core/run_state.h"

namespace test {

TempDir::TempDir() {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "flox-test-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself and returns a pointer into it, so path_ must
    // take its copy while pattern still exists.
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
    std::filesystem::current_path(path_);
}

// The process leaves the folder before it is deleted. The error_code forms keep a failed clean-up
// from throwing out of a destructor.
TempDir::~TempDir() {
    set_diskette_service(nullptr);
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

namespace {

// With FLOX_SEED_DIR set, every image a test runs a reader on is kept there as a fuzzing
// seed: two bytes naming the entry (its place in the catalogue), then the image.
void keep_seed(const std::vector<std::string>& args) {
    const char* seed_dir = std::getenv("FLOX_SEED_DIR");
    if (!seed_dir) return;
    std::string image;
    int code = -1;
    for (const auto& a : args) {
        if (a.rfind("--image=", 0) == 0) image = a.substr(8);
        else if (a.rfind("/F:", 0) == 0 || a.rfind("/F=", 0) == 0) image = a.substr(3);
        else if (a.rfind("--format=", 0) == 0) code = std::atoi(a.c_str() + 9);
        else if (a.size() > 1 && a[0] == '/' && std::isdigit(static_cast<unsigned char>(a[1]))) code = std::atoi(a.c_str() + 1);
    }
    if (image.empty() || code < 100 || !std::filesystem::is_regular_file(image)) return;
    int index = 0;
    for (int t = 0; t < TABLE_COUNT; ++t)
        for (int k = 1; k <= table_count(t); ++k, ++index)
            if ((t + 1) * 100 + k == code) {
                std::string seed = {static_cast<char>(index & 0xFF), static_cast<char>(index >> 8)};
                seed += read_file(image);
                if (seed.size() > 2 * 1024 * 1024 + 2) return;
                static int counter = 0;
                std::filesystem::create_directories(seed_dir);
                write_file(std::filesystem::path(seed_dir) /
                               (std::to_string(code) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter)),
                           seed);
                return;
            }
}

}  // namespace

// The seed is taken before the run, while the image is still as the test made it. An empty input
// means end of input at the first prompt.
RunResult run_flox(const std::vector<std::string>& args, const std::string& input) {
    keep_seed(args);
    reset_program_state();
    std::istringstream in(input);
    std::ostringstream out;
    set_plain_streams(&in, &out);
    std::vector<std::string> storage = {"flox"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once storage is complete, since a growing vector would move its
    // strings. The closing null is not part of the count passed on.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Put back after the run, so that a change of folder made by flox does not shift the relative
    // names the test uses next.
    auto cwd = std::filesystem::current_path();
    int code = flox_main(static_cast<int>(storage.size()), argv.data());
    std::filesystem::current_path(cwd);
    // Both streams are locals, so they must be detached before they go out of scope.
    set_plain_streams(nullptr, nullptr);
    return {code, out.str()};
}

// Subfolders are neither listed nor entered.
std::map<std::string, std::string> files_in(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path());
    return files;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void write_file(const std::filesystem::path& file, const std::vector<uint8_t>& data) {
    write_file(file, std::string(data.begin(), data.end()));
}

// Returns -1 when the command was ended by a signal or could not be started.
int shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sh_quote(const std::string& word) {
    std::string quoted = "'";
    // A quote inside the word closes the string, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool have_tool(const std::string& name) { return shell("command -v " + name + " >/dev/null 2>&1") == 0; }

// A xorshift generator, so the same seed gives the same bytes on each run. The + 1 lets seed 0
// start at 1, because a state of zero would stay zero.
std::string pattern_bytes(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::map<std::string, std::string> files_made(const TempDir& dir) {
    auto files = files_in(dir.path());
    // in.img is the input a test wrote itself, not something the run made.
    files.erase("in.img");
    return files;
}

size_t total_size(const std::map<std::string, std::string>& files) {
    size_t total = 0;
    for (const auto& [name, data] : files) total += data.size();
    return total;
}

// Failures are recorded without stopping, so one call reports all differing, missing and
// unexpected files.
void expect_files(const std::map<std::string, std::string>& got,
                  const std::map<std::string, std::string>& expected) {
    for (const auto& [name, data] : expected) {
        auto it = got.find(name);
        if (it == got.end()) {
            ADD_FAILURE() << "missing " << name;
            continue;
        }
        EXPECT_EQ(it->second.size(), data.size()) << name;
        // The form with both ends stops at the shorter of the two: "abc" against an expected
        // "abcd" is reported as differing from byte 3.
        auto diff = std::mismatch(data.begin(), data.end(), it->second.begin(), it->second.end());
        if (diff.first != data.end() || diff.second != it->second.end())
            ADD_FAILURE() << name << " differs from byte " << (diff.first - data.begin());
    }
    for (const auto& [name, data] : got)
        if (!expected.count(name)) ADD_FAILURE() << "unexpected " << name << " (" << data.size() << " bytes)";
}

}  // namespace test
