// Whether `flox --identify` puts an entry first (alone or sharing the first rank) for an
// image, on evidence beyond the image's size: a tie of every entry of that size says
// nothing.
#pragma once

#include <sstream>
#include <string>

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

}  // namespace test
