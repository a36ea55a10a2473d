// The diskette services on Linux, through libdsk: the floppy devices, and the reading of
// container images (ImageDisk, TeleDisk, CopyQM, CPCEMU DSK, ApriDisk...) into a disk model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/container_model.h"
#include "platform/diskette_service.h"

// /dev/fd0 for drive 0, /dev/fd1 for drive 1.
std::string floppy_device_name(uint8_t drive);

// The floppy device of the drive; null, with the reason in error, when it cannot be opened.
std::unique_ptr<DisketteService> open_floppy_device(uint8_t drive, std::string& error);

// Opens a container with libdsk and hands every track of it, read whole, to track_read
// (which stops the walk by returning false): for the child process only, since libdsk's
// parsers do not survive every damaged file. False with the reason in error when libdsk
// refuses the file or a track goes beyond the model's bounds.
bool libdsk_walk_container(const std::string& file, const char* driver,
                           const std::function<bool(const ModelTrack&)>& track_read, std::string& error);

// The file as the floppy it stands for when it holds a container image (its disk model
// read by libdsk in a child process); null for a plain sector image or anything else, and
// null with the reason in error for a container that cannot be read. The file is only read.
std::unique_ptr<DisketteService> open_container_image(const std::string& name, std::string* error = nullptr);
