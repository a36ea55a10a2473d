// Japy (Japy-Hermès) typewriters. The 61/66: single-sided disks whose track 0 (128-byte
// sectors) is never read; a directory of 28-byte entries, each file a chain of list sectors
// naming its data sectors, with the bytes used in the last. The Top62: 720 KB disks read from
// a copy, every document a fixed 4096-byte area.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disk/analysis.h"
#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/listing.h"
#include "files/util.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "core/report.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

// Letters and digits, small letters staying small, at most 8.
// Every other byte, a 0 too, is dropped.
const NameRule JAPY_NAME = {.set = NameRule::Set::letters_digits, .max_length = 8, .fallback = "_",
                           .zero = NameRule::Zero::dropped};
// The same without the fallback: a probe asks whether a name has any letter or digit.
const NameRule JAPY_PROBE_NAME = {.set = NameRule::Set::letters_digits, .max_length = 8,
                                 .zero = NameRule::Zero::dropped};

// ---------------------------------------------------------------------------------------
// Japy 61/66

constexpr uint16_t J61_SECTOR = 256;
constexpr uint32_t J61_TRACK = 16;               // sectors
constexpr uint32_t J61_SECTORS = 79 * J61_TRACK;  // from track 1 on
constexpr uint32_t J61_DIRECTORY = 2;
constexpr uint16_t J61_DIRECTORY_SECTORS = 11;
constexpr size_t J61_DIRECTORY_SIZE = J61_DIRECTORY_SECTORS * J61_SECTOR;
constexpr size_t J61_ENTRY = 28;
constexpr size_t J61_MAX_ENTRIES = J61_DIRECTORY_SIZE / J61_ENTRY - 1;  // the first 28 bytes are the header
constexpr size_t J61_LIST_SECTORS = 6;                                  // in a file's chain at most
constexpr size_t J61_NUMBERS_PER_LIST = 126;

// Where sector n (counted from track 1) lies in the source. On the drive, 16 sectors on;
// an image normally begins with track 1, but one that holds track 0 too (in its own 128-byte
// sectors, or padded to 256-byte ones) is read from track 1 all the same.
uint32_t japy_61_base_of(uint64_t size) {
    if (size >= 80u * J61_TRACK * J61_SECTOR) return J61_TRACK;
    if (size >= J61_SECTORS * J61_SECTOR + J61_TRACK * 128) return J61_TRACK / 2;
    return 0;
}

uint32_t japy_61_base(SectorSource source) { return source ? japy_61_base_of(source->size()) : J61_TRACK; }

// directory: its 11 sectors; base: where sector 0 (counted from track 1) lies on the disk.
// Each file is a chain of at most 6 list sectors naming its data sectors, of which the
// entry counts how many are the file's and how many bytes of the last; each data sector
// goes out once per disk, so that lists naming the same sectors over and over cannot write
// more than the disk holds. Evidence: the directory's count of entries fits it (a count
// beyond it is read as the directory full); the entries' list sectors lie on the disk and
// their last sectors' byte counts within a sector.
Listing japy_61_listing(ByteView directory, DiskView& disk, uint32_t base, bool directory_held) {
    Listing listing;
    listing.structure.push_back({uint64_t{base + J61_DIRECTORY} * J61_SECTOR, J61_DIRECTORY_SIZE});
    const size_t entries = std::min<size_t>(le16(directory.data()), J61_MAX_ENTRIES);
    int valid = 0, invalid = le16(directory.data()) > J61_MAX_ENTRIES ? 1 : 0;
    VisitedSet written(J61_SECTORS);
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* entry = directory.data() + J61_ENTRY * (i + 1);
        auto n = static_cast<int16_t>(le16(entry));
        if (n < 0) break;
        static_cast<uint32_t>(n) < J61_SECTORS && le16(entry + 4) <= J61_SECTOR ? ++valid : ++invalid;
        ListedFile file;
        file.name = build_name(entry + 16, 12, JAPY_NAME);
        file.stored_name.assign(entry + 16, entry + 28);
        std::vector<uint16_t> list;
        for (size_t k = 0; k < J61_LIST_SECTORS && n >= 0 && static_cast<uint32_t>(n) < J61_SECTORS; ++k) {
            const uint8_t* sector = disk.sector_bytes(base + static_cast<uint32_t>(n), 1).data();
            listing.structure.push_back({uint64_t{base + static_cast<uint32_t>(n)} * J61_SECTOR, J61_SECTOR});
            for (size_t j = 0; j < J61_NUMBERS_PER_LIST; ++j) list.push_back(le16(sector + 2 + 2 * j));
            n = static_cast<int16_t>(le16(sector + 254));
            if (n <= 0) break;
        }
        // The entry's counts, bounded by the list that was found and by the sector.
        const size_t count = std::min<size_t>(le16(entry + 2), list.size());
        const auto last_bytes = static_cast<uint32_t>(std::min<size_t>(le16(entry + 4), J61_SECTOR));
        for (size_t k = 0; k < count; ++k)
            if (written.visit(list[k]))
                file.add_piece(uint64_t{base + list[k]} * J61_SECTOR, k + 1 == count ? last_bytes : J61_SECTOR);
        listing.files.push_back(std::move(file));
    }
    if (directory_held)
        listing.found = entries_evidence(valid, invalid, "a Japy directory of " + counted(valid, "file", "files"));
    return listing;
}

