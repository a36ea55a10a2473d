// The bytes of an input file, mapped in once and shared by everyone who reads that file
// during one disk: the size check before the reader and the reader's own source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/stat.h>

class ImageBytes {
public:
    // The file behind fd as it is now, or null when it is no regular file, is empty or is
    // larger than the program holds (such a file is read piece by piece instead).
    static std::shared_ptr<const ImageBytes> of(int fd);
    ~ImageBytes();
    ImageBytes(const ImageBytes&) = delete;
    ImageBytes& operator=(const ImageBytes&) = delete;

    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    // Copies up to size bytes at offset; returns how many the file held.
    size_t read_at(uint64_t offset, void* into, size_t size) const;
    // The same file, unchanged since it was mapped: its bytes can stand for a new opening.
    bool same_file(const struct stat& st) const;

    static constexpr uint64_t MAX_SIZE = 16u << 20;

private:
    ImageBytes(const uint8_t* data, uint64_t size, const struct stat& st) : data_(data), size_(size), file_(st) {}
    static constexpr uint64_t DROP_AFTER = 64u << 10;
    const uint8_t* data_;
    uint64_t size_;
    struct stat file_;
    // The stretch read straight through up to the last read, not yet let go of.
    mutable uint64_t run_start_ = 0;
    mutable uint64_t run_end_ = 0;
};
