// Rank Xerox 850/860 disks from the second writer, extracted and compared byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/rank_850_disk.h"
#include "independent/ranked_first.h"
#include "support.h"

namespace {

using rank_850_disk::Document;

std::string text(size_t size, uint32_t seed) {
    std::string t = test::pattern_bytes(size, seed);
    for (auto& c : t) c = static_cast<char>(0x20 + static_cast<uint8_t>(c) % 0x5F);
    return t;
}

struct Case {
    const char* name;
    std::function<rank_850_disk::Disk()> make;
};

class Rank850 : public ::testing::TestWithParam<Case> {};

TEST_P(Rank850, ExtractsEveryDocument) {
    test::TempDir dir;
    auto disk = GetParam().make();
    test::write_file(dir.path() / "in.img", disk.image);
    auto run = test::run_flox({"--image=in.img", "--format=503"});
    EXPECT_EQ(run.code, 0) << run.output;
    test::expect_files(test::files_made(dir), disk.expected);
    // A disk with files on it is identified as what it is.
    if (!disk.expected.empty()) {
        EXPECT_TRUE(test::ranked_first("in.img", "503")) << "not identified";
    }
}

rank_850_disk::Disk make(const std::vector<Document>& docs, size_t block_text = 504) {
    rank_850_disk::Writer w;
    w.write(docs, block_text);
    return w.disk;
}

INSTANTIATE_TEST_SUITE_P(
    Disks, Rank850,
    ::testing::Values(
        Case{"one_document", [] { return make({{"LETTER TO SMITH", {text(504, 1), text(100, 2)}}}); }},
        Case{"several", [] {
            return make({{"Minutes 12", {text(20, 3)}},
                         {"QUARTERLY REPORT 1987 FINAL", {text(504, 4), text(504, 5), text(1, 6)}},
                         {"+++", {text(300, 7)}},
                         {"NOTHING IN IT", {}}});
        }},
        // A map of maps; a block of another kind and a cell naming no sector add nothing.
        Case{"maps_of_maps", [] {
            Document a{"BOOK", {text(504, 8), text(200, 9), text(504, 10), text(3, 11)}, true};
            Document b{"NOTES", {text(50, 12), text(60, 13)}, false, true, true};
            return make({a, b});
        }},
        // Records that straddle directory blocks, many documents.
        Case{"split_directory", [] {
            std::vector<Document> docs;
            for (uint32_t i = 0; i < 30; ++i) docs.push_back({"DOC" + std::to_string(i), {text(10 + i * 13, 20 + i)}});
            return make(docs, 37);
        }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
