// Compugraphic and Linotron diskettes from the second writers, extracted end to end.
#include <gtest/gtest.h>

#include "independent/compugraphic_linotron_disk.h"
#include "readers/sector_image.h"
#include "independent/triumph_adler_disk.h"  // the name character set
#include "readers/sector_image.h"

namespace {

using test::pattern_bytes;
using Files = std::map<std::string, std::string>;

std::string compugraphic_name(const std::string& raw) {
    std::string kept;
    for (char c : raw) {
        if (c == 0) break;
        if (c != '-' && second::in_name_characters(static_cast<unsigned char>(c))) kept += c;
    }
    kept = kept.substr(0, 8);
    return (kept.empty() ? "_" : kept) + ".cpg";
}

TEST(SecondCompugraphic, ExtractsEveryFileOfEveryLabelForm) {
    struct Form {
        const char* what;
        size_t sides, image_sides, directory;
        size_t per_sector;
    };
    const Form forms[] = {
        {"one side, directory at 300", 1, 1, 300, 11},
        {"two sides, directory at 20, short directory sectors", 2, 2, 20, 3},
        {"label of one side, directory at 450: two sides", 1, 2, 450, 11},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.what);
        second::CompugraphicDiskWriter w(form.image_sides, form.directory);
        if (form.sides != form.image_sides) {
            // The label's own count; the directory's place overrides it.
        }
        Files expected;
        auto put = [&](const std::string& name, const std::string& data, size_t group, bool scattered) {
            expected[compugraphic_name(name)] = w.add(name, data, group, scattered);
        };
        put("AB-CD", pattern_bytes(2560, 1), 50, false);
        put("----", pattern_bytes(1, 2), 50, false);
        put("TYPESET-FONT12", pattern_bytes(150 * 256 - 7, 3), 118, true);  // several map sectors
        put("SMALLGROUPS", pattern_bytes(40 * 256, 4), 3, true);           // many groups per map sector
        w.add(".HIDDEN", "not extracted");
        for (int i = 0; i < 20; ++i) put("F" + std::to_string(i), pattern_bytes(static_cast<size_t>(i) * 150 + 1, 10u + static_cast<uint32_t>(i)), 50, i % 2 == 0);
        auto disk = w.disk(form.per_sector);
        if (form.sides != form.image_sides) disk.put8(0, 18, static_cast<uint8_t>(form.sides));
        auto got = second::extract(disk, 215);
        EXPECT_EQ(got.code, 0) << got.output;
        test::expect_files(got.files, expected);
        EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(disk.bytes()), 215, 256), test::sorted_contents(got.files));
    }
}

TEST(SecondLinotron, ExtractsEveryFileInWholeBlocks) {
    second::LinotronDiskWriter w;
    Files expected;
    expected["LETTER.TXT"] = w.add("LETTER", "TXT", pattern_bytes(3000, 1))[0];
    expected["JOB.lin"] = w.add("JOB", "", pattern_bytes(2048, 2))[0];
    w.add("PROG", "COM", pattern_bytes(100, 3));
    expected["PROG.com"] = w.add("PROG", "com", pattern_bytes(100, 4))[0];
    w.add(".HIDDEN", "TXT", pattern_bytes(100, 5));
    w.deleted(30, "GONE    TXT");
    // Two extents, the second one first in the directory: the whole file once; the second
    // extent, already written as part of it, is not written again on its own.
    auto two = w.add("TWO", "DAT", pattern_bytes(20 * 2048 - 9, 6), {50, 45}, true);
    expected["TWO.DAT"] = two[0] + two[1];
    // A full extent whose next one is missing ends after its own blocks.
    auto cut = w.add("CUT", "DAT", pattern_bytes(17 * 2048, 7), {51, 60});
    w.deleted(60, "OTHER   DAT");
    expected["CUT.DAT"] = cut[0];
    for (int i = 0; i < 10; ++i) {
        std::string name = "F" + std::to_string(i);
        expected[name + ".X"] = w.add(name, "X", pattern_bytes(static_cast<size_t>(i) * 2000 + 1, 10u + static_cast<uint32_t>(i)), {}, i % 2 == 0)[0];
    }
    const auto disk = w.disk();
    auto got = second::extract(disk, 221);
    EXPECT_EQ(got.code, 0) << got.output;
    test::expect_files(got.files, expected);
    test::SectorImage copy(0, 0);
    copy.bytes = disk.bytes();
    EXPECT_EQ(test::rebuilt_from_pieces(copy, 221, 256), test::sorted_contents(got.files));
}

}  // namespace
