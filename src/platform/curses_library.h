// ncursesw, loaded when the full-screen console is first opened: a command-line run, a
// batch or --version never pays for loading it. Only the types and constants come from
// the header; every function and variable is reached through the table.
#pragma once

#include <optional>
#include <string>

#define NCURSES_WIDECHAR 1
#include <curses.h>
// The library's functions, not the header's macros over the WINDOW fields.
#undef getmaxx
#undef getmaxy

struct CursesLibrary {
    decltype(&::newterm) newterm;
    decltype(&::set_term) set_term;
    decltype(&::delscreen) delscreen;
    decltype(&::endwin) endwin;
    decltype(&::raw) raw;
    decltype(&::noecho) noecho;
    decltype(&::nonl) nonl;
    decltype(&::keypad) keypad;
    decltype(&::set_escdelay) set_escdelay;
    decltype(&::leaveok) leaveok;
    decltype(&::scrollok) scrollok;
    decltype(&::has_colors) has_colors;
    decltype(&::start_color) start_color;
    decltype(&::init_pair) init_pair;
    decltype(&::mousemask) mousemask;
    decltype(&::mouseinterval) mouseinterval;
    decltype(&::getmouse) getmouse;
    decltype(&::erasechar) erasechar;
    decltype(&::tigetstr) tigetstr;
    decltype(&::keyname) keyname;
    decltype(&::curs_set) curs_set;
    decltype(&::beep) beep;
    decltype(&::wtimeout) wtimeout;
    decltype(&::wget_wch) wget_wch;
    decltype(&::werase) werase;
    decltype(&::wclear) wclear;
    decltype(&::wrefresh) wrefresh;
    decltype(&::wmove) wmove;
    decltype(&::waddnstr) waddnstr;
    decltype(&::wadd_wch) wadd_wch;
    decltype(&::setcchar) setcchar;
    decltype(&::getmaxx) getmaxx;
    decltype(&::getmaxy) getmaxy;
    WINDOW** stdscr_variable;
    int* colors_variable;
    int* color_pairs_variable;

    // The current screen's standard window and colour counts, valid after set_term.
    WINDOW* window() const { return *stdscr_variable; }
    int colors() const { return *colors_variable; }
    int color_pairs() const { return *color_pairs_variable; }
};

// The library as the system has it, loaded at the first call and kept for the rest of the
// run. Null when it cannot be loaded, lacks a name used here or is not the ABI this program
// was built against; error (if given) then says why.
const CursesLibrary* curses_library(std::string* error = nullptr);

// The same from the library of the given file name (for the tests); a library that loads
// stays loaded, since the table points into it.
std::optional<CursesLibrary> load_curses_library(const char* file_name, std::string& error);
