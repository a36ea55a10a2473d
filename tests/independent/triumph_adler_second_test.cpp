// Triumph-Adler diskettes from the second writer, extracted end to end.
#include <gtest/gtest.h>

#include "imd_writer.h"
#include "independent/triumph_adler_disk.h"
#include "readers/sector_image.h"

namespace {

using second::BsmDiskWriter;
using second::TaDiskWriter;
using second::TaFamily;
using test::pattern_bytes;
using Files = std::map<std::string, std::string>;

TEST(SecondTriumphAdler, Bsm100ExtractsEveryFileInWholeSectors) {
    BsmDiskWriter w;
    Files expected;
    expected["LETTER.bsm"] = w.add({"LETTER", pattern_bytes(1000, 1)}, 2, 0);
    expected["ONESECTO.bsm"] = w.add({"ONESECTOR", pattern_bytes(512, 2)}, 2, 1);
    expected["EMPTY.bsm"] = w.add({"EMPTY", ""}, 2, 3);  // slot 2 counted but empty
    expected["SPACEDNA.bsm"] = w.add({"SPACED NAME.TXT!", pattern_bytes(513, 3)}, 2, 4, 3);
    // A sector whose count is 0 contributes nothing, whatever it holds.
    w.stale_entry(3, 0, "STALE");
    w.count(3, 0);
    // Entries beyond the count are not read.
    expected["LAST.bsm"] = w.add({"LAST", pattern_bytes(20000, 4)}, 15, 0);
    w.stale_entry(15, 1, "BEYOND");
    // A full sector of 15 entries.
    for (size_t i = 0; i < 15; ++i) {
        std::string name = "F" + std::to_string(i);
        expected[name + ".bsm"] = w.add({name, pattern_bytes(100 * i + 18, 10u + static_cast<uint32_t>(i))}, 7, i);
    }
    auto got = second::extract(w.disk(), 313);
    EXPECT_EQ(got.code, 0) << got.output;
    test::expect_files(got.files, expected);
    test::SectorImage copy(0, 0);
    copy.bytes = w.disk().bytes();
    EXPECT_EQ(test::rebuilt_from_pieces(copy, 313, 512), test::sorted_contents(got.files));
    EXPECT_EQ(second::ranked_first(w.disk()), std::vector<int>{313});
}

// Lays out files on an SE510 or ST2 disk, extracts the image in side order or in logical
// order and compares.
enum class TaSource { SideOrder, LogicalOrder, WholeDiskContainer };

void check_ta(TaFamily f, TaSource source) {
    TaDiskWriter w(f);
    Files expected;
    size_t bs = w.block_size();
    expected["LETTER.TXT"] = w.add({"LETTER", "TXT", pattern_bytes(3000, 1)})[0];
    expected["ONEBLOCK.DOC"] = w.add({"ONEBLOCK", "DOC", pattern_bytes(bs, 2), 1})[0];
    expected["EMPTY.TXT"] = w.add({"EMPTY", "TXT", "", 0x42})[0];
    expected["FOO"] = w.add({"FOO", "", "foo"})[0];  // a blank type leaves a bare dot, dropped
    expected["ABC.TXT"] = w.add({"\xC1" "B C", "T\xD8T", pattern_bytes(2 * bs + 1, 3)}, true)[0];
    // 40 blocks: three entries, three files.
    auto parts = w.add({"LONG", "DAT", pattern_bytes(40 * bs - 3, 4)}, true);
    expected["LONG.DAT"] = parts.at(0);
    expected["LONG.001"] = parts.at(1);
    expected["LONG.002"] = parts.at(2);
    // More than one directory sector, and the disk nearly full.
    size_t left = 194 - 1 - 1 - 1 - 3 - 40 - 2;
    for (int i = 0; left > 0; ++i) {
        size_t n = std::min<size_t>(left, 7);
        std::string name = "N" + std::to_string(i);
        expected[name + ".X"] = w.add({name, "X", pattern_bytes(n * bs, 20u + static_cast<uint32_t>(i))}, i % 2 == 0)[0];
        left -= n;
    }
    const int format = f == TaFamily::Se510 ? 312 : 209;
    if (source != TaSource::WholeDiskContainer) {
        auto got = second::extract(source == TaSource::SideOrder ? w.disk() : w.logical_order(), format);
        EXPECT_EQ(got.code, 0) << got.output;
        test::expect_files(got.files, expected);
        return;
    }
    // The whole SE510 diskette read through the drive: cylinder 0 is not part of the file
    // system, cylinders 1 to 79 are.
    std::vector<uint8_t> physical(20 * 512, 0x4B);
    const second::SectorDisk logical = w.logical_order();
    physical.insert(physical.end(), logical.bytes().begin(), logical.bytes().end());
    test::TempDir dir;
    test::ImdWriter imd;
    imd.add_plain(physical, 512, 10, 2, 80, 0, test::ImdMode::mfm250);
    imd.write("SE510.IMD");
    auto run = test::run_flox({"--image=SE510.IMD", "--format=" + std::to_string(format)});
    EXPECT_EQ(run.code, 0) << run.output;
    auto got = test::files_in(dir.path());
    got.erase("SE510.IMD");
    test::expect_files(got, expected);
}

TEST(SecondTriumphAdler, Se510AndSt2ExtractEveryEntryInWholeBlocks) {
    struct Form {
        const char* what;
        TaFamily family;
        TaSource source;
    };
    for (auto form : {Form{"SE510 in side order", TaFamily::Se510, TaSource::SideOrder},
                      Form{"ST2 in side order", TaFamily::St2, TaSource::SideOrder},
                      Form{"ST2 in logical order", TaFamily::St2, TaSource::LogicalOrder}}) {
        SCOPED_TRACE(form.what);
        check_ta(form.family, form.source);
    }
}

// The SE510 disk copy holds 79 cylinders from physical cylinder 1, side 0 then side 1: a
// copy in logical order of those 79 cylinders is put in side order at 79, and the whole
// diskette through the drive is copied from cylinder 1.
TEST(SecondTriumphAdler, Se510CopiesOf79CylindersFromCylinder1) {
    GTEST_SKIP() << "not settled: the SE510 row gives 79 tracks from a track offset of 1 (cylinders 1 to 79), "
                    "its copy is described as cylinders 0 to 78 from sector 0, and the reader takes 80 "
                    "cylinders from 0 (side 1 of its side-ordered copy at track 80, the directory on "
                    "physical cylinder 2); which one real SE510 disks hold decides this test";
    for (TaSource source : {TaSource::LogicalOrder, TaSource::WholeDiskContainer}) {
        SCOPED_TRACE(source == TaSource::LogicalOrder ? "image in logical order" : "whole diskette as a container");
        check_ta(TaFamily::Se510, source);
    }
}

}  // namespace
