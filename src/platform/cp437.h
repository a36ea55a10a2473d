// Code page 437, the character set of every text the program shows or builds names in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode code point that shows byte b of code page 437.
char32_t cp437_to_unicode(uint8_t b);

// The UTF-8 form of a code page 437 text (control bytes 01h-1Fh as their glyphs when glyphs is set).
std::string cp437_to_utf8(std::string_view text, bool glyphs = false);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);
