// Files named with a drive letter ("A:\CONTROL.001", "B:ROOT"): read out of the FAT12 file
// system of the disk in that drive with the program's own FAT reading, since Linux has no
// DOS drives. In drive mode the disk is the floppy; in image mode the plain image file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/file_stream.h"

// Whether name begins with A:, B: (either case).
bool names_drive_file(const std::string& name);

// The file's bytes as a read-only stream (memory-backed), or null when the disk holds no
// such file. Names are matched without regard to case; "\" and "/" separate directories.
std::unique_ptr<FileStream> open_drive_file(const std::string& name);

// Free bytes on the FAT of the disk in drive (0 = A, 1 = B); 0 when it cannot be read.
uint32_t drive_free_space(int drive);

// While it lives, this image file stands for the disk in the drive in image mode (readers
// that reuse image_name for their own files, or a backup set read disk by disk from images).
class DriveImage {
public:
    explicit DriveImage(std::string image);
    ~DriveImage();
    DriveImage(const DriveImage&) = delete;
    DriveImage& operator=(const DriveImage&) = delete;

private:
    std::string previous_;
    bool had_previous_;
};
