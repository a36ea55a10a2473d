/*
 * Byte swapping, text clean-up, stream copying and zero-filled allocation. The allocators pass a
 * zero size or exhausted memory to fatal_error, and alloc_array checks its product before handing
 * it to alloc_zeroed.
 */
#include "files/util.h"

#include <new>

#include "core/file_stream.h"
#include "core/report.h"

// The shifts work on a promoted int and the cast drops the excess: 0x1234 gives 0x123412, then
// 0x3412.
uint16_t swap16(uint16_t value) { return static_cast<uint16_t>(value << 8 | value >> 8); }

uint32_t swap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

void trim_right(std::string& text) {
    auto end = text.find_last_not_of(' ');
    // Text of spaces alone has no last other character, so everything is erased.
    text.erase(end == std::string::npos ? 0 : end + 1);
}

void append_char(std::string& text, char c) { text += c; }

std::string translate_string(const std::string& source, const uint8_t table[256]) {
    std::string out;
    for (char c : source) {
        if (c == 0) break;
        // Without the unsigned cast, a byte above 127 could become a negative index where char is
        // signed.
        out += static_cast<char>(table[static_cast<uint8_t>(c)]);
    }
    return out;
}

void copy_bytes(FileStream& source, FileStream& destination, uint32_t count) {
    uint8_t buffer[2048];
    uint32_t piece = sizeof buffer;
    while (count > 0) {
        // Only the last piece shrinks: 5000 bytes go as 2048, 2048 and 904.
        if (count < piece) piece = count;
        size_t got = source.read(buffer, piece);
        destination.write(buffer, got);
        // A source that ends early ends the copy: the buffer's former bytes are not the file's.
        if (got < piece) return;
        count -= piece;
    }
}

std::vector<uint8_t> alloc_zeroed(uint32_t size) {
    if (size == 0) fatal_error("Trying to allocate zero byte. Aborting...");
    try {
        return std::vector<uint8_t>(size, 0);
    } catch (const std::bad_alloc&) {
        fatal_error("Not enough memory. Quitting.");
    }
}

std::vector<uint8_t> alloc_array(uint32_t count, uint16_t size) {
    if (count == 0 || size == 0) fatal_error("Trying to allocate zero byte. Aborting...");
    // Multiplying in 64 bits keeps an oversized product from wrapping to a small, valid-looking
    // size.
    uint64_t total = static_cast<uint64_t>(count) * size;
    if (total > 0xFFFFFFFFu) fatal_error("Not enough memory. Quitting.");
    return alloc_zeroed(static_cast<uint32_t>(total));
}

void free_block(std::vector<uint8_t>& block) {
    block.clear();
    // clear alone keeps the capacity; this asks for the memory back.
    block.shrink_to_fit();
}
