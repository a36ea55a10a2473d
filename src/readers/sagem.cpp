// SAGEM text terminals: files as chains of 1 KB blocks of big-endian words. The Quadrige
// keeps a tree of directories with a descriptor table giving each document its title; the
// TTX 2000 a flat table of start blocks and titles.
#include <cstring>
#include <string>
#include <vector>

#include "core/report.h"
#include "disk/disk_view.h"
#include "disk/sectors.h"
#include "files/listing.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t SAGEM_SECTOR = 256;
constexpr uint32_t SAGEM_SECTORS = 2 * 16 * 78;
constexpr uint32_t BLOCK_SECTORS = 4;
constexpr size_t BLOCK = BLOCK_SECTORS * SAGEM_SECTOR;
constexpr uint16_t LAST_BLOCK = 0xFFFF;
constexpr size_t BLOCK_DATA = 11;

const NameRule SAGEM_NAME = {.set = NameRule::Set::name_characters, .max_length = 8, .zero = NameRule::Zero::ends_name};

constexpr DiskGeometry SAGEM_GEOMETRY = {SAGEM_SECTOR, 16, 2, 78, 1, 0};

// Sector n of the disk (zeros past it).
const uint8_t* sagem_sector(DiskView& disk, uint32_t n, uint32_t count = 1) {
    return disk.sector_bytes(n, count).data();
}

// Lists a chain of blocks; block k lies at base + 4k. take gives the bytes of a block that
// are the file's, after its 11 bytes of links and counts. Each sector goes out in one
// block of one file per disk: a chain that loops or runs into another file's ends there,
// and so does one that leaves the disk.
template <typename Take>
void sagem_chain(DiskView& disk, uint32_t base, uint32_t first, VisitedSet& written, ListedFile& file, Take take) {
    for (uint32_t k = first;;) {
        uint32_t sector = base + BLOCK_SECTORS * k;
        if (sector + BLOCK_SECTORS > SAGEM_SECTORS) return;
        for (uint32_t s = sector; s < sector + BLOCK_SECTORS; ++s)
            if (written.seen(s)) return;
        for (uint32_t s = sector; s < sector + BLOCK_SECTORS; ++s) written.visit(s);
        const uint8_t* block = sagem_sector(disk, sector, BLOCK_SECTORS);
        const size_t count = take(block);
        add_piece(file, uint64_t{sector} * SAGEM_SECTOR + BLOCK_DATA, static_cast<uint32_t>(count));
        uint16_t next = be16(block);
        if (next == LAST_BLOCK) return;
        k = next;
    }
}

ListedFile sagem_file(const uint8_t* title, size_t length) {
    ListedFile file;
    file.name = build_name(title, length, SAGEM_NAME);
    file.stored_name.assign(title, title + length);
    return file;
}

// ---- Quadrige ----

constexpr size_t QUADRIGE_ENTRY = 16;
constexpr size_t QUADRIGE_NAME = 14;
constexpr size_t QUADRIGE_DATA = 1012;
const char OMEGA[] = "OMEGAindfms";

std::string entry_name(const uint8_t* entry) {
    const char* text = reinterpret_cast<const char*>(entry + 2);
    return std::string(text, strnlen(text, QUADRIGE_NAME));
}

class QuadrigeDisk {
public:
    QuadrigeDisk(DiskView& disk, Listing& listing)
        : disk_(disk), listing_(listing), directories_(SAGEM_SECTORS), directory_sectors_(SAGEM_SECTORS),
          written_(SAGEM_SECTORS) {}

