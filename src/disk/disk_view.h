// The disk as a parse reads it: bytes in logical sector order, each read bounded by the
// disk. From a drive, container or image file (a sector source) the sectors are read when
// first asked for, in the order asked, and kept; from bytes already held (an image looked
// at for identification) nothing is read. Past what the disk holds a read gives zeros and
// the view remembers the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "disk/sectors.h"
#include "platform/byte_view.h"

class DiskView {
public:
    // once: each sector is read when first asked for and kept (a parse). each_request: read
    // again whenever asked for (an extraction), so that a sector two files hold, or a file
    // and the structure, is read for each and its failure charged to the file open then.
    enum class Reads { once, each_request };

    // The sectors of source (null: the drive); geometry is the one sector reads are mapped
    // with (disk_geometry, as a reader's context holds it). fill: what a sector that gives
    // no bytes reads as (0 for formats whose structures end at a zero byte, as
    // read_sector_zeroed gives).
    DiskView(SectorSource source, const DiskGeometry& geometry, uint8_t fill = SECTOR_FILL, Reads reads = Reads::once);
    // Bytes held elsewhere, for as long as the view lives, in sectors of sector_size.
    DiskView(const uint8_t* bytes, uint64_t size, uint16_t sector_size);

    uint16_t sector_size() const { return sector_size_; }
    uint64_t size() const { return size_; }
    uint32_t sectors() const { return static_cast<uint32_t>(size_ / sector_size_); }

    // length bytes from offset: inside the disk as read, zeros past its end (then faulted()).
    // The view stays valid while this DiskView lives (Reads::each_request: until those
    // sectors are asked for again).
    ByteView bytes(uint64_t offset, size_t length);
    ByteView sector_bytes(uint32_t first, uint32_t count) {
        return bytes(static_cast<uint64_t>(first) * sector_size_, static_cast<size_t>(count) * sector_size_);
    }
    // Whether a read reached past the end of the disk.
    bool faulted() const { return faulted_; }
    // The geometry of a view of the drive (a floppy or a mounted container), which places
    // each logical sector physically; null for an image file or bytes held.
    const DiskGeometry* drive_geometry() const { return from_source_ && !source_ ? &geometry_ : nullptr; }
    // Reads from the source that failed (their bytes are the fill or a data error's).
    uint32_t read_failures() const { return read_failures_; }

private:
    void load(uint32_t first, uint32_t count);

    const uint8_t* held_ = nullptr;  // bytes of an image held elsewhere, or null
    SectorSource source_ = nullptr;
    bool from_source_ = false;
    uint8_t fill_ = SECTOR_FILL;
    Reads reads_ = Reads::once;
    DiskGeometry geometry_{};
    uint32_t read_failures_ = 0;
    uint16_t sector_size_ = 512;
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> read_;  // the disk's bytes as read from the source
    std::vector<bool> loaded_;
    std::vector<std::unique_ptr<uint8_t[]>> beyond_;  // zeros handed out for reads past the end
    bool faulted_ = false;
};
