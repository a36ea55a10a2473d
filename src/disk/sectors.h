// Disk geometry, logical sector numbering and the two sector sources: the floppy drive
// (through the diskette service) and a plain image file of sectors in logical order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/file_stream.h"

struct DiskGeometry {
    uint16_t sector_size = 0;
    uint16_t sectors_per_track = 0;
    uint16_t heads = 0;
    uint16_t tracks = 0;
    uint16_t first_sector = 0;  // id of a track's first sector
    uint16_t track_offset = 0;  // physical cylinder of logical cylinder 0
};

// The geometry of the disk being read (disk/process_state.h).
extern DiskGeometry& disk_geometry;

// The sector source: null means the drive of run_state.
using SectorSource = FileStream*;

struct SectorRequest {
    uint16_t function;
    uint16_t drive;
    uint16_t count;
    uint32_t sector;
    uint8_t* buffer;
};

// The BIOS register values for logical sector n: cylinder byte, sector byte (cylinder bits
// 8-9 in its top bits), head.
struct PhysicalAddress {
    uint8_t cylinder;
    uint8_t sector;
    uint8_t head;
};
PhysicalAddress map_logical_sector(uint32_t n, bool with_track_offset = true);

// In image mode: asks for the image's name when none was given (a cancelled prompt ends the
// run normally) and mounts a container image as the floppy.
void settle_image();

// Opens the image (asking for its name when empty) or prepares the drive; the reader
// stores what it returns in run_state.source.
std::unique_ptr<FileStream> open_sector_source();

// What a sector that gave no bytes reads as, from every source: past the end of an image, a
// sector the disk or container does not hold, a failed read. The raw copies have always
// filled so; a data error is not this case, its bytes are kept. Readers whose structures
// end at a zero byte ask for zeros instead (read_sector with fill 0).
constexpr uint8_t SECTOR_FILL = 0xFF;
// Whether the bytes are all the fill: a directory entry made of it is a lost sector's.
inline bool is_sector_fill(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != SECTOR_FILL) return false;
    return true;
}

// fill: what a sector that gives no bytes reads as; SECTOR_FILL but for the readers whose
// structures end at zeros (read_sector_zeroed).
uint16_t read_sector(SectorSource source, uint32_t n, uint8_t* buffer, uint8_t fill = SECTOR_FILL);
uint16_t read_sectors(SectorSource source, uint32_t first, uint16_t count, uint8_t* buffer);
// A whole track side; when the one read fails, sector by sector. Non-zero when a sector
// still failed: the buffer then holds every sector that read, the bytes a data error
// delivered, and FFh for the rest.
uint16_t read_track(uint8_t head, uint8_t cylinder, uint8_t* buffer);
uint16_t read_sector_request(const SectorRequest& request);
// Logical sectors 0 to count - 1 of the drive's disk into buffer, each as read_sector leaves
// it; a track side in one request wherever the side is the next run of logical sectors. For
// a look at the whole disk, whose damage the caller does not keep.
void read_disk_out(uint32_t count, uint8_t* buffer);

// Opens the reader's source and registers it in run_state; returns the source to read with.
SectorSource open_and_register_source();
