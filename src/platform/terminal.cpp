/*
 * Puts an 80 by 25 cell buffer on a curses screen and turns curses input into PC key codes and
 * mouse events. open_terminal settles the locale, creates the screen and hands it to a Terminal,
 * which owns it until stop. Each present keeps a copy of the cells and cursor, and draw sends only
 * the cells that differ from those last drawn. Input and drawing meet in next_event: a resize
 * arrives there as a key and redraws from the kept copy. platform_state holds the active terminal,
 * so that the terminate handler can also restore the screen.
 */
#include "platform/terminal.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <langinfo.h>
#include <string>

#include "platform/cp437.h"
#include "platform/curses_library.h"
#include "platform/process_state.h"

namespace {

constexpr int EXT = 0x0F00;  // a key without a character: 0x0F00 plus its BIOS scan code

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) in curses numbers.
const short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// ASCII maps to itself; the upper half is found by searching the code page table backwards. A
// character outside the code page gives 0, which next_event treats as no key.
uint8_t unicode_to_cp437(wchar_t c) {
    if (c > 0 && c < 0x80) return static_cast<uint8_t>(c);
    for (int b = 0x80; b < 0x100; ++b)
        if (cp437_to_unicode(static_cast<uint8_t>(b)) == static_cast<char32_t>(c)) return static_cast<uint8_t>(b);
    return 0;
}

std::terminate_handler& previous_terminate = platform_state.previous_terminate;

class Terminal : public ConsoleDevice {
public:
    Terminal(const CursesLibrary& curses, SCREEN* screen) : c_(curses), screen_(screen) {
        c_.raw();  // Ctrl-C arrives as key 3, as on the PC keyboard
        c_.noecho();
        c_.nonl();
        c_.keypad(c_.window(), TRUE);
        // Esc also begins the sequences of function keys, so curses waits this many milliseconds
        // before it reports a lone Esc.
        c_.set_escdelay(25);
        c_.leaveok(c_.window(), FALSE);
        c_.scrollok(c_.window(), FALSE);
        if (c_.has_colors()) {
            c_.start_color();
            colours_ = true;
            bright_colours_ = c_.colors() >= 16;
        }
        mouse_ = c_.mousemask(BUTTON1_PRESSED | BUTTON3_PRESSED, nullptr) != 0;
        // With no click interval a press is reported at once instead of being held back to see
        // whether it becomes a click.
        c_.mouseinterval(0);
        erase_ = c_.erasechar();
        // The byte behind the terminal description's Backspace key, so that it obeys the
        // same rule as a bare ^H or DEL.
        const char* kbs = c_.tigetstr("kbs");
        // tigetstr gives null for an absent capability and -1 for a name that is not a string
        // capability. Only a sequence of exactly one byte is kept.
        if (kbs && kbs != reinterpret_cast<const char*>(-1) && kbs[0] && !kbs[1]) backspace_byte_ = kbs[0];
        platform_state.active_terminal = this;
        // The lambda captures nothing, as a plain function pointer requires, so it reaches the
        // terminal through platform_state. The screen is restored first, so that whatever the
        // previous handler prints is not lost with it.
        previous_terminate = std::set_terminate([] {
            if (auto* t = platform_state.active_terminal) static_cast<Terminal*>(t)->stop();
            if (previous_terminate) previous_terminate();
            std::abort();
        });
    }

    ~Terminal() override { stop(); }

    // Runs from both the destructor and the terminate handler; the null screen_ makes a second
    // call do nothing. Mouse reporting, clearing and the cursor come before endwin, and delscreen
    // comes last because the window belongs to the screen.
    void stop() {
        if (!screen_) return;
        if (mouse_) c_.mousemask(0, nullptr);
        // A terminal without an alternate screen would keep the menu: it is cleared first.
        c_.werase(c_.window());
        c_.wrefresh(c_.window());
        c_.curs_set(1);
        c_.endwin();
        c_.delscreen(screen_);
        screen_ = nullptr;
        if (platform_state.active_terminal == this) platform_state.active_terminal = nullptr;
        std::fflush(stdout);
    }

    void present(const VideoMemory& cells, const CursorState& cursor) override {
        last_cells_ = cells;
        last_cursor_ = cursor;
        have_last_ = true;
        draw();
    }

