// Philips dedicated word processors. The 5020/40 keeps a table of 4-byte cells that holds
// both the directory list and each document's chain of index sectors; the VideoWriter
// 250/4260 keeps 64-byte directory entries on track 0 that point to allocation sectors of
// groups of sector addresses with exact byte counts.
#include <algorithm>
#include <string>
#include <vector>

#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/listing.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/util.h"
#include "files/reader_kit.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

// ---------------------------------------------------------------------------------------
// Philips 5020/40

constexpr uint32_t PHILIPS_SECTORS = 16 * 80;
constexpr uint32_t PHILIPS_HEADER_SECTOR = 79;
constexpr uint8_t PHILIPS_CELL_COUNT = 128;  // two sectors of 4-byte cells
constexpr size_t PHILIPS_NAME_SIZE = 12;
constexpr uint8_t PHILIPS_LAST = 0xFF;
constexpr uint8_t PHILIPS_LAST_ADDRESS = 0x60;  // added to L of an index sector's last entry
const NameRule PHILIPS_NAME = {.set = NameRule::Set::letters_digits, .max_length = 8, .fallback = "_",
                               .zero = NameRule::Zero::ends_name};

// A sector address (H, L) names logical sector H x 32 + L.
uint32_t philips_sector(uint8_t h, uint8_t l) { return h * 32u + l; }

// Sector n of the 5020's disk (zeros for one beyond it).
const uint8_t* philips_read(DiskView& disk, uint32_t n) {
    static constexpr uint8_t ZEROS[256] = {};
    return n < PHILIPS_SECTORS ? disk.bytes(256ull * n, 256).data() : ZEROS;
}

bool philips_holds(const DiskView& disk, uint32_t n) { return n < PHILIPS_SECTORS && 256ull * (n + 1) <= disk.size(); }

// The sectors an index sector lists, each once on the disk.
void philips_index_sector(const uint8_t* index, VisitedSet& written, ListedFile& file) {
    for (size_t at = 4; at + 2 <= 256; at += 2) {
        uint8_t l = index[at];
        bool last = l >= PHILIPS_LAST_ADDRESS;
        if (last) l = static_cast<uint8_t>(l - PHILIPS_LAST_ADDRESS);
        uint32_t n = philips_sector(index[at + 1], l);
        if (written.visit(n)) add_piece(file, 256ull * n, 256);
        if (last) return;
    }
}

// The header (sector 79) names the two sectors of cells and the six of names. Cells are
// numbered by a byte: one beyond the table ends the list it is on; a cell whose byte 3 is
// FFh is a document, its byte 2 the first cell of its chain of index sectors. A visited
// directory cell is cleared, so that a list looping back ends there. Evidence: the header's
// sectors on the disk, and the documents whose chain starts in the table and on the disk,
// against the others. header_whole: the disk holds the header sector.
Listing parse_philips_5020(DiskView& disk, const uint8_t* header, bool header_whole) {
    Listing listing;
    std::vector<uint8_t> cells(512), names(6 * 256);
    const uint32_t halves[2] = {philips_sector(header[13], header[12]), philips_sector(header[17], header[16])};
    bool whole = header_whole;
    for (size_t h = 0; h < 2; ++h) {
        std::copy_n(philips_read(disk, halves[h]), 256, cells.begin() + static_cast<long>(256 * h));
        whole = whole && philips_holds(disk, halves[h]);
        if (halves[h] < PHILIPS_SECTORS) listing.structure.push_back({256ull * halves[h], 256});
    }
    for (size_t i = 0; i < 6; ++i) {
        const uint32_t n = philips_sector(header[21 + 2 * i], header[20 + 2 * i]);
        std::copy_n(philips_read(disk, n), 256, names.begin() + static_cast<long>(256 * i));
        whole = whole && philips_holds(disk, n);
        if (n < PHILIPS_SECTORS) listing.structure.push_back({256ull * n, 256});
    }
    if (whole) {
        bool seen[PHILIPS_CELL_COUNT] = {};
        int valid = 0, invalid = 0;
        for (uint8_t k = 0; k < PHILIPS_CELL_COUNT && !seen[k]; k = cells[4 * k]) {
            seen[k] = true;
            const uint8_t* cell = cells.data() + 4 * k;
            if (cell[2] == 0 && cell[3] == 0) break;
            if (cell[3] != PHILIPS_LAST) continue;
            const uint8_t* chain = cell[2] < PHILIPS_CELL_COUNT ? cells.data() + 4 * cell[2] : nullptr;
            chain && philips_sector(chain[2], chain[3]) < PHILIPS_SECTORS ? ++valid : ++invalid;
        }
        listing.found = entries_evidence(valid, invalid, "a 5020 cell table of " + counted(valid, "document", "documents"));
    }

    VisitedSet written(PHILIPS_SECTORS);
    for (uint8_t k = 0; k < PHILIPS_CELL_COUNT;) {
        uint8_t* cell = cells.data() + 4 * k;
        if (cell[2] == 0 && cell[3] == 0) break;
        if (cell[3] == PHILIPS_LAST) {
            ListedFile file;
            file.name = build_name(names.data() + PHILIPS_NAME_SIZE * k, PHILIPS_NAME_SIZE, PHILIPS_NAME);
            file.stored_name.assign(names.data() + PHILIPS_NAME_SIZE * k, names.data() + PHILIPS_NAME_SIZE * (k + 1));
            uint8_t c = cell[2];
            for (int steps = 0; steps < PHILIPS_CELL_COUNT && c < PHILIPS_CELL_COUNT; ++steps) {
                const uint8_t* chain = cells.data() + 4 * c;
                uint32_t n = philips_sector(chain[2], chain[3]);
                if (n < PHILIPS_SECTORS) {
                    listing.structure.push_back({256ull * n, 256});
                    philips_index_sector(philips_read(disk, n), written, file);
                }
                if (chain[0] == PHILIPS_LAST) break;
                c = chain[0];
            }
            listing.files.push_back(std::move(file));
        }
        cell[2] = 0;
        cell[3] = 0;
        k = cell[0];
    }
    return listing;
}

