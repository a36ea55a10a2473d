// The real program on a real terminal: tmux runs it, keys go in with send-keys and the
// screen comes back with capture-pane.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

#include "support.h"

namespace {

std::string run_output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
}

class TmuxSession {
    static inline int sessions = 0;  // each session its own server, never one still ending

public:
    TmuxSession(const std::filesystem::path& dir, const std::string& program)
        : socket_("flox-test-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions)), dir_(dir) {
        std::string inner = "cd '" + dir.string() + "' && " + program +
                            "; echo \\$? > exit.txt; stty -a > stty.tmp; mv stty.tmp stty.txt; sleep 60";
        started_ = test::shell(tmux() + " -f /dev/null new-session -d -x 80 -y 25 \"" + inner + "\"") == 0;
    }
    ~TmuxSession() { test::shell(tmux() + " kill-server >/dev/null 2>&1"); }

    bool started() const { return started_; }
    std::string screen() { return run_output(tmux() + " capture-pane -p -t 0 2>/dev/null"); }
    void keys(const std::string& names) { test::shell(tmux() + " send-keys -t 0 " + names); }

    // Polls the screen until it holds all the texts, for at most about ten seconds.
    bool wait_for(const std::vector<std::string>& texts) {
        return wait([&] {
            std::string s = screen();
            for (const auto& t : texts)
                if (s.find(t) == std::string::npos) return false;
            return true;
        });
    }
    // The program's exit code once it has ended, or -1. stty.txt appears whole (renamed into
    // place), so its being there means both files are written.
    int exit_code() {
        if (!wait([&] { return std::filesystem::exists(dir_ / "stty.txt"); })) return -1;
        return std::stoi(test::read_file(dir_ / "exit.txt"));
    }

private:
    std::string tmux() const { return "tmux -u -L " + socket_; }
    static bool wait(const std::function<bool()>& done) {
        for (int i = 0; i < 200; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string socket_;
    std::filesystem::path dir_;
    bool started_ = false;
};

// Line editing, echo and signal keys on, as a shell leaves them.
bool normal_modes(const std::string& stty) {
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost"})
        if (stty.find(mode) == std::string::npos || stty.find(std::string("-") + mode + " ") != std::string::npos)
            return false;
    return !stty.empty();
}

const char FRAME_TOP[] = "\xE2\x95\x94 Table #1 - 5,25\" - 96 tpi";  // ╔ and the title
const char FRAME_SIDE[] = "\xE2\x95\x91      Floppy disks reading program";

TEST(Terminal, MenuOnARealTerminal) {
    if (!test::have_tool("tmux")) GTEST_SKIP() << "tmux is not installed";
    test::TempDir dir;
    {
        TmuxSession tmux(dir.path(), FLOX_BINARY);
        ASSERT_TRUE(tmux.started());
        ASSERT_TRUE(tmux.wait_for({FRAME_TOP, FRAME_SIDE, "[01] QUESTAR 400 (CTOS)", "Your choice     [  ]",
                                   "F1 Help - PgUp/Dn Chnge Table - \xE2\x86\x91\xE2\x86\x93\xE2\x86\x92\xE2\x86\x90 Select"}))
            << tmux.screen();
        tmux.keys("PgDn");
        ASSERT_TRUE(tmux.wait_for({"Table #2 - 5,25\" - 48 tpi", "[01] Wang OIS/VS"})) << tmux.screen();
        tmux.keys("F1");
        ASSERT_TRUE(tmux.wait_for({"Hit a key to return to main screen.", "This program doesn't run in a DOS box"}))
            << tmux.screen();
        tmux.keys("x");
        ASSERT_TRUE(tmux.wait_for({"[01] Wang OIS/VS", "Your choice"})) << tmux.screen();
        tmux.keys("0 3");
        ASSERT_TRUE(tmux.wait_for({"[2-03] ITT 30", "Load the disk (or hit F for a file)."})) << tmux.screen();
        tmux.keys("Escape");  // at the drive prompt: code 1
        EXPECT_EQ(tmux.exit_code(), 1);
    }
    std::filesystem::remove(dir.path() / "stty.txt");
    {
        TmuxSession tmux(dir.path(), FLOX_BINARY);
        ASSERT_TRUE(tmux.started());
        ASSERT_TRUE(tmux.wait_for({FRAME_TOP})) << tmux.screen();
        tmux.keys("Escape");
        EXPECT_EQ(tmux.exit_code(), 1);
        // The terminal is back in its normal mode, and the full screen is gone.
        std::string modes = test::read_file(dir.path() / "stty.txt");
        EXPECT_TRUE(normal_modes(modes)) << modes;
        EXPECT_EQ(tmux.screen().find("Floppy disks reading program"), std::string::npos);
    }
}

// The row of the screen that holds text (capture-pane gives one line per row).
std::string screen_row(const std::string& screen, const std::string& text) {
    std::string row;
    size_t at = screen.find(text);
    if (at == std::string::npos) return row;
    size_t start = screen.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return screen.substr(start, screen.find('\n', at) - start);
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const char FRAME_RIGHT[] = "\xE2\x95\x91";  // ║

// A path longer than the field, typed over the default, scrolls in the field and is read
// whole; the status line keeps its frame after the work window; the end clears the screen.
TEST(Terminal, LongPathInTheFileFieldAndTheFrameKept) {
    if (!test::have_tool("tmux") || !test::have_tool("mformat") || !test::have_tool("mcopy")) GTEST_SKIP();
    test::TempDir dir;
    const std::string folder = "a_rather_long_directory_name_for_the_disks_of_1989";
    std::filesystem::create_directory(dir.path() / folder);
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i " + folder + "/dos1440.img :: && printf first > a.txt && mcopy -i " +
                          folder + "/dos1440.img a.txt ::ONE.TXT && rm a.txt"),
              0);
    const std::string path = folder + "/dos1440.img";  // 62 characters: more than the field shows
    TmuxSession tmux(dir.path(), FLOX_BINARY);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for({FRAME_TOP})) << tmux.screen();
    tmux.keys("PgDn PgDn PgDn PgDn 1 6");
    ASSERT_TRUE(tmux.wait_for({"[5-16]", "Load the disk (or hit F for a file)."})) << tmux.screen();
    tmux.keys("F");
    ASSERT_TRUE(tmux.wait_for({"Fichier d'origine      : DISK.DSQ"})) << tmux.screen();
    tmux.keys("-l " + test::sh_quote(path));
    // The end of the path is in view, the frame beside the field stays.
    ASSERT_TRUE(tmux.wait_for({path.substr(path.size() - 40)})) << tmux.screen();
    std::string row = screen_row(tmux.screen(), "Fichier d'origine");
    EXPECT_TRUE(ends_with(row, FRAME_RIGHT)) << row;
    EXPECT_EQ(row.find("DISK.DSQ"), std::string::npos) << row;
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for({"Another floppy (Y/N)?", "ONE.TXT"})) << tmux.screen();
    row = screen_row(tmux.screen(), "Another floppy (Y/N)?");
    EXPECT_TRUE(ends_with(row, FRAME_RIGHT)) << row;
    tmux.keys("n");
    EXPECT_EQ(tmux.exit_code(), 0);
    EXPECT_EQ(test::read_file(dir.path() / "ONE.TXT"), "first");
    EXPECT_EQ(tmux.screen().find("Floppy disks reading program"), std::string::npos) << tmux.screen();
}

