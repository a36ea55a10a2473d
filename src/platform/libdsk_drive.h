// The diskette services on Linux, through libdsk: the floppy devices, and the reading of
// container images (ImageDisk, TeleDisk, CopyQM, CPCEMU DSK, ApriDisk...) into a disk model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "disk/bios_diskette.h"
#include "platform/container_model.h"

// /dev/fd0 for drive 0, /dev/fd1 for drive 1.
std::string floppy_device_name(uint8_t drive);

// The floppy device of the drive; null, with the reason in error, when it cannot be opened.
std::unique_ptr<DisketteService> open_floppy_device(uint8_t drive, std::string& error);

// Opens a container with libdsk and reads every track of it into model: for the child
// process only, since libdsk's parsers do not survive every damaged file.
bool libdsk_walk_container(const std::string& file, const char* driver, ContainerModel& model, std::string& error);
