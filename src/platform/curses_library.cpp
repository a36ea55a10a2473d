#include "platform/curses_library.h"

#include <dlfcn.h>
#include <memory>
#include <type_traits>

namespace {

// The shared library of ABI 6, which brings libtinfo.so.6 with it; dlsym on its handle
// also finds what libtinfo defines (stdscr, tigetstr, keyname...).
constexpr char LIBRARY_FILE[] = "libncursesw.so.6";

struct Unload {
    void operator()(void* library) const { ::dlclose(library); }
};
using LibraryHandle = std::unique_ptr<void, Unload>;

}  // namespace

std::optional<CursesLibrary> load_curses_library(const char* file_name, std::string& error) {
    LibraryHandle library(::dlopen(file_name, RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* why = ::dlerror();
        error = why ? why : std::string("cannot load ") + file_name;
        return std::nullopt;
    }
    auto find = [&](const char* name, auto& into) {
        into = reinterpret_cast<std::remove_reference_t<decltype(into)>>(::dlsym(library.get(), name));
        if (!into) error = std::string(file_name) + " has no " + name;
        return into != nullptr;
    };
    // The cells are filled by the library's own setcchar, but their size and the MEVENT and
    // attribute layouts are this header's, which only a library of its major version shares.
    const char* (*version)() = nullptr;
    if (!find("curses_version", version)) return std::nullopt;
    const std::string expected = "ncurses " + std::to_string(NCURSES_VERSION_MAJOR) + ".";
    const char* found = version();
    if (!found || std::string(found).rfind(expected, 0) != 0) {
        error = std::string(file_name) + " is " + (found ? found : "of no version") + ", not " + expected + "x";
        return std::nullopt;
    }
    CursesLibrary c{};
    const bool ok = find("newterm", c.newterm) && find("set_term", c.set_term) && find("delscreen", c.delscreen) &&
                    find("endwin", c.endwin) && find("raw", c.raw) && find("noecho", c.noecho) &&
                    find("nonl", c.nonl) && find("keypad", c.keypad) && find("set_escdelay", c.set_escdelay) &&
                    find("leaveok", c.leaveok) && find("scrollok", c.scrollok) && find("has_colors", c.has_colors) &&
                    find("start_color", c.start_color) && find("init_pair", c.init_pair) &&
                    find("mousemask", c.mousemask) && find("mouseinterval", c.mouseinterval) &&
                    find("getmouse", c.getmouse) && find("erasechar", c.erasechar) && find("tigetstr", c.tigetstr) &&
                    find("keyname", c.keyname) && find("curs_set", c.curs_set) && find("beep", c.beep) &&
                    find("wtimeout", c.wtimeout) && find("wget_wch", c.wget_wch) && find("werase", c.werase) &&
                    find("wclear", c.wclear) && find("wrefresh", c.wrefresh) && find("wmove", c.wmove) &&
                    find("waddnstr", c.waddnstr) && find("wadd_wch", c.wadd_wch) && find("setcchar", c.setcchar) &&
                    find("getmaxx", c.getmaxx) && find("getmaxy", c.getmaxy) && find("stdscr", c.stdscr_variable) &&
                    find("COLORS", c.colors_variable) && find("COLOR_PAIRS", c.color_pairs_variable);
    if (!ok) return std::nullopt;
    // Kept loaded for the rest of the run: the table points into it.
    static_cast<void>(library.release());
    return c;
}

const CursesLibrary* curses_library(std::string* error) {
    struct Loaded {
        std::optional<CursesLibrary> library;
        std::string error;
    };
    static const Loaded loaded = [] {
        Loaded l;
        l.library = load_curses_library(LIBRARY_FILE, l.error);
        return l;
    }();
    if (!loaded.library && error) *error = loaded.error;
    return loaded.library ? &*loaded.library : nullptr;
}
