// Byte order, text and memory helpers shared by the readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FileStream;

uint16_t swap16(uint16_t value);
uint32_t swap32(uint32_t value);

// Multi-byte fields of foreign disks, read from a byte buffer.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

void trim_right(std::string& text);
void append_char(std::string& text, char c);
// Each byte b of the source (up to a zero byte) becomes table[b].
std::string translate_string(const std::string& source, const uint8_t table[256]);

// Copies count bytes from the source's position to the destination's, in pieces of 2048.
void copy_bytes(FileStream& source, FileStream& destination, uint32_t count);

// Zero-filled blocks; a size of 0 or no memory ends the program with its message.
std::vector<uint8_t> alloc_zeroed(uint32_t size);
std::vector<uint8_t> alloc_array(uint32_t count, uint16_t size);
void free_block(std::vector<uint8_t>& block);
