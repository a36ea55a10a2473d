// Finalyze disks, read from an image: the system counts its tracks from side 1, so a copy
// with the sides swapped is made first. An index of 9-byte entries names each file's first
// sector; every sector carries 252 bytes and names the next, the last one itself.
#include <string>
#include <vector>

#include "core/report.h"
#include "core/run_state.h"
#include "disk/analysis.h"
#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "disk/sectors.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/readers.h"

namespace {

constexpr uint16_t FINALYZE_SECTOR_SIZE = 256;
constexpr uint16_t FINALYZE_SECTORS_PER_TRACK = 16;
constexpr uint16_t FINALYZE_CYLINDERS = 40;
constexpr uint32_t FINALYZE_TRACKS = 2 * FINALYZE_CYLINDERS;  // of the copy
constexpr uint32_t FINALYZE_SECTORS = FINALYZE_TRACKS * FINALYZE_SECTORS_PER_TRACK;
constexpr size_t FINALYZE_TRACK_SIZE = FINALYZE_SECTOR_SIZE * FINALYZE_SECTORS_PER_TRACK;
constexpr size_t FINALYZE_INDEX_AREA = 2048;  // in the transfer buffer and at the copy's start
constexpr size_t FINALYZE_INDEX_ENTRY = 9;
constexpr size_t FINALYZE_INDEX_ENTRIES = FINALYZE_INDEX_AREA / FINALYZE_INDEX_ENTRY;
constexpr size_t FINALYZE_DATA_OFFSET = 4;
constexpr size_t FINALYZE_DATA_SIZE = FINALYZE_SECTOR_SIZE - FINALYZE_DATA_OFFSET;

// The 4 name bytes up to a blank, as stored; the output name mending makes them safe.
const NameRule FINALYZE_NAME = {NameRule::Set::as_stored, 4, 0, " ", "NONAME"};

// The image's sector that sector (track t, id s) of the copy is: tracks 0-39 of the copy
// are side 1 of cylinders 0-39, tracks 40-79 side 0.
uint32_t finalyze_image_sector(uint32_t copy_sector) {
    uint32_t track = copy_sector / FINALYZE_SECTORS_PER_TRACK;
    uint32_t image_track = track < FINALYZE_CYLINDERS ? 2 * track + 1 : 2 * (track - FINALYZE_CYLINDERS);
    return image_track * FINALYZE_SECTORS_PER_TRACK + copy_sector % FINALYZE_SECTORS_PER_TRACK;
}

// Writes the side-swapped copy. What a short image lacks is written as zeros and noted in
// missing (by sector of the copy), so that the files holding it reach the damage report.
void swap_finalyze_sides(FileStream& image, FileStream& copy, std::vector<bool>& missing) {
    uint8_t* track = run_state.transfer_buffer.data();
    for (uint32_t first = 0; first < FINALYZE_SECTORS; first += FINALYZE_SECTORS_PER_TRACK) {
        std::fill(track, track + FINALYZE_TRACK_SIZE, uint8_t{0});
        uint64_t at = static_cast<uint64_t>(finalyze_image_sector(first)) * FINALYZE_SECTOR_SIZE;
        size_t got = image.read_at(at, track, FINALYZE_TRACK_SIZE);
        for (uint32_t s = static_cast<uint32_t>(got / FINALYZE_SECTOR_SIZE); s < FINALYZE_SECTORS_PER_TRACK; ++s)
            missing[first + s] = true;
        copy.write(track, FINALYZE_TRACK_SIZE);
    }
    copy.rewind();
}

// The copy's sector number of a (track, sector id) address; false when it is not on the disk.
bool finalyze_sector(uint8_t track, uint8_t id, uint32_t& sector) {
    if (track >= FINALYZE_TRACKS || id < 1 || id > FINALYZE_SECTORS_PER_TRACK) return false;
    sector = static_cast<uint32_t>(track) * FINALYZE_SECTORS_PER_TRACK + id - 1u;
    return true;
}

// written: the sectors already written, kept for the whole disk. A sector met again is a
// loop or a chain run into another file's, and ends the file.
void copy_finalyze_chain(FileStream& copy, const uint8_t* entry, const std::vector<bool>& missing,
                         VisitedSet& written, OutputFile& out) {
    uint8_t* data = run_state.transfer_buffer.data();
    uint8_t track = entry[0];
    uint8_t id = entry[1];
    uint32_t sector = 0;
    while (finalyze_sector(track, id, sector) && written.visit(sector)) {
        std::fill(data, data + FINALYZE_SECTOR_SIZE, uint8_t{0});
        copy.read_at(static_cast<uint64_t>(sector) * FINALYZE_SECTOR_SIZE, data, FINALYZE_SECTOR_SIZE);
        if (missing[sector]) record_short_image_read(finalyze_image_sector(sector));
        out.write(data + FINALYZE_DATA_OFFSET, FINALYZE_DATA_SIZE);
        if (data[2] == track && data[3] == id) return;
        track = data[2];
        id = data[3];
    }
}

// The image's name without its folder, with the extension ORD: a work file of this run in
// the current directory, never the image itself or another file already there.
std::unique_ptr<FileStream> create_finalyze_copy(const std::string& image_name) {
    std::string name = image_name.substr(image_name.find_last_of("/\\:") + 1);
    if (name.empty()) name = "DISK";
    set_extension(name, "");
    name += "ORD";
    return create_work_file(name);
}

}  // namespace

void read_finalyze() {
    run_state.transfer_buffer = alloc_zeroed(FINALYZE_TRACK_SIZE);
    disk_geometry = {FINALYZE_SECTOR_SIZE, FINALYZE_SECTORS_PER_TRACK, 2, FINALYZE_CYLINDERS, 1, 0};
    install_parameter_table();

    // The name given on the command line is taken as it stands; in the menu it is offered.
    if (run_state.interactive || run_state.image_name.empty()) {
        std::string name = run_state.image_name.empty() ? std::string("DISK.DSQ") : run_state.image_name;
        // On the status line, as every file-name prompt: after the menu the cursor is hidden.
        show_status("Select file names ");
        if (!edit_line("Index file             : ", name, 79, PATH_CHARACTERS)) exit_program(0);
        if (!name.empty()) run_state.image_name = name;
        if (run_state.image_name.empty()) run_state.image_name = "DISK.DSQ";
    }
    const std::string image_name = run_state.image_name;
    // The named file is the disk, whatever the drive choice; a container image is the disk
    // it stands for: its sectors are copied out first.
    run_state.image_mode = 1;
    if (use_container_image())
        open_disk_copy();
    else
        run_state.source = open_file(image_name, "r+b");

    auto copy = create_finalyze_copy(image_name);
    std::vector<bool> missing(FINALYZE_SECTORS);
    swap_finalyze_sides(*run_state.source, *copy, missing);

    uint8_t* index = run_state.transfer_buffer.data() + FINALYZE_INDEX_AREA;
    copy->read_at(0, index, FINALYZE_INDEX_AREA);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    VisitedSet written(FINALYZE_SECTORS);
    for (size_t i = 0; i < FINALYZE_INDEX_ENTRIES; ++i) {
        const uint8_t* entry = index + i * FINALYZE_INDEX_ENTRY;
        if (entry[2] == 0) break;
        if (entry[2] == ' ') continue;
        OutputFile out(build_name(entry + 2, 4, FINALYZE_NAME));
        copy_finalyze_chain(*copy, entry, missing, written, out);
        out.finish();
    }
}
