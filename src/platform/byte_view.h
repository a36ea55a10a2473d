// A bounded view of bytes from a file: every field is read against the end of the view, so
// a parser gets the value or nothing, never a byte past the end. Offsets and lengths are
// claims of the file: a sum that would wrap is out of bounds too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class ByteView {
public:
    ByteView() = default;
    ByteView(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
    explicit ByteView(const std::vector<uint8_t>& bytes) : ByteView(bytes.data(), bytes.size()) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Whether length bytes from offset lie inside the view.
    bool has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }

    std::optional<uint8_t> u8(size_t offset) const {
        if (!has(offset, 1)) return std::nullopt;
        return data_[offset];
    }
    std::optional<uint16_t> u16le(size_t offset) const {
        if (!has(offset, 2)) return std::nullopt;
        return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
    }
    std::optional<uint16_t> u16be(size_t offset) const {
        if (!has(offset, 2)) return std::nullopt;
        return static_cast<uint16_t>(data_[offset] << 8 | data_[offset + 1]);
    }
    std::optional<uint32_t> u32le(size_t offset) const {
        if (!has(offset, 4)) return std::nullopt;
        return static_cast<uint32_t>(data_[offset]) | static_cast<uint32_t>(data_[offset + 1]) << 8 |
               static_cast<uint32_t>(data_[offset + 2]) << 16 | static_cast<uint32_t>(data_[offset + 3]) << 24;
    }
    std::optional<uint32_t> u32be(size_t offset) const {
        if (!has(offset, 4)) return std::nullopt;
        return static_cast<uint32_t>(data_[offset]) << 24 | static_cast<uint32_t>(data_[offset + 1]) << 16 |
               static_cast<uint32_t>(data_[offset + 2]) << 8 | static_cast<uint32_t>(data_[offset + 3]);
    }

    // The length bytes from offset, or nothing when they are not all inside.
    std::optional<ByteView> sub(size_t offset, size_t length) const {
        if (!has(offset, length)) return std::nullopt;
        return ByteView(data_ + offset, length);
    }
    // Everything from offset to the end, or nothing past the end.
    std::optional<ByteView> from(size_t offset) const {
        if (offset > size_) return std::nullopt;
        return ByteView(data_ + offset, size_ - offset);
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
