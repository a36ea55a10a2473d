#include "disk/sectors.h"

#include <cstring>

#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "disk/sector_map.h"
#include "disk/file_services.h"
#include "disk/process_state.h"
#include "core/report.h"
#include "core/run_state.h"

DiskGeometry& disk_geometry = disk_run.geometry;

namespace {

constexpr int COUNTED_TRIES = 5;
// A missing sector keeps answering 4: the uncounted retries give up after this many.
constexpr int UNCOUNTED_TRIES = 3;

}  // namespace

PhysicalAddress map_logical_sector(uint32_t n, bool with_track_offset) {
    const DiskGeometry& g = disk_geometry;
    uint16_t spt = g.sectors_per_track ? g.sectors_per_track : 1;
    uint16_t heads = g.heads ? g.heads : 1;
    auto per_cylinder = static_cast<uint16_t>(heads * spt);
    if (per_cylinder == 0) per_cylinder = 1;
    uint32_t sector = n % spt + g.first_sector;
    auto track = static_cast<uint16_t>(n / spt);
    uint32_t head = track % heads;
    uint32_t cylinder = n / per_cylinder + (with_track_offset ? g.track_offset : 0);
    sector += (cylinder & 0xFF00u) >> 2;
    return {static_cast<uint8_t>(cylinder), static_cast<uint8_t>(sector), static_cast<uint8_t>(head)};
}

void settle_image() {
    if (!run_state.image_mode) return;
    if (run_state.image_name.empty()) {
        show_status("Select file names ");
        if (!ask_source_name(run_state.image_name)) exit_program(0);
    }
    // A container image is read as the floppy it stands for, not as plain sectors.
    use_container_image();
}

std::unique_ptr<FileStream> open_sector_source() {
    std::unique_ptr<FileStream> source;
    settle_image();
    if (run_state.image_mode) {
        source = open_disk_input(run_state.image_name);
    } else {
        prepare_drive();
        install_parameter_table();
        force_media_state();
    }
    show_status("Handling the floppy disk...", "Please wait");
    return source;
}

SectorSource open_and_register_source() {
    run_state.source = open_sector_source();
    return run_state.source.get();
}

namespace {

// The retry loop of a drive read: an address-mark or sector-not-found failure (and a disk
// change, where the caller counts it so) is retried after re-applying the media state
// without counting; any other failure is verified twice and counted. The last status.
uint8_t read_with_retries(uint8_t drive, uint8_t head, uint8_t cylinder, uint8_t sector, uint8_t count,
                          uint8_t* buffer, bool change_uncounted) {
    uint8_t status = 0;
    int uncounted = 0;
    for (int counted = 0; counted < COUNTED_TRIES;) {
        status = bios_disk(BIOS_READ, drive, head, cylinder, sector, count, buffer);
        if (status == DISK_OK) return 0;
        bool uncounted_kind = status == DISK_ADDRESS_MARK || status == DISK_SECTOR_NOT_FOUND ||
                              (change_uncounted && status == DISK_CHANGED);
        if (uncounted_kind && uncounted < UNCOUNTED_TRIES) {
            ++uncounted;
            reapply_media_state();
            reset_drive(drive);
            continue;
        }
        bios_disk(BIOS_VERIFY, drive, 0, 1, 1, 1, buffer);
        bios_disk(BIOS_VERIFY, drive, head, cylinder, sector, 1, buffer);
        reset_drive(drive);
        ++counted;
    }
    return status;
}

}  // namespace

uint16_t read_sector(SectorSource source, uint32_t n, uint8_t* buffer, uint8_t fill) {
    poll_break();
    uint16_t size = disk_geometry.sector_size;
    if (source) {
        size_t got = source->read_at(static_cast<uint64_t>(static_cast<uint32_t>(n * size)), buffer, size);
        bool whole = got >= size;
        if (!whole) {
            // What the image lacks is the fill, never what the buffer held before.
            std::memset(buffer + got, fill, size - got);
            record_short_image_read(n);
        }
        note_image_sector(n, whole);
        return 0;
    }
    FrameworkRead scope;
    PhysicalAddress at = map_logical_sector(n);
    uint8_t status = read_with_retries(current_drive(), at.head, at.cylinder, at.sector, 1, buffer, true);
    if (status != DISK_OK) record_bad_logical_sector(n, status);
    // The drive call filled a sector that gave nothing; a data error keeps its bytes.
    if (status != DISK_OK && status != DISK_CRC_ERROR && fill != SECTOR_FILL) std::memset(buffer, fill, size);
    return status;
}

