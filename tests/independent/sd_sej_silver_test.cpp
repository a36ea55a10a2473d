// SD 380/385, SEJ and Silver Reed disks from the second writer, extracted and compared
// byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/ranked_first.h"
#include "independent/sd_sej_silver_disk.h"
#include "support.h"

namespace {

using namespace sd_sej_silver_disk;

// Runs one test body over several in-memory disks. Each case pairs a format number with a factory
// for the image and the files expected from it, and the body passes all three to
// test::expect_disk_read_as. The factory runs inside the test, so an exception from a fixture
// writer fails that case and not the registration of the suite. The helpers below supply the file
// lists.
struct Case {
    const char* name;
    const char* format;
    std::function<Disk()> make;
};

class SdSejSilver : public ::testing::TestWithParam<Case> {};

TEST_P(SdSejSilver, ExtractsEveryFile) {
    auto disk = GetParam().make();
    test::expect_disk_read_as(disk.image, disk.expected, GetParam().format);
}

// Starts with four fixed entries and pads up to `many`; a smaller `many` still gives all four.
// Padding ends in 10 + i, so it never repeats the 1 to 4 used above.
std::vector<FileSd> sd_files(size_t many) {
    std::vector<FileSd> f = {{"LETTRE", 3, 1}, {"RAPPORT ANNUEL 1987", 20, 2}, {"X-Y", 0, 3}, {"ABCDEFGH", 1, 4}};
    for (uint32_t i = 0; f.size() < many; ++i) f.push_back({"FILE " + std::to_string(i), 1 + i % 7, 10 + i});
    return f;
}

// Six fixed entries come first, so a call with 6 adds no padding and one with 20 adds F0 to F13.
std::vector<FileSej> sej_files(size_t many) {
    std::vector<FileSej> f = {{"LETTRE.TXT", 4, false, 1},
                              {"REPORT.SYS", 2, false, 2},  // the system's own, in any case
                              {"REPORT.sys", 2, false, 3},
                              {"REPORT", 1, false, 4},
                              {"GONE", 1, true, 5},         // an empty entry
                              {"A.SYS.DOC", 300, false, 6}};
    for (uint32_t i = 0; f.size() < many; ++i) f.push_back({"F" + std::to_string(i), 1 + i % 5, false, 10 + i});
    return f;
}

std::vector<FileSilver> silver_files(size_t many) {
    std::vector<FileSilver> f = {{"LETTER  TXT", 1, 0, 1}, {"LETTERS1TXT", 16, 0, 2}, {"A-B", 3, 0, 3}, {"DELETED DOC", 2, 0xE5, 4}};
    for (uint32_t i = 0; f.size() < many; ++i) f.push_back({"F" + std::to_string(i), 1 + i % 3, 0, 10 + i});
    return f;
}

// Names from the last lambda become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Disks, SdSejSilver,
    ::testing::Values(Case{"sd380", "504", [] { return sd380(sd_files(4)); }},
                      Case{"sd380_many", "504", [] { return sd380(sd_files(60)); }},
                      Case{"sej", "107", [] { return sej("DISQUE SEJ", sej_files(6), 0); }},
                      // The directory found after blocks that are not its start; two groups.
                      Case{"sej_two_groups", "107", [] { return sej("", sej_files(20), 3); }},
                      Case{"silver_reed", "401", [] { return silver_reed(silver_files(4), false); }},
                      Case{"silver_reed_scattered", "401", [] { return silver_reed(silver_files(40), true); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
