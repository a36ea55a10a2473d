// What stands for the PC's text-mode video memory, its cursor, keyboard and mouse: a cell
// buffer laid out as video memory, and a device that shows it and delivers input. A real
// terminal and a headless fake in the tests are the two devices.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_BYTES = SCREEN_COLUMNS * SCREEN_ROWS * 2;

// Character then attribute for each cell, the cell of (column, row) at row * 160 + column * 2.
using VideoMemory = std::array<uint8_t, SCREEN_BYTES>;
extern VideoMemory& video_memory;  // platform/process_state.h

enum class CursorShape { underline, block };

// Row SCREEN_ROWS (or beyond) puts the cursor off the screen, which hides it.
struct CursorState {
    int column = 0;
    int row = 0;
    CursorShape shape = CursorShape::underline;
};
extern CursorState& cursor_state;

struct InputEvent {
    enum class Kind { none, key, mouse };
    Kind kind = Kind::none;
    int key = 0;  // code page 437 code, or 0x0F00 plus the scan code
    // A press: position in the mouse driver's text coordinates (8 units a cell), buttons
    // bit 0 left, bit 1 right.
    uint16_t x = 0, y = 0, buttons = 0;
};

class ConsoleDevice {
public:
    virtual ~ConsoleDevice() = default;
    // Shows the cells and the cursor; a terminal redraws only what changed since last time.
    virtual void present(const VideoMemory& cells, const CursorState& cursor) = 0;
    // The next key or mouse press. Without wait it returns Kind::none at once when nothing
    // is there; with wait it may still return Kind::none after a short while, so that the
    // caller can look at signals.
    virtual InputEvent next_event(bool wait) = 0;
    virtual bool mouse_available() const = 0;
    virtual void beep() = 0;
};

// The device in use, or null (plain line forms).
ConsoleDevice* console_device();
void set_console_device(std::unique_ptr<ConsoleDevice> device);
