#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/curses_library.h"

namespace {

// A library that cannot be had is refused with its reason, never half a table.
TEST(CursesLibrary, RefusedWithTheReason) {
    const struct {
        const char* file_name;
        const char* reason;
    } cases[] = {
        {"libncursesw-not-installed.so.6", "libncursesw-not-installed.so.6"},
        {"libm.so.6", "libm.so.6 has no curses_version"},  // a library, but not this one
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(load_curses_library(c.file_name, error)) << c.file_name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// The system's library is whole, and its variables are the ones it uses: no screen yet.
TEST(CursesLibrary, SystemLibraryIsWhole) {
    std::string error;
    const CursesLibrary* curses = curses_library(&error);
    ASSERT_NE(curses, nullptr) << error;
    EXPECT_EQ(curses->window(), nullptr);
    EXPECT_EQ(curses, curses_library());
}

// The cells the terminal hands over are this header's cchar_t, filled by the library's own
// setcchar: both must see the same layout.
TEST(CursesLibrary, CellLayoutAgreesWithTheLibrary) {
    const CursesLibrary* curses = curses_library();
    ASSERT_NE(curses, nullptr);
    cchar_t cell;
    std::memset(&cell, 0xA5, sizeof cell);
    const wchar_t text[] = {L'\u2554', 0};  // the frame's top-left corner
    ASSERT_EQ(curses->setcchar(&cell, text, A_BOLD | A_REVERSE, 37, nullptr), OK);
    EXPECT_EQ(cell.chars[0], L'\u2554');
    EXPECT_EQ(cell.chars[1], L'\0');
    EXPECT_EQ(cell.attr & A_ATTRIBUTES & ~A_COLOR, A_BOLD | A_REVERSE);
    EXPECT_EQ(PAIR_NUMBER(static_cast<int>(cell.attr)), 37);
#if NCURSES_EXT_COLORS
    EXPECT_EQ(cell.ext_color, 37);
#endif
}

}  // namespace
