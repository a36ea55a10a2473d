/*
 * Draws into video_memory, pairs of character and attribute bytes, and keeps the cursor in
 * cursor_state; nothing reaches the console until refresh_screen hands both to the device. Cells
 * and runs of text go through cell_offset and are cut off at the end of the memory. Saving and
 * scrolling go through valid_rectangle instead and do nothing at all when a corner is off the
 * screen. Blanks and the scroll bar take their colour from console_state, so
 * set_console_attributes belongs before the drawing.
 */
#include "shell/screen.h"

#include <algorithm>
#include <cstring>

#include "platform/console_device.h"

ConsoleState console_state;

namespace {

constexpr uint8_t TOP_LEFT = 0xC9, BOTTOM_LEFT = 0xC8, TOP_RIGHT = 0xBB, BOTTOM_RIGHT = 0xBC;
constexpr uint8_t VERTICAL = 0xBA, HORIZONTAL = 0xCD;
constexpr uint8_t ARROW_UP = 0x1E, ARROW_DOWN = 0x1F, SHADE = 0xB0, THUMB = 0xFE;

// Byte offset of a cell, or -1 when it lies outside video memory.
long cell_offset(int column, int row) {
    // Only the linear offset is checked, not the column: column 80 of row 0 gives 160, the first
    // cell of row 1. That is how long text wraps.
    long at = static_cast<long>(row) * 160 + static_cast<long>(column) * 2;
    return (at < 0 || at + 1 >= SCREEN_BYTES) ? -1 : at;
}

void write_cell(long at, uint8_t character, uint8_t attribute) {
    if (at < 0 || at + 1 >= SCREEN_BYTES) return;
    video_memory[static_cast<size_t>(at)] = character;
    video_memory[static_cast<size_t>(at + 1)] = attribute;
}

void fill_row(int left, int right, int row, uint8_t attribute) {
    for (int column = left; column <= right; ++column) put_cell(column, row, attribute, ' ');
}

void move_row(int left, int right, int from, int to) {
    long src = cell_offset(left, from), dst = cell_offset(left, to);
    if (src < 0 || dst < 0 || right < left) return;
    auto count = static_cast<size_t>(right - left + 1) * 2;
    std::memmove(&video_memory[static_cast<size_t>(dst)], &video_memory[static_cast<size_t>(src)], count);
}

bool valid_rectangle(int left, int top, int right, int bottom) {
    return left >= 0 && top >= 0 && left <= right && top <= bottom && right < SCREEN_COLUMNS && bottom < SCREEN_ROWS;
}

}  // namespace

void set_console_attributes(bool monochrome) {
    // The high four bits of an attribute are the background, the low four the text: 0x1E is yellow
    // on blue, 0x4E yellow on red, and 0x70 is 0x07 reversed.
    console_state = monochrome ? ConsoleState{0x07, 0x70} : ConsoleState{0x1E, 0x4E};
}

void put_string(int column, int row, uint8_t attribute, const char* text) {
    long at = cell_offset(column, row);
    // A start of -1 must stop here: the loop adds 2, so the second character would go to offset 1,
    // an attribute byte.
    if (at < 0 || !text) return;
    for (; *text; ++text, at += 2) write_cell(at, static_cast<uint8_t>(*text), attribute);
}

void put_string_right(int row, uint8_t attribute, const char* text) {
    // A text of 5 characters starts in column 74. One longer than 79 gets a negative column and so
    // begins on the row above.
    put_string(79 - static_cast<int>(std::strlen(text)), row, attribute, text);
}

void put_cell(int column, int row, uint8_t attribute, uint8_t character) {
    write_cell(cell_offset(column, row), character, attribute);
}

void put_chars(int column, int row, const char* text, int count) {
    long at = cell_offset(column, row);
    if (at < 0) return;
    for (int i = 0; i < count && at + 1 < SCREEN_BYTES; ++i, at += 2)
        video_memory[static_cast<size_t>(at)] = static_cast<uint8_t>(text[i]);
}

void paint_attribute(int column, int row, int count, uint8_t attribute) {
    long at = cell_offset(column, row);
    if (at < 0) return;
    for (int i = 0; i < count && at + 1 < SCREEN_BYTES; ++i, at += 2) video_memory[static_cast<size_t>(at + 1)] = attribute;
}

bool cell_is_used(int column, int row) {
    long at = cell_offset(column, row);
    return at >= 0 && video_memory[static_cast<size_t>(at)] != ' ';
}

void read_screen_text(int column, int row, char* buffer, int length) {
    long at = cell_offset(column, row);
    int i = 0;
    for (; at >= 0 && i < length && at + 1 < SCREEN_BYTES; ++i, at += 2)
        buffer[i] = static_cast<char>(video_memory[static_cast<size_t>(at)]);
    // i is the number of characters copied, so a start off the screen gives an empty string and a
    // run cut by the screen's end is still terminated.
    buffer[i] = 0;
}

