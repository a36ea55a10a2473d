/*
 * Defines the two objects that hold the file layer's state.
 */
#include "files/process_state.h"

FilesRunState files_run;
FilesProcessState files_process;
