// SEJ disks: a directory of 512-byte entry blocks, found by its mark and laid out in groups
// of 12 blocks with 6 KB between them; every file is one run of 256-byte units.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "disk/analysis.h"
#include "files/name_rule.h"
#include "files/util.h"
#include "files/reader_kit.h"
#include "readers/copies.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

constexpr uint64_t SEJ_IMAGE_SIZE = 2464ull * 256;
constexpr size_t SEJ_BLOCK = 512;
constexpr size_t SEJ_GROUP_BLOCKS = 12;
constexpr uint64_t SEJ_GROUP_GAP = 6144;
constexpr size_t SEJ_LABEL = 21;
constexpr size_t SEJ_NAME = 5;
constexpr size_t SEJ_NAME_FIELD = 107;  // up to the size field at 112

// The name text from offset 4 ends in ".SYS" in any case of letters: a system file.
bool sej_system_file(const uint8_t* block) {
    std::string text;
    for (size_t i = 4; i < 112 && block[i]; ++i) text += static_cast<char>(block[i]);
    auto dot = text.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = text.substr(dot + 1);
    for (auto& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension == "SYS";
}

// Letters and digits up to a zero byte, a period before the ninth, at most 12 in all.
std::string sej_name(const uint8_t* block) {
    return build_name(block + SEJ_NAME, SEJ_NAME_FIELD, {.set = NameRule::Set::letters_digits, .max_length = 11, .period_after = 8, .zero = NameRule::Zero::ends_name});
}

}  // namespace

void read_sej(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(6144);
    uint8_t* block = buffer.data();
    context.disk.geometry = {256, 16, 2, 77, 1, 0};
    FileStream& image = *open_disk_copy();
    const uint64_t end = std::min<uint64_t>(image.size(), SEJ_IMAGE_SIZE);

    read_image_bytes(context.disk.geometry, image, 0, block, 256);
    std::string label;
    for (size_t i = SEJ_LABEL; i < 256 && block[i]; ++i) label += static_cast<char>(block[i]);
    uint64_t at = 256ull * le16(block + 3);
    show_status("Handling the floppy disk...");
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    // Shown in the work window, so that a full screen is not written over.
    show_disk_name("Handling diskette :", label.c_str());

    // The directory starts at the first block with the mark 39h 7Bh.
    for (;; at += SEJ_BLOCK) {
        if (at >= end) return;
        read_image_bytes(context.disk.geometry, image, at, block, SEJ_BLOCK);
        if (block[0] == 0x39 && block[1] == 0x7B) break;
    }

    VisitedSet written(SEJ_IMAGE_SIZE / 256);
    for (;;) {
        for (size_t b = 0; b < SEJ_GROUP_BLOCKS; ++b, at += SEJ_BLOCK) {
            if (at >= end) return;
            read_image_bytes(context.disk.geometry, image, at, block, SEJ_BLOCK);
            if (block[2] == 0) continue;
            if (block[SEJ_NAME] == 0) return;
            if (sej_system_file(block)) continue;
            uint32_t units = le16(block + 112);
            uint32_t first = le16(block + 122);
            if (units == 0 || first == 0) continue;
            OutputFile out(context.output, sej_name(block), OutputFile::Extension::none);
            // The file ends at the image's end, or at a unit another file wrote.
            uint8_t* unit = block + SEJ_BLOCK;
            for (uint32_t u = first; u < first + units && written.visit(u); ++u) {
                if (read_image_bytes(context.disk.geometry, image, 256ull * u, unit, 256) < 256) break;
                out.write(unit, 256);
            }
            out.finish();
        }
        at += SEJ_GROUP_GAP;
    }
}

// The directory mark where the reader looks for it, then the first group's file entries:
// each a name and a run of units that starts on the disk.
Evidence probe_sej(const ProbeImage& image) {
    const uint64_t end = std::min<uint64_t>(image.size(), SEJ_IMAGE_SIZE);
    const uint8_t* first = image.at(0, 256);
    if (!first) return {};
    uint64_t at = 256ull * le16(first + 3);
    for (; at + SEJ_BLOCK <= end; at += SEJ_BLOCK) {
        const uint8_t* block = image.at(at, SEJ_BLOCK);
        if (block[0] == 0x39 && block[1] == 0x7B) break;
    }
    if (at + SEJ_BLOCK > end) return {};
    int valid = 0, invalid = 0;
    for (size_t b = 0; b < SEJ_GROUP_BLOCKS && at + SEJ_BLOCK <= end; ++b, at += SEJ_BLOCK) {
        const uint8_t* block = image.at(at, SEJ_BLOCK);
        if (block[2] == 0) continue;
        if (block[SEJ_NAME] == 0) break;
        if (sej_system_file(block)) continue;
        const uint32_t units = le16(block + 112), unit = le16(block + 122);
        if (units == 0 || unit == 0) continue;
        unit < end / 256 && !sej_name(block).empty() ? ++valid : ++invalid;
    }
    if (valid == 0 && invalid == 0) return {PROBE_HINT, "an SEJ directory mark"};
    return entries_evidence(valid, invalid, "an SEJ directory of " + counted(valid, "file", "files"));
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_107[] =
    ".TP\n"
    ".B SEJ\n"
    "the disk label is shown in the work window (a plain line from the command line).\n";

const FormatDefinition ROWS[] = {
    {.code = 107, .name = "SEJ", .description = "2801092 - 5,25\" floppy disk, Jacquard ??", .extension = "", .geometries = {"2771161"}, .read = read_sej, .probe = probe_sej, .geometry_why = "its positions are 256-byte units of a 77-track disk of 16 sectors a track", .notes = NOTES_107},
};

}  // namespace

FormatRows sej_formats() { return ROWS; }
