// Thomson TO97: a directory on track 20; files in 4 KB chunks that grow away from it,
// downward for files that start below it (turning up at the far side once they reach
// sector 0), upward for the others.
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "files/name_rule.h"
#include "files/util.h"
#include "files/reader_kit.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

constexpr int32_t TO97_SECTORS = 16 * 80;
constexpr int32_t TO97_DIRECTORY_SECTOR = 320;
constexpr int32_t TO97_CHUNK = 16;  // sectors
constexpr int32_t TO97_AFTER_DIRECTORY = 336;
constexpr size_t TO97_TRACK = 4096;  // the directory track, after the chunk area
constexpr size_t TO97_FIRST_ENTRY = 512;
constexpr size_t TO97_ENTRY_SIZE = 32;
constexpr uint8_t TO97_FILE = 0x0A;
constexpr size_t TO97_SECTOR_DATA = 255;  // the last byte of each sector is not data

// Letters and digits of the 8 + 3 name, a period after the eighth.
std::string to97_name(const uint8_t* entry) {
    std::string name = build_name(entry, 11, {.set = NameRule::Set::letters_digits, .period_after = 8, .zero = NameRule::Zero::dropped});
    if (name.size() == 8) name += '.';
    return name;
}

}  // namespace

void read_to97(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(8192);
    uint8_t* chunk = buffer.data();
    uint8_t* track = chunk + TO97_TRACK;
    context.disk.geometry = {256, 16, 1, 80, 1, 0};
    SectorSource source = context.disk.open();
    read_sectors(source, TO97_DIRECTORY_SECTOR, 16, track);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");

    // Each chunk goes out once on the disk, so a chain is at most as long as the disk.
    VisitedSet written(TO97_SECTORS);
    for (size_t at = TO97_FIRST_ENTRY; at + TO97_ENTRY_SIZE <= TO97_TRACK; at += TO97_ENTRY_SIZE) {
        const uint8_t* entry = track + at;
        if (entry[11] != TO97_FILE) break;
        OutputFile out(context.output, to97_name(entry), OutputFile::Extension::none);
        int32_t s = 8 * be16(entry + 12);
        int32_t step = s < TO97_DIRECTORY_SECTOR ? -TO97_CHUNK : TO97_CHUNK;
        while (s >= 0 && s + TO97_CHUNK <= TO97_SECTORS) {
            read_sectors(source, static_cast<uint32_t>(s), TO97_CHUNK, chunk);
            // The free chunk that ends one file may be the first of another: only chunks
            // written are taken.
            if (chunk[0] == 0xE5 || !written.visit(static_cast<size_t>(s))) break;
            for (int32_t k = 0; k < TO97_CHUNK; ++k) out.write(chunk + 256 * k, TO97_SECTOR_DATA);
            if (s == 0) {
                s = TO97_AFTER_DIRECTORY;
                step = TO97_CHUNK;
            } else {
                s += step;
            }
        }
        out.finish();
    }
}

// The directory track's file entries (type 0Ah): a name, and a first chunk on the disk.
Evidence probe_to97(const ProbeImage& image) {
    const uint8_t* track = image.at(256ull * TO97_DIRECTORY_SECTOR, TO97_TRACK);
    if (!track) return {};
    int valid = 0, invalid = 0;
    for (size_t at = TO97_FIRST_ENTRY; at + TO97_ENTRY_SIZE <= TO97_TRACK; at += TO97_ENTRY_SIZE) {
        const uint8_t* entry = track + at;
        if (entry[11] != TO97_FILE) break;
        8 * be16(entry + 12) + TO97_CHUNK <= TO97_SECTORS && !to97_name(entry).empty() ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "a TO97 directory of " + counted(valid, "file", "files"));
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 330, .name = "Thomson TO97", .description = "1801161 - 3,5\" floppy disk SS", .extension = "", .read = read_to97, .probe = probe_to97},
};

}  // namespace

FormatRows to97_formats() { return ROWS; }
