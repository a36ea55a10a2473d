/*
 * Lets the user pick a catalogue entry on a full screen of tables and gives back a number made of
 * table and entry. One loop waits for a key or a mouse press, turns some presses into the key they
 * stand for, and passes keys to a handler that moves the bar, changes table or settles the choice.
 * The grid shows a window of the current table, and the bar is kept as a screen position relative
 * to that window, so a scroll has to adjust both. The help text is wrapped separately, for the
 * help page.
 */
#include "shell/menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shell/analysis_screen.h"
#include "readers/catalogue.h"
#include "shell/input.h"
#include "shell/messages.h"
#include "core/run_state.h"
#include "shell/screen.h"

namespace {

const char PROGRAM_TITLE[] = "Floppy disks reading program";
const char RELEASE[] = "Release 4.1";
constexpr int RELEASE_COLUMN = 40;  // on row 3
const char DISKETTE[] = " DISKETTE : ";
const char YOUR_CHOICE[] = "Your choice     [  ]";
const char KEY_LINE[] = "F1 Help - PgUp/Dn Chnge Table - \x18\x19\x1A\x1B Select - CR Validate - F5 Scan floppy";
const char HELP_RETURN[] = "Hit a key to return to main screen.";

// Each \r ends a paragraph. help_lines breaks the rest at blanks, so where the literals are split
// here has no effect on the screen.
const char HELP_TEXT[] =
    "    This screen allows you to select the kind of floppy disks you want to read. The functions are "
    "organized in tables (5,25\", 3,5\"). You navigate between tables using the PgDn and PgUp keys, and in "
    "the tables with Up and Dn.\r"
    "    Select the format by putting the inverted bar on the item and validate by hitting the RETURN key. "
    "You can also click on the item with the mouse or type the numerical code on the keyboard. The program "
    "adds the table number and displays your selection.\r"
    "    At the end, the program allows to keep the same selection to read another disk. The program can be "
    "used directly on the command line. For an example, to read a DOS 1.44 MB 3,5\" floppy disk loaded in "
    "drive A, you would type FLOX A: /516 from DOS' prompt.\r"
    "    The program also features a powerful scan function to identify unknown floppy disks. From the main "
    "screen, just hit F5. If the program can ascertain a set of values, it displays the result and a set of "
    "corresponding floppy disk formats. You can then return to the selection screen or ask for a raw dump of "
    "the floppy.\r"
    "This program doesn't run in a DOS box under NT.\r";

constexpr uint8_t VERTICAL = 0xBA, HORIZONTAL = 0xCD, TOP_LEFT = 0xC9, TOP_RIGHT = 0xBB;
constexpr uint8_t JOIN_LEFT = 0xCC, JOIN_RIGHT = 0xB9;
// Ten rows of three cells make a page of 30 entries. The literals 3, 30 and 31 further down rest
// on this layout and must change with it. The third bar covers columns 55 to 78, just inside the
// frame at 79.
constexpr int GRID_TOP = 5, GRID_BOTTOM = 14, GRID_ROWS = 10, CELL_WIDTH = 26, BAR_WIDTH = 24;
// Entries count from 1, so -1 cannot be mistaken for one.
constexpr int NO_CHOICE = -1;

uint8_t normal() { return console_state.normal_attribute; }
uint8_t highlight() { return console_state.highlight_attribute; }

void separator(int row) {
    put_cell(0, row, normal(), JOIN_LEFT);
    for (int column = 1; column < 79; ++column) put_cell(column, row, normal(), HORIZONTAL);
    put_cell(79, row, normal(), JOIN_RIGHT);
}

// Drawn through show_page, whose argument it does not need. Rows 3 to 21 lie free between the
// separators, so the wrapped text may take at most 19 lines; the loop itself does not stop at the
// lower separator.
void help_page(const void*) {
    draw_box(0, 0, 79, 24, nullptr, normal());
    separator(2);
    separator(22);
    put_string(11, 1, normal(), PROGRAM_TITLE);
    put_string(3, 23, normal(), HELP_RETURN);
    put_string(40, 22, normal(), RELEASE);
    int row = 3;
    for (const std::string& line : help_lines()) put_string(2, row++, normal(), line.c_str());
    read_key();
}

// Holds the state of one selection. The table index counts from 0 here, while the screen and the
// codes from analyse_floppy count tables from 1.
class Menu {
public:
    // Loops until a mouse press, a key or the floppy analysis yields an entry, then writes the
    // selection into row 3 and clears the choice line.
    int run() {
        draw_main_screen();
        set_cursor(20, 18);
        beep();
        int chosen = NO_CHOICE;
        while (chosen == NO_CHOICE) {
            wait_for_input();
            int key = 0;
            if (mouse_events.mouse_present && mouse_events.event_pending) {
                // Cleared before the press is handled: table_list waits for a press of its own and
                // would otherwise take this one as its answer.
                mouse_events.event_pending = 0;
                key = mouse_press(chosen);
                // A press on the scroll bar may have taken the bar's highlight off and shifted its
                // row, so it is painted again where it now stands.
                paint_bar(highlight());
                // A key code other than 0 falls through to handle_key, so a press on the scroll
                // bar's middle acts just like Ctrl-PgUp or Ctrl-PgDn.
                if (chosen != NO_CHOICE || key == 0) continue;
            } else if (key_waiting()) {
                key = read_key();
            } else {
                continue;
            }
            chosen = handle_key(key);
        }
        char selection[32];
        // Table index 4 and entry 16 show as [5-16].
        std::snprintf(selection, sizeof selection, "[%d-%02d]", table_ + 1, chosen % 100);
        put_string(16, 3, normal(), selection);
        const char* name = entry_name(chosen);
        put_string(23, 3, normal(), name);
        // A long name reaches the release's place: the release moves on past it.
        const int name_end = 23 + static_cast<int>(std::strlen(name));
        // A name of 17 characters ends at 23 + 17 = 40 and pushes the release on; one of 16 leaves
        // it alone. The name and the moved text together cover the old release completely.
        if (name_end >= RELEASE_COLUMN) put_string(name_end, 3, normal(), (std::string(" ") + RELEASE).c_str());
        set_cursor(0, 18);
        clear_to_line_end();
        hide_cursor();
        refresh_screen();
        // The table index is still counted from 0 here: the choice shown as [5-16] is returned as
        // 416.
        return table_ * 100 + chosen;
    }

private:
    int count() const { return table_count(table_); }
    // With first_ 31, the bar on row 7 and in column 1, this is 31 + 2 × 3 + 1 = 38. It also holds
    // for a bar row outside the grid, which a mouse scroll can leave behind.
    int bar_entry() const { return first_ + (bar_row_ - GRID_TOP) * 3 + bar_col_; }
    bool exists(int entry) const { return entry >= 1 && entry <= count(); }
    bool bar_visible() const { return bar_row_ >= GRID_TOP && bar_row_ <= GRID_BOTTOM; }
    const char* entry_name(int entry) const {
        const char* name = catalogue_row(table_, entry).name;
        return name ? name : "";
    }

