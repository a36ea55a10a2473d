// The console: start-up of the screen and input, and the catalogue menu.
#pragma once

#include <string>

// Prepares the screen, keyboard, mouse and the break handling for the run.
void init_console();
// Shows the main screen and menu; returns table index × 100 + entry number.
int choose_format();
// Whether the full-screen forms can be drawn (interactive use with a terminal).
bool full_screen();
// A line shown on standard error once the terminal is back to normal at the end, so that
// the reason for a failure stays visible after the full screen is gone.
void set_exit_note(const std::string& text);
// Adds a line to what is shown there.
void add_exit_note(const std::string& text);
