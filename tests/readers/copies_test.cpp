// The name of a reordered copy, and a user's file of that name left alone.
#include <gtest/gtest.h>

#include "readers/copies.h"
#include "sector_image.h"

namespace {

TEST(ReorderedCopy, NameFromTheImage) {
    const struct {
        const char* image;
        const char* copy;
    } cases[] = {
        {"REPORT.IMG", "REPORT.ORD"},
        {"DISK.DSQ", "DISK.ORD"},
        {"/home/user/disks/SD.IMG", "SD.ORD"},
        {"NOEXT", "NOEXT.ORD"},
        {"my.disk.image", "my.disk.image.ORD"},
        {"/", "DISK.ORD"},
    };
    for (const auto& c : cases) EXPECT_EQ(ordered_copy_name(c.image), c.copy) << c.image;
}

// REPORT.ORD belongs to the user: the copy of REPORT.IMG goes elsewhere and is removed.
TEST(ReorderedCopy, NeverOverTheUsersFile) {
    test::TempDir dir;
    test::write_file("REPORT.ORD", std::string("mine"));
    test::write_file("REPORT.IMG", std::string(160 * 9 * 512, '\0'));
    auto r = test::run_flox({"--image=REPORT.IMG", "--format=504"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_EQ(test::read_file("REPORT.ORD"), "mine");
    auto out = test::files_in(".");
    EXPECT_EQ(out.size(), 2u);
}

}  // namespace