Listing parse_japy_61(DiskView& disk) {
    const uint32_t base = japy_61_base_of(disk.size());
    const bool held = uint64_t{base + J61_DIRECTORY} * J61_SECTOR + J61_DIRECTORY_SIZE <= disk.size();
    return japy_61_listing(disk.sector_bytes(base + J61_DIRECTORY, J61_DIRECTORY_SECTORS), disk, base, held);
}

// ---------------------------------------------------------------------------------------
// Japy Top62

constexpr uint16_t J62_SECTOR = 512;
constexpr uint32_t J62_DIRECTORY = 2;
constexpr uint32_t J62_DIRECTORY_END = 16;
constexpr size_t J62_ENTRY = 32;
constexpr size_t J62_COUNT = 506;
constexpr size_t J62_MAX_ENTRIES = 15;
constexpr uint32_t J62_UNIT = 4;  // sectors
constexpr uint32_t J62_DOCUMENT = 8;
constexpr size_t J62_DOCUMENT_AREA = 512;

// The document's 8 sectors, as far as the copy holds them, read into document.
void copy_japy_top62_document(SectorSource source, uint32_t copy_sectors, const uint8_t* entry, uint8_t* document,
                              OutputFile& out) {
    uint32_t first = le16(entry + 17) * J62_UNIT;
    if (first >= copy_sectors) return;
    auto count = static_cast<uint16_t>(std::min(J62_DOCUMENT, copy_sectors - first));
    std::memset(document, 0, J62_DOCUMENT * J62_SECTOR);
    read_sectors(source, first, count, document);
    out.write(document, static_cast<size_t>(count) * J62_SECTOR);
}

}  // namespace

// The directory read as a lost sector does, the lists and data as zeros where the disk gives
// nothing; the data read while its file is written (see DiskView::Reads).
void read_japy_61(ReaderContext& context) {
    context.disk.geometry = {J61_SECTOR, 16, 1, 80, 1, 0};
    SectorSource source = context.disk.open();
    const uint32_t base = japy_61_base(source);
    DiskView directory_view(source, context.disk.geometry);
    DiskView lists(source, context.disk.geometry, 0);
    DiskView disk(source, context.disk.geometry, 0, DiskView::Reads::each_request);
    const ByteView directory = directory_view.sector_bytes(base + J61_DIRECTORY, J61_DIRECTORY_SECTORS);

    const char* text = reinterpret_cast<const char*>(directory.data() + 16);
    std::string disk_name(text, strnlen(text, 12));
    const Listing listing = japy_61_listing(directory, lists, base, true);
    open_work_window("Handling diskette :", disk_name.c_str(), "Extracting files :");
    extract_listing(listing, disk, context.output);
}

