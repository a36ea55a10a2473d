// SMO word processors: the M-France disks chain directory entries to a header sector and
// map sectors of extents; the disks written for Wordplex S9 have a one-byte-per-block map
// and blocks of 6 sectors. Data goes out in whole 256-byte sectors.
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

constexpr size_t SECTOR = 256;
constexpr size_t ENTRY = 20;
constexpr size_t ENTRIES = 12;

// Bit 7 does not count; letters and digits up to a zero byte or "/". A name of neither
// letters nor digits gets "_", so that the file is not the bare extension.
const NameRule SMO_NAME = {.set = NameRule::Set::letters_digits, .terminators = "/", .fallback = "_",
                           .attribute_bits = true, .zero = NameRule::Zero::ends_name};

std::string smo_label(const uint8_t* sector, size_t at) {
    const char* text = reinterpret_cast<const char*>(sector + at);
    return std::string(text, strnlen(text, 12));
}

// ---- M-France ----

struct SmoFormat {
    uint16_t sectors_per_track, tracks;
    uint32_t pointer_sector;  // the sector whose word at 34 names the directory
    bool chained;             // MF4: directory sectors chained by their word at 6
};

//                              spt tracks pointer chained
const SmoFormat SMO_MF4 = {16, 80, 1, true};
const SmoFormat SMO_MF2 = {15, 35, 3, false};

// Printable up to a zero byte or the field's end, bit 7 aside: a name of no letter or digit
// is still a file's (the reader names it "_").
bool smo_probe_name(const uint8_t* name) {
    for (size_t k = 0; k < 8 && (name[k] & 0x7F) != 0; ++k)
        if ((name[k] & 0x7F) < 0x20 || (name[k] & 0x7F) == 0x7F) return false;
    return true;
}

// An M-France file: its header sector, then the chain of map sectors, each listing extents.
// Each map sector and each data sector serves once per disk (maps, written): chains that
// loop or run into another file's end there.
void list_mfrance_file(DiskView& disk, Listing& listing, uint32_t sectors, const uint8_t* entry, VisitedSet& maps,
                       VisitedSet& written, ListedFile& file) {
    const uint32_t header = le16(entry + 16);
    if (header >= sectors) return;
    listing.structure.push_back({uint64_t{header} * SECTOR, SECTOR});
    for (uint32_t m = le16(disk.sector_bytes(header, 1).data() + 34); m != 0 && maps.visit(m);) {
        const uint8_t* map = disk.sector_bytes(m, 1).data();
        listing.structure.push_back({uint64_t{m} * SECTOR, SECTOR});
        uint16_t extents = le16(map + 2);
        if (extents > 62) extents = 62;
        for (size_t j = 0; j < extents; ++j) {
            const uint8_t* extent = map + 8 + 4 * j;
            uint32_t first = le16(extent);
            // A partial 256 bytes is a whole sector, and an extent is never less than one.
            uint32_t count = (le16(extent + 2) + 255u) / 256u;
            if (count == 0) count = 1;
            for (uint32_t s = first; s < first + count && written.visit(s); ++s) file.add_piece(uint64_t{s} * SECTOR, SECTOR);
        }
        m = le16(map + 6);
    }
}

