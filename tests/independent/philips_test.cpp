// Philips 5020/40 and VideoWriter disks from the second writer, extracted and compared byte
// for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/philips_disk.h"
#include "independent/ranked_first.h"
#include "readers/sector_image.h"
#include "support.h"

namespace {

using namespace philips_disk;

struct Case {
    const char* name;
    const char* format;
    std::function<Disk()> make;
};

class Philips : public ::testing::TestWithParam<Case> {};

TEST_P(Philips, ExtractsEveryDocument) {
    auto disk = GetParam().make();
    test::expect_disk_read_as(disk.image, disk.expected, GetParam().format);
    if (std::string(GetParam().format) == "103") {  // the VideoWriter's files begin with a record of their title
        EXPECT_EQ(test::rebuilt_from_pieces(disk.image, 103, 256), test::sorted_contents(disk.expected));
    }
}

std::vector<Document5020> docs_5020(size_t many) {
    std::vector<Document5020> d = {{"LETTRE", {1}, true, 1},
                                   {"RAPPORT 1987", {3, 126, 2}, true, 2},  // a full index sector
                                   {"NOTADOC", {}, false, 3},
                                   {"+-+", {5}, true, 4}};
    for (uint32_t i = 0; d.size() < many; ++i) d.push_back({"D" + std::to_string(i), {1 + i % 4}, true, 10 + i});
    return d;
}

std::vector<DocumentVW> docs_vw() {
    return {{"Lettre", {{1, 10}}, false, 1, 1},
            {"Rapport annuel 1987", {{3, 10}, {1, 255}, {31, 1}, {2, 128}, {1, 7}}, false, 1, 2},  // 5 groups: two allocation sectors
            {"Memo", {{2, 200}}, true, 1, 3},           // a title filled with blanks
            {"PROGRAMME", {{1, 50}}, false, 2, 4},      // not a document
            {"Fin", {{4, 1}, {4, 2}, {4, 3}, {4, 4}}, false, 1, 5}};  // exactly one allocation sector
}

INSTANTIATE_TEST_SUITE_P(
    Disks, Philips,
    ::testing::Values(Case{"p5020", "103", [] { return philips_5020(docs_5020(4), false); }},
                      // Directory cells out of order, many documents.
                      Case{"p5020_shuffled", "103", [] { return philips_5020(docs_5020(30), true); }},
                      Case{"videowriter", "308", [] { return videowriter(docs_vw()); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
