/*
 * Holds the core layer's two state objects, one per lifetime.
 */
#include "core/process_state.h"

CoreRunState core_run;
constinit CoreProcessState core_process;
