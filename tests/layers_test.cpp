// The layers of src/ point down: platform 0, core 1, disk 2, files 3, readers 4, shell 5
// (main.cpp on top). An include of a higher layer fails here, naming the file and the line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> LAYERS = {
    {"platform", 0}, {"core", 1}, {"disk", 2}, {"files", 3}, {"readers", 4}, {"shell", 5},
};

TEST(Layers, EveryIncludePointsDownTheLayers) {
    const fs::path src = fs::path(FLOX_SOURCE_DIR) / "src";
    const std::regex include(R"(^\s*#\s*include\s+"([^"/]+)/[^"]+")");
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        const fs::path relative = fs::relative(e.path(), src);
        if (relative == "main.cpp") continue;  // the top: it may include anything
        const std::string dir = relative.begin()->string();
        auto from = LAYERS.find(dir);
        ASSERT_NE(from, LAYERS.end()) << "src/" << dir << " has no layer: add it to this test and the README";
        ++files;
        std::ifstream in(e.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            auto to = LAYERS.find(m[1].str());
            ASSERT_NE(to, LAYERS.end()) << "src/" << relative.string() << ":" << number << " includes an unknown layer";
            EXPECT_LE(to->second, from->second)
                << "src/" << relative.string() << ":" << number << " includes " << m[1].str() << "/, a higher layer";
        }
    }
    EXPECT_GT(files, 50);
}

}  // namespace

namespace {

// A reader gets what it needs through its context (readers/reader_context.h): no reader
// file names the run's state, the drive layer's geometry or its parameter table itself.
TEST(Layers, ReadersReachForNothingButTheirContext) {
    const fs::path readers = fs::path(FLOX_SOURCE_DIR) / "src" / "readers";
    const std::regex global(R"(\b(run_state|disk_geometry|parameter_table|media_state_byte)\b|core/run_state\.h)");
    int files = 0;
    for (const auto& e : fs::directory_iterator(readers)) {
        if (e.path().extension() != ".cpp" && e.path().filename() != "copies.h" && e.path().filename() != "rank_850.h")
            continue;
        ++files;
        std::ifstream in(e.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string code = line.substr(0, line.find("//"));
            EXPECT_FALSE(std::regex_search(code, global)) << e.path().filename().string() << ":" << number << ": " << line;
        }
    }
    EXPECT_GT(files, 40);
}

}  // namespace
