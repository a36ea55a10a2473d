// The shell's side of reporting: the plain streams, and the installing of the reporter
// whose full-screen and plain forms serve every call of core/report.h.
#pragma once

#include <iosfwd>
#include <string>

#include "core/report.h"

// The reporter of the console: each call goes to the full-screen form when the full screen
// is up, to the plain form (lines on standard output) otherwise. Installed at start.
void install_console_reporter();

// Where plain output goes and plain input comes from (tests point these elsewhere).
void set_plain_streams(std::istream* in, std::ostream* out);
std::istream& plain_input();
std::ostream& plain_output();
// Reads one line of plain input; false at end of input.
bool read_input_line(std::string& line);
