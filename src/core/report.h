// How every layer talks to the user: the status line, the work window and its output
// names, prompts, keys, plain lines, the write-error question, the damage list. A Reporter
// serves them; the shell installs its own at start (full-screen and plain forms), as the
// diskette service is installed. fatal_error throws: the top shows the message.
// Use: show_status(...), open_work_window(...), edit_line(...), fatal_error("...").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void status(const char* text, const char* second) = 0;
    virtual void beep() = 0;
    virtual void open_work_window(const char* title, const char* subtitle, const char* third) = 0;
    virtual void close_work_window() = 0;
    virtual void show_disk_name(const char* label, const char* name) = 0;
    virtual void show_output_name(const std::string& name, int number) = 0;
    virtual int edit_line(const char* prompt, std::string& buffer, int width, const char* allowed) = 0;
    virtual int read_key() = 0;
    virtual void print_line(std::string_view text) = 0;
    virtual bool report_write_error(const std::string& name, int error) = 0;
    // Returns the key that closed the list (0 in plain form).
    virtual int show_damage_report(const std::vector<std::string>& lines, const std::string& note,
                                   const std::string& report) = 0;
    virtual void poll_break() = 0;
    // The message of a fatal error, shown by the top of the program, and the key it waits for.
    virtual void show_fatal(const std::string& text) = 0;
    // An output file is closed with its size (asked only while wants_closed_files is true).
    virtual bool wants_closed_files() { return false; }
    virtual void output_closed(const std::string& name, uint64_t size) { (void)name, (void)size; }
};

// The reporter every call below goes to (the shell installs one; null: none yet).
void install_reporter(Reporter* reporter);
Reporter& reporter();

void show_status(const char* text, const char* second = nullptr);
inline void show_status(const std::string& text, const char* second = nullptr) {
    show_status(text.c_str(), second);
}
// Ends the run with the message: throws FatalError, which the top of the program shows.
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
// Asks for the name of the file a disk comes from ("Fichier d'origine"); false when cancelled.
bool ask_source_name(std::string& name);

// Reads one key: a code page 437 code, or 0x0F00 plus the scan code. In plain form a line
// of standard input stands for the key (its first byte, Enter for an empty line, Esc at end).
int read_key();

// How many times the user was asked something (keys, lines, questions): the disk in a drive
// may have been changed at any of them.
uint32_t user_answers();

// Prints one line of plain output (code page 437 text, converted).
void print_line(std::string_view text);

// A write to a file the program makes failed (errno given). Returns true when the user
// asked to retry. Otherwise the failure is recorded so that the run ends with code 1.
bool report_write_error(const std::string& name, int error);
bool write_failed();

// The damaged files of a disk, one line each: plain lines, or a count on the status line and
// the list in a box closed with a key, which is returned (0 in plain form). report is the
// name the damage report was written under (empty: none was), told after the list or on the
// status line. The note (the map written, or the key that writes it) follows the list.
int show_damage_report(const std::vector<std::string>& lines, const std::string& note = {},
                       const std::string& report = {});

// Polled between sectors and files: a Ctrl-C typed meanwhile raises the break question.
void poll_break();

// An output file closed: told to a reporter that lists files as they are written.
bool reports_closed_files();
void report_output_closed(const std::string& name, uint64_t size);
