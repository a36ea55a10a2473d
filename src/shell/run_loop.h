// Start-up, the command line and the run loop.
#pragma once

#include <functional>

// The whole program: parses the arguments, runs, returns the exit code after the exit
// handlers have run.
int flox_main(int argc, char** argv);

class OutputSink;
// Runs entry k of table index t (-1, -1: none given, the menu chooses); each disk's files go
// into folder (current_output() without one).
void run_loop(int k, int t, OutputSink& folder);
void run_loop(int k, int t);

// Runs part of the program as the top does: a fatal error is shown and waited on. Returns
// the exit code it ended with, or -1 when it returned.
int run_to_end(const std::function<void()>& part);

// Puts every program-wide record back to its start-up value and installs the console
// reporter (tests run many programs in one process).
void reset_program_state();

struct FormatDefinition;
// One disk through the format's reader: the disk, the reader's output (in folder, or in
// current_output()) and its reporter.
void read_disk(const FormatDefinition& format, OutputSink& folder);
void read_disk(const FormatDefinition& format);
