// What the readers' probes share: each looks at an unknown image where its reader would,
// and says how much of its format it finds there (see disk/probe.h). A reader's probe sits
// beside its code and is named in its catalogue row.
#pragma once

#include <string>

#include "disk/probe.h"

// What a table of entries says, valid ones counted against the others: all valid, the
// format's structure; more valid than not (a damaged disk), less; else nothing. what names
// the valid entries.
inline Evidence entries_evidence(int valid, int invalid, const std::string& what) {
    if (valid == 0 || valid <= invalid) return {};
    if (invalid == 0) return {PROBE_STRUCTURE, what};
    return {PROBE_STRUCTURE - 2 * PROBE_HINT, what + " and " + std::to_string(invalid) + " damaged"};
}
// "3 files", "1 file"
inline std::string counted(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }
