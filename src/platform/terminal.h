// The console device on a real terminal (ncurses): the cell buffer as Unicode glyphs in
// the 16 PC colours, keys as PC key codes, mouse presses through the terminal's reporting.
#pragma once

#include <memory>
#include <stdexcept>

#include "platform/console_device.h"

// The terminal library (ncursesw, loaded at the first opening) is not there or not usable;
// what() says why.
struct TerminalLibraryMissing : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Enters the terminal's full-screen mode on standard input and output; null when the
// terminal cannot be driven, TerminalLibraryMissing when the library cannot be had. The
// terminal is put back as it was when the device goes.
std::unique_ptr<ConsoleDevice> open_terminal();
