// The diskette services on Linux, through libdsk: the floppy devices and the container
// images (ImageDisk, TeleDisk, CopyQM, CPCEMU DSK, ApriDisk...) that stand for a floppy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/diskette_service.h"

// /dev/fd0 for drive 0, /dev/fd1 for drive 1.
std::string floppy_device_name(uint8_t drive);

// The floppy device of the drive; null, with the reason in error, when it cannot be opened.
std::unique_ptr<DisketteService> open_floppy_device(uint8_t drive, std::string& error);

// The file mounted as the floppy when it holds a container image of a kind libdsk knows;
// null for a plain sector image (or anything else). The file is only ever read.
std::unique_ptr<DisketteService> open_container_image(const std::string& name);
