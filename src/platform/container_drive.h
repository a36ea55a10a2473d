// A container image's disk model served as the floppy in drive A, with the controller's
// rules: the size code, data rate and recording mode in force must be the track's, a
// sector not on the track has no address mark, and a sector keeps its recorded status.
#pragma once

#include <memory>

#include "platform/container_model.h"
#include "platform/diskette_service.h"

std::unique_ptr<DisketteService> make_container_drive(std::shared_ptr<const ContainerModel> model);
