// Olympia ST family and Brother Viewtxt word processors: single-sided disks with a
// directory of 18-byte entries; every document is a chain of sectors, each naming the
// next. The output extension and the media state come from the selected entry.
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t OLYMPIA_SECTOR_SIZE = 256;
constexpr uint16_t OLYMPIA_SECTORS_PER_TRACK = 16;
constexpr uint16_t OLYMPIA_TRACKS = 40;
constexpr uint32_t OLYMPIA_SECTORS = OLYMPIA_SECTORS_PER_TRACK * OLYMPIA_TRACKS;
constexpr size_t OLYMPIA_ENTRY_SIZE = 18;
constexpr size_t OLYMPIA_ENTRIES_PER_SECTOR = 14;
constexpr size_t OLYMPIA_DATA_OFFSET = 2;
constexpr size_t OLYMPIA_DATA_SIZE = 252;
constexpr size_t OLYMPIA_DOCUMENT_AREA = 1024;  // in the reader's buffer, after the directory sector

// Letters and digits of the 10-byte name, a period after the eighth.
const NameRule OLYMPIA_NAME = {.set = NameRule::Set::letters_digits, .period_after = 8, .fallback = "_",
                               .zero = NameRule::Zero::dropped};

// The logical sector of a (track, sector id) address; false when it is not on the disk.
bool olympia_sector(uint8_t track, uint8_t id, uint32_t& sector) {
    if (track >= OLYMPIA_TRACKS || id < 1 || id > OLYMPIA_SECTORS_PER_TRACK) return false;
    sector = static_cast<uint32_t>(track) * OLYMPIA_SECTORS_PER_TRACK + id - 1;
    return true;
}

// seen: the sectors already written, kept for the whole disk. Each sector belongs to one
// document, once: a sector met again is a loop, or a chain run into another document's,
// and many entries on one chain must not write the disk over and over. sector_data: room
// for one sector.
void olympia_document(SectorSource source, const uint8_t* entry, VisitedSet& seen, uint8_t* sector_data,
                      OutputFile& out) {
    uint8_t track = entry[12];
    uint8_t id = entry[13];
    uint32_t sector = 0;
    while (!(track == 0 && id == 0) && olympia_sector(track, id, sector) && seen.visit(sector)) {
        read_sector(source, sector, sector_data);
        out.write(sector_data + OLYMPIA_DATA_OFFSET, OLYMPIA_DATA_SIZE);
        track = sector_data[254];
        id = sector_data[255];
    }
}

}  // namespace

void read_olympia_st(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(4096);
    context.disk.geometry = {OLYMPIA_SECTOR_SIZE, OLYMPIA_SECTORS_PER_TRACK, 1, OLYMPIA_TRACKS, 1, 0};
    SectorSource source = context.disk.open();
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    uint8_t* directory = buffer.data();
    VisitedSet seen(OLYMPIA_SECTORS);

    // The directory runs from sector 1 until an entry ends it, at most to the disk's end.
    for (uint32_t s = 1; s < OLYMPIA_SECTORS; ++s) {
        read_sector(source, s, directory);
        for (size_t i = 0; i < OLYMPIA_ENTRIES_PER_SECTOR; ++i) {
            const uint8_t* entry = directory + i * OLYMPIA_ENTRY_SIZE;
            // Fill as a formatter left it is no document, not even as a sector's first entry.
            if (!is_fill(entry, OLYMPIA_ENTRY_SIZE)) {
                OutputFile out(context.output, build_name(entry + 1, 10, OLYMPIA_NAME));
                olympia_document(source, entry, seen, buffer.data() + OLYMPIA_DOCUMENT_AREA, out);
                out.finish();
            }
            // Byte 11 of the next entry is 0 where the directory ends; the first entry of
            // a directory sector is always taken.
            if (i + 1 < OLYMPIA_ENTRIES_PER_SECTOR && entry[OLYMPIA_ENTRY_SIZE + 11] == 0) return;
        }
    }
}

// The EMI disks are MS-DOS disks with their own containers: nothing to read here.
void read_olympia_emi(ReaderContext& /*context*/) {}

// Directory entries from sector 1: a name of letters and digits and a first sector on the disk.
Evidence probe_olympia_st(const ProbeImage& image) {
    const uint8_t* directory = image.at(OLYMPIA_SECTOR_SIZE, OLYMPIA_SECTOR_SIZE);
    if (!directory) return {};
    int documents = 0;
    int unnamed = 0;  // a name without letters or digits is allowed, but says little
    for (size_t i = 0; i < OLYMPIA_ENTRIES_PER_SECTOR; ++i) {
        const uint8_t* entry = directory + i * OLYMPIA_ENTRY_SIZE;
        if (i > 0 && entry[11] == 0) break;
        if (build_name(entry + 1, 10, OLYMPIA_NAME) == "_") ++unnamed;
        uint32_t sector = 0;
        if (!olympia_sector(entry[12], entry[13], sector)) return {};
        ++documents;
    }
    if (unnamed == documents) return {};
    return {PROBE_STRUCTURE - PROBE_HINT, "a directory of " + std::to_string(documents) + " document" +
                                              (documents == 1 ? "" : "s")};
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 211, .name = "Olympia ST210", .description = "1401161 - 5,25\" floppy disk, see also table 3 for a 3,5\".", .extension = "ST2", .read = read_olympia_st, .probe = probe_olympia_st},
    {.code = 213, .name = "Brother Viewtxt", .description = "1401161 - 5,25\" floppy disk: text processor CE-60/70 or EM-80/85/100/200.", .extension = "VTX", .read = read_olympia_st, .probe = probe_olympia_st},
    {.code = 317, .name = "Olympia EMI", .description = "2801092 - 3,5\" floppy disk, 720 KB DOS, with containers DOCUMxxx.TXT.", .extension = "EMI", .kind = FormatKind::no_disk, .read = read_olympia_emi, .geometry_why = "MS-DOS disks, nothing to read here"},
    {.code = 402, .name = "Olympia ST", .description = "1401161 - 3,5\" floppy disk, dedicated word processor", .extension = "ST", .read = read_olympia_st, .probe = probe_olympia_st},
    {.code = 407, .name = "Olympia ETX 10", .description = "1401161 - 3,5\" floppy disks, SS, dedicated text processor.", .extension = "ETX", .controller = {.media_state = 0xB0}, .read = read_olympia_st, .probe = probe_olympia_st},
};

}  // namespace

FormatRows olympia_st_formats() { return ROWS; }