// A message too long for the status line ends in "..." before "Hit a key...".
TEST(Terminal, LongMessageIsCutBeforeTheKeyPrompt) {
    if (!test::have_tool("tmux")) GTEST_SKIP();
    test::TempDir dir;
    TmuxSession tmux(dir.path(), FLOX_BINARY);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for({FRAME_TOP})) << tmux.screen();
    tmux.keys("PgDn PgDn PgDn PgDn 1 6");
    ASSERT_TRUE(tmux.wait_for({"Load the disk (or hit F for a file)."})) << tmux.screen();
    tmux.keys("F");
    ASSERT_TRUE(tmux.wait_for({"Fichier d'origine"})) << tmux.screen();
    tmux.keys("-l " + test::sh_quote("no_such_folder_with_a_long_name/nor_such_an_image_file.img"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_for({"Hit a key..."})) << tmux.screen();
    std::string row = screen_row(tmux.screen(), "Hit a key...");
    EXPECT_NE(row.find("File opening error."), std::string::npos) << row;
    EXPECT_NE(row.find("... Hit a key..."), std::string::npos) << row;
    EXPECT_TRUE(ends_with(row, FRAME_RIGHT)) << row;
    tmux.keys("x");
    EXPECT_EQ(tmux.exit_code(), 1);
}

// A terminal without an alternate screen is cleared at the end: no menu stays on it.
TEST(Terminal, ScreenWithoutAlternateScreenIsClearedAtTheEnd) {
    if (!test::have_tool("tmux") || test::shell("infocmp linux >/dev/null 2>&1") != 0) GTEST_SKIP();
    test::TempDir dir;
    TmuxSession tmux(dir.path(), std::string("TERM=linux ") + FLOX_BINARY);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for({"Floppy disks reading program"})) << tmux.screen();
    tmux.keys("Escape");
    EXPECT_EQ(tmux.exit_code(), 1);
    std::string screen = tmux.screen();
    EXPECT_EQ(screen.find("Floppy disks reading program"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(FRAME_RIGHT), std::string::npos) << screen;
}

TEST(Terminal, SmallTerminalGetsAMessage) {
    if (!test::have_tool("tmux")) GTEST_SKIP() << "tmux is not installed";
    test::TempDir dir;
    TmuxSession tmux(dir.path(), std::string("stty cols 60; ") + FLOX_BINARY);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for({"80 columns and 25 rows"})) << tmux.screen();
    tmux.keys("Escape");
    EXPECT_EQ(tmux.exit_code(), 1);
}

