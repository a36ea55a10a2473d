// Bull GCOS6 minicomputer disks: a label sector, then a directory whose first entry gives
// its own length in sectors; every other entry names a contiguous run of sectors.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/report.h"
#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/listing.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t GCOS6_SECTOR_SIZE = 256;
constexpr uint32_t GCOS6_SECTORS = 80 * 2 * 16;
constexpr uint32_t GCOS6_LABEL_SECTOR = 7;
constexpr size_t GCOS6_LABEL_LENGTH = 32;
constexpr uint32_t GCOS6_DIRECTORY_SECTOR = 11;
constexpr size_t GCOS6_ENTRY_SIZE = 32;
constexpr size_t GCOS6_ENTRIES_PER_SECTOR = GCOS6_SECTOR_SIZE / GCOS6_ENTRY_SIZE;
constexpr size_t GCOS6_NAME_FIELD = 20;

// Letters and digits up to a blank, 7 at most.
const NameRule GCOS6_NAME = {.set = NameRule::Set::letters_digits, .max_length = 7, .terminators = " ",
                             .fallback = "NONAME", .zero = NameRule::Zero::dropped};

bool gcos6_file(const uint8_t* entry) { return entry[0] >= 0x01 && entry[0] <= 0x7F; }

// The last directory sector. The descriptor's sector is directory whatever its count says;
// a count of 0 gives no other, and none lies past the disk's end (or the image's).
uint32_t gcos6_directory_end(uint16_t count, uint32_t sectors) {
    uint32_t last = GCOS6_DIRECTORY_SECTOR + (count ? count - 1u : 0u);
    return last < sectors ? last : sectors - 1;
}

// The directory as the probe has always read it from its descriptor (a count of 0 is its one
// sector, one past the disk ends there): file entries named in printable characters (zeros
// after), each a run of sectors past the directory and within the disk. A sector without a
// valid entry ends the look (past it lie files' data); a printable label confirms.
Evidence gcos6_evidence(DiskView& disk) {
    const auto held = [&](uint64_t offset, size_t length) { return offset + length <= disk.size(); };
    if (!held(GCOS6_DIRECTORY_SECTOR * GCOS6_SECTOR_SIZE, GCOS6_ENTRY_SIZE)) return {};
    const uint32_t count = be16(disk.sector_bytes(GCOS6_DIRECTORY_SECTOR, 1).data() + 22);
    const uint32_t end = gcos6_directory_end(static_cast<uint16_t>(count), GCOS6_SECTORS) + 1;
    // Files start past the directory; one said to fill the disk leaves that unknown.
    const uint32_t data = GCOS6_DIRECTORY_SECTOR + count <= GCOS6_SECTORS ? end : GCOS6_DIRECTORY_SECTOR + 1;
    int valid = 0, invalid = 0;
    for (uint32_t s = GCOS6_DIRECTORY_SECTOR; s < end; ++s) {
        if (!held(uint64_t{s} * GCOS6_SECTOR_SIZE, GCOS6_SECTOR_SIZE)) break;
        const uint8_t* directory = disk.sector_bytes(s, 1).data();
        int here = 0;
        for (size_t i = s == GCOS6_DIRECTORY_SECTOR ? 1 : 0; i < GCOS6_ENTRIES_PER_SECTOR; ++i) {
            const uint8_t* entry = directory + i * GCOS6_ENTRY_SIZE;
            if (!gcos6_file(entry)) continue;
            const uint32_t first = be16(entry + 20), sectors = be16(entry + 22);
            bool ok = first >= data && first + sectors <= GCOS6_SECTORS &&
                      !build_name(entry, GCOS6_NAME_FIELD, GCOS6_NAME).empty();
            for (size_t k = 0; k < GCOS6_NAME_FIELD && ok; ++k) ok = entry[k] == 0 || (entry[k] >= 0x20 && entry[k] < 0x7F);
            if (!ok) {
                ++invalid;
                continue;
            }
            ++valid;
            ++here;
        }
        if (here == 0 && s > GCOS6_DIRECTORY_SECTOR) break;
    }
    Evidence evidence = entries_evidence(valid, invalid, "a GCOS6 directory of " + counted(valid, "file", "files"));
    const uint8_t* label = held(GCOS6_LABEL_SECTOR * GCOS6_SECTOR_SIZE, GCOS6_LABEL_LENGTH)
                               ? disk.sector_bytes(GCOS6_LABEL_SECTOR, 1).data()
                               : nullptr;
    bool labelled = label && label[0] > 0x20 && label[0] < 0x7F;
    for (size_t k = 0; k < GCOS6_LABEL_LENGTH && labelled && label[k] != 0; ++k)
        labelled = label[k] >= 0x20 && label[k] < 0x7F;
    // A label and a directory descriptor on a disk whose entries are damaged: still a hint.
    if (evidence.score == 0)
        return labelled && count > 0 && GCOS6_DIRECTORY_SECTOR + count <= GCOS6_SECTORS
                   ? Evidence{PROBE_HINT, "a GCOS6 label and directory descriptor"}
                   : Evidence{};
    if (labelled) {
        evidence.score += PROBE_HINT;
        evidence.what += ", a label";
    }
    return evidence;
}

