// Whole runs in full-screen form on the headless console: the menu, the file-name prompt,
// the work window and the question for another disk.
#include <gtest/gtest.h>

#include "headless_screen.h"
#include "shell/input.h"
#include "support.h"

namespace {

class ConsoleRun : public test::HeadlessScreen {};

TEST_F(ConsoleRun, MenuChoiceExtractsInTheWorkWindow) {
    if (!test::have_tool("mformat") || !test::have_tool("mcopy")) GTEST_SKIP() << "mtools missing";
    test::TempDir dir;
    ASSERT_EQ(test::shell("mformat -C -f 1440 -i D.IMG :: && printf 'first' > a.txt && printf 'second' > b.txt"
                          " && mcopy -i D.IMG a.txt ::ONE.TXT && mcopy -i D.IMG b.txt ::TWO.TXT"
                          " && rm a.txt b.txt"),
              0);
    for (int k : {keys::PGDN, keys::PGDN, keys::PGDN, keys::PGDN, int{'1'}, int{'6'}}) console->push_key(k);
    console->push_key('F');  // the drive prompt: a file instead
    console->push_key(keys::CTRL_BACKSPACE);
    console->push_keys("D.IMG\r");
    console->push_key('n');  // no other floppy
    auto r = test::run_flox({});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "");  // nothing in plain lines
    EXPECT_EQ(test::read_file("ONE.TXT"), "first");
    EXPECT_EQ(test::read_file("TWO.TXT"), "second");
    EXPECT_EQ(console->esc_given, 0);
    // The last question was asked over the work window that lists both files.
    const VideoMemory& s = console->waits.back();
    EXPECT_EQ(text(s, 16, 3, 6), "[5-16]");
    EXPECT_EQ(text(s, 25, 11, 19), "Handling diskette :");
    EXPECT_EQ(text(s, 25, 13, 18), "Extracting files :");
    EXPECT_EQ(text(s, 60, 13, 3), "002");
    EXPECT_EQ(text(s, 25, 14, 7), "ONE.TXT");
    EXPECT_EQ(text(s, 25, 15, 7), "TWO.TXT");
    EXPECT_EQ(text(s, 2, 23, 21), "Another floppy (Y/N)?");
    // At the end the screen is cleared.
    EXPECT_EQ(text(video_memory, 0, 0, 80), std::string(80, ' '));
}

TEST_F(ConsoleRun, EscAtTheMenuEndsWithCodeOne) {
    auto r = test::run_flox({});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(console->esc_given, 1);
}

TEST_F(ConsoleRun, WithoutATerminalTheMenuSaysSo) {
    set_console_device(nullptr);
    auto r = test::run_flox({}, "\r\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("The menu needs a terminal"), std::string::npos);
}

}  // namespace
