// Shared test helpers: whole runs of the program in-process inside a fresh folder, and
// byte-level fixture writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test {

// A fresh temporary folder that becomes the current directory for the test's life; at its
// end any fake drive the test installed is removed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

struct RunResult {
    int code;
    std::string output;  // plain output, UTF-8
};

// Runs the program with arguments (no program name), standard input given, in the current
// directory; program-wide state is reset first.
RunResult run_flox(const std::vector<std::string>& args, const std::string& input = "");

// The regular files of a folder (not below), name to contents.
std::map<std::string, std::string> files_in(const std::filesystem::path& dir);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& data);
void write_file(const std::filesystem::path& file, const std::vector<uint8_t>& data);

// Runs a shell command; returns its exit status (stdout and stderr go to the test log).
int shell(const std::string& command);
// A word for the shell, quoted so that any bytes pass.
std::string sh_quote(const std::string& word);
// Whether a command is on PATH.
bool have_tool(const std::string& name);

// The files a reader made in dir: its regular files but the input image in.img.
std::map<std::string, std::string> files_made(const TempDir& dir);
// The bytes of all of them together.
size_t total_size(const std::map<std::string, std::string>& files);

// Every expected file there with its bytes, and no other: each difference is one failure
// naming the file (and the first byte that differs).
void expect_files(const std::map<std::string, std::string>& got,
                  const std::map<std::string, std::string>& expected);

// The run ended without a failure: every file whole (0), or some output damaged, short or
// none found at all (3). What a damaged or hostile image must end with.
inline bool ended_cleanly(int code) { return code == 0 || code == 3; }

// Deterministic bytes for file contents.
std::string pattern_bytes(size_t size, uint32_t seed);

// Little-endian stores into fixture buffers.
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace test
