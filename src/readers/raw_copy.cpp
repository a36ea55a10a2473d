// Raw copies: every track of a floppy, or of a container image mounted as one, into one
// file of plain sectors in logical order (cylinder 0 head 0, cylinder 0 head 1, ...). A
// sector that does not read stands in the copy as FFh bytes (one with a data error as the
// bytes it delivered), so every other sector keeps its place. A container copied so comes
// out as the plain image every tool reads.

#include <vector>

#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "disk/sectors.h"
#include "files/output_files.h"
#include "files/output_log.h"
#include "files/util.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

struct RawCopyFormat {
    uint16_t tracks, sectors_per_track;
    bool forces_media_state;  // opens its source, which forces the entry's media state
};

//                               tracks spt  forces
const RawCopyFormat RAW_360  = {40,   9, false};
const RawCopyFormat RAW_800  = {80,   9, true};
const RawCopyFormat RAW_1200 = {80,  15, false};
const RawCopyFormat RAW_720  = {80,   9, false};
const RawCopyFormat RAW_1440 = {80,  18, false};

// The destination prompt, then every track of the disk of geometry; the copy counts as a
// file made of the run.
void copy_tracks(const DiskGeometry& geometry, uint32_t& files_made) {
    const uint16_t heads = geometry.heads;
    const size_t track_size = static_cast<size_t>(geometry.sectors_per_track) * geometry.sector_size;
    std::vector<uint8_t> track = alloc_zeroed(static_cast<uint32_t>(track_size));
    std::string name;
    if (!edit_line("Fichier de destination : ", name, 78, PATH_CHARACTERS)) {
        if (!listing()) exit_program(0);
        name = "DISK.IMG";  // a listing names the copy even when no name is given
    }
    std::string made = name;
    std::unique_ptr<FileStream> out;
    if (listing() && output_log_active()) {
        // Listed as the image it would write, with its size and damage; nothing is written.
        log_output_file(name, name);
        out = FileStream::discarding(name, output_log().empty() ? nullptr : output_log().back().counted);
    } else {
        out = create_typed_file(made);
    }
    // The file is never put over an existing one; say where the copy went.
    if (made != name) show_status("The copy is in " + made + " (" + name + " exists).");
    damage_output_opened(out->name());
    ++files_made;
    for (uint16_t c = 0; c < geometry.tracks; ++c)
        for (uint16_t h = 0; h < heads; ++h) {
            // A failed track comes back with only its failing sectors filled.
            read_track(static_cast<uint8_t>(h), static_cast<uint8_t>(c), track.data());
            out->write(track.data(), track_size);
        }
    damage_output_closed(out->name());
    out->close();
}

void read_raw(ReaderContext& context, const RawCopyFormat& format) {
    context.disk.geometry = {512, format.sectors_per_track, 2, format.tracks, 1, 0};
    // The drive first: the source of the 800 KB copy forces the media state of that drive.
    if (context.disk.drive == 255 && !context.disk.from_image) ask_drive("Load the disk (or hit F for a file).");
    if (context.disk.from_image && !use_container_image())
        fatal_error("Raw copies read a floppy disk or a container image (IMD, TeleDisk...), not a plain image file.");
    prepare_drive();
    if (format.forces_media_state)
        context.disk.source = open_sector_source();
    else
        show_status("Handling the floppy disk...", "Please wait");
    copy_tracks(context.disk.geometry, context.files_made);
}

}  // namespace

void read_raw_360(ReaderContext& context) { read_raw(context, RAW_360); }
void read_raw_800(ReaderContext& context) { read_raw(context, RAW_800); }
void read_raw_1200(ReaderContext& context) { read_raw(context, RAW_1200); }
void read_raw_720(ReaderContext& context) { read_raw(context, RAW_720); }
void read_raw_1440(ReaderContext& context) { read_raw(context, RAW_1440); }

void dump_tracks_to_file(const DiskGeometry& geometry, uint32_t& files_made) { copy_tracks(geometry, files_made); }

namespace {

const FormatDefinition ROWS[] = {
    {.code = 517, .name = "5,25\" de 360 Ko", .description = "2401092 - \"Raw\" copy of disk sectors to a file.", .extension = "", .kind = FormatKind::raw_copy, .read = read_raw_360},
    {.code = 518, .name = "5,25\" de 800 Ko", .description = "2801092 - \"Raw\" copy of disk sectors to a file.", .extension = "", .controller = {.media_state = 0x55}, .kind = FormatKind::raw_copy, .read = read_raw_800},
    {.code = 519, .name = "5,25\" de 1,2 Mo", .description = "2801152 - \"Raw\" copy of disk sectors to a file.", .extension = "", .controller = {.media_state = 0x15}, .kind = FormatKind::raw_copy, .read = read_raw_1200},
    {.code = 520, .name = "3,5\" de 720 Ko", .description = "2801092 - \"Raw\" copy of disk sectors to a file.", .extension = "", .kind = FormatKind::raw_copy, .read = read_raw_720},
    {.code = 521, .name = "3,5\" de 1,44 Mo", .description = "2801182 - \"Raw\" copy of disk sectors to a file.", .extension = "", .kind = FormatKind::raw_copy, .read = read_raw_1440},
};

}  // namespace

FormatRows raw_copy_formats() { return ROWS; }
