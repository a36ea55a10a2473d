/*
 * Checks that build_name and build_8_3_name turn a fixed-length byte field into a file name as a
 * NameRule says. Cases pair a field and its rules with the exact name expected: the rule decides
 * which bytes are kept, where the name stops, where a period goes in and what stands for an empty
 * result. The 8.3 form applies one rule to the first eight bytes and another to the last three,
 * then joins the two with a period.
 */
#include <gtest/gtest.h>

#include "files/name_rule.h"

namespace {

const auto* bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

TEST(NameRule, NameBuilderRules) {
    const auto* field = bytes("Ab c.d\x82" "EFGHIJ\0XYZ");
    NameRule keep;
    EXPECT_EQ(build_name(field, 16, keep), "AbcdEFGHIJ");
    // At most six characters are kept, with a period after the fourth. The period is not counted
    // among the six, so the result is seven long.
    NameRule shortened{NameRule::Set::letters_digits, 6, 4, "", nullptr};
    EXPECT_EQ(build_name(field, 16, shortened), "Abcd.EF");
    NameRule stored{NameRule::Set::as_stored, 0, 0, ".", nullptr};
    EXPECT_EQ(build_name(field, 16, stored), "Ab c");
    NameRule fallback{NameRule::Set::letters_digits, 0, 0, "", "NONAME"};
    EXPECT_EQ(build_name(bytes("..--"), 4, fallback), "NONAME");
}

// A 0 byte ends the name, or is dropped with the other bytes outside the set.
TEST(NameRule, ZeroByteEndsOrIsDropped) {
    using Set = NameRule::Set;
    using Zero = NameRule::Zero;
    // period_after counts kept characters, not field positions: in ABCD.EFZ the dash and the 0
    // byte are passed over before D becomes the fourth.
    struct Case {
        NameRule rule;
        const char* result;
    } const cases[] = {
        {{.set = Set::letters_digits, .zero = Zero::ends_name}, "ABC"},
        {{.set = Set::letters_digits, .zero = Zero::dropped}, "ABCDEFZ"},
        {{.set = Set::letters_digits, .period_after = 4, .zero = Zero::dropped}, "ABCD.EFZ"},
        {{.set = Set::as_stored, .terminators = " ", .zero = Zero::dropped}, "AB-CDEF"},
        {{.set = Set::name_characters, .attribute_bits = true, .zero = Zero::dropped}, "AB-CDEFZ"},
        {{.set = Set::name_characters, .attribute_bits = true, .zero = Zero::ends_name}, "AB-C"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_name(bytes("AB-C\0DEF  Z"), 11, c.rule), c.result);
}

// The CP/M sets: attribute bits are no part of the name, a blank may end a part, and the
// fallback stands for an empty name part only.
TEST(NameRule, EightThreeFieldsUnderEachSet) {
    using Set = NameRule::Set;
    // With attribute bits on, 0xD8 loses its top bit and reads as X (0x58). With them off, 0xC1 is
    // not taken for A but dropped, which leaves BC.
    struct Case {
        const char* field;  // 11 bytes
        NameRule name, extension;
        const char* result;
    } const cases[] = {
        {"LETTER  T\xD8T", {Set::name_characters, 0, 0, "", nullptr, true}, {Set::name_characters, 0, 0, "", nullptr, true}, "LETTER.TXT"},
        {"A\\B     DOC", {Set::name_characters_but_backslash, 0, 0, "", nullptr, true}, {}, "AB.DOC"},
        {"A*B C   D?C", {Set::name_characters_or_underscore, 0, 0, "", nullptr, true},
         {Set::name_characters_or_underscore, 0, 0, "", nullptr, true}, "A_BC.D_C"},
        {"MY FILE TXT", {Set::as_stored, 0, 0, " ", nullptr, true}, {Set::as_stored, 0, 0, " ", nullptr, true}, "MY.TXT"},
        {"        TXT", {Set::name_characters, 0, 0, " ", "_", true}, {}, "_.TXT"},
        {"\xC1" "BC     TXT", {Set::name_characters, 0, 0, "", nullptr, false}, {}, "BC.TXT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_8_3_name(bytes(c.field), c.name, c.extension), c.result) << c.field;
}

}  // namespace
