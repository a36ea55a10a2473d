/*
 * Defines the disk layer's shared state.
 */
#include "disk/process_state.h"

#include "platform/container_model.h"

DiskRunState disk_run;
DiskProcessState disk_process;
// Constant-initialised, so ready before any dynamic initialiser runs.
constinit DiskWiring disk_wiring;
