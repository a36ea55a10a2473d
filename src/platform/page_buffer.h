// Memory for bytes about to be written whole (a container file read in, a disk read out):
// its zero pages mapped in one call instead of one page fault each as they are first
// written, which on a virtual machine costs microseconds a page (352 for a 1.44 MB disk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// size bytes of zeros, or null when the memory cannot be had.
std::shared_ptr<uint8_t[]> populated_bytes(size_t size);
