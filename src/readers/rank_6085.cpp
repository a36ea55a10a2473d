// Rank Xerox 6085, 6030/40 and 640/645: three simple layouts of their own. The 6085 disk
// is a run of areas, each opened by a header sector; the 6030/40 has a directory of start
// blocks and lengths over consecutive counted blocks; the 640/645 chains its directory
// and data sectors by (track, sector) addresses.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/report.h"
#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/listing.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/rank_850.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

// ---- Rank 6085 ----

constexpr size_t AREA_LENGTH = 258;
constexpr size_t AREA_PRESENT = 264;
constexpr size_t AREA_KIND = 268;
constexpr uint16_t AREA_DOCUMENT = 0x0408;
constexpr size_t AREA_NAME = 34;

struct Rank6085Format {
    uint16_t sectors_per_track, tracks, track_offset;
    uint32_t first_area;    // logical sector of the first area header
    uint32_t disk_sectors;  // where the area run ends at the latest
};

//                                   spt tracks offset first  end
const Rank6085Format RANK_6085_525 = {9,  40,   1,      0,     702};
const Rank6085Format RANK_6085_35  = {18, 80,   0,      36,    2880};

// Printable up to its first zero, or empty: the fields the readers take names from.
bool printable_field(const uint8_t* field, size_t length) {
    for (size_t i = 0; i < length && field[i] != 0; ++i)
        if (field[i] < 0x20 || field[i] == 0x7F) return false;
    return true;
}

// Logical sector n of a disk (zeros past it).
const uint8_t* sector_of(DiskView& disk, uint32_t n) { return disk.bytes(uint64_t{n} * 512, 512).data(); }

// The areas start at cylinder 1. The drive skips cylinder 0 through the track offset; an
// image of all 40 cylinders holds it too and is read past it. Each area opens with a header
// sector (present, its length less one, its kind); a document area goes out whole, its
// header sectors too, as far as the disk goes, named after the text of its second sector.
// image_size: the bytes of the image, none for the drive. Evidence: the run of areas as the
// reader walks it, each header present with a length within the disk; the documents among
// them count (of the image's whole sectors).
Listing parse_rank_6085(DiskView& disk, const Rank6085Format& format, std::optional<uint64_t> image_size) {
    Listing listing;
    const NameRule rule = {.set = NameRule::Set::letters_digits, .max_length = 8, .fallback = "_", .zero = NameRule::Zero::ends_name};
    const uint32_t cylinder = 2u * format.sectors_per_track;
    uint32_t skip = 0;
    uint32_t end = format.disk_sectors;
    if (image_size) {
        const uint64_t whole = *image_size / 512;
        if (format.track_offset && whole >= format.disk_sectors + cylinder) skip = cylinder;
        // A last partial sector counts for the files, as a short image keeps it.
        const uint64_t held = (*image_size + 511) / 512;
        end = static_cast<uint32_t>(std::min<uint64_t>(held, format.disk_sectors + skip) - skip);

        const auto whole_end = static_cast<uint32_t>(std::min<uint64_t>(whole, format.disk_sectors + skip) - skip);
        int valid = 0, invalid = 0;
        for (uint32_t area = format.first_area; area < whole_end;) {
            const uint8_t* header = sector_of(disk, skip + area);
            if (le16(header + AREA_PRESENT) == 0) break;
            const uint32_t length = be16(header + AREA_LENGTH) + 1u;
            if (area + length > format.disk_sectors) {
                ++invalid;
                break;
            }
            if (le16(header + AREA_KIND) == AREA_DOCUMENT) {
                const bool second_held = skip + area + 2 <= whole;
                const uint8_t* second = sector_of(disk, skip + area + 1);
                length >= 2 && second_held && !printable_field(second + AREA_NAME, 40) ? ++invalid : ++valid;
            }
            area += length;
        }
        listing.found = entries_evidence(valid, invalid, "a Rank 6085 run of " + counted(valid, "document", "documents"));
    }

    for (uint32_t area = format.first_area; area < end;) {
        const uint8_t* header = sector_of(disk, skip + area);
        listing.structure.push_back({uint64_t{skip + area} * 512, 512});
        if (le16(header + AREA_PRESENT) == 0) break;
        // The length word is the length less one: FFFFh would be an area of no sectors.
        auto length = static_cast<uint16_t>(be16(header + AREA_LENGTH) + 1);
        if (length == 0) break;
        if (le16(header + AREA_KIND) == AREA_DOCUMENT) {
            static constexpr uint8_t ZEROS[512] = {};
            const uint8_t* second = area + 1 < end ? sector_of(disk, skip + area + 1) : ZEROS;
            ListedFile file;
            file.name = build_name(second + AREA_NAME, 512 - AREA_NAME, rule);
            file.stored_name.assign(second + AREA_NAME, second + 512);
            for (uint32_t n = area; n < area + length && n < end; ++n) add_piece(file, uint64_t{skip + n} * 512, 512);
            listing.files.push_back(std::move(file));
        }
        area += length;
    }
    return listing;
}

