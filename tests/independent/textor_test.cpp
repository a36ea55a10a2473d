// Textor 2/3 index and container files from the second writer, extracted and compared byte
// for byte: as host files, and from an MS-DOS floppy image made by mtools.
#include <gtest/gtest.h>

#include <functional>

#include "independent/textor_files.h"
#include "support.h"

namespace {

using textor_files::Document;

struct Case {
    const char* name;
    std::function<textor_files::Files()> make;
};

class Textor : public ::testing::TestWithParam<Case> {};

std::map<std::string, std::string> made_without_inputs(const test::TempDir& dir) {
    auto made = test::files_made(dir);
    made.erase("TEXTOR.TEX");
    made.erase("TEXTOR.LIG");
    made.erase("floppy.img");
    return made;
}

TEST_P(Textor, ExtractsEveryDocumentFromHostFiles) {
    test::TempDir dir;
    auto files = GetParam().make();
    test::write_file(dir.path() / "TEXTOR.TEX", files.index);
    test::write_file(dir.path() / "TEXTOR.LIG", files.container);
    auto run = test::run_flox({"--format=501"}, "\n\n");  // Enter at both prompts: the default names
    EXPECT_EQ(run.code, 0) << run.output;
    test::expect_files(made_without_inputs(dir), files.expected);
}

TEST_P(Textor, ExtractsEveryDocumentFromAFloppyImage) {
    if (!test::have_tool("mformat") || !test::have_tool("mcopy")) GTEST_SKIP() << "mtools not installed";
    test::TempDir dir;
    auto files = GetParam().make();
    if (files.container.size() > 1000000) GTEST_SKIP() << "larger than a floppy";
    test::write_file(dir.path() / "TEX", files.index);
    test::write_file(dir.path() / "LIG", files.container);
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i floppy.img :: && mcopy -i floppy.img TEX ::TEXTOR.TEX && mcopy -i floppy.img LIG ::TEXTOR.LIG"), 0);
    std::filesystem::remove(dir.path() / "TEX");
    std::filesystem::remove(dir.path() / "LIG");
    auto run = test::run_flox({"--format=501", "/F:floppy.img"}, "A:TEXTOR.TEX\nA:TEXTOR.LIG\n");
    EXPECT_EQ(run.code, 0) << run.output;
    test::expect_files(made_without_inputs(dir), files.expected);
}

std::vector<Document> documents(size_t many) {
    std::vector<Document> d = {{"", 1, 0, true},                          // empty slots first
                               {"OLD", 2, 0, true},                       // a negative first record
                               {"Lettre \x85 M. Dupont", 3, 1},           // LettreMD, the whole name in the record
                               {"ONE", 1, 2},
                               {"Rapport annuel 1987 (version finale)", 40, 3}};
    for (uint32_t i = 0; d.size() < many; ++i) d.push_back({"Doc " + std::to_string(i), 1 + i % 6, 10 + i});
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Textor,
    ::testing::Values(Case{"plain", [] { return textor_files::textor(documents(5), false); }},
                      Case{"scattered", [] { return textor_files::textor(documents(60), true); }},
                      // Records numbered from 256 on, the first ones filler.
                      Case{"high_records", [] { return textor_files::textor(documents(8), false, 256); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
