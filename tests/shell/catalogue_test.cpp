// Structural checks of the built-in catalogue: layout, limits and the few
// differences that let one reader serve several entries.
#include "readers/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Expected row counts, kept apart from table_count() so that a lost or added row shows up. The
// later tests loop by these numbers, so a new row is covered only once its table's count is raised
// here. They add up to 114, the total checked below.
constexpr int16_t kCounts[TABLE_COUNT] = {29, 23, 33, 8, 21};

// Takes table numbers from 1, as the entry codes do, while catalogue_row counts tables from 0:
// entry(2, 11) is catalogue_row(1, 11), whose code is 211.
const FormatDefinition& entry(int table_number, int k) { return catalogue_row(table_number - 1, k); }

bool is_empty(const FormatDefinition& e) {
    return e.code == 0 && e.name == nullptr && e.description == nullptr && e.extension == nullptr &&
           e.read == nullptr && e.probe == nullptr && e.controller.media_state == 0 && e.controller.gap_length == 0;
}

// Entries whose description starts with free text instead of a geometry code.
bool has_no_code(const FormatDefinition& e) {
    // Matches the exact name, which must not be null. An entry renamed in the catalogue has to be
    // renamed here too, or its free text goes through the digit checks and fails.
    return std::strcmp(e.name, "Textor 2/3") == 0 || std::strcmp(e.name, "MS-DOS Backups") == 0;
}

TEST(Catalogue, TablesHaveTheirCountsAndEmptyEnds) {
    int total = 0;
    for (int t = 0; t < TABLE_COUNT; ++t) {
        const int count = table_count(t);
        // Fatal on a mismatch, because the reads below take their row numbers from count.
        ASSERT_EQ(count, kCounts[t]) << "table " << t + 1;
        EXPECT_TRUE(is_empty(catalogue_row(t, 0))) << "table " << t + 1;
        // Row 0 and the row after the last are blank markers, so real rows run from 1 to count.
        EXPECT_TRUE(is_empty(catalogue_row(t, count + 1))) << "table " << t + 1;
        // No gap in a table: each entry has its row, its code its place.
        for (int k = 1; k <= count; ++k) EXPECT_EQ(catalogue_row(t, k).code, (t + 1) * 100 + k);
        total += count;
    }
    EXPECT_EQ(total, 114);
}

TEST(Catalogue, TitlesEndInTheirArrow) {
    const unsigned char arrows[TABLE_COUNT] = {0x19, 0x17, 0x17, 0x17, 0x18};
    for (int t = 0; t < TABLE_COUNT; ++t) {
        const std::string title = TABLE_TITLES[t];
        ASSERT_GE(title.size(), 3u);
        EXPECT_EQ(title.front(), ' ');
        EXPECT_EQ(title[title.size() - 2], ' ');
        EXPECT_EQ(static_cast<unsigned char>(title.back()), arrows[t]) << title;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: the first title must begin with " Table #1 - ".
        EXPECT_EQ(title.rfind(" Table #" + std::to_string(t + 1) + " - ", 0), 0u) << title;
    }
}

TEST(Catalogue, EveryEntryIsCompleteAndFitsTheMenu) {
    for (int t = 1; t <= TABLE_COUNT; ++t) {
        for (int k = 1; k <= kCounts[t - 1]; ++k) {
            const FormatDefinition& e = entry(t, k);
            SCOPED_TRACE(std::to_string(t) + "/" + std::to_string(k));
            // The three texts are asserted because strlen below would read through a null pointer.
            // The reader is only compared, so a null one lets the remaining checks run.
            ASSERT_NE(e.name, nullptr);
            ASSERT_NE(e.description, nullptr);
            ASSERT_NE(e.extension, nullptr);
            EXPECT_NE(e.read, nullptr);
            EXPECT_GT(std::strlen(e.name), 0u);
            EXPECT_LE(std::strlen(e.name), 19u) << e.name;
            EXPECT_LE(std::strlen(e.description), 74u) << e.description;
            EXPECT_LE(std::strlen(e.extension), 3u) << e.extension;
        }
    }
}

