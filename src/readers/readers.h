// What the shell calls in the readers besides their catalogue rows (readers/catalogue.h).
#pragma once

#include <cstdint>

#include "disk/sectors.h"

// The copy with the geometry the floppy analysis measured (its D key).
// files_made counts the copy among the run's files.
void dump_tracks_to_file(const DiskGeometry& geometry, uint32_t& files_made);