    // Each directory is walked once: one that contains itself or an ancestor ends there.
    void walk(uint32_t a) {
        if (a + 1 >= SAGEM_SECTORS || !directories_.visit(a)) return;
        const uint8_t* first = sagem_sector(disk_, a + 1, 2);
        uint32_t omega = 0;
        bool found = false;
        for (size_t i = 2; i < 32 && !found; ++i) {
            const uint8_t* entry = first + i * QUADRIGE_ENTRY;
            if (entry_name(entry) == OMEGA) {
                omega = be16(entry);
                found = true;
            }
        }
        if (!found) return;
        // The descriptor table: its sectors past the disk read as zeros.
        std::vector<uint8_t> table(BLOCK);
        for (uint32_t s = 0; s < BLOCK_SECTORS; ++s)
            if (omega + 5 + s < SAGEM_SECTORS) {
                std::memcpy(table.data() + s * SAGEM_SECTOR, sagem_sector(disk_, omega + 5 + s), SAGEM_SECTOR);
                listing_.structure.push_back({uint64_t{omega + 5 + s} * SAGEM_SECTOR, SAGEM_SECTOR});
            }

        // Subdirectories come before the descriptor entry, files after it.
        bool subdirectories = true;
        for (uint32_t s = a + 1; s < omega && s < SAGEM_SECTORS; ++s) {
            // A sector of entries serves one directory once.
            if (!directory_sectors_.visit(s)) return;
            const uint8_t* sector = sagem_sector(disk_, s);
            listing_.structure.push_back({uint64_t{s} * SAGEM_SECTOR, SAGEM_SECTOR});
            for (size_t i = 0; i < SAGEM_SECTOR / QUADRIGE_ENTRY; ++i) {
                const uint8_t* entry = sector + i * QUADRIGE_ENTRY;
                uint16_t number = be16(entry);
                if (number == 0) return;
                std::string name = entry_name(entry);
                // "." and ".." (and any dot name) are passed over, each on its own.
                if (!name.empty() && name[0] == '.') continue;
                if (name == OMEGA) {
                    subdirectories = false;
                } else if (subdirectories) {
                    walk(number);
                } else {
                    file(number, name, table.data());
                }
            }
        }
    }

private:
    // The title of the file's descriptor: records chained inside the table, each naming
    // the offset of the next; false when none names the file.
    static bool title_of(const uint8_t* table, const std::string& name, std::string& title) {
        const size_t length = table[0];
        VisitedSet records(length);
        for (size_t r = 0; r < length && records.visit(r);) {
            const char* file = reinterpret_cast<const char*>(table + r + 41);
            if (std::string(file, strnlen(file, BLOCK - r - 41)) == name) {
                title.assign(reinterpret_cast<const char*>(table + r + 6), 34);
                return true;
            }
            r = be16(table + r + 2) + 2u;
        }
        return false;
    }

    void file(uint32_t n, const std::string& name, const uint8_t* table) {
        std::string title;
        if (!title_of(table, name, title) || n + 1 >= SAGEM_SECTORS) return;
        ListedFile listed = sagem_file(reinterpret_cast<const uint8_t*>(title.data()), title.size());
        const uint8_t* head = sagem_sector(disk_, n + 1);
        listing_.structure.push_back({uint64_t{n + 1} * SAGEM_SECTOR, SAGEM_SECTOR});
        sagem_chain(disk_, n + 3, be16(head + 44), written_, listed, [](const uint8_t*) { return QUADRIGE_DATA; });
        listing_.files.push_back(std::move(listed));
    }

    DiskView& disk_;
    Listing& listing_;
    VisitedSet directories_;
    VisitedSet directory_sectors_;
    VisitedSet written_;
};

// The floppy copied track by track into a work file, which the run loop removes; nothing
// reads it. From an image file there is no floppy to copy.
void quadrige_copy(uint8_t* track) {
    std::string name = "SAG.DSQ";
    auto copy = create_work_file(name);
    for (uint8_t cylinder = 1; cylinder < 78; ++cylinder)
        for (uint8_t head = 0; head < 2; ++head) {
            read_track(head, cylinder, track);
            copy->write(track, 16 * SAGEM_SECTOR);
        }
    copy->close();
}

// ---- TTX 2000 ----

constexpr uint32_t TTX_DOCUMENTS = 13;
constexpr size_t TTX_TITLE = 34;
constexpr uint16_t TTX_BLOCK_DATA = 1013;
// The disk's structures lie 16 sectors in.
constexpr uint32_t TTX_BASE = 16;

