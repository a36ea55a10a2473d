// VisioTexte disks from the second writer, extracted and compared byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/ranked_first.h"
#include "independent/visiotexte_disk.h"
#include "readers/sector_image.h"
#include "support.h"

namespace {

using namespace visiotexte_disk;

struct Case {
    const char* name;
    // Must start with a decimal number, since the test also passes it through stoi.
    const char* format;
    // Called inside the test body, so a layout error thrown by Writer surfaces in that case, not
    // during registration.
    std::function<Disk()> make;
};

class VisioTexte : public ::testing::TestWithParam<Case> {};

TEST_P(VisioTexte, ExtractsEveryDocument) {
    auto disk = GetParam().make();
    test::expect_disk_read_as(disk.image, disk.expected, GetParam().format);
    EXPECT_EQ(test::rebuilt_from_pieces(disk.image, std::stoi(GetParam().format), 256), test::sorted_contents(disk.expected));
}

// Gives the four fixed documents even when many is smaller; their pieces make eight directory
// entries.
std::vector<Document> documents(size_t many) {
    std::vector<Document> d = {{"DISK1", {{{1}}}, 1},
                               {"Lettre au client", {{{3}}, {{1, 2}}, {{5}}}, 2},    // three pieces
                               {"RAPPORT-87", {{{2}}, {{4}, true}, {{1}}}, 3},        // a piece that adds nothing
                               {"Liste", {{{10, 1, 7}}}, 4}};
    // Names must stay distinct once cut to eight letters and digits, or write throws; "Doc 12"
    // becomes Doc12.vtx.
    for (uint32_t i = 0; d.size() < many; ++i) d.push_back({"Doc " + std::to_string(i), {{{1 + static_cast<int>(i % 3)}}}, 10 + i});
    return d;
}

Disk make(bool dsdd, size_t many, size_t skip, uint8_t k, size_t in_record, size_t per_sector) {
    Writer w(dsdd);
    w.write(documents(many), skip, k, in_record, per_sector);
    return w.disk;
}

// In dsdd_continued, 60 documents make 64 entries: 5 in the directory record, then 31 and 28 in
// two continuation sectors. 31 is the most a sector takes, as 4 + 8 * 31 = 252 bytes.
INSTANTIATE_TEST_SUITE_P(
    Disks, VisioTexte,
    ::testing::Values(Case{"dsdd", "508", [] { return make(true, 4, 0, 0, 20, 31); }},
                      // Sectors without a directory record first, units passed over, continuation sectors.
                      Case{"dsdd_continued", "508", [] { return make(true, 60, 3, 2, 5, 31); }},
                      Case{"sssd", "509", [] { return make(false, 4, 0, 0, 20, 31); }},
                      Case{"sssd_continued", "509", [] { return make(false, 30, 2, 5, 1, 7); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
