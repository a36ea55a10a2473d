// A bounded view of bytes read from a file: every field is asked for at an offset and comes
// back only when it lies wholly inside the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

class ByteView {
public:
    ByteView() = default;
    ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    bool holds(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }

    std::optional<uint8_t> u8(size_t offset) const {
        if (!holds(offset, 1)) return std::nullopt;
        return data_[offset];
    }
    std::optional<uint16_t> u16le(size_t offset) const {
        if (!holds(offset, 2)) return std::nullopt;
        return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
    }
    std::optional<uint32_t> u32le(size_t offset) const {
        if (!holds(offset, 4)) return std::nullopt;
        return static_cast<uint32_t>(data_[offset]) | static_cast<uint32_t>(data_[offset + 1]) << 8 |
               static_cast<uint32_t>(data_[offset + 2]) << 16 | static_cast<uint32_t>(data_[offset + 3]) << 24;
    }
    // The bytes from offset on, length long, or nothing when they run past the end.
    std::optional<ByteView> sub(size_t offset, size_t length) const {
        if (!holds(offset, length)) return std::nullopt;
        return ByteView(data_ + offset, length);
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
