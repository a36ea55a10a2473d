// From magnetic flux to sectors: a phase-locked loop turns flux intervals into bit cells,
// then the IBM FM and MFM address marks, id fields and data fields are found and checked by
// their CRC-16. Every revolution of a track is searched; per sector the first copy whose
// CRC holds wins, else the copy most revolutions agree on, kept as a data error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/container_model.h"

// One track side as captured: the intervals between flux transitions of every revolution,
// back to back, in ticks of the capture's sample clock.
struct FluxTrack {
    std::vector<uint32_t> intervals;
    std::vector<size_t> revolution_starts;  // index of each revolution's first interval
    double tick_ns = 25.0;
};

// The track's sectors, its modes (the rate found and FM and/or MFM) and what the capture
// showed (revolutions, those decoded, rate).
ModelTrack decode_flux_track(const FluxTrack& flux, uint8_t cylinder, uint8_t head);

// A capture of one revolution (bit-cell images, MFI) is a loop: the track's start appended
// after its end, so that a sector written across the index reads whole. junction is the
// interval from the last transition, across the index, to the first one.
void wrap_single_revolution(FluxTrack& flux, uint64_t junction);

// CRC-16/CCITT as the IBM formats use it (polynomial 0x1021, MSB first).
uint16_t crc16_ccitt(const uint8_t* bytes, size_t size, uint16_t crc = 0xFFFF);

// The most intervals taken of one track side, all revolutions together: twenty revolutions
// of a 1000 kbit/s track, and a bound on the memory a hostile file can claim.
constexpr size_t FLUX_MAX_INTERVALS = 4u << 20;
