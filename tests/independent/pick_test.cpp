// Pick disks from the second writer, extracted and compared byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/pick_disk.h"
#include "independent/ranked_first.h"
#include "support.h"

namespace {

using pick_disk::File;

struct Case {
    const char* name;
    const char* format;
    std::function<pick_disk::Disk()> make;
};

class Pick : public ::testing::TestWithParam<Case> {};

TEST_P(Pick, ExtractsEveryFile) {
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
    // A disk with files on it is identified as what it is.
    if (!disk.expected.empty()) {
        // A disk that one file fills has no "EOF" sector, which the probe looks for.
        EXPECT_TRUE(test::ranked_first("in.img", GetParam().format, std::string(GetParam().name) == "full_144")) << "not identified";
    }
}

std::vector<File> names() {
    return {{"CUSTOMERS.D", "CUSTOMERS.pck", 3, 1},  // nine characters before the period
            {"A.B.C", "A.pck", 1, 2},             // the second period is dropped
            {"MEMO.TXT", "MEMO.pck", 20, 3},
            {"EMPTY", "EMPTY.pck", 0, 4},
            {std::string("AB\0CD", 5), "AB.pck", 2, 5},
            {"X Y+Z", "XYZ.pck", 1, 6}};
}

INSTANTIATE_TEST_SUITE_P(
    Disks, Pick,
    ::testing::Values(Case{"names_12", "112", [] { return pick_disk::write(2400, names()); }},
                      Case{"names_144", "326", [] { return pick_disk::write(2880, names()); }},
                      // The last file runs to the last sector of the disk with no "EOF".
                      Case{"full_12", "112", [] {
                          return pick_disk::write(2400, {{"FIRST", "FIRST.pck", 10, 7}, {"REST", "REST.pck", 2400 - 13, 8}}, true);
                      }},
                      Case{"full_144", "326", [] { return pick_disk::write(2880, {{"ALL", "ALL.pck", 2879, 9}}, true); }},
                      Case{"eof_first", "326", [] { return pick_disk::write(2880, {}); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
