// Status line, fatal errors, the work window, the line editor and the beep.
// Each has a full-screen form and a plain form (lines on standard output) chosen by
// run_state.interactive and by whether a terminal is there.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

void show_status(const char* text, const char* second = nullptr);
inline void show_status(const std::string& text, const char* second = nullptr) {
    show_status(text.c_str(), second);
}
[[noreturn]] void fatal_error(const char* text);
[[noreturn]] inline void fatal_error(const std::string& text) { fatal_error(text.c_str()); }
void beep();
void open_work_window(const char* title, const char* subtitle, const char* third);
void close_work_window();
void show_disk_name(const char* label, const char* name);
void show_output_name(const std::string& name, int number);

// The two character lists of the line editor.
extern const char FILE_NAME_CHARACTERS[];  // the 80 characters of NAME_CHARACTERS
extern const char PATH_CHARACTERS[];       // 0x15, blank , . ; / then the 80 above

// Edits buffer (code page 437) after the prompt; 1 accepted, 0 cancelled (buffer emptied).
int edit_line(const char* prompt, std::string& buffer, int width, const char* allowed);

// Reads one key: a code page 437 code, or 0x0F00 plus the scan code. In plain form a line
// of standard input stands for the key (its first byte, Enter for an empty line, Esc at end).
int read_key();

// Prints one line of plain output (code page 437 text, converted).
void print_line(std::string_view text);

// A write to a file the program makes failed (errno given). Returns true when the user
// asked to retry. Otherwise the failure is recorded so that the run ends with code 1.
bool report_write_error(const std::string& name, int error);
bool write_failed();

// Where plain output goes and plain input comes from (tests point these elsewhere).
void set_plain_streams(std::istream* in, std::ostream* out);
std::istream& plain_input();
std::ostream& plain_output();
// Reads one line of plain input; false at end of input.
bool read_input_line(std::string& line);

// The damaged files of a disk, one line each: plain lines, or a count on the status line and
// the list in a box closed with a key.
void show_damage_report(const std::vector<std::string>& lines);

// Polled between sectors and files: a Ctrl-C typed meanwhile raises the break question.
void poll_break();