// The label sector (6) names the root directory and the disk. A directory's first entries
// hold its descriptor entry (OMEGAindfms), which names the table of the documents' titles;
// the entries before it are subdirectories, those after it documents. Evidence: the label's
// root whose first entries hold the descriptor entry, naming a table on the disk past it.
Listing parse_sagem_quadrige(DiskView& disk) {
    Listing listing;
    const uint8_t* label = sagem_sector(disk, 6);
    listing.structure.push_back({6 * SAGEM_SECTOR, SAGEM_SECTOR});
    const uint32_t root = be16(label + 186);
    if (7 * SAGEM_SECTOR <= disk.size() && root + 3 <= SAGEM_SECTORS &&
        (root + 3) * uint64_t{SAGEM_SECTOR} <= disk.size()) {
        const uint8_t* first = sagem_sector(disk, root + 1, 2);
        for (size_t i = 2; i < 32; ++i) {
            const uint8_t* entry = first + i * QUADRIGE_ENTRY;
            if (entry_name(entry) != OMEGA) continue;
            const uint32_t omega = be16(entry);
            listing.found = omega <= root || omega + 5 + BLOCK_SECTORS > SAGEM_SECTORS
                                ? Evidence{PROBE_HINT, "a Quadrige directory name"}
                                : Evidence{PROBE_STRUCTURE, "a Quadrige root directory"};
            break;
        }
    }
    QuadrigeDisk(disk, listing).walk(root);
    return listing;
}

// The table of start blocks (sector 7) and the 32 sectors of titles (from 13), 16 sectors
// into the disk, or from the start of an image that holds the disk from sector 16 on
// (base); the titles end at a blank one, or one of fill (a blank disk's table). Evidence:
// titles of printable text up to the first blank one, each document's first block on the
// disk, and its next one when there is one.
Listing parse_ttx2000(DiskView& disk, uint32_t base) {
    Listing listing;
    const uint8_t* start = sagem_sector(disk, base + 7);
    const uint8_t* titles = sagem_sector(disk, base + 13, 32);
    listing.structure = {{(base + 7) * uint64_t{SAGEM_SECTOR}, SAGEM_SECTOR},
                         {(base + 13) * uint64_t{SAGEM_SECTOR}, 32 * SAGEM_SECTOR}};
    if ((base + 8) * uint64_t{SAGEM_SECTOR} <= disk.size() &&
        (base + 13) * uint64_t{SAGEM_SECTOR} + 86 * TTX_DOCUMENTS <= disk.size()) {
        int valid = 0, invalid = 0;
        for (uint32_t k = 0; k < TTX_DOCUMENTS; ++k) {
            const uint8_t* title = titles + 86 * k + 6;
            if (title[0] == ' ') break;
            bool ok = title[0] > ' ';
            for (size_t i = 0; i < TTX_TITLE && ok && title[i] != 0; ++i) ok = title[i] >= 0x20 && title[i] != 0x7F;
            const uint64_t first = base + be16(start + 48 + 16 * k) + 3ull;
            const bool held = first + BLOCK_SECTORS <= SAGEM_SECTORS && first * SAGEM_SECTOR + 2 <= disk.size();
            // The next block, when there is one, lies on the disk too; block 0 is this one.
            const uint16_t next = held ? be16(disk.bytes(first * SAGEM_SECTOR, 2).data()) : 0;
            ok = ok && held && next != 0 && (next == LAST_BLOCK || first + BLOCK_SECTORS * (next + 1ull) <= SAGEM_SECTORS);
            ok ? ++valid : ++invalid;
        }
        listing.found = entries_evidence(valid, invalid, "a TTX 2000 table of " + counted(valid, "document", "documents"));
    }

    VisitedSet written(SAGEM_SECTORS);
    for (uint32_t k = 0; k < TTX_DOCUMENTS; ++k) {
        const uint8_t* title = titles + 86 * k + 6;
        if (title[0] == ' ' || is_fill(title, TTX_TITLE)) break;
        ListedFile file = sagem_file(title, TTX_TITLE);
        sagem_chain(disk, base + be16(start + 48 + 16 * k) + 3, 0, written, file, [](const uint8_t* block) {
            uint16_t count = be16(block + 6);
            return count < TTX_BLOCK_DATA ? count : TTX_BLOCK_DATA;
        });
        listing.files.push_back(std::move(file));
    }
    return listing;
}