void read_japy_top62(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(5632);
    context.disk.geometry = {J62_SECTOR, 10, 2, 80, 0, 0};
    SectorSource source = open_disk_copy();
    const auto copy_sectors = static_cast<uint32_t>(std::min<uint64_t>(source->size() / J62_SECTOR, 0xFFFFFFFFu));
    open_work_window("Handling diskette :", nullptr, "Extracting files :");

    uint8_t* sector = buffer.data();
    uint8_t* document = buffer.data() + J62_DOCUMENT_AREA;
    for (uint32_t d = J62_DIRECTORY; d < J62_DIRECTORY_END; ++d) {
        read_sector_zeroed(source, d, sector);
        size_t count = std::min<size_t>(sector[J62_COUNT], J62_MAX_ENTRIES);
        for (size_t i = 0; i < J62_MAX_ENTRIES && count > 0; ++i) {
            const uint8_t* entry = sector + i * J62_ENTRY;
            uint8_t kind = entry[19];
            if (kind == 0) continue;  // a free entry does not count
            --count;
            if (kind != 1) continue;
            OutputFile out(context.output, build_name(entry, 16, JAPY_NAME));
            copy_japy_top62_document(source, copy_sectors, entry, document, out);
            out.finish();
        }
    }
}

Evidence probe_japy_61(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), J61_SECTOR);
    return parse_japy_61(disk).found;
}

// Directory sectors whose counts fit; documents (kind 1) named and starting on the disk.
Evidence probe_japy_top62(const ProbeImage& image) {
    const uint64_t sectors = image.size() / J62_SECTOR;
    int valid = 0, invalid = 0;
    for (uint32_t d = J62_DIRECTORY; d < J62_DIRECTORY_END; ++d) {
        const uint8_t* sector = image.at(static_cast<uint64_t>(d) * J62_SECTOR, J62_SECTOR);
        if (!sector) return {};
        if (sector[J62_COUNT] > J62_MAX_ENTRIES) {
            ++invalid;
            continue;
        }
        size_t count = sector[J62_COUNT];
        for (size_t i = 0; i < J62_MAX_ENTRIES && count > 0; ++i) {
            const uint8_t* entry = sector + i * J62_ENTRY;
            if (entry[19] == 0) continue;
            --count;
            if (entry[19] != 1) continue;
            if (static_cast<uint64_t>(le16(entry + 17)) * J62_UNIT >= sectors) {
                ++invalid;
                continue;
            }
            // A name without a letter or digit is no evidence either way: the reader calls
            // such a document "_", it is not damage.
            if (!build_name(entry, 16, JAPY_PROBE_NAME).empty()) ++valid;
        }
    }
    return entries_evidence(valid, invalid, "a Top62 directory of " + counted(valid, "document", "documents"));
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_316[] =
    ".TP\n"
    ".B Japy 61/66\n"
    "an image normally begins with track 1; one that holds track 0 as well (16 sectors of 128 or of 256 bytes) is read from track 1 all the same.\n"
    "The Top62 and Micromega readers copy a floppy into a work file first (deleted afterwards) and read an image directly; a Top62 document whose area lies past the image's end is cut there.\n";

const FormatDefinition ROWS[] = {
    {.code = 311, .name = "Japy-Herm\x8A" "s Top62", .description = "2800102 - 3,5\" floppy disk", .extension = "J62", .read = read_japy_top62, .probe = probe_japy_top62},
    {.code = 316, .name = "Japy 61/66", .description = "1801161 - 3,5\" floppy disk, SS, track 0 with 128 bytes/sector", .extension = "JAP", .controller = {.media_state = 0x97}, .read = read_japy_61, .probe = probe_japy_61, .parse = parse_japy_61, .notes = NOTES_316},
};

}  // namespace

FormatRows japy_formats() { return ROWS; }
