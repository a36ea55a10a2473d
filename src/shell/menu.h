// The main screen: the catalogue grid, its keys and mouse presses, and the help page.
#pragma once

#include <string>
#include <vector>

// Draws the main screen and lets the user choose; returns table index × 100 + entry.
// Esc and Ctrl-C end the program with code 1.
int run_menu();

// The help text cut into the lines of the help page (at most 77 characters each).
std::vector<std::string> help_lines();
