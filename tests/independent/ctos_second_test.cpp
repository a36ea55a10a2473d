// CTOS diskettes from the second writer, extracted end to end.
#include <gtest/gtest.h>

#include "independent/ctos_disk.h"

namespace {

using second::CtosDisk;
using second::CtosDiskWriter;
using second::CtosFile;
using second::ctos_file;
using test::pattern_bytes;

// Each row holds the files for one disk, the settings the writer gets and the names left out of
// the expected result. ctos_cases builds the rows with most sizes given as multiples of ss, and
// the tests run them once with 256 and once with 512. check_disk writes a row to a disk and
// compares the files extracted from it with the row's own data.
struct CtosCase {
    const char* what;
    std::vector<CtosFile> files;
    bool grouped;
    size_t search_from;
    size_t free_slots_first;
    std::vector<std::string> skipped;  // names of files that must not come out
};

std::vector<CtosCase> ctos_cases(size_t ss) {
    std::vector<CtosCase> cases;
    // The lengths fall around sector ends: with ss = 256 they are 100, 256, 769 (one byte into a
    // fourth sector) and 0.
    cases.push_back({"plain files, one run each",
                     {ctos_file("memo", pattern_bytes(100, 1)), ctos_file("Letter.Txt", pattern_bytes(ss, 2), "TXT"),
                      ctos_file("my report 7", pattern_bytes(3 * ss + 1, 3), "DOC"), ctos_file("Empty", "")},
                     false, 0, 0, {"Empty"}});  // a length of 0 gives no file
    cases.push_back({"several runs, out of order, runs longer than the file",
                     {ctos_file("Fragments", pattern_bytes(40 * ss + 7, 4), "X", 5, true, 3),
                      ctos_file("ThirtyTwoRuns", pattern_bytes(64 * ss, 5), "Y", 32),
                      ctos_file("\xA0\xA4\xB1z9", pattern_bytes(10, 6))},
                     false, 3, 2, {}});
    // The markers count only at the end of a name: "SysImage", "Prog.sys2" and "Letter-older"
    // contain similar text but are still expected.
    cases.push_back({"system files and backup copies skipped",
                     {ctos_file("Report.Sys", "skip"), ctos_file("SysImage", pattern_bytes(50, 7)), ctos_file("Prog.sys2", pattern_bytes(60, 8)),
                      ctos_file("Letter-old", "skip"), ctos_file("Letter-older", pattern_bytes(70, 9), "A")},
                     false, 0, 0, {"Report.Sys", "Letter-old"}});
    std::vector<CtosFile> many;
    // Lengths run from 1 to 2814 bytes (29 * 97 + 1), and the run count cycles through 1, 2 and 3.
    for (int i = 0; i < 30; ++i)
        many.push_back(ctos_file("File" + std::to_string(i), pattern_bytes(static_cast<size_t>(i) * 97 + 1, 10u + static_cast<uint32_t>(i)), "", 1 + static_cast<size_t>(i % 3)));
    cases.push_back({"thirty files", many, false, 1, 0, {}});
    return cases;
}

void check_disk(CtosDisk kind, const CtosCase& c, bool grouped, const std::vector<int>& formats) {
    CtosDiskWriter writer(kind);
    auto disk = writer.write(c.files, grouped, c.search_from, c.free_slots_first);
    std::map<std::string, std::string> expected;
    // Files are skipped by their original name but expected under dos_name, so two files of a case
    // must not map to the same DOS name, or the later would replace the earlier here.
    for (const auto& f : c.files)
        if (std::find(c.skipped.begin(), c.skipped.end(), f.name) == c.skipped.end())
            expected[CtosDiskWriter::dos_name(f)] = f.data;
    for (int format : formats) {
        SCOPED_TRACE(format);
        auto got = second::extract(disk, format);
        EXPECT_EQ(got.code, 0) << got.output;
        test::expect_files(got.files, expected);
    }
}

TEST(SecondCtos, ExtractsEveryFileOfEveryDiskForm) {
    for (const auto& c : ctos_cases(256)) {
        SCOPED_TRACE(c.what);
        check_disk(CtosDisk::Inch525, c, false, {101, 102});
        // This trace joins the case name for the second check only, since the first has already
        // run.
        SCOPED_TRACE("grouped headers");
        check_disk(CtosDisk::Inch525, c, true, {101});
    }
    for (const auto& c : ctos_cases(512)) {
        SCOPED_TRACE(c.what);
        check_disk(CtosDisk::Inch144, c, false, {329});
    }
}

}  // namespace
