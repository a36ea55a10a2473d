#include <gtest/gtest.h>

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
    EXPECT_NE(r.output.find("File opening error.MISSING.IMG\n"), std::string::npos);
    EXPECT_NE(r.output.find("Hit a key..."), std::string::npos);
    r = run_flox({"--image=MISSING.IMG", "--format=516"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("File opening error.MISSING.IMG"), std::string::npos);
}

TEST(CommandLine, SeparatorAfterFIsSkipped) {
    test::TempDir dir;
    // /FDISK.IMG names ISK.IMG.
    auto r = run_flox({"A:", "/FDISK.IMG", "/216"});
    EXPECT_EQ(r.code, 0);  // the entry's reader is not built yet or ends on its own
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
    EXPECT_EQ(test::shell(std::string(FLOX_BINARY) + " --help | grep -q -- --image="), 0);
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
