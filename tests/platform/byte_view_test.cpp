#include <gtest/gtest.h>

#include <cstdint>

#include "platform/byte_view.h"

namespace {

TEST(ByteView, FieldsReadInBothOrdersUpToTheLastByte) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    ByteView v(bytes, sizeof bytes);
    EXPECT_EQ(v.u8(4), 0x9A);
    EXPECT_EQ(v.u16le(3), 0x9A78);
    EXPECT_EQ(v.u16be(3), 0x789A);
    EXPECT_EQ(v.u32le(1), 0x9A785634u);
    EXPECT_EQ(v.u32be(1), 0x3456789Au);
    // One byte short of each field.
    EXPECT_FALSE(v.u8(5));
    EXPECT_FALSE(v.u16le(4));
    EXPECT_FALSE(v.u16be(4));
    EXPECT_FALSE(v.u32le(2));
    EXPECT_FALSE(v.u32be(2));
}

// Offsets and lengths come from the file: one near the top of size_t must not wrap round.
TEST(ByteView, OffsetsAndLengthsThatWouldWrapAreOutside) {
    const uint8_t bytes[8] = {};
    ByteView v(bytes, sizeof bytes);
    EXPECT_FALSE(v.u32le(SIZE_MAX - 1));
    EXPECT_FALSE(v.u16be(SIZE_MAX));
    EXPECT_FALSE(v.sub(4, SIZE_MAX - 2));
    EXPECT_FALSE(v.sub(SIZE_MAX, 1));
    EXPECT_FALSE(v.sub(9, 0));
    EXPECT_FALSE(v.from(9));
    ASSERT_TRUE(v.sub(8, 0));
    EXPECT_TRUE(v.sub(8, 0)->empty());
    ASSERT_TRUE(v.from(3));
    EXPECT_EQ(v.from(3)->size(), 5u);
    // A view of a view is bounded by the smaller one.
    auto inner = v.sub(2, 4);
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->u32le(0));
    EXPECT_FALSE(inner->u8(4));
    EXPECT_FALSE(ByteView().u8(0));
}

}  // namespace
