/*
 * Stands in for a real console: tests queue input with the push functions, the program takes it
 * through next_event, and each screen passed to present is kept. Every waiting call also saves the
 * current screen in waits, so a test can check what was visible at each prompt.
 */
#include "headless_console.h"

#include <cstdlib>

namespace {
// A program that keeps waiting after the script ends is a fault; this bounds the test.
constexpr int MAX_ESC_AFTER_SCRIPT = 1000;
}

void HeadlessConsole::present(const VideoMemory& cells, const CursorState& cursor_now) {
    shown = cells;
    cursor = cursor_now;
}

InputEvent HeadlessConsole::next_event(bool wait) {
    // A poll without waiting gets the front event only if it was pushed as busy; otherwise the
    // event stays queued for the next waiting call, and those behind it wait too.
    if (!script_.empty() && (wait || script_.front().busy)) {
        InputEvent e = script_.front().event;
        script_.pop_front();
        if (wait) waits.push_back(shown);
        return e;
    }
    if (!wait) return {};
    waits.push_back(shown);
    if (++esc_given > MAX_ESC_AFTER_SCRIPT) std::abort();
    InputEvent e;
    e.kind = InputEvent::Kind::key;
    e.key = 27;
    return e;
}

void HeadlessConsole::push_key(int key) {
    InputEvent e;
    e.kind = InputEvent::Kind::key;
    e.key = key;
    script_.push_back({e, false});
}

void HeadlessConsole::push_busy_key(int key) {
    push_key(key);
    script_.back().busy = true;
}

void HeadlessConsole::push_keys(const std::string& text) {
    // Without the cast, characters from 80h up could become negative key codes.
    for (char c : text) push_key(static_cast<uint8_t>(c));
}

void HeadlessConsole::push_click(int column, int row, uint16_t buttons) {
    InputEvent e;
    e.kind = InputEvent::Kind::mouse;
    // Mouse positions are in pixels, 8 to a cell: column 10 becomes 80.
    e.x = static_cast<uint16_t>(column * 8);
    e.y = static_cast<uint16_t>(row * 8);
    e.buttons = buttons;
    script_.push_back({e, false});
}

std::string screen_text(const VideoMemory& cells, int column, int row, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) {
        // A row has 80 cells of two bytes, character then attribute: row 2, column 5 is at 330.
        size_t at = static_cast<size_t>(row * 160 + (column + i) * 2);
        if (at >= cells.size()) break;
        text += static_cast<char>(cells[at]);
    }
    return text;
}

uint8_t screen_attribute(const VideoMemory& cells, int column, int row) {
    return cells[static_cast<size_t>(row * 160 + column * 2 + 1)];
}