    // Keeps the current table but goes back to its first entry and forgets typed digits. The table
    // is drawn after the box because it writes its title into the top frame.
    void draw_main_screen() {
        clear_screen();
        draw_box(0, 0, 79, 17, nullptr, normal());
        put_string(7, 1, normal(), PROGRAM_TITLE);
        separator(2);
        draw_row_3();
        separator(4);
        separator(15);
        put_string(3, 18, normal(), YOUR_CHOICE);
        draw_box(0, 22, 79, 24, nullptr, normal());
        put_string(3, 23, normal(), KEY_LINE);
        draw_table(1);
        digits_ = number_ = 0;
    }

    void draw_row_3() {
        for (int column = 1; column < 79; ++column) put_cell(column, 3, normal(), ' ');
        put_string(3, 3, highlight(), DISKETTE);
        put_string(RELEASE_COLUMN, 3, normal(), RELEASE);
    }

    // Blanks the row with its frame cells; the scroll bar is then drawn over the right frame, and
    // only when there is a mouse.
    void clear_grid_row(int row) {
        put_cell(0, row, normal(), VERTICAL);
        for (int column = 1; column < 79; ++column) put_cell(column, row, normal(), ' ');
        put_cell(79, row, normal(), VERTICAL);
        if (mouse_events.mouse_present) draw_scroll_bar(79, GRID_TOP, GRID_BOTTOM);
    }

