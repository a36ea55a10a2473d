// Finalyze disks, read from an image: the system counts its tracks from side 1, so a copy
// with the sides swapped is made first. An index of 9-byte entries names each file's first
// sector; every sector carries 252 bytes and names the next, the last one itself.
#include <string>
#include <vector>

#include "core/report.h"
#include "disk/bios_diskette.h"
#include "disk/sectors.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/copies.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t FINALYZE_SECTOR_SIZE = 256;
constexpr uint16_t FINALYZE_SECTORS_PER_TRACK = 16;
constexpr uint16_t FINALYZE_CYLINDERS = 40;
constexpr uint32_t FINALYZE_TRACKS = 2 * FINALYZE_CYLINDERS;  // of the copy
constexpr uint32_t FINALYZE_SECTORS = FINALYZE_TRACKS * FINALYZE_SECTORS_PER_TRACK;
constexpr size_t FINALYZE_INDEX_AREA = 2048;  // in the reader's buffer and at the copy's start
constexpr size_t FINALYZE_INDEX_ENTRY = 9;
constexpr size_t FINALYZE_INDEX_ENTRIES = FINALYZE_INDEX_AREA / FINALYZE_INDEX_ENTRY;
constexpr size_t FINALYZE_DATA_OFFSET = 4;
constexpr size_t FINALYZE_DATA_SIZE = FINALYZE_SECTOR_SIZE - FINALYZE_DATA_OFFSET;

// The 4 name bytes up to a blank, as stored; the output name mending makes them safe.
const NameRule FINALYZE_NAME = {.set = NameRule::Set::as_stored, .max_length = 4, .terminators = " ",
                                .fallback = "NONAME", .zero = NameRule::Zero::ends_name};

// Tracks 0-39 of the copy are side 1 of cylinders 0-39, tracks 40-79 side 0; a track keeps
// its sectors in order.
uint32_t finalyze_image_track(uint32_t track) {
    return track < FINALYZE_CYLINDERS ? 2 * track + 1 : 2 * (track - FINALYZE_CYLINDERS);
}
uint32_t finalyze_slot(uint32_t, uint32_t k) { return k; }

// The copy's sector number of a (track, sector id) address; false when it is not on the disk.
bool finalyze_sector(uint8_t track, uint8_t id, uint32_t& sector) {
    if (track >= FINALYZE_TRACKS || id < 1 || id > FINALYZE_SECTORS_PER_TRACK) return false;
    sector = static_cast<uint32_t>(track) * FINALYZE_SECTORS_PER_TRACK + id - 1u;
    return true;
}

// written: the sectors already written, kept for the whole disk. A sector met again is a
// loop or a chain run into another file's, and ends the file.
// data: room for one sector.
void copy_finalyze_chain(const DiskGeometry& geometry, FileStream& copy, const uint8_t* entry, VisitedSet& written,
                         uint8_t* data, OutputFile& out) {
    uint8_t track = entry[0];
    uint8_t id = entry[1];
    uint32_t sector = 0;
    while (finalyze_sector(track, id, sector) && written.visit(sector)) {
        read_image_bytes(geometry, copy, static_cast<uint64_t>(sector) * FINALYZE_SECTOR_SIZE, data, FINALYZE_SECTOR_SIZE);
        out.write(data + FINALYZE_DATA_OFFSET, FINALYZE_DATA_SIZE);
        if (data[2] == track && data[3] == id) return;
        track = data[2];
        id = data[3];
    }
}

// The name given on the command line is taken as it stands (so is a container already
// mounted as the disk); in the menu it is offered.
void ask_finalyze_image(ReaderContext& context) {
    if (!context.disk.container_name.empty()) return;
    if (!context.interactive && !context.disk.image_name.empty()) return;
    std::string name = context.disk.image_name.empty() ? std::string("DISK.DSQ") : context.disk.image_name;
    // On the status line, as every file-name prompt: after the menu the cursor is hidden.
    show_status("Select file names ");
    if (!edit_line("Index file             : ", name, 79, PATH_CHARACTERS)) exit_program(0);
    if (!name.empty()) context.disk.image_name = name;
    if (context.disk.image_name.empty()) context.disk.image_name = "DISK.DSQ";
}

}  // namespace

