// IBM System/36 diskettes from the second writer, extracted and compared byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/ibm36_disk.h"
#include "independent/ranked_first.h"
#include "support.h"

namespace {

struct Case {
    const char* name;
    const char* format;
    std::function<ibm36_disk::Disk()> make;
    bool unlabelled = false;
};

class Ibm36 : public ::testing::TestWithParam<Case> {};

TEST_P(Ibm36, CopiesTheDataArea) {
    test::TempDir dir;
    auto disk = GetParam().make();
    test::write_file(dir.path() / "in.img", disk.image);
    auto run = test::run_flox({"--image=in.img", std::string("--format=") + GetParam().format});
    // 3: the run found no file, or only the image's size says the disk is of this format
    // (the run then warns that it may not be).
    if (disk.expected.empty())
        EXPECT_EQ(run.code, 3) << run.output;
    else
        EXPECT_PRED1(test::ended_cleanly, run.code) << run.output;
    test::expect_files(test::files_made(dir), disk.expected);
    // Without a label only the size tells the disk.
    EXPECT_TRUE(test::ranked_first("in.img", GetParam().format, GetParam().unlabelled)) << "not identified";
}

INSTANTIATE_TEST_SUITE_P(
    Disks, Ibm36,
    ::testing::Values(Case{"s128", "126", [] { return ibm36_disk::ibm36(128, "PAYROLL1", 100); }},
                      Case{"s256", "127", [] { return ibm36_disk::ibm36(256, std::string("DATA\0\0\0\0", 8), 26 * 2 * 3 + 5); }},
                      Case{"s512", "128", [] { return ibm36_disk::ibm36(512, "", 1); }, true},
                      Case{"s1024", "129", [] { return ibm36_disk::ibm36(1024, "INVOICES", 8 * 2 * 10); }},
                      // No end mark: up to the last cylinder.
                      Case{"s256_full", "127", [] { return ibm36_disk::ibm36(256, "FULLDISK", 76 * 2 * 26); }},
                      // The mark in cylinder 1's first sector: an empty file.
                      Case{"s512_empty", "128", [] { return ibm36_disk::ibm36(512, "NOTHING", 0); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
