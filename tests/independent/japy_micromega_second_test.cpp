// Japy and Micromega diskettes from the second writers, extracted end to end.
#include <gtest/gtest.h>

#include "independent/japy_micromega_disk.h"
#include "readers/sector_image.h"

namespace {

using test::pattern_bytes;
using Files = std::map<std::string, std::string>;

// Builds Japy and Micromega diskettes with the second writers, extracts them by format number and
// compares the result with a map of output names to contents. The numbers are 316 for the Japy 61
// disk, 311 for Top 62 and 110 for Micromega. What counts as correct content differs: the exact
// bytes given for 316, the area that the writer's add returns for 311, and the data passed through
// whole_blocks for 110.
TEST(SecondJapy, Japy61ExtractsEveryFileToItsExactLength) {
    // Both ways of ending the directory must give the same files. Writer and map are new in each
    // round, so nothing carries over.
    for (bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "directory ended by a negative word" : "directory ended by its count");
        second::Japy61DiskWriter w;
        Files expected;
        auto add = [&](const std::string& name, const std::string& out, const std::string& data, size_t per_list = 126, bool down = false) {
            w.add(name, data, per_list, down);
            expected[out] = data;
        };
        add("Lettre n\xF8 5", "Lettren5.jap", pattern_bytes(522, 1));
        add("ONE SECTOR", "ONESECTO.jap", pattern_bytes(256, 2));
        add("EMPTY", "EMPTY.jap", "");
        // Neither the dashes nor the space survive in an output name, and with nothing left the
        // name becomes a lone underscore.
        add("-- --", "_.jap", pattern_bytes(3, 3));
        // Six lists of 126 sectors make 756 sectors of 256 bytes, and the data stops 100 bytes
        // short of that, so the output has to end inside the last sector.
        add("SIX LISTS", "SIXLISTS.jap", pattern_bytes(6 * 126 * 256 - 100, 4), 126, true);  // the longest chain
        add("FULL LIST", "FULLLIST.jap", pattern_bytes(126 * 256, 5), 126, true);     // one list sector, full
        add("ONE OVER", "ONEOVER.jap", pattern_bytes(126 * 256 + 1, 6));             // a second list for one sector
        // Sizes go from 1 to 29 * 40 + 1 = 1161 bytes, so the files end at many different places
        // within a sector.
        for (int i = 0; i < 30; ++i)
            add("File " + std::to_string(i), "File" + std::to_string(i) + ".jap", pattern_bytes(static_cast<size_t>(i) * 40 + 1, 10u + static_cast<uint32_t>(i)));
        if (ended) {
            w.end_marker();
        }
        auto got = second::extract(w.disk(), 316);
        EXPECT_EQ(got.code, 0) << got.output;
        test::expect_files(got.files, expected);
        EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(w.disk().bytes()), 316, 256), test::sorted_contents(got.files));
    }
}

TEST(SecondJapy, Top62ExtractsEveryDocumentAsItsArea) {
    second::JapyTop62DiskWriter w;
    Files expected;
    expected["Lettre1.j62"] = w.add(2, 0, "Lettre 1", pattern_bytes(1000, 1));
    w.add(2, 1, "FREE", "free", 0);        // free: not counted, the next is still reached
    w.add(2, 2, "OTHER", "other", 2);      // counted, not a document
    expected["Full.j62"] = w.add(2, 3, "Full", pattern_bytes(4096, 2));
    expected["_.j62"] = w.add(5, 0, "*** ***", pattern_bytes(10, 3));
    // Doc0 has 0 * 250 = 0 bytes of text and must still come out; Doc14, the longest, has 3500.
    for (size_t i = 0; i < 15; ++i)
        expected["Doc" + std::to_string(i) + ".j62"] = w.add(15, i, "Doc " + std::to_string(i), pattern_bytes(i * 250, 10u + static_cast<uint32_t>(i)));
    auto got = second::extract(w.disk(), 311);
    EXPECT_EQ(got.code, 0) << got.output;
    test::expect_files(got.files, expected);
    // The BSM100 directory has the same shape; the free entry and the nameless document must
    // not make the disk look more like one.
    EXPECT_EQ(second::ranked_first(w.disk()), std::vector<int>{311});
}

TEST(SecondMicromega, ExtractsEveryRegularFileOfTheRoot) {
    using second::MicromegaDiskWriter;
    // Of these ten, only readme1990, Lettre.FR and indirect are expected to come out. The code
    // below finds them by position (3, 6 and 9) and the generated files from 10 on, so adding or
    // removing an entry here means changing those indexes too.
    std::vector<second::MicromegaEntry> entries = {
        {".", "", 0x41ED},
        {"..", "", 0x41ED},
        {"VOLUME", "x", 0x81B4},
        {"readme1990", pattern_bytes(3000, 1)},
        {"lettre.fr", pattern_bytes(10, 2)},
        {"memo.dc", pattern_bytes(10, 3)},
        {"Lettre.FR", pattern_bytes(1024, 4)},
        {"private", pattern_bytes(100, 5), 0x81A4},
        {"unused", pattern_bytes(100, 6), 0x81B6, false},
        {"indirect", pattern_bytes(25 * 1024 - 3, 7)},
    };
    for (int i = 0; i < 20; ++i) entries.push_back({"f" + std::to_string(i), pattern_bytes(static_cast<size_t>(i) * 500 + 1, 10u + static_cast<uint32_t>(i))});
    // A long name without a dot is split after 8 characters, readme1990 to readme19.90, while
    // Lettre.FR loses its dot.
    Files expected = {{"readme19.90", MicromegaDiskWriter::whole_blocks(entries[3].data)},
                      {"LettreFR", MicromegaDiskWriter::whole_blocks(entries[6].data)},
                      {"indirect", MicromegaDiskWriter::whole_blocks(entries[9].data)}};
    for (int i = 0; i < 20; ++i) expected["f" + std::to_string(i)] = MicromegaDiskWriter::whole_blocks(entries[10 + static_cast<size_t>(i)].data);
    struct Form {
        const char* what;
        bool lower_only, gaps;
    };
    // The layout must not affect the result, so one expected map serves all three forms.
    for (auto form : {Form{"both halves", false, false}, Form{"lower halves only", true, false}, Form{"empty blocks between", false, true}}) {
        SCOPED_TRACE(form.what);
        MicromegaDiskWriter w;
        auto got = second::extract(w.write(entries, form.lower_only, form.gaps), 110);
        EXPECT_EQ(got.code, 0) << got.output;
        test::expect_files(got.files, expected);
    }    // 63 entries: the directory block holds 64, the last of them 0 to end it.
    std::vector<second::MicromegaEntry> many;
    Files many_expected;
    for (int i = 0; i < 63; ++i) {
        std::string name = "file" + std::to_string(i);
        many.push_back({name, pattern_bytes(static_cast<size_t>(i) * 13 + 1, 60u + static_cast<uint32_t>(i))});
        // many.back() is the entry pushed just above, so the push has to come first.
        many_expected[name] = MicromegaDiskWriter::whole_blocks(many.back().data);
    }
    MicromegaDiskWriter w;
    auto got = second::extract(w.write(many), 110);
    EXPECT_EQ(got.code, 0) << got.output;
    test::expect_files(got.files, many_expected);
}

}  // namespace