Listing parse_rank_6085_525(DiskView& disk) { return parse_rank_6085(disk, RANK_6085_525, disk.size()); }
Listing parse_rank_6085_35(DiskView& disk) { return parse_rank_6085(disk, RANK_6085_35, disk.size()); }

void read_rank_6085(ReaderContext& context, const Rank6085Format& format) {
    context.disk.geometry = {512, format.sectors_per_track, 2, format.tracks, 1, format.track_offset};
    SectorSource source = context.disk.open();
    // Zeros where a short image stops or a sector does not read.
    DiskView disk(source, context.disk.geometry, 0);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    const Listing listing =
        parse_rank_6085(disk, format, source ? std::optional<uint64_t>(source->size()) : std::nullopt);
    // The walk reads a document's first two sectors, which are its own too: read again while
    // it is open, a sector that fails is charged to it.
    DiskView files(source, context.disk.geometry, 0);
    extract_listing(listing, files, context.output);
}

// ---- Rank 6030/40 ----

constexpr uint32_t RANK_6030_SECTORS = 1440;
constexpr uint32_t RANK_6030_DIRECTORY = 11;
constexpr uint32_t RANK_6030_DIRECTORY_SECTORS = 28;
constexpr uint16_t RANK_6030_LAST_START = 1424;
constexpr uint32_t RANK_6030_DATA = 16;  // block b is logical sector b + 16
constexpr uint16_t RANK_6030_BLOCK_DATA = 510;

// The directory's entries named in a printable character below 80h are files, until one
// that starts past the last block; a file's blocks follow each other, each giving the bytes
// of its own it holds (at most 510) in its first word, the last perhaps more than the file
// has left; a block of none, or the disk's end, ends it. blocks: those the disk holds.
// Evidence: the entries the reader takes, a name, a start block past the directory, and
// blocks from there whose counts carry the whole length within the disk.
Listing parse_rank_6030(DiskView& disk, uint32_t end) {
    Listing listing;
    const uint64_t directory_at = uint64_t{RANK_6030_DIRECTORY} * 512;
    const uint64_t directory_size = uint64_t{RANK_6030_DIRECTORY_SECTORS} * 512;
    const uint8_t* directory = disk.bytes(directory_at, directory_size).data();
    listing.structure.push_back({directory_at, static_cast<uint32_t>(directory_size)});
    if (directory_at + directory_size <= disk.size()) {
        const uint32_t first_block = RANK_6030_DIRECTORY + RANK_6030_DIRECTORY_SECTORS - RANK_6030_DATA;
        int valid = 0, invalid = 0;
        for (size_t i = 0; i < RANK_6030_DIRECTORY_SECTORS * 16; ++i) {
            const uint8_t* entry = directory + i * 32;
            if (static_cast<int8_t>(entry[0]) <= 0x20) continue;
            const uint16_t start = le16(entry + 26);
            if (start > RANK_6030_LAST_START) break;
            bool ok = printable_field(entry, 8) && start >= first_block;
            uint32_t remaining = le16(entry + 28);
            for (uint32_t n = start + RANK_6030_DATA; ok && remaining > 0; ++n) {
                const bool held = n < RANK_6030_SECTORS && uint64_t{n} * 512 + 2 <= disk.size();
                const uint16_t count = held ? le16(sector_of(disk, n)) : 0;
                ok = count > 0 && count <= RANK_6030_BLOCK_DATA;
                remaining -= std::min<uint32_t>(count, remaining);
            }
            ok ? ++valid : ++invalid;
        }
        listing.found = entries_evidence(valid, invalid, "a Rank 6030 directory of " + counted(valid, "file", "files"));
    }

    const NameRule rule = {.set = NameRule::Set::name_characters, .zero = NameRule::Zero::ends_name};
    for (size_t i = 0; i < RANK_6030_DIRECTORY_SECTORS * 16; ++i) {
        const uint8_t* entry = directory + i * 32;
        if (static_cast<int8_t>(entry[0]) <= 0x20) continue;
        if (le16(entry + 26) > RANK_6030_LAST_START) break;
        ListedFile file;
        file.name = build_name(entry, 8, rule);
        file.stored_name.assign(entry, entry + 8);
        uint32_t remaining = le16(entry + 28);
        for (uint32_t n = le16(entry + 26) + RANK_6030_DATA; remaining > 0 && n < end; ++n) {
            uint16_t count = le16(sector_of(disk, n));
            if (count > RANK_6030_BLOCK_DATA) count = RANK_6030_BLOCK_DATA;
            if (count == 0) break;
            const uint32_t piece = count < remaining ? count : remaining;
            add_piece(file, uint64_t{n} * 512 + 2, piece);
            remaining -= piece;
        }
        listing.files.push_back(std::move(file));
    }
    return listing;
}

