// Whether `flox --identify` puts an entry first (alone or sharing the first rank) for an
// image, on evidence beyond the image's size: a tie of every entry of that size says
// nothing. And the run every second writer's disk goes through.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace test {

inline bool ranked_first(const std::string& image, const std::string& code, bool size_is_enough = false) {
    RunResult run = run_flox({"--identify", image});
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("   1. ", 0) != 0 || line.compare(6, code.size() + 1, code + " ") != 0) continue;
        if (size_is_enough) return true;
        size_t score = line.find("score ");
        size_t what = score == std::string::npos ? std::string::npos : line.find("  ", score);
        return what != std::string::npos && (line.compare(what + 2, 10, "size fits ") != 0 || line.find(';') != std::string::npos);
    }
    return false;
}

// A disk read as format into a fresh folder: its files are those expected, byte for byte;
// the run ends with 0, or 3 when it found no file; a disk with files is identified as what
// it is.
inline void expect_disk_read_as(const std::vector<uint8_t>& image, const std::map<std::string, std::string>& expected,
                                const std::string& format) {
    TempDir dir;
    write_file(dir.path() / "in.img", image);
    RunResult run = run_flox({"--image=in.img", "--format=" + format});
    EXPECT_EQ(run.code, expected.empty() ? 3 : 0) << run.output;
    expect_files(files_made(dir), expected);
    if (!expected.empty()) {
        EXPECT_TRUE(ranked_first("in.img", format)) << "not identified";
    }
}

}  // namespace test
