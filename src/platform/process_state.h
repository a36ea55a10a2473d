// Everything the platform layer keeps between calls, in one place. All of it stands for
// one machine and lives as long as the process; nothing here is one run's. Nothing else in
// src/platform keeps mutable state at namespace scope.
#pragma once

#include <chrono>
#include <csignal>
#include <exception>
#include <memory>
#include <sys/resource.h>

#include "platform/console_device.h"

struct PlatformState {
    // The text screen and its cursor: one console, which every device installed shows.
    VideoMemory video_memory{};
    CursorState cursor_state;
    // The device that shows the screen and delivers keys (the terminal, or a test's fake).
    std::unique_ptr<ConsoleDevice> console_device;
    // The terminal while curses holds it: put back by the terminate handler, as a crash
    // must not leave the user's terminal raw.
    ConsoleDevice* active_terminal = nullptr;
    std::terminate_handler previous_terminate = nullptr;

    // Set by the signal handlers, the only state they touch, and polled by the main flow.
    volatile std::sig_atomic_t interrupt_flag = 0;
    volatile std::sig_atomic_t termination_flag = 0;
    // The handlers found at start, put back at the end.
    struct sigaction previous_actions[4] {};
    struct sigaction previous_file_size {};
    bool signals_installed = false;

    // The limits of the child that reads a container; the tests shorten them.
    rlim_t child_cpu_seconds = 4;
    std::chrono::seconds child_wall_time{8};
};

extern constinit PlatformState platform_state;
