#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/run_state.h"
#include "shell/run_loop.h"
#include "support.h"

using test::run_flox;

namespace {

const char MENU_NEEDS_TERMINAL[] = "The menu needs a terminal";

TEST(CommandLine, EmptyEntryEndsNormallyAndWritesNothing) {
    test::TempDir dir;
    test::write_file("X.IMG", std::string(1474560, '\0'));
    auto r = run_flox({"/F:X.IMG", "/500"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(test::files_in(dir.path()).size(), 1u);
}

TEST(CommandLine, OutOfRangeSelectionsShowTheMenu) {
    test::TempDir dir;
    for (const char* arg : {"/600", "/99", "/130", "/0"}) {
        auto r = run_flox({"A:", arg});
        EXPECT_EQ(r.code, 1) << arg;
        EXPECT_NE(r.output.find(MENU_NEEDS_TERMINAL), std::string::npos) << arg;
    }
    auto r = run_flox({"/129", "A:", "/F:NOPE.IMG"});
    EXPECT_EQ(r.output.find(MENU_NEEDS_TERMINAL), std::string::npos);
}

TEST(CommandLine, TableFiveSelectionEmptiesTheImageNameAgain) {
    test::TempDir dir;
    test::write_file("X.IMG", std::string(1474560, '\0'));
    // The name is asked for; end of input cancels the prompt, which ends with code 0.
    auto r = run_flox({"A:", "/F:X.IMG", "/516"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("Fichier d'origine      : "), std::string::npos);
    // Named at the prompt, it is read.
    r = run_flox({"A:", "/F:X.IMG", "/516"}, "X.IMG\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("Extracting files :"), std::string::npos);
}

TEST(CommandLine, MissingImageIsAFileOpeningError) {
    test::TempDir dir;
    auto r = run_flox({"A:", "/516", "/F=MISSING.IMG"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("File opening error.MISSING.IMG: No such file or directory\n"), std::string::npos);
    EXPECT_NE(r.output.find("Hit a key..."), std::string::npos);
    r = run_flox({"--image=MISSING.IMG", "--format=516"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("File opening error.MISSING.IMG: No such file or directory"), std::string::npos);
}

// The image is looked at first: a raw copy says the file is missing, and nothing is made.
TEST(CommandLine, UnreadableImagesAreToldWithTheirReasonBeforeAnythingIsMade) {
    test::TempDir dir;
    std::filesystem::create_directory("folder");
    struct Case {
        std::string image, format, reason;
    };
    const Case cases[] = {
        {"nosuch.img", "516", "No such file or directory"},
        {"nonexistent.imd", "521", "No such file or directory"},
        {"/x/nosuch.img", "218", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image + " " + c.format);
        auto r = run_flox({"--image=" + c.image, "--format=" + c.format, "--output=out"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.output.find("File opening error." + c.image + ": " + c.reason + "\n"), std::string::npos)
            << r.output;
        EXPECT_FALSE(std::filesystem::exists("out"));
    }
    // A folder may hold a backup set, so it is looked into by the reader, which tells why not.
    auto r = run_flox({"--image=folder", "--format=516"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("File opening error.folder: Is a directory\n"), std::string::npos) << r.output;
}

TEST(CommandLine, SeparatorAfterFIsSkipped) {
    test::TempDir dir;
    // /FDISK.IMG names ISK.IMG.
    auto r = run_flox({"A:", "/FDISK.IMG", "/216"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("File opening error.ISK.IMG: "), std::string::npos);
    r = run_flox({"A:", "/FDISK.IMG", "/516"}, "ISK.IMG\n");
    EXPECT_NE(r.output.find("File opening error.ISK.IMG"), std::string::npos);
}

TEST(CommandLine, DriveLetterOutsideABLeavesTheDriveUnchosen) {
    test::TempDir dir;
    // Tables 1 to 4 then ask for the drive; end of input there is Esc: code 1.
    auto r = run_flox({"C:", "/405"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("Type the letter for the drive (A or B)."), std::string::npos);
}

TEST(CommandLine, GnuOptions) {
    test::TempDir dir;
    auto r = run_flox({"--version"});
    EXPECT_EQ(r.code, 0);
    auto list = test::shell(std::string(FLOX_BINARY) + " --list > list.txt");
    EXPECT_EQ(list, 0);
    std::string text = test::read_file("list.txt");
    EXPECT_NE(text.find("516  DOS 1,44 Mo"), std::string::npos);
    EXPECT_NE(text.find("110  Microm\xC3\xA9ga"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 114);
    EXPECT_EQ(test::shell(std::string(FLOX_BINARY) + " --version | grep -q 'Release 4.1'"), 0);
    EXPECT_EQ(test::shell(std::string(FLOX_BINARY) + " -V | grep -q 'Release 4.1'"), 0);
    EXPECT_EQ(test::shell(std::string(FLOX_BINARY) + " --help | grep -q -- --image="), 0);
    EXPECT_EQ(test::shell(std::string(FLOX_BINARY) + " -h | grep -q -- --image="), 0);
}

// A value after its option or after "=", and "--" ending the options.
TEST(CommandLine, OptionValuesTakeBothForms) {
    if (!test::have_tool("mformat") || !test::have_tool("mcopy")) GTEST_SKIP() << "mtools missing";
    test::TempDir dir;
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i D.IMG :: && printf 'first' > a.txt && mcopy -i D.IMG a.txt ::ONE.TXT"),
              0);
    const std::vector<std::vector<std::string>> forms = {
        {"--image=D.IMG", "--format=516", "--output=o1"},
        {"--image", "D.IMG", "--format", "516", "--output", "o2"},
        {"--ima", "D.IMG", "--form=516", "--out=o3"},
        {"--image=D.IMG", "--output=o4", "--", "/516"},
    };
    int n = 0;
    for (const auto& args : forms) {
        std::string out = "o" + std::to_string(++n);
        SCOPED_TRACE(out);
        auto r = run_flox(args);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(test::read_file(out + "/ONE.TXT"), "first");
    }
}

// Each wrong command line: one message on standard error naming the fault and where to look,
// nothing on standard output, nothing made, exit code 2.
TEST(CommandLine, WrongOptionsAreToldOnStandardErrorWithCodeTwo) {
    test::TempDir dir;
    test::write_file("X.IMG", std::string(1474560, '\0'));
    struct Case {
        std::string args, message, pointer;
    };
    const std::string help = "Try 'flox --help' for more information.", list = "Try 'flox --list' for the formats.";
    const Case cases[] = {
        {"--frobnicate", "flox: unrecognized option '--frobnicate'", help},
        {"--image=X.IMG --format=516 --verbose", "flox: unrecognized option '--verbose'", help},
        {"-v", "flox: invalid option -- 'v'", help},
        {"-hx", "flox: invalid option -- 'x'", help},
        {"--image", "flox: option '--image' requires an argument", help},
        {"--image=", "flox: option '--image' requires an argument", help},
        {"--image=X.IMG --format", "flox: option '--format' requires an argument", help},
        {"--output= --image=X.IMG --format=516", "flox: option '--output' requires an argument", help},
        {"--help=yes", "flox: option '--help' doesn't allow an argument", help},
        {"--format=999", "flox: unknown format '999'", list},
        {"--format=abc", "flox: unknown format 'abc'", list},
        {"--format=", "flox: unknown format ''", list},
        {"--format=530", "flox: unknown format '530'", list},
        {"--format=5160", "flox: unknown format '5160'", list},
        {"--format=500", "flox: unknown format '500'", list},
        {"--format=51x", "flox: unknown format '51x'", list},
        {"--format=-516", "flox: unknown format '-516'", list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string command = std::string(FLOX_BINARY) + " " + c.args + " </dev/null >out.txt 2>err.txt";
        EXPECT_EQ(test::shell(command), 2);
        EXPECT_EQ(test::read_file("out.txt"), "");
        EXPECT_EQ(test::read_file("err.txt"), c.message + "\n" + c.pointer + "\n");
        EXPECT_EQ(test::files_in(dir.path()).size(), 3u);  // X.IMG and the two captures
    }
}

// Fatal messages go to standard error with their reason; progress lines stay on standard output.
TEST(CommandLine, FatalMessagesGoToStandardError) {
    test::TempDir dir;
    std::string command = std::string(FLOX_BINARY) + " --image=/x/nosuch.img --format=516 </dev/null >out.txt 2>err.txt";
    EXPECT_EQ(test::shell(command), 1);
    EXPECT_EQ(test::read_file("out.txt"), "");
    EXPECT_EQ(test::read_file("err.txt"), "File opening error./x/nosuch.img: No such file or directory\nHit a key...\n");
    test::write_file("X.IMG", std::string(1474560, '\0'));
    command = std::string(FLOX_BINARY) + " --image=X.IMG --format=516 </dev/null >out.txt 2>err.txt";
    EXPECT_EQ(test::shell(command), 0);
    EXPECT_NE(test::read_file("out.txt").find("Extracting files :"), std::string::npos);
    EXPECT_EQ(test::read_file("err.txt"), "");
}

TEST(CommandLine, OutputFolderIsMadeAndTheImageFoundFromWhereTheUserIs) {
    test::TempDir dir;
    std::vector<uint8_t> image(1474560, 0);
    test::write_file("D.IMG", image);
    auto r = run_flox({"--image=D.IMG", "--format=516", "--output=out/deeper"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "out/deeper"));
}

TEST(RunLoop, ExitHandlersRunOnceInReverseOrder) {
    reset_program_state();
    std::string order;
    register_exit_handler([&] { order += "video "; });
    register_exit_handler([&] { order += "vector "; });
    register_exit_handler([&] { order += "media "; });
    run_exit_handlers();
    run_exit_handlers();
    EXPECT_EQ(order, "media vector video ");
}

TEST(RunLoop, WorkFilesOfTheUserAreNeverDeleted) {
    test::TempDir dir;
    test::write_file("DISK.DSQ", "mine");
    test::write_file("DISK.ORD", "mine too");
    test::write_file("X.IMG", std::string(368640, '\0'));
    run_flox({"/F:X.IMG", "/213"});
    run_flox({"A:", "/213"});
    EXPECT_EQ(test::read_file("DISK.DSQ"), "mine");
    EXPECT_EQ(test::read_file("DISK.ORD"), "mine too");
    EXPECT_EQ(test::read_file("X.IMG").size(), 368640u);
}

}  // namespace
