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
                            "; echo \\$? > exit.txt; stty -a > stty.txt; sleep 60";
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
    // The program's exit code once it has ended, or -1.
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

}  // namespace