// The drive reads the whole disk; an image that holds it all (from sector 0) is read the
// same way, one that holds it from sector 16 on is read from its start.
uint32_t ttx_base(bool drive, uint64_t image_size) {
    return drive || image_size >= static_cast<uint64_t>(SAGEM_SECTORS) * SAGEM_SECTOR ? TTX_BASE : 0;
}

Listing parse_sagem_ttx2000(DiskView& disk) { return parse_ttx2000(disk, ttx_base(false, disk.size())); }

}  // namespace

// Both walk their chains through the files' own blocks (a block's first word names the
// next): the files are read again while they are open, so that a block that fails is
// charged to its file.
void read_sagem_quadrige(ReaderContext& context) {
    context.disk.geometry = SAGEM_GEOMETRY;
    SectorSource source = context.disk.open();
    if (!source) {
        std::vector<uint8_t> track(16 * SAGEM_SECTOR);
        quadrige_copy(track.data());
    }
    // Zeros where a short image stops or a sector does not read.
    DiskView disk(source, context.disk.geometry, 0);
    const ByteView label_sector = disk.bytes(6 * SAGEM_SECTOR, SAGEM_SECTOR);
    const char* text = reinterpret_cast<const char*>(label_sector.data() + 188);
    std::string label(text, strnlen(text, SAGEM_SECTOR - 188));
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");
    const Listing listing = parse_sagem_quadrige(disk);
    DiskView files(source, context.disk.geometry, 0);
    extract_listing(listing, files, context.output);
}

void read_sagem_ttx2000(ReaderContext& context) {
    context.disk.geometry = SAGEM_GEOMETRY;
    SectorSource source = context.disk.open();
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    // Zeros where a short image stops or a sector does not read.
    DiskView disk(source, context.disk.geometry, 0);
    const Listing listing = parse_ttx2000(disk, ttx_base(!source, source ? source->size() : 0));
    DiskView files(source, context.disk.geometry, 0);
    extract_listing(listing, files, context.output);
}

Evidence probe_sagem_quadrige(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), SAGEM_SECTOR);
    return parse_sagem_quadrige(disk).found;
}

Evidence probe_sagem_ttx2000(const ProbeImage& image) {
    DiskView disk(image.data(), image.size(), SAGEM_SECTOR);
    return parse_sagem_ttx2000(disk).found;
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_325[] =
    ".TP\n"
    ".B SAGEM TTX 2000\n"
    "an image of the whole disk and one that starts 16 sectors in (as older copies do) give the same files.\n"
    "SAGEM Quadrige copies the floppy into a work file SAG.DSQ, removed at the end; from an image nothing is copied.\n";

const FormatDefinition ROWS[] = {
    {.code = 325, .name = "SAGEM TTX 2000", .description = "2781162 - 3,5\" floppy disks.", .extension = "SAG", .controller = {.media_state = 0x55, .gap_length = 0x10}, .geometries = {"2781161"}, .read = read_sagem_ttx2000, .probe = probe_sagem_ttx2000, .parse = parse_sagem_ttx2000, .geometry_why = "256-byte sectors (a title table of 32 sectors is 8 KB), the code says 512", .notes = NOTES_325},
    {.code = 331, .name = "SAGEM Quadrige", .description = "2781161 - 3,5\" floppy disks, capacity 600 KB.", .extension = "SAG", .controller = {.media_state = 0x95}, .read = read_sagem_quadrige, .probe = probe_sagem_quadrige, .parse = parse_sagem_quadrige},
};

}  // namespace

FormatRows sagem_formats() { return ROWS; }
