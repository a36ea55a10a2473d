#include "files/process_state.h"

FilesRunState files_run;
