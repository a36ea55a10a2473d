#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "headless_screen.h"
#include "readers/catalogue.h"
#include "shell/input.h"
#include "shell/identify.h"
#include "shell/menu.h"
#include "support.h"

namespace {

using test::HeadlessScreen;
constexpr uint8_t NORMAL = 0x1E, HIGHLIGHT = 0x4E;

// Two digits with a leading zero, so entry 5 gives "[05]" and the label of a grid entry is four
// cells wide. snprintf would cut a longer number rather than write past the 8 bytes.
std::string cell_label(int entry) {
    char s[8];
    std::snprintf(s, sizeof s, "[%02d]", entry);
    return s;
}

class Menu : public HeadlessScreen {
protected:
    // Runs the menu with the keys; the choice, or -(exit code) - 1 when it ended the program.
    int run(const std::vector<int>& keys) {
        // The whole script is queued before the menu starts, because choose_format returns only
        // once a choice is made. Clicks a test pushed earlier stay ahead of these keys.
        for (int k : keys) console->push_key(k);
        int result = 0;
        // A negative code means that choose_format returned normally. An exit code is shifted
        // below zero to keep it apart from a choice: code 0 becomes -1 and code 1 becomes -2,
        // while 0 is a valid choice.
        int code = exit_code_of([&] { result = choose_format(); });
        return code >= 0 ? -code - 1 : result;
    }
    // The reference points into the console's list of waits, so it must be taken after run and not
    // used after another run or use_console. At least one wait must have happened.
    const VideoMemory& last_wait() { return console->waits.back(); }

