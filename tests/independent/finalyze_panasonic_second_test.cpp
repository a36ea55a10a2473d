// Finalyze and Panasonic diskettes from the second writers, extracted end to end.
#include <gtest/gtest.h>

#include "independent/finalyze_panasonic_disk.h"

namespace {

using test::pattern_bytes;
using Files = std::map<std::string, std::string>;

// Both tests fill a disk through a second writer, note what must come back and compare it after
// extraction. The Finalyze test expects what add returns, pieces padded with zeros to 252 bytes,
// and runs the program on an image in a temporary directory. The Panasonic test expects the exact
// data and goes through second::extract for three disk models.
TEST(SecondFinalyze, ExtractsEveryChainInPiecesOf252Bytes) {
    second::FinalyzeDiskWriter w;
    Files expected;
    expected["LET.fin"] = w.add("LET", pattern_bytes(252, 1));  // one sector naming itself
    w.free_entry();                                             // skipped, the scan goes on
    // Four sectors alternate between both ends of the disk: (0,10), (79,16), (0,11), (79,15). The
    // output name stops at the space.
    expected["AB.fin"] = w.add("AB X", pattern_bytes(1000, 2), true);
    expected["WXYZ.fin"] = w.add("WXYZ", pattern_bytes(600 * 252, 3), true);  // over both sides
    // With these the index holds 44 entries of 9 bytes, 396 in all, so one entry lies across the
    // end of its first 256-byte sector.
    for (int i = 0; i < 40; ++i) {
        std::string name = "F" + std::to_string(i);
        expected[name + ".fin"] = w.add(name, pattern_bytes(static_cast<size_t>(i) * 100 + 1, 10u + static_cast<uint32_t>(i)), i % 3 == 0);
    }
    test::TempDir dir;
    test::write_file(dir.path() / "FINA.IMG", w.disk().bytes());
    auto run = test::run_flox({"--image=FINA.IMG", "--format=510"});
    EXPECT_EQ(run.code, 0) << run.output;
    auto got = test::files_in(dir.path());
    got.erase("FINA.IMG");
    got.erase("FINA.ORD");  // the side-swapped copy, if it is left beside the image
    test::expect_files(got, expected);
}

TEST(SecondPanasonic, PanasonicAndBrotherExtractEveryFileToItsExactLength) {
    using second::PanasonicModel;
    struct Model {
        PanasonicModel model;
        int format;
        const char* extension;
    };
    for (auto [model, format, ext] : {Model{PanasonicModel::W1030, 333, ".pan"}, Model{PanasonicModel::Kw1000, 321, ".pan"},
                                      Model{PanasonicModel::BrotherEm2000, 404, ".bro"}}) {
        SCOPED_TRACE(format);
        const std::string dot_ext = ext;
        second::PanasonicDiskWriter w(model);
        Files expected;
        // An empty out means the file is written but not expected. The expected bytes are
        // unpadded, although the writer fills the last cluster with F6h, so the length in the
        // directory must be obeyed.
        auto add = [&](const second::PanasonicFile& f, const std::string& out, bool scattered = false) {
            w.add(f, scattered);
            if (!out.empty()) expected[out] = f.data;
        };
        size_t cs = w.cluster_size();
        add({"LETTRE", "TXT", pattern_bytes(2 * cs + 452, 1)}, "LETTRETX" + dot_ext);
        add({"NOTESJAN", "DOC", pattern_bytes(2 * cs, 2)}, "NOTESJAN" + dot_ext, true);
        add({"GONE", "TXT", pattern_bytes(10, 3), 0xE5}, "");  // deleted: skipped, the scan goes on
        add({"VOLUME", "LBL", ""}, "VOLUMELB" + dot_ext);
        add({"MEMO", "TXT", pattern_bytes(1, 4)}, "MEMOTXT" + dot_ext);
        // Taking every other cluster leaves 30 single gaps, which the first filler file below then
        // has to use.
        add({"FRAG", "X", pattern_bytes(30 * cs + 1, 5)}, "FRAGX" + dot_ext, true);
        // The disk nearly full.
        for (int i = 0; w.free_clusters() > 3; ++i) {
            // The loop ends with exactly three clusters free. File i is i bytes short of whole
            // clusters, so N0 ends on a cluster boundary.
            size_t clusters = std::min<size_t>(w.free_clusters() - 3, 40);
            std::string name = "N" + std::to_string(i);
            add({name, "", pattern_bytes(clusters * cs - static_cast<size_t>(i), 20u + static_cast<uint32_t>(i))}, name + dot_ext);
        }
        // add changes the FAT only in memory; disk() writes both copies, so it must come after the
        // last add.
        auto got = second::extract(w.disk(), format);
        EXPECT_EQ(got.code, 0) << got.output;
        test::expect_files(got.files, expected);
    }
}

}  // namespace
