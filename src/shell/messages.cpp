#include "shell/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <istream>
#include <ostream>
#include <map>

#include "disk/damage.h"
#include "files/damage_report.h"
#include "platform/console_device.h"
#include "platform/cp437.h"
#include "platform/signals.h"
#include "shell/console.h"
#include "shell/input.h"
#include "core/run_state.h"
#include "disk/damage.h"
#include "shell/screen.h"

namespace {

Verbosity level = Verbosity::normal;
// The process's standard streams, made at their first use rather than by <iostream> at
// start-up: a run that prints nothing does not pay for the locale and eight streams. They
// write through stdio unbuffered, as std::cout and std::cerr do, so that what printf writes
// keeps its place among their lines; they live until the process ends (exit handlers print).
struct StandardStreams {
    __gnu_cxx::stdio_sync_filebuf<char> in_buffer{stdin}, out_buffer{stdout}, error_buffer{stderr};
    std::istream in{&in_buffer};
    std::ostream out{&out_buffer};
    std::ostream errors{&error_buffer};
    StandardStreams() {
        in.tie(&out);
        errors.tie(&out);
        errors.setf(std::ios_base::unitbuf);
    }
};
StandardStreams* standard_streams = nullptr;
StandardStreams& standard() {
    if (!standard_streams) standard_streams = new StandardStreams;
    return *standard_streams;
}

// Null: the standard one.
std::istream* input_stream = nullptr;
std::ostream* output_stream = nullptr;
std::ostream* error_stream = nullptr;

// The work window: columns 23 to 63, rows 10 to 19; the names go in rows 14 to 18.
constexpr int WINDOW_LEFT = 23, WINDOW_TOP = 10, WINDOW_RIGHT = 63, WINDOW_BOTTOM = 19;
// NAME_COLUMN is 25 and the frame stands in column 63, so a name has 63 - 25 = 38 cells, columns
// 25 to 62. Rows 14 to 18 hold five names.
constexpr int NAME_COLUMN = 25, FIRST_NAME_ROW = 14, LAST_NAME_ROW = 18;
// Names are cut at the frame so that a long one cannot spill over the screen.
constexpr size_t NAME_WIDTH = WINDOW_RIGHT - NAME_COLUMN;
// What lay under the work window, kept from opening to closing. There is room for one background
// only, and work_window_open tells whether it holds one.
SavedArea work_area;
bool work_window_open = false;

// A null text becomes an empty string, so callers may pass optional texts straight on. Unlike
// cut_with_dots, the cut leaves no mark.
std::string clipped(const char* text, size_t width) {
    std::string s = text ? text : "";
    if (s.size() > width) s.resize(width);
    return s;
}

// A text longer than its room ends in "..." within it.
std::string cut_with_dots(const std::string& text, size_t room) {
    // With room 6, "abcdefgh" becomes "abc...". Below 3 cells the dots themselves would not fit,
    // so the text is cut bare; this also keeps room - 3 from wrapping round, as size_t has no
    // negative values.
    if (text.size() <= room) return text;
    if (room < 3) return text.substr(0, room);
    return text.substr(0, room - 3) + "...";
}

// Both attributes are read from console_state at each call, so a change there shows in whatever is
// drawn next.
uint8_t normal() { return console_state.normal_attribute; }
uint8_t highlight() { return console_state.highlight_attribute; }

// The cell that lies count cells after (column, row), rows running on.
void cursor_at(int start, size_t count) {
    // A start is a cell number, row times SCREEN_COLUMNS plus column. On 80 columns, row 12 and
    // column 70 give 1030; 15 cells on is 1045, which is row 13, column 5.
    int at = start + static_cast<int>(count);
    set_cursor(at % SCREEN_COLUMNS, at / SCREEN_COLUMNS);
}

void blank_cells(int start, int count) {
    for (int i = 0; i < count; ++i)
        put_cell((start + i) % SCREEN_COLUMNS, (start + i) / SCREEN_COLUMNS, normal(), ' ');
}

// Declared ahead because ScreenForm calls it from inside the class, while its body comes further
// down.
int edit_line_full(const char* prompt, std::string& buffer, int width, const char* allowed);

}  // namespace

