/*
 * Checks that open_file finds files by DOS name inside FAT12 floppy images and on a drive, and
 * treats names without a drive letter as host paths. The tests choose the source through the
 * shared run_state: image_mode with image_name for an image, drive for the fake floppy. These
 * fields must be set before the open, and the fixture resets them around each test. Later tests
 * damage an image byte by byte and open it again.
 */
#include <gtest/gtest.h>

#include "disk/sectors.h"
#include "dos_image.h"
#include "fake_drive.h"
#include "files/dos_drive.h"
#include "files/output_files.h"
#include "core/run_state.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

std::string contents(FileStream& stream) {
    std::string bytes(static_cast<size_t>(stream.size()), '\0');
    stream.read_at(0, bytes.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> image_bytes(const std::string& name) {
    std::string s = test::read_file(name);
    return {s.begin(), s.end()};
}

class DosDrive : public ::testing::Test {
protected:
    void SetUp() override { reset_program_state(); }
    void TearDown() override { reset_program_state(); }
    test::TempDir dir;
};

// Long enough to need a real cluster chain: 137 clusters of 512 bytes, or 69 of 1024. SMALL fits
// into a single cluster.
const std::string BIG = test::pattern_bytes(70000, 7);
const std::string SMALL = test::pattern_bytes(300, 8);

TEST_F(DosDrive, OpensFilesInsideAnImageWithoutRegardToCase) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    for (int kb : {360, 720, 1200, 1440}) {
        ASSERT_TRUE(test::make_dos_image("D.IMG", kb, {{"CONTROL.001", BIG}, {"DOCS\\LETTERS\\ROOT", SMALL}}));
        run_state.image_mode = 1;
        run_state.image_name = "D.IMG";
        auto a = open_file("A:\\CONTROL.001", "rb");
        EXPECT_EQ(contents(*a), BIG) << kb;
        // Drive letter, case and kind of slash make no difference: b: reaches the same image as
        // A:.
        auto b = open_file("b:docs/letters\\root", "rb");
        EXPECT_EQ(contents(*b), SMALL) << kb;
        EXPECT_EQ(b->mode(), FileStream::Mode::read_only);
        EXPECT_EQ(try_open_input("A:\\DOCS"), nullptr);  // a directory is no file
        EXPECT_EQ(try_open_input("A:\\MISSING.TXT"), nullptr);
        EXPECT_GT(free_space(1), 0u);
    }
}

TEST_F(DosDrive, WithoutAParameterBlockTheMediaByteChoosesTheLayout) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    for (int kb : {360, 720, 1200, 1440}) {
        ASSERT_TRUE(test::make_dos_image("D.IMG", kb, {{"FILE.TXT", BIG}}));
        auto image = image_bytes("D.IMG");
        // Bytes 11 to 35 hold the parameter block, including its own media byte at 21. What
        // remains to tell the sizes apart is the first byte of the FAT, in sector 1.
        std::fill(image.begin() + 11, image.begin() + 36, uint8_t{0});
        test::write_file("D.IMG", image);
        run_state.image_mode = 1;
        run_state.image_name = "D.IMG";
        EXPECT_EQ(contents(*open_file("A:FILE.TXT", "rb")), BIG) << kb;
    }
}

TEST_F(DosDrive, DriveModeReadsTheFloppy) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    ASSERT_TRUE(test::make_dos_image("D.IMG", 720, {{"ROOT", SMALL}, {"EWP-0000.001", BIG}}));
    auto& drive = test::install_fake_drive();
    drive.load_image(image_bytes("D.IMG"), 512, 9, 2, 1);
    run_state.drive = 0;
    EXPECT_EQ(contents(*open_file("A:\\ewp-0000.001", "rb")), BIG);
    EXPECT_EQ(contents(*open_file("A:ROOT", "rb")), SMALL);
    EXPECT_EQ(run_state.drive, 0);
    EXPECT_EQ(disk_geometry.sector_size, 0);  // the reader's geometry is left as it was
}

TEST_F(DosDrive, LoopingOrEscapingChainsEndTheFile) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    ASSERT_TRUE(test::make_dos_image("D.IMG", 1440, {{"A.TXT", BIG}}));
    auto image = image_bytes("D.IMG");
    // Cluster 2 points back to itself; the entry claims 4 GB.
    image[512 + 3] = 0x02;
    // Cluster 2 has the low half of this byte; the high half belongs to cluster 3 and must be
    // kept.
    image[512 + 4] = (image[512 + 4] & 0xF0);
    // One boot sector and two FATs of 9 sectors come before the root directory. In its first entry
    // the first cluster is at 26 and the length at 28.
    size_t root = 19 * 512;
    test::put32(image, root + 28, 0xFFFFFFFF);
    test::write_file("D.IMG", image);
    run_state.image_mode = 1;
    run_state.image_name = "D.IMG";
    auto a = open_file("A:A.TXT", "rb");
    // 2880 sectors less 1 boot, 18 FAT and 14 root sectors leave 2847 clusters, so a loop can give
    // no more than that.
    EXPECT_LE(a->size(), 2847u * 512);
    // A first cluster past the disk gives an empty file.
    test::put16(image, root + 26, 0xFF0);
    test::write_file("D.IMG", image);
    EXPECT_EQ(open_file("A:A.TXT", "rb")->size(), 0u);
}

TEST_F(DosDrive, OtherNamesAreHostPathsWithBackslashesAsSlashes) {
    std::filesystem::create_directory("sub");
    test::write_file("sub/x.txt", SMALL);
    EXPECT_EQ(contents(*open_file("sub\\x.txt", "rb")), SMALL);
    run_state.image_mode = 1;
    run_state.image_name = "NONE.IMG";
    try {
        open_file("A:X.TXT", "rb");
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(e.text, "File opening error.A:X.TXT");
    }
}

}  // namespace
