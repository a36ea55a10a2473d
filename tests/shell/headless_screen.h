// A program state in full-screen form on the headless console, for tests that draw and
// read keys: the keys and presses are scripted, the screens inspected.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/console_device.h"
#include "headless_console.h"
#include "shell/console.h"
#include "core/run_state.h"
#include "shell/run_loop.h"
#include "shell/screen.h"

namespace test {

class HeadlessScreen : public ::testing::Test {
protected:
    void SetUp() override { use_console(false); }
    void TearDown() override {
        run_exit_handlers();
        set_console_device(nullptr);
        reset_program_state();
    }

    void use_console(bool mouse) {
        run_exit_handlers();
        reset_program_state();
        auto device = std::make_unique<HeadlessConsole>(mouse);
        console = device.get();
        set_console_device(std::move(device));
        init_console();
        run_state.interactive = 1;
    }

    // Runs f as the top of the program does (a fatal error shown and waited on); returns
    // the exit code when it ended the program, -1 when it returned.
    static int exit_code_of(const std::function<void()>& f) { return run_to_end(f); }

    static std::string text(const VideoMemory& cells, int column, int row, int length) {
        return screen_text(cells, column, row, length);
    }
    static uint8_t attribute(const VideoMemory& cells, int column, int row) {
        return screen_attribute(cells, column, row);
    }

    HeadlessConsole* console = nullptr;
};

}  // namespace test