// sectors: the disk's, or an image's if shorter (at least the directory's first sector).
// Files lie behind the directory: a length that reaches into a file listed so far is
// damaged, and the directory ends where that file begins (its data is no entries). Files
// do not share sectors: a run that meets one already listed, or the disk's end, stops
// there, so that hostile entries cannot write the disk over and over.
Listing gcos6_listing(DiskView& disk, uint32_t sectors) {
    Listing listing;
    listing.structure.push_back({GCOS6_LABEL_SECTOR * GCOS6_SECTOR_SIZE, GCOS6_SECTOR_SIZE});
    VisitedSet written(GCOS6_SECTORS);
    uint32_t last = GCOS6_DIRECTORY_SECTOR;
    uint32_t files_start = sectors;
    for (uint32_t s = GCOS6_DIRECTORY_SECTOR; s <= last && s < files_start; ++s) {
        const uint8_t* directory = disk.sector_bytes(s, 1).data();
        listing.structure.push_back({uint64_t{s} * GCOS6_SECTOR_SIZE, GCOS6_SECTOR_SIZE});
        for (size_t i = 0; i < GCOS6_ENTRIES_PER_SECTOR; ++i) {
            const uint8_t* entry = directory + i * GCOS6_ENTRY_SIZE;
            if (s == GCOS6_DIRECTORY_SECTOR && i == 0) {
                last = gcos6_directory_end(be16(entry + 22), sectors);
                continue;
            }
            if (!gcos6_file(entry)) continue;
            const uint32_t first = be16(entry + 20);
            if (first > GCOS6_DIRECTORY_SECTOR && first < files_start) files_start = first;
            ListedFile file;
            file.name = build_name(entry, GCOS6_NAME_FIELD, GCOS6_NAME);
            file.stored_name.assign(entry, entry + GCOS6_NAME_FIELD);
            uint32_t sector = first;
            const uint32_t count = be16(entry + 22);
            for (uint32_t k = 0; k < count && written.visit(sector); ++k, ++sector)
                file.add_piece(uint64_t{sector} * GCOS6_SECTOR_SIZE, GCOS6_SECTOR_SIZE);
            listing.files.push_back(std::move(file));
        }
    }
    return listing;
}

uint32_t gcos6_sectors(uint64_t bytes) {
    const uint64_t in_image = (bytes + GCOS6_SECTOR_SIZE - 1) / GCOS6_SECTOR_SIZE;
    return std::max(static_cast<uint32_t>(std::min<uint64_t>(in_image, GCOS6_SECTORS)), GCOS6_DIRECTORY_SECTOR + 1);
}

Listing parse_gcos6(DiskView& disk) {
    Listing listing = gcos6_listing(disk, gcos6_sectors(disk.size()));
    listing.found = gcos6_evidence(disk);
    return listing;
}

}  // namespace

// The structure read once, each file's sectors while it is written (see DiskView::Reads).
// The probe's look at the directory is left out: it reads past where the reader's walk
// ends, sectors of files whose failures are charged to them as they are written.
void read_gcos6(ReaderContext& context) {
    context.disk.geometry = {GCOS6_SECTOR_SIZE, 16, 2, 80, 0, 0};
    SectorSource source = context.disk.open();
    DiskView structure(source, context.disk.geometry, 0);
    DiskView disk(source, context.disk.geometry, 0, DiskView::Reads::each_request);
    const char* text = reinterpret_cast<const char*>(structure.sector_bytes(GCOS6_LABEL_SECTOR, 1).data());
    std::string label(text, strnlen(text, GCOS6_LABEL_LENGTH));
    trim_right(label);
    const uint32_t sectors = source ? gcos6_sectors(source->size()) : GCOS6_SECTORS;
    const Listing listing = gcos6_listing(structure, sectors);
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");
    extract_listing(listing, disk, context.output);
}

Evidence probe_gcos6(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), GCOS6_SECTOR_SIZE);
    return parse_gcos6(disk).found;
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 119, .name = "Bull GCOS6", .description = "2800151 - 5,25\" floppy disk 96 tpi.", .extension = "GCS", .geometries = {"2800161"}, .read = read_gcos6, .probe = probe_gcos6, .parse = parse_gcos6, .geometry_why = "16 sectors from id 0, the code gives the highest id, 15"},
};

}  // namespace

FormatRows gcos6_formats() { return ROWS; }
