// SD 380/385 disks, whose sectors a PC cannot read directly: their images come with the
// two sides of each cylinder alternating, so a copy with side 0 first and side 1 after it
// is made and read. Each file is a 4-sector header block (it carries the directory name)
// and data sectors after it, up to a stop mark or the next file.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/report.h"
#include "disk/sectors.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/copies.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint32_t SD380_TRACKS = 160;  // 80 cylinders, two sides
constexpr uint32_t SD380_SECTORS = SD380_TRACKS * 9;
constexpr size_t SD380_ENTRIES = 128;
constexpr size_t SD380_ENTRY_SIZE = 32;
constexpr size_t SD380_NAME = 2;
constexpr size_t SD380_NAME_SIZE = 24;
constexpr uint32_t SD380_HEADER_SECTORS = 4;
constexpr size_t SD380_HEADER_NAME = 256;  // where the header block carries the name
constexpr uint8_t BLANK = ' ';
const NameRule SD380_NAME_RULE = {.set = NameRule::Set::letters_digits, .max_length = 11, .period_after = 8,
                                  .zero = NameRule::Zero::dropped};

// Side 0 of every cylinder first, then side 1.
uint32_t sd380_track(uint32_t track) { return track < 80 ? 2 * track : 2 * (track - 80) + 1; }
uint32_t same_slot(uint32_t, uint32_t k) { return k; }

uint32_t sd380_sector(uint8_t t, uint8_t s) { return 9u * t + s; }

// Letters and digits, a period after the eighth, at most 12 in all.
std::string sd380_name(const uint8_t* entry) {
    std::string name = build_name(entry + SD380_NAME, SD380_NAME_SIZE, SD380_NAME_RULE);
    if (name.size() == 8) name += '.';
    return name;
}

struct StopMark {
    bool address = false;  // the following entry names a first sector
    uint32_t next_file = 0;
    int t = -1, s = -1;  // the address a data sector may begin with to end the file
};

// What ends a file: the following entry's first sector, where the next file's header
// begins; and a data sector that begins with the stop address, the following entry's
// address moved on by one sector (or that address itself when a byte of it is blank).
StopMark sd380_stop(const uint8_t* following) {
    StopMark stop;
    if (!following) return stop;
    uint8_t t = following[26], s = following[27];
    if (t == BLANK || s == BLANK) {
        stop.t = t, stop.s = s;
        return stop;
    }
    stop.address = true;
    stop.next_file = sd380_sector(t, s);
    stop.t = t, stop.s = s + 1;
    if (stop.s == 9) stop.s = 0, ++stop.t;
    return stop;
}

bool sd380_ends_file(const uint8_t* sector, const StopMark& stop) {
    if (sector[0] == BLANK && sector[1] == BLANK && sector[2] == BLANK) return true;
    return sector[0] == stop.t && sector[1] == stop.s;
}

}  // namespace

void read_sd380(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(6144);
    uint8_t* data = buffer.data();
    uint8_t* directory = data + 2048;
    context.disk.geometry = {512, 9, 2, 80, 1, 0};
    // An image always (the drive cannot read these disks); its name is offered for editing
    // unless it was given with the image.
    if (!context.disk.from_image || context.disk.image_name.empty()) {
        show_status("Select file names ");
        if (!ask_source_name(context.disk.image_name) || context.disk.image_name.empty()) exit_program(0);
    }
    context.disk.from_image = 1;
    SectorSource image = context.disk.open();
    std::unique_ptr<FileStream> copy =
        write_reordered_copy(context.disk.geometry, image, ordered_copy_name(context.disk.image_name), SD380_TRACKS, sd380_track, same_slot);
    show_status("Handling the floppy disk...", "Please wait");
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    read_image_bytes(context.disk.geometry, *copy, 512, directory, 4096);

    VisitedSet written(SD380_SECTORS);
    for (size_t i = 0; i < SD380_ENTRIES; ++i) {
        const uint8_t* entry = directory + SD380_ENTRY_SIZE * i;
        const uint8_t* following = i + 1 < SD380_ENTRIES ? entry + SD380_ENTRY_SIZE : nullptr;
        // Fill as a formatter left it is no file, whatever its byte 29 says.
        if (entry[29] != 0 && !is_fill(entry, SD380_ENTRY_SIZE)) {
            OutputFile out(context.output, sd380_name(entry), OutputFile::Extension::none);
            uint32_t n = sd380_sector(entry[26], entry[27]);
            bool header = true;
            for (uint32_t k = 0; k < SD380_HEADER_SECTORS; ++k) header = header && !written.seen(n + k);
            if (header && n + SD380_HEADER_SECTORS <= SD380_SECTORS) {
                for (uint32_t k = 0; k < SD380_HEADER_SECTORS; ++k) written.visit(n + k);
                read_image_bytes(context.disk.geometry, *copy, 512ull * n, data, 2048);
                std::memcpy(data + SD380_HEADER_NAME, entry + SD380_NAME, SD380_NAME_SIZE);
                out.write(data, 2048);
                StopMark stop = sd380_stop(following);
                for (n += SD380_HEADER_SECTORS; n < SD380_SECTORS; ++n) {
                    if (stop.address && n == stop.next_file) break;
                    read_image_bytes(context.disk.geometry, *copy, 512ull * n, data, 512);
                    if (sd380_ends_file(data, stop) || !written.visit(n)) break;
                    out.write(data, 512);
                }
            }
            out.finish();
        }
        if (!following || (following[0] == BLANK && following[1] == BLANK)) break;
    }
    copy->close();
}

// The directory lies on track 0, which the reordering leaves in place: files with printable
// names, whose header block lies on the disk after the directory.
Evidence probe_sd380(const ProbeImage& image) {
    const uint8_t* directory = image.at(512, SD380_ENTRIES * SD380_ENTRY_SIZE);
    if (!directory) return {};
    int valid = 0, invalid = 0;
    for (size_t i = 0; i < SD380_ENTRIES; ++i) {
        const uint8_t* entry = directory + SD380_ENTRY_SIZE * i;
        if (entry[29] != 0) {
            const uint32_t n = sd380_sector(entry[26], entry[27]);
            bool ok = entry[27] < 9 && n >= 9 && n + SD380_HEADER_SECTORS <= SD380_SECTORS;
            for (size_t k = 0; k < SD380_NAME_SIZE && ok; ++k) {
                const uint8_t c = entry[SD380_NAME + k];
                ok = c == 0 || (c >= 0x20 && c < 0x7F);
            }
            ok && !sd380_name(entry).empty() ? ++valid : ++invalid;
        }
        const uint8_t* following = i + 1 < SD380_ENTRIES ? entry + SD380_ENTRY_SIZE : nullptr;
        if (!following || (following[0] == BLANK && following[1] == BLANK)) break;
    }
    return entries_evidence(valid, invalid, "an SD 380 directory of " + counted(valid, "file", "files"));
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_504[] =
    ".TP\n"
    ".B SD 380/385\n"
    "a file ends before the next file's header (the sector where the next entry's file begins), at a sector that begins with three blanks, or at one that carries the stop address.\n";

const FormatDefinition ROWS[] = {
    {.code = 504, .name = "SD 380/385", .description = "2801092 - 3,5\" floppy disks with non conformant intersector", .extension = "", .read = read_sd380, .probe = probe_sd380, .notes = NOTES_504},
};

}  // namespace

FormatRows sd380_formats() { return ROWS; }
