// Runs that scripts can trust: absolute image paths, the exit codes, the manifest that is
// whole or absent, the break question on the terminal, the manifest on standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "core/run_state.h"
#include "dos_image.h"
#include "imd_writer.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using test::run_flox;

struct Captured {
    int code;
    std::string out, err;
};

Captured run_binary(const std::string& args) {
    int status = test::shell(std::string(FLOX_BINARY) + " " + args + " </dev/null >out.txt 2>err.txt");
    return {status, test::read_file("out.txt"), test::read_file("err.txt")};
}

const std::vector<std::pair<std::string, std::string>> FILES = {
    {"LETTER.TXT", test::pattern_bytes(7000, 1)},
    {"DATA.BIN", test::pattern_bytes(3000, 2)},
};

class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_mtools()) GTEST_SKIP() << "mtools not installed";
        fs::create_directory("in");
        ASSERT_TRUE(test::make_dos_image("in/A.IMG", 1440, FILES));
        ASSERT_TRUE(test::make_dos_image("in/B.IMG", 1440, {{"ONE.TXT", "one"}}));
        a = (dir.path() / "in/A.IMG").string();
        b = (dir.path() / "in/B.IMG").string();
    }
    test::TempDir dir;
    std::string a, b;
};

// An argument that begins with "/" and holds another "/" is a path, as a shell's glob gives
// it, in every form that takes images; after "--" every word is an image.
TEST_F(Batch, AbsolutePathsAreImagesInEveryForm) {
    auto r = run_flox({"--format=516", "--output=out", a, b});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file("out/A.IMG/LETTER.TXT"), FILES[0].second);
    EXPECT_EQ(test::read_file("out/B.IMG/ONE.TXT"), "one");

    r = run_flox({"--format=516", "--list-files", a});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("      7000  LETTER.TXT"), std::string::npos) << r.output;

    r = run_flox({"--format=516", "--output=m", "--manifest=m.json", a});
    EXPECT_EQ(r.code, 0) << r.output;
    auto doc = nlohmann::json::parse(test::read_file("m.json"));
    ASSERT_EQ(doc["images"].size(), 1u);
    EXPECT_EQ(doc["images"][0]["path"], a);
    EXPECT_EQ(doc["images"][0]["files"].size(), 2u);

    r = run_flox({"--format=516", "--output=dashes", "--", b});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file("dashes/B.IMG/ONE.TXT"), "one");

    // The DOS switches keep their meaning, a path after their separator included.
    r = run_flox({"A:", "/516", "/F:" + b, "--output=dos"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file("dos/ONE.TXT"), "one");
}

