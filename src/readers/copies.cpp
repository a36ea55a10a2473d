/*
 * Gives readers image bytes with zeros wherever the image holds nothing, and rebuilds images whose
 * tracks keep their sectors in another order. The two reordering functions apply the same mapping,
 * from(t) for the track and slot(t, k) for the sector in it: one writes a work file for reading,
 * the other fills memory for probing. A format that uses both must pass them the same pair of
 * functions.
 */
#include "readers/copies.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "files/output_files.h"
#include "files/util.h"
#include "core/report.h"
#include "disk/damage.h"
#include "disk/sector_map.h"

size_t read_image_bytes(const DiskGeometry& geometry, FileStream& image, uint64_t offset, uint8_t* buffer,
                        size_t size) {
    size_t got = image.read_at(offset, buffer, size);
    // An image shorter than its disk is damage; an offset beyond the disk is the reader's
    // bound, not a missing sector. Both read as zeros, at which these readers' structures end.
    const uint64_t sector = geometry.sector_size ? geometry.sector_size : 256;
    // A geometry with no track count makes this 0, and then nothing below is reported or noted.
    const uint64_t disk = sector * geometry.sectors_per_track * geometry.heads * geometry.tracks;
    std::memset(buffer + got, 0, size - got);
    if (got < size && offset + got < disk) record_short_image_read(static_cast<uint32_t>((offset + got) / sector));
    // Each sector the request touches is noted as held only if its requested part came from the
    // image. With 256-byte sectors, offset 100, size 500 and 300 bytes got, sector 0 is held and
    // sectors 1 and 2 are not.
    for (uint64_t n = offset / sector; size && n * sector < offset + size && n * sector < disk; ++n)
        note_image_sector(static_cast<uint32_t>(n), std::min((n + 1) * sector, offset + size) <= offset + got);
    return got;
}

std::string ordered_copy_name(const std::string& image_name) {
    std::string name = image_name.substr(image_name.rfind('/') + 1);
    auto dot = name.rfind('.');
    // Only an extension of up to three characters is dropped: DISK.IMG becomes DISK.ORD, but
    // DISK.IMAGE becomes DISK.IMAGE.ORD.
    if (dot != std::string::npos && dot + 4 >= name.size()) name.erase(dot);
    if (name.empty()) name = "DISK";
    return name + ".ORD";
}

std::unique_ptr<FileStream> write_reordered_copy(const DiskGeometry& geometry, SectorSource image, std::string name,
                                                 uint32_t tracks, uint32_t (*from)(uint32_t track),
                                                 uint32_t (*slot)(uint32_t track, uint32_t k)) {
    auto copy = create_work_file(name);
    show_status("Reordering of the disk data...", "Please wait");
    const uint32_t size = geometry.sector_size;
    const uint32_t per_track = geometry.sectors_per_track;
    std::vector<uint8_t> track(static_cast<size_t>(size) * per_track);
    for (uint32_t t = 0; t < tracks; ++t) {
        // What does not read is zeros in the copy, as read_image_bytes gives past its end:
        // the readers of copies end their structures at zeros.
        for (uint32_t k = 0; k < per_track; ++k)
            read_sector(image, from(t) * per_track + k, track.data() + static_cast<size_t>(k) * size, 0);
        // The whole track is in memory by now, so slots can be taken in any order; the remainder
        // keeps them inside the buffer.
        for (uint32_t k = 0; k < per_track; ++k)
            copy->write(track.data() + static_cast<size_t>(slot(t, k) % per_track) * size, size);
    }
    copy->flush();
    copy->rewind();
    return copy;
}

ProbeImage reordered_probe_image(const ProbeImage& image, uint32_t size, uint32_t per_track, uint32_t tracks,
                                 uint32_t (*from)(uint32_t track), uint32_t (*slot)(uint32_t track, uint32_t k)) {
    ProbeImage copy;
    copy.container = image.container;
    copy.measured_code = image.measured_code;
    copy.bytes.assign(static_cast<size_t>(size) * per_track * tracks, 0);
    for (uint32_t t = 0; t < tracks; ++t)
        for (uint32_t k = 0; k < per_track; ++k) {
            // Widened to 64 bits before multiplying, so that a large track number cannot wrap
            // round to a wrong offset.
            uint64_t from_offset = (static_cast<uint64_t>(from(t)) * per_track + slot(t, k) % per_track) * size;
            if (const uint8_t* sector = image.at(from_offset, size))
                std::memcpy(copy.bytes.data() + (static_cast<size_t>(t) * per_track + k) * size, sector, size);
        }
    return copy;
}
