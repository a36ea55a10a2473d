// The disk a reader reads: its geometry and controller settings, which the reader may
// change, and its sectors (the drive, a mounted container or a plain image).
#pragma once

#include "disk/bios_diskette.h"
#include "disk/sectors.h"

struct Disk {
    // The geometry sector numbers are mapped with: the drive layer's, as every read of the
    // run goes through it.
    DiskGeometry& geometry = disk_geometry;
    ControllerSettings controller;

    // Opens the disk's sectors for the reader (see open_and_register_source).
    SectorSource open() { return open_and_register_source(); }
};
