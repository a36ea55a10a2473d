// Walther disks: a directory of 16-byte entries, files in 16-sector blocks chained through
// a one-byte block map.
#include <algorithm>
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "files/name_rule.h"
#include "files/util.h"
#include "files/reader_kit.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

constexpr uint32_t WALTHER_BLOCKS = 160;  // 2560 sectors of 256 bytes, 16 a block
constexpr uint32_t WALTHER_BLOCK_SIZE = 4096;
constexpr size_t WALTHER_DIRECTORY = 4096;  // in the transfer buffer
constexpr size_t WALTHER_MAP = 6144;
constexpr size_t WALTHER_ENTRIES = 128;
constexpr size_t WALTHER_ENTRY_SIZE = 16;
constexpr uint8_t WALTHER_FILE = 0x40;
constexpr uint8_t WALTHER_LAST_BLOCK = 0xFF;
// The letters and digits of the 8 name bytes in order; any other byte, a 0 too, is dropped.
const NameRule WALTHER_NAME = {.set = NameRule::Set::letters_digits, .zero = NameRule::Zero::dropped};

}  // namespace

void read_walther(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(6656);
    uint8_t* block = buffer.data();
    uint8_t* directory = block + WALTHER_DIRECTORY;
    uint8_t* map = block + WALTHER_MAP;
    context.disk.geometry = {256, 16, 2, 80, 1, 0};
    SectorSource source = context.disk.open();
    read_sectors(source, 8, 8, directory);
    read_sector(source, 13, map);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");

    VisitedSet written(WALTHER_BLOCKS);
    for (size_t i = 0; i < WALTHER_ENTRIES; ++i) {
        const uint8_t* entry = directory + i * WALTHER_ENTRY_SIZE;
        if (entry[9] == WALTHER_FILE) {
            OutputFile out(context.output, build_name(entry, 8, WALTHER_NAME));
            uint32_t remaining = le16(entry + 10);
            uint8_t e = entry[15];
            // A block beyond the disk, or one written before (a loop), ends the file.
            while (remaining > 0 && written.visit(e)) {
                read_sectors(source, 16u * e, 16, block);
                uint32_t now = std::min(remaining, WALTHER_BLOCK_SIZE);
                out.write(block, now);
                remaining -= now;
                if (map[e] == WALTHER_LAST_BLOCK) break;
                e = map[e];
            }
            out.finish();
        }
        if (i + 1 == WALTHER_ENTRIES || entry[WALTHER_ENTRY_SIZE] == 0) break;
    }
}

// The directory's file entries (40h): a name of text and a first block on the disk past block 0,
// which holds the directory.
Evidence probe_walther(const ProbeImage& image) {
    const uint8_t* directory = image.at(256 * 8, WALTHER_ENTRIES * WALTHER_ENTRY_SIZE);
    if (!directory) return {};
    int valid = 0, invalid = 0;
    for (size_t i = 0; i < WALTHER_ENTRIES; ++i) {
        const uint8_t* entry = directory + i * WALTHER_ENTRY_SIZE;
        if (entry[9] == WALTHER_FILE) {
            bool ok = entry[15] > 0 && entry[15] < WALTHER_BLOCKS &&
                      !build_name(entry, 8, WALTHER_NAME).empty();
            for (size_t k = 0; k < 8 && ok; ++k) ok = entry[k] == 0 || (entry[k] >= 0x20 && entry[k] < 0x7F);
            ok ? ++valid : ++invalid;
        }
        if (i + 1 == WALTHER_ENTRIES || entry[WALTHER_ENTRY_SIZE] == 0) break;
    }
    return entries_evidence(valid, invalid, "a Walther directory of " + counted(valid, "file", "files"));
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 118, .name = "Walther", .description = "2801161 - 5,25\" floppy disk, 96 tpi.", .extension = "WAL", .controller = {.media_state = 0x55}, .geometries = {"2801161"}, .read = read_walther, .probe = probe_walther},
};

}  // namespace

FormatRows walther_formats() { return ROWS; }
