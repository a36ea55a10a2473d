// Everything the core layer keeps between calls, in one place. CoreRunState is one run's:
// reset_program_state puts a fresh one in. CoreProcessState stays for the life of the
// process, each part for the reason beside it. Nothing else in src/core keeps mutable
// state at namespace scope.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/file_stream.h"
#include "core/run_state.h"

class Reporter;

struct CoreRunState {
    RunState run;  // run_state: the run's choices, its source, buffer and counters
    // Files left short (a failed write, the run ended while they were open), for the
    // damage report of the disk.
    std::vector<IncompleteFile> incomplete_files;
    // Run at every end of the program, last registered first (the drive's media state,
    // the parameter table, the screen): a fresh run has none.
    std::vector<std::function<void()>> exit_handlers;
};

struct CoreProcessState {
    // The reporter the shell installed: every layer talks to the user through it.
    Reporter* reporter = nullptr;
    // The user's answers so far: the disk in a drive may have been changed at any of them,
    // so a cache of what was read compares it, across runs too.
    uint32_t answers = 0;
};

extern CoreRunState core_run;
extern constinit CoreProcessState core_process;
