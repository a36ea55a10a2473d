// Wang OIS and WOA disks from the second writer, extracted and compared byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "imd_writer.h"
#include "independent/wang_disk.h"
#include "independent/ranked_first.h"
#include "support.h"

namespace {

using wang_disk::OisDocument;
using wang_disk::OisRecord;

OisRecord data(uint32_t seed, uint8_t mark = 0x00) {
    OisRecord r;
    r.link1 = static_cast<uint8_t>(1 + seed % 200);
    r.link2 = static_cast<uint8_t>(seed % 7);
    r.mark = mark;
    r.data = test::pattern_bytes(252, seed);
    return r;
}
OisRecord last(uint32_t seed) {
    OisRecord r = data(seed, 0x41);
    r.link1 = r.link2 = 0;
    return r;
}
// A document of n records, the last one closing it.
OisDocument doc(uint16_t number, char letter, size_t n, uint32_t seed) {
    OisDocument d{number, letter, {}};
    for (size_t i = 0; i + 1 < n; ++i) d.records.push_back(data(seed + static_cast<uint32_t>(i)));
    d.records.push_back(last(seed + 100));
    return d;
}

struct Case {
    const char* name;
    std::function<wang_disk::Disk()> make;
};

class WangOis : public ::testing::TestWithParam<Case> {};

TEST_P(WangOis, ExtractsEveryDocument) {
    test::TempDir dir;
    auto disk = GetParam().make();
    test::ImdWriter imd;
    if (disk.sector_size == 512)
        imd.add_plain(disk.image, 512, 9, 2, 40, disk.first_id, test::ImdMode::mfm250);
    else
        imd.add_plain(disk.image, 256, 16, 2, 40, disk.first_id, test::ImdMode::mfm250);
    test::write_file(dir.path() / "in.img", imd.bytes());
    auto run = test::run_flox({"--image=in.img", "--format=201"});
    // 3: the run found no file.
    EXPECT_EQ(run.code, disk.expected.empty() ? 3 : 0) << run.output;
    test::expect_files(test::files_made(dir), disk.expected);
    // A disk with files on it is identified as what it is.
    if (!disk.expected.empty()) {
        EXPECT_TRUE(test::ranked_first("in.img", "201")) << "not identified";
    }
}

OisDocument with_skipped_and_tail() {
    // An FFh record is left out; the records after the one with both link bytes zero are
    // not written, up to and with the 41h record that ends the file.
    OisDocument d{0x0042, 'C', {data(10), data(11, 0xFF), data(12)}};
    OisRecord end_of_data = data(13);
    end_of_data.link1 = end_of_data.link2 = 0;
    d.records.push_back(end_of_data);
    d.records.push_back(data(14));
    d.records.push_back(last(15));
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Disks, WangOis,
    ::testing::Values(
        Case{"sequential_512", [] { return wang_disk::ois_sequential({doc(0x1234, 'B', 3, 1), doc(0x0001, 'A', 4, 20)}, 512); }},
        // A one-record document in the second half of its header's sector: the next header
        // is the first half of the next sector.
        Case{"one_record_then_aligned", [] { return wang_disk::ois_sequential({doc(0x9000, 'X', 1, 30), doc(0x0815, 'Y', 2, 40), doc(0x7777, 'Z', 1, 50)}, 512); }},
        Case{"skipped_records_512", [] { return wang_disk::ois_sequential({with_skipped_and_tail(), doc(0x5555, 'Q', 2, 60)}, 512); }},
        Case{"sequential_256", [] { return wang_disk::ois_sequential({doc(0x2001, 'A', 5, 70), with_skipped_and_tail(), doc(0x2002, 'M', 1, 80)}, 256); }},
        Case{"indexed", [] {
            return wang_disk::ois_indexed({{doc(0x0100, 'A', 4, 90), 2}, {doc(0x0200, 'B', 1, 91), 9}, {doc(0x4321, 'K', 7, 92), 30}}, "ARCHIVE 1");
        }},
        // Documents in the index in another order than on the disk, one near the end.
        Case{"indexed_out_of_order", [] {
            return wang_disk::ois_indexed({{doc(0x0300, 'C', 3, 93), 700}, {doc(0x0301, 'D', 2, 94), 3}}, "");
        }},
        Case{"indexed_empty", [] { return wang_disk::ois_indexed({}, "NOTHING"); }},
        // Sectors numbered from 1: the numbering is taken from the first track.
        Case{"ids_from_1", [] {
            auto d = wang_disk::ois_sequential({doc(0x1111, 'A', 3, 110), doc(0x2222, 'B', 2, 111)}, 512);
            d.first_id = 1;
            return d;
        }},
        Case{"ids_from_1_256", [] {
            auto d = wang_disk::ois_sequential({doc(0x3333, 'C', 4, 112)}, 256);
            d.first_id = 1;
            return d;
        }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class WangWoa : public ::testing::TestWithParam<Case> {};

TEST_P(WangWoa, ExtractsEveryDocument) {
    test::TempDir dir;
    auto disk = GetParam().make();
    test::write_file(dir.path() / "in.img", disk.image);
    auto run = test::run_flox({"--image=in.img", "--format=202"});
    // 3: the run found no file.
    EXPECT_EQ(run.code, disk.expected.empty() ? 3 : 0) << run.output;
    test::expect_files(test::files_made(dir), disk.expected);
    // A disk with files on it is identified as what it is.
    if (!disk.expected.empty()) {
        EXPECT_TRUE(test::ranked_first("in.img", "202")) << "not identified";
    }
}

using wang_disk::WoaDocument;

// An image of both sides (368640 bytes): the documents lie on side 0, the tracks of side 1
// between them hold noise.
wang_disk::Disk both_sides(wang_disk::Disk disk) {
    std::vector<uint8_t> image(368640, 0);
    std::string noise = test::pattern_bytes(image.size(), 77);
    std::copy(noise.begin(), noise.end(), image.begin());
    for (size_t k = 0; k < disk.image.size() / 512; ++k)
        std::copy(disk.image.begin() + static_cast<long>(512 * k), disk.image.begin() + static_cast<long>(512 * (k + 1)),
                  image.begin() + static_cast<long>(512 * ((k / 9) * 18 + k % 9)));
    disk.image = image;
    return disk;
}

INSTANTIATE_TEST_SUITE_P(
    Disks, WangWoa,
    ::testing::Values(
        Case{"one_extent", [] { return wang_disk::woa({WoaDocument{1, {{2, 3}}, 1}}, "LETTERS"); }},
        // Extents out of disk order, one of zero blocks, documents interleaved.
        Case{"fragmented", [] {
            return wang_disk::woa({WoaDocument{10, {{30, 2}, {5, 1}, {3, 0}, {60, 4}}, 10},
                                   WoaDocument{12, {{2, 1}, {200, 2}}, 20},
                                   WoaDocument{50, {{2, 1}}, 30}},
                                  "MIXED");
        }},
        // The largest block count and distance an extent can hold, near the end.
        Case{"long_extents", [] { return wang_disk::woa({WoaDocument{1, {{255, 2}}, 40}, WoaDocument{3, {{2, 250}}, 41}}, ""); }},
        // A header in the last block has no extent block: an empty file.
        Case{"header_last", [] { return wang_disk::woa({WoaDocument{20, {{2, 1}}, 50}, WoaDocument{29, {}, 51}}, "SHORT", 30); }},
        Case{"block_zero_only", [] { return wang_disk::woa({}, "EMPTY", 1); }},
        Case{"both_sides", [] {
            return both_sides(wang_disk::woa({WoaDocument{10, {{30, 2}, {5, 1}}, 60}, WoaDocument{300, {{2, 40}}, 61}}, "TWO SIDES"));
        }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
