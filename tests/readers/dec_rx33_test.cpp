// DEC RX33: the disk is read in full and nothing is extracted; the run says so and leaves
// nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "fake_drive.h"
#include "imd_writer.h"
#include "support.h"

namespace {

constexpr size_t SECTORS = 2 * 40 * 10;
const char NOTHING[] = "no files are extracted for this format";

TEST(DecRx33, ImageIsReadAndNothingWritten) {
    test::TempDir dir;
    std::string image = test::pattern_bytes(SECTORS * 512, 1);
    test::write_file("rx33.img", image);
    auto r = test::run_flox({"--image=rx33.img", "--format=113"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_NE(r.output.find(NOTHING), std::string::npos) << r.output;
    auto files = test::files_in(dir.path());
    EXPECT_EQ(files.size(), 1u);
    EXPECT_TRUE(files["rx33.img"] == image);
}

TEST(DecRx33, FloppyIsCopiedInFullAndTheCopyRemoved) {
    test::TempDir dir;
    std::string image = test::pattern_bytes(SECTORS * 512, 2);
    auto& drive = test::install_fake_drive();
    drive.load_image({image.begin(), image.end()}, 512, 10, 2, 0);
    test::write_file("DISK.DSQ", "the user's own image");
    auto r = test::run_flox({"A:", "/113"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(NOTHING), std::string::npos) << r.output;
    EXPECT_GE(drive.reads, static_cast<int>(SECTORS));
    // The copy went to a work file of its own, removed afterwards; the user's file stays.
    auto files = test::files_in(dir.path());
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(files["DISK.DSQ"], "the user's own image");
}

TEST(DecRx33, ContainerImageLeavesOnlyItself) {
    test::TempDir dir;
    std::string image = test::pattern_bytes(SECTORS * 512, 3);
    test::ImdWriter imd;
    imd.add_plain({image.begin(), image.end()}, 512, 10, 2, 40, 0, test::ImdMode::mfm300);
    imd.remove_sector(5, 1, 3);
    imd.write("RX33.IMD");
    auto r = test::run_flox({"--image=RX33.IMD", "--format=113"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_NE(r.output.find(NOTHING), std::string::npos);
    auto files = test::files_in(dir.path());
    files.erase("FLOX-DAMAGE.TXT");  // the missing sector, reported
    EXPECT_EQ(files.size(), 1u);
    EXPECT_TRUE(files.count("RX33.IMD"));
}

}  // namespace