    void draw_grid_row(int row, int first_of_row) {
        clear_grid_row(row);
        for (int k = 0; k < 3; ++k) {
            int entry = first_of_row + k;
            // Places past the table's last entry stay blank.
            if (!exists(entry)) continue;
            char number[8];
            std::snprintf(number, sizeof number, "[%02d]", entry);
            put_string(k * CELL_WIDTH + 3, row, normal(), number);
            put_string(k * CELL_WIDTH + 8, row, normal(), entry_name(entry));
        }
    }

    // Shows the table from entry start (1 or 31), the bar on that entry.
    void draw_table(int start) {
        // The top frame is redrawn first, so that a longer title from the previous table leaves
        // nothing behind.
        put_cell(0, 0, normal(), TOP_LEFT);
        for (int column = 1; column < 79; ++column) put_cell(column, 0, normal(), HORIZONTAL);
        put_cell(79, 0, normal(), TOP_RIGHT);
        put_string(1, 0, highlight(), TABLE_TITLES[table_]);
        first_ = start;
        for (int r = 0; r < GRID_ROWS; ++r) draw_grid_row(GRID_TOP + r, first_ + r * 3);
        bar_row_ = GRID_TOP;
        bar_col_ = 0;
        paint_bar(highlight());
        show_description();
    }

    void paint_bar(uint8_t attribute) {
        // A bar scrolled out of the grid is not painted, as its row would fall on the frame or the
        // description.
        if (bar_visible()) paint_attribute(bar_col_ * CELL_WIDTH + 3, bar_row_, BAR_WIDTH, attribute);
    }

    void show_description() {
        for (int column = 1; column < 79; ++column) put_cell(column, 16, normal(), ' ');
        if (!bar_visible() || !exists(bar_entry())) return;
        const char* description = catalogue_row(table_, bar_entry()).description;
        if (!description) return;
        // Room for 77 characters and the terminator, which fills columns 2 to 78.
        char line[78];
        std::snprintf(line, sizeof line, "%s", description);  // kept inside the frame
        put_string(2, 16, normal(), line);
    }

    // The caller makes sure that first_ is above 3. As first_ starts at 1 or 31 and moves by 3,
    // the row brought in then begins at entry 1 or later.
    void scroll_back() {
        scroll_window_down(1, GRID_TOP, 78, GRID_BOTTOM);
        draw_grid_row(GRID_TOP, first_ - 3);
        first_ -= 3;
    }

    void scroll_forward() {
        scroll_window_up(1, GRID_TOP, 78, GRID_BOTTOM);
        // With first_ at 1 the row coming in at the bottom starts at entry 31; first_ then becomes
        // 4.
        draw_grid_row(GRID_BOTTOM, first_ + 30);
        first_ += 3;
    }

    // After a scroll with the mouse the bar's entry may lie outside the grid; a key that
    // moves the bar first brings it back into sight.
    void bring_bar_into_view() {
        // Each scroll is matched by one step of the bar, so its entry stays the same: first_ 7
        // with row 3 is entry 1, and two rounds give first_ 1 with row 5.
        while (bar_row_ < GRID_TOP) {
            scroll_back();
            ++bar_row_;
        }
        while (bar_row_ > GRID_BOTTOM) {
            scroll_forward();
            --bar_row_;
        }
    }

