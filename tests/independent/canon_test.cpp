// Canon AP index and container files from the second writer, extracted and compared byte
// for byte: as host files, and for the AP81 on a 160 KB floppy image made by mtools.
#include <gtest/gtest.h>

#include <functional>

#include "independent/canon_files.h"
#include "support.h"

namespace {

using canon_files::Document;
using canon_files::Record;

// One parameter set: the format number handed to the program, and a maker that builds the index,
// the containers and the expected texts only when the test runs.
struct Case {
    const char* name;
    const char* format;
    std::function<canon_files::Files()> make;
};

class Canon : public ::testing::TestWithParam<Case> {};

// Erases the inputs by name from the files found in the directory, so that the rest can be
// compared with the expected ones. Erasing a name that is absent does nothing, so one list serves
// both the host and the floppy cases.
std::map<std::string, std::string> outputs(const test::TempDir& dir, const canon_files::Files& files) {
    auto made = test::files_made(dir);
    made.erase("AP89.INX");
    made.erase("floppy.img");
    for (const auto& [name, data] : files.containers) made.erase(name);
    return made;
}

TEST_P(Canon, ExtractsEveryDocument) {
    test::TempDir dir;
    auto files = GetParam().make();
    if (std::string(GetParam().format) == "406") {
        if (!test::have_tool("mformat") || !test::have_tool("mcopy")) GTEST_SKIP() << "mtools not installed";
        // The AP81 copies the first two files of the root directory: the index, then the container.
        test::write_file(dir.path() / "INX", files.index);
        test::write_file(dir.path() / "CON", files.containers.begin()->second);
        ASSERT_EQ(files.containers.size(), 1u);
        // The index must be copied before the container, since the order of copying gives the
        // order in the root directory. The container goes in under its own name, because the index
        // records refer to it.
        ASSERT_EQ(test::shell("mformat -C -f 160 -i floppy.img :: && mcopy -i floppy.img INX ::AP81.INX && mcopy -i floppy.img CON ::" +
                              files.containers.begin()->first),
                  0);
        // outputs() does not know these two working names, so they would be counted as extracted
        // files if they stayed.
        std::filesystem::remove(dir.path() / "INX");
        std::filesystem::remove(dir.path() / "CON");
        auto run = test::run_flox({"--image=floppy.img", "--format=406"});
        EXPECT_EQ(run.code, 0) << run.output;
        test::expect_files(outputs(dir, files), files.expected);
        return;
    }
    test::write_file(dir.path() / "AP89.INX", files.index);
    for (const auto& [name, data] : files.containers) test::write_file(dir.path() / name, data);
    auto run = test::run_flox({std::string("--format=") + GetParam().format}, "\n");  // Enter: AP89.INX
    EXPECT_EQ(run.code, 0) << run.output;
    test::expect_files(outputs(dir, files), files.expected);
}

// `text` is the most a record can hold, its size less the 8 header bytes: 504 of 512, or 120 of
// 128. With `many` at 4 or less only the fixed documents are returned.
std::vector<Document> documents(size_t text, size_t many) {
    std::vector<Document> d = {{"Brief 1.a", 0, {{true, text}}, 1},
                               {"Rapport", 0, {{true, text}, {false, 5}, {true, 1}, {true, text}}, 2},  // a record without TX
                               {"Autre", 1, {{true, 20}, {true, text}}, 3},                           // in the second container
                               {"Retour", 0, {{true, 7}}, 4}};
    // Counts stay within 1 to `text`: with 120, i = 4 gives five records of 1 + 148 % 120 = 29
    // bytes in container 0. The names must differ after kept_name(), or canon() throws.
    for (uint32_t i = 0; d.size() < many; ++i)
        d.push_back({"Doc " + std::to_string(i), i % 2, std::vector<Record>(1 + i % 5, Record{true, 1 + (37 * i) % text}), 10 + i});
    return d;
}

// AP 150: pages A, B and D of one title, another title between them.
std::vector<Document> pages() {
    // CONTRAT comes first, third and fifth, so its one output file is 100 + 120 + 30 + 120 = 370
    // bytes. AUTRE gives 129, as its middle record is not text.
    return {{"CONTRAT", 0, {{true, 100}, {true, 120}}, 1},
            {"NOTE", 0, {{true, 50}}, 2},
            {"CONTRAT", 0, {{true, 30}}, 3},
            {"AUTRE", 0, {{true, 120}, {false, 3}, {true, 9}}, 4},
            {"CONTRAT", 0, {{true, 120}}, 5}};
}

// Moves the documents of the second container into the first, as the floppy case asserts exactly
// one container.
std::vector<Document> one_container(std::vector<Document> d) {
    for (auto& doc : d) doc.container = 0;
    return d;
}

// The third argument of canon() hands out record numbers from the highest down, so those cases
// only pass if the chain is followed and not the physical order.
INSTANTIATE_TEST_SUITE_P(
    Files, Canon,
    ::testing::Values(Case{"ap89", "505", [] { return canon_files::canon(documents(504, 4), 512, false); }},
                      Case{"ap89_many", "505", [] { return canon_files::canon(documents(504, 30), 512, true); }},
                      Case{"ap4100", "506", [] { return canon_files::canon(documents(120, 4), 128, false); }},
                      Case{"ap4100_many", "506", [] { return canon_files::canon(documents(120, 40), 128, true); }},
                      Case{"ap150", "507", [] { return canon_files::canon(pages(), 128, true, true); }},
                      Case{"ap81", "406", [] { return canon_files::canon(one_container(documents(120, 12)), 128, true); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
