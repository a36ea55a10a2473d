#include <cstdlib>

#include "shell/run_loop.h"

int main(int argc, char** argv) {
    // With TZ unset the C library looks at /etc/localtime again for every time it converts
    // (once per extracted file); named, the zone is read once. A TZ the user set stays.
    ::setenv("TZ", ":/etc/localtime", 0);
    return flox_main(argc, argv);
}