// The pointer sector names the first directory sector (MF4: a chain of them, each read once,
// a chain that comes back ends the directory). The first entry of a sector is always taken;
// a zero first byte after it ends the entries. Evidence, as the probe has always taken it:
// along the same walk, the entries with a name and a header sector on the disk whose map
// sector is on the disk and lists at most 62 extents; the label in sector 0 beside a
// directory on the disk whose entries are damaged, a hint.
Listing parse_smo_mfrance(DiskView& disk, const SmoFormat& format) {
    Listing listing;
    const uint32_t sectors = 2u * format.sectors_per_track * format.tracks;
    // A sector the probe looks at: past sector 0, on the disk and on the image.
    const auto on_image = [&](uint32_t n) { return n > 0 && n < sectors && uint64_t{n + 1} * SECTOR <= disk.size(); };
    listing.structure = {{0, SECTOR}, {uint64_t{format.pointer_sector} * SECTOR, SECTOR}};
    const uint8_t* pointer = disk.sector_bytes(format.pointer_sector, 1).data();
    bool looking = on_image(format.pointer_sector);
    int valid = 0, invalid = 0;

    VisitedSet maps(sectors), written(sectors);
    VisitedSet walked(sectors);
    for (uint32_t w = le16(pointer + 34); w != 0 && walked.visit(w);) {
        const uint8_t* directory = disk.sector_bytes(w, 1).data();
        listing.structure.push_back({uint64_t{w} * SECTOR, SECTOR});
        looking = looking && on_image(w);
        for (size_t i = 0; i < ENTRIES; ++i) {
            const uint8_t* entry = directory + 8 + ENTRY * i;
            if (i > 0 && entry[0] == 0) break;
            if (looking) {
                const uint32_t header = le16(entry + 16);
                const uint32_t map = on_image(header) ? le16(disk.sector_bytes(header, 1).data() + 34) : 0;
                on_image(map) && le16(disk.sector_bytes(map, 1).data() + 2) <= 62 && smo_probe_name(entry) ? ++valid
                                                                                                          : ++invalid;
            }
            ListedFile file;
            file.name = build_name(entry, 8, SMO_NAME);
            file.stored_name.assign(entry, entry + 8);
            list_mfrance_file(disk, listing, sectors, entry, maps, written, file);
            listing.files.push_back(std::move(file));
        }
        if (!format.chained) break;
        w = le16(directory + 6);
    }
    if (!on_image(format.pointer_sector)) return listing;
    listing.found = entries_evidence(valid, invalid, "an SMO directory of " + counted(valid, "file", "files"));
    const uint8_t* label = disk.size() >= 16 ? disk.bytes(4, 12).data() : nullptr;
    bool labelled = listing.found.score == 0 && on_image(le16(pointer + 34)) && label && label[0] > 0x20 && label[0] < 0x7F;
    for (size_t k = 0; k < 12 && labelled && label[k] != 0; ++k) labelled = label[k] >= 0x20 && label[k] < 0x7F;
    if (labelled) listing.found = {PROBE_HINT, "an SMO label and directory"};
    return listing;
}

// The structure read once, each file's sectors while it is written (see DiskView::Reads).
void read_smo_mfrance(ReaderContext& context, const SmoFormat& format) {
    context.file_number = 0;
    context.disk.geometry = {SECTOR, format.sectors_per_track, 2, format.tracks, 1, 0};
    SectorSource source = context.disk.open();
    DiskView structure(source, context.disk.geometry, 0);
    DiskView disk(source, context.disk.geometry, 0, DiskView::Reads::each_request);
    const std::string label = smo_label(structure.sector_bytes(0, 1).data(), 4);
    const Listing listing = parse_smo_mfrance(structure, format);
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");
    extract_listing(listing, disk, context.output);
}

Listing parse_smo_mf4(DiskView& disk) { return parse_smo_mfrance(disk, SMO_MF4); }
Listing parse_smo_mf2(DiskView& disk) { return parse_smo_mfrance(disk, SMO_MF2); }

// ---- Wordplex S9 ----

constexpr uint32_t WORDPLEX_SECTORS = 2100;
constexpr uint32_t WORDPLEX_BLOCK_SECTORS = 6;
constexpr uint32_t WORDPLEX_DIRECTORY = 6;
constexpr uint8_t WORDPLEX_DOCUMENT = 8;
constexpr uint8_t WORDPLEX_END = 0xFF;
constexpr uint32_t WORDPLEX_BLOCKS = 256;  // a block number is one byte
// The map holds the next block of block d at 2 + d: blocks up to 253 have their slot in
// its sector, the chain of a later one ends with it.
constexpr uint32_t WORDPLEX_MAPPED = SECTOR - 2;

// Writes the entry's blocks along the map; true when a sector with the end mark was met.
// Each block goes out once per disk.
// block: room for the block's sectors.
bool wordplex_document(SectorSource source, const uint8_t* entry, const uint8_t* map, VisitedSet& written,
                       OutputFile& out, uint8_t* block) {
    bool end_mark = false;
    uint32_t d = entry[13];
    for (uint32_t left = entry[18]; left > 0 && written.visit(d); --left) {
        for (uint32_t i = 0; i < WORDPLEX_BLOCK_SECTORS; ++i) {
            uint8_t* sector = block + i * SECTOR;
            read_sector_zeroed(source, WORDPLEX_BLOCK_SECTORS * d + i, sector);
            out.write(sector, SECTOR);
            // The rest of this block after the marked sector is not the document's.
            if (sector[SECTOR - 1] == WORDPLEX_END) {
                end_mark = true;
                break;
            }
        }
        if (d >= WORDPLEX_MAPPED) break;
        d = map[2 + d];
    }
    return end_mark;
}

}  // namespace