// Each exit code on a case that gives it; the failures make nothing.
TEST_F(Batch, EveryExitCodeOnACaseThatGivesIt) {
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i in/BLANK.IMG ::"), 0);
    ASSERT_TRUE(test::make_dos_image("in/D720.IMG", 720, {{"A.TXT", "a"}}));
    std::string image = test::read_file("in/A.IMG");
    size_t data = image.find(FILES[1].second.substr(0, 64));
    ASSERT_NE(data, std::string::npos);
    test::write_file("in/SHORT.IMG", image.substr(0, data + 1024));
    test::write_file("in/EMPTY.IMG", "");
    test::write_file("in/HEADER.IMD", std::string("IMD 1.18: 01/01/2000 00:00:00\r\nno track\x1a"));
    fs::create_directory("in/ADIR");
    struct Case {
        std::string args;
        int code;
        std::string err;  // a part of standard error
        bool makes_output;
    };
    const Case cases[] = {
        {"--image=in/A.IMG --format=516", 0, "", true},
        {"--image=in/MISSING.IMG --format=516", 1, "No such file or directory", false},
        {"--image=in/EMPTY.IMG --format=516", 1, "The image in/EMPTY.IMG is empty", false},
        {"--image=in/HEADER.IMD --format=516", 1, "holds no track", false},
        {"--image=in/ADIR --format=516", 1, "Is a directory", false},
        {"--format=516 in/EMPTY.IMG", 1, "is empty", false},
        {"--format=516 in/ADIR", 1, "Is a directory", false},
        {"--image=in/A.IMG --format=999", 2, "unknown format", false},
        {"--image=in/SHORT.IMG --format=516", 3, "", true},
        {"--image=in/D720.IMG --format=516", 3, "does not look like 516", true},
        {"--image=in/BLANK.IMG --format=516", 3, "flox: no file was found on in/BLANK.IMG", false},
        {"--format=516 in/BLANK.IMG", 3, "flox: no file was found on in/BLANK.IMG", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove_all("out");
        auto r = run_binary(c.args + " --output=out");
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (!c.makes_output) {
            // Nothing at all, no damage report, no folder of an image, where nothing was read.
            EXPECT_TRUE(!fs::exists("out") || fs::is_empty("out")) << c.args;
            EXPECT_FALSE(fs::exists("FLOX-DAMAGE.TXT"));
        }
        EXPECT_EQ(r.err.find("Hit a key"), std::string::npos) << r.err;
    }
}

// The manifest goes to standard output as JSON; every other line to standard error.
TEST_F(Batch, ManifestOnStandardOutputIsJsonAlone) {
    auto r = run_binary("--format=516 --output=out --manifest=- in/A.IMG in/B.IMG");
    EXPECT_EQ(r.code, 0) << r.err;
    auto doc = nlohmann::json::parse(r.out);  // throws if anything else is there
    ASSERT_EQ(doc["images"].size(), 2u);
    EXPECT_EQ(doc["images"][0]["status"], "ok");
    EXPECT_EQ(doc["images"][0]["files"].size(), 2u);
    EXPECT_EQ(doc["images"][1]["files"][0]["size"], 3);
    EXPECT_NE(r.err.find("in/B.IMG -> out/B.IMG: 1 file, 3 bytes, 0 damaged files"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("001 : ONE.TXT"), std::string::npos) << r.err;
}

// --format=auto reads each image as the one entry that identification puts first on its
// structure; an image that several entries fit alike is refused with them, nothing made.
TEST_F(Batch, AutoFormatReadsEachImageAsItsEntryAndRefusesAnAmbiguousOne) {
    if (!test::have_tool("tar")) GTEST_SKIP() << "tar missing";
    ASSERT_TRUE(test::make_dos_image("in/D720.IMG", 720, {{"SMALL.TXT", "small"}}));
    test::write_file("t.txt", "in a tar volume");
    ASSERT_EQ(test::shell("tar --format=ustar -cf in/T.IMG t.txt && truncate -s 1474560 in/T.IMG"), 0);
    test::write_file("in/ZERO.IMG", std::string(737280, '\0'));  // a size that a dozen entries share
    auto r = run_binary("--format=auto --output=out --manifest=m.json in/A.IMG in/D720.IMG in/T.IMG in/ZERO.IMG");
    EXPECT_EQ(r.code, SHORT_OUTPUT_EXIT) << r.err;
    EXPECT_EQ(test::read_file("out/A.IMG/LETTER.TXT"), FILES[0].second);
    EXPECT_EQ(test::read_file("out/D720.IMG/SMALL.TXT"), "small");
    EXPECT_EQ(test::read_file("out/T.IMG/t.txt"), "in a tar volume");
    EXPECT_FALSE(fs::exists("out/ZERO.IMG"));
    EXPECT_NE(r.err.find("flox: in/D720.IMG: read as 515 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("flox: in/ZERO.IMG: no format chosen: entries that fit it alike: "), std::string::npos);
    auto doc = nlohmann::json::parse(test::read_file("m.json"));
    const char* entries[] = {"516", "515", "319"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(doc["images"][i]["entry"], entries[i]);
        EXPECT_EQ(doc["images"][i]["identified"], true);
        EXPECT_EQ(doc["images"][i]["status"], "ok");
    }
    EXPECT_EQ(doc["images"][3]["status"], "refused");
    EXPECT_EQ(doc["images"][3]["identified"], false);

    // One image alone, as --image gives it.
    r = run_binary("--format=auto --image=in/D720.IMG --output=one");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(test::read_file("one/SMALL.TXT"), "small");
}

// --strict refuses an image that the fit warning warns about, and makes nothing for it.
TEST_F(Batch, StrictRefusesAnImageThatDoesNotFitItsEntry) {
    ASSERT_TRUE(test::make_dos_image("in/D720.IMG", 720, {{"SMALL.TXT", "small"}}));
    auto r = run_binary("--format=516 --strict --image=in/D720.IMG --output=one");
    EXPECT_EQ(r.code, SHORT_OUTPUT_EXIT);
    EXPECT_NE(r.err.find("does not look like 516"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("one"));
    r = run_binary("--format=516 --strict --output=out --manifest=m.json in/A.IMG in/D720.IMG");
    EXPECT_EQ(r.code, SHORT_OUTPUT_EXIT);
    EXPECT_EQ(test::read_file("out/A.IMG/LETTER.TXT"), FILES[0].second);
    EXPECT_FALSE(fs::exists("out/D720.IMG"));
    auto doc = nlohmann::json::parse(test::read_file("m.json"));
    EXPECT_EQ(doc["images"][1]["status"], "refused");
    // Without --strict the same image is read, and the exit code still tells.
    r = run_binary("--format=516 --image=in/D720.IMG --output=two");
    EXPECT_EQ(r.code, SHORT_OUTPUT_EXIT);
    EXPECT_TRUE(fs::exists("two"));
}

// -q says nothing but errors and warnings; -v gives each file with its size and damage.
TEST_F(Batch, QuietAndVerbose) {
    std::string image = test::read_file("in/A.IMG");
    size_t data = image.find(FILES[1].second.substr(0, 64));
    ASSERT_NE(data, std::string::npos);
    test::write_file("in/SHORT.IMG", image.substr(0, data + 1024));

    auto r = run_binary("-q --format=516 --output=q in/A.IMG in/B.IMG");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::read_file("q/A.IMG/LETTER.TXT"), FILES[0].second);
    r = run_binary("--quiet --image=in/SHORT.IMG --format=516 --output=qs");
    EXPECT_EQ(r.code, SHORT_OUTPUT_EXIT);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Damaged: DATA.BIN, 4 sectors unreadable"), std::string::npos) << r.err;

    r = run_binary("-v --image=in/SHORT.IMG --format=516 --output=v");
    EXPECT_EQ(r.code, SHORT_OUTPUT_EXIT);
    EXPECT_NE(r.out.find("001 : LETTER.TXT, 7000 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("002 : DATA.BIN, 3000 bytes, 4 sectors unreadable\n"), std::string::npos) << r.out;
    // The default names each file as it is made, and nothing more.
    r = run_binary("--image=in/A.IMG --format=516 --output=d");
    EXPECT_NE(r.out.find("001 : LETTER.TXT\n002 : DATA.BIN\n"), std::string::npos) << r.out;
}

// -j N: the images read by worker processes give what one process gives, in the same order:
// the same files, the same lines on each stream, the same manifest.
TEST_F(Batch, WorkersGiveWhatOneProcessGives) {
    std::string image = test::read_file("in/A.IMG");
    size_t data = image.find(FILES[1].second.substr(0, 64));
    ASSERT_NE(data, std::string::npos);
    fs::create_directories("in/x");
    std::string list;
    for (int i = 0; i < 24; ++i) {
        std::string name = "in/I" + std::to_string(10 + i) + ".IMG";
        test::write_file(name, i % 5 == 1 ? image.substr(0, data + 1024) : image);  // some damaged
        list += " " + name;
    }
    test::write_file("in/EMPTY.IMG", "");
    test::write_file("in/x/I12.IMG", image);  // a name taken: a counter, given in order
    list += " in/EMPTY.IMG in/MISSING.IMG in/x/I12.IMG in/B.IMG";
    for (const std::string mode : {"--output=out", "--list-files"}) {
        SCOPED_TRACE(mode);
        std::vector<Captured> runs;
        for (const char* jobs : {"-j 1", "-j 4"}) {
            fs::remove_all("out");
            fs::remove("m.json");
            runs.push_back(run_binary(std::string(jobs) + " --format=516 " + mode + " --manifest=m.json" + list));
            runs.back().out += "\n--- manifest\n" + test::read_file("m.json");
            if (fs::exists("out")) {
                for (const auto& e : fs::recursive_directory_iterator("out"))
                    if (e.is_regular_file())
                        runs.back().out += e.path().string() + " " + test::read_file(e.path()).substr(0, 32) + "\n";
            }
        }
        EXPECT_EQ(runs[0].code, 1);  // the empty and the missing image
        EXPECT_EQ(runs[1].code, runs[0].code);
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(runs[1].err, runs[0].err);
        if (mode == std::string("--output=out")) {
            EXPECT_NE(runs[0].out.find("in/x/I12.IMG -> out/I12.IMG.001: 2 files"), std::string::npos) << runs[0].out;
        }
    }
}

// A raw copy in a listing is the image it would write, with its size; nothing is written.
TEST_F(Batch, ListingARawCopyNamesTheImageItWouldWrite) {
    std::string plain = test::read_file("in/A.IMG");
    test::ImdWriter w;
    w.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 18, 2, 80, 1, test::ImdMode::mfm500);
    w.remove_sector(79, 1, 18);
    w.write("in/A.IMD");
    auto r = run_flox({"--format=521", "--list-files", "--manifest=m.json", "in/A.IMD"}, "COPY.IMG\n");
    EXPECT_EQ(r.code, SHORT_OUTPUT_EXIT) << r.output;  // a sector missing
    EXPECT_NE(r.output.find("   1474560  COPY.IMG  (1 sector unreadable)\n"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists("COPY.IMG"));
    auto doc = nlohmann::json::parse(test::read_file("m.json"));
    ASSERT_EQ(doc["images"][0]["files"].size(), 1u);
    EXPECT_EQ(doc["images"][0]["files"][0]["size"], 1474560);
    // No name given: the listing names it all the same.
    r = run_flox({"--format=521", "--list-files", "in/A.IMD"});
    EXPECT_NE(r.output.find("   1474560  DISK.IMG"), std::string::npos) << r.output;
}

// With several images each map is named after its image, in the image's folder.
TEST_F(Batch, MapsOfSeveralImagesAreNamedAfterThem) {
    auto r = run_flox({"--format=516", "--output=out", "--map=X.svg", a, "in/B.IMG"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(test::read_file("out/A.IMG/A.IMG.svg").find("<svg"), std::string::npos) << r.output;
    EXPECT_NE(test::read_file("out/B.IMG/B.IMG.svg").find("<svg"), std::string::npos);
    EXPECT_FALSE(fs::exists("X.svg"));
    EXPECT_FALSE(fs::exists("X.001.svg"));
}

// A batch that many images keep busy long enough to be stopped in the middle.
class StoppedBatch : public Batch {
protected:
    void SetUp() override {
        Batch::SetUp();
        if (testing::Test::IsSkipped()) return;
        if (!test::have_tool("setsid")) GTEST_SKIP() << "setsid missing";
        for (int i = 0; i < IMAGES; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "in/I%04d.IMG", i);
            fs::create_symlink(a, name);
            images += std::string(" ") + name;
        }
    }
    // The statuses of the manifest's images, in order, as one word each.
    static std::string statuses(const nlohmann::json& doc) {
        std::string s;
        for (const auto& img : doc["images"]) s += std::string(img["status"]) + ",";
        return s;
    }
    // Runs the batch detached from any terminal, its standard input a pipe the test answers
    // on (fd 3); once its third image has a folder, stop is run with the program's id in $pid.
    int run_stopped(const std::string& stop, const std::string& redirect = "> out.txt") {
        std::string flox = "echo $$ > pid.txt; exec " + std::string(FLOX_BINARY) +
                           " --format=516 --output=out --manifest=m.json" + images + " < answer.fifo 2> err.txt";
        std::string script = "mkfifo answer.fifo && { (sh -c " + test::sh_quote(flox) + "; echo $? > code.txt) " +
                             redirect + " & exec 3> answer.fifo; " + WAIT_FOR_THIRD_IMAGE +
                             " pid=$(cat pid.txt); " + stop + "; wait; }";
        test::shell("setsid sh -c " + test::sh_quote(script) + " < /dev/null");
        return std::stoi("0" + test::read_file("code.txt"));
    }
    // Bounded: a run that never gets there does not hang the test.
    static constexpr const char* WAIT_FOR_THIRD_IMAGE =
        "i=0; until [ -d out/I0002.IMG ] || [ -s code.txt ] || [ $i -ge 3000 ]; do i=$((i+1)); sleep 0.01; done;";
    static constexpr int IMAGES = 2000;  // far more than are read before the run is stopped
    std::string images;
};

// Ctrl-C answered Y ends the whole batch: the manifest names the image it stopped in and the
// images it did not reach; the question is not on standard output.
TEST_F(StoppedBatch, BreakAnsweredYesEndsTheWholeRun) {
    int code = run_stopped("kill -INT $pid; echo y >&3");
    EXPECT_EQ(code, INTERRUPTED_EXIT) << test::read_file("err.txt");
    auto doc = nlohmann::json::parse(test::read_file("m.json"));
    ASSERT_EQ(doc["images"].size(), static_cast<size_t>(IMAGES));
    std::string s = statuses(doc);
    EXPECT_NE(s.find("ok,ok,"), std::string::npos);
    size_t stopped = s.find("interrupted,");
    ASSERT_NE(stopped, std::string::npos) << s;
    // Before it every image whole, after it none started.
    EXPECT_EQ(s.substr(0, stopped).find_first_not_of("ok,"), std::string::npos);
    std::string rest = s.substr(stopped + 12);
    for (size_t at = 0; at < rest.size(); at += 12) EXPECT_EQ(rest.substr(at, 12), "not started,") << s;
    EXPECT_NE(test::read_file("err.txt").find("Do you really want to quit (Y/N) ?"), std::string::npos);
    EXPECT_EQ(test::read_file("out.txt").find("really want"), std::string::npos);
    EXPECT_FALSE(fs::exists("out/I1999.IMG"));
    // No temporary manifest stays beside it.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind(".m.json", 0), std::string::npos) << e.path();
}

// Ended from outside (SIGTERM) or with its standard output gone (a pipe's reader closed): a
// whole manifest, exit code 1, and the next run's manifest is not refused for a stale file.
TEST_F(StoppedBatch, TerminationOrAClosedOutputLeavesAWholeManifest) {
    struct Case {
        const char* what;
        std::string stop, redirect;
    };
    const Case cases[] = {
        {"SIGTERM", "kill -TERM $pid", "> out.txt"},
        {"standard output closed", "true", "| head -c 100 > out.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("out");
        fs::remove("m.json");
        fs::remove("answer.fifo");
        int code = run_stopped(c.stop, c.redirect);
        if (std::string(c.what) == "SIGTERM") {
            EXPECT_EQ(code, 1);
        }
        auto doc = nlohmann::json::parse(test::read_file("m.json"));
        ASSERT_EQ(doc["images"].size(), static_cast<size_t>(IMAGES));
        EXPECT_EQ(doc["images"][IMAGES - 1]["status"], "not started");
        EXPECT_FALSE(fs::exists("out/I1999.IMG"));
    }
}

// With workers, Y ends the run as well: the images in the workers' hands end interrupted,
// the others are not started, and the manifest keeps the order of the images.
TEST_F(StoppedBatch, BreakEndsTheWorkersToo) {
    images = " -j 3" + images;
    int code = run_stopped("kill -INT $pid; echo y >&3");
    EXPECT_EQ(code, INTERRUPTED_EXIT) << test::read_file("err.txt");
    auto doc = nlohmann::json::parse(test::read_file("m.json"));
    ASSERT_EQ(doc["images"].size(), static_cast<size_t>(IMAGES));
    // Read whole or interrupted up to the images the workers held when the run ended (an
    // image may end whole before its worker is told); none started after them.
    int first_not_started = IMAGES, interrupted = 0;
    for (int i = 0; i < IMAGES; ++i) {
        std::string status = doc["images"][i]["status"];
        if (status == "not started") first_not_started = std::min(first_not_started, i);
        if (i >= first_not_started) {
            EXPECT_EQ(status, "not started") << statuses(doc);
        } else {
            EXPECT_TRUE(status == "ok" || status == "interrupted") << statuses(doc);
        }
        interrupted += status == "interrupted";
    }
    EXPECT_LT(first_not_started, IMAGES - 3) << statuses(doc);
    EXPECT_LE(interrupted, 3);
    for (int i = 0; i < IMAGES; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "in/I%04d.IMG", i);
        EXPECT_EQ(doc["images"][i]["path"], name);
    }
    EXPECT_FALSE(fs::exists("out/I1999.IMG"));
}

// Under a terminal, with standard output redirected, the question is on the terminal.
TEST_F(StoppedBatch, BreakQuestionReachesTheTerminal) {
    if (!test::have_tool("script")) GTEST_SKIP() << "script missing";
    std::string run = std::string(FLOX_BINARY) + " --format=516 --output=out --manifest=m.json" + images + " > out.txt";
    std::string keys = std::string(WAIT_FOR_THIRD_IMAGE) + " printf '\\003'; "
                       "i=0; until grep -q 'really want' tty.log || [ $i -ge 3000 ]; do i=$((i+1)); sleep 0.01; done; "
                       "printf 'y\\r'";
    test::shell("(" + keys + ") | setsid script -qfec " + test::sh_quote(run) + " tty.log > /dev/null");
    std::string tty = test::read_file("tty.log");
    EXPECT_NE(tty.find("Do you really want to quit (Y/N) ?"), std::string::npos) << tty;
    EXPECT_EQ(test::read_file("out.txt").find("really want"), std::string::npos);
    auto doc = nlohmann::json::parse(test::read_file("m.json"));
    EXPECT_EQ(doc["images"][IMAGES - 1]["status"], "not started");
}

}  // namespace

namespace {

// --only takes the files whose path matches, named as a whole extraction names them (a
// name a file not taken holds still moves a later one to its counter name); -O writes the
// taken files' bytes to standard output and makes nothing, its messages on standard error.
TEST(Selection, OnlyTheFilesAskedForAndTheirBytesOnStandardOutput) {
    if (!test::have_tool("tar") || !test::have_mtools()) GTEST_SKIP() << "tar or mtools not installed";
    test::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"A.TXT", test::pattern_bytes(700, 1)}, {"B.DOC", test::pattern_bytes(5000, 2)},
        {"SUB\\C.TXT", test::pattern_bytes(3000, 3)}};
    ASSERT_TRUE(test::make_dos_image("D.IMG", 1440, files));
    // Two members of one name: the second is x.001 in a whole extraction.
    test::write_file("x.txt", std::string("one"));
    ASSERT_EQ(test::shell("tar --format=ustar -cf T.TAR x.txt"), 0);
    test::write_file("x.txt", std::string("two"));
    ASSERT_EQ(test::shell("tar --format=ustar -rf T.TAR x.txt && truncate -s 737280 T.TAR && rm x.txt"), 0);

    struct Case {
        std::string args;
        std::map<std::string, std::string> made;
    };
    const Case cases[] = {
        {"--format=516 --image=D.IMG --only='*.TXT'",
         {{"A.TXT", files[0].second}, {"SUB/C.TXT", files[2].second}}},
        {"--format=516 --image=D.IMG --only=B.DOC --only='SUB/*'",
         {{"B.DOC", files[1].second}, {"SUB/C.TXT", files[2].second}}},
        {"--format=318 --image=T.TAR --only=x.001", {{"x.001", "two"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove_all("out");
        Captured r = run_binary(c.args + " --output=out");
        EXPECT_EQ(r.code, 0) << r.err;
        std::map<std::string, std::string> made;
        for (const auto& e : fs::recursive_directory_iterator("out"))
            if (e.is_regular_file()) made[fs::relative(e.path(), "out").string()] = test::read_file(e.path());
        EXPECT_EQ(made, c.made);
    }
    fs::remove_all("out");

    const std::set<std::string> before = {"D.IMG", "T.TAR"};
    Captured r = run_binary("--format=516 --image=D.IMG -O --only='*C.TXT' --only=A.TXT");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, files[0].second + files[2].second);  // in the order the disk gives them
    EXPECT_NE(r.err.find("C.TXT"), std::string::npos) << r.err;
    r = run_binary("--format=318 --to-stdout T.TAR");
    EXPECT_EQ(r.out, "onetwo");
    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(".")) after.insert(e.path().filename().string());
    after.erase("out.txt"), after.erase("err.txt");
    EXPECT_EQ(after, before);  // nothing made, not even the image's folder
    // Nothing matches: nothing found, exit 3.
    EXPECT_EQ(run_binary("--format=516 --image=D.IMG -O --only='*.XLS'").code, 3);
    EXPECT_EQ(run_binary("--format=516 -O --list-files D.IMG").code, 2);
}

}  // namespace

namespace {

// For a format that lists its disk before reading it, the manifest gives each file's byte
// runs: the file is rebuilt from the image by them alone. Read from a container, each run
// also says where its first sector lies.
TEST(Manifest, ByteRunsRebuildEachFileFromTheImage) {
    if (!test::have_tool("mkfs.cpm") || !test::have_tool("cpmcp")) GTEST_SKIP() << "cpmtools missing";
    test::TempDir dir;
    test::write_file("a.txt", test::pattern_bytes(5000, 7));
    test::write_file("b.doc", test::pattern_bytes(300, 8));
    ASSERT_EQ(test::shell("mkfs.cpm -f cf2dd PCW.IMG >/dev/null && cpmcp -f cf2dd PCW.IMG a.txt b.doc 0: && "
                          "truncate -s 737280 PCW.IMG"),
              0);
    const std::string image = test::read_file("PCW.IMG");
    auto r = run_flox({"--format=324", "--output=out", "--manifest=m.json", "PCW.IMG"});
    ASSERT_EQ(r.code, 0) << r.output;
    auto doc = nlohmann::json::parse(test::read_file("m.json"));
    const auto& files = doc["images"][0]["files"];
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) {
        SCOPED_TRACE(f["path"].get<std::string>());
        ASSERT_TRUE(f.contains("byte_runs"));
        std::string rebuilt;
        for (const auto& run : f["byte_runs"]) {
            const uint64_t offset = run["offset"], length = run["length"];
            ASSERT_LE(offset + length, image.size());
            rebuilt += image.substr(offset, length);
            EXPECT_FALSE(run.contains("cylinder"));  // an image file: offsets are the places
        }
        EXPECT_EQ(rebuilt, test::read_file(fs::path("out/PCW.IMG") / f["path"].get<std::string>()));
    }

    // The same disk in an ImageDisk container: the runs name their sectors too.
    test::ImdWriter w;
    w.add_plain({image.begin(), image.end()}, 512, 9, 2, 80, 1, test::ImdMode::mfm250);
    w.write("PCW.IMD");
    r = run_flox({"--format=324", "--output=imd", "--manifest=c.json", "PCW.IMD"});
    ASSERT_EQ(r.code, 0) << r.output;
    doc = nlohmann::json::parse(test::read_file("c.json"));
    const auto& run = doc["images"][0]["files"][0]["byte_runs"][0];
    const uint64_t n = run["offset"].get<uint64_t>() / 512;
    EXPECT_EQ(run["cylinder"], n / 18);
    EXPECT_EQ(run["head"], n / 9 % 2);
    EXPECT_EQ(run["sector"], n % 9 + 1);
}

}  // namespace
