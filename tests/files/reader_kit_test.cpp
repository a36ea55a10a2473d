/*
 * Checks how the low-level file helpers behave at their edges: repeated or out-of-range items,
 * record chains that loop or leave the container, images shorter than the disk, and output names
 * already taken. Apart from the set test, each one works in its own temporary directory and resets
 * the shared program state first, because the disk geometry and the output counter are globals.
 * Small hand-made files keep the expected bytes easy to work out.
 */
#include <gtest/gtest.h>

#include <vector>

#include "files/output_files.h"
#include "files/reader_kit.h"
#include "core/run_state.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

TEST(ReaderKit, VisitedSetTakesEachItemOnceAndNothingOutOfRange) {
    VisitedSet seen(3);
    EXPECT_TRUE(seen.visit(0));
    EXPECT_TRUE(seen.visit(2));
    EXPECT_FALSE(seen.visit(2));
    // With a size of 3 the valid items are 0 to 2, so 3 is refused in the same way as a repeat.
    EXPECT_FALSE(seen.visit(3));
    EXPECT_TRUE(seen.seen(0));
    EXPECT_FALSE(seen.seen(1));
}

// A container of 4-byte records numbered from 1: byte 0 the next number, byte 1 the record's own.
TEST(ReaderKit, RecordChainEndsAtNoneBeyondTheContainerAndAtALoop) {
    test::TempDir dir;
    reset_program_state();
    // Record 1 -> 3 -> 2 -> 1 (a loop); record 4 -> 9 (beyond); record 5 is 2 bytes -> 0.
    test::write_file("C.BIN", std::vector<uint8_t>{3, 1, 0, 0, 1, 2, 0, 0, 2, 3, 0, 0, 9, 4, 0, 0, 0, 5});
    // The container is 18 bytes: four whole records and 2 bytes of record 5, while record 6 would
    // start at byte 20.
    auto container = open_file("C.BIN", "rb");
    struct Case {
        int64_t first;
        bool partial_last;
        std::vector<uint8_t> visited;
    } const cases[] = {
        {1, true, {1, 3, 2}}, {4, true, {4}}, {5, true, {5}}, {5, false, {}}, {0, true, {}}, {-3, true, {}}, {6, true, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> visited;
        walk_record_chain(*container, 4, c.partial_last, c.first, [&](const uint8_t* record) -> int64_t {
            visited.push_back(record[1]);
            EXPECT_EQ(record[2], 0);  // a short record reads as zeros past the container's end
            return record[0];
        });
        EXPECT_EQ(visited, c.visited) << c.first;
    }
}

TEST(ReaderKit, ImageBoundedBlocksStopsWhereTheImageDoes) {
    test::TempDir dir;
    reset_program_state();
    test::write_file("SHORT.IMG", std::string(1000, 'x'));
    auto image = open_file("SHORT.IMG", "rb");
    EXPECT_EQ(image_bounded_blocks(image.get(), 256, 40), 4u);  // a last partial block counts
    EXPECT_EQ(image_bounded_blocks(image.get(), 256, 3), 3u);
    EXPECT_EQ(image_bounded_blocks(nullptr, 256, 40), 40u);    // the drive: the disk's own count
}

TEST(ReaderKit, ZeroedReadLeavesNoStaleBytesPastAShortImage) {
    test::TempDir dir;
    reset_program_state();
    disk_geometry = {512, 9, 1, 40, 1, 0};
    test::write_file("SHORT.IMG", std::string(700, 'x'));
    auto image = open_file("SHORT.IMG", "rb");
    std::vector<uint8_t> buffer(512, 0xEE);
    read_sector_zeroed(image.get(), 1, buffer.data());
    EXPECT_EQ(buffer[0], 'x');
    // Sector 1 starts at byte 512 of the 700, so 188 bytes come from the image and index 187 is
    // the last of them; the 0xEE fill would show wherever zeroing was missed.
    EXPECT_EQ(buffer[187], 'x');
    EXPECT_EQ(buffer[188], 0);
    EXPECT_EQ(buffer[511], 0);
    reset_program_state();
}

TEST(ReaderKit, OutputFilesAreCountedNamedAndNeverPutOverAnother) {
    test::TempDir dir;
    reset_program_state();
    test::write_file("LETTER.doc", std::string("mine"));
    {
        OutputFile out(current_output(), "LETTER", "DOC");
        out.write("new", 3);
        out.finish();
        EXPECT_NE(out.name(), "LETTER.doc");
    }
    {
        OutputFile plain(current_output(), "NOTES.TXT", OutputFile::Extension::none);
        plain.write("kept", 4);
        // Not finished: the file is closed on the way out, what was written stays.
    }
    // Both outputs count, the unfinished one too; the braces above close each of them before the
    // counter and the directory are looked at.
    EXPECT_EQ(run_state.file_counter, 2);
    auto files = test::files_in(".");
    EXPECT_EQ(files["LETTER.doc"], "mine");
    EXPECT_EQ(files["NOTES.TXT"], "kept");
    EXPECT_EQ(files.size(), 3u);
    reset_program_state();
}

}  // namespace