// For example, 2801092 splits into 2 sides, 80 tracks, first sector 1, 09 sectors a track and size
// code 2, which is 128 << 2 = 512 bytes.
TEST(Catalogue, DescriptionsStartWithAPlausibleGeometryCode) {
    int without_code = 0;
    for (int t = 1; t <= TABLE_COUNT; ++t) {
        for (int k = 1; k <= kCounts[t - 1]; ++k) {
            const FormatDefinition& e = entry(t, k);
            SCOPED_TRACE(std::to_string(t) + "/" + std::to_string(k));
            if (has_no_code(e)) {
                ++without_code;
                continue;
            }
            const std::string d = e.description;
            ASSERT_GE(d.size(), 7u) << d;
            for (int i = 0; i < 7; ++i) {
                // Must hold before the subtractions below, which give 0 to 9 only for digits.
                ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(d[i]))) << d;
            }
            const int sides = d[0] - '0';
            const int tracks = (d[1] - '0') * 10 + (d[2] - '0');
            const int first = d[3] - '0';
            const int sectors = (d[4] - '0') * 10 + (d[5] - '0');
            const int size_code = d[6] - '0';
            EXPECT_TRUE(sides == 1 || sides == 2) << d;
            EXPECT_TRUE(tracks >= 35 && tracks <= 80) << d;
            EXPECT_TRUE(first == 0 || first == 1) << d;
            EXPECT_TRUE(sectors >= 5 && sectors <= 26) << d;
            EXPECT_TRUE(size_code >= 0 && size_code <= 3) << d;
        }
    }
    // An exact count keeps the exemption from quietly spreading to further entries.
    EXPECT_EQ(without_code, 2);
}

TEST(Catalogue, MediaStatesAndGapsAreKnownValues) {
    // A row with a value not listed here fails until the value is added.
    const uint16_t states[] = {0, 0x05, 0x15, 0x55, 0x61, 0x71, 0x95, 0x97, 0xB0};
    const uint16_t gaps[] = {0, 2, 5, 0x10};
    for (int t = 1; t <= TABLE_COUNT; ++t) {
        for (int k = 1; k <= kCounts[t - 1]; ++k) {
            const FormatDefinition& e = entry(t, k);
            SCOPED_TRACE(std::to_string(t) + "/" + std::to_string(k));
            EXPECT_NE(std::find(std::begin(states), std::end(states), e.controller.media_state),
                      std::end(states))
                << std::hex << e.controller.media_state;
            EXPECT_NE(std::find(std::begin(gaps), std::end(gaps), e.controller.gap_length), std::end(gaps))
                << std::hex << e.controller.gap_length;
        }
    }
}

// Rows are addressed by position, so reordering a table breaks these checks even when the entries
// themselves are unchanged.
TEST(Catalogue, SharedReadersDifferOnlyThroughTheirEntries) {
    // Olympia ST210 and Brother Viewtxt: the extension.
    EXPECT_STREQ(entry(2, 11).extension, "ST2");
    EXPECT_STREQ(entry(2, 13).extension, "VTX");
    // Olympia ST and Olympia ETX 10: extension and forced media state.
    EXPECT_STREQ(entry(4, 2).extension, "ST");
    EXPECT_STREQ(entry(4, 7).extension, "ETX");
    EXPECT_EQ(entry(4, 2).controller.media_state, 0);
    EXPECT_EQ(entry(4, 7).controller.media_state, 0xB0);
    // Olivetti ETV300 and ET 115: the gap length.
    EXPECT_EQ(entry(2, 16).controller.gap_length, 5);
    EXPECT_EQ(entry(2, 20).controller.gap_length, 0x10);
}

}  // namespace
