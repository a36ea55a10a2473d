// Olivetti ETV, WP1 and CWP1 diskettes from the second writer, extracted end to end.
#include <functional>

#include <gtest/gtest.h>

#include "independent/olivetti_etv_disk.h"
#include "readers/sector_image.h"

namespace {

using second::EtvDiskWriter;
using second::EtvFamily;
using second::EtvFile;
using test::pattern_bytes;
using Files = std::map<std::string, std::string>;

// Lays out ETV, WP1 and CWP1 diskettes and checks which files come out of them, and under which
// names. etv_cases() returns a table in which each case holds a function, lay_out, that adds files
// to a writer and returns the expected names and contents. The test creates the writer, runs
// lay_out, takes the finished image and reads it as each of the case's formats. Except for format
// 323, it also compares the contents rebuilt from the image's pieces with the extracted files.
struct EtvCase {
    const char* what;
    EtvFamily family;
    // The same image is read as each of these, and all must give the same files.
    std::vector<int> formats;
    // Makes an ETV 300 image one track (18 sectors) shorter, with its data area starting on track
    // 1. The writer ignores it for the other families.
    bool from_track_1;
    std::function<Files(EtvDiskWriter&)> lay_out;  // writes the files, returns what must come out
};

// Names for the from_track_1 value, which would be a bare true or false in the cases below.
constexpr bool WHOLE = false, FROM_TRACK_1 = true;

std::vector<EtvCase> etv_cases() {
    std::vector<EtvCase> cases;
    for (EtvFamily f : {EtvFamily::Etv300, EtvFamily::Etv25, EtvFamily::Wp1, EtvFamily::Cwp1}) {
        std::vector<int> formats = f == EtvFamily::Etv300 ? std::vector<int>{216, 220}
                                   : f == EtvFamily::Etv25 ? std::vector<int>{306}
                                   : f == EtvFamily::Wp1   ? std::vector<int>{322}
                                                           : std::vector<int>{323};
        // The 3000 bytes take 3 blocks of 1024 on ETV 300 and come out as 3072 bytes; with blocks
        // of 2048 they take 2 and come out as 4096. The size is known only from the writer, so the
        // layout is a function of it.
        cases.push_back({"plain files, one extent each", f, formats, WHOLE, [](EtvDiskWriter& w) {
                             Files out;
                             std::string a = pattern_bytes(3000, 1), b = pattern_bytes(w.block_size(), 2);
                             w.add({"LETTER", "TXT", a});
                             w.add({"ONEBLOCK", "DOC", b});
                             // An empty file still gets a directory entry, with no blocks and 0
                             // records, and must come out as an empty file.
                             w.add({"EMPTY", "TXT", ""});
                             w.add({"OTHER", "TXT", pattern_bytes(10, 3), 1});  // another user: not extracted
                             out["LETTER.TXT"] = w.expected(a);
                             out["ONEBLOCK.DOC"] = w.expected(b);
                             out["EMPTY.TXT"] = "";
                             return out;
                         }});
        cases.push_back({"names with bit 7, interleaved files", f, formats, WHOLE, [](EtvDiskWriter& w) {
                             Files out;
                             std::string a = pattern_bytes(5 * w.block_size() + 9, 4), b = pattern_bytes(4 * w.block_size(), 5);
                             // The literal is split after C1 because B and C are hex digits and
                             // would otherwise be read as part of the escape.
                             w.add({"\xC1" "BC", "T\xD8T", a}, true);  // C1h is A, D8h is X
                             w.add({"MEMO", "A", b}, true);
                             // Added unscattered, this takes the front of the free list, the block
                             // both files above passed over: block 2 on ETV 300, block 1 on the
                             // others.
                             w.add({"NOTYPE", "", "x"});  // the name and a bare dot, which DOS drops
                             out["ABC.TXT"] = w.expected(a);
                             out["MEMO.A"] = w.expected(b);
                             out["NOTYPE"] = w.expected("x");
                             return out;
                         }});
    }
    // A file of several extents: joined by ETV 300 (from anywhere in the directory) and by
    // CWP1 (forward), one file per extent on ETV 25 and WP1.
    cases.push_back({"three extents, out of order", EtvFamily::Etv300, {216, 220}, FROM_TRACK_1, [](EtvDiskWriter& w) {
                         // 40860 bytes need 40 blocks, so the three extents hold 16, 16 and 8.
                         std::string a = pattern_bytes(40 * 1024 - 100, 6);
                         w.add({"SHORT", "TXT", "hi"});
                         // Extents 0, 1 and 2 go to slots 3, 1 and 2, after SHORT in slot 0.
                         // Explicit slots do not advance the writer's next slot, still 1, so
                         // another add without slots would overwrite extent 1.
                         w.add({"LONG", "TXT", a}, true, {3, 1, 2});  // no free slot between: that ends the scan
                         return Files{{"SHORT.TXT", w.expected("hi")}, {"LONG.TXT", w.expected(a)}};
                     }});
    cases.push_back({"three extents in order beside a same-typed file", EtvFamily::Cwp1, {323}, WHOLE, [](EtvDiskWriter& w) {
                         // LONG takes 20 blocks, in extents of 8, 8 and 4.
                         std::string a = pattern_bytes(20 * 2048 - 1, 7), b = pattern_bytes(8 * 2048, 8);
                         w.add({"LONG", "TXT", a}, true);
                         // Its only entry has the record count 80h, the same as the LONG entries
                         // that do have a successor, so the count alone does not show that more
                         // follows.
                         w.add({"FULL", "TXT", b});  // one full extent, no further one
                         return Files{{"LONG.TXT", w.expected(a)}, {"FULL.TXT", w.expected(b)}};
                     }});
    for (EtvFamily f : {EtvFamily::Etv25, EtvFamily::Wp1}) {
        cases.push_back({"an extent per file", f, {f == EtvFamily::Etv25 ? 306 : 322}, WHOLE, [](EtvDiskWriter& w) {
                             std::string a = pattern_bytes(40 * 2048, 9);
                             w.add({"LONG", "TXT", a});
                             // 40 blocks make extents of 16, 16 and 8, and a full one is 16 * 2048
                             // = 32768 bytes. The data ends on a block boundary, so no 1Ah fill is
                             // expected.
                             return Files{{"LONG.TXT", a.substr(0, 32768)}, {"LONG.001", a.substr(32768, 32768)}, {"LONG.002", a.substr(65536)}};
                         }});
    }
    // A free entry ends the ETV 25 scan; WP1 reads on.
    for (EtvFamily f : {EtvFamily::Etv25, EtvFamily::Wp1}) {
        cases.push_back({"a free entry before the last file", f, {f == EtvFamily::Etv25 ? 306 : 322}, WHOLE, [f](EtvDiskWriter& w) {
                             std::string a = pattern_bytes(100, 10), b = pattern_bytes(200, 11);
                             w.add({"FIRST", "TXT", a});
                             // Slot 1 keeps the E5h bytes the writer starts with, so FIRST is in
                             // slot 0 and AFTER in slot 2.
                             w.skip_slots(1);
                             w.add({"AFTER", "TXT", b});
                             Files out{{"FIRST.TXT", w.expected(a)}};
                             if (f == EtvFamily::Wp1) out["AFTER.TXT"] = w.expected(b);
                             return out;
                         }});
    }
    // Nearly full disks: every data block but a few in use.
    for (EtvFamily f : {EtvFamily::Etv300, EtvFamily::Etv25, EtvFamily::Wp1, EtvFamily::Cwp1}) {
        std::vector<int> formats = f == EtvFamily::Etv300 ? std::vector<int>{216} : f == EtvFamily::Etv25 ? std::vector<int>{306}
                                   : f == EtvFamily::Wp1 ? std::vector<int>{322} : std::vector<int>{323};
        cases.push_back({"a disk nearly full", f, formats, WHOLE, [f](EtvDiskWriter& w) {
                             Files out;
                             // No file exceeds one extent, so ETV 25 and WP1, which give one file
                             // per extent, also yield a single output for each.
                             size_t per_file = w.blocks_per_extent() * w.block_size();
                             // Two blocks stay free. On ETV 300 this leaves 171 - 2 - 2 = 167
                             // blocks: ten files of 16 and one of 7.
                             size_t left = w.block_count() - w.first_data_block() - 2;
                             for (int i = 0; left > 0; ++i) {
                                 size_t size = std::min(left * w.block_size(), per_file);
                                 // One byte less still rounds up to the same number of blocks, so
                                 // the count below is unaffected; the last byte of the block
                                 // becomes 1Ah fill.
                                 if (f == EtvFamily::Etv300 || f == EtvFamily::Cwp1) size = std::min(size, per_file - 1);
                                 std::string data = pattern_bytes(size, 20u + static_cast<uint32_t>(i));
                                 std::string name = "F" + std::to_string(i);
                                 w.add({name, "DAT", data}, i % 2 == 1);
                                 out[name + ".DAT"] = w.expected(data);
                                 // size never exceeds left blocks, so this unsigned subtraction
                                 // cannot wrap and the loop ends at exactly 0.
                                 left -= (size + w.block_size() - 1) / w.block_size();
                             }
                             return out;
                         }});
    }
    return cases;
}

TEST(SecondOlivettiEtv, ExtractsEveryFileOfEveryDiskForm) {
    for (const auto& c : etv_cases()) {
        SCOPED_TRACE(c.what);
        EtvDiskWriter writer(c.family, c.from_track_1);
        // This must run before disk(), which copies the directory into the image; a file added
        // afterwards would have its data there but no entry.
        Files expected = c.lay_out(writer);
        auto disk = writer.disk();
        for (int format : c.formats) {
            SCOPED_TRACE(format);
            auto got = second::extract(disk, format);
            EXPECT_EQ(got.code, 0) << got.output;
            test::expect_files(got.files, expected);
            // The CWP1, read in its own numbering, lists no pieces of the image.
            if (format != 323) {
                test::SectorImage copy(0, 0);
                copy.bytes = disk.bytes();
                // Names play no part in this comparison, only contents; the names were checked
                // just above.
                EXPECT_EQ(test::rebuilt_from_pieces(copy, format, 256), test::sorted_contents(got.files));
            }
        }
    }
}

}  // namespace