void set_plain_streams(std::istream* in, std::ostream* out, std::ostream* errors) {
    input_stream = in;
    output_stream = out;
    error_stream = errors ? errors : out;
}

std::istream& standard_input() { return standard().in; }
std::ostream& standard_output() { return standard().out; }
std::ostream& standard_errors() { return standard().errors; }
bool plain_input_is_standard() { return !input_stream || (standard_streams && input_stream == &standard_streams->in); }
bool plain_output_is_standard() {
    return !output_stream || (standard_streams && output_stream == &standard_streams->out);
}
bool plain_errors_are_standard() {
    return !error_stream || (standard_streams && error_stream == &standard_streams->errors);
}

void set_verbosity(Verbosity v) { level = v; }
Verbosity verbosity() { return level; }

void print_warning_line(std::string_view text) {
    if (level == Verbosity::quiet)
        print_error_line(text);
    else
        print_line(text);
}

void flush_plain_streams() {
    if (output_stream || standard_streams)
        plain_output().flush();
    else
        std::fflush(stdout);
    if (error_stream || standard_streams)
        plain_errors().flush();
    else
        std::fflush(stderr);
}

std::istream& plain_input() { return input_stream ? *input_stream : standard().in; }
std::ostream& plain_output() { return output_stream ? *output_stream : standard().out; }
std::ostream& plain_errors() { return error_stream ? *error_stream : standard().errors; }

void print_error_line(std::string_view text) {
    // What was said before stays in front of the error.
    plain_output().flush();
    plain_errors() << cp437_to_utf8(text) << '\n';
    plain_errors().flush();
}

