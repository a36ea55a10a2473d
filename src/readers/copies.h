// What several readers of copied or reordered images share: byte reads of an image that
// never show stale bytes, and the reordered copy of an image whose tracks hold their
// sectors in recorded order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "disk/sectors.h"
#include "core/file_stream.h"
#include "disk/probe.h"

// Reads size bytes at offset of the image into buffer; what lies beyond the image's end
// reads as zeros (and reaches the damage report when the disk of geometry goes on there).
// Returns the bytes that came from the image.
size_t read_image_bytes(const DiskGeometry& geometry, FileStream& image, uint64_t offset, uint8_t* buffer,
                        size_t size);

// The name of the reordered copy of an image: its own name (without folders) with the
// extension ORD, so that REPORT.IMG is copied into REPORT.ORD.
std::string ordered_copy_name(const std::string& image_name);

// Creates the reordered copy as a work file of the run and writes into it, for each track i
// of the copy (tracks of geometry.sectors_per_track sectors), image track from(i) with its
// slot(i, k) as sector k. Tracks are read through read_sectors, so that an unreadable or
// missing one reaches the damage report. Returns the copy, rewound.
std::unique_ptr<FileStream> write_reordered_copy(const DiskGeometry& geometry, SectorSource image, std::string name,
                                                 uint32_t tracks, uint32_t (*from)(uint32_t track),
                                                 uint32_t (*slot)(uint32_t track, uint32_t k));

// The same reordering of an image being probed: tracks of per_track sectors of size bytes,
// each copy track i taken from image track from(i) with its slot(i, k) as sector k. What the
// image does not hold reads as zeros.
ProbeImage reordered_probe_image(const ProbeImage& image, uint32_t size, uint32_t per_track, uint32_t tracks,
                                 uint32_t (*from)(uint32_t track), uint32_t (*slot)(uint32_t track, uint32_t k));
