#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

namespace {

class DamageReport : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_tool("mformat")) GTEST_SKIP() << "mtools missing";
    }
    // A 1.44 MB image with A.BIN (clusters 2-11) and B.BIN (12-21); returns its bytes.
    std::string make_image() {
        test::write_file("A.BIN", test::pattern_bytes(5000, 1));
        test::write_file("B.BIN", test::pattern_bytes(5000, 2));
        EXPECT_EQ(test::shell("mformat -C -f 1440 -i disk.img :: && mcopy -i disk.img A.BIN B.BIN ::"), 0);
        return test::read_file("disk.img");
    }
    test::TempDir dir;
};

TEST_F(DamageReport, ImageCutShortNamesTheFileWhoseDataIsMissing) {
    std::string image = make_image();
    // Data of cluster n lies at sector 31 + n: B.BIN ends at sector 52; keep sectors up to 47.
    image.resize(48 * 512 + 100);
    test::write_file("short.img", image);
    auto r = test::run_flox({"--image=short.img", "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("Damaged: B.BIN, 5 sectors unreadable\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Damaged: A.BIN"), std::string::npos);
    std::string report = test::read_file("out/FLOX-DAMAGE.TXT");
    EXPECT_EQ(report, "B.BIN: sector 48 (past the end of the image); sector 49 (past the end of the image); "
                      "sector 50 (past the end of the image); sector 51 (past the end of the image); "
                      "sector 52 (past the end of the image)\n");
    // The report changes nothing that is written.
    EXPECT_EQ(test::read_file("out/A.BIN"), test::read_file("A.BIN"));
    EXPECT_EQ(test::read_file("out/B.BIN").size(), 5000u);
}

TEST_F(DamageReport, DirectoryHitIsChargedToTheDirectory) {
    std::string image = make_image();
    image.resize(25 * 512);  // the root directory runs from sector 19 to 32
    test::write_file("short.img", image);
    auto r = test::run_flox({"--image=short.img", "--format=516", "--output=out"});
    EXPECT_NE(r.output.find("Damaged: directory and labels, 8 sectors unreadable"), std::string::npos) << r.output;
}

TEST_F(DamageReport, CleanImageSaysNothingMore) {
    make_image();
    std::filesystem::create_directory("out");
    test::write_file("out/FLOX-DAMAGE.TXT", "an old report of the user's");
    auto r = test::run_flox({"--image=disk.img", "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output.find("Damaged"), std::string::npos);
    EXPECT_EQ(test::read_file("out/FLOX-DAMAGE.TXT"), "an old report of the user's");
    EXPECT_EQ(test::files_in("out").size(), 3u);
}

}  // namespace