void read_smo_mf4(ReaderContext& context) { read_smo_mfrance(context, SMO_MF4); }
void read_smo_mf2(ReaderContext& context) { read_smo_mfrance(context, SMO_MF2); }

void read_smo_wordplex(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(2304);
    uint8_t* directory = buffer.data() + 1792;
    uint8_t* system = directory + SECTOR;
    context.file_number = 0;
    context.disk.geometry = {SECTOR, 15, 2, 35, 1, 0};
    SectorSource source = context.disk.open();

    read_sector_zeroed(source, 0, system);
    std::string label = system[14] != ' ' ? smo_label(system, 14) : std::string();
    open_work_window("Handling diskette :", system[14] != ' ' ? label.c_str() : nullptr, "Extracting files :");
    std::vector<uint8_t> map(SECTOR);
    read_sector_zeroed(source, 1, map.data());

    VisitedSet written(WORDPLEX_BLOCKS);
    // The directory runs from sector 6 until an entry ends it, at most to the disk's end,
    // or an image's: a blank disk has no entry that ends it.
    const uint32_t sectors = image_bounded_blocks(source, SECTOR, WORDPLEX_SECTORS);
    for (uint32_t s = WORDPLEX_DIRECTORY; s < sectors; ++s) {
        read_sector_zeroed(source, s, directory);
        bool last_ended = false;
        for (size_t i = 0; i < ENTRIES; ++i) {
            const uint8_t* entry = directory + ENTRY * i;
            if (entry[0] == WORDPLEX_END) return;
            if (entry[12] != WORDPLEX_DOCUMENT) continue;
            OutputFile out(context.output, build_name(entry, 8, SMO_NAME));
            last_ended = wordplex_document(source, entry, map.data(), written, out, buffer.data());
            out.finish();
        }
        // A last document that met its end mark closes the directory.
        if (last_ended) return;
    }
}

Evidence probe_smo_mf4(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), SECTOR);
    return parse_smo_mf4(disk).found;
}
Evidence probe_smo_mf2(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), SECTOR);
    return parse_smo_mf2(disk).found;
}

// Document entries from sector 6 up to the end mark, or to a sector that holds none: each a
// name, a first block past the directory's and a block count.
Evidence probe_smo_wordplex(const ProbeImage& image) {
    int valid = 0, invalid = 0;
    for (uint32_t s = WORDPLEX_DIRECTORY; s < WORDPLEX_SECTORS; ++s) {
        const uint8_t* directory = image.at(uint64_t{s} * SECTOR, SECTOR);
        if (!directory) break;
        bool documents = false, ended = false;
        for (size_t i = 0; i < ENTRIES && !ended; ++i) {
            const uint8_t* entry = directory + ENTRY * i;
            ended = entry[0] == WORDPLEX_END;
            if (ended || entry[12] != WORDPLEX_DOCUMENT) continue;
            documents = true;
            bool ok = entry[13] >= 2 && entry[18] > 0 && smo_probe_name(entry);
            ok ? ++valid : ++invalid;
        }
        if (ended || !documents) break;
    }
    return entries_evidence(valid, invalid, "a Wordplex directory of " + counted(valid, "document", "documents"));
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 117, .name = "SMO M-France 4", .description = "2801161 - 5,25\" floppy disk, 96 tpi with index, see also next table.", .extension = "SMO", .read = read_smo_mf4, .probe = probe_smo_mf4, .parse = parse_smo_mf4},
    {.code = 204, .name = "SMO M-France 2", .description = "2351151 - 5,25\" floppy disk, see also MF4 in the prec. table.", .extension = "SMO", .geometries = {"2351151", "2701151"}, .read = read_smo_mf2, .probe = probe_smo_mf2, .parse = parse_smo_mf2},
    {.code = 205, .name = "SMO M-France 3", .description = "2351151 - 5,25\" floppy disk w/index, see also MF4 in the prec. table.", .extension = "SMO", .geometries = {"2351151", "2701151"}, .read = read_smo_mf2, .probe = probe_smo_mf2, .parse = parse_smo_mf2},
    {.code = 206, .name = "SMO Wordplex S9", .description = "2351151 - 5,25\" SMO floppy disk SMO used with Wordplex S9.", .extension = "", .geometries = {"2351151", "2701151"}, .read = read_smo_wordplex, .probe = probe_smo_wordplex},
};

}  // namespace

FormatRows smo_formats() { return ROWS; }
