// IN2 and MOS diskettes from the second writers, extracted end to end.
#include <gtest/gtest.h>

#include "independent/in2_mos_disk.h"
#include "readers/sector_image.h"

namespace {

using second::in2_text;
using test::pattern_bytes;
using Files = std::map<std::string, std::string>;

// Writes IN2 and MOS diskettes with the second writers, extracts them and checks names and
// contents. For IN2 the whole stream is expected as a file of its own, named from the label,
// beside one file per document. The MOS tests run over several disk sizes, and there the expected
// contents depend on the size: format 332 gives whole sectors, the others the exact length.
TEST(SecondIn2, WritesTheStreamAndEveryDocument) {
    std::string long_text = in2_text(pattern_bytes(20000, 3));  // over three tracks
    // An FBh right after FFh is text, not the end of the document. The halves go through in2_text
    // separately so that this pair is added intact, and both of its bytes are expected in the
    // output.
    std::string escaped = in2_text(pattern_bytes(100, 4)) + "\xFF\xFB" + in2_text(pattern_bytes(50, 5));
    std::vector<second::In2Document> docs = {
        {"LETTRE", in2_text(pattern_bytes(700, 1))},
        {"RAPPORT-ANNUEL", in2_text(pattern_bytes(30, 2))},
        {"LONG", long_text},
        {"ESC", escaped},
        {"VIDE", ""},
        {"LETTRE", "again"},
        {"A B.C", "dropped bytes"},
    };
    second::In2DiskWriter w;
    // The stream takes 20958 bytes, which is three tracks of 8000. The filler track adds a fourth,
    // so DISQUE1.in2 is 32000 bytes long, zeros included.
    std::string stream = w.write("DISQUE 1", docs, 1);
    Files expected = {
        {"DISQUE1.in2", stream},
        {"LETTRE.in2", docs[0].text},
        // The name keeps 8 characters; the rest of it, through its FEh, is not text.
        {"RAPPORTA.in2", docs[1].text},
        {"LONG.in2", long_text},
        {"ESC.in2", escaped},
        {"VIDE.in2", ""},
        {"LETTRE.001", "again"},
        {"ABC.in2", "dropped bytes"},
    };
    auto got = second::extract(w.disk(), 111);
    EXPECT_EQ(got.code, 0) << got.output;
    test::expect_files(got.files, expected);
}

TEST(SecondIn2, AnEmptyStreamUnderABlankLabel) {
    second::In2DiskWriter w;
    w.write("", {});
    second::SectorDisk disk = w.disk();
    // Even without documents the writer's two leading bytes fill a track and put the EOF mark at
    // sector 32. Marking sector 16, the first data sector, leaves no track before the end.
    disk.put_bytes(16, 0, "EOF");
    auto got = second::extract(disk, 111);
    EXPECT_EQ(got.code, 0) << got.output;
    test::expect_files(got.files, {{"_.in2", ""}});
}

TEST(SecondMos, ExtractsEveryFileOfEverySize) {
    using second::MosSize;
    struct Size {
        MosSize size;
        int format;
    };
    for (auto [size, format] : {Size{MosSize::Inch144, 332}, Size{MosSize::Inch12, 123}, Size{MosSize::Tracks40, 222}}) {
        SCOPED_TRACE(format);
        // With 2, each full directory sector is closed early by F6h and the list goes on in the
        // next sector, so a reader must not take the first F6h for the end of the directory.
        for (size_t per_sector : {size_t{4}, size_t{2}}) {
            SCOPED_TRACE(per_sector);
            std::vector<second::MosFile> files = {
                {"REPORT", "DOC", pattern_bytes(1000, 1)},
                {"EXACT", "TXT", pattern_bytes(1024, 2)},
                {"EMPTY", "TXT", ""},
                {"INDEXES", "SYS", "index"},
                {"LABEL", "", "label"},
                {"ONE", "A", pattern_bytes(1, 3)},
                {"NOTYPE", "", pattern_bytes(700, 5)},
                {"BIG", "DAT", pattern_bytes(size == MosSize::Tracks40 ? 100000 : 300000, 4)},
            };
            for (int i = 0; i < 9; ++i) files.push_back({"F" + std::to_string(i), "X", pattern_bytes(static_cast<size_t>(i) * 2000 + 3, 10u + static_cast<uint32_t>(i))});
            second::MosDiskWriter w(size);
            auto disk = w.write(files, per_sector);
            Files expected;
            for (const auto& f : files) {
                // Names that begin with INDEX or LABEL are on the disk but must give no file.
                if (f.name.rfind("INDEX", 0) == 0 || f.name.rfind("LABEL", 0) == 0) continue;
                std::string out = f.data;
                // The run has one sector more than the full ones, so 1024 bytes come out as three
                // sectors, the last all 6Dh filler, and an empty file as one.
                if (size == MosSize::Inch144) out = second::MosDiskWriter::run_of(f.data, f.data.size() / 512 + 1);
                expected[f.type.empty() ? f.name : f.name + "." + f.type] = out;  // a bare dot is dropped
            }
            auto got = second::extract(disk, format);
            EXPECT_EQ(got.code, 0) << got.output;
            test::expect_files(got.files, expected);
            EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(disk.bytes()), format, 512), test::sorted_contents(got.files));
        }
    }    // A full directory: 16 sectors of 4 entries, no end marker.
    for (auto [size, format] : {Size{MosSize::Inch144, 332}, Size{MosSize::Tracks40, 222}}) {
        SCOPED_TRACE(format);
        std::vector<second::MosFile> files;
        Files expected;
        // The sizes run from 1 to 64 bytes, so each file takes one sector, and format 332 is
        // expected to give all 512 bytes of it.
        for (int i = 0; i < 64; ++i) {
            second::MosFile f{"M" + std::to_string(i), "T", pattern_bytes(static_cast<size_t>(i) + 1, 50u + static_cast<uint32_t>(i))};
            expected[f.name + ".T"] = size == MosSize::Inch144 ? second::MosDiskWriter::run_of(f.data, 1) : f.data;
            files.push_back(f);
        }
        second::MosDiskWriter w(size);
        auto got = second::extract(w.write(files), format);
        EXPECT_EQ(got.code, 0) << got.output;
        test::expect_files(got.files, expected);
    }
}

}  // namespace
