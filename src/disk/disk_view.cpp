#include "disk/disk_view.h"

#include <algorithm>
#include <cstring>

DiskView::DiskView(SectorSource source, const DiskGeometry& geometry, uint8_t fill, Reads reads)
    : source_(source), from_source_(true), fill_(fill), reads_(reads), geometry_(geometry),
      sector_size_(geometry.sector_size ? geometry.sector_size : 512) {
    size_ = static_cast<uint64_t>(geometry.sectors_per_track) * geometry.heads * geometry.tracks * sector_size_;
    // Left unfilled: a disk is read in part as often as whole, and untouched pages cost nothing.
    read_.reset(new uint8_t[size_ ? size_ : 1]);
    loaded_.assign(static_cast<size_t>(size_ / sector_size_), false);
}

DiskView::DiskView(const uint8_t* bytes, uint64_t size, uint16_t sector_size)
    : held_(bytes), sector_size_(sector_size ? sector_size : 512), size_(bytes ? size : 0) {}

void DiskView::load(uint32_t first, uint32_t count) {
    // Runs of sectors not read yet, each in one request, in the order asked.
    if (reads_ == Reads::each_request) std::fill(loaded_.begin() + first, loaded_.begin() + first + count, false);
    for (uint32_t n = first; n < first + count;) {
        if (loaded_[n]) {
            ++n;
            continue;
        }
        if (fill_ != SECTOR_FILL) {
            // Sector by sector: only a single read fills what it lacks with another byte.
            loaded_[n] = true;
            uint8_t* slot = read_.get() + static_cast<uint64_t>(n) * sector_size_;
            std::memset(slot, 0, sector_size_);
            if (read_sector(source_, n, slot, fill_) != 0) ++read_failures_;
            ++n;
            continue;
        }
        uint32_t end = n;
        while (end < first + count && !loaded_[end] && end - n < 0xFFFF) loaded_[end++] = true;
        // A data error that delivered no bytes shows zeros, never what the memory held.
        uint8_t* slot = read_.get() + static_cast<uint64_t>(n) * sector_size_;
        std::memset(slot, 0, static_cast<size_t>(end - n) * sector_size_);
        if (read_sectors(source_, n, static_cast<uint16_t>(end - n), slot) != 0) ++read_failures_;
        n = end;
    }
}

ByteView DiskView::bytes(uint64_t offset, size_t length) {
    if (offset > size_ || length > size_ - offset) {
        faulted_ = true;
        beyond_.emplace_back(new uint8_t[length ? length : 1]());
        // What the disk holds of the range, then the zeros.
        if (offset < size_) {
            ByteView inside = bytes(offset, static_cast<size_t>(size_ - offset));
            std::memcpy(beyond_.back().get(), inside.data(), inside.size());
        }
        return ByteView(beyond_.back().get(), length);
    }
    if (!from_source_) return ByteView(held_ + offset, length);
    if (length > 0) {
        const auto first = static_cast<uint32_t>(offset / sector_size_);
        const auto last = static_cast<uint32_t>((offset + length - 1) / sector_size_);
        load(first, last - first + 1);
    }
    return ByteView(read_.get() + offset, length);
}