    // The grid cell (row, column) that holds the bar, or (-1, -1).
    std::pair<int, int> bar(const VideoMemory& cells) {
        // Only the first cell of each entry is read, in columns 3, 29 and 55, and the first
        // highlighted one is returned as a screen row and a grid column.
        for (int row = 5; row <= 14; ++row)
            for (int k = 0; k < 3; ++k)
                if (attribute(cells, k * 26 + 3, row) == HIGHLIGHT) return {row, k};
        return {-1, -1};
    }
};

TEST_F(Menu, MainScreenOfEachTable) {
    for (int t = 0; t < TABLE_COUNT; ++t) {
        SCOPED_TRACE(t);
        use_console(false);
        std::vector<int> keys(static_cast<size_t>(t), keys::PGDN);
        EXPECT_EQ(run(keys), -2);  // Esc at the end of the script: code 1
        const VideoMemory& s = last_wait();
        EXPECT_EQ(text(s, 0, 0, 1), "\xC9");
        EXPECT_EQ(text(s, 1, 0, 28), TABLE_TITLES[t]);
        EXPECT_EQ(attribute(s, 1, 0), HIGHLIGHT);
        EXPECT_EQ(text(s, 29, 0, 51), std::string(50, '\xCD') + "\xBB");
        EXPECT_EQ(text(s, 7, 1, 28), "Floppy disks reading program");
        for (int row : {2, 4, 15}) EXPECT_EQ(text(s, 0, row, 80), "\xCC" + std::string(78, '\xCD') + "\xB9");
        EXPECT_EQ(text(s, 3, 3, 12), " DISKETTE : ");
        EXPECT_EQ(attribute(s, 3, 3), HIGHLIGHT);
        EXPECT_EQ(text(s, 40, 3, 11), "Release 4.1");
        EXPECT_EQ(text(s, 0, 17, 2), "\xC8\xCD");
        EXPECT_EQ(text(s, 3, 18, 20), "Your choice     [  ]");
        EXPECT_EQ(text(s, 0, 22, 1), "\xC9");
        EXPECT_EQ(text(s, 3, 23, 74),
                  "F1 Help - PgUp/Dn Chnge Table - \x18\x19\x1A\x1B Select - CR Validate - F5 Scan floppy");
        for (int k = 1; k <= 30; ++k) {
            int row = 5 + (k - 1) / 3, column = (k - 1) % 3 * 26 + 3;
            if (k <= table_count(t)) {
                EXPECT_EQ(text(s, column, row, 5), cell_label(k) + " ") << k;
                std::string name = catalogue_row(t, k).name;
                EXPECT_EQ(text(s, column + 5, row, static_cast<int>(name.size())), name) << k;
            } else {
                EXPECT_EQ(text(s, column, row, 4), "    ") << k;
            }
        }
        EXPECT_EQ(bar(s), std::make_pair(5, 0));
        EXPECT_EQ(attribute(s, 26, 5), HIGHLIGHT);  // 24 cells from column 3
        EXPECT_EQ(attribute(s, 27, 5), NORMAL);
        std::string description = catalogue_row(t, 1).description;
        EXPECT_EQ(text(s, 2, 16, static_cast<int>(description.size())), description);
        // No mouse: the frame runs on where the scroll bar would be.
        EXPECT_EQ(text(s, 79, 5, 1), "\xBA");
        EXPECT_EQ(text(s, 79, 14, 1), "\xBA");
    }
}

// One script and the state it must leave. The row is a screen row from 5 to 14, but the column is
// a grid column from 0 to 2.
struct BarCase {
    const char* what;
    // Counted from 0, so the table called 3 in the case names is 2 here.
    int table;
    std::vector<int> keys;
    int beeps;  // besides the one the menu starts with
    int row, column;
    int first;  // the entry shown first in the grid
};

TEST_F(Menu, BarMovesAndBeeps) {
    using namespace keys;
    const std::vector<int> nine_down(9, DOWN);
    auto then = [](std::vector<int> a, std::vector<int> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const BarCase cases[] = {
        {"up on the first row", 0, {UP}, 1, 5, 0, 1},
        {"left on the first cell", 0, {LEFT}, 1, 5, 0, 1},
        {"down", 0, {DOWN}, 0, 6, 0, 1},
        {"right twice", 0, {RIGHT, RIGHT}, 0, 5, 2, 1},
        {"right from column 2 goes to the next row", 0, {RIGHT, RIGHT, RIGHT}, 0, 6, 0, 1},
        {"left from column 0 goes to the row above", 0, {DOWN, LEFT}, 0, 5, 2, 1},
        {"up", 0, {DOWN, DOWN, UP}, 0, 6, 0, 1},
        {"down onto the last row", 0, nine_down, 0, 14, 0, 1},
        {"down below the last entry", 0, then(nine_down, {DOWN}), 1, 14, 0, 1},
        {"right on the last entry", 0, then(nine_down, {RIGHT, RIGHT}), 1, 14, 1, 1},
        {"down at the last row of table 3 scrolls", 2, then(nine_down, {DOWN}), 0, 14, 0, 4},
        {"and up on the first row scrolls back", 2, then(nine_down, {DOWN, UP, UP, UP, UP, UP, UP, UP, UP, UP, UP}), 0,
         5, 0, 1},
        {"right at the end of the last row scrolls", 2, then(nine_down, {RIGHT, RIGHT, RIGHT}), 0, 14, 0, 4},
        {"ctrl-pgdn on table 3", 2, {CTRL_PGDN}, 0, 5, 0, 31},
        {"ctrl-pgup back", 2, {CTRL_PGDN, CTRL_PGUP}, 0, 5, 0, 1},
        {"ctrl-pgdn elsewhere", 0, {CTRL_PGDN}, 1, 5, 0, 1},
        {"pgup on table 1", 0, {PGUP}, 1, 5, 0, 1},
        {"pgdn on table 5", 4, {PGDN}, 1, 5, 0, 1},
        {"a table change puts the bar on entry 1", 0, {DOWN, RIGHT, PGDN, PGUP}, 0, 5, 0, 1},
        {"another key", 0, {'x', F5 + 1}, 2, 5, 0, 1},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.what);
        use_console(false);
        std::vector<int> keys(static_cast<size_t>(c.table), PGDN);
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        EXPECT_EQ(run(keys), -2);
        const VideoMemory& s = last_wait();
        EXPECT_EQ(console->beeps, 1 + c.beeps);
        EXPECT_EQ(text(s, 1, 0, 28), TABLE_TITLES[c.table]);
        EXPECT_EQ(bar(s), std::make_pair(c.row, c.column));
        EXPECT_EQ(text(s, 3, 5, 4), cell_label(c.first));
        int under_bar = c.first + (c.row - 5) * 3 + c.column;
        std::string description = catalogue_row(c.table, under_bar).description;
        EXPECT_EQ(text(s, 2, 16, static_cast<int>(description.size())), description);
    }
}

TEST_F(Menu, TableThreeScrollsOneRowAndShowsItsLastEntriesAlone) {
    EXPECT_EQ(run({keys::PGDN, keys::PGDN, keys::CTRL_PGDN}), -2);
    const VideoMemory& s = last_wait();
    EXPECT_EQ(text(s, 3, 5, 4), "[31]");
    EXPECT_EQ(text(s, 29, 5, 4), "[32]");
    EXPECT_EQ(text(s, 55, 5, 4), "[33]");
    // Entries 31 to 33 fill a single row on this page, so the row below must hold nothing left
    // over from the first page.
    EXPECT_EQ(text(s, 1, 6, 78), std::string(78, ' '));
    use_console(false);
    std::vector<int> keys = {keys::PGDN, keys::PGDN};
    // Ten Downs are one more than the grid has room for, so it moves by one row and starts at 4.
    // Row 13 then begins with 4 + 8 * 3 = 28 and row 14 with 31.
    keys.insert(keys.end(), 10, keys::DOWN);
    EXPECT_EQ(run(keys), -2);
    const VideoMemory& t = last_wait();
    EXPECT_EQ(text(t, 3, 5, 4), "[04]");
    EXPECT_EQ(text(t, 3, 13, 4), "[28]");
    EXPECT_EQ(text(t, 3, 14, 4), "[31]");
    EXPECT_EQ(text(t, 55, 14, 4), "[33]");
    EXPECT_EQ(text(t, 0, 14, 1), "\xBA");
    EXPECT_EQ(text(t, 79, 14, 1), "\xBA");
}

TEST_F(Menu, TypedNumbers) {
    using namespace keys;
    // 1 then 6 on table 5: DOS 1,44 Mo, shown on row 3.
    EXPECT_EQ(run({PGDN, PGDN, PGDN, PGDN, '1', '6'}), 416);
    // A choice is the table's index times 100 plus the entry, but the screen counts tables from 1:
    // 416 is shown as 5-16.
    EXPECT_EQ(text(console->shown, 16, 3, 6), "[5-16]");
    EXPECT_EQ(text(console->shown, 23, 3, 11), "DOS 1,44 Mo");
    // The screen's rows are 0 to 24, so row 25 puts the cursor out of sight.
    EXPECT_EQ(console->cursor.row, 25);
    EXPECT_EQ(text(console->shown, 0, 18, 79), std::string(79, ' '));

    // 9 9 on table 4 (8 entries) chooses nothing, nor does a third digit, which is echoed.
    use_console(false);
    EXPECT_EQ(run({PGDN, PGDN, PGDN, '9', '9', '1'}), -2);
    // The opening bracket is in column 19 and two digits fit before the closing one in column 22,
    // so the third digit takes the place of that bracket.
    EXPECT_EQ(text(last_wait(), 19, 18, 4), "[991");

    // Backspace starts the number afresh.
    use_console(false);
    EXPECT_EQ(run({PGDN, PGDN, PGDN, '9', BACKSPACE, '0', '5'}), 305);
    EXPECT_EQ(text(console->shown, 16, 3, 6), "[4-05]");

    // 0 0 is the empty entry 0; the run loop then does nothing.
    use_console(false);
    EXPECT_EQ(run({'0', '0'}), 0);

    // Enter chooses the entry under the bar; Ctrl-C ends as Esc does.
    use_console(false);
    // PgDn goes to table 2, Down to entry 4 and Right to entry 5, hence 105.
    EXPECT_EQ(run({PGDN, DOWN, RIGHT, ENTER}), 105);
    use_console(false);
    // The Enter must stay unread: it would choose entry 1 and return 1.
    EXPECT_EQ(run({CTRL_C, ENTER}), -2);
}

// Row 3 after the choice, for every entry: the selection, the whole name, and the release
// after it with a blank between ("[1-01] QUESTAR 400 (CTOS)elease 4.1" was the fault).
TEST_F(Menu, TheChosenNameAndTheReleaseNeverOverlap) {
    for (int t = 0; t < TABLE_COUNT; ++t)
        for (int k = 1; k <= table_count(t); ++k) {
            const std::string name = catalogue_row(t, k).name;
            SCOPED_TRACE(name);
            use_console(false);
            std::vector<int> keys(static_cast<size_t>(t), keys::PGDN);
            keys.push_back('0' + k / 10);
            keys.push_back('0' + k % 10);
            ASSERT_EQ(run(keys), t * 100 + k);
            const std::string row = text(console->shown, 0, 3, 80);
            char selection[16];
            std::snprintf(selection, sizeof selection, "[%d-%02d]", t + 1, k);
            EXPECT_EQ(row.substr(16, 7), std::string(selection) + " ");
            EXPECT_EQ(row.substr(23, name.size() + 1), name + " ");
            size_t release = row.find("Release 4.1");
            ASSERT_NE(release, std::string::npos) << row;
            EXPECT_GE(release, std::max<size_t>(40, 23 + name.size() + 1)) << row;
            EXPECT_EQ(row.substr(release + 11, 79 - release - 11), std::string(79 - release - 11, ' ')) << row;
        }
}

TEST_F(Menu, HelpPageAndBack) {
    EXPECT_EQ(run({keys::DOWN, keys::F1, 'x'}), -2);
    // waits[0] is the screen before Down, waits[1] the one with the bar moved, waits[2] the help
    // page and waits[3] the menu again. The move matters: a menu redrawn from its starting state
    // would differ from waits[1].
    ASSERT_EQ(console->waits.size(), 4u);  // Down, F1, the help page's key, Esc
    const VideoMemory& help = console->waits[2];
    EXPECT_EQ(text(help, 0, 0, 1), "\xC9");
    EXPECT_EQ(text(help, 79, 24, 1), "\xBC");
    EXPECT_EQ(text(help, 11, 1, 28), "Floppy disks reading program");
    EXPECT_EQ(text(help, 0, 2, 2), "\xCC\xCD");
    EXPECT_EQ(text(help, 38, 22, 13), "\xCD\xCDRelease 4.1");
    EXPECT_EQ(text(help, 3, 23, 35), "Hit a key to return to main screen.");
    std::vector<std::string> lines = help_lines();
    ASSERT_EQ(lines.size(), 18u);  // rows 3 to 20
    for (size_t i = 0; i < lines.size(); ++i) {
        // Lines start in column 2, so 77 characters end in column 78 and leave the frame in column
        // 79 alone.
        EXPECT_LE(lines[i].size(), 77u);
        EXPECT_EQ(text(help, 2, 3 + static_cast<int>(i), static_cast<int>(lines[i].size())), lines[i]);
    }
    EXPECT_EQ(text(help, 1, 21, 78), std::string(78, ' '));
    EXPECT_EQ(lines[0], "    This screen allows you to select the kind of floppy disks you want to");
    EXPECT_EQ(lines[3], "Dn.");
    EXPECT_EQ(lines[4].substr(0, 10), "    Select");
    EXPECT_EQ(lines[17], "This program doesn't run in a DOS box under NT.");
    // Back on the main screen exactly as it was.
    EXPECT_EQ(console->waits[3], console->waits[1]);
}

TEST_F(Menu, MouseChoosesAnEntry) {
    use_console(true);
    console->push_click(30, 6);  // row 6, grid column 1 of table 1: entry 5
    // A single click moves to the entry and chooses it, with no Enter in the script.
    EXPECT_EQ(run({}), 5);
    EXPECT_EQ(text(console->shown, 16, 3, 6), "[1-05]");
    use_console(true);
    console->push_click(70, 5);  // columns 52 to 78 are grid column 2
    EXPECT_EQ(run({}), 3);
    use_console(true);
    console->push_click(60, 14);  // entry 30 is not in table 1
    console->push_click(2, 5);    // column 2 is no entry
    EXPECT_EQ(run({}), -2);
}

TEST_F(Menu, ScrollBarOnlyWithAMouse) {
    use_console(true);
    EXPECT_EQ(run({}), -2);
    const VideoMemory& s = last_wait();
    std::string bar_column;
    for (int row = 5; row <= 14; ++row) {
        bar_column += text(s, 79, row, 1);
        EXPECT_EQ(attribute(s, 79, row), NORMAL);
    }
    // From top to bottom: an up arrow on row 5, shaded cells with the block on row 9, and a down
    // arrow on row 14.
    EXPECT_EQ(bar_column, "\x1E\xB0\xB0\xB0\xFE\xB0\xB0\xB0\xB0\x1F");
    // Without a mouse, presses do nothing at all.
    use_console(false);
    console->push_click(30, 6);
    console->push_click(5, 0);
    EXPECT_EQ(run({}), -2);
    // Each press ends a wait even though it changes nothing: two presses and the final Esc make
    // three.
    EXPECT_EQ(console->waits.size(), 3u);
    // With a mouse the second press would have opened the table list, which writes its titles from
    // row 1, column 1.
    EXPECT_EQ(text(last_wait(), 1, 1, 5), "     ");
}

TEST_F(Menu, ClickOnTheTitleOpensTheTableList) {
    use_console(true);
    console->push_click(10, 0);
    console->push_click(5, 3);  // table 3 in the list
    console->push_key(keys::ESC);
    EXPECT_EQ(run({}), -2);
    ASSERT_GE(console->waits.size(), 3u);
    const VideoMemory& list = console->waits[1];
    EXPECT_EQ(text(list, 0, 0, 1), "\xC9");
    EXPECT_EQ(text(list, 29, 0, 1), "\xBB");
    EXPECT_EQ(text(list, 29, 6, 1), "\xBC");
    for (int t = 0; t < 5; ++t) EXPECT_EQ(text(list, 1, t + 1, 28), TABLE_TITLES[t]);
    EXPECT_EQ(attribute(list, 1, 1), HIGHLIGHT);
    EXPECT_EQ(attribute(list, 1, 2), NORMAL);
    const VideoMemory& after = last_wait();
    EXPECT_EQ(text(after, 1, 0, 28), TABLE_TITLES[2]);
    EXPECT_EQ(text(after, 0, 1, 7), "\xBA      ");  // the list's cells are back
    EXPECT_EQ(text(after, 8, 5, 7), "Apricot");
}

TEST_F(Menu, MouseScrollAndPageArea) {
    use_console(true);
    console->push_key(keys::PGDN);
    console->push_key(keys::PGDN);
    console->push_click(79, 14);  // on table 3: one row forward, the bar moves up with its entry
    console->push_click(79, 5);   // back again
    console->push_click(79, 11);  // as Ctrl-PgDn
    console->push_click(79, 7);   // as Ctrl-PgUp
    EXPECT_EQ(run({}), -2);
    // Two PgDn keys, four clicks and the final Esc. waits[3] is therefore the screen after the
    // first click, and each later one follows the next click.
    ASSERT_EQ(console->waits.size(), 7u);
    EXPECT_EQ(text(console->waits[3], 3, 5, 4), "[04]");
    EXPECT_EQ(text(console->waits[3], 3, 14, 4), "[31]");
    EXPECT_EQ(bar(console->waits[3]), std::make_pair(-1, -1));  // entry 1 is out of sight
    EXPECT_EQ(text(console->waits[4], 3, 5, 4), "[01]");
    EXPECT_EQ(bar(console->waits[4]), std::make_pair(5, 0));
    EXPECT_EQ(text(console->waits[5], 3, 5, 4), "[31]");
    EXPECT_EQ(text(console->waits[6], 3, 5, 4), "[01]");
    // Enter after the bar's entry left the grid still chooses that entry; a moving key
    // brings it back into sight first.
    use_console(true);
    console->push_key(keys::PGDN);
    console->push_key(keys::PGDN);
    console->push_click(79, 14);
    console->push_key(keys::ENTER);
    EXPECT_EQ(run({}), 201);
    use_console(true);
    console->push_key(keys::PGDN);
    console->push_key(keys::PGDN);
    console->push_click(79, 14);
    console->push_key(keys::RIGHT);
    EXPECT_EQ(run({}), -2);
    // Right goes from entry 1 to entry 2. The grid has to start at 1 again for the bar to show
    // there.
    EXPECT_EQ(bar(last_wait()), std::make_pair(5, 1));
    EXPECT_EQ(text(last_wait(), 3, 5, 4), "[01]");
}

}  // namespace

