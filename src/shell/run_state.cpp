/*
 * Keeps the single run_state record and the stack of exit handlers. exit_program only throws, so
 * whoever catches ProgramExit has to call run_exit_handlers.
 */
#include "shell/run_state.h"

#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "disk/sectors.h"
#include "files/file_stream.h"
#include "files/output_files.h"
#include "shell/catalogue.h"

RunState run_state;

namespace {
std::vector<std::function<void()>> exit_handlers;
}

void exit_program(int code) { throw ProgramExit{code}; }

void register_exit_handler(std::function<void()> handler) { exit_handlers.push_back(std::move(handler)); }

void run_exit_handlers() {
    while (!exit_handlers.empty()) {
        // Moved out and popped before it runs, so a handler that throws is not run twice and one
        // that registers another has it run next.
        auto handler = std::move(exit_handlers.back());
        exit_handlers.pop_back();
        handler();
    }
}

void reset_program_state() {
    exit_handlers.clear();
    run_state = RunState{};
    disk_geometry = DiskGeometry{};
    unique_counter = 0;
    reset_diskette_state();
    reset_damage();
    for (auto& table : format_catalogue)
        for (int k = 0; k <= table.count + 1; ++k) table.entries[k].saved_media_state = 0;
}
