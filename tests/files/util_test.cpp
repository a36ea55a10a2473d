/*
 * Checks the small helpers: byte order, trimming, table translation, copying between streams and
 * zeroed allocation. Most need no setup; copying uses real files, because it depends on the
 * streams' positions.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include "files/output_files.h"
#include "files/util.h"
#include "core/run_state.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

TEST(Util, ByteOrder) {
    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    // Holds on a host of either byte order, because both readers build the value from the same
    // bytes.
    EXPECT_EQ(swap32(le32(bytes)), be32(bytes));
    EXPECT_EQ(swap32(0x78563412u), 0x12345678u);
    EXPECT_EQ(swap16(0x1234), 0x3412);
    EXPECT_EQ(be16(bytes), 0x1234);
    EXPECT_EQ(le16(bytes), 0x3412);
}

TEST(Util, TrimAndTranslate) {
    std::string s = "    ";
    trim_right(s);
    EXPECT_EQ(s, "");
    s = "";
    trim_right(s);
    EXPECT_EQ(s, "");
    s = " A B  ";
    trim_right(s);
    EXPECT_EQ(s, " A B");
    uint8_t table[256];
    // Flipping bit 5 swaps the case of ASCII letters: 61h becomes 41h.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i ^ 0x20);
    EXPECT_EQ(translate_string("", table), "");
    EXPECT_EQ(translate_string("ab", table), "AB");
}

TEST(Util, CopyBytesInPieces) {
    test::TempDir dir;
    std::string data = test::pattern_bytes(5000, 1);
    test::write_file("in", data);
    auto in = open_file("in", "rb");
    std::string out_name = "out";
    auto out = open_file(out_name, "w+b");
    copy_bytes(*in, *out, 0);
    EXPECT_EQ(out->tell(), 0u);
    copy_bytes(*in, *out, 5000);
    // Asked for more than the source holds, it copies what is there and no stale bytes.
    in->seek(4000);
    copy_bytes(*in, *out, 3000);
    out->close();
    EXPECT_EQ(test::read_file("out"), data + data.substr(4000));
}

TEST(Util, ZeroSizedAllocationEndsTheProgram) {
    reset_program_state();
    EXPECT_EQ(alloc_zeroed(3).size(), 3u);
    EXPECT_EQ(alloc_zeroed(3)[2], 0);
    // Size zero is an error and not an empty buffer; it is raised as a FatalError, which lets the
    // test catch it.
    try {
        alloc_zeroed(0);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.text, "Trying to allocate zero byte. Aborting...");
    }
}

}  // namespace
