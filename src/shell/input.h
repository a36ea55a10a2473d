// Keyboard, mouse, the break question and the disk-error question. read_key, poll_break
// and report_write_error (core/report.h) reach the forms below through the console reporter.
#pragma once

#include <cstdint>
#include <string>

// Key codes of the keys without a character: 0x0F00 plus the scan code.
namespace keys {
constexpr int ENTER = 13, ESC = 27, BACKSPACE = 8, TAB = 9, CTRL_C = 3, CTRL_BACKSPACE = 127;
constexpr int F1 = 0x0F3B, F5 = 0x0F3F, HOME = 0x0F47, UP = 0x0F48, PGUP = 0x0F49, LEFT = 0x0F4B,
              RIGHT = 0x0F4D, END = 0x0F4F, DOWN = 0x0F50, PGDN = 0x0F51, INS = 0x0F52, DEL = 0x0F53,
              CTRL_PGDN = 0x0F76, CTRL_PGUP = 0x0F84;
}  // namespace keys

// Filled as presses come in; cleared by whoever handles the press.
struct MouseEvents {
    uint16_t mouse_present = 0;
    uint16_t event_pending = 0;
    uint16_t event_x = 0, event_y = 0;  // 8 units a cell
    uint16_t event_buttons = 0;         // bit 0 left, bit 1 right
};
extern MouseEvents mouse_events;

// Zeroes the record and notes whether the console has a mouse.
void mouse_reset();

// True when a key is waiting (full-screen form; the plain form has no look-ahead).
bool key_waiting();
// Waits until a key is waiting or a mouse press is pending.
void wait_for_input();

// Ctrl-Break: "Do you really want to quit (Y/N) ?"; Y ends the program with code 0.
void break_question();

// The plain and full-screen forms of a key, of the break poll and of the disk-error question.
int read_key_plain();
int read_key_screen();
void poll_break_plain();
void poll_break_screen();
bool write_error_plain(const std::string& name, int error);
bool write_error_screen(const std::string& name, int error);

// Forgets keys typed ahead (the tests run many programs in one process).
void reset_input();
