// Tanaka, Tandy, Thomson TO97 and Walther disks from the second writer, extracted and
// compared byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/ranked_first.h"
#include "independent/small_systems_disk.h"
#include "support.h"

namespace {

using namespace small_systems_disk;

// Checks four disk formats with one test body. Each case builds its image and expected files when
// the test runs, then has them compared under its format number. The list helpers mix entries
// chosen for edge cases with generated padding, and the cases reuse these lists with different
// layouts: packed, spaced, scattered or cut short by an end entry.
struct Case {
    const char* name;
    const char* format;
    std::function<Disk()> make;
};

class SmallSystems : public ::testing::TestWithParam<Case> {};

TEST_P(SmallSystems, ExtractsEveryFile) {
    auto disk = GetParam().make();
    test::expect_disk_read_as(disk.image, disk.expected, GetParam().format);
}

// The lengths sit on the 512-byte sector edges: 1, exactly 512, 513 and the 65535 maximum. Padding
// grows by 100 bytes a file from 7.
std::vector<FileTanaka> tanaka_files(size_t many) {
    std::vector<FileTanaka> f = {{"LETTRE.NC", 1000, 1}, {"LETTERSAB", 512, 2}, {"P1", 1, 3}, {"A B+C", 65535, 4}, {"O0001", 513, 5}};
    for (uint32_t i = 0; f.size() < many; ++i) f.push_back({"N" + std::to_string(i), 100 * i + 7, 10 + i});
    return f;
}

std::vector<FileTandy> tandy_files() {
    return {{"VOLUME", "LBL", 0, 0x08, 0, 1},   // the label: no file
            {"LETTER", "TXT", 3000, 0, 0, 2},   // two clusters, cut to its size
            {"OLD", "TXT", 100, 0, 0xE5, 3},    // deleted
            {"REPORT", "DOC", 2048, 0, 0, 4},
            {"ABCDEFGH", "BAS", 1, 0, 0, 5},
            {"BIG", "DAT", 100000, 0, 0, 6}};
}

// Fills up to 40 entries, which spread over three directory sectors. From F16 on, at 500 + 97 * 16
// = 2052 bytes, a padding file needs a second cluster.
std::vector<FileTandy> tandy_ended() {
    std::vector<FileTandy> f = tandy_files();
    for (uint32_t i = 0; f.size() < 40; ++i) f.push_back({"F" + std::to_string(i), "DAT", 500 + 97 * i, 0, 0, 10 + i});
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Disks, SmallSystems,
    ::testing::Values(Case{"tanaka", "315", [] { return tanaka(tanaka_files(5), 0); }},
                      Case{"tanaka_table_full", "315", [] { return tanaka(tanaka_files(31), 3); }},
                      Case{"tandy", "125", [] { return tandy(tandy_files(), false); }},
                      Case{"tandy_scattered", "125", [] { return tandy(tandy_ended(), true); }},
                      // An end entry in directory sector 6 ends the reader.
                      Case{"tandy_end_entry", "125", [] { return tandy(tandy_ended(), false, 20); }},
                      Case{"to97", "330", [] {
                          // LETTRE takes chunks 304, 288 and 272 with its end at 256, so RAPPORTS
                          // starts at 240. Its 12 characters are cut to 11, giving "RAPPORTS.DO".
                          return to97({{"LETTRE  TXT", 3, 1}, {"RAPPORTS DOC", 2, 2}}, {{"MEMO", 5, 3}, {"ABCDEFGHIJK", 1, 4}});
                      }},
                      // A file below the directory track that runs down to sector 0 and on from 336.
                      Case{"to97_wrap", "330", [] { return to97({{"FIRST", 10, 5}, {"WRAPS", 12, 6}}, {{"AFTER", 4, 7}}); }},
                      Case{"walther", "118", [] {
                          // Covers a file of two blocks, one that fills a block exactly, an entry
                          // that is no file and the longest length.
                          return walther({{"LETTRE", 5000, true, 1}, {"X-Y", 4096, true, 2}, {"NOFILE", 10, false, 3}, {"BIG", 65535, true, 4}}, false);
                      }},
                      Case{"walther_scattered", "118", [] {
                          std::vector<FileWalther> f;
                          // Lengths run from 1 to 7001, so files take one or two blocks, 95 of the
                          // 159 in all.
                          for (uint32_t i = 0; i < 70; ++i) f.push_back({"W" + std::to_string(i), 1 + 1000 * (i % 8), true, 10 + i});
                          return walther(f, true);
                      }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
