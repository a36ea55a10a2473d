#include "platform/signals.h"

#include <csignal>

#include "platform/process_state.h"

namespace {

volatile std::sig_atomic_t& interrupt_flag = platform_state.interrupt_flag;
volatile std::sig_atomic_t& termination_flag = platform_state.termination_flag;

// SIGPIPE: standard output closed under the program (a pipe's reader gone). The run ends as
// for SIGTERM, so that what it was writing is closed and its manifest put in place.
const int HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int HANDLED_COUNT = sizeof HANDLED / sizeof HANDLED[0];
static_assert(HANDLED_COUNT == sizeof platform_state.previous_actions / sizeof platform_state.previous_actions[0]);
struct sigaction (&previous)[HANDLED_COUNT] = platform_state.previous_actions;
struct sigaction& previous_file_size = platform_state.previous_file_size;
bool& installed = platform_state.signals_installed;

void on_signal(int sig) {
    if (sig == SIGINT) {
        interrupt_flag = 1;
        return;
    }
    // A second request while the first is still being served: the program is stuck
    // somewhere, so let the default action end it. Every write to a closed pipe raises
    // SIGPIPE again: those are one request.
    if (termination_flag && sig != SIGPIPE) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    termination_flag = 1;
}

}  // namespace

void install_signal_handlers() {
    if (installed) return;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a waiting read must come back and look at the flags
    for (int i = 0; i < HANDLED_COUNT; ++i) sigaction(HANDLED[i], &action, &previous[i]);
    // A file grown past the size limit fails its write (EFBIG), which is reported, rather
    // than ending the program with half a file.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous_file_size);
    installed = true;
}

void restore_signal_handlers() {
    if (!installed) return;
    for (int i = 0; i < HANDLED_COUNT; ++i) sigaction(HANDLED[i], &previous[i], nullptr);
    sigaction(SIGXFSZ, &previous_file_size, nullptr);
    installed = false;
}

bool take_interrupt_request() {
    if (!interrupt_flag) return false;
    interrupt_flag = 0;
    return true;
}

bool termination_requested() { return termination_flag != 0; }

void clear_signal_requests() {
    interrupt_flag = 0;
    termination_flag = 0;
}
