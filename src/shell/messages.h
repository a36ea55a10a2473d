// The shell's side of reporting: the plain streams, and the installing of the reporter
// whose full-screen and plain forms serve every call of core/report.h.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "core/report.h"

// The reporter of the console: each call goes to the full-screen form when the full screen
// is up, to the plain form (lines on standard output) otherwise. Installed at start.
void install_console_reporter();
// A new run starts without a work window: one left open by a run that ended is no longer on
// the screen, and its saved area must not be put back.
void forget_work_window();

// Where plain output goes and plain input comes from (tests point these elsewhere). Errors
// go to standard error; given an output stream and no error stream, they go there too, in
// the order a terminal would show them.
void set_plain_streams(std::istream* in, std::ostream* out, std::ostream* errors = nullptr);
std::istream& plain_input();
std::ostream& plain_output();
std::ostream& plain_errors();
// The process's own standard input, output and errors, as streams (in place of std::cin,
// std::cout and std::cerr, which <iostream> would set up at every start).
std::istream& standard_input();
std::ostream& standard_output();
std::ostream& standard_errors();
// Whether the plain streams are the standard ones (none given by set_plain_streams).
bool plain_input_is_standard();
bool plain_output_is_standard();
bool plain_errors_are_standard();
// Plain output, then errors, flushed (the standard ones through stdio when no stream was made).
void flush_plain_streams();
// Prints one line on the plain error stream (code page 437 text, converted).
void print_error_line(std::string_view text);

// How much plain use says (-q, -v): quiet leaves errors and warnings alone, verbose gives
// each file as it is written with its size and damage.
enum class Verbosity { quiet, normal, verbose };
void set_verbosity(Verbosity level);
Verbosity verbosity();
// A warning that quiet use still shows (a damaged file, a file left short): a plain line,
// on standard error when quiet.
void print_warning_line(std::string_view text);
// Reads one line of plain input; false at end of input.
bool read_input_line(std::string& line);
