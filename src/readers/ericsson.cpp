// Ericsson: 360 KB disks with a label sector, a directory of 32-byte entries from sector 6,
// and for each file an index sector listing its data sectors. Files are whole sectors.
#include <cstring>
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "files/util.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "core/report.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t ERICSSON_SECTOR = 512;
constexpr uint32_t ERICSSON_SECTORS = 9 * 2 * 40;
constexpr uint32_t ERICSSON_LABEL = 2;
constexpr uint32_t ERICSSON_DIRECTORY = 6;
constexpr size_t ERICSSON_ENTRY = 32;
constexpr size_t ERICSSON_ENTRIES_PER_SECTOR = ERICSSON_SECTOR / ERICSSON_ENTRY;
constexpr size_t ERICSSON_INDEX_NUMBERS = ERICSSON_SECTOR / 4;
constexpr size_t ERICSSON_DIRECTORY_AREA = 2560;  // in the reader's buffer; data sectors at 0

const NameRule ERICSSON_NAME = {.set = NameRule::Set::name_characters, .max_length = 8, .fallback = "_",
                                .zero = NameRule::Zero::ends_name};

// written: the data sectors already written on this disk. Each goes out once, so that index
// sectors naming the same sectors over and over cannot write more than the disk holds.
// data: room for one sector.
void extract_ericsson_file(SectorSource source, const uint8_t* entry, VisitedSet& written, uint8_t* data,
                           OutputFile& out) {
    std::vector<uint8_t> index(ERICSSON_SECTOR);
    uint16_t index_sector = le16(entry + 18);
    if (index_sector >= ERICSSON_SECTORS) return;
    read_sector_zeroed(source, index_sector, index.data());
    // The list ends at its first 0: a first number of 0 is an empty file, not a copy of sector 0.
    for (size_t i = 0; i < ERICSSON_INDEX_NUMBERS; ++i) {
        uint32_t n = le32(index.data() + 4 * i);
        if (n == 0) break;
        if (!written.visit(n)) continue;
        read_sector_zeroed(source, n, data);
        out.write(data, ERICSSON_SECTOR);
    }
}

}  // namespace

void read_ericsson(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(5120);
    context.disk.geometry = {ERICSSON_SECTOR, 9, 2, 40, 1, 0};
    SectorSource source = context.disk.open();
    uint8_t* data = buffer.data();

    read_sector_zeroed(source, ERICSSON_LABEL, data);
    std::string label(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), ERICSSON_SECTOR));
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");

    uint8_t* directory = data + ERICSSON_DIRECTORY_AREA;
    VisitedSet written(ERICSSON_SECTORS);
    // The directory ends at an entry beginning with 0, at the latest at the disk's end.
    for (uint32_t s = ERICSSON_DIRECTORY; s < ERICSSON_SECTORS; ++s) {
        read_sector_zeroed(source, s, directory);
        for (size_t i = 0; i < ERICSSON_ENTRIES_PER_SECTOR; ++i) {
            const uint8_t* entry = directory + i * ERICSSON_ENTRY;
            if (entry[0] == 0x00) return;
            // A free entry, or fill as a formatter left it (a blank disk holds no 00h to end on).
            if (entry[0] == 0xFF || is_fill(entry, ERICSSON_ENTRY)) continue;
            OutputFile out(context.output, build_name(entry, 13, ERICSSON_NAME));
            extract_ericsson_file(source, entry, written, data, out);
            out.finish();
        }
    }
}

// The first directory sector's entries: a name, an index sector past the directory's start,
// whose first data sector lies on the disk.
Evidence probe_ericsson(const ProbeImage& image) {
    const uint8_t* directory = image.at(ERICSSON_SECTOR * ERICSSON_DIRECTORY, ERICSSON_SECTOR);
    if (!directory) return {};
    int valid = 0, invalid = 0;
    for (size_t i = 0; i < ERICSSON_ENTRIES_PER_SECTOR; ++i) {
        const uint8_t* entry = directory + i * ERICSSON_ENTRY;
        if (entry[0] == 0x00) break;
        if (entry[0] == 0xFF) continue;
        const uint16_t index_sector = le16(entry + 18);
        const uint8_t* index = index_sector > ERICSSON_DIRECTORY && index_sector < ERICSSON_SECTORS
                                   ? image.at(static_cast<uint64_t>(ERICSSON_SECTOR) * index_sector, 4)
                                   : nullptr;
        is_name_character(entry[0]) && index && le32(index) < ERICSSON_SECTORS ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "an Ericsson directory of " + counted(valid, "file", "files"));
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 223, .name = "Ericsson", .description = "2401092 - 5,25\" floppy disks, 40 tracks, 360 KB.", .extension = "ERI", .geometries = {"2401092"}, .read = read_ericsson, .probe = probe_ericsson},
};

}  // namespace

FormatRows ericsson_formats() { return ROWS; }
