// The diskette control as the BIOS offers it: one call returning a status, a reset, the
// drive parameter table and the media-state byte. Nothing above this layer knows what
// serves the calls (a floppy device, a mounted container image, or a test fake).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/diskette_service.h"

// What a format sets the controller to for its disks (0: the default).
struct ControllerSettings {
    uint16_t media_state = 0;  // media-state byte forced while the disk is read; 0: left alone
    uint16_t gap_length = 0;   // gap length of the parameter table; 0: the default of 5
};

// The settings of the format now read: the parameter table and the media state follow them.
void set_controller_settings(const ControllerSettings& settings);

// The parameter table installed at vector 1Eh, and the BIOS media-state byte of drives A and
// B (data rate, double stepping): the diskette machine's (disk/process_state.h).
extern DiskParameterTable& parameter_table;
extern uint8_t (&media_state_byte)[2];

// Installs the service for both drives (tests install a fake); null removes it.
void set_diskette_service(std::unique_ptr<DisketteService> service);
DisketteService* diskette_service();

// The drive that reads go to: A while none is chosen (a mounted container is in A).
uint8_t current_drive();

uint8_t bios_disk(uint8_t function, uint8_t drive, uint8_t head, uint8_t cylinder, uint8_t sector,
                  uint8_t count, uint8_t* buffer);
void reset_drive(uint8_t drive);
int wait_for_disk(uint8_t drive);
int probe_drive_type(uint8_t drive);
void install_parameter_table();
void fill_parameter_table();
void force_media_state();
void reapply_media_state();
void ask_drive(const char* message);

void restore_media_state();

// Makes sure a drive-mode run has something to read: mounts the floppy device (or the
// container image) for run_state.drive, ending the run with a clear message when it cannot.
// In image mode it only looks whether the image is a container (use_container_image).
void prepare_drive();
// In image mode: when image_name holds a container image (ImageDisk .IMD, TeleDisk, CopyQM,
// CPCEMU DSK...), mounts it as the floppy in drive A and switches to drive mode on it
// (run_state.container_name; image_name becomes the work copy's name). A plain sector image
// stays in image mode. Returns whether the run now reads a container.
bool use_container_image();
// Several dumps of one disk named together, "A.IMD+B.TD0", are read as one disk (each
// sector from the first dump that reads it); a file whose own name holds a + stays one.
std::vector<std::string> split_image_names(const std::string& name);
// Mounts the file as the floppy in drive A when it holds a container image (the model
// read once and kept), without changing the run's mode; false for any other file. A
// container that cannot be read ends the run with a clear message.
bool mount_container_file(const std::string& name);
// Back to start-up: the BIOS's own table, media states clear; a service the program
// mounted is released (one a test installed stays).
void reset_diskette_state();
