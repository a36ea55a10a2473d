/*
 * Ends a run by exception and keeps the handlers called at its end.
 */
#include "core/run_state.h"

#include "core/file_stream.h"
#include "core/process_state.h"

RunState& run_state = core_run.run;

namespace {
std::vector<std::function<void()>>& exit_handlers = core_run.exit_handlers;
}

void exit_program(int code) { throw ProgramExit{code}; }

void register_exit_handler(std::function<void()> handler) { exit_handlers.push_back(std::move(handler)); }

void run_exit_handlers() {
    while (!exit_handlers.empty()) {
        auto handler = std::move(exit_handlers.back());
        // Removed before the call: a handler that throws is not run twice, and one it registers
        // runs next.
        exit_handlers.pop_back();
        handler();
    }
}

void clear_exit_handlers() { exit_handlers.clear(); }
