// Collections of disks: listing without writing, several images in one run, the manifest
// checked against the files on disk, the progress line on a terminal only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/run_state.h"
#include "dos_image.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using test::run_flox;

const std::vector<std::pair<std::string, std::string>> FILES_A = {
    {"LETTER.TXT", test::pattern_bytes(7000, 1)},
    {"DATA.BIN", test::pattern_bytes(1, 2)},
    {"SUB\\NOTES.TXT", test::pattern_bytes(20000, 3)},
};
const std::vector<std::pair<std::string, std::string>> FILES_B = {
    {"LETTER.TXT", test::pattern_bytes(3000, 4)},  // the same name as on A: never mixed
};

// Every regular file below dir, by path relative to it.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = test::read_file(e.path());
    return files;
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
    return names;
}

// The hex SHA-256 of a file, by coreutils: not the code under test.
std::string sha256sum(const fs::path& file) {
    std::string out = "sha.tmp";
    if (test::shell("sha256sum " + test::sh_quote(file.string()) + " > " + out) != 0) return "?";
    std::string line = test::read_file(out);
    fs::remove(out);
    return line.substr(0, 64);
}

std::string unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// "  size  path" lines of a listing, path to size.
std::map<std::string, std::string> listed(const std::string& output) {
    std::map<std::string, std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string size, path;
        if (!(words >> size >> path) || size.find_first_not_of("0123456789") != std::string::npos) continue;
        lines[path] = line;
    }
    return lines;
}

class Collections : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_mtools()) GTEST_SKIP() << "mtools not installed";
        fs::create_directory("in");
        ASSERT_TRUE(test::make_dos_image("in/A.IMG", 1440, FILES_A));
        ASSERT_TRUE(test::make_dos_image("in/B.IMG", 1440, FILES_B));
    }
    test::TempDir dir;
};

TEST_F(Collections, ListingNamesEveryFileAsExtractionWouldAndWritesNothing) {
    auto before = entries(dir.path());
    auto r = run_flox({"--format=516", "--list-files", "--manifest=list.json", "--image=in/A.IMG"});
    EXPECT_EQ(r.code, 0) << r.output;
    before.insert("list.json");
    EXPECT_EQ(entries(dir.path()), before);  // no file, no folder, no damage report
    auto list = listed(r.output);
    // Only the list is on standard output; the reader's lines went to standard error.
    EXPECT_EQ(list.size(), 3u) << r.output;
    EXPECT_EQ(r.output.find("Extracting"), std::string::npos);

    auto x = run_flox({"--format=516", "--image=in/A.IMG", "--output=out"});
    ASSERT_EQ(x.code, 0);
    auto extracted = tree(dir.path() / "out");
    ASSERT_EQ(extracted.size(), list.size());
    for (const auto& [path, data] : extracted) {
        ASSERT_TRUE(list.count(path)) << path << " not listed:\n" << r.output;
        EXPECT_EQ(list[path].find(std::to_string(data.size()) + "  " + path), list[path].find_first_not_of(' '));
        EXPECT_EQ(list[path].find("unreadable"), std::string::npos);
    }
    // The listing's manifest holds the hashes of what the extraction made.
    auto doc = nlohmann::json::parse(test::read_file("list.json"));
    ASSERT_EQ(doc["images"].size(), 1u);
    EXPECT_EQ(doc["images"][0]["files"].size(), extracted.size());
    for (const auto& f : doc["images"][0]["files"])
        EXPECT_EQ(f["sha256"], sha256sum(dir.path() / "out" / std::string(f["path"]))) << f["path"];
}

