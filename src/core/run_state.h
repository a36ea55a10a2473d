// The program-wide state that the run loop, the framework and every reader share, and the
// two ways a run ends early: ProgramExit (a code) and FatalError (a message the top shows).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class FileStream;
class ImageBytes;

struct RunState {
    uint8_t drive = 255;  // 0 = A, 1 = B, 255 = not chosen
    uint8_t image_mode = 0;
    uint8_t interactive = 0;
    int16_t table = 0;
    int16_t entry = -1;
    int16_t disk_counter = 0;
    int16_t file_counter = 0;
    std::unique_ptr<FileStream> source;  // null: sectors come from the drive
    // The image of this disk as read once, for the checks before the reader and the reader.
    std::shared_ptr<const ImageBytes> image_bytes;
    std::vector<uint8_t> transfer_buffer;
    std::string image_name = "DISK.DSQ";
    std::string scratch_name = "DISK.ORD";
    uint16_t monochrome = 0;
    uint16_t long_names = 1;  // Linux file systems keep long names

    // Tar volumes: every header one file in the output folder, named from its letters and
    // digits (the old output), instead of the archive's tree.
    uint8_t flat_names = 0;

    uint8_t write_error = 0;  // a write failed: the run ends with code 1

    // The GNU command line chose this run: scripts read its exit codes, so a fatal error
    // does not wait for a key and a confirmed break ends with 130.
    uint8_t gnu_form = 0;
    // What the disks of this run gave, for the exit code: files made, files that came out
    // damaged or short, images that did not look like the format they were read as.
    uint32_t files_made = 0;
    uint8_t damaged_output = 0;
    uint8_t misfit_image = 0;

    // The user's own container image mounted as the floppy, kept apart from image_name.
    std::string container_name;
    // Where the user's relative input names (typed at a prompt) are taken from: the output
    // folder of a one-image run with --output, as such runs have always taken them; empty:
    // the current directory, which the run never leaves.
    std::string input_folder;
};

// The run's state (core/process_state.h).
extern RunState& run_state;

// Ending the program unwinds to main, which runs the exit handlers.
struct ProgramExit {
    int code;
};

// A failure that ends the run: the top of the program shows text, waits for a key and
// ends with code 1. Thrown by fatal_error (core/report.h).
struct FatalError {
    std::string text;
};

[[noreturn]] void exit_program(int code);

// The exit codes scripts tell apart (1 is a failure, 2 a wrong command line): the run was
// ended by the user's break; the run finished but some output is damaged, short or missing.
constexpr int INTERRUPTED_EXIT = 130;
constexpr int SHORT_OUTPUT_EXIT = 3;

// Handlers run once, last registered first, at every end of the program.
void register_exit_handler(std::function<void()> handler);
void run_exit_handlers();
// Forgets the handlers without running them (a fresh start).
void clear_exit_handlers();
