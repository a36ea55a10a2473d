// Linotron 202 typesetter: a CP/M-like directory of 64 entries in block 0 (cylinder 4),
// 2 KB blocks. Program files and names beginning with a period are not documents.
#include <cstring>

#include "files/cpm_directory.h"
#include "files/name_rule.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

uint32_t linotron_sector(uint32_t b, uint32_t k) { return 128 + 8 * b + k; }

bool linotron_starts(const CpmEntry& e) {
    return e.user() != CpmEntry::DELETED && e.name()[0] != '.' && std::memcmp(e.name() + 8, "COM", 3) != 0;
}

const CpmLayout LINOTRON_LAYOUT = {.geometry = {256, 16, 2, 40, 1, 0}, .disk_sectors = 1280,
                                   .entries = 64, .block_size = 2048, .numbers = CpmBlockNumbers::one_byte,
                                   .sector_of = linotron_sector};
// A full extent goes on in the next one. One entry maps 32 KB, two logical extents, so the
// entries of a file may count 1, 3, 5 ... as well as 0, 1, 2 ...: the step of 2 is tried too.
const CpmFiles LINOTRON_FILES = {.starts_file = linotron_starts, .continues = CpmContinues::full_extent,
                                 .search = CpmSearch::whole_directory, .second_step = 2, .whole_blocks = true,
                                 .by_extent = true, .blocks_once = true};
// Name and type as stored up to their first blank; the catalogue extension for a blank type.
constexpr NameRule LINOTRON_FIELD = {.set = NameRule::Set::as_stored, .terminators = " ", .attribute_bits = true,
                                     .zero = NameRule::Zero::ends_name};
const CpmName LINOTRON_NAME = {.name = LINOTRON_FIELD, .extension = LINOTRON_FIELD, .joined = false,
                               .catalogue_extension = true, .only_without_type = true};
const CpmFormat LINOTRON = {LINOTRON_LAYOUT, LINOTRON_FILES, LINOTRON_NAME};

}  // namespace

void read_linotron(ReaderContext& context) { read_cpm_disk(context.disk, context.output, LINOTRON); }

Evidence probe_linotron(const ProbeImage& image) { return probe_cpm_disk(LINOTRON, image); }

namespace {

Listing parse_linotron(DiskView& disk) { return parse_cpm_disk(LINOTRON, disk); }

// What the manual page says of these entries (troff).
const char NOTES_221[] =
    ".TP\n"
    ".B Linotron 202\n"
    "a file starts at its lowest extent wherever it lies in the directory, and its later extents (numbered 0, 1, 2 ... or 1, 3 ... on these 2 KB\\-block disks) go out inside it, never as separate partial files; deleted extents are never joined.\n"
    "Alcatel Mail and Linotron write each block once per disk.\n";

const FormatDefinition ROWS[] = {
    {.code = 221, .name = "Linotron 202", .description = "2401161 - 5,25\" floppy disks, 40 tracks, typesetter.", .extension = "LIN", .read = read_linotron, .probe = probe_linotron, .parse = parse_linotron, .notes = NOTES_221},
};

}  // namespace

FormatRows linotron_formats() { return ROWS; }
