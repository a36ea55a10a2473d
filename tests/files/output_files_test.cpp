/*
 * Exercises the making of output files: how a foreign name becomes one that can be created, what
 * happens when it is taken, how work files are kept apart from the user's files, and how a failed
 * write is reported. create_output_file puts the name really used back into its string argument,
 * so the tests compare that string as well as the folder's contents. The collision counter and the
 * record of failed writes are shared by the whole run, so tests that call the code directly start
 * with reset_program_state. TempDir provides the folder in which the relative names lie. Other
 * tests run the real program on disk images and check its exit code, its messages and the files it
 * leaves.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files/output_files.h"

#include <climits>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <sstream>

#include "shell/messages.h"
#include "core/run_state.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// What follows the last period is replaced only when it is short enough to be an extension: DOC
// gives way to wst, while LONGER and "1989 FINAL" count as part of the name and get the new
// extension added after them. The new extension comes out in lower case, the rest of the name as
// it was.
TEST(OutputFiles, SetExtensionFollowsTheLongNameRules) {
    struct Case {
        const char* name;
        const char* extension;
        const char* result;
    } const cases[] = {
        {"README", "WST", "README.wst"},
        {"OLD.DOC", "WST", "OLD.wst"},
        {"V.1.LONGER", "WST", "V.1.LONGER.wst"},
        {"NOTES.1989 FINAL", "WST", "NOTES.1989 FINAL.wst"},
        {"LETTER.", "001", "LETTER.001"},
        {"A.B", "VVV", "A.vvv"},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(set_extension(name, c.extension), c.result);
    }
}

// The number in a replaced extension comes from the shared counter, not from the second argument:
// the second file is made with number 2 but becomes LETTER.003.
TEST(OutputFiles, CollisionsTakeTheRunWideCounter) {
    test::TempDir dir;
    reset_program_state();
    test::write_file("LETTER.WST", "mine");
    test::write_file("LETTER.002", "mine too");
    std::string first = "LETTER.WST";
    auto a = create_output_file(first, 1);
    EXPECT_EQ(first, "LETTER.001");
    a->write("new", 3);
    close_output_file(a);
    std::string second = "LETTER.WST";
    a = create_output_file(second, 2);
    close_output_file(a);
    EXPECT_EQ(second, "LETTER.003");  // 002 is taken: the counter goes on
    // A free name is used as it is and takes no number from the counter, so the next collision, on
    // C.TXT, gets 004 and not 005.
    std::string other = "B.TXT";
    a = create_output_file(other, 3);
    close_output_file(a);
    EXPECT_EQ(other, "B.TXT");
    test::write_file("C.TXT", "");
    std::string third = "C.TXT";
    a = create_output_file(third, 4);
    close_output_file(a);
    EXPECT_EQ(third, "C.004");
    // The files that were there first must keep their contents; only the new name holds the new
    // data.
    EXPECT_EQ(test::read_file("LETTER.WST"), "mine");
    EXPECT_EQ(test::read_file("LETTER.002"), "mine too");
    EXPECT_EQ(test::read_file("LETTER.001"), "new");
    // Directories count as taken names too.
    fs::create_directory("D.TXT");
    std::string dir_name = "D.TXT";
    a = create_output_file(dir_name, 5);
    close_output_file(a);
    EXPECT_EQ(dir_name, "D.005");
}

TEST(OutputFiles, UnsafeNamesAreMendedAndStayInTheFolder) {
    test::TempDir dir;
    reset_program_state();
    fs::create_directory("sub");
    // Working one level down makes an escape visible: a file that climbed out through ".." would
    // land in the outer folder, which is checked at the end.
    fs::current_path("sub");
    // Slashes and control bytes become underscores, and a name that would then begin with a period
    // gets one more in front, so ../ESCAPE turns into _.._ESCAPE. Names with nothing but periods,
    // or nothing at all, become NONAME with the next counter value. An overlong name is cut before
    // its extension, to NAME_MAX - 8 bytes in all: with a NAME_MAX of 255 that is 243 letters and
    // .TXT. The byte 0x82 is written as the two UTF-8 bytes of é.
    struct Case {
        std::string foreign;
        std::string created;
    } const cases[] = {
        {"../ESCAPE", "_.._ESCAPE"},
        {"/etc/passwd", "_etc_passwd"},
        {"A\x01" "B\x1F", "A_B_"},
        {"TRAILING.", "TRAILING"},
        {"", "NONAME.001"},
        {".", "NONAME.002"},
        {"..", "NONAME.003"},
        {"...", "NONAME.004"},
        {std::string(300, 'L') + ".TXT", std::string(NAME_MAX - 8 - 4, 'L') + ".TXT"},
        {"CAF\x82", "CAF\xC3\xA9"},
    };
    int number = 0;
    for (const auto& c : cases) {
        std::string name = c.foreign;
        auto out = create_output_file(name, ++number);
        close_output_file(out);
        EXPECT_TRUE(fs::exists(c.created)) << c.created;
    }
    fs::current_path("..");
    // No plain file may lie beside sub, and sub must be the only entry.
    EXPECT_EQ(test::files_in(dir.path()).size(), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// A folder that cannot be entered for want of descriptors fails once, with the reason:
// it does not go on making counter-named folders, which would fail alike.
TEST(OutputFiles, AFolderThatCannotBeOpenedIsMadeOnce) {
    test::TempDir dir;
    reset_program_state();
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is lowered, since the hard limit is copied unchanged; that lets the
    // saved value be put back without special rights. A limit of 256 or less also keeps the loop
    // that uses up the descriptors short.
    struct rlimit low = saved;
    if (low.rlim_cur > 256) low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Every descriptor taken: the new folder is made but cannot be opened.
    std::vector<int> taken;
    for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
    std::string text;
    // If no descriptor could be taken, the folder is not tried, text stays empty and the checks on
    // the message fail.
    if (!taken.empty()) {
        try {
            OutputFolder folder("DEEP");
        } catch (const FatalError& e) {
            text = e.text;
        }
    }
    // The descriptors go back before the checks, because the directory iterator needs one of its
    // own to open the folder.
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_NE(text.find("File opening error.DEEP"), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(EMFILE)), std::string::npos) << text;
    // DEEP alone may exist; a retry under counter names would have left further folders here.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// A name with a leading period is hidden from a listing, and as a folder it is one of the
// user's own (.ssh, .config): no output file or folder name begins with a period.
TEST(OutputFiles, NamesWithALeadingPeriodGetAnUnderscore) {
    test::TempDir dir;
    reset_program_state();
    fs::create_directories(".ssh");
    fs::create_directories(".config/autostart");
    // The cases share one folder and one counter, so their order matters: the empty name takes
    // NONAME.001, and the later ".." folder therefore becomes NONAME.002. The name reported is
    // that of the file alone, without the folders it lies in.
    struct Case {
        std::vector<std::string> folders;  // foreign folders the file lies in
        std::string foreign;
        std::string shown;    // the name reported
        std::string created;  // the path made
    } const cases[] = {
        {{}, ".ssh", "_.ssh", "_.ssh"},
        {{}, "..fin", "_..fin", "_..fin"},
        {{}, ".tar", "_.tar", "_.tar"},
        {{}, ".bash_profile", "_.bash_profile", "_.bash_profile"},
        {{}, "", "NONAME.001", "NONAME.001"},
        {{}, "_.keep", "_.keep", "_.keep"},
        {{}, "A.B", "A.B", "A.B"},
        {{".gnupg"}, "authorized_keys", "authorized_keys", "_.gnupg/authorized_keys"},
        {{".config", "autostart"}, "evil.desktop", "evil.desktop", "_.config/autostart/evil.desktop"},
        {{"..", ".hidden"}, "F", "F", "NONAME.002/_.hidden/F"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.created);
        // Each folder is made inside the one opened before it, and the file goes into the
        // innermost. They are ended from the back, so that an inner folder never outlives its
        // outer one.
        std::vector<std::unique_ptr<OutputFolder>> folders;
        for (const auto& f : c.folders) folders.push_back(std::make_unique<OutputFolder>(f));
        std::string name = c.foreign;
        auto out = create_output_file(name, ++number);
        close_output_file(out);
        EXPECT_EQ(name, c.shown);
        while (!folders.empty()) folders.pop_back();
        EXPECT_TRUE(fs::is_regular_file(c.created));
    }
    EXPECT_TRUE(fs::is_empty(".ssh"));
    EXPECT_TRUE(fs::is_empty(".config/autostart"));
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        std::string made = fs::relative(e.path(), dir.path()).string();
        // The user's own folders are passed over. rfind with position 0 matches only at the start
        // of the path, so _.config is still checked, as is everything in it.
        if (made == ".ssh" || made.rfind(".config", 0) == 0) continue;
        EXPECT_NE(e.path().filename().string()[0], '.') << made;
    }
}

// A disk made by mtools with hidden names, extracted into a folder that holds the user's
// own .ssh and .config/autostart: nothing is planted in them, and nothing comes out hidden.
TEST(OutputFiles, HiddenNamesOnADiskPlantNothingInTheUsersFolders) {
    if (!test::have_tool("mformat") || !test::have_tool("mcopy") || !test::have_tool("mmd")) GTEST_SKIP();
    test::TempDir dir;
    test::write_file("key", "ssh-rsa AAAA planted");
    test::write_file("desktop", "[Desktop Entry]\nExec=planted\n");
    test::write_file("profile", "planted\n");
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i D.IMG :: && mmd -i D.IMG ::.ssh ::.config ::.config/autostart && "
                          "mcopy -i D.IMG key ::.ssh/authorized_keys && "
                          "mcopy -i D.IMG desktop ::.config/autostart/evil.desktop && "
                          "mcopy -i D.IMG profile ::.bash_profile && rm key desktop profile"),
              0);
    // The user's folders exist before the run, so a program that used the disk's names unchanged
    // would write straight into them.
    fs::create_directories("out/.ssh");
    fs::create_directories("out/.config/autostart");
    auto r = test::run_flox({"--image=D.IMG", "--format=516", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(fs::is_empty("out/.ssh"));
    EXPECT_TRUE(fs::is_empty("out/.config/autostart"));
    EXPECT_FALSE(fs::exists("out/.bash_profile"));
    EXPECT_EQ(test::read_file("out/_.ssh/authorized_keys"), "ssh-rsa AAAA planted");
    EXPECT_EQ(test::read_file("out/_.config/autostart/evil.desktop"), "[Desktop Entry]\nExec=planted\n");
    EXPECT_EQ(test::read_file("out/_.bash_profile"), "planted\n");
    EXPECT_NE(r.output.find(" : _.bash_profile\n"), std::string::npos) << r.output;
}

TEST(OutputFiles, NameRecordAndFileSize) {
    test::TempDir dir;
    reset_program_state();
    std::string name = "R.BIN";
    auto out = create_output_file(name, 1);
    // A name record is 256 bytes: 0x5C, 0xFF, the length of the name, the name itself, then zeros.
    // The empty name gives three bytes and 253 zeros; LETTER gives a length of 6, and the second
    // record starts at 256.
    write_name_record(*out, "");
    write_name_record(*out, "LETTER");
    // The file is read back by name while the stream is still open, so the bytes must have left
    // its buffer first.
    out->flush();
    std::string bytes = test::read_file("R.BIN");
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x5C\xFF\x00", 3));
    EXPECT_EQ(bytes.substr(3, 253), std::string(253, '\0'));
    EXPECT_EQ(bytes.substr(256, 9), std::string("\x5C\xFF\x06LETTER", 9));
    // Lengthening keeps the position; cutting below it puts the position at the start.
    EXPECT_EQ(set_file_size(*out, 1000), 512u);
    EXPECT_EQ(out->size(), 1000u);
    EXPECT_EQ(set_file_size(*out, 100), 0u);
    close_output_file(out);
    EXPECT_EQ(test::read_file("R.BIN").size(), 100u);
}

TEST(OutputFiles, InputFilesAreNeverWritten) {
    test::TempDir dir;
    reset_program_state();
    test::write_file("IN.IMG", "contents");
    fs::permissions("IN.IMG", fs::perms::owner_read);
    // The mode asks for writing, yet the stream must come out read-only. The mode is checked as
    // well as the read, because a user with full rights could open the file for writing despite
    // its permissions.
    auto in = open_file("IN.IMG", "r+b");
    char buffer[8];
    EXPECT_EQ(in->read(buffer, 8), 8u);
    EXPECT_EQ(in->mode(), FileStream::Mode::read_only);
}

TEST(OutputFiles, WorkFilesAvoidTheUsersFilesAndAreDeleted) {
    test::TempDir dir;
    reset_program_state();
    test::write_file("DISK.DSQ", "the user's");
    std::string name = "DISK.DSQ";
    auto work = create_work_file(name);
    EXPECT_EQ(name, "DISK.001");
    work->close();
    // X.ORD does not exist in the folder; it is refused only because it is the name of the image
    // in use. A work file of that name could overwrite the very disk being read.
    run_state.image_mode = 1;
    run_state.image_name = "X.ORD";
    std::string reordered = "X.ORD";
    auto copy = create_work_file(reordered);
    EXPECT_NE(reordered, "X.ORD");
    copy->close();
    // Both work files go, while the user's DISK.DSQ, whose name the first one had asked for, stays
    // with its contents.
    delete_work_files();
    EXPECT_EQ(test::files_in(dir.path()).size(), 1u);
    EXPECT_EQ(test::read_file("DISK.DSQ"), "the user's");
}

TEST(OutputFiles, AFailedWriteIsToldFirstThenAskedOnce) {
    if (!fs::exists("/dev/full")) GTEST_SKIP();
    reset_program_state();
    // /dev/full refuses every write with ENOSPC, which gives a full disk without filling one.
    int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    // Two answers are ready but the expected text holds one question only, so a second prompt
    // would show up as extra output.
    std::istringstream answer("2\n2\n");
    std::ostringstream shown;
    set_plain_streams(&answer, &shown);
    {
        FileStream full(fd, "FULL.TXT", FileStream::Mode::read_write);
        full.write("data", 4);
        full.flush();
        EXPECT_EQ(full.failed_error(), ENOSPC);
        // The file takes nothing more and asks nothing more.
        full.write("more", 4);
        full.set_size(100);
        full.close();
    }
    // The streams are locals of this test, so the pointers to them are withdrawn before they go
    // out of scope.
    set_plain_streams(nullptr, nullptr);
    EXPECT_TRUE(write_failed());
    EXPECT_EQ(shown.str(), "Writing error on FULL.TXT: No space left on device\n"
                           "Disk error (0 : Back to DOS, 1 : Retry, 2 : Back to program) ?\n");
    auto incomplete = take_incomplete_files();
    ASSERT_EQ(incomplete.size(), 1u);
    EXPECT_EQ(incomplete[0].name, "FULL.TXT");
    EXPECT_EQ(incomplete[0].written, 0u);
    // What is asked for after the failure still counts: set_size(100) raises the wanted size to
    // 100, though nothing was written.
    EXPECT_EQ(incomplete[0].wanted, 100u);
    EXPECT_EQ(incomplete[0].error, ENOSPC);
    reset_program_state();
}

// The real program under a file size limit: the file keeps what could be written and the
// run names it as incomplete; the other files come out whole.
TEST(OutputFiles, AFileCutByTheSizeLimitStaysAndIsNamedIncomplete) {
    // bash is needed for the <<< input and because its ulimit -f counts in units of 1024 bytes: 40
    // units make the 40960 bytes expected below.
    if (!test::have_tool("mformat") || !test::have_tool("mcopy") || !test::have_tool("bash")) GTEST_SKIP();
    test::TempDir dir;
    std::string big = test::pattern_bytes(100000, 9);
    test::write_file("BIG.DAT", big);
    test::write_file("SMALL.TXT", "small");
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i D.IMG :: && mcopy -i D.IMG BIG.DAT SMALL.TXT :: && rm BIG.DAT SMALL.TXT"),
              0);
    // Answer 2 (or none) goes on with the other files; answer 0 ends the run at once, when
    // only the first 64 KB of BIG.DAT had been asked for.
    struct Case {
        const char* answer;
        const char* incomplete;
        bool small_made;
    } const cases[] = {
        {"2", "BIG.DAT: incomplete, 40960 of 100000 bytes written: File too large\n", true},
        {"", "BIG.DAT: incomplete, 40960 of 100000 bytes written: File too large\n", true},
        {"0", "BIG.DAT: incomplete, 40960 of at least 65536 bytes written: File too large\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("answer '") + c.answer + "'");
        // Files left by the case before would be taken names, and BIG.DAT would come out with a
        // counter extension.
        fs::remove_all("out");
        // The size limit normally ends a process with SIGXFSZ. An ignored signal stays ignored
        // across exec, so the program gets the error EFBIG from its write instead and can report
        // it.
        std::string command = "bash -c " + test::sh_quote("trap '' XFSZ; ulimit -f 40; exec " + std::string(FLOX_BINARY) +
                                                          " --image=D.IMG --format=516 --output=out") +
                              " > out.txt 2> err.txt <<< " + test::sh_quote(c.answer);
        EXPECT_EQ(test::shell("bash -c " + test::sh_quote(command)), 1);
        EXPECT_EQ(test::read_file("err.txt"), "Writing error on BIG.DAT: File too large\n"
                                              "Disk error (0 : Back to DOS, 1 : Retry, 2 : Back to program) ?\n");
        std::string out = test::read_file("out.txt");
        EXPECT_NE(out.find("001 : BIG.DAT\n"), std::string::npos) << out;
        EXPECT_NE(out.find(c.incomplete), std::string::npos) << out;
        EXPECT_EQ(test::read_file("out/BIG.DAT"), big.substr(0, 40960));
        EXPECT_EQ(fs::exists("out/SMALL.TXT"), c.small_made);
        if (c.small_made) {
            EXPECT_EQ(test::read_file("out/SMALL.TXT"), "small");
        }
        // The damage report in the output folder holds the same line as the standard output, and
        // nothing else.
        EXPECT_EQ(test::read_file("out/FLOX-DAMAGE.TXT"), c.incomplete);
    }
}

}  // namespace

// A pipe or a character device gives its bytes once, in order: no disk can be read from it.
TEST(OutputFiles, InputsThatCannotBeReadByPositionAreRefused) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo("pipe.img", 0644), 0);
    // Neither input may stall the run: a plain open of a pipe for reading waits until there is a
    // writer, and /dev/zero has no end. The formats vary so that the refusal is seen to hold for
    // more than one reader.
    for (const char* input : {"pipe.img", "/dev/zero"}) {
        for (const char* format : {"516", "120", "324"}) {
            SCOPED_TRACE(std::string(input) + " " + format);
            auto r = test::run_flox({std::string("--image=") + input, std::string("--format=") + format});
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.output.find(std::string("File opening error.") + input +
                                    ": a pipe or a device other than a disk cannot be read by position."),
                      std::string::npos)
                << r.output;
        }
    }
    EXPECT_EQ(test::files_in(dir.path()).size(), 0u);
}
