#include "shell/console.h"

#include <ostream>
#include <unistd.h>

#include "platform/console_device.h"
#include "platform/cp437.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "shell/input.h"
#include "shell/menu.h"
#include "shell/messages.h"
#include "core/run_state.h"
#include "shell/screen.h"

namespace {

// A terminal is there and the program has not opened it yet: it is opened the first time
// a full-screen form is needed, so plain runs never leave the terminal's normal mode.
bool terminal_wanted = false;
bool terminal_opened = false;
std::string exit_note;

ConsoleDevice* active_console() {
    if (!console_device() && terminal_wanted) {
        terminal_wanted = false;
        std::unique_ptr<ConsoleDevice> terminal;
        try {
            terminal = open_terminal();
        } catch (const TerminalLibraryMissing& missing) {
            print_error_line(std::string("The full-screen menu needs libncursesw6: ") + missing.what());
            exit_program(1);
        }
        if (!terminal) return nullptr;
        set_console_device(std::move(terminal));
        terminal_opened = true;
        mouse_reset();
    }
    return console_device();
}

void close_console() {
    if (terminal_opened) {
        set_console_device(nullptr);
        terminal_opened = false;
        if (!exit_note.empty()) standard_errors() << cp437_to_utf8(exit_note) << '\n';
    }
    exit_note.clear();
    terminal_wanted = false;
    restore_signal_handlers();
}

}  // namespace

void init_console() {
    // Installed first, so that it runs last, after every other exit handler.
    register_exit_handler(close_console);
    exit_note.clear();
    set_console_attributes(run_state.monochrome != 0);
    cursor_state = CursorState{};
    reset_input();
    clear_signal_requests();
    install_signal_handlers();
    terminal_wanted = !console_device() && plain_input_is_standard() && plain_output_is_standard() &&
                      ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    mouse_reset();
}

int choose_format() {
    if (!full_screen()) {
        print_error_line("The menu needs a terminal. Give a format instead, for example: flox --image=DISK.IMG --format=516");
        exit_program(1);
    }
    return run_menu();
}

bool full_screen() { return run_state.interactive && active_console() != nullptr; }

void set_exit_note(const std::string& text) { exit_note = text; }
void add_exit_note(const std::string& text) { exit_note += (exit_note.empty() ? "" : "\n") + text; }