// The blocks a view holds: the disk's, fewer where an image looked at stops short.
Listing parse_rank_6030(DiskView& disk) {
    return parse_rank_6030(disk, static_cast<uint32_t>(std::min<uint64_t>((disk.size() + 511) / 512, RANK_6030_SECTORS)));
}

// ---- Rank 640/645 ----

constexpr uint16_t RANK_640_SECTOR = 256;
constexpr uint16_t RANK_640_SECTORS_PER_TRACK = 16;
constexpr uint16_t RANK_640_TRACKS = 40;
constexpr uint32_t RANK_640_SECTORS = RANK_640_SECTORS_PER_TRACK * RANK_640_TRACKS;
constexpr size_t RANK_640_ENTRIES = 13;
constexpr size_t RANK_640_ENTRY = 19;
constexpr size_t RANK_640_DATA = 8;
constexpr uint8_t RANK_640_DATA_MAX = 248;

struct TrackSector {
    uint8_t track, sector;
    bool none() const { return track == 0 && sector == 0; }
    bool operator==(const TrackSector& other) const { return track == other.track && sector == other.sector; }
    // The logical sector, for the sets of sectors met; only for addresses on the disk.
    uint32_t index() const { return static_cast<uint32_t>(track) * RANK_640_SECTORS_PER_TRACK + sector - 1u; }
};

class Rank640Disk {
public:
    // data: a sector's room for the chains' sectors.
    Rank640Disk(SectorSource source, const DiskGeometry& geometry, uint8_t* data)
        : source_(source), geometry_(geometry), data_(data), written_(RANK_640_SECTORS) {}

    void copy_chain(TrackSector at, FileStream& out) {
        uint8_t* data = data_;
        // Each sector goes out once per disk: a chain that loops, or runs into another
        // file's, ends there.
        while (true) {
            uint16_t status = read_track_sector(source_, geometry_, at.track, at.sector, data);
            if (status == TRACK_SECTOR_OUT_OF_RANGE) return;
            TrackSector next = {data[2], data[3]};
            // A sector that names itself as the next is what a failed read used to leave.
            if (status != 0 || next == at) {
                show_status("Reading error from the medium.");
                return;
            }
            if (!written_.visit(at.index())) return;
            uint8_t count = data[4] < RANK_640_DATA_MAX ? data[4] : RANK_640_DATA_MAX;
            out.write(data + RANK_640_DATA, count);
            if (next.none()) return;
            at = next;
        }
    }

private:
    SectorSource source_;
    const DiskGeometry& geometry_;
    uint8_t* data_;
    VisitedSet written_;
};

// The name field, or D, the disk number, F, the file number (the one being made).
std::string rank_640_name(const ReaderContext& context, const uint8_t* entry) {
    const NameRule rule = {.set = NameRule::Set::name_characters, .max_length = 8, .zero = NameRule::Zero::ends_name};
    std::string name = build_name(entry + 1, 12, rule);
    // The disk counter in decimal, so that disks after the ninth still give valid names.
    if (name.empty())
        name = "D" + std::to_string(context.disk.number) + "F" + std::to_string(context.file_number + 1);
    return name;
}

}  // namespace

void read_rank_6085_525(ReaderContext& context) { read_rank_6085(context, RANK_6085_525); }
void read_rank_6085_35(ReaderContext& context) { read_rank_6085(context, RANK_6085_35); }

void read_rank_6030(ReaderContext& context) {
    context.file_number = 0;
    context.disk.geometry = {512, 9, 2, 80, 1, 0};
    SectorSource source = context.disk.open();
    // Zeros where a short image stops or a sector does not read: a block count of 0 ends a file.
    DiskView disk(source, context.disk.geometry, 0);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    const Listing listing = parse_rank_6030(disk, image_bounded_blocks(source, 512, RANK_6030_SECTORS));
    // The walk reads each block's count, the block being the file's: read again while the
    // file is open, a block that fails is charged to it.
    DiskView files(source, context.disk.geometry, 0);
    extract_listing(listing, files, context.output);
}

