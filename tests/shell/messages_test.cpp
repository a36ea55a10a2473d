/*
 * Exercises the status line, work window, line editor and question boxes on a screen kept in
 * memory, comparing characters and colour attributes cell by cell. Most tests queue the keys
 * first, then make the call, which takes them one by one. At each wait for a key the console keeps
 * a copy of video memory in console->waits, so a test can look at a box that is gone again when
 * the call returns. What must survive a call is compared with a copy of video_memory taken before
 * it. The PlainQuestions tests use text streams instead, for running without a terminal.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

#include "headless_screen.h"
#include "shell/input.h"
#include "shell/messages.h"

namespace {

using test::HeadlessScreen;
// Values expected in the attribute byte of a cell. The status line and the text being edited use
// HIGHLIGHT; the prompt before that text and the inside of the work window use NORMAL.
constexpr uint8_t NORMAL = 0x1E, HIGHLIGHT = 0x4E;

// A screen that differs in every cell, so that a restore that misses one shows.
void fill_pattern() {
    // 7 is odd, so the cast to a byte runs through all 256 values before repeating: bytes 0, 1 and
    // 2 get 3, 10 and 17. The same column one row down is 160 bytes on and differs by 1120 mod 256
    // = 96, so a restore that is off by a row shows too.
    for (size_t i = 0; i < video_memory.size(); ++i) video_memory[i] = static_cast<uint8_t>(i * 7 + 3);
}

class FullScreenForms : public HeadlessScreen {};

TEST_F(FullScreenForms, StatusLine) {
    fill_pattern();
    VideoMemory before = video_memory;
    show_status("Reading the floppy disk...", "Please wait");
    EXPECT_EQ(text(video_memory, 2, 23, 26), "Reading the floppy disk...");
    // The second text is set against the right end and stops in column 78, so it starts at 79
    // minus its length: 79 - 11 = 68 here, 79 - 12 = 67 for "Hit a key...".
    EXPECT_EQ(text(video_memory, 68, 23, 11), "Please wait");
    EXPECT_EQ(text(video_memory, 1, 23, 1), " ");
    for (int column = 1; column <= 78; ++column) EXPECT_EQ(attribute(video_memory, column, 23), HIGHLIGHT) << column;
    // Columns 0 and 79 and the rows around stay.
    for (int column : {0, 79})
        for (int k = 0; k < 2; ++k) {
            // A row is 80 cells of two bytes, the character and then its attribute; k picks one of
            // the two.
            size_t at = static_cast<size_t>(23 * 160 + column * 2 + k);
            EXPECT_EQ(video_memory[at], before[at]);
        }
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(cursor_row(), 23);
    // Null texts still repaint the line: blanks in the highlight colour replace what stood there.
    show_status(nullptr, nullptr);
    EXPECT_EQ(text(video_memory, 1, 23, 78), std::string(78, ' '));
    EXPECT_EQ(attribute(video_memory, 40, 23), HIGHLIGHT);
}

// A text too long for its room ends in "..." there: it never runs into the second text or
// over the frame cell in column 79.
TEST_F(FullScreenForms, StatusLineCutsLongTextsWithDots) {
    fill_pattern();
    VideoMemory before = video_memory;
    std::string error = "File opening error./home/archive/a_rather_long_directory_name_for_the_disks/DISK.IMG: "
                        "No such file or directory";
    show_status(error, "Hit a key...");
    // The second text starts at column 67 and one blank stays before it. That leaves columns 2 to
    // 65 for the first text: 64 cells, filled by 61 characters and the three dots.
    EXPECT_EQ(text(video_memory, 2, 23, 65), error.substr(0, 61) + "... ");
    EXPECT_EQ(text(video_memory, 67, 23, 12), "Hit a key...");
    for (int k = 0; k < 2; ++k) EXPECT_EQ(video_memory[23 * 160 + 79 * 2 + k], before[23 * 160 + 79 * 2 + k]);
    show_status(error.c_str());
    // With no second text the room reaches column 78: 77 cells, so 74 characters and the dots.
    EXPECT_EQ(text(video_memory, 2, 23, 77), error.substr(0, 74) + "...");
    EXPECT_EQ(video_memory[23 * 160 + 79 * 2], before[23 * 160 + 79 * 2]);
    // A second text alone gets the same 77 cells. Without the cut, setting it against the right
    // end would start it left of the screen's first column.
    show_status(nullptr, error.c_str());
    EXPECT_EQ(text(video_memory, 2, 23, 77), error.substr(0, 74) + "...");
    EXPECT_EQ(video_memory[23 * 160 + 79 * 2], before[23 * 160 + 79 * 2]);
    // Texts that fit are left whole.
    show_status(std::string(64, 'a'), "Hit a key...");
    // 64 characters are exactly the room beside this second text, the largest length that gets no
    // dots.
    EXPECT_EQ(text(video_memory, 2, 23, 77), std::string(64, 'a') + " Hit a key...");
}

TEST_F(FullScreenForms, WorkWindowScrollsTheSixthNameAndRestoresTheScreen) {
    fill_pattern();
    VideoMemory before = video_memory;
    // The null disk name is shown as "No Name" until show_disk_name writes over that row.
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    // The frame runs from column 23, row 10 to column 63, row 19. Text starts in column 25, and
    // rows 14 to 18 take the output names, five at a time.
    EXPECT_EQ(text(video_memory, 23, 10, 2), "\xC9\xCD");
    EXPECT_EQ(text(video_memory, 63, 19, 1), "\xBC");
    EXPECT_EQ(text(video_memory, 25, 11, 19), "Handling diskette :");
    EXPECT_EQ(text(video_memory, 25, 12, 7), "No Name");
    EXPECT_EQ(text(video_memory, 25, 13, 18), "Extracting files :");
    EXPECT_EQ(attribute(video_memory, 30, 15), NORMAL);
    show_disk_name("Handling diskette :", "LETTERS");
    EXPECT_EQ(text(video_memory, 25, 12, 14), "LETTERS       ");
    const char* names[] = {"ONE.TXT", "TWO.TXT", "THREE.TXT", "FOUR.TXT", "FIVE.TXT", "SIX.TXT"};
    for (int i = 0; i < 5; ++i) show_output_name(names[i], i + 1);
    // Nine cells hold the longest of these names, THREE.TXT; the substr then drops the blanks
    // after the shorter ones.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(text(video_memory, 25, 14 + i, 9).substr(0, std::strlen(names[i])), names[i]);
    EXPECT_EQ(text(video_memory, 60, 13, 3), "005");
    // With all five rows taken, the names move up one row: ONE.TXT is lost and SIX.TXT lands in
    // row 18. The counter in row 13 stays where it is.
    show_output_name(names[5], 6);
    EXPECT_EQ(text(video_memory, 60, 13, 3), "006");
    // The check takes in the blank column beside the frame and pads each name to nine. Row 16
    // changes from THREE.TXT to FOUR.TXT, so a last T left behind would fail here.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(text(video_memory, 24, 14 + i, 10), " " + (std::string(names[i + 1]) + "         ").substr(0, 9));
    EXPECT_EQ(text(video_memory, 23, 18, 1), "\xBA");  // the frame does not scroll
    EXPECT_EQ(text(video_memory, 63, 14, 1), "\xBA");
    // A long name stops at the frame.
    show_output_name(std::string(60, 'L'), 7);
    // Columns 25 to 62 are 38 cells; column 63 is the frame.
    EXPECT_EQ(text(video_memory, 25, 18, 38), std::string(38, 'L'));
    EXPECT_EQ(text(video_memory, 63, 18, 1), "\xBA");
    close_work_window();
    EXPECT_EQ(video_memory, before);
    close_work_window();  // nothing open: nothing happens
    EXPECT_EQ(video_memory, before);
}

TEST_F(FullScreenForms, NameWithoutAWorkWindowGoesToTheStatusLine) {
    fill_pattern();
    VideoMemory before = video_memory;
    show_output_name("Rapporta.nnue", 12);
    // With no window to hold the counter, the number goes in front of the name, padded to three
    // digits.
    EXPECT_EQ(text(video_memory, 2, 23, 19), "012 : Rapporta.nnue");
    // Rows 0 to 22 are compared, to show that no window was drawn above the status line.
    for (size_t at = 0; at < 23u * 160; ++at) EXPECT_EQ(video_memory[at], before[at]) << at;
}

// A run that ended with its work window open leaves nothing behind for the next run.
TEST_F(FullScreenForms, AWorkWindowLeftOpenIsForgottenByTheNextRun) {
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    use_console(false);  // a new run, on a new screen
    fill_pattern();
    VideoMemory before = video_memory;
    // use_console must have dropped the open window. If that state had stayed, this name would go
    // into a window that is no longer on the screen, and the close below would put old cells over
    // the pattern.
    show_output_name("Rapporta.nnue", 12);
    EXPECT_EQ(text(video_memory, 2, 23, 19), "012 : Rapporta.nnue");
    for (size_t at = 0; at < 23u * 160; ++at) EXPECT_EQ(video_memory[at], before[at]) << at;
    close_work_window();  // no saved area of the old window is put back
    for (size_t at = 0; at < 23u * 160; ++at) EXPECT_EQ(video_memory[at], before[at]) << at;
}

// One run of edit_line: the start text, the keys given, and what must come back. The last two
// fields have defaults so that most rows of the table can leave them out.
struct EditCase {
    const char* what;
    std::string start;
    const char* allowed;
    std::vector<int> keys;
    // 1 when the text was accepted, 0 when Esc or Ctrl-C cancelled it.
    int result;
    std::string text;
    // Also picks the prompt in the loop below: the long one goes with 79, the short "P: " with any
    // other width.
    int width = 79;
    int beeps = 0;
};

TEST_F(FullScreenForms, EditLineKeysAndAcceptance) {
    using namespace keys;
    // Turns a string into key codes and ends them with Enter unless another tail is given.
    auto typed = [](const std::string& s, std::vector<int> tail = {ENTER}) {
        std::vector<int> k(s.begin(), s.end());
        // char may be signed, and then '\x82' would arrive as -126; the mask makes it the key code
        // 130.
        for (auto& c : k) c &= 0xFF;
        k.insert(k.end(), tail.begin(), tail.end());
        return k;
    };
    const char* F = FILE_NAME_CHARACTERS;
    const char* P = PATH_CHARACTERS;
    // The cursor starts at position 0 and typing inserts until INS switches to overwriting. The
    // start text is a default: an accepted character typed first replaces it whole, while a key
    // such as RIGHT or END first keeps it for editing. At 255 characters an insert beeps: at the
    // end it replaces the last character, at position 0 it is dropped. Overwriting the last
    // character there does not beep.
    const EditCase cases[] = {
        {"a default is replaced by the first key typed", "DISK.DSQ", P, typed("../dos1440.img"), 1, "../dos1440.img"},
        {"a moved cursor keeps the default", "DISK.DSQ", P, {RIGHT, LEFT, 'X', ENTER}, 1, "XDISK.DSQ"},
        {"End keeps the default and appends", "DISK", P, {END, '.', 'I', ENTER}, 1, "DISK.I"},
        {"a refused key keeps the default", "DISK.DSQ", F, {'/', F1, ENTER}, 1, "DISK.DSQ"},
        {"second period refused with file names", "", F, typed("A.B.C"), 1, "A.BC"},
        {"any number of periods in paths", "", P, typed("A.B.C"), 1, "A.B.C"},
        {"second colon refused", "", P, typed("C:X:"), 1, "C:X"},
        {"second colon refused with file names", "", F, typed("C:X:"), 1, "C:X"},
        {"wildcards and accented letters", "", F, typed("*?\x82"), 1, "*?\x82"},
        {"blank and slash not file-name characters", "", F, typed("A B/C"), 1, "ABC"},
        {"blank, slash and 0x15 path characters", "", P, typed("A B/\x15"), 1, "A B/\x15"},
        {"F1 changes nothing", "AB", P, {F1, F5, TAB, ENTER}, 1, "AB"},
        {"Esc cancels and empties", "DISK.DSQ", P, {'X', ESC}, 0, ""},
        {"Ctrl-C as Esc", "DISK.DSQ", P, {CTRL_C}, 0, ""},
        {"Up and Down accept", "A", P, {UP}, 1, "A"},
        {"Down accepts", "A", P, {DOWN}, 1, "A"},
        {"Ctrl-Backspace empties", "DISK.DSQ", P, {'Q', CTRL_BACKSPACE, 'Z', ENTER}, 1, "Z"},
        {"End and Backspace", "ABC", P, {END, BACKSPACE, ENTER}, 1, "AB"},
        {"Backspace at 0 does nothing", "ABC", P, {BACKSPACE, ENTER}, 1, "ABC"},
        {"Del under the cursor", "ABC", P, {DEL, ENTER}, 1, "BC"},
        {"Del at the end does nothing", "ABC", P, {END, DEL, ENTER}, 1, "ABC"},
        {"Right stops at the end", "AB", P, {RIGHT, RIGHT, RIGHT, 'X', ENTER}, 1, "ABX"},
        {"Left stops at 0", "AB", P, {LEFT, 'X', ENTER}, 1, "XAB"},
        {"Home", "AB", P, {END, HOME, 'X', ENTER}, 1, "XAB"},
        {"overwrite", "ABC", P, {INS, 'X', 'Y', ENTER}, 1, "XYC"},
        {"overwrite appends at the end", "AB", P, {INS, END, 'C', 'D', ENTER}, 1, "ABCD"},
        // Prompt "P: " in a field of 6: a text width of 3 on screen, 255 characters in all.
        {"a narrow field takes a long text", "", P, typed("ABCDEFGH"), 1, "ABCDEFGH", 6},
        {"full at 255 in insert mode: beep, over the character before", "", P,
         typed(std::string(255, 'a') + "Z"), 1, std::string(254, 'a') + "Z", 6, 1},
        {"full at 255 at position 0: dropped", std::string(255, 'a'), P, {HOME, 'X', ENTER}, 1, std::string(255, 'a'), 6, 1},
        {"full in overwrite mode at the end: over the last", std::string(255, 'a'), P, {INS, END, 'X', ENTER}, 1,
         std::string(254, 'a') + "X", 6},
        {"a longer start text is kept to 255", std::string(300, 'b'), P, {ENTER}, 1, std::string(255, 'b'), 6},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new console for each case, so that unread keys and the beep count of one case cannot
        // reach the next.
        use_console(false);
        for (int k : c.keys) console->push_key(k);
        // edit_line draws its prompt from the cursor position, so this has to come before the
        // call.
        set_cursor(1, 23);
        std::string buffer = c.start;
        int result = edit_line(c.width == 79 ? "Fichier d'origine      : " : "P: ", buffer, c.width, c.allowed);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(buffer, c.text);
        EXPECT_EQ(console->beeps, c.beeps);
        // Holds after a cancelled edit and after INS as well: the cursor shape used for editing
        // must not outlast the call.
        EXPECT_EQ(cursor_state.shape, CursorShape::underline);
    }
}

TEST_F(FullScreenForms, EditLineDrawsPromptAndText) {
    console->push_key(keys::RIGHT);
    console->push_key(keys::LEFT);
    console->push_key('X');
    console->push_key(keys::ENTER);
    set_cursor(1, 23);
    std::string buffer = "DISK.DSQ";
    EXPECT_EQ(edit_line("Fichier d'origine      : ", buffer, 79, PATH_CHARACTERS), 1);
    // The screen at the first wait, before any key has acted. The prompt takes 25 columns from
    // column 1, so the text starts in column 26.
    const VideoMemory& first = console->waits[0];
    EXPECT_EQ(text(first, 1, 23, 25), "Fichier d'origine      : ");
    EXPECT_EQ(attribute(first, 1, 23), NORMAL);
    EXPECT_EQ(text(first, 26, 23, 9), "DISK.DSQ ");
    EXPECT_EQ(attribute(first, 26, 23), HIGHLIGHT);
    // waits[3] is the wait for the fourth key, Enter, so RIGHT, LEFT and 'X' have acted by then.
    EXPECT_EQ(text(console->waits[3], 26, 23, 9), "XDISK.DSQ");
    // The cursor was on the D, then after the X, in the block (insert) shape.
    EXPECT_EQ(console->cursor.column, 27);
    // This is the cursor as the console had it at the last wait; cursor_state is already back to
    // the underline by now, as the test above checks.
    EXPECT_EQ(console->cursor.shape, CursorShape::block);
}

// A path longer than the field scrolls sideways: the cursor's end of it is always in view.
TEST_F(FullScreenForms, EditLineScrollsALongPath) {
    std::string path = "/home/archive/" + std::string(80, 'd') + "/last_part_of_the_path.img";  // 120 characters
    for (char c : path) console->push_key(static_cast<uint8_t>(c));
    console->push_key(keys::HOME);
    console->push_key(keys::ENTER);
    fill_pattern();
    VideoMemory before = video_memory;
    set_cursor(1, 23);
    std::string buffer = "DISK.DSQ";
    EXPECT_EQ(edit_line("Fichier d'origine      : ", buffer, 79, PATH_CHARACTERS), 1);
    EXPECT_EQ(buffer, path);
    // Before Home: the last 52 characters and the cursor after them, in the field's last cell
    // (columns 26 to 78; column 79 is the frame of the box around the prompt).
    const VideoMemory& typed = console->waits[path.size()];
    // waits[120] is the wait for Home, with all 120 characters typed. The view then starts at
    // character 120 - 52 = 68, and the blank at the end is the cursor's cell.
    EXPECT_EQ(text(typed, 26, 23, 53), path.substr(path.size() - 52) + " ");
    for (int k = 0; k < 2; ++k) EXPECT_EQ(typed[23 * 160 + 79 * 2 + k], before[23 * 160 + 79 * 2 + k]);
    EXPECT_EQ(text(typed, 1, 23, 25), "Fichier d'origine      : ");  // the prompt stays
    // After Home: the start of the path again.
    const VideoMemory& home = console->waits.back();
    // This is the wait for Enter. The cursor is on the first character, so no cell is kept for it
    // at the end and all 53 show text.
    EXPECT_EQ(text(home, 26, 23, 53), path.substr(0, 53));
    EXPECT_EQ(console->cursor.column, 26);
}

TEST_F(FullScreenForms, BreakBoxPutsTheScreenBackExactly) {
    fill_pattern();
    set_cursor(12, 7);
    VideoMemory before = video_memory;
    console->push_busy_key('A');  // kept for the next read
    // The Ctrl-C stands behind the 'A', so poll_break has to find it past a key that is not its
    // own, and without losing that key.
    console->push_busy_key(keys::CTRL_C);
    console->push_key('n');
    // The answer N makes poll_break return, and the program goes on.
    poll_break();
    EXPECT_EQ(video_memory, before);
    // Stops the test here if no box waited, since waits[0] would then not exist.
    ASSERT_EQ(console->waits.size(), 1u);
    const VideoMemory& box = console->waits[0];
    EXPECT_EQ(text(box, 15, 22, 1), "\xC9");
    EXPECT_EQ(text(box, 70, 24, 1), "\xBC");
    EXPECT_EQ(text(box, 17, 23, 34), "Do you really want to quit (Y/N) ?");
    EXPECT_EQ(attribute(box, 17, 23), HIGHLIGHT);
    EXPECT_EQ(attribute(box, 15, 22), HIGHLIGHT);
    EXPECT_EQ(console->beeps, 1);
    EXPECT_EQ(cursor_column(), 12);
    EXPECT_EQ(cursor_row(), 7);
    EXPECT_EQ(read_key(), 'A');
    // Y ends the program with code 0.
    console->push_busy_key(keys::CTRL_C);
    console->push_key('y');
    // exit_code_of hands back the code with which the call ends the program, so the test itself
    // goes on.
    EXPECT_EQ(exit_code_of([] { poll_break(); }), 0);
}

TEST_F(FullScreenForms, DiskErrorQuestion) {
    fill_pattern();
    VideoMemory before = video_memory;
    console->push_key('1');
    // True tells the caller to try the write again. A retry leaves no mark: the screen is restored
    // and write_error stays 0.
    EXPECT_TRUE(report_write_error("OUT.TXT", ENOSPC));
    EXPECT_EQ(video_memory, before);
    const VideoMemory& box = console->waits[0];
    EXPECT_EQ(text(box, 0, 22, 1), "\xC9");
    EXPECT_EQ(text(box, 79, 24, 1), "\xBC");
    EXPECT_EQ(text(box, 1, 23, 62), "Disk error (0 : Back to DOS, 1 : Retry, 2 : Back to program) ?");
    // The error itself stands above the question, in the box's top frame.
    EXPECT_EQ(text(box, 1, 22, 53), "\xCD Writing error on OUT.TXT: No space left on device \xCD");
    EXPECT_EQ(console->waits.size(), 1u);  // one question, one key
    EXPECT_EQ(run_state.write_error, 0);
    // 2: the operation fails back; the run is marked failed and the status line says so.
    console->push_key('2');
    EXPECT_FALSE(report_write_error("OUT.TXT", ENOSPC));
    EXPECT_EQ(run_state.write_error, 1);
    // Only the start is compared, up to the colon; the system's reason comes after it.
    EXPECT_EQ(text(video_memory, 2, 23, 25), "Writing error on OUT.TXT:");
    // 0 or any other key ends the program, as a failure.
    for (int key : {int{'0'}, int{'x'}, 27}) {
        console->push_key(key);
        // Leaving here gives code 1, unlike Y in the break box, which gives 0.
        EXPECT_EQ(exit_code_of([] { report_write_error("OUT.TXT", EIO); }), 1);
    }
}

TEST_F(FullScreenForms, FatalErrorWaitsForAKey) {
    console->push_key(' ');
    EXPECT_EQ(exit_code_of([] { fatal_error("Reading error from the medium."); }), 1);
    ASSERT_EQ(console->waits.size(), 1u);
    EXPECT_EQ(text(console->waits[0], 2, 23, 30), "Reading error from the medium.");
    EXPECT_EQ(text(console->waits[0], 67, 23, 12), "Hit a key...");
    EXPECT_EQ(console->esc_given, 0);
}

TEST_F(FullScreenForms, TerminationWhileWaitingEndsTheProgram) {
    // The signal alone does not end the program. It is noted, and read_key then ends the run with
    // code 1 although no key was queued.
    std::raise(SIGTERM);
    EXPECT_EQ(exit_code_of([] { read_key(); }), 1);
}

// Without a terminal: the questions are lines, answered by lines.
class PlainQuestions : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        init_console();
    }
    // The streams are taken away because out_ is destroyed with the fixture.
    void TearDown() override {
        run_exit_handlers();
        set_plain_streams(nullptr, nullptr);
        reset_program_state();
    }
    // Raises a break, answers the question with the given input and returns the exit code, or -1
    // when poll_break came back and the program would go on.
    int ask_break(const std::string& answer) {
        std::istringstream in(answer);
        out_.str("");
        set_plain_streams(&in, &out_);
        // Needs the console's handler in place: by default SIGINT would end the whole test
        // process.
        std::raise(SIGINT);
        int code = -1;
        try {
            poll_break();
        } catch (const ProgramExit& e) {
            code = e.code;
        }
        // in is local to this call, so the console must not keep its address.
        set_plain_streams(nullptr, nullptr);
        return code;
    }
    std::ostringstream out_;
};

TEST_F(PlainQuestions, BreakQuestion) {
    run_state.interactive = 1;  // no terminal: still lines
    EXPECT_EQ(ask_break("n\n"), -1);
    EXPECT_EQ(out_.str(), "Do you really want to quit (Y/N) ?\n");
    EXPECT_EQ(ask_break(""), -1);  // end of input answers N
    EXPECT_EQ(ask_break("y\n"), 0);
    EXPECT_EQ(ask_break("Y\n"), 0);
    // Without a signal nothing is asked.
    std::istringstream in("y\n");
    // A 'y' stands ready and would end the program if the question were asked, so this also shows
    // that the earlier signals were used up.
    set_plain_streams(&in, &out_);
    out_.str("");
    poll_break();
    EXPECT_EQ(out_.str(), "");
}

TEST_F(FullScreenForms, DamageReportCountsOnTheStatusLineAndListsInABox) {
    fill_pattern();
    VideoMemory before = video_memory;
    console->push_key(13);
    std::vector<std::string> lines;
    for (int i = 1; i <= 20; ++i) lines.push_back("Damaged: FILE" + std::to_string(i) + ".TXT, 1 sector unreadable");
    show_damage_report(lines, {}, "FLOX-DAMAGE.001");
    // back() on an empty vector is undefined, so the test must stop here if nothing waited.
    ASSERT_FALSE(console->waits.empty());
    const VideoMemory& shown = console->waits.back();
    // The report's own name, as it was written.
    EXPECT_EQ(text(shown, 2, 23, 40), "20 damaged files (see FLOX-DAMAGE.001)  ");
    EXPECT_EQ(text(shown, 6, 5, 38), "Damaged: FILE1.TXT, 1 sector unreadabl");
    // Inside the frame are rows 5 to 19. With 20 lines, the first 14 fill rows 5 to 18 and the
    // last row counts the other 20 - 14 = 6.
    EXPECT_EQ(text(shown, 6, 19, 15), "... and 6 more ");
    EXPECT_EQ(text(shown, 4, 4, 1), "\xC9");
    // The key closes the box and gives back the cells under it.
    for (int row = 4; row <= 20; ++row)
        for (int column = 4; column <= 75; ++column) {
            // Only the box's own cells are compared, by their character byte; the status line in
            // row 23 is left out, as the report writes its count there.
            size_t at = static_cast<size_t>(row * 160 + column * 2);
            ASSERT_EQ(video_memory[at], before[at]) << column << "," << row;
        }
}

}  // namespace
