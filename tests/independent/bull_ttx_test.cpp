// Bull TTX 35 and TTX 80/90 disks from the second writer, extracted and compared byte for
// byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/bull_ttx_disk.h"
#include "independent/ranked_first.h"
#include "support.h"

namespace {

using namespace bull_ttx_disk;

struct Case {
    const char* name;
    const char* format;
    std::function<Disk()> make;
};

class BullTtx : public ::testing::TestWithParam<Case> {};

TEST_P(BullTtx, ExtractsEveryFile) {
    auto disk = GetParam().make();
    test::expect_disk_read_as(disk.image, disk.expected, GetParam().format);
}

Disk ttx35_disk(size_t many) {
    Ttx35 t;
    std::vector<Document35> docs = {
        {"LETTRE", {{{4}, 1016}}, 'D', 1},           // one kilobyte, its trailer left out
        {"RAPPORT", {{{8}, 2000}}, 'D', 2},          // 1024 + 976
        {"PROG", {{{4}, 10}}, 'P', 3},               // not a document
        {"LONG", {{{8, 4, 12}, 5000}}, 'D', 4},      // a chain of three extents
        {"TWO", {{{4}, 100}, {{8, 4}, 3000, true}}, 'D', 5},  // two chains, the second starting before the descriptor
        {"A-B C", {{{4}, 1}}, 'D', 6},               // a blank ends the name
        {"SHORT", {{{12}, 1500}}, 'D', 7}};          // the count ends before the extent does
    for (uint32_t i = 0; docs.size() < many; ++i) docs.push_back({"N" + std::to_string(i), {{{4}, 500 + i}}, 'D', 10 + i});
    t.write("DISQUE 35", docs);
    return t.disk;
}

INSTANTIATE_TEST_SUITE_P(
    Disks, BullTtx,
    ::testing::Values(Case{"ttx35", "104", [] { return ttx35_disk(7); }},
                      // Both name tables.
                      Case{"ttx35_full_directory", "104", [] { return ttx35_disk(63); }},
                      Case{"ttx80_single", "502", [] {
                          return ttx80({{{"LETTERTOJOHN", 3, 1}, {"LETTERS", 1, 2}, {"EIGHTLET", 2, 3}, {"++", 1, 4}, {"A.B-C", 128, 5}}}, false);
                      }},
                      Case{"ttx80_listed", "502", [] {
                          std::vector<std::vector<Document80>> dirs;
                          for (uint32_t d = 0; d < 11; ++d) {
                              std::vector<Document80> docs;
                              for (uint32_t i = 0; i < (d == 3 ? 10u : 2u); ++i)
                                  docs.push_back({"D" + std::to_string(d) + "F" + std::to_string(i) + " REMARK", 1 + (d + i) % 5, 10 * d + i});
                              dirs.push_back(docs);
                          }
                          return ttx80(dirs, true);
                      }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
