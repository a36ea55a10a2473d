#include "shell/input.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <istream>
#include <ostream>
#include <unistd.h>

#include "platform/console_device.h"
#include "platform/signals.h"
#include "shell/console.h"
#include "shell/messages.h"
#include "core/run_state.h"
#include "shell/screen.h"

MouseEvents mouse_events;

namespace {

// The PC keyboard buffer holds 15 keys; more typed ahead are refused with a beep.
constexpr size_t TYPE_AHEAD = 15;
std::deque<int> typed_ahead;
bool break_running = false;

// Takes one event from the console: keys go to the type-ahead, presses to the record.
// A Ctrl-C raises the break question when break_on_ctrl_c is set (the program is busy).
bool take_event(bool wait, bool break_on_ctrl_c) {
    ConsoleDevice* device = console_device();
    if (!device) return false;
    InputEvent e = device->next_event(wait);
    if (e.kind == InputEvent::Kind::mouse) {
        if (mouse_events.mouse_present) {
            mouse_events.event_x = e.x;
            mouse_events.event_y = e.y;
            mouse_events.event_buttons = e.buttons;
            mouse_events.event_pending = 1;
        }
        return true;
    }
    if (e.kind != InputEvent::Kind::key) return false;
    if (break_on_ctrl_c && e.key == 3) {
        break_question();
        return true;
    }
    if (typed_ahead.size() < TYPE_AHEAD)
        typed_ahead.push_back(e.key);
    else
        beep();
    return true;
}

// A question is answered by a key typed after it was asked; keys typed before wait on.
int read_answer() {
    std::deque<int> earlier;
    earlier.swap(typed_ahead);
    int key = read_key();
    earlier.insert(earlier.end(), typed_ahead.begin(), typed_ahead.end());
    typed_ahead.swap(earlier);
    return key;
}

// One line typed at the terminal; empty at its end or when it cannot be read.
std::string read_terminal_line(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            if (termination_requested()) exit_program(1);
            take_interrupt_request();  // a second Ctrl-C while the question stands
            continue;
        }
        if (n <= 0 || c == '\n') return line;
        line += c;
    }
}

// The plain form of the question goes to the terminal, never only into a redirected standard
// output: standard error when it is the terminal, else the terminal itself. The answer comes
// from standard input when that is the terminal (or when the program was given streams).
int plain_break_answer(const char* question) {
    const bool own_streams = !plain_input_is_standard() || !plain_errors_are_standard();
    int tty = -1;
    if (!own_streams && (!::isatty(STDERR_FILENO) || !::isatty(STDIN_FILENO)))
        tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string answer;
    if (tty >= 0) {
        plain_output().flush();
        std::string line = std::string(question) + "\n";
        int to = ::isatty(STDERR_FILENO) ? STDERR_FILENO : tty;
        (void)!::write(to, line.data(), line.size());
        answer = ::isatty(STDIN_FILENO) ? std::string() : read_terminal_line(tty);
        ::close(tty);
        if (::isatty(STDIN_FILENO)) read_input_line(answer);
    } else {
        print_error_line(question);
        if (!read_input_line(answer)) answer.clear();
    }
    return answer.empty() ? 'N' : static_cast<uint8_t>(answer[0]);
}

void check_signals() {
    if (termination_requested()) exit_program(1);
    if (take_interrupt_request()) break_question();
}

}  // namespace

void mouse_reset() {
    mouse_events = MouseEvents{};
    ConsoleDevice* device = console_device();
    mouse_events.mouse_present = device && device->mouse_available() ? 1 : 0;
}

void reset_input() {
    typed_ahead.clear();
    break_running = false;
}

int read_key_plain() {
    std::string line;
    if (!read_input_line(line)) return 27;
    if (line.empty()) return 13;
    return static_cast<uint8_t>(line[0]);
}

int read_key_screen() {
    for (;;) {
        check_signals();
        if (!typed_ahead.empty()) {
            int key = typed_ahead.front();
            typed_ahead.pop_front();
            return key;
        }
        refresh_screen();
        take_event(true, false);
    }
}

bool key_waiting() {
    if (!full_screen()) return false;
    while (typed_ahead.empty() && take_event(false, false)) {
    }
    return !typed_ahead.empty();
}

void wait_for_input() {
    for (;;) {
        check_signals();
        if (!typed_ahead.empty() || mouse_events.event_pending) return;
        refresh_screen();
        take_event(true, false);
    }
}

void poll_break_plain() { check_signals(); }

void poll_break_screen() {
    check_signals();
    // Keys typed while the program works wait for the next read; Ctrl-C breaks in.
    for (int i = 0; i < 32 && take_event(false, true); ++i) {
    }
    refresh_screen();
}

void break_question() {
    if (break_running) return;
    break_running = true;
    const char question[] = "Do you really want to quit (Y/N) ?";
    int key = 'N';
    if (!full_screen()) {
        key = plain_break_answer(question);
    } else {
        uint8_t a = console_state.highlight_attribute;
        CursorState cursor = cursor_state;
        hide_cursor();
        SavedArea area;
        draw_box(15, 22, 70, 24, &area, a);
        put_string(17, 23, a, question);
        beep();
        key = read_answer();
        save_restore_area(15, 22, 70, 24, area, AreaDirection::restore);
        set_cursor(cursor.column, cursor.row);
        cursor_underline();
        refresh_screen();
    }
    break_running = false;
    // A script must not take an ended run for a finished one.
    if (std::toupper(key) == 'Y') exit_program(run_state.gnu_form ? INTERRUPTED_EXIT : 0);
}

namespace {
const char WRITE_ERROR_QUESTION[] = "Disk error (0 : Back to DOS, 1 : Retry, 2 : Back to program) ?";
std::string write_error_message(const std::string& name, int error) {
    return "Writing error on " + name + ": " + std::strerror(error);
}
}  // namespace

// The error first, then the question, asked once for the failed write.
bool write_error_plain(const std::string& name, int error) {
    print_error_line(write_error_message(name, error));
    print_error_line(WRITE_ERROR_QUESTION);
    std::string answer;
    bool have = read_input_line(answer);
    if (have && !answer.empty() && answer[0] == '1') return true;
    run_state.write_error = 1;
    if (have && !answer.empty() && answer[0] == '0') exit_program(1);
    return false;
}

bool write_error_screen(const std::string& name, int error) {
    const char* question = WRITE_ERROR_QUESTION;
    std::string message = write_error_message(name, error);
    uint8_t a = console_state.highlight_attribute;
    CursorState cursor = cursor_state;
    hide_cursor();
    beep();
    SavedArea area;
    draw_box(0, 22, 79, 24, &area, a);
    // The error stands in the box's top frame, above the question that it leads to.
    std::string title = " " + message + " ";
    if (title.size() > 76) title = title.substr(0, 72) + "... ";
    put_string(2, 22, a, title.c_str());
    put_string(1, 23, a, question);
    int key = read_answer();
    save_restore_area(0, 22, 79, 24, area, AreaDirection::restore);
    set_cursor(cursor.column, cursor.row);
    cursor_underline();
    if (key == '1') return true;
    // The file is not whole: whatever the answer, the run must not end as a success.
    run_state.write_error = 1;
    set_exit_note(message);
    if (key == '2') {
        show_status(message.c_str());
        refresh_screen();
        return false;
    }
    exit_program(1);
}
