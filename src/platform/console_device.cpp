/*
 * Gives direct names to the screen state and device held in platform_state.
 */
#include "platform/console_device.h"

#include "platform/process_state.h"

VideoMemory& video_memory = platform_state.video_memory;
CursorState& cursor_state = platform_state.cursor_state;

namespace {
std::unique_ptr<ConsoleDevice>& current_device = platform_state.console_device;
}

ConsoleDevice* console_device() { return current_device.get(); }

// Destroys the previous device, leaving pointers console_device() returned for it dangling.
void set_console_device(std::unique_ptr<ConsoleDevice> device) { current_device = std::move(device); }
