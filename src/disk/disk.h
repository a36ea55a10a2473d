// The disk a reader reads: its geometry and controller settings, which the reader may
// change, and its sectors (the drive, a mounted container or a plain image) with where the
// run was told they come from.
#pragma once

#include <memory>
#include <string>

#include "core/file_stream.h"
#include "core/run_state.h"
#include "disk/bios_diskette.h"
#include "disk/sectors.h"

struct Disk {
    // The geometry sector numbers are mapped with: the drive layer's, as every read of the
    // run goes through it.
    DiskGeometry& geometry = disk_geometry;
    ControllerSettings controller;
    // The drive parameter table the controller reads with: a reader of disks whose sector
    // size it learns from the disk sets it here.
    DiskParameterTable& parameters = parameter_table;

    // Where the sectors come from, as the run holds it for every layer that reads them: an
    // image file (1; its name, asked for when empty) or the drive (0; A or B, 255 not
    // chosen yet); the user's container mounted as the drive; the name of a work copy.
    uint8_t& from_image = run_state.image_mode;
    std::string& image_name = run_state.image_name;
    const std::string& container_name = run_state.container_name;
    std::string& scratch_name = run_state.scratch_name;
    uint8_t& drive = run_state.drive;
    // The file the run keeps open for the reader while the disk is read (the image, or a
    // copy of the disk made for it); the run closes it after the disk.
    std::unique_ptr<FileStream>& source = run_state.source;
    // The disk's place in the run, from 1 (another floppy asked for after each).
    const int16_t& number = run_state.disk_counter;

    // Opens the disk's sectors for the reader (see open_and_register_source).
    SectorSource open() { return open_and_register_source(); }
};
