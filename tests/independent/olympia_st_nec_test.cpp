// Olympia ST, Brother Viewtxt and NEC 1.2 MB disks from the second writer, extracted and
// compared byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/olympia_st_nec_disk.h"
#include "independent/ranked_first.h"
#include "support.h"

namespace {

using namespace olympia_st_nec_disk;

// Runs one test body over a table of disks. Each case pairs a format with a function that builds
// the disk, and the test passes the image, the expected files and the format to the shared check.
// The disk is built inside the test, so an exception from a writer counts against that case alone.
struct Case {
    const char* name;
    const char* format;
    std::function<Disk()> make;
};

class OlympiaStNec : public ::testing::TestWithParam<Case> {};

TEST_P(OlympiaStNec, ExtractsEveryFile) {
    auto disk = GetParam().make();
    test::expect_disk_read_as(disk.image, disk.expected, GetParam().format);
}

// The fixed four cover a blank inside a name, a name cut to eight characters, one with nothing to
// keep, which comes out as "_", and a chain of 40 sectors. Fillers of 1 to 4 sectors follow; fewer
// than four documents cannot be had.
std::vector<Document> st_documents(size_t many) {
    std::vector<Document> d = {{"LETTER 1", 3, 1}, {"ANNUALREPO", 1, 2}, {"+++", 2, 3}, {"MEMO", 40, 4}};
    for (uint32_t i = 0; d.size() < many; ++i) d.push_back({"DOC" + std::to_string(i), 1 + i % 4, 10 + i});
    return d;
}

Disk nec_tree(bool scattered) {
    Nec n(scattered);
    // Its length of 0 is allowed because a root label returns before the length check.
    Node label{"NECDISK", "", 0, {}, false, 0x08};
    Node inner_label{"INLABEL", "", 77, {}, false, 0x28, false, 9};  // a label inside a subdirectory is a file
    std::vector<Node> many;
    // Lengths run from 100 to 3610 bytes, so these files take one to four clusters.
    for (uint32_t i = 0; i < 40; ++i) many.push_back({"S" + std::to_string(i), "TXT", 100 + 90 * i, {}, false, 0x20, false, 100 + i});
    std::vector<Node> root = {label,
                              {"LETTER", "TXT", 2048, {}, false, 0x20, false, 1},  // two whole clusters
                              {"NOEXT", "", 1500, {}, false, 0x20, false, 2},
                              {"OLD", "TXT", 10, {}, false, 0x20, true, 3},
                              {"DOCS", "", 0, {{"DEEP", "DAT", 5000, {}, false, 0x20, false, 4},
                                               {"SUB", "", 0, {{"DEEPER", "X", 1, {}, false, 0x20, false, 5}}, true},
                                               inner_label},
                               true},
                              {"MANY", "", 0, many, true},  // a subdirectory of two clusters
                              {"BIG", "BIN", 300000, {}, false, 0x01, false, 6}};
    n.write(root);
    return n.disk;
}

// The counts probe the 14-entry directory sectors: 4 fit in one, 14 fill it exactly, 15 spill one
// entry into the second and 40 reach a third.
INSTANTIATE_TEST_SUITE_P(
    Disks, OlympiaStNec,
    ::testing::Values(Case{"st", "402", [] { return olympia_st("st", st_documents(4), false); }},
                      Case{"etx10", "407", [] { return olympia_st("etx", st_documents(14), true); }},
                      Case{"st210", "211", [] { return olympia_st("st2", st_documents(15), false); }},
                      Case{"viewtxt", "213", [] { return olympia_st("vtx", st_documents(40), true); }},
                      Case{"nec", "124", [] { return nec_tree(false); }},
                      Case{"nec_scattered", "124", [] { return nec_tree(true); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