    // A waiting call returns after at most 100 ms without input, with an event whose kind is still
    // the default, so the caller's loop regains control regularly.
    InputEvent next_event(bool wait) override {
        c_.wtimeout(c_.window(), wait ? 100 : 0);
        wint_t c = 0;
        int kind = c_.wget_wch(c_.window(), &c);
        InputEvent e;
        if (kind == ERR) return e;
        if (kind == KEY_CODE_YES) {
            if (c == KEY_RESIZE) {
                // After a resize the terminal's contents are unknown, so the comparison with
                // drawn_ is dropped and every cell is sent again.
                drawn_valid_ = false;
                if (have_last_) draw();
                return e;
            }
            if (c == KEY_MOUSE) return mouse_event();
            e.key = function_key(static_cast<int>(c));
        } else {
            e.key = character_key(static_cast<wchar_t>(c));
        }
        if (e.key == 0) return e;
        // While the screen cannot be shown only the keys that leave do anything.
        if (too_small_ && e.key != 27 && e.key != 3) return e;
        // Set last: the returns above leave the default kind even when e.key already holds a
        // value.
        e.kind = InputEvent::Kind::key;
        return e;
    }

    bool mouse_available() const override { return mouse_; }
    void beep() override { c_.beep(); }

private:
    // With DEL as the erase character, 127 becomes 8 and ^H becomes 127. If curses reported no
    // erase character, both become 127.
    int character_key(wchar_t c) const {
        // The terminal's erase key is Backspace; the other of ^H and DEL is Ctrl-Backspace.
        if (c == 8 || c == 127) return (erase_ != ERR && c == static_cast<wchar_t>(erase_)) ? 8 : 127;
        if (c == '\n') return 13;
        return unicode_to_cp437(c);
    }

    int function_key(int c) const {
        // F1 gives 0x0F3B and F10 gives 0x0F44.
        if (c >= KEY_F(1) && c <= KEY_F(10)) return EXT + 0x3B + (c - KEY_F(1));
        switch (c) {
        case KEY_HOME: return EXT + 0x47;
        case KEY_UP: return EXT + 0x48;
        case KEY_PPAGE: return EXT + 0x49;
        case KEY_LEFT: return EXT + 0x4B;
        case KEY_RIGHT: return EXT + 0x4D;
        case KEY_END: return EXT + 0x4F;
        case KEY_DOWN: return EXT + 0x50;
        case KEY_NPAGE: return EXT + 0x51;
        case KEY_IC: return EXT + 0x52;
        case KEY_DC: return EXT + 0x53;
        case KEY_BACKSPACE: return backspace_byte_ ? character_key(static_cast<wchar_t>(backspace_byte_)) : 8;
        case KEY_ENTER: return 13;
        default: break;
        }
        // Modified keys have no fixed curses code; the terminal description names them.
        const char* name = c_.keyname(c);
        if (name && std::strcmp(name, "kNXT5") == 0) return EXT + 0x76;
        if (name && std::strcmp(name, "kPRV5") == 0) return EXT + 0x84;
        return 0;
    }

    InputEvent mouse_event() const {
        InputEvent e;
        MEVENT m{};
        if (c_.getmouse(&m) != OK || m.x < 0 || m.y < 0) return e;
        uint16_t buttons = 0;
        if (m.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) buttons |= 1;
        if (m.bstate & (BUTTON3_PRESSED | BUTTON3_CLICKED)) buttons |= 2;
        if (!buttons || too_small_) return e;
        e.kind = InputEvent::Kind::mouse;
        // Cells become pixels of an 8 by 8 grid: column 79 gives x = 632.
        e.x = static_cast<uint16_t>(m.x * 8);
        e.y = static_cast<uint16_t>(m.y * 8);
        e.buttons = buttons;
        return e;
    }

    // Colour pairs are made on first use. Pair 0 is the terminal's default, so 0 in pairs_ can
    // mean "not made yet", and numbering starts at 1. For 0x1F with 16 colours, the foreground is
    // white + 8 = 15 on blue. Once the pairs run out, new combinations fall back to pair 0.
    short pair_for(uint8_t attribute) {
        if (!colours_) return 0;
        int index = attribute & 0x7F;  // the blink bit is not shown
        if (pairs_[index] == 0 && next_pair_ < c_.color_pairs() && next_pair_ < 256) {
            short fg = PC_TO_CURSES[attribute & 7];
            if (bright_colours_ && (attribute & 8)) fg = static_cast<short>(fg + 8);
            c_.init_pair(next_pair_, fg, PC_TO_CURSES[(attribute >> 4) & 7]);
            pairs_[index] = next_pair_++;
        }
        return pairs_[index];
    }