    void move_bar(int key) {
        // The highlight comes off before anything moves, because paint_bar finds the bar from the
        // very fields changed below.
        paint_bar(normal());
        bring_bar_into_view();
        int entry = bar_entry();
        switch (key) {
        case keys::UP:
            if (bar_row_ > GRID_TOP)
                --bar_row_;
            else if (first_ > 3)
                scroll_back();
            else
                beep();
            break;
        case keys::DOWN:
            // Tests the entry straight below. In a table of 32, Down on entry 30 beeps, since 33
            // does not exist, although the next row holds 31 and 32.
            if (!exists(entry + 3))
                beep();
            else if (bar_row_ < GRID_BOTTOM)
                ++bar_row_;
            else
                scroll_forward();
            break;
        case keys::LEFT:
            // Left and Right run through the entries in number order, wrapping from one row to the
            // next and scrolling at the edge of the grid.
            if (bar_col_ > 0) {
                --bar_col_;
            } else if (bar_row_ > GRID_TOP) {
                --bar_row_;
                bar_col_ = 2;
            } else if (first_ > 3) {
                scroll_back();
                bar_col_ = 2;
            } else {
                beep();
            }
            break;
        case keys::RIGHT:
            if (!exists(entry + 1)) {
                beep();
            } else if (bar_col_ < 2) {
                ++bar_col_;
            } else {
                bar_col_ = 0;
                if (bar_row_ < GRID_BOTTOM)
                    ++bar_row_;
                else
                    scroll_forward();
            }
            break;
        default: break;
        }
        paint_bar(highlight());
        show_description();
    }

    void show_table(int table, int start) {
        table_ = table;
        draw_table(start);
    }

    // Returns the entry chosen, or NO_CHOICE.
    int handle_key(int key) {
        switch (key) {
        case keys::ESC:
        case keys::CTRL_C: exit_program(1);
        case keys::ENTER:
            // The bar may have been scrolled out of sight with the mouse; Enter still takes its
            // entry.
            if (bar_entry() <= count()) return bar_entry();
            break;
        case keys::F1: show_page(help_page, nullptr); break;
        case keys::F5: {
            const int taken = analyse_floppy();
            // The analysis may have used the whole screen: draw it all again.
            draw_main_screen();
            set_cursor(20, 18);
            // A candidate taken there is the choice, as if chosen here.
            if (taken > 0) {
                // Code 516 gives table index 4 and entry 16 on the first page; 540 would open the
                // page from 31. The table must be set here, because just the entry is returned and
                // run adds table_ to it.
                show_table(taken / 100 - 1, taken % 100 > 30 ? 31 : 1);
                return taken % 100;
            }
            break;
        }
        case keys::UP:
        case keys::DOWN:
        case keys::LEFT:
        case keys::RIGHT: move_bar(key); break;
        case keys::PGUP:
            if (table_ > 0)
                show_table(table_ - 1, 1);
            else
                beep();
            break;
        case keys::PGDN:
            if (table_ < 4)
                show_table(table_ + 1, 1);
            else
                beep();
            break;
        case keys::CTRL_PGDN:
            // The second page exists only in a table of more than 30 entries.
            if (count() > 30)
                show_table(table_, 31);
            else
                beep();
            break;
        case keys::CTRL_PGUP: show_table(table_, 1); break;
        case keys::BACKSPACE:
            // Both digits go at once; columns 20 and 21 are the blanks between the brackets of the
            // choice line.
            put_cell(20, 18, normal(), ' ');
            put_cell(21, 18, normal(), ' ');
            set_cursor(20, 18);
            digits_ = number_ = 0;
            break;
        default:
            if (key >= '0' && key <= '9') return typed_digit(key);
            beep();
            break;
        }
        return NO_CHOICE;
    }

    int typed_digit(int key) {
        // The digit lands at the cursor, so whatever redraws the screen must put the cursor back
        // at column 20, row 18.
        put_cell(cursor_column(), cursor_row(), normal(), static_cast<uint8_t>(key));
        set_cursor(cursor_column() + 1, cursor_row());
        // Growth stops once 1000 is reached, so the number stays below 10000 however many digits
        // are typed.
        if (number_ < 1000) number_ = number_ * 10 + (key - '0');
        ++digits_;
        // The second digit settles the choice without Enter: 1 then 6 gives 16, taken if the table
        // has that many entries. Entries below 10 need a leading zero.
        if (digits_ == 2 && number_ <= count()) return number_;
        return NO_CHOICE;
    }