uint16_t read_sectors(SectorSource source, uint32_t first, uint16_t count, uint8_t* buffer) {
    uint64_t size = disk_geometry.sector_size;
    if (source && (static_cast<uint64_t>(first) + count) * size <= 0xFFFFFFFFu) {
        // One read for the run of sectors; what a short image lacks is the fill.
        poll_break();
        size_t got = source->read_at(first * size, buffer, count * size);
        if (got < count * size) std::memset(buffer + got, SECTOR_FILL, count * size - got);
        for (uint32_t i = 0; i < count; ++i) {
            bool whole = (i + 1) * size <= got;
            if (!whole) record_short_image_read(first + i);
            note_image_sector(first + i, whole);
        }
        return 0;
    }
    uint16_t sum = 0;
    for (uint16_t i = 0; i < count; ++i)
        sum = static_cast<uint16_t>(sum + read_sector(source, first + i,
                                                      buffer + static_cast<size_t>(i) * disk_geometry.sector_size));
    return sum;
}

uint16_t read_track(uint8_t head, uint8_t cylinder, uint8_t* buffer) {
    poll_break();
    FrameworkRead scope;
    auto first = static_cast<uint8_t>(disk_geometry.first_sector);
    auto count = static_cast<uint8_t>(disk_geometry.sectors_per_track);
    uint8_t drive = current_drive();
    uint8_t status = read_with_retries(drive, head, cylinder, first, count, buffer, false);
    if (status == DISK_OK) return 0;
    // One bad sector must not cost the track: each sector is read again on its own, and
    // only those that still fail are filled and charged, with their own addresses.
    const size_t size = disk_geometry.sector_size;
    uint8_t last_failure = 0;
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t* into = buffer + i * size;
        auto id = static_cast<uint8_t>(first + i);
        uint8_t s = read_with_retries(drive, head, cylinder, id, 1, into, false);
        if (s == DISK_OK) continue;
        // The drive call left the fill where no bytes came, and a data error's own bytes.
        record_bad_physical_sector(cylinder, head, id, s);
        last_failure = s;
    }
    return last_failure;
}

void read_disk_out(uint32_t count, uint8_t* buffer) {
    const DiskGeometry& g = disk_geometry;
    const uint32_t spt = g.sectors_per_track, size = g.sector_size;
    // A sector a request costs a whole disk a few thousand drive calls; a side a request,
    // one per track side. Only where the side's sectors are exactly those logical ones.
    const bool by_side = spt > 0 && g.first_sector + spt <= 64 &&
                         (static_cast<uint32_t>(128) << (parameter_table.bytes[3] & 7)) == size;
    for (uint32_t n = 0; n < count;) {
        uint8_t* into = buffer + static_cast<size_t>(n) * size;
        const PhysicalAddress at = map_logical_sector(n);
        if (by_side && n % spt == 0 && count - n >= spt && at.sector == g.first_sector) {
            read_track(at.head, at.cylinder, into);
            n += spt;
        } else {
            read_sector(nullptr, n, into);
            ++n;
        }
    }
}

uint16_t read_sector_request(const SectorRequest& request) {
    poll_break();
    FrameworkRead scope;
    PhysicalAddress at = map_logical_sector(request.sector, false);
    uint8_t drive = current_drive();
    uint8_t* verify_buffer = run_state.transfer_buffer.empty() ? request.buffer : run_state.transfer_buffer.data();
    uint8_t status = 0;
    for (int tries = 0; tries < 3; ++tries) {
        status = bios_disk(static_cast<uint8_t>(request.function), static_cast<uint8_t>(request.drive), at.head,
                           at.cylinder, at.sector, static_cast<uint8_t>(request.count), request.buffer);
        if (status == DISK_OK) return 0;
        if (status == DISK_TIME_OUT) {
            reset_drive(drive);
            continue;
        }
        if (status == DISK_DMA_BOUNDARY) fatal_error("D\x82passement de segment DMA");
        uint8_t verify = bios_disk(BIOS_VERIFY, drive, 0, static_cast<uint8_t>(disk_geometry.track_offset), 1, 1,
                                   verify_buffer);
        if ((status & 2) && (verify & 2)) {
            record_bad_logical_sector(request.sector, 2, false);
            return 2;
        }
        bios_disk(BIOS_VERIFY, drive, at.head, at.cylinder, at.sector, 1, verify_buffer);
    }
    record_bad_logical_sector(request.sector, status, false);
    return status;
}
