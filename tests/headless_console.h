// A console device without a terminal: keys and mouse presses come from a script, and
// every screen the program waited on is kept for inspection.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/console_device.h"

class HeadlessConsole : public ConsoleDevice {
public:
    explicit HeadlessConsole(bool mouse = false) : mouse_(mouse) {}

    void present(const VideoMemory& cells, const CursorState& cursor) override;
    // When the script is used up a waiting read gets Esc, as at the end of plain input.
    InputEvent next_event(bool wait) override;
    bool mouse_available() const override { return mouse_; }
    void beep() override { ++beeps; }

    // A key for a waiting read; a key typed while busy also reaches the polls in between.
    void push_key(int key);
    void push_busy_key(int key);
    void push_keys(const std::string& text);  // one key per byte
    void push_click(int column, int row, uint16_t buttons = 1);

    int beeps = 0;
    int esc_given = 0;                  // Esc keys given after the script ran out
    std::vector<VideoMemory> waits;     // the screen each time the program waited for input
    VideoMemory shown{};                // the last screen presented
    CursorState cursor;

private:
    bool mouse_;
    struct Scripted {
        InputEvent event;
        bool busy;
    };
    std::deque<Scripted> script_;
};

// Cell helpers on the video memory.
std::string screen_text(const VideoMemory& cells, int column, int row, int length);
uint8_t screen_attribute(const VideoMemory& cells, int column, int row);