    attr_t video_attributes(uint8_t attribute) const {
        attr_t a = A_NORMAL;
        // Without colours, any background other than black shows as reverse video: 0x70 is
        // reversed, 0x07 is not.
        if (!colours_) {
            if ((attribute >> 4) & 7) a |= A_REVERSE;
            if (attribute & 8) a |= A_BOLD;
        } else if (!bright_colours_ && (attribute & 8)) {
            a |= A_BOLD;
        }
        return a;
    }

    void draw_cell(int column, int row, uint8_t ch, uint8_t attribute) {
        // Character 0 would end the string and leave the cell without a glyph, so it is drawn as a
        // blank.
        wchar_t text[2] = {ch == 0 ? L' ' : static_cast<wchar_t>(cp437_to_unicode(ch)), 0};
        cchar_t cell;
        c_.setcchar(&cell, text, video_attributes(attribute), pair_for(attribute), nullptr);
        // The result of wadd_wch is ignored: in the bottom right corner of a window that does not
        // scroll it reports an error although the cell is written.
        if (c_.wmove(c_.window(), row, column) != ERR) c_.wadd_wch(c_.window(), &cell);
    }

    void draw() {
        WINDOW* window = c_.window();
        int rows = c_.getmaxy(window), columns = c_.getmaxx(window);
        too_small_ = rows < SCREEN_ROWS || columns < SCREEN_COLUMNS;
        if (too_small_) {
            c_.werase(window);
            std::string size = "(now " + std::to_string(columns) + " x " + std::to_string(rows) + ")";
            const std::string lines[] = {"flox needs a terminal of at least", "80 columns and 25 rows", size,
                                         "Enlarge it, or press Esc."};
            for (int row = 0; row < 4; ++row)
                if (c_.wmove(window, row, 0) != ERR) c_.waddnstr(window, lines[row].c_str(), -1);
            c_.curs_set(0);
            c_.wrefresh(window);
            // The message has overwritten the cells, so the next draw that fits must repaint them
            // all.
            drawn_valid_ = false;
            return;
        }
        if (!drawn_valid_) c_.wclear(window);
        for (int row = 0; row < SCREEN_ROWS; ++row)
            for (int column = 0; column < SCREEN_COLUMNS; ++column) {
                // A row takes 160 bytes, character then attribute: row 1, column 2 is at 164 and
                // 165.
                size_t at = static_cast<size_t>(row * 160 + column * 2);
                if (drawn_valid_ && drawn_[at] == last_cells_[at] && drawn_[at + 1] == last_cells_[at + 1]) continue;
                draw_cell(column, row, last_cells_[at], last_cells_[at + 1]);
            }
        drawn_ = last_cells_;
        drawn_valid_ = true;
        const CursorState& c = last_cursor_;
        if (c.row < 0 || c.row >= SCREEN_ROWS || c.column < 0 || c.column >= SCREEN_COLUMNS) {
            c_.curs_set(0);
        } else {
            if (c.shape == CursorShape::block) {
                // Not every terminal has the very visible cursor; the normal one stands in.
                if (c_.curs_set(2) == ERR) c_.curs_set(1);
            } else {
                c_.curs_set(1);
            }
            // Drawing moved the cursor about, so it is placed last, just before the refresh that
            // shows it there.
            c_.wmove(window, c.row, c.column);
        }
        c_.wrefresh(window);
    }

    const CursesLibrary& c_;
    SCREEN* screen_;
    bool colours_ = false, bright_colours_ = false, mouse_ = false, too_small_ = false;
    int erase_ = ERR;
    char backspace_byte_ = 0;
    short pairs_[128] = {};
    short next_pair_ = 1;
    VideoMemory drawn_{}, last_cells_{};
    bool drawn_valid_ = false, have_last_ = false;
    CursorState last_cursor_;
};

// nl_langinfo describes the locale now in force, so the answer holds only after setlocale.
bool utf8_locale() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

std::unique_ptr<ConsoleDevice> open_terminal() {
    std::string error;
    const CursesLibrary* curses = curses_library(&error);
    if (!curses) throw TerminalLibraryMissing(error);
    // The glyphs of code page 437 need a Unicode locale for the character type.
    std::setlocale(LC_CTYPE, "");
    if (!utf8_locale()) std::setlocale(LC_CTYPE, "C.UTF-8");
    // newterm returns null on failure, where initscr would end the program. The locale is set
    // before it because curses takes its character handling from there.
    SCREEN* screen = curses->newterm(nullptr, stdout, stdin);
    if (!screen) return nullptr;
    curses->set_term(screen);
    return std::make_unique<Terminal>(*curses, screen);
}