Listing parse_philips_5020(DiskView& disk) {
    const ByteView header = disk.bytes(256ull * PHILIPS_HEADER_SECTOR, 256);
    return parse_philips_5020(disk, header.data(), philips_holds(disk, PHILIPS_HEADER_SECTOR));
}

// ---------------------------------------------------------------------------------------
// VideoWriter 250/4260

constexpr uint32_t VIDEOWRITER_SECTORS = 18 * 80;
constexpr size_t VIDEOWRITER_TRACK = 18 * 256;
constexpr size_t VIDEOWRITER_DATA = 5000;  // in the reader's buffer, after track 0
constexpr size_t VIDEOWRITER_ALLOCATION = 5256;
constexpr size_t VIDEOWRITER_ENTRY_SIZE = 64;
constexpr size_t VIDEOWRITER_TITLE = 6;
constexpr size_t VIDEOWRITER_TITLE_SIZE = 19;
constexpr size_t VIDEOWRITER_ADDRESSES = 26;
constexpr size_t VIDEOWRITER_GROUP_SIZE = 64;
constexpr uint8_t VIDEOWRITER_GROUP_SECTORS = 31;  // the addresses a 64-byte group can hold
// Letters and digits of the title in order; a 0 byte is dropped like any other.
const NameRule VIDEOWRITER_NAME = {.set = NameRule::Set::letters_digits, .max_length = 8,
                                   .zero = NameRule::Zero::dropped};

// A sector address (T, S) names logical sector T x 18 + S; false when it is not on the disk.
bool videowriter_sector(const uint8_t* address, uint32_t& n) {
    if (address[1] >= 18) return false;
    n = address[0] * 18u + address[1];
    return n < VIDEOWRITER_SECTORS;
}

void videowriter_group(SectorSource source, const uint8_t* group, uint8_t* data, VisitedSet& written,
                       OutputFile& out) {
    // The sector count is a claim: the group holds at most 31 addresses.
    uint8_t last = group[1] < VIDEOWRITER_GROUP_SECTORS ? group[1] : VIDEOWRITER_GROUP_SECTORS - 1;
    for (uint8_t s = 0; s <= last; ++s) {
        uint32_t n = 0;
        if (!videowriter_sector(group + 2 + 2 * s, n) || !written.visit(n)) continue;
        read_sector_zeroed(source, n, data);
        out.write(data, s == last ? group[0] : 256);
    }
}

}  // namespace

