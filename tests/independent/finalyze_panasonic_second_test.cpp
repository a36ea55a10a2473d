// Finalyze and Panasonic diskettes from the second writers, extracted end to end.
#include <gtest/gtest.h>

#include "independent/finalyze_panasonic_disk.h"

namespace {

using test::pattern_bytes;
using Files = std::map<std::string, std::string>;

TEST(SecondFinalyze, ExtractsEveryChainInPiecesOf252Bytes) {
    second::FinalyzeDiskWriter w;
    Files expected;
    expected["LET.fin"] = w.add("LET", pattern_bytes(252, 1));  // one sector naming itself
    w.free_entry();                                             // skipped, the scan goes on
    expected["AB.fin"] = w.add("AB X", pattern_bytes(1000, 2), true);
    expected["WXYZ.fin"] = w.add("WXYZ", pattern_bytes(600 * 252, 3), true);  // over both sides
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

TEST(SecondPanasonic, ExtractsEveryFileToItsExactLength) {
    using second::PanasonicModel;
    for (auto [model, format] : {std::pair{PanasonicModel::W1030, 333}, std::pair{PanasonicModel::Kw1000, 321}}) {
        SCOPED_TRACE(format);
        second::PanasonicDiskWriter w(model);
        Files expected;
        auto add = [&](const second::PanasonicFile& f, const std::string& out, bool scattered = false) {
            w.add(f, scattered);
            if (!out.empty()) expected[out] = f.data;
        };
        add({"LETTRE", "TXT", pattern_bytes(2500, 1)}, "LETTRETX.pan");
        add({"NOTESJAN", "DOC", pattern_bytes(2048, 2)}, "NOTESJAN.pan", true);
        add({"GONE", "TXT", pattern_bytes(10, 3), 0xE5}, "");  // deleted: skipped, the scan goes on
        add({"VOLUME", "LBL", ""}, "VOLUMELB.pan");
        add({"A", "", pattern_bytes(1, 4)}, "A.pan");
        add({"FRAG", "X", pattern_bytes(30 * 1024 + 1, 5)}, "FRAGX.pan", true);
        // The disk nearly full.
        for (int i = 0; w.free_clusters() > 3; ++i) {
            size_t clusters = std::min<size_t>(w.free_clusters() - 3, 40);
            std::string name = "N" + std::to_string(i);
            add({name, "", pattern_bytes(clusters * 1024 - static_cast<size_t>(i), 20u + static_cast<uint32_t>(i))}, name + ".pan");
        }
        auto got = second::extract(w.disk(), format);
        EXPECT_EQ(got.code, 0) << got.output;
        test::expect_files(got.files, expected);
    }
}

}  // namespace
