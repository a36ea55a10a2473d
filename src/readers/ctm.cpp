// CTM (Alcatel) disks: a directory of 288-byte entries, each naming the first 4 KB block of
// its file; the file runs on through the next blocks up to one that begins with a 0 byte.
#include <algorithm>
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t CTM_SECTOR_SIZE = 1024;
constexpr uint16_t CTM_SECTORS_PER_BLOCK = 4;
constexpr size_t CTM_BLOCK_SIZE = CTM_SECTOR_SIZE * CTM_SECTORS_PER_BLOCK;
constexpr uint32_t CTM_BLOCKS = 77 * 2 * 8 / CTM_SECTORS_PER_BLOCK;
constexpr uint32_t CTM_DIRECTORY_SECTOR = 16;
constexpr size_t CTM_DIRECTORY_AREA = CTM_BLOCK_SIZE;  // in the reader's buffer, after the block
constexpr size_t CTM_FIRST_ENTRY = 40;
constexpr size_t CTM_ENTRY_SIZE = 288;
constexpr size_t CTM_ENTRIES = 14;
constexpr size_t CTM_NAME_OFFSET = 8;
constexpr size_t CTM_NAME_FIELD = 16;
constexpr size_t CTM_FIRST_BLOCK_OFFSET = 80;

// Letters and digits, a period after the eighth, 12 in all; no extension follows.
const NameRule CTM_NAME = {.set = NameRule::Set::letters_digits, .max_length = 12, .period_after = 8,
                           .fallback = "NONAME", .zero = NameRule::Zero::dropped};

// Block n into buffer: what a short image lacks, or a sector that does not read, reads as
// zeros, at which a directory and a file's blocks end.
void ctm_read_block(SectorSource source, uint32_t block, uint8_t* buffer) {
    for (uint32_t k = 0; k < CTM_SECTORS_PER_BLOCK; ++k)
        read_sector_zeroed(source, block * CTM_SECTORS_PER_BLOCK + k, buffer + k * CTM_SECTOR_SIZE);
}

// written: the blocks files of this disk have written. Files do not share blocks: a run
// that meets one already written stops there, and so does the disk's end. data: room for
// one block.
void ctm_copy_blocks(SectorSource source, uint32_t block, VisitedSet& written, uint8_t* data, OutputFile& out) {
    for (; block < written.size() && !written.seen(block); ++block) {
        ctm_read_block(source, block, data);
        if (data[0] == 0) return;
        written.visit(block);
        out.write(data, CTM_BLOCK_SIZE);
    }
}

}  // namespace

// No work window: create_output_file alone lists each file.
void read_ctm(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(2 * CTM_BLOCK_SIZE);
    context.disk.geometry = {CTM_SECTOR_SIZE, 8, 2, 77, 0, 0};
    SectorSource source = context.disk.open();
    uint8_t* directory = buffer.data() + CTM_DIRECTORY_AREA;
    ctm_read_block(source, CTM_DIRECTORY_SECTOR / CTM_SECTORS_PER_BLOCK, directory);
    VisitedSet written(CTM_BLOCKS);

    for (size_t i = 0; i < CTM_ENTRIES; ++i) {
        const uint8_t* entry = directory + CTM_FIRST_ENTRY + i * CTM_ENTRY_SIZE;
        if (entry[CTM_NAME_OFFSET] == 0) return;
        // Fill as a formatter left it is no file.
        if (is_fill(entry, CTM_ENTRY_SIZE)) continue;
        OutputFile out(context.output, build_name(entry + CTM_NAME_OFFSET, CTM_NAME_FIELD, CTM_NAME),
                       OutputFile::Extension::none);
        ctm_copy_blocks(source, be16(entry + CTM_FIRST_BLOCK_OFFSET), written, buffer.data(), out);
        out.finish();
    }
}

// Entries up to the first empty one, each a name of printable characters and a first block
// past the directory's on the disk.
Evidence probe_ctm(const ProbeImage& image) {
    constexpr uint32_t directory_block = CTM_DIRECTORY_SECTOR / CTM_SECTORS_PER_BLOCK;
    const uint8_t* directory = image.at(CTM_DIRECTORY_SECTOR * CTM_SECTOR_SIZE, CTM_BLOCK_SIZE);
    if (!directory) return {};
    int valid = 0, invalid = 0;
    for (size_t i = 0; i < CTM_ENTRIES; ++i) {
        const uint8_t* entry = directory + CTM_FIRST_ENTRY + i * CTM_ENTRY_SIZE;
        const uint8_t* name = entry + CTM_NAME_OFFSET;
        if (name[0] == 0) break;
        const uint32_t first = be16(entry + CTM_FIRST_BLOCK_OFFSET);
        bool ok = first > directory_block && first < CTM_BLOCKS && !build_name(name, CTM_NAME_FIELD, CTM_NAME).empty();
        for (size_t k = 0; k < CTM_NAME_FIELD && ok; ++k) ok = name[k] == 0 || (name[k] >= 0x20 && name[k] < 0x7F);
        ok ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "a CTM directory of " + counted(valid, "file", "files"));
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_116[] =
    ".PP\n"
    "CTM shows no work window; each file name is shown on the status line as it is made.\n";

const FormatDefinition ROWS[] = {
    {.code = 116, .name = "CTM Alcatel", .description = "2800083 - ", .extension = "CTM", .geometries = {"2770083"}, .read = read_ctm, .probe = probe_ctm, .geometry_why = "77 cylinders", .notes = NOTES_116},
};

}  // namespace

FormatRows ctm_formats() { return ROWS; }
