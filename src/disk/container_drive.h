// A container image's disk model served as the floppy in drive A, with the controller's
// rules: the size code, data rate and recording mode in force must be the track's, a
// sector not on the track has no address mark, and a sector keeps its recorded status.
#pragma once

#include <memory>
#include <string>

#include "disk/bios_diskette.h"
#include "platform/container_model.h"

std::unique_ptr<DisketteService> make_container_drive(std::shared_ptr<const ContainerModel> model);

// The model of a container file, read once a file (its name, size and time) and then kept;
// ends the run with a clear message when the file cannot be read. Null for a file with no
// container signature.
std::shared_ptr<const ContainerModel> container_model_of(const std::string& name);