void read_philips_5020(ReaderContext& context) {
    context.disk.geometry = {256, 16, 1, 80, 1, 0};
    SectorSource source = context.disk.open();
    // The header reads as other sectors do (FFh where it gives nothing); the cells, names,
    // index sectors and text as zeros there, where their lists end.
    std::vector<uint8_t> header(256);
    read_sector(source, PHILIPS_HEADER_SECTOR, header.data());
    DiskView disk(source, context.disk.geometry, 0);
    const Listing listing = parse_philips_5020(disk, header.data(), true);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    extract_listing(listing, disk, context.output);
}

void read_videowriter(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(6144);
    uint8_t* track = buffer.data();
    uint8_t* allocation = track + VIDEOWRITER_ALLOCATION;
    uint8_t* data = track + VIDEOWRITER_DATA;
    context.disk.geometry = {256, 18, 1, 80, 0, 0};
    SectorSource source = context.disk.open();
    read_sectors(source, 0, 18, track);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");

    VisitedSet written(VIDEOWRITER_SECTORS);
    for (size_t at = 256; at + VIDEOWRITER_ENTRY_SIZE <= VIDEOWRITER_TRACK; at += VIDEOWRITER_ENTRY_SIZE) {
        const uint8_t* entry = track + at;
        if (entry[0] == 1) {
            const uint8_t* title_field = entry + VIDEOWRITER_TITLE;
            OutputFile out(context.output, build_name(title_field, VIDEOWRITER_TITLE_SIZE, VIDEOWRITER_NAME));
            std::string title;
            for (size_t i = 0; i < VIDEOWRITER_TITLE_SIZE && title_field[i]; ++i)
                title += static_cast<char>(title_field[i]);
            write_name_record(out.stream(), title);
            unsigned groups = entry[1];
            for (size_t a = VIDEOWRITER_ADDRESSES; groups > 0 && a + 2 <= VIDEOWRITER_ENTRY_SIZE && entry[a] != 0;
                 a += 2) {
                uint32_t n = 0;
                std::fill_n(allocation, 256, 0);
                if (videowriter_sector(entry + a, n)) read_sector_zeroed(source, n, allocation);
                for (size_t g = 0; g < 4 && groups > 0; ++g, --groups)
                    videowriter_group(source, allocation + VIDEOWRITER_GROUP_SIZE * g, data, written, out);
            }
            out.finish();
        }
        if (at + 2 * VIDEOWRITER_ENTRY_SIZE > VIDEOWRITER_TRACK || entry[VIDEOWRITER_ENTRY_SIZE + 4] == 0) break;
    }
}

Evidence probe_philips_5020(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), 256);
    return parse_philips_5020(disk).found;
}

// Track 0 holds document entries (type 1) titled in text, whose first allocation sector is on
// the disk.
Evidence probe_videowriter(const ProbeImage& image) {
    const uint8_t* track = image.at(0, VIDEOWRITER_TRACK);
    if (!track) return {};
    int valid = 0, invalid = 0;
    for (size_t at = 256; at + VIDEOWRITER_ENTRY_SIZE <= VIDEOWRITER_TRACK; at += VIDEOWRITER_ENTRY_SIZE) {
        const uint8_t* entry = track + at;
        if (entry[0] == 1) {
            uint32_t n = 0;
            bool ok = entry[1] == 0 || videowriter_sector(entry + VIDEOWRITER_ADDRESSES, n);
            for (size_t i = 0; i < VIDEOWRITER_TITLE_SIZE && ok && entry[VIDEOWRITER_TITLE + i] != 0; ++i)
                ok = entry[VIDEOWRITER_TITLE + i] >= 0x20;
            ok ? ++valid : ++invalid;
        }
        if (at + 2 * VIDEOWRITER_ENTRY_SIZE > VIDEOWRITER_TRACK || entry[VIDEOWRITER_ENTRY_SIZE + 4] == 0) break;
    }
    return entries_evidence(valid, invalid, "a VideoWriter directory of " + counted(valid, "document", "documents"));
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 103, .name = "Philips 5020/40", .description = "1801161 - 5,25\" floppy disk, SF, dedicated text processor.", .extension = "PHI", .controller = {.media_state = 0x55}, .read = read_philips_5020, .probe = probe_philips_5020, .parse = parse_philips_5020},
    {.code = 308, .name = "VideoWrit. 250/4260", .description = "1800181 - 3,5\" floppy disk, dedicated word processor.", .extension = "PHI", .read = read_videowriter, .probe = probe_videowriter},
};

}  // namespace

FormatRows philips_formats() { return ROWS; }
