// How a reader turns a foreign name field into an output name: one rule of data per field.
// Use: build_name(field, length, RULE) for one field, build_8_3_name(field, NAME, EXT) for
// an 8 + 3 field pair ("NAME.EXT"); the output layer mends whatever is unsafe for the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Rows name their fields (designated initialisers), so that a field added here cannot
// shift the others.
struct NameRule {
    enum class Set {
        name_characters,                // NAME_CHARACTERS stay, other bytes are dropped
        letters_digits,                 // A-Z, a-z, 0-9 stay
        as_stored,                      // every byte stays
        name_characters_but_backslash,  // NAME_CHARACTERS but "\"
        name_characters_or_underscore,  // NAME_CHARACTERS stay, a blank is dropped, other bytes become "_"
    };
    Set set = Set::name_characters;
    size_t max_length = 0;          // characters kept, 0 for no limit
    size_t period_after = 0;        // insert a period after this many kept characters (0: none)
    const char* terminators = "";   // bytes that end the name besides 0
    const char* fallback = nullptr; // name for an empty result
    bool attribute_bits = false;    // bit 7 of each byte is a flag, not part of the name (CP/M)
    bool keeps_80h = false;         // with attribute_bits: a byte of exactly 80h is a character
    // What a 0 byte in the field does: ends the name (most systems), or is dropped like any
    // other byte outside the set (systems that keep the letters and digits in order).
    enum class Zero { ends_name, dropped };
    Zero zero = Zero::ends_name;
};

bool is_name_character(uint8_t c);
std::string build_name(const uint8_t* field, size_t length, const NameRule& rule);
// The 8-byte name field, a period, the 3-byte extension field after it.
std::string build_8_3_name(const uint8_t* field, const NameRule& name, const NameRule& extension);
