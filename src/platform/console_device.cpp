/*
 * Holds the shared screen state and owns the current device; setting another destroys the previous
 * one.
 */
#include "platform/console_device.h"

VideoMemory video_memory{};
CursorState cursor_state;

namespace {
std::unique_ptr<ConsoleDevice> current_device;
}

ConsoleDevice* console_device() { return current_device.get(); }

void set_console_device(std::unique_ptr<ConsoleDevice> device) { current_device = std::move(device); }
