#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "core/image_bytes.h"
#include "core/run_state.h"
#include "files/output_files.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

// The size check holds the image's bytes; the reader's opening of the same file reads them,
// but a file changed in between is read afresh, never from the stale bytes.
TEST(ImageBytes, HeldOnceSharedWhileTheFileIsUnchanged) {
    test::TempDir dir;
    reset_program_state();
    test::write_file("IN.IMG", test::pattern_bytes(5000, 1));
    auto held = hold_input_bytes("IN.IMG");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), 5000u);
    auto source = open_file("IN.IMG", "rb");
    EXPECT_EQ(source->bytes(), held);

    struct Read {
        uint64_t offset;
        size_t size;
        size_t got;
    } const reads[] = {{0, 512, 512}, {4608, 512, 392}, {5000, 512, 0}, {1u << 30, 512, 0}};
    const std::string expected = test::pattern_bytes(5000, 1);
    for (const auto& r : reads) {
        SCOPED_TRACE(r.offset);
        std::vector<uint8_t> buffer(r.size, 0xAA);
        ASSERT_EQ(source->read_at(r.offset, buffer.data(), r.size), r.got);
        EXPECT_EQ(std::memcmp(buffer.data(), expected.data() + (r.got ? r.offset : 0), r.got), 0);
        // What the file does not hold is left to the caller.
        for (size_t i = r.got; i < r.size; ++i) ASSERT_EQ(buffer[i], 0xAA);
    }

    test::write_file("IN.IMG", std::string(6000, 'x'));
    auto again = open_file("IN.IMG", "rb");
    uint8_t byte = 0;
    ASSERT_EQ(again->read_at(5999, &byte, 1), 1u);
    EXPECT_EQ(byte, 'x');
    EXPECT_NE(again->bytes(), held);
    reset_program_state();
}

// An image cut short by someone else while the program reads it: the pages past the new
// end read as FFh (no sector there) and the program goes on.
TEST(ImageBytes, AFileThatShrinksWhileReadGivesFFhNotACrash) {
    test::TempDir dir;
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    test::write_file("IN.IMG", std::string(3 * page, 'A'));
    auto source = open_file("IN.IMG", "rb");
    uint8_t first = 0;
    ASSERT_EQ(source->read_at(0, &first, 1), 1u);
    EXPECT_EQ(first, 'A');
    ASSERT_EQ(::truncate("IN.IMG", 100), 0);
    std::vector<uint8_t> tail(16, 0);
    source->read_at(2 * page + 8, tail.data(), tail.size());
    EXPECT_EQ(tail, std::vector<uint8_t>(16, 0xFF));
}

// The pages read straight through are let go of as the reading goes on; the FFh pages that
// stand for a cut-off end must not be, or they would read back as zeros.
TEST(ImageBytes, ReadingStraightThroughKeepsTheBytesOfAShrunkenFile) {
    test::TempDir dir;
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t size = 96 * page;
    const std::string bytes = test::pattern_bytes(size, 3);
    test::write_file("IN.IMG", bytes);
    auto source = open_file("IN.IMG", "rb");
    std::vector<uint8_t> buffer(512);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t at = 0; at < size; at += buffer.size()) {
            ASSERT_EQ(source->read_at(at, buffer.data(), buffer.size()), buffer.size());
            ASSERT_EQ(std::memcmp(buffer.data(), bytes.data() + at, buffer.size()), 0) << at;
        }
    ASSERT_EQ(::truncate("IN.IMG", static_cast<off_t>(size / 2)), 0);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t at = size / 2; at < size; at += buffer.size()) {
            source->read_at(at, buffer.data(), buffer.size());
            ASSERT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xFF)) << pass << " " << at;
        }
}

}  // namespace
