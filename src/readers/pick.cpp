// Pick: no directory, a run of files from sector 0, each a header sector (its name), data
// sectors of 500 bytes after a 12-byte sector header, and an "EOF" sector.
#include <cstring>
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

constexpr size_t PICK_NAME_OFFSET = 42;
constexpr size_t PICK_NAME_FIELD = 11;
constexpr size_t PICK_NAME_LENGTH = 9;  // a period counts among them
constexpr size_t PICK_DATA_OFFSET = 12;

struct PickFormat {
    uint16_t sectors_per_track;
};

//                           spt
const PickFormat PICK_1200 = {15};
const PickFormat PICK_1440 = {18};

bool pick_end_of_file(const uint8_t* sector) { return std::memcmp(sector, "EOF", 3) == 0; }

// NAME_CHARACTERS and the first period of the header's name field.
std::string pick_name(const uint8_t* header) {
    std::string name;
    bool period = false;
    for (size_t i = 0; i < PICK_NAME_FIELD && name.size() < PICK_NAME_LENGTH; ++i) {
        uint8_t c = header[PICK_NAME_OFFSET + i];
        if (c == 0) break;
        if (c == '.' && !period) {
            period = true;
            name += '.';
        } else if (is_name_character(c)) {
            name += static_cast<char>(c);
        }
    }
    if (name.empty() || name == ".") name = "NONAME";
    return name;
}

void read_pick(ReaderContext& context, const PickFormat& format) {
    std::vector<uint8_t> buffer = alloc_zeroed(512);
    uint8_t* sector = buffer.data();
    context.disk.geometry = {512, format.sectors_per_track, 2, 80, 1, 0};
    const uint32_t sectors = static_cast<uint32_t>(format.sectors_per_track) * 2 * 80;
    SectorSource source = context.disk.open();
    open_work_window("Handling diskette :", nullptr, "Extracting files :");

    uint32_t n = 0;
    while (n < sectors) {
        read_sector(source, n++, sector);
        // A header of fill (a blank disk, or the unwritten rest of one) begins no file: the
        // disk ends there as at an end-of-file sector.
        if (pick_end_of_file(sector) || is_fill(sector, 512)) return;
        OutputFile out(context.output, pick_name(sector));
        // The disk's last sector ends the file being written.
        while (n < sectors) {
            read_sector(source, n++, sector);
            if (pick_end_of_file(sector)) break;
            out.write(sector + PICK_DATA_OFFSET, 512 - PICK_DATA_OFFSET);
        }
        out.finish();
    }
}

}  // namespace

void read_pick_1200(ReaderContext& context) { read_pick(context, PICK_1200); }
void read_pick_1440(ReaderContext& context) { read_pick(context, PICK_1440); }

// Files one after the other from sector 0: a header that is no end mark, and an "EOF"
// sector somewhere after it.
Evidence probe_pick(const ProbeImage& image) {
    const uint8_t* first = image.at(0, 512);
    if (!first || pick_end_of_file(first)) return {};
    for (uint32_t n = 1; n < 2880; ++n) {
        const uint8_t* sector = image.at(static_cast<uint64_t>(n) * 512, 512);
        if (!sector) break;
        if (pick_end_of_file(sector)) return {PROBE_STRUCTURE - PROBE_HINT, "a file header and an EOF sector"};
    }
    return {};
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 112, .name = "Pick sur 1,2 Mo", .description = "2801152 - 5,25\" floppy disks (1.2 MB).", .extension = "PCK", .read = read_pick_1200, .probe = probe_pick},
    {.code = 326, .name = "Pick sur 1,44 Mo", .description = "2801182 - 3,5\" HD floppy disks, 1.44 MB.", .extension = "PCK", .read = read_pick_1440, .probe = probe_pick},
};

}  // namespace

FormatRows pick_formats() { return ROWS; }
