// Whole track sides read in one request and kept. A disk turns under the head whatever is
// asked: a request per sector that comes after its sector has passed waits almost a whole
// revolution, while one request for the track takes one. The sector reads of a track side
// read whole are then served from here, until the disk may have changed.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/diskette_service.h"

// A read of count sectors at (cylinder, head, sector byte) in the format given: the status
// when it was answered here (from a track side read whole, or by the track read itself when
// the request is that whole track side); nothing when the read is left to the drive (a
// request beyond the track side of the geometry, or a track side that does not read whole).
// The track side of the geometry in force: ids first onwards, count sectors of sector_size
// bytes (count 0 while the geometry is not known).
struct TrackSide {
    uint16_t first = 0, count = 0, sector_size = 0;
};
std::optional<uint8_t> read_through_track_cache(DisketteService& service, const DriveFormat& format,
                                                const TrackSide& side, uint8_t drive, uint8_t head, uint8_t cylinder,
                                                uint8_t sector, uint8_t count, uint8_t* buffer);

// Nothing kept holds any more: another disk may be in the drive, or another drive served.
void drop_track_cache();

// Off, every read goes to the drive as asked (the speed benchmark compares both).
void set_track_cache(bool on);
