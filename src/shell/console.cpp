#include "shell/console.h"

#include "shell/messages.h"
#include "shell/run_state.h"

void init_console() {}

int choose_format() {
    print_line("The menu needs a terminal. Give a format instead, for example: flox --image=DISK.IMG --format=516");
    exit_program(1);
}

bool full_screen() { return false; }
