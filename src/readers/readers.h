// What the shell calls in the readers besides their catalogue rows (readers/catalogue.h).
#pragma once

// The copy with the geometry the floppy analysis measured (its D key).
void dump_tracks_to_file();