void save_restore_area(int left, int top, int right, int bottom, SavedArea& area, AreaDirection direction) {
    if (!valid_rectangle(left, top, right, bottom)) return;
    auto row_bytes = static_cast<size_t>(right - left + 1) * 2;
    size_t needed = row_bytes * static_cast<size_t>(bottom - top + 1);
    if (direction == AreaDirection::save) area.assign(needed, 0);
    // A restore from an area that was never saved, or saved for a smaller rectangle, leaves the
    // screen alone.
    if (area.size() < needed) return;
    for (int row = top; row <= bottom; ++row) {
        auto at = static_cast<size_t>(cell_offset(left, row));
        // Rows lie packed in the area: for columns 10 to 19 a row takes 20 bytes, so the third
        // starts at 40.
        uint8_t* saved = &area[row_bytes * static_cast<size_t>(row - top)];
        if (direction == AreaDirection::save)
            std::memcpy(saved, &video_memory[at], row_bytes);
        else
            std::memcpy(&video_memory[at], saved, row_bytes);
    }
}

void draw_box(int left, int top, int right, int bottom, SavedArea* area, uint8_t attribute) {
    // Has to precede the first put_cell, or the frame itself would be saved as background.
    if (area) save_restore_area(left, top, right, bottom, *area, AreaDirection::save);
    put_cell(left, top, attribute, TOP_LEFT);
    for (int column = left + 1; column < right; ++column) put_cell(column, top, attribute, HORIZONTAL);
    put_cell(right, top, attribute, TOP_RIGHT);
    for (int row = top + 1; row < bottom; ++row) {
        put_cell(left, row, attribute, VERTICAL);
        for (int column = left + 1; column < right; ++column) put_cell(column, row, attribute, ' ');
        put_cell(right, row, attribute, VERTICAL);
    }
    put_cell(left, bottom, attribute, BOTTOM_LEFT);
    for (int column = left + 1; column < right; ++column) put_cell(column, bottom, attribute, HORIZONTAL);
    put_cell(right, bottom, attribute, BOTTOM_RIGHT);
}

void draw_scroll_bar(int column, int top, int bottom) {
    uint8_t a = console_state.normal_attribute;
    for (int row = top + 1; row < bottom; ++row) put_cell(column, row, a, SHADE);
    put_cell(column, top, a, ARROW_UP);
    // Drawn over the shade, halfway down: top 5 and bottom 20 give row 12. The position in a list
    // plays no part.
    put_cell(column, top + (bottom - top) / 2, a, THUMB);
    put_cell(column, bottom, a, ARROW_DOWN);
}

void clear_screen() {
    for (int row = 0; row < SCREEN_ROWS; ++row) fill_row(0, SCREEN_COLUMNS - 1, row, console_state.normal_attribute);
    set_cursor(0, 0);
}

void clear_to_line_end() {
    for (int column = cursor_state.column; column < 79; ++column)
        put_cell(column, cursor_state.row, console_state.normal_attribute, ' ');
}

void clear_cells(int count) {
    long at = cell_offset(cursor_state.column, cursor_state.row);
    if (at < 0) return;
    for (int i = 0; i < count; ++i, at += 2) write_cell(at, ' ', console_state.normal_attribute);
}

void set_cursor(int column, int row) {
    cursor_state.column = column;
    cursor_state.row = row;
}

int cursor_column() { return cursor_state.column; }
int cursor_row() { return cursor_state.row; }
// Row 25 is one below the last, so clear_to_line_end and clear_cells write nothing while the
// cursor is hidden.
void hide_cursor() { set_cursor(0, 25); }
void cursor_block() { cursor_state.shape = CursorShape::block; }
void cursor_underline() { cursor_state.shape = CursorShape::underline; }

void scroll_window_up(int left, int top, int right, int bottom) {
    if (!valid_rectangle(left, top, right, bottom)) return;
    // Top row first, so each row is copied before it is overwritten; a window of one row is just
    // blanked.
    for (int row = top; row < bottom; ++row) move_row(left, right, row + 1, row);
    fill_row(left, right, bottom, console_state.normal_attribute);
}

void scroll_window_down(int left, int top, int right, int bottom) {
    if (!valid_rectangle(left, top, right, bottom)) return;
    // Bottom row first: going down from the top would copy the first row into all the others.
    for (int row = bottom; row > top; --row) move_row(left, right, row - 1, row);
    fill_row(left, right, top, console_state.normal_attribute);
}

void show_page(void (*page)(const void*), const void* argument) {
    VideoMemory saved = video_memory;
    CursorState cursor = cursor_state;
    hide_cursor();
    clear_screen();
    // clear_screen has just moved the cursor to 0,0, so it is hidden a second time.
    hide_cursor();
    page(argument);
    // The shape is left at underline; only column and row come back from the copy.
    cursor_underline();
    video_memory = saved;
    set_cursor(cursor.column, cursor.row);
}

void refresh_screen() {
    if (ConsoleDevice* device = console_device()) device->present(video_memory, cursor_state);
}
