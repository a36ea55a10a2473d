#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <csignal>
#include <unistd.h>

#include "core/report.h"
#include "core/run_state.h"
#include "fake_drive.h"
#include "shell/run_loop.h"
#include "support.h"

using test::run_flox;

namespace {

const char MENU_NEEDS_TERMINAL[] = "The menu needs a terminal";

// The image is all zeros and has the size of a 1.44 MB floppy: 80 cylinders × 2 heads × 18 sectors
// × 512 bytes = 1474560. The count of one file is X.IMG itself, so anything the run made beside it
// would show.
TEST(CommandLine, EmptyEntryEndsNormallyAndWritesNothing) {
    test::TempDir dir;
    test::write_file("X.IMG", std::string(1474560, '\0'));
    auto r = run_flox({"/F:X.IMG", "/500"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(test::files_in(dir.path()).size(), 1u);
}

// A selection is the table number times 100 plus the entry, so /600 names a table past the last,
// /99 and /0 name none, and /130 goes one past the last entry of table 1. The closing run with
// /129 pins that edge from the other side: it must be accepted, whatever then becomes of the image
// NOPE.IMG.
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

// A prompt in plain use takes the whole line: a path cut at the field's width could name
// another file.
TEST(CommandLine, PlainPromptTakesALongPathWhole) {
    if (!test::have_tool("mformat") || !test::have_tool("mcopy")) GTEST_SKIP() << "mtools missing";
    test::TempDir dir;
    std::string folder = std::string(120, 'f') + "/" + std::string(120, 'g');
    std::filesystem::create_directories(folder);
    std::string path = folder + "/disk.img";  // 250 characters
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i " + path + " :: && printf kept > a.txt && mcopy -i " + path +
                          " a.txt ::A.TXT && rm a.txt"),
              0);
    // No drive is on the command line, so F answers the question that comes before the name.
    // Without an --output the extracted A.TXT lands in the current folder, where the next check
    // reads it.
    auto r = run_flox({"/516"}, "F\n" + path + "\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file("A.TXT"), "kept") << r.output;
}

TEST(CommandLine, MissingImageIsAFileOpeningError) {
    test::TempDir dir;
    // The separator after /F may be "=" as well as ":". The GNU spelling in the second run must
    // lead to the same message and code.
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
    // Each case asks for an output folder, and its absence afterwards shows that the image is
    // checked before the folder is created.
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

// Whatever character follows /F is dropped as the separator, here the D, so the name starts one
// letter later.
TEST(CommandLine, SeparatorAfterFIsSkipped) {
    test::TempDir dir;
    // /FDISK.IMG names ISK.IMG.
    auto r = run_flox({"A:", "/FDISK.IMG", "/216"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("File opening error.ISK.IMG: "), std::string::npos);
    // A table 5 selection empties the name taken from /F, so this run has to get ISK.IMG from the
    // prompt, while the /216 run above kept it.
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
    // The listing is read from a real process, through a file, so that its exact text and its line
    // count can be checked.
    auto list = test::shell(std::string(FLOX_BINARY) + " --list > list.txt");
    EXPECT_EQ(list, 0);
    std::string text = test::read_file("list.txt");
    EXPECT_NE(text.find("516  DOS 1,44 Mo"), std::string::npos);
    // The two bytes C3 A9 are é in UTF-8. The hex escape ends by itself at the g, which is not a
    // hex digit; a following letter from a to f would be swallowed into it.
    EXPECT_NE(text.find("110  Microm\xC3\xA9ga"), std::string::npos);
    // One newline per line of the listing: an entry added to or removed from the catalogue changes
    // this number.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 114);
    EXPECT_EQ(test::shell(std::string(FLOX_BINARY) + " --version | grep -q 'Release 4.1'"), 0);
    EXPECT_EQ(test::shell(std::string(FLOX_BINARY) + " -V | grep -q 'Release 4.1'"), 0);
    // The exit code of a pipeline is that of its last command, so 0 means grep found the text. The
    // "--" keeps grep from taking --image= for an option of its own.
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
        // After "--" a word is an image, never a switch: read into a folder of its own.
        {"--format=516", "--output=o4", "--", "D.IMG"},
    };
    int n = 0;
    for (const auto& args : forms) {
        std::string out = "o" + std::to_string(++n);
        SCOPED_TRACE(out);
        auto r = run_flox(args);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(test::read_file(out + (n == 4 ? "/D.IMG" : "") + "/ONE.TXT"), "first");
    }
    // --identify takes every other word as an image, an absolute path as well.
    std::string absolute = (dir.path() / "D.IMG").string();
    auto r = run_flox({"--identify", absolute, "--image", "D.IMG"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(absolute + ": plain image, 1474560 bytes\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nD.IMG: plain image, 1474560 bytes\n"), std::string::npos) << r.output;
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
        {"--image=X.IMG --format=516 --loud", "flox: unrecognized option '--loud'", help},
        {"-z", "flox: invalid option -- 'z'", help},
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
    // The GNU form waits on no key: a script would hang there.
    EXPECT_EQ(test::read_file("err.txt"), "File opening error./x/nosuch.img: No such file or directory\n");
    if (!test::have_tool("mformat")) GTEST_SKIP() << "mtools missing";
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i X.IMG ::"), 0);
    command = std::string(FLOX_BINARY) + " --image=X.IMG --format=516 </dev/null >out.txt 2>err.txt";
    EXPECT_EQ(test::shell(command), SHORT_OUTPUT_EXIT);
    EXPECT_NE(test::read_file("out.txt").find("Extracting files :"), std::string::npos);
    EXPECT_EQ(test::read_file("err.txt"), "flox: no file was found on X.IMG\n");
    // Without a terminal the menu cannot be shown: said on standard error too.
    command = std::string(FLOX_BINARY) + " </dev/null >out.txt 2>err.txt";
    EXPECT_EQ(test::shell(command), 1);
    EXPECT_EQ(test::read_file("out.txt"), "");
    EXPECT_NE(test::read_file("err.txt").find("The menu needs a terminal."), std::string::npos);
}

TEST(CommandLine, OutputFolderIsMadeAndTheImageFoundFromWhereTheUserIs) {
    test::TempDir dir;
    std::vector<uint8_t> image(1474560, 0);
    test::write_file("D.IMG", image);
    auto r = run_flox({"--image=D.IMG", "--format=516", "--output=out/deeper"});
    EXPECT_EQ(r.code, SHORT_OUTPUT_EXIT);  // a blank disk: nothing found
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "out/deeper"));
}

// --verbose names every file once it is written, those in a disk's folders too (by their path).
TEST(CommandLine, VerboseNamesEveryFileWithItsSize) {
    if (!test::have_tool("mformat") || !test::have_tool("mcopy") || !test::have_tool("mmd")) GTEST_SKIP();
    test::TempDir dir;
    test::write_file("h.txt", "hello\n");
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i D.IMG :: && mmd -i D.IMG ::DOCS && "
                          "mcopy -i D.IMG h.txt ::DOCS/H.TXT && mcopy -i D.IMG h.txt ::ROOT.TXT"),
              0);
    auto r = run_flox({"--verbose", "--image=D.IMG", "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("001 : DOCS/H.TXT, 6 bytes"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("002 : ROOT.TXT, 6 bytes"), std::string::npos) << r.output;
}

// A floppy on which something ends the run while a chosen sector is read.
class EndingDrive : public test::FakeDrive {
public:
    enum class Ending { interrupt, termination, fatal };
    // Set these before the drive is handed over: the kind of ending, and the sector whose reading
    // sets it off.
    Ending ending = Ending::interrupt;
    int cylinder = 0, head = 0, id = 0;

    // The base class completes the read first, so the ending comes after the transfer and not in
    // place of it. One call may cover several sectors, so the chosen id is looked for in the whole
    // range: with id 2, a read from sector 1 with count 18 matches, since 1 <= 2 < 19.
    uint8_t transfer(const DriveFormat& format, uint8_t function, uint8_t drive, uint8_t h, uint8_t c, uint8_t sector,
                     uint8_t count, uint8_t* buffer) override {
        uint8_t status = FakeDrive::transfer(format, function, drive, h, c, sector, count, buffer);
        // In the BIOS convention the low six bits hold the sector number and the upper two belong
        // to the cylinder.
        int first = sector & 0x3F;
        if (c == cylinder && h == head && first <= id && id < first + count && !fired_) {
            // Set before the signal or the error goes out, so that a later read of the same sector
            // does not set off a second ending.
            fired_ = true;
            if (ending == Ending::interrupt) std::raise(SIGINT);
            if (ending == Ending::termination) std::raise(SIGTERM);
            if (ending == Ending::fatal) fatal_error("Reading error from the medium.");
        }
        return status;
    }

private:
    bool fired_ = false;
};

// A confirmed break, a termination or a fatal error while a file is being written: what it
// got is on disk, and the run names it as incomplete; the exit codes are as ever.
TEST(RunLoop, EndingWhileAFileIsOpenKeepsItAndNamesItIncomplete) {
    if (!test::have_tool("mformat") || !test::have_tool("mcopy")) GTEST_SKIP() << "mtools missing";
    struct Case {
        const char* what;
        EndingDrive::Ending ending;
        int code;
    };
    const Case cases[] = {
        {"Ctrl-C answered Y", EndingDrive::Ending::interrupt, INTERRUPTED_EXIT},  // --output: the GNU form
        {"SIGTERM", EndingDrive::Ending::termination, 1},
        {"fatal error", EndingDrive::Ending::fatal, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        std::string numbers = test::pattern_bytes(6000, 4);
        test::write_file("NUMBERS.TXT", numbers);
        ASSERT_EQ(test::shell("mformat -C -f 1440 -i D.IMG :: && mcopy -i D.IMG NUMBERS.TXT :: && rm NUMBERS.TXT"), 0);
        std::string image = test::read_file("D.IMG");
        auto drive = std::make_unique<EndingDrive>();
        drive->load_image(std::vector<uint8_t>(image.begin(), image.end()), 512, 18, 2, 1);
        drive->ending = c.ending;
        // The file's data start at logical sector 33 (cylinder 0, head 1, id 16); the fifth of its
        // sectors is read while its first ones are already written.
        drive->cylinder = 1, drive->head = 0, drive->id = 2;
        set_diskette_service(std::move(drive));
        auto r = run_flox({"A:", "/516", "--output=out"}, "y\n");
        EXPECT_EQ(r.code, c.code) << r.output;
        std::string kept = test::read_file("out/NUMBERS.TXT");
        EXPECT_GT(kept.size(), 0u);
        EXPECT_LT(kept.size(), numbers.size());
        EXPECT_EQ(kept, numbers.substr(0, kept.size()));
        std::string line = "NUMBERS.TXT: incomplete, " + std::to_string(kept.size()) + " bytes written when the run ended";
        EXPECT_NE(r.output.find(line + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(test::read_file("out/FLOX-DAMAGE.TXT"), line + "\n");
    }
}

// An output folder that cannot be made or written is told at start, with the system's reason,
// before the disk is read.
TEST(CommandLine, OutputFolderThatCannotBeWrittenIsToldAtStart) {
    test::TempDir dir;
    test::write_file("X.IMG", std::string(1474560, '\0'));
    test::write_file("plain", "a file, not a folder");
    auto r = run_flox({"--image=X.IMG", "--format=516", "--output=plain/sub"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("Cannot use the output folder plain/sub: Not a directory\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Extracting files"), std::string::npos);

    // Without write permission: as another user when the tests run as root.
    std::string as_user;
    if (::geteuid() == 0) {
        if (!test::have_tool("setpriv")) GTEST_SKIP() << "setpriv missing";
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions("X.IMG", std::filesystem::perms(0644));
    std::filesystem::create_directory("ro");
    std::filesystem::permissions("ro", std::filesystem::perms(0555));
    struct Case {
        std::string where, args, message;
    };
    const Case cases[] = {
        {".", "--output=ro/sub", "Cannot use the output folder ro/sub: Permission denied"},
        {".", "--output=ro", "Cannot use the output folder ro: Permission denied"},
        {"ro", "", "Cannot use the output folder " + (dir.path() / "ro").string() + ": Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where + " " + c.args);
        std::string image = c.where == "." ? "X.IMG" : "../X.IMG";
        std::string command = "cd " + c.where + " && " + as_user + FLOX_BINARY + " --image=" + image +
                              " --format=516 " + c.args + " </dev/null >" + (dir.path() / "out.txt").string() + " 2>" +
                              (dir.path() / "err.txt").string();
        EXPECT_EQ(test::shell(command), 1);
        EXPECT_EQ(test::read_file(dir.path() / "out.txt"), "");
        // The GNU form waits on no key: a script would hang there.
        EXPECT_EQ(test::read_file(dir.path() / "err.txt"), c.message + "\n");
    }
    std::filesystem::permissions("ro", std::filesystem::perms(0755));
}

// The handlers add to a local string by reference, so they have to run before the test returns.
// The second call must add nothing.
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

// Only the survival of the files counts, so the results of both runs are ignored: one reads an
// image of 368640 bytes (40 × 2 × 9 × 512), the other names the drive and gets no input.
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
