// Prologue disks from the second writer, extracted and compared byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/prologue_disk.h"
#include "independent/ranked_first.h"
#include "readers/sector_image.h"
#include "support.h"

namespace {

using prologue_disk::File;

// The disk is built by a function rather than held here, so nothing is laid out until the test
// runs and an exception from the builder fails that case alone. The name becomes the test's
// suffix, so it must be unique and use only letters, digits and underscores.
struct Case {
    const char* name;
    const char* format;
    std::function<prologue_disk::Disk()> make;
};

class Prologue : public ::testing::TestWithParam<Case> {};

TEST_P(Prologue, ExtractsEveryFile) {
    auto disk = GetParam().make();
    test::expect_disk_read_as(disk.image, disk.expected, GetParam().format);
    // Held as a std::string so that the comparison with "109" below is of text, not of pointers.
    // The text must be a decimal number for std::stoi. Format 109 is rebuilt with 256 as the
    // sector size, the others with 512.
    const std::string format = GetParam().format;
    EXPECT_EQ(test::rebuilt_from_pieces(disk.image, std::stoi(format), format == "109" ? 256 : 512),
              test::sorted_contents(disk.expected));
}

File file(const std::string& name, std::vector<size_t> extents, uint32_t seed, const std::string& extension = "") {
    File f;
    f.name = name;
    f.extension = extension;
    f.extents = std::move(extents);
    f.seed = seed;
    return f;
}
// Still takes a position in the list, so the entries after it move up by one.
File no_file(const std::string& name) {
    File f;
    f.name = name;
    f.in_use = false;
    return f;
}

// Three groups: the slots run over the second and into the third.
std::vector<File> files_640() {
    std::vector<File> f = {file("LETTRE", {1}, 1), file("RAPPORT1", {3}, 2), file("EMPTY", {0}, 3), no_file(""),
                           file("A-B_C", {2}, 4), file("BIG", {60}, 5)};
    // Sizes alternate: F0 gets 1, F1 gets 2, F2 gets 1. Seeds 10 to 69 stay clear of 1 to 5 above.
    // With the six entries before, the list holds 66.
    for (uint32_t i = 0; i < 60; ++i) f.push_back(file("F" + std::to_string(i), {1 + i % 2}, 10 + i));
    return f;
}

// The padding loop counts what is already there, so the last 40 files start at index 31 with or
// without the mark: it adds G0N6 to G0N30 without, G0N8 to G0N30 with. Both lists hold 71 entries.
std::vector<File> files_hd(bool with_mark) {
    // No extent here is over 8, so larger files use several: BIG is 8 + 8 + 3 = 19.
    std::vector<File> f = {file("LETTRE", {1}, 1, "TXT"), file("BIG", {8, 8, 3}, 2, "DAT"), file("NOEXT", {2}, 3),
                           no_file("UNUSED"), file("X.Y", {7}, 4, "A+B"), file("MANY", {1, 2, 1, 8, 1, 1}, 5, "LST")};
    if (with_mark) {
        File mark;
        mark.name = "MARK";
        mark.end_mark = true;
        f.push_back(mark);
        f.push_back(file("SKIPPED", {1}, 6));  // in the rest of the marked group
    }
    while (f.size() < 31) f.push_back(file("G0N" + std::to_string(f.size()), {1}, 100 + static_cast<uint32_t>(f.size())));
    // Groups 1 (odd, 256 bytes into a sector) and 2.
    for (uint32_t i = 0; i < 40; ++i) f.push_back(file("G" + std::to_string(i), {1 + i % 3}, 200 + i, "D"));
    return f;
}

// The final lambda names each test after its case. The cases p12 and p12_large_units lay out the
// same files and differ only in 300 against 150.
INSTANTIATE_TEST_SUITE_P(
    Disks, Prologue,
    ::testing::Values(Case{"p640", "109", [] { return prologue_disk::prologue_640("ARCHIVE", files_640()); }},
                      Case{"p12", "108", [] { return prologue_disk::prologue_hd(2400, 300, "DISQUE", files_hd(false)); }},
                      // Units of 16 sectors: two pieces each.
                      Case{"p12_large_units", "108", [] { return prologue_disk::prologue_hd(2400, 150, "DISQUE", files_hd(false)); }},
                      Case{"p12_mark", "108", [] { return prologue_disk::prologue_hd(2400, 300, "MARQUE", files_hd(true)); }},
                      Case{"p144", "328", [] { return prologue_disk::prologue_hd(2880, 360, "DISK", files_hd(false)); }},
                      Case{"p144_mark", "328", [] { return prologue_disk::prologue_hd(2880, 360, "MARK", files_hd(true)); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
