#include "disk/analysis.h"

#include "shell/messages.h"

void analyse_floppy() { show_status("The analysis is not available in this build."); }
