/*
 * Turns a foreign name field into an output name byte by byte: flag bits are masked off, a zero or
 * terminator can stop the scan, the rule's set drops or replaces what is left, and only kept
 * characters count towards the limit and the period.
 */
#include "files/name_rule.h"

#include <cstring>

#include "core/report.h"

bool is_name_character(uint8_t c) {
    // strchr also finds the string's closing zero, so 0 is excluded first.
    return c != 0 && std::strchr(FILE_NAME_CHARACTERS, c) != nullptr;
}

namespace {

bool is_letter_or_digit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The character byte c stands for under set, or 0 when it is dropped.
char kept_character(uint8_t c, NameRule::Set set) {
    using Set = NameRule::Set;
    switch (set) {
        case Set::name_characters: return is_name_character(c) ? static_cast<char>(c) : 0;
        case Set::letters_digits: return is_letter_or_digit(c) ? static_cast<char>(c) : 0;
        case Set::as_stored: return static_cast<char>(c);
        case Set::name_characters_but_backslash:
            return is_name_character(c) && c != '\\' ? static_cast<char>(c) : 0;
        case Set::name_characters_or_underscore:
            if (is_name_character(c)) return static_cast<char>(c);
            return c == ' ' ? 0 : '_';
    }
    return 0;
}

}  // namespace

std::string build_name(const uint8_t* field, size_t length, const NameRule& rule) {
    std::string name;
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = rule.attribute_bits ? static_cast<uint8_t>(field[i] & 0x7F) : field[i];
        // Masking turns 80h into 0, which would end the name or be dropped.
        if (rule.keeps_80h && field[i] == 0x80) c = 0x80;
        if (c == 0 && rule.zero == NameRule::Zero::dropped) continue;
        if (c == 0 || (rule.terminators[0] && std::strchr(rule.terminators, c))) break;
        char k = kept_character(c, rule.set);
        if (k == 0) continue;
        if (rule.max_length && kept >= rule.max_length) break;
        // Added only once a further character is kept: with period_after 8, eight characters get
        // no period and a ninth puts one before itself.
        if (rule.period_after && kept == rule.period_after) name += '.';
        name += k;
        ++kept;
    }
    if (name.empty() && rule.fallback) name = rule.fallback;
    return name;
}

std::string build_8_3_name(const uint8_t* field, const NameRule& name, const NameRule& extension) {
    // The period stays even when the extension comes out empty: README then gives "README.".
    return build_name(field, 8, name) + '.' + build_name(field + 8, 3, extension);
}