void read_finalyze(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(FINALYZE_SECTORS_PER_TRACK * FINALYZE_SECTOR_SIZE);
    context.disk.geometry = {FINALYZE_SECTOR_SIZE, FINALYZE_SECTORS_PER_TRACK, 2, FINALYZE_CYLINDERS, 1, 0};
    install_parameter_table();
    ask_finalyze_image(context);
    const std::string image_name =
        context.disk.container_name.empty() ? context.disk.image_name : context.disk.container_name;
    // The named file is the disk, whatever the drive choice (a container image is read as
    // the disk it holds). The copy is a work file, never the image or another file there.
    if (context.disk.container_name.empty()) context.disk.from_image = 1;
    SectorSource image = context.disk.open();
    auto copy = write_reordered_copy(context.disk.geometry, image, ordered_copy_name(image_name), FINALYZE_TRACKS, finalyze_image_track,
                                     finalyze_slot);

    uint8_t* index = buffer.data() + FINALYZE_INDEX_AREA;
    read_image_bytes(context.disk.geometry, *copy, 0, index, FINALYZE_INDEX_AREA);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    VisitedSet written(FINALYZE_SECTORS);
    for (size_t i = 0; i < FINALYZE_INDEX_ENTRIES; ++i) {
        const uint8_t* entry = index + i * FINALYZE_INDEX_ENTRY;
        if (entry[2] == 0) break;
        // A free entry, or fill as a formatter left it.
        if (entry[2] == ' ' || is_fill(entry, FINALYZE_INDEX_ENTRY)) continue;
        OutputFile out(context.output, build_name(entry + 2, 4, FINALYZE_NAME));
        copy_finalyze_chain(context.disk.geometry, *copy, entry, written, buffer.data(), out);
        out.finish();
    }
}

// The index of the copy with the sides swapped, as the reader makes it: entries up to the
// end mark, each a first sector on the disk and a name of printable characters, whose
// sector links to one on the disk too.
Evidence probe_finalyze(const ProbeImage& image) {
    const ProbeImage copy = reordered_probe_image(image, FINALYZE_SECTOR_SIZE, FINALYZE_SECTORS_PER_TRACK,
                                                  FINALYZE_TRACKS, finalyze_image_track, finalyze_slot);
    const uint8_t* index = copy.at(0, FINALYZE_INDEX_AREA);
    if (!index) return {};
    int valid = 0, invalid = 0;
    for (size_t i = 0; i < FINALYZE_INDEX_ENTRIES; ++i) {
        const uint8_t* entry = index + i * FINALYZE_INDEX_ENTRY;
        if (entry[2] == 0) break;
        if (entry[2] == ' ') continue;
        uint32_t sector = 0, next = 0;
        bool ok = finalyze_sector(entry[0], entry[1], sector);
        const uint8_t* data = ok ? copy.at(static_cast<uint64_t>(sector) * FINALYZE_SECTOR_SIZE, FINALYZE_SECTOR_SIZE)
                                 : nullptr;
        ok = data && finalyze_sector(data[2], data[3], next);
        for (size_t k = 2; k < 6 && ok; ++k) ok = entry[k] >= 0x20 && entry[k] < 0x7F;
        ok ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "a Finalyze index of " + counted(valid, "file", "files"));
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_510[] =
    ".PP\n"
    "Finalyze reads an image, never the drive (asked for at \\(dqIndex file : \\(dq on the status line unless given with \\-\\-image or /F; a container image is read as the disk it holds).\n"
    "The copy with the sides swapped, the image's name with the extension ORD, is a reordered copy as above.\n";

const FormatDefinition ROWS[] = {
    {.code = 510, .name = "Finalyze", .description = "2401161 - 5,25\" floppy disks with faces inversion.", .extension = "FIN", .read = read_finalyze, .probe = probe_finalyze, .notes = NOTES_510},
};

}  // namespace

FormatRows finalyze_formats() { return ROWS; }