    // Returns a key the press stands for (0: none); sets chosen when it picks an entry.
    int mouse_press(int& chosen) {
        int column = mouse_events.event_x / 8, row = mouse_events.event_y / 8;
        if (row == 0 && column >= 1 && column <= 26) {
            int table = table_list();
            if (table >= 0 && table != table_) show_table(table, 1);
            return 0;
        }
        if (column == 79) {
            if (row == GRID_TOP && first_ > 3) {
                paint_bar(normal());
                scroll_back();
                // The bar's row moves against first_, so the bar stays on its entry: first_ 4 with
                // row 4 becomes first_ 1 with row 5, entry 1 both times.
                ++bar_row_;
            } else if (row == GRID_BOTTOM && exists(first_ + 30)) {
                paint_bar(normal());
                scroll_forward();
                --bar_row_;
            } else if (row >= 6 && row <= 8) {
                return keys::CTRL_PGUP;
            } else if (row >= 10 && row <= 13) {
                return keys::CTRL_PGDN;
            }
            show_description();
            return 0;
        }
        if (column >= 3 && column <= 78 && row >= GRID_TOP && row <= GRID_BOTTOM) {
            // Column 78 divided by 26 gives 3, which the minimum brings back to the third cell.
            int entry = first_ + (row - GRID_TOP) * 3 + std::min(column / CELL_WIDTH, 2);
            if (exists(entry)) chosen = entry;
        }
        return 0;
    }

    // The pop-up list of the five tables; returns the table pressed, or -1.
    int table_list() {
        SavedArea area;
        draw_box(0, 0, 29, 6, &area, normal());
        for (int t = 0; t < 5; ++t) put_string(1, t + 1, normal(), TABLE_TITLES[t]);
        paint_attribute(1, table_ + 1, 28, highlight());
        int chosen = -1;
        for (;;) {
            wait_for_input();
            if (mouse_events.event_pending) {
                mouse_events.event_pending = 0;
                int column = mouse_events.event_x / 8, row = mouse_events.event_y / 8;
                // The tables stand on rows 1 to 5 of the box, so row 3 gives index 2. A press
                // elsewhere leaves -1 and closes the list.
                if (column <= 29 && row >= 1 && row <= 5) chosen = row - 1;
                break;
            }
            // The list waits for a press; Esc closes it as a press outside would.
            int key = read_key();
            if (key == keys::ESC || key == keys::CTRL_C) break;
        }
        save_restore_area(0, 0, 29, 6, area, AreaDirection::restore);
        return chosen;
    }

    // first_ is the entry in the grid's top left cell. bar_row_ is a screen row, normally 5 to 14
    // but outside that after mouse scrolls. digits_ counts the digits typed and number_ is their
    // value.
    int table_ = 0, first_ = 1, bar_row_ = GRID_TOP, bar_col_ = 0, digits_ = 0, number_ = 0;
};

}  // namespace

// Cuts the help text into lines of at most 77 characters, which fit columns 2 to 78 of the help
// page. Every round removes at least one character, so the loop ends.
std::vector<std::string> help_lines() {
    std::vector<std::string> lines;
    std::string_view text = HELP_TEXT;
    while (!text.empty()) {
        std::string_view piece = text.substr(0, 77);
        size_t end = piece.find('\r');
        // Without a paragraph end, a full piece breaks at its last blank, and a shorter one is the
        // end of the text and is taken whole.
        if (end == std::string_view::npos) end = piece.size() < 77 ? piece.size() : piece.rfind(' ');
        if (end == std::string_view::npos) {
            // A run of 77 characters without a blank: cut it there.
            lines.emplace_back(piece);
            text.remove_prefix(piece.size());
            continue;
        }
        lines.emplace_back(piece.substr(0, end));
        // The one extra character is the blank or \r at the break. The minimum covers a last line
        // that has neither.
        text.remove_prefix(std::min(text.size(), end + 1));
    }
    return lines;
}

// Each call builds a new Menu, so the selection starts again at the first table and entry.
int run_menu() {
    Menu menu;
    return menu.run();
}
