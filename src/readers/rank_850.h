// Track-and-sector addressing of the Rank Xerox disks whose structures name sectors by
// (track, sector) bytes rather than by logical number.
#pragma once
#include <cstdint>

#include "disk/sectors.h"

// Not a diskette status: the address lies outside the geometry, so nothing was read.
constexpr uint16_t TRACK_SECTOR_OUT_OF_RANGE = 0x100;

// Reads the sector with the disk's own track and sector numbers, taken against the
// geometry's track offset and first sector id. An address outside the geometry shows
// "Error computing sectors/tracks." and reads nothing.
uint16_t read_track_sector(SectorSource source, const DiskGeometry& geometry, uint16_t track, uint16_t sector,
                           uint8_t* buffer);