void read_rank_640(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(512);
    uint8_t* data = buffer.data();
    uint8_t* directory = data + RANK_640_SECTOR;
    context.file_number = 0;
    context.disk.geometry = {RANK_640_SECTOR, RANK_640_SECTORS_PER_TRACK, 1, RANK_640_TRACKS, 1, 0};
    const DiskGeometry& geometry = context.disk.geometry;
    SectorSource source = context.disk.open();

    read_track_sector(source, geometry, 17, 1, directory);
    std::string label(reinterpret_cast<const char*>(directory), 11);
    label = label.c_str();
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");

    Rank640Disk disk(source, geometry, data);
    VisitedSet walked(RANK_640_SECTORS);
    TrackSector at = {directory[11], directory[12]};
    // Each directory sector is read once: a chain that comes back ends the directory.
    while (!at.none()) {
        if (read_track_sector(source, geometry, at.track, at.sector, directory) == TRACK_SECTOR_OUT_OF_RANGE) return;
        if (!walked.visit(at.index())) return;
        for (size_t i = 0; i < RANK_640_ENTRIES; ++i) {
            const uint8_t* entry = directory + RANK_640_DATA + i * RANK_640_ENTRY;
            // The first entry is always looked at; a zero byte 0 ends the sector's entries after it.
            if (i > 0 && entry[0] == 0) break;
            if (static_cast<int8_t>(entry[1]) <= 0x20) continue;
            OutputFile out(context.output, rank_640_name(context, entry));
            disk.copy_chain({entry[13], entry[14]}, out.stream());
            out.finish();
        }
        at = {directory[2], directory[3]};
    }
}

namespace {

Evidence probe_rank_6085(const ProbeImage& image, const Rank6085Format& format) {
    DiskView disk(image.data(), image.size(), 512);
    return parse_rank_6085(disk, format, image.size()).found;
}

}  // namespace

Evidence probe_rank_6085_525(const ProbeImage& image) { return probe_rank_6085(image, RANK_6085_525); }
Evidence probe_rank_6085_35(const ProbeImage& image) { return probe_rank_6085(image, RANK_6085_35); }

Evidence probe_rank_6030(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), 512);
    return parse_rank_6030(disk).found;
}

// The label sector's chain of directory sectors, each entry with a name or none and a data
// chain that starts on the disk.
Evidence probe_rank_640(const ProbeImage& image) {
    auto sector_at = [&](uint8_t track, uint8_t sector) -> const uint8_t* {
        if (track >= RANK_640_TRACKS || sector < 1 || sector > RANK_640_SECTORS_PER_TRACK) return nullptr;
        return image.at((track * uint64_t{RANK_640_SECTORS_PER_TRACK} + sector - 1u) * RANK_640_SECTOR, RANK_640_SECTOR);
    };
    const uint8_t* label = sector_at(17, 1);
    if (!label || !printable_field(label, 11)) return {};
    int valid = 0, invalid = 0;
    VisitedSet walked(RANK_640_SECTORS);
    for (TrackSector at = {label[11], label[12]}; !at.none();) {
        const uint8_t* directory = sector_at(at.track, at.sector);
        if (!directory) {
            ++invalid;
            break;
        }
        if (!walked.visit(at.index())) break;
        for (size_t i = 0; i < RANK_640_ENTRIES; ++i) {
            const uint8_t* entry = directory + RANK_640_DATA + i * RANK_640_ENTRY;
            if (i > 0 && entry[0] == 0) break;
            if (static_cast<int8_t>(entry[1]) <= 0x20) continue;
            printable_field(entry + 1, 12) && sector_at(entry[13], entry[14]) ? ++valid : ++invalid;
        }
        at = {directory[2], directory[3]};
    }
    return entries_evidence(valid, invalid, "a Rank 640 directory of " + counted(valid, "file", "files"));
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_207[] =
    ".TP\n"
    ".B Rank 640/645\n"
    "a document without a usable name is called D, the disk number, F, the file number (D1F5.645 for the fifth file of the first disk).\n";
const char NOTES_217[] =
    ".TP\n"
    ".B Rank 6085 5,25\\(dq\n"
    "an image that holds all 40 cylinders is read from cylinder 1 on, like one that starts there and like the drive.\n";

const FormatDefinition ROWS[] = {
    {.code = 207, .name = "Rank 640/645", .description = "1401161 - 5,25\" floppy disk", .extension = "645", .read = read_rank_640, .probe = probe_rank_640, .notes = NOTES_207},
    {.code = 217, .name = "Rank 6085", .description = "2401092 - 5,25\" floppy disk DS DD.", .extension = "VPT", .read = read_rank_6085_525, .probe = probe_rank_6085_525, .parse = parse_rank_6085_525, .notes = NOTES_217},
    {.code = 309, .name = "Rank 6030/40", .description = "2801092 - 3,5\" floppy disk", .extension = "604", .read = read_rank_6030, .probe = probe_rank_6030, .parse = parse_rank_6030},
    {.code = 320, .name = "Rank 6085", .description = "2801182 - 3,5\" floppy disk, 1.44 MB.", .extension = "VPT", .read = read_rank_6085_35, .probe = probe_rank_6085_35, .parse = parse_rank_6085_35},
};

}  // namespace

FormatRows rank_6085_formats() { return ROWS; }
