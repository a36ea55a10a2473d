// Raw copies: the destination typed at the prompt is the user's own path, honoured as typed
// and never put over an existing file.
#include <gtest/gtest.h>

#include <filesystem>

#include "imd_writer.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

class RawCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // A 720 KB disk as an ImageDisk container: raw copies read a drive or a container.
        test::ImdWriter w;
        w.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 9, 2, 80, 1, test::ImdMode::mfm250);
        fs::create_directories("work");
        fs::create_directories("backup");
        w.write("work/DISK.IMD");
        fs::current_path("work");
    }
    void TearDown() override { fs::current_path(dir.path()); }
    test::TempDir dir;
    std::string plain = test::pattern_bytes(737280, 3);
};

TEST_F(RawCopy, TypedDestinationsAreTakenAsTheUsersPaths) {
    test::write_file(dir.path() / "backup/taken.img", "the user's own");
    struct Case {
        std::vector<std::string> args;
        std::string typed;
        fs::path made;      // from the test's folder
        std::string said;   // in the output, when not empty
    };
    const std::vector<std::string> one = {"--image=DISK.IMD", "--format=520"};
    const Case cases[] = {
        {one, "../backup/typed.img", "backup/typed.img", ""},
        {one, "..\\backup\\dos.img", "backup/dos.img", ""},
        {one, (dir.path() / "backup/absolute.img").string(), "backup/absolute.img", ""},
        {one, "../backup/taken.img", "backup/taken.001", "The copy is in ../backup/taken.001 (../backup/taken.img exists)."},
        {one, "plain.img", "work/plain.img", ""},
        // Images that each get a folder of their own: a path starts where the user is, as the
        // answers of the other prompts do; a name alone goes into the image's folder.
        {{"--format=520", "--output=one", "DISK.IMD"}, "../backup/from-batch.img", "backup/from-batch.img", ""},
        {{"--format=520", "--output=two", "DISK.IMD"}, "ALONE.IMG", "work/two/DISK.IMD/ALONE.IMG", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto& args = c.args;
        auto r = test::run_flox(args, c.typed + "\n");
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_TRUE(test::read_file(dir.path() / c.made) == plain) << r.output;
        if (!c.said.empty()) {
            EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        }
    }
    EXPECT_EQ(test::read_file(dir.path() / "backup/taken.img"), "the user's own");
    // Nothing was made under a mended name.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("_backup"), std::string::npos) << e.path();
}

TEST_F(RawCopy, ADestinationThatCannotBeMadeIsRefusedWithTheReason) {
    struct Case {
        std::string typed;
        std::string message;
    } const cases[] = {
        {"../nowhere/x.img", "File opening error.../nowhere/x.img: No such file or directory"},
        {"../backup/", "File opening error.../backup/: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto r = test::run_flox({"--image=DISK.IMD", "--format=520"}, c.typed + "\n");
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "backup"));
}

}  // namespace