namespace {

// F5 with an image given: the candidates as flox --identify ranks them; the arrows move the
// bar over them and Enter takes one, which the menu returns as its choice; another key goes
// back to the menu.
TEST_F(Menu, TheAnalysisOffersTheRankedCandidatesToTake) {
    test::TempDir dir;
    ASSERT_EQ(test::shell("mformat -C -f 720 -i P.IMG :: >/dev/null 2>&1"), 0);
    ProbeImage image;
    std::string reason;
    ASSERT_TRUE(load_probe_image("P.IMG", image, reason)) << reason;
    const std::vector<Candidate> ranked = rank_entries(image);
    ASSERT_GE(ranked.size(), 2u);
    struct Case {
        std::vector<int> keys;
        int chosen;  // the menu's result: table × 100 + entry, as the menu gives it
    };
    const Case cases[] = {
        {{keys::F5, keys::ENTER}, ranked[0].code},
        {{keys::F5, keys::DOWN, keys::ENTER}, ranked[1].code},
        {{keys::F5, keys::DOWN, keys::UP, keys::ENTER}, ranked[0].code},
        {{keys::F5, 'R', keys::ENTER}, 101},  // back to the menu, then its own bar's entry
    };
    for (const Case& c : cases) {
        use_console(false);
        run_state.image_mode = 1;
        run_state.image_name = "P.IMG";
        const int result = run(c.keys);
        EXPECT_EQ(result, c.chosen - 100) << c.keys.size();  // the menu counts tables from 0
    }
}

}  // namespace