TEST(Terminal, TerminationRestoresTheTerminal) {
    if (!test::have_tool("tmux")) GTEST_SKIP() << "tmux is not installed";
    test::TempDir dir;
    TmuxSession tmux(dir.path(), std::string("sh -c 'echo \\$\\$ > pid.txt; exec ") + FLOX_BINARY + "'");
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for({FRAME_TOP})) << tmux.screen();
    // Only the program this test started, by its own id.
    std::string pid = test::read_file(dir.path() / "pid.txt");
    ASSERT_FALSE(pid.empty());
    test::shell("kill -TERM " + pid);
    EXPECT_EQ(tmux.exit_code(), 1);
    std::string modes = test::read_file(dir.path() / "stty.txt");
    EXPECT_TRUE(normal_modes(modes)) << modes;
}

// What the dynamic loader opened during a run (LD_DEBUG=files, written to loads.*).
std::string loaded_files(const std::filesystem::path& dir) {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("loads.", 0) == 0) all += test::read_file(entry.path());
    return all;
}

// ncursesw is opened with the full screen, and by no run without it.
TEST(Terminal, CursesLoadedOnlyForTheFullScreen) {
    if (!test::have_tool("tmux")) GTEST_SKIP() << "tmux is not installed";
    test::TempDir dir;
    {
        TmuxSession tmux(dir.path(), std::string("LD_DEBUG=files LD_DEBUG_OUTPUT=loads ") + FLOX_BINARY);
        ASSERT_TRUE(tmux.started());
        ASSERT_TRUE(tmux.wait_for({FRAME_TOP})) << tmux.screen();
        tmux.keys("Escape");
        EXPECT_EQ(tmux.exit_code(), 1);
        EXPECT_NE(loaded_files(dir.path()).find("file=libncursesw.so.6"), std::string::npos);
    }
    const bool have_mtools = test::have_tool("mformat") && test::have_tool("mcopy");
    if (have_mtools) {
        ASSERT_EQ(test::shell("mformat -C -f 1440 -i disk.img :: && printf one > one.txt && "
                              "mcopy -i disk.img one.txt ::ONE.TXT"),
                  0);
    }
    const struct {
        const char* arguments;
        bool needs_image;
    } plain_runs[] = {
        {"--version", false},
        {"--list", false},
        {"--help", false},
        {"--image=disk.img --format=516 --output=out", true},
        {"--format=516 --list-files disk.img", true},
        {"--format=516 --output=batch disk.img disk.img", true},
        {"--identify disk.img", true},
    };
    for (const auto& run : plain_runs) {
        if (run.needs_image && !have_mtools) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("loads.", 0) == 0) std::filesystem::remove(entry.path());
        // A terminal on both ends, as a user typing the command has.
        std::filesystem::remove(dir.path() / "stty.txt");
        TmuxSession tmux(dir.path(), std::string("LD_DEBUG=files LD_DEBUG_OUTPUT=loads ") + FLOX_BINARY + " " +
                                         run.arguments);
        ASSERT_TRUE(tmux.started());
        EXPECT_NE(tmux.exit_code(), -1) << run.arguments;
        const std::string loads = loaded_files(dir.path());
        EXPECT_NE(loads.find("file=libc.so.6"), std::string::npos) << run.arguments;
        EXPECT_EQ(loads.find("libncursesw"), std::string::npos) << run.arguments;
        EXPECT_EQ(loads.find("libtinfo"), std::string::npos) << run.arguments;
    }
    if (have_mtools) {
        EXPECT_EQ(test::read_file(dir.path() / "out" / "ONE.TXT"), "one");
    }
}

// Without a usable ncursesw the menu ends with a message, not a crash, and the terminal
// is left as it was. An empty file found first in the library path stands for it.
TEST(Terminal, MenuWithoutCursesEndsWithAMessage) {
    if (!test::have_tool("tmux")) GTEST_SKIP() << "tmux is not installed";
    test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "lib");
    test::write_file(dir.path() / "lib" / "libncursesw.so.6", std::string());
    TmuxSession tmux(dir.path(), std::string("LD_LIBRARY_PATH=lib ") + FLOX_BINARY + " 2>errors.txt");
    ASSERT_TRUE(tmux.started());
    EXPECT_EQ(tmux.exit_code(), 1);
    const std::string errors = test::read_file(dir.path() / "errors.txt");
    EXPECT_EQ(errors.rfind("The full-screen menu needs libncursesw6: ", 0), 0u) << errors;
    EXPECT_NE(errors.find("libncursesw.so.6"), std::string::npos) << errors;
    std::string modes = test::read_file(dir.path() / "stty.txt");
    EXPECT_TRUE(normal_modes(modes)) << modes;
}

}  // namespace
