// The measuring of an unknown floppy's geometry (the screen of the analysis is the shell's),
// the copy of a floppy into an image, and the source of the readers that decode such a copy.
#pragma once

#include <cstdint>

#include "disk/sectors.h"
#include <string>

// Measures the geometry of the floppy in drive (its parameter table installed), leaves it in
// disk_geometry and returns the 7-character code S tt F ss Z; the digits show on the status
// line as they are found. A size or track count that cannot be found ends the run.
std::string measure_floppy(uint8_t drive, int drive_type);
// 80, 77, 70 or 40: the last cylinder that reads at the measured geometry; 0 when none does.
int count_tracks(uint8_t drive);
// Copies every sector of the floppy, in logical order, into the stream and rewinds it.
// Sectors that give nothing are written as zeros, those with a data error as the bytes
// they delivered. The buffer holds one sector.
void dump_disk_to_file(FileStream& stream, uint8_t* buffer);

// The source of a reader that decodes a copy of the disk rather than the disk itself. In drive
// mode (a floppy, or a container image mounted as one) the disk is copied sector by sector
// into a work file named by run_state.image_name ("DISK.DSQ"), which the run loop deletes
// afterwards; in image mode the user's image is opened instead. Either way the source is
// registered in run_state and returned for read_sector. Call it after setting the geometry and
// the transfer buffer, in place of open_and_register_source.
SectorSource open_disk_copy();