TEST_F(Collections, ListingMarksTheFileThatHoldsUnreadableSectors) {
    // The image ends inside NOTES.TXT (the last file written): its tail is not on the image.
    std::string image = test::read_file("in/A.IMG");
    size_t notes = image.find(FILES_A[2].second.substr(0, 64));
    ASSERT_NE(notes, std::string::npos);
    test::write_file("in/SHORT.IMG", image.substr(0, notes + 8192));
    auto r = run_flox({"--format=516", "--list-files", "in/SHORT.IMG"});
    auto list = listed(r.output);
    ASSERT_TRUE(list.count("SUB/NOTES.TXT")) << r.output;
    // Which kind of damage, and how much: the image ends 8192 bytes into the file's 20000.
    EXPECT_NE(list["SUB/NOTES.TXT"].find("  (24 sectors unreadable)"), std::string::npos) << list["SUB/NOTES.TXT"];
    EXPECT_EQ(list["LETTER.TXT"].find("unreadable"), std::string::npos);
    EXPECT_NE(r.output.find("SHORT.IMG: 3 files, 27001 bytes, 1 damaged file"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists("FLOX-DAMAGE.TXT"));
    EXPECT_FALSE(fs::exists("in/FLOX-DAMAGE.TXT"));
}

TEST_F(Collections, ListingAnswersPromptsAndKeepsWorkFilesPrivate) {
    if (!test::have_tool("tar")) GTEST_SKIP() << "tar not installed";
    // A tar archive over two disks: the second is asked for at the prompt.
    fs::create_directory("m");
    test::write_file("m/first.bin", test::pattern_bytes(300000, 5));
    test::write_file("m/across.bin", test::pattern_bytes(600000, 6));
    ASSERT_EQ(test::shell("cd m && tar --format=ustar -cf ../all.tar first.bin across.bin"), 0);
    std::string archive = test::read_file("all.tar");
    archive.resize(2 * 1440 * 512, '\0');
    test::write_file("in/T1.IMG", archive.substr(0, 1440 * 512));
    test::write_file("in/T2.IMG", archive.substr(1440 * 512));
    fs::create_directory("tmp");
    ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    auto before = entries(dir.path());
    auto r = run_flox({"--format=318", "--list-files", "--image=in/T1.IMG"}, "in/T2.IMG\n");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(r.code, 0);
    auto list = listed(r.output);
    ASSERT_EQ(list.size(), 2u) << r.output;
    EXPECT_NE(list.begin()->second.find("600000  across"), std::string::npos) << r.output;
    EXPECT_EQ(entries(dir.path()), before);
    // Extracting into the image's folder, the answer is still taken from where the user is.
    r = run_flox({"--format=318", "--output=out", "in/T1.IMG"}, "in/T2.IMG\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file("out/T1.IMG/across.bin"), test::read_file("m/across.bin"));
    fs::remove_all("out");

    // A reader that works on a reordered work copy: the copy lives in a private folder, gone after.
    ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    test::write_file("in/SR.IMG", std::string(80 * 5120, '\0'));
    before = entries(dir.path());
    r = run_flox({"--format=401", "--list-files", "in/SR.IMG"});
    ::unsetenv("TMPDIR");
    EXPECT_EQ(r.code, SHORT_OUTPUT_EXIT);  // a blank disk: nothing found
    EXPECT_EQ(entries(dir.path()), before);
}

// The Amstrad PCW reader writes whole records and then cuts the file to its exact length:
// the listing's hash is still that of the file an extraction makes.
TEST_F(Collections, ListingHashesAFileCutAfterItWasWritten) {
    if (!test::have_tool("mkfs.cpm") || !test::have_tool("cpmcp")) GTEST_SKIP() << "cpmtools missing";
    fs::create_directory("tool");
    test::write_file("tool/SHORT.DAT", test::pattern_bytes(1000, 12));
    ASSERT_EQ(test::shell("cd tool && mkfs.cpm -f cf2dd D.IMG && cpmcp -f cf2dd D.IMG SHORT.DAT 0:"), 0);
    fs::resize_file("tool/D.IMG", 1440 * 512);
    auto r = run_flox({"--format=324", "--list-files", "--manifest=l.json", "tool/D.IMG"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;  // the PCW probe may not know this disk
    auto doc = nlohmann::json::parse(test::read_file("l.json"));
    ASSERT_EQ(doc["images"][0]["files"].size(), 1u) << r.output;
    const auto& f = doc["images"][0]["files"][0];
    EXPECT_EQ(f["size"], 1000);
    EXPECT_EQ(f["sha256"], sha256sum("tool/SHORT.DAT"));
}

TEST_F(Collections, SeveralImagesEachIntoItsOwnFolderAfterAFailure) {
    fs::create_directory("in/FOLDER.IMG");  // opens as no image: a fatal error for that image only
    auto r = run_flox({"--format=516", "--output=out", "in/A.IMG", "in/FOLDER.IMG", "in/MISSING.IMG", "in/B.IMG"});
    EXPECT_EQ(r.code, 1) << r.output;  // two of four failed, after all were tried
    for (const auto& [name, data] : FILES_A) {
        std::string path = name == "SUB\\NOTES.TXT" ? "SUB/NOTES.TXT" : name;
        EXPECT_EQ(test::read_file(dir.path() / "out/A.IMG" / path), data) << path;
    }
    EXPECT_EQ(tree(dir.path() / "out/B.IMG"), (std::map<std::string, std::string>{{"LETTER.TXT", FILES_B[0].second}}));
    EXPECT_FALSE(fs::exists("out/MISSING.IMG"));
    EXPECT_NE(r.output.find("in/A.IMG -> out/A.IMG: 3 files, 27001 bytes, 0 damaged files\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("in/B.IMG -> out/B.IMG: 1 file, 3000 bytes, 0 damaged files\n"), std::string::npos);
    // Refused before anything is made: no empty folder is left for it.
    EXPECT_NE(r.output.find("in/FOLDER.IMG: 0 files, 0 bytes, 0 damaged files, FAILED"), std::string::npos);
    EXPECT_FALSE(fs::exists("out/FOLDER.IMG"));
    EXPECT_NE(r.output.find("in/MISSING.IMG: 0 files, 0 bytes, 0 damaged files, FAILED"), std::string::npos);

    // Again: new folders with a counter, the first run's files untouched.
    test::write_file("out/B.IMG/LETTER.TXT", "the user's own");
    r = run_flox({"--format=516", "--output=out", "in/B.IMG"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(test::read_file("out/B.IMG/LETTER.TXT"), "the user's own");
    EXPECT_EQ(test::read_file("out/B.IMG.001/LETTER.TXT"), FILES_B[0].second);
}

TEST_F(Collections, APlainArgumentIsAnImageOnlyWithGnuOptions) {
    // The DOS form reads it as a drive (entry 500 is the empty entry: nothing is read).
    auto r = run_flox({"in/A.IMG", "/500"});
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(fs::exists("A.IMG"));
    r = run_flox({"--format", "516", "in/A.IMG", "B:"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file("A.IMG/LETTER.TXT"), FILES_A[0].second);
    EXPECT_FALSE(fs::exists("B:"));
}

TEST_F(Collections, ManifestMatchesTheFilesOnDisk) {
    std::string image = test::read_file("in/A.IMG");
    size_t notes = image.find(FILES_A[2].second.substr(0, 64));
    test::write_file("in/SHORT.IMG", image.substr(0, notes + 8192));
    test::write_file("run.json", "the user's own");
    auto refused = run_flox({"--format=516", "--output=out", "--manifest=run.json", "in/A.IMG"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(test::read_file("run.json"), "the user's own");
    EXPECT_FALSE(fs::exists("out"));

    auto r = run_flox({"--format=516", "--output=out", "--manifest=m.json", "in/A.IMG", "in/SHORT.IMG", "in/B.IMG"});
    EXPECT_EQ(r.code, SHORT_OUTPUT_EXIT) << r.output;  // a damaged file
    auto doc = nlohmann::json::parse(test::read_file("m.json"));
    ASSERT_EQ(doc["images"].size(), 3u);
    size_t checked = 0;
    for (const auto& img : doc["images"]) {
        std::string path = img["path"];
        EXPECT_EQ(img["entry"], "516");
        EXPECT_EQ(img["status"], "ok");
        EXPECT_EQ(img["size"], fs::file_size(path));
        EXPECT_EQ(img["sha256"], sha256sum(path));
        fs::path folder = dir.path() / "out" / std::string(img["output"]);
        std::set<std::string> in_manifest;
        for (const auto& f : img["files"]) {
            std::string rel = f["path"];
            in_manifest.insert(rel);
            EXPECT_EQ(f["size"], fs::file_size(folder / rel)) << rel;
            EXPECT_EQ(f["sha256"], sha256sum(folder / rel)) << rel;
            EXPECT_EQ(unhex(f["stored_name"]), fs::path(rel).filename().string());
            bool damaged = path == "in/SHORT.IMG" && rel == "SUB/NOTES.TXT";
            EXPECT_EQ(f["damage"].empty(), !damaged) << rel;
            if (damaged) {
                EXPECT_NE(std::string(f["damage"][0]).find("past the end of the image"), std::string::npos);
            }
            ++checked;
        }
        // Every file made is in the manifest (the damage report is the manifest's "damage").
        for (const auto& [rel, data] : tree(folder))
            EXPECT_TRUE(rel == "FLOX-DAMAGE.TXT" || in_manifest.count(rel)) << rel;
    }
    EXPECT_EQ(checked, 7u);
}

TEST_F(Collections, ManifestRecordsAFailedImageWithItsMessage) {
    // A DOS disk is not a Canon AP81 disk: the reader ends with a French message in code page 437.
    auto r = run_flox({"--format=406", "--output=out", "--manifest=m.json", "in/A.IMG"});
    EXPECT_EQ(r.code, 1);
    auto doc = nlohmann::json::parse(test::read_file("m.json"));
    ASSERT_EQ(doc["images"].size(), 1u);
    EXPECT_EQ(doc["images"][0]["status"], "failed");
    EXPECT_EQ(doc["images"][0]["error"], "Le format n'est pas celui sp\u00e9cifi\u00e9.");
}

TEST_F(Collections, ProgressOnlyOnATerminal) {
    if (!test::have_tool("script")) GTEST_SKIP() << "script not installed";
    std::string flox = test::sh_quote(FLOX_BINARY);
    std::string run = flox + " --format=516 --output=out in/A.IMG in/B.IMG";
    // script gives the program a terminal for its standard error (and output).
    ASSERT_EQ(test::shell("script -qec " + test::sh_quote(run + " >/dev/null") + " /dev/null > tty.log"), 0);
    std::string tty = test::read_file("tty.log");
    EXPECT_NE(tty.find("image 1 of 2"), std::string::npos) << tty;
    EXPECT_NE(tty.find("image 2 of 2, 4 files"), std::string::npos) << tty;
    ASSERT_EQ(test::shell(run + " > out.log 2> err.log"), 0);
    EXPECT_EQ(test::read_file("err.log"), "");
}

}  // namespace
