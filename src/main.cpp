/*
 * Passes the command line on; flox_main's result becomes the exit status.
 */
#include "shell/run_loop.h"

int main(int argc, char** argv) { return flox_main(argc, argv); }
