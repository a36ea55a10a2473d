// Start-up, the command line and the run loop.
#pragma once

// The whole program: parses the arguments, runs, returns the exit code after the exit
// handlers have run.
int flox_main(int argc, char** argv);

// Runs entry k of table index t (-1, -1: none given, the menu chooses).
void run_loop(int k, int t);
