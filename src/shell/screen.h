// The text-screen primitives: 80 × 25 cells of character and attribute, boxes in the
// double-line frame characters, saved rectangles, the scroll bar, cursor and scrolling.
#pragma once

#include <cstdint>
#include <vector>

struct ConsoleState {
    uint8_t normal_attribute = 0x07;     // text, frames, scroll bar, blanks
    uint8_t highlight_attribute = 0x70;  // selection bar, status line, titles, questions
};
extern ConsoleState console_state;

// Chooses the attributes: colour unless monochrome (/B) was asked for.
void set_console_attributes(bool monochrome);

// Direct cell writes; text that runs past column 79 continues on the next row, and
// nothing is written past the last cell.
void put_string(int column, int row, uint8_t attribute, const char* text);
void put_string_right(int row, uint8_t attribute, const char* text);  // ends in column 78
void put_cell(int column, int row, uint8_t attribute, uint8_t character);
void put_chars(int column, int row, const char* text, int count);  // attributes stay
void paint_attribute(int column, int row, int count, uint8_t attribute);
bool cell_is_used(int column, int row);
void read_screen_text(int column, int row, char* buffer, int length);  // buffer: length + 1

// The cells of a rectangle, row after row, character and attribute each.
using SavedArea = std::vector<uint8_t>;
enum class AreaDirection { save = 0, restore = 1 };
void save_restore_area(int left, int top, int right, int bottom, SavedArea& area, AreaDirection direction);
// Saves the rectangle into area first when one is given.
void draw_box(int left, int top, int right, int bottom, SavedArea* area, uint8_t attribute);
void draw_scroll_bar(int column, int top, int bottom);

void clear_screen();
void clear_to_line_end();  // from the cursor to column 78
void clear_cells(int count);
void set_cursor(int column, int row);
int cursor_column();
int cursor_row();
void hide_cursor();
void cursor_block();
void cursor_underline();
void scroll_window_up(int left, int top, int right, int bottom);
void scroll_window_down(int left, int top, int right, int bottom);

// Saves the whole screen and the cursor, clears it, runs the page (which draws and waits
// for a key), then puts screen and cursor back.
void show_page(void (*page)(const void*), const void* argument);

// Shows the cells on the console device now (the device draws only what changed).
void refresh_screen();
