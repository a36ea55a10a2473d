// SMO M-France and Wordplex S9 disks from the second writer, extracted and compared byte
// for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/ranked_first.h"
#include "independent/smo_disk.h"
#include "support.h"

namespace {

using namespace smo_disk;

struct Case {
    const char* name;
    const char* format;
    std::function<Disk()> make;
};

class Smo : public ::testing::TestWithParam<Case> {};

TEST_P(Smo, ExtractsEveryFile) {
    auto disk = GetParam().make();
    test::expect_disk_read_as(disk.image, disk.expected, GetParam().format);
}

std::vector<MFile> mfrance_files(size_t many) {
    std::vector<MFile> f = {{"LETTRE", {1000}, 62, false, 1},
                            {"AB/CD", {0, 257, 256}, 62, false, 2},  // "/" ends the name; an extent of 0 bytes is a sector
                            {"\xC1\xC2\xC3", {10}, 62, false, 3},   // bit 7 cleared: ABC
                            {"MANYEXT", std::vector<size_t>(70, 300), 62, true, 4},  // two map sectors
                            {"SMALLMAP", {512, 1, 2, 3}, 1, true, 5}};               // a map sector an extent
    for (uint32_t i = 0; f.size() < many; ++i) f.push_back({"N" + std::to_string(i), {100 + 50 * i}, 62, false, 10 + i});
    return f;
}

Disk mfrance(bool mf4, size_t many, size_t per_sector, bool first_zero) {
    MFrance m(mf4);
    m.write("BUREAU", mfrance_files(many), per_sector, first_zero);
    return m.disk;
}

WDocument doc(const std::string& name, std::vector<WBlock> blocks, uint32_t seed, uint8_t kind = 8) {
    return {name, std::move(blocks), kind, seed};
}

// Documents without end marks, then one sector whose last document has one: the directory
// ends after that sector.
Disk wordplex_disk(bool scattered) {
    std::vector<WDocument> first = {doc("MEMO", {{}, {2}, {}}, 1),     // a mark in the second block only
                                    doc("PROG", {{}}, 2, 3),          // not a document
                                    doc("A/B", {{0}}, 3)};
    while (first.size() < 11) first.push_back(doc("D" + std::to_string(first.size()), {{}, {}}, 10 + static_cast<uint32_t>(first.size())));
    first.push_back(doc("UNMARKED", {{}, {}, {}, {}}, 30));
    std::vector<WDocument> second = {doc("SECOND", {{}}, 40), doc("LASTMARK", {{}, {5}}, 41)};
    while (second.size() < 12) second.push_back(doc("S" + std::to_string(second.size()), {{}}, 50 + static_cast<uint32_t>(second.size())));
    second.back().blocks = {{1}};
    std::vector<WDocument> third = {doc("NEVER", {{}}, 60)};
    return wordplex("WORDPLEX", {first, second, third}, scattered);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, Smo,
    ::testing::Values(Case{"mf4", "117", [] { return mfrance(true, 5, 12, false); }},
                      // A directory chain of three sectors, the first entry's name beginning with 0.
                      Case{"mf4_chain", "117", [] { return mfrance(true, 30, 11, true); }},
                      Case{"mf2", "204", [] { return mfrance(false, 12, 12, false); }},
                      Case{"mf3", "205", [] { return mfrance(false, 7, 12, true); }},
                      Case{"wordplex", "206", [] { return wordplex_disk(false); }},
                      Case{"wordplex_scattered", "206", [] { return wordplex_disk(true); }},
                      Case{"wordplex_no_label", "206", [] { return wordplex("", {{doc("ONLY", {{}, {3}}, 70)}}); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
