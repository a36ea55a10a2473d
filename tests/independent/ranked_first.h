// Whether `flox --identify` puts an entry first (alone or sharing the first rank) for an
// image.
#pragma once

#include <sstream>
#include <string>

#include "support.h"

namespace test {

inline bool ranked_first(const std::string& image, const std::string& code) {
    RunResult run = run_flox({"--identify", image});
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("   1. ", 0) == 0 && line.compare(6, code.size() + 1, code + " ") == 0) return true;
    return false;
}

}  // namespace test