bool read_input_line(std::string& line) {
    plain_output().flush();
    plain_errors().flush();
    while (!std::getline(plain_input(), line)) {
        line.clear();
        // A signal interrupted the wait for standard input: serve it, then read on.
        bool interrupted = plain_input_is_standard() && (termination_requested() || take_interrupt_request());
        if (!interrupted) return false;
        plain_input().clear();
        std::clearerr(stdin);
        if (termination_requested()) exit_program(1);
        break_question();
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

namespace {

// Gives the last three digits with leading zeros, so 7 becomes "007". The closing 0 in the array
// is needed because the return builds the string from a C string.
std::string output_number(int number) {
    char digits[4] = {static_cast<char>('0' + number / 100 % 10), static_cast<char>('0' + number / 10 % 10),
                      static_cast<char>('0' + number % 10), 0};
    return digits;
}

// Lines on standard output, answers from standard input.
class PlainForm : public Reporter {
public:
    void print_line(std::string_view text) override {
        if (level != Verbosity::quiet) plain_output() << cp437_to_utf8(text) << '\n';
    }

    void status(const char* text, const char* second) override {
        if (text) print_line(text);
        if (second) print_line(second);
    }

    void beep() override {}

    void open_work_window(const char* title, const char* subtitle, const char* third) override {
        // The title is printed only together with a subtitle. The third line is printed in either
        // case, as an empty line when it is null.
        if (subtitle) {
            print_line(title ? title : "");
            print_line(subtitle);
        }
        print_line(third ? third : "");
    }

    void close_work_window() override {}

    void show_disk_name(const char* label, const char* name) override {
        print_line(label ? label : "");
        print_line(name ? name : "");
    }

    void show_output_name(const std::string& name, int number) override {
        // Verbose use names the file once it is written, with what it holds.
        if (level == Verbosity::verbose) {
            numbers_[name] = number;
            return;
        }
        print_line(output_number(number) + " : " + name);
    }

    bool wants_closed_files() override { return level == Verbosity::verbose; }

    void output_closed(const std::string& name, uint64_t size) override {
        // The file is shown by its name and closed by its path below the output folder, which
        // the damage report knows it by.
        auto it = numbers_.find(name);
        if (it == numbers_.end()) it = numbers_.find(name.substr(name.rfind('/') + 1));
        if (it == numbers_.end()) return;
        std::string damage = damage_of(name);
        print_line(output_number(it->second) + " : " + name + ", " + std::to_string(size) +
                   (size == 1 ? " byte" : " bytes") + (damage.empty() ? "" : ", " + damage));
        numbers_.erase(it);
    }

    // Width and allowed keys are not applied here, and a default in buffer is neither shown nor
    // kept: an empty answer returns 1 with an empty buffer. End of input returns 0.
    int edit_line(const char* prompt, std::string& buffer, int, const char*) override {
        if (prompt) plain_output() << cp437_to_utf8(prompt);
        std::string line;
        if (!read_input_line(line)) {
            // The prompt's line is still open when no answer came, so it is ended here before
            // anything else is printed.
            plain_output() << '\n';
            buffer.clear();
            return 0;
        }
        // Taken whole, however long: a cut path could name another file.
        buffer = line;
        return 1;
    }

    int read_key() override { return read_key_plain(); }
    bool report_write_error(const std::string& name, int error) override { return write_error_plain(name, error); }

    int show_damage_report(const std::vector<std::string>& lines, const std::string& note,
                           const std::string& report) override {
        for (const auto& line : lines) print_warning_line(line);
        if (!report.empty()) print_warning_line(damage_report_line(report));
        if (!note.empty()) print_line(note);
        return 0;
    }

    void poll_break() override { poll_break_plain(); }

    void show_fatal(const std::string& text) override {
        print_error_line(text);
        // A script waits on nobody's key.
        if (run_state.gnu_form) return;
        print_error_line("Hit a key...");
        read_key();
    }

private:
    std::map<std::string, int> numbers_;  // verbose: the files open, with their numbers
};

// The 80 x 25 screen: the status line on row 23, the work window in the middle.
class ScreenForm : public Reporter {
public:
    // On the full screen a line of its own would scroll the terminal: it goes to the status line.
    void print_line(std::string_view text) override { status(std::string(text).c_str(), nullptr); }

    void status(const char* text, const char* second) override {
        set_cursor(1, 23);
        clear_to_line_end();
        paint_attribute(1, 23, 78, highlight());
        // Columns 2 to 78; the first text keeps a blank before the second.
        constexpr size_t ROOM = 77;
        // The second text is measured first because it has priority; the first gets what remains.
        // "Hit a key..." has 12 characters, which leaves 77 - 12 - 1 = 64 for the first. If the
        // second takes 76 or more, the first gets no room and vanishes.
        std::string last = second ? cut_with_dots(second, ROOM) : std::string();
        size_t room_first = second ? (last.size() + 1 < ROOM ? ROOM - last.size() - 1 : 0) : ROOM;
        if (text) put_string(2, 23, highlight(), cut_with_dots(text, room_first).c_str());
        if (second) put_string_right(23, highlight(), last.c_str());
        set_cursor(1, 23);
        refresh_screen();
    }

    void beep() override {
        // There may be no console device; then the call stays silent.
        if (ConsoleDevice* device = console_device()) device->beep();
    }

    void open_work_window(const char* title, const char* subtitle, const char* third) override {
        draw_box(WINDOW_LEFT, WINDOW_TOP, WINDOW_RIGHT, WINDOW_BOTTOM, &work_area, normal());
        work_window_open = true;
        put_string(NAME_COLUMN, 11, normal(), clipped(title, NAME_WIDTH).c_str());
        put_string(NAME_COLUMN, 12, normal(), clipped(subtitle ? subtitle : "No Name", NAME_WIDTH).c_str());
        put_string(NAME_COLUMN, 13, normal(), clipped(third, NAME_WIDTH).c_str());
        refresh_screen();
    }

    void close_work_window() override {
        // ConsoleReporter calls this in either mode, also when no window was opened. Without the
        // flag, an empty saved area would be put back on the screen.
        if (!work_window_open) return;
        save_restore_area(WINDOW_LEFT, WINDOW_TOP, WINDOW_RIGHT, WINDOW_BOTTOM, work_area, AreaDirection::restore);
        work_area.clear();
        work_window_open = false;
    }

    void show_disk_name(const char*, const char* name) override {
        set_cursor(NAME_COLUMN, 12);
        // clear_cells is given only a count, so the cursor has to be set to the name's place
        // first.
        clear_cells(14);
        put_string(NAME_COLUMN, 12, normal(), clipped(name, NAME_WIDTH).c_str());
        refresh_screen();
    }

    void show_output_name(const std::string& name, int number) override {
        // A reader without a work window: the name goes to the status line, not over the screen.
        if (!work_window_open) {
            status((output_number(number) + " : " + name).c_str(), nullptr);
            return;
        }
        put_string(60, 13, normal(), output_number(number).c_str());
        int row = FIRST_NAME_ROW;
        while (row <= LAST_NAME_ROW && cell_is_used(NAME_COLUMN, row)) ++row;
        if (row > LAST_NAME_ROW) {
            scroll_window_up(24, FIRST_NAME_ROW, 62, LAST_NAME_ROW);
            row = LAST_NAME_ROW;
        }
        put_string(NAME_COLUMN, row, normal(), clipped(name.c_str(), NAME_WIDTH).c_str());
        refresh_screen();
    }

    int edit_line(const char* prompt, std::string& buffer, int width, const char* allowed) override {
        return edit_line_full(prompt, buffer, width, allowed);
    }

    int read_key() override { return read_key_screen(); }
    bool report_write_error(const std::string& name, int error) override { return write_error_screen(name, error); }
    int show_damage_report(const std::vector<std::string>& lines, const std::string& note,
                           const std::string& report) override;
    void poll_break() override { poll_break_screen(); }

    void show_fatal(const std::string& text) override {
        status(text.c_str(), "Hit a key...");
        // Set before the wait for a key, so the note is already in place should the wait not
        // return.
        set_exit_note(text);
        read_key();
    }
};

PlainForm plain_form;
ScreenForm screen_form;

// Each call goes to the form the console is in now: a run may start plain and go full screen.
class ConsoleReporter : public Reporter {
public:
    void status(const char* text, const char* second) override { form().status(text, second); }
    void beep() override { form().beep(); }
    void open_work_window(const char* title, const char* subtitle, const char* third) override {
        form().open_work_window(title, subtitle, third);
    }
    // The window is put away wherever it was drawn.
    void close_work_window() override { screen_form.close_work_window(); }
    void show_disk_name(const char* label, const char* name) override { form().show_disk_name(label, name); }
    void show_output_name(const std::string& name, int number) override { form().show_output_name(name, number); }
    int edit_line(const char* prompt, std::string& buffer, int width, const char* allowed) override {
        return form().edit_line(prompt, buffer, width, allowed);
    }
    int read_key() override { return form().read_key(); }
    void print_line(std::string_view text) override { form().print_line(text); }
    bool report_write_error(const std::string& name, int error) override {
        return form().report_write_error(name, error);
    }
    int show_damage_report(const std::vector<std::string>& lines, const std::string& note,
                           const std::string& report) override {
        return form().show_damage_report(lines, note, report);
    }
    void poll_break() override { form().poll_break(); }
    void show_fatal(const std::string& text) override { form().show_fatal(text); }
    bool wants_closed_files() override { return form().wants_closed_files(); }
    void output_closed(const std::string& name, uint64_t size) override { form().output_closed(name, size); }

private:
    // Asked anew at each call and never stored, because the answer can change while the program
    // runs.
    static Reporter& form() {
        if (full_screen()) return screen_form;
        return plain_form;
    }
};

// Defined ahead of the constant that installs it: objects in one source file are initialized in
// the order of their definitions.
ConsoleReporter console_reporter;
// Installed before main, so that nothing can report into the void; start-up installs it again.
const bool console_reporter_installed = (install_reporter(&console_reporter), true);

}  // namespace

void install_console_reporter() { install_reporter(&console_reporter); }

void forget_work_window() {
    work_area.clear();
    work_window_open = false;
}

namespace {

// A text key goes in when the list has it, when it is an accented letter (128 to 255), the
// first period or colon of the text, or a wildcard.
bool accepted_key(int key, const std::string& text, const char* allowed) {
    // Key 0 has to be refused here: strchr also finds the zero that ends the list and would report
    // it as allowed. Codes above 255 do not fit into a character.
    if (key < 1 || key > 255) return false;
    if (key >= 128) return true;
    if (key == '.' && text.find('.') == std::string::npos) return true;
    if (key == ':' && text.find(':') == std::string::npos) return true;
    if (key == '*' || key == '?') return true;
    return allowed && std::strchr(allowed, key) != nullptr;
}

// The longest text a field takes: a path of 255 characters, seen by scrolling sideways.
constexpr size_t FIELD_TEXT_LIMIT = 255;

// Edits buffer in place at the cursor, in a field of width cells that includes the prompt. Returns
// 1 on Enter, Up or Down, and 0 on Esc or Ctrl-C, which also empty the buffer. The loop redraws
// the field before each key.
int edit_line_full(const char* prompt, std::string& buffer, int width, const char* allowed) {
    int start = cursor_row() * SCREEN_COLUMNS + cursor_column();
    // The field stops short of column 79, the frame of the box it is asked in.
    width = std::min(width, 79 - cursor_column());
    int text_width = width;
    int text_start = start;
    if (prompt) {
        int length = static_cast<int>(std::strlen(prompt));
        // The prompt takes its cells from the field: width 40 with a prompt of 10 leaves 30 for
        // the text. If nothing is left, one cell is still kept for typing.
        text_width = width - length;
        blank_cells(start, text_width);
        put_string(start % SCREEN_COLUMNS, start / SCREEN_COLUMNS, normal(), prompt);
        text_start = start + length;
    }
    if (text_width < 1) text_width = 1;
    auto shown_width = static_cast<size_t>(text_width);
    size_t limit = std::max(FIELD_TEXT_LIMIT, shown_width);
    if (buffer.size() > limit) buffer.resize(limit);
    bool insert = true;
    cursor_block();
    // A default stands until the first text key replaces it; a key that moves or edits keeps it.
    bool fresh_default = !buffer.empty();
    size_t position = 0;
    size_t offset = 0;  // the first character shown
    auto show = [&] {
        // Scrolls just enough to keep the cursor in view. With 30 cells shown and offset 0,
        // position 30 moves the offset to 1, which puts the cursor in the last cell. At the end of
        // the text that cell is blank, ready for the next character.
        if (position < offset) offset = position;
        if (position >= offset + shown_width) offset = position - shown_width + 1;
        blank_cells(text_start, text_width);
        // substr throws when its start lies beyond the end of the string, hence the min.
        std::string visible = buffer.substr(std::min(offset, buffer.size()), shown_width);
        put_string(text_start % SCREEN_COLUMNS, text_start / SCREEN_COLUMNS, highlight(), visible.c_str());
    };
    int result = -1;
    while (result < 0) {
        show();
        cursor_at(text_start, position - offset);
        int key = read_key();
        // This first switch only settles the fate of the default, and the second one carries out
        // the key. Tab and refused keys leave the default waiting to be replaced.
        switch (key) {
        case keys::CTRL_BACKSPACE:
        case keys::HOME:
        case keys::END:
        case keys::LEFT:
        case keys::RIGHT:
        case keys::BACKSPACE:
        case keys::DEL:
        case keys::INS: fresh_default = false; break;
        default: break;
        }
        switch (key) {
        case keys::ENTER:
        case keys::UP:
        case keys::DOWN: result = 1; break;
        case keys::ESC:
        case keys::CTRL_C:
            buffer.clear();
            result = 0;
            break;
        case keys::CTRL_BACKSPACE:
            buffer.clear();
            position = 0;
            break;
        case keys::HOME: position = 0; break;
        case keys::END: position = buffer.size(); break;
        case keys::LEFT:
            if (position > 0) --position;
            break;
        case keys::RIGHT:
            if (position < buffer.size()) ++position;
            break;
        case keys::BACKSPACE:
            if (position > 0) buffer.erase(--position, 1);
            break;
        case keys::DEL:
            if (position < buffer.size()) buffer.erase(position, 1);
            break;
        // The cursor's shape shows the mode: a block while inserting, an underline while
        // overwriting.
        case keys::INS:
            insert = !insert;
            if (insert)
                cursor_block();
            else
                cursor_underline();
            break;
        case keys::TAB: break;
        default: {
            // Tested against an empty text because the default is about to go. With "A.TXT" as
            // default, a typed period would be refused against the old text, which already has
            // one. A key that fails this test leaves the default untouched.
            if (fresh_default && accepted_key(key, std::string(), allowed)) {
                buffer.clear();
                position = 0;
                fresh_default = false;
            }
            if (!accepted_key(key, buffer, allowed)) break;
            auto ch = static_cast<char>(key);
            if (insert) {
                if (buffer.size() < limit) {
                    buffer.insert(position, 1, ch);
                    ++position;
                } else {
                    // In a full field the new character replaces the one before the cursor, and
                    // the cursor stays. At position 0 there is nothing before it, so only the beep
                    // remains.
                    beep();
                    if (position > 0) buffer[position - 1] = ch;
                }
            } else if (position < buffer.size()) {
                // Overwriting inside the text does not change its length, so no limit is checked;
                // past the end it appends like an insertion.
                buffer[position++] = ch;
            } else if (buffer.size() < limit) {
                buffer.push_back(ch);
                ++position;
            } else if (!buffer.empty()) {
                buffer.back() = ch;
            }
            break;
        }
        }
    }
    // Going back to position 0 scrolls a long text to its beginning, so the field is left showing
    // the start. The underline cursor is restored whichever mode was on.
    position = 0;
    show();
    cursor_underline();
    return result;
}

}  // namespace

namespace {

int ScreenForm::show_damage_report(const std::vector<std::string>& lines, const std::string& note,
                                   const std::string& report) {
    std::string count = std::to_string(lines.size()) + (lines.size() == 1 ? " damaged file" : " damaged files") +
                        (report.empty() ? " (no report could be written)" : " (see " + report + ")");
    status(count.c_str(), "Hit a key...");
    // At most 15 lines fit between the box's frames; the file holds them all.
    constexpr int LEFT = 4, RIGHT = 75, TOP = 4, MOST = 15;
    int shown = static_cast<int>(lines.size()) < MOST ? static_cast<int>(lines.size()) : MOST;
    // The note stands under the list, after a blank line.
    int bottom = TOP + shown + 1 + (note.empty() ? 0 : 2);
    SavedArea area;
    draw_box(LEFT, TOP, RIGHT, bottom, &area, normal());
    for (int i = 0; i < shown; ++i) {
        std::string line = (i == MOST - 1 && static_cast<int>(lines.size()) > MOST)
                               ? "... and " + std::to_string(lines.size() - MOST + 1) + " more"
                               : lines[static_cast<size_t>(i)];
        put_string(LEFT + 2, TOP + 1 + i, normal(), clipped(line.c_str(), RIGHT - LEFT - 3).c_str());
    }
    if (!note.empty()) put_string(LEFT + 2, TOP + 2 + shown, normal(), clipped(note.c_str(), RIGHT - LEFT - 3).c_str());
    refresh_screen();
    int key = read_key_screen();
    save_restore_area(LEFT, TOP, RIGHT, bottom, area, AreaDirection::restore);
    refresh_screen();
    return key;
}

}  // namespace
