// What stands in place of the BIOS diskette service for a drive: one transfer returning a
// BIOS status, a reset and the drive type. The disk layer hands each transfer the format in
// force (drive parameter table, media-state byte), so a service reads nothing above it.
#pragma once

#include <cstdint>
#include <vector>

// BIOS diskette statuses.
enum : uint8_t {
    DISK_OK = 0,
    DISK_ADDRESS_MARK = 0x02,
    DISK_SECTOR_NOT_FOUND = 0x04,
    DISK_CHANGED = 0x06,
    DISK_DMA_BOUNDARY = 0x09,
    DISK_CRC_ERROR = 0x10,
    DISK_TIME_OUT = 0x80,
};

enum : uint8_t { BIOS_RESET = 0, BIOS_READ = 2, BIOS_VERIFY = 4, BIOS_PARAMETERS = 8 };

struct DiskParameterTable {
    uint8_t bytes[11];
};

// The format a transfer is made in: the parameter table (byte 3 the size code, 4 the last
// sector id, 5 and 7 the gaps) and the media-state byte of the drive (data rate, double stepping).
struct DriveFormat {
    DiskParameterTable table;
    uint8_t media_state;
};

// The sector ids of one recorded track, in the order they pass under the head.
struct TrackLayout {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    std::vector<uint8_t> ids;
    // What a flux capture showed of the track (all 0 otherwise): the size code of each id,
    // the rate and mode bits its sectors read at, the cell rate in kbit/s, the revolutions
    // captured and those in which a sector read whole.
    std::vector<uint8_t> size_codes;
    uint8_t modes = 0;
    uint16_t data_rate = 0;
    uint8_t revolutions = 0;
    uint8_t revolutions_decoded = 0;
};

class DisketteService {
public:
    virtual ~DisketteService() = default;
    // One read or verify of count sectors from (cylinder, head, sector id), registers as the
    // BIOS takes them, in the given format.
    virtual uint8_t transfer(const DriveFormat& format, uint8_t function, uint8_t drive, uint8_t head,
                             uint8_t cylinder, uint8_t sector, uint8_t count, uint8_t* buffer) = 0;
    virtual void reset(uint8_t drive) = 0;
    // The id of the next sector header to pass under the head at (cylinder, head), as the
    // controller's READ ID finds it; -1 when the drive cannot tell. A track read can then
    // begin where the disk is instead of waiting for the track's first sector.
    virtual int next_sector_id(const DriveFormat&, uint8_t /*drive*/, uint8_t /*head*/, uint8_t /*cylinder*/) {
        return -1;
    }
    // BIOS drive type: 1 360 KB, 2 1.2 MB, 3 720 KB, 4 1.44 MB, 0 none.
    virtual uint8_t drive_type(uint8_t drive) = 0;
    // Every recorded track of the disk, where the service knows them (a container does);
    // empty for a floppy, whose tracks are only known as far as they are read.
    virtual std::vector<TrackLayout> recorded_layout() const { return {}; }
    // True when the whole disk is already in memory (a container's model): no revolution
    // to save, so its track sides are not read ahead and kept a second time.
    virtual bool holds_whole_disk() const { return false; }
};
