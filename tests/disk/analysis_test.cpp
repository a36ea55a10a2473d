#include <gtest/gtest.h>

#include <sstream>

#include "disk/analysis.h"
#include "shell/analysis_screen.h"
#include "files/output_files.h"
#include "imd_writer.h"
#include "shell/messages.h"
#include "core/run_state.h"
#include "shell/run_loop.h"
#include "support.h"

using test::ImdMode;
using test::ImdWriter;

namespace {

// The analysis as F5 in the menu starts it, with the keys given as input lines; image: one
// given on the command line (/F:NAME), none when empty.
test::RunResult run_analysis(const std::string& input, const std::string& image = "") {
    // Comes first, since it replaces run_state and would wipe the image set below.
    reset_program_state();
    if (!image.empty()) {
        run_state.image_mode = 1;
        run_state.image_name = image;
    }
    std::istringstream in(input);
    std::ostringstream out;
    set_plain_streams(&in, &out);
    // The result is -1 when the analysis returned, 1 after a fatal error, otherwise the code given
    // to exit_program.
    int code = run_to_end(analyse_floppy);
    run_exit_handlers();
    // in and out are locals, so the console has to let go of them before they are destroyed, but
    // only after the exit handlers have run.
    set_plain_streams(nullptr, nullptr);
    return {code, out.str()};
}

struct AnalysisCase {
    int size, per_track, heads, cylinders, first_id;
    const char* code;
    std::vector<std::string> candidates;  // some entries that must be listed, "code  name"
    std::vector<std::string> not_listed;
};

// A container is ranked as flox --identify ranks it: every table, by its measured geometry
// and what each entry's probe finds.
TEST(Analysis, MeasuresTheGeometryCodeAndRanksTheEntries) {
    const AnalysisCase cases[] = {
        {512, 9, 2, 80, 1, "2801092", {"301  Apricot", "324  Amstrad CP/M PCW", "120  Unix TAR 800 Ko"}, {"107  SEJ", "307  HP 150"}},
        {256, 16, 1, 70, 0, "1700151", {"307  HP 150"}, {"302  Atari"}},
        {128, 36, 1, 40, 1, "1401000", {}, {"302  Atari"}},  // every id up to 35 reads: ss is 00
        // A 1.44 MB disk: the DOS entry of table 5 is among them, whatever the drive's kind.
        {512, 18, 2, 80, 1, "2801182", {"516  DOS 1,44 Mo"}, {"302  Atari"}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        ImdWriter w;
        std::vector<uint8_t> image(static_cast<size_t>(c.size) * c.per_track * c.heads * c.cylinders, 0xE5);
        w.add_plain(image, c.size, c.per_track, c.heads, c.cylinders, c.first_id,
                    c.per_track == 18 ? ImdMode::mfm500 : ImdMode::mfm250);
        w.write("X.IMD");
        auto r = run_analysis("F\nX.IMD\nR\n");
        EXPECT_EQ(r.code, -1) << r.output;  // R returns to the menu
        EXPECT_NE(r.output.find(std::string("Parameters: ") + c.code), std::string::npos) << c.code << r.output;
        EXPECT_NE(r.output.find(std::string("Possible Candidates  (") + c.code + ") : "), std::string::npos);
        for (const auto& name : c.candidates) EXPECT_NE(r.output.find("\n" + name), std::string::npos) << name << r.output;
        for (const auto& name : c.not_listed) EXPECT_EQ(r.output.find("\n" + name), std::string::npos) << name;
        EXPECT_NE(r.output.find("R=Back to selection, D=Dump floppy to file..."), std::string::npos);
    }
}

TEST(Analysis, DumpWritesTheMeasuredDiskAndEnds) {
    test::TempDir dir;
    std::string plain = test::pattern_bytes(256u * 16 * 70, 5);
    ImdWriter w;
    w.add_plain({plain.begin(), plain.end()}, 256, 16, 1, 70, 0, ImdMode::mfm250);
    w.write("HP.IMD");
    auto r = run_analysis("F\nHP.IMD\nD\nHP.IMG\n");
    // D ends the program with 0, unlike R, which returns to the menu with -1.
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(test::read_file("HP.IMG") == plain);
    // Esc at the key ends the program as well.
    r = run_analysis("F\nHP.IMD\n\x1b\n");
    EXPECT_EQ(r.code, 0);
}

TEST(Analysis, FailuresEndWithTheirMessages) {
    test::TempDir dir;
    // Sectors of 4096 bytes: no size code up to 4 reads them.
    ImdWriter w;
    // 4096 is 128 shifted left by 5, one size code past the last.
    w.add_plain(std::vector<uint8_t>(4096u * 2 * 40), 4096, 2, 1, 40, 1, ImdMode::mfm500);
    w.write("BIG.IMD");
    auto r = run_analysis("F\nBIG.IMD\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("Impossible de déterminer la taille des secteurs."), std::string::npos) << r.output;
    // A disk of 20 cylinders: no track count fits.
    ImdWriter s;
    s.add_plain(std::vector<uint8_t>(512u * 9 * 20), 512, 9, 1, 20, 1, ImdMode::mfm250);
    s.write("SHORT.IMD");
    r = run_analysis("F\nSHORT.IMD\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("Impossible de déterminer le nombre de pistes."), std::string::npos) << r.output;
    // A plain image holds nothing to measure: back to the menu at once.
    test::write_file("P.IMG", std::string(737280, '\0'));
    // The input holds no key after the name, since no candidate list is expected to wait for one.
    r = run_analysis("F\nP.IMG\n");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.output.find("Parameters"), std::string::npos);
}

TEST(Analysis, DiskCopyHelperCopiesTheContainerIntoAWorkFile) {
    test::TempDir dir;
    std::string plain = test::pattern_bytes(512u * 9 * 2 * 40, 11);
    ImdWriter w;
    w.add_plain({plain.begin(), plain.end()}, 512, 9, 2, 40, 1, ImdMode::mfm300);
    w.remove_sector(3, 1, 2);                              // zeros in the copy
    w.set_kind(5, 0, 4, test::ImdSector::Kind::bad_crc);  // its bytes, as delivered
    w.write("C.IMD");
    reset_program_state();
    std::ostringstream out;
    set_plain_streams(nullptr, &out);
    run_state.image_mode = 1;
    run_state.image_name = "C.IMD";
    disk_geometry = {512, 9, 2, 40, 1, 0};
    run_state.transfer_buffer.assign(512, 0);
    SectorSource source = open_disk_copy();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(run_state.container_name, "C.IMD");
    EXPECT_EQ(run_state.image_name, "DISK.DSQ");
    std::string expected = plain;
    expected.replace((3 * 18 + 9 + 1) * 512, 512, std::string(512, '\0'));
    std::string copy = test::read_file("DISK.DSQ");
    ASSERT_EQ(copy.size(), expected.size());
    for (size_t i = 0; i < copy.size(); i += 512)
        EXPECT_TRUE(copy.compare(i, 512, expected, i, 512) == 0) << "sector " << i / 512;
    run_state.source.reset();
    delete_work_files();
    EXPECT_FALSE(std::filesystem::exists("DISK.DSQ"));
    EXPECT_TRUE(std::filesystem::exists("C.IMD"));
    set_plain_streams(nullptr, nullptr);
    run_exit_handlers();
    reset_program_state();
}

}  // namespace

namespace {

// F5 when the image was given on the command line: a container is measured, a plain image
// gets the entries that fit it.
TEST(Analysis, AnImageGivenOnTheCommandLineIsAnalysed) {
    test::TempDir dir;
    ImdWriter w;
    w.add_plain(std::vector<uint8_t>(512u * 9 * 2 * 80, 0xE5), 512, 9, 2, 80, 1, ImdMode::mfm250);
    w.write("X.IMD");
    // No F and no file name in the input: the image is already in run_state.
    auto r = run_analysis("R\n", "X.IMD");
    EXPECT_EQ(r.code, -1) << r.output;
    EXPECT_NE(r.output.find("Possible Candidates  (2801092) : "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Load the disk"), std::string::npos) << r.output;

    // Needs mformat on the machine; without its image the rest has nothing to analyse, so the test
    // stops here.
    ASSERT_EQ(test::shell("mformat -C -f 720 -i P.IMG :: >/dev/null 2>&1"), 0);
    r = run_analysis("R\n", "P.IMG");
    EXPECT_EQ(r.code, -1) << r.output;
    EXPECT_NE(r.output.find("Possible Candidates  (image) : "), std::string::npos) << r.output;
    // 515 is table 5, entry 15, the same code that --format takes.
    EXPECT_NE(r.output.find("515  DOS 720 Ko"), std::string::npos) << r.output;
}

}  // namespace
