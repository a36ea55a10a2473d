// Finalyze, CTM and DEC RX33 in full-screen form on the headless console: the index-file
// prompt can be seen, a reader without a work window draws nothing where one would be, and
// the RX33 message stays until a key is hit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/headless_screen.h"
#include "shell/input.h"
#include "core/report.h"
#include "support.h"

namespace {

class FullScreenReaders : public test::HeadlessScreen {
protected:
    // A window an earlier test left open in this process is not this run's.
    void SetUp() override {
        HeadlessScreen::SetUp();
        close_work_window();
    }
};

TEST_F(FullScreenReaders, FinalyzeAsksForTheImageOnTheStatusLine) {
    test::TempDir dir;
    for (int k : {keys::PGDN, keys::PGDN, keys::PGDN, keys::PGDN, int{'1'}, int{'0'}}) console->push_key(k);
    auto r = test::run_flox({});
    EXPECT_EQ(r.code, 0);  // the prompt cancelled by the Esc after the script
    ASSERT_FALSE(console->waits.empty());
    EXPECT_EQ(text(console->waits.back(), 1, 23, 33), "Index file             : DISK.DSQ");
}

TEST_F(FullScreenReaders, FinalyzeExtractsTheImageNamedAtThePrompt) {
    test::TempDir dir;
    std::vector<uint8_t> image(80 * 4096, 0);
    // Copy track 0 is side 1 of cylinder 0: image bytes 4096 on. One entry, a one-sector file
    // at copy track 1, sector 1 (cylinder 1 side 1, image track 3).
    uint8_t entry[9] = {1, 1, 'L', 'E', 'T', ' ', 0, 0, 0};
    std::copy(entry, entry + 9, image.begin() + 4096);
    uint8_t* sector = image.data() + 3 * 4096;
    sector[2] = 1;
    sector[3] = 1;
    sector[4] = 'x';
    test::write_file("FINA.IMG", image);
    for (int k : {keys::PGDN, keys::PGDN, keys::PGDN, keys::PGDN, int{'1'}, int{'0'}}) console->push_key(k);
    console->push_key(keys::CTRL_BACKSPACE);
    console->push_keys("FINA.IMG\r");
    console->push_key('n');
    auto r = test::run_flox({});
    EXPECT_EQ(r.code, 0);
    std::string expected(252, '\0');
    expected[0] = 'x';
    EXPECT_TRUE(test::read_file("LET.fin") == expected);
    ASSERT_FALSE(console->waits.empty());
    EXPECT_EQ(text(console->waits.back(), 25, 14, 7), "LET.fin");
}

TEST_F(FullScreenReaders, CtmListsItsFilesOnTheStatusLineOnly) {
    test::TempDir dir;
    std::vector<uint8_t> image(77 * 16 * 1024, 0);
    uint8_t* entry = image.data() + 16 * 1024 + 40;
    std::string name = "Rapport annuel";
    std::copy(name.begin(), name.end(), entry + 8);
    entry[81] = 5;
    image[5 * 4096] = 'R';
    test::write_file("CTM.IMG", image);
    for (int k : {int{'1'}, int{'6'}}) console->push_key(k);
    console->push_key('F');
    console->push_key(keys::CTRL_BACKSPACE);
    console->push_keys("CTM.IMG\r");
    console->push_key('n');
    auto r = test::run_flox({});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(test::read_file("Rapporta.nnue").size(), 4096u);
    const VideoMemory& s = console->waits.back();
    EXPECT_EQ(text(s, 2, 23, 21), "Another floppy (Y/N)?");
    // Nothing of a work window: no frame, no name where the names would go.
    EXPECT_NE(text(s, 23, 10, 1), "\xC9");
    for (int row = 11; row <= 18; ++row) EXPECT_EQ(text(s, 25, row, 13).find("Rapporta"), std::string::npos) << row;
}

TEST_F(FullScreenReaders, DecRx33SaysNothingIsExtractedUntilAKey) {
    test::TempDir dir;
    test::write_file("RX33.IMG", std::string(800 * 512, 'r'));
    for (int k : {int{'1'}, int{'3'}}) console->push_key(k);
    console->push_key('F');
    console->push_key(keys::CTRL_BACKSPACE);
    console->push_keys("RX33.IMG\r");
    console->push_key(' ');  // the key the message waits for
    console->push_key('n');
    auto r = test::run_flox({});
    EXPECT_EQ(r.code, 0);
    bool shown = false;
    for (const auto& s : console->waits)
        if (text(s, 2, 23, 38) == "no files are extracted for this format" && text(s, 67, 23, 12) == "Hit a key...")
            shown = true;
    EXPECT_TRUE(shown);
    EXPECT_EQ(text(console->waits.back(), 2, 23, 21), "Another floppy (Y/N)?");
    EXPECT_EQ(test::files_in(dir.path()).size(), 1u);
}

}  // namespace
