// Silver Reed typewriter disks: a CP/M-style directory, read through the CP/M walker from
// a copy of the disk whose tracks are put back in logical order (they hold their 1 KB
// sectors with a 2:1 skew). Every directory entry is a file of its own.
#include <algorithm>
#include <string>

#include "disk/analysis.h"
#include "files/cpm_directory.h"
#include "files/name_rule.h"
#include "readers/copies.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

constexpr uint32_t SILVER_REED_TRACKS = 80;
constexpr uint32_t SILVER_REED_DIRECTORY_SECTOR = 20;  // of the reordered copy; block 0

uint32_t same_track(uint32_t track) { return track; }
// The image slot of logical sector k: the sectors are recorded in the order 0, 3, 1, 4, 2.
uint32_t silver_reed_slot(uint32_t, uint32_t k) {
    static constexpr uint32_t SLOT[5] = {0, 2, 4, 1, 3};
    return SLOT[k];
}

// The floppy copied (or the image taken), then reordered into DISK.ORD, which becomes the
// source: the image is not read again.
SectorSource silver_reed_open(Disk& disk) {
    SectorSource image = open_disk_copy();
    disk.source = write_reordered_copy(disk.geometry, image, disk.scratch_name, SILVER_REED_TRACKS, same_track,
                                       silver_reed_slot);
    show_status("Handling the floppy disk...");
    return disk.source.get();
}

uint32_t silver_reed_sector(uint32_t b, uint32_t k) { return SILVER_REED_DIRECTORY_SECTOR + 2 * b + k; }

bool silver_reed_starts(const CpmEntry& e) { return e.user() == 0; }
bool silver_reed_ends(const CpmEntry& e) { return e.name()[0] == 0xE5; }

const CpmLayout SILVER_REED_LAYOUT = {.geometry = {1024, 5, 2, 40, 1, 0}, .disk_sectors = 400,
                                      .entries = 96, .block_size = 2048, .numbers = CpmBlockNumbers::one_byte,
                                      .sector_of = silver_reed_sector, .open = silver_reed_open};
const CpmFiles SILVER_REED_FILES = {.starts_file = silver_reed_starts, .ends_walk = silver_reed_ends,
                                    .continues = CpmContinues::never, .search = CpmSearch::whole_directory,
                                    .whole_blocks = true};
// Bytes 1 to 11 as one name: letters and digits up to a blank, a period before the ninth,
// at most 12 in all.
const CpmName SILVER_REED_NAME = {
    .name = {.set = NameRule::Set::letters_digits, .max_length = 11, .period_after = 8, .terminators = " ",
             .zero = NameRule::Zero::dropped},
    .extension = {}, .joined = true, .catalogue_extension = false};

}  // namespace

void read_silver_reed(ReaderContext& context) {
    read_cpm_disk(context.disk, context.output, {SILVER_REED_LAYOUT, SILVER_REED_FILES, SILVER_REED_NAME});
}

// The CP/M directory, in the copy with the tracks put back in order.
Evidence probe_silver_reed(const ProbeImage& image) {
    // The tracks up to the directory's are all the probe reads.
    const uint32_t tracks = (SILVER_REED_DIRECTORY_SECTOR + 3) / 5 + 1;
    ProbeImage copy = reordered_probe_image(image, 1024, 5, tracks, same_track, silver_reed_slot);
    // From the entry whose byte 1 is E5h, which ends the directory, entries that were never
    // written (zeros but for that mark) are no files: the probe reads them as deleted ones.
    const uint64_t directory = static_cast<uint64_t>(SILVER_REED_DIRECTORY_SECTOR) * 1024;
    bool ended = false;
    for (uint32_t i = 0; i < SILVER_REED_LAYOUT.entries; ++i)
        if (copy.at(directory + i * CpmEntry::SIZE, CpmEntry::SIZE)) {
            uint8_t* entry = copy.bytes.data() + directory + i * CpmEntry::SIZE;
            ended = ended || entry[1] == 0xE5;
            const bool unwritten = entry[0] == 0 && std::all_of(entry + 2, entry + CpmEntry::SIZE, [](uint8_t b) { return b == 0; });
            if (ended && unwritten) entry[0] = CpmEntry::DELETED;
        }
    return probe_cpm_disk({SILVER_REED_LAYOUT, SILVER_REED_FILES, SILVER_REED_NAME}, copy);
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_401[] =
    ".TP\n"
    ".B Silver Reed\n"
    "each directory entry is a file of its own (a file of more than 32 KB comes out in pieces, the later ones with counter extensions), written in whole 2 KB blocks; a blank ends the name, so only names of 8 characters keep their extension.\n";

const FormatDefinition ROWS[] = {
    {.code = 401, .name = "Silver Reed", .description = "2401053 - 3,5\" floppy disk, 40 tracks", .extension = "", .read = read_silver_reed, .probe = probe_silver_reed, .notes = NOTES_401},
};

}  // namespace

FormatRows silver_reed_formats() { return ROWS; }
