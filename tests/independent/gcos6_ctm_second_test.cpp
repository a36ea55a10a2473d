// Bull GCOS6 and CTM diskettes from the second writers, extracted end to end.
#include <gtest/gtest.h>

#include "independent/gcos6_ctm_disk.h"
#include "readers/sector_image.h"

namespace {

using test::pattern_bytes;
using Files = std::map<std::string, std::string>;

// Builds GCOS6 and CTM disks with the second writers, extracts them as formats 119 and 116, and
// compares the files that come out with an expected map. The expected contents are what add()
// returns, so rounding up to whole sectors or blocks is the writer's doing, while the output names
// are spelled out by hand.
TEST(SecondGcos6, ExtractsEveryFileOfTheDirectoryInWholeSectors) {
    for (size_t d : {size_t{1}, size_t{4}}) {
        SCOPED_TRACE(d);
        second::Gcos6DiskWriter w(d);
        Files expected;
        expected["PAYROLL.gcs"] = w.add("PAYROLL.DAT", pattern_bytes(1000, 1));
        expected["AB.gcs"] = w.add("AB CD", pattern_bytes(256, 2));
        expected["Invoice.gcs"] = w.add("Invoice12", pattern_bytes(3000, 3));
        expected["EMPTY.gcs"] = w.add("EMPTY", "");
        w.add(std::string("\x80") + "SYSTEM", pattern_bytes(10, 4));  // not a file
        // The zero byte has to come from the count constructor: a literal beginning with \0 would
        // convert to an empty string. The result of add() is dropped, so extracting this entry
        // would show up as an unexpected file.
        w.add(std::string(1, '\0') + "FREE", pattern_bytes(10, 5));   // not a file
        expected["LAST.gcs"] = w.add("LAST", pattern_bytes(5000, 6));
        if (d > 1) {
            for (int i = 0; i < 24; ++i) {
                std::string name = "F" + std::to_string(i);
                expected[name + ".gcs"] = w.add(name, pattern_bytes(static_cast<size_t>(i) * 1000 + 1, 10u + static_cast<uint32_t>(i)));
            }
        }
        w.beyond("BEYOND");
        auto got = second::extract(w.disk(), 119);
        EXPECT_EQ(got.code, 0) << got.output;
        test::expect_files(got.files, expected);
        EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(w.disk().bytes()), 119, 256), test::sorted_contents(got.files));
    }
}

TEST(SecondCtm, ExtractsEveryFileInWholeBlocks) {
    second::CtmDiskWriter w;
    Files expected;
    // The space goes, a period follows the eighth character and the final l is lost. ABCDEFGH
    // below, with exactly eight, gets no period.
    expected["Rapporta.nnue"] = w.add("Rapport annuel", pattern_bytes(5000, 1));
    expected["Lettres"] = w.add("Lettres", pattern_bytes(4096, 2));
    expected["EMPTY"] = w.add("EMPTY", "");
    expected["ABCDEFGH"] = w.add("ABCDEFGH", pattern_bytes(1, 3));
    for (int i = 0; i < 10; ++i) {
        std::string name = "File" + std::to_string(i);
        expected[name] = w.add(name, pattern_bytes(static_cast<size_t>(i) * 20000 + 1, 10u + static_cast<uint32_t>(i)));
    }
    auto got = second::extract(w.disk(), 116);
    EXPECT_EQ(got.code, 0) << got.output;
    test::expect_files(got.files, expected);
}

}  // namespace
