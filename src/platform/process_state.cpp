/*
 * Defines the platform layer's one shared state, initialised before any code runs.
 */
#include "platform/process_state.h"

constinit PlatformState platform_state;
