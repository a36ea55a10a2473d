// SAGEM text terminals: files as chains of 1 KB blocks of big-endian words. The Quadrige
// keeps a tree of directories with a descriptor table giving each document its title; the
// TTX 2000 a flat table of start blocks and titles.
#include <cstring>
#include <string>
#include <vector>

#include "core/report.h"
#include "disk/sectors.h"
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

// Writes a chain of blocks; block k lies at base + 4k. take gives the bytes of a block to
// write. Each sector goes out in one block of one file per disk: a chain that loops or runs
// into another file's ends there, and so does one that leaves the disk.
template <typename Take>
void sagem_chain(SectorSource source, uint32_t base, uint32_t first, VisitedSet& written, OutputFile& out,
                 Take take) {
    std::vector<uint8_t> block(BLOCK);
    for (uint32_t k = first;;) {
        uint32_t sector = base + BLOCK_SECTORS * k;
        if (sector + BLOCK_SECTORS > SAGEM_SECTORS) return;
        for (uint32_t s = sector; s < sector + BLOCK_SECTORS; ++s)
            if (written.seen(s)) return;
        for (uint32_t s = sector; s < sector + BLOCK_SECTORS; ++s) written.visit(s);
        for (uint32_t s = 0; s < BLOCK_SECTORS; ++s)
            read_sector_zeroed(source, sector + s, block.data() + s * SAGEM_SECTOR);
        size_t count = take(block.data());
        out.write(block.data() + BLOCK_DATA, count);
        uint16_t next = be16(block.data());
        if (next == LAST_BLOCK) return;
        k = next;
    }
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
    QuadrigeDisk(SectorSource source, OutputSink& output)
        : source_(source), output_(output), directories_(SAGEM_SECTORS), directory_sectors_(SAGEM_SECTORS),
          written_(SAGEM_SECTORS) {}

    // Each directory is walked once: one that contains itself or an ancestor ends there.
    void walk(uint32_t a) {
        if (a + 1 >= SAGEM_SECTORS || !directories_.visit(a)) return;
        std::vector<uint8_t> first(2 * SAGEM_SECTOR);
        read_sector_zeroed(source_, a + 1, first.data());
        read_sector_zeroed(source_, a + 2, first.data() + SAGEM_SECTOR);
        uint32_t omega = 0;
        bool found = false;
        for (size_t i = 2; i < 32 && !found; ++i) {
            const uint8_t* entry = first.data() + i * QUADRIGE_ENTRY;
            if (entry_name(entry) == OMEGA) {
                omega = be16(entry);
                found = true;
            }
        }
        if (!found) return;
        std::vector<uint8_t> table(BLOCK);
        for (uint32_t s = 0; s < BLOCK_SECTORS; ++s)
            if (omega + 5 + s < SAGEM_SECTORS)
                read_sector_zeroed(source_, omega + 5 + s, table.data() + s * SAGEM_SECTOR);

        // Subdirectories come before the descriptor entry, files after it.
        bool subdirectories = true;
        std::vector<uint8_t> sector(SAGEM_SECTOR);
        for (uint32_t s = a + 1; s < omega && s < SAGEM_SECTORS; ++s) {
            // A sector of entries serves one directory once.
            if (!directory_sectors_.visit(s)) return;
            read_sector_zeroed(source_, s, sector.data());
            for (size_t i = 0; i < SAGEM_SECTOR / QUADRIGE_ENTRY; ++i) {
                const uint8_t* entry = sector.data() + i * QUADRIGE_ENTRY;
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
        OutputFile out(output_, build_name(reinterpret_cast<const uint8_t*>(title.data()), title.size(), SAGEM_NAME));
        std::vector<uint8_t> head(SAGEM_SECTOR);
        read_sector_zeroed(source_, n + 1, head.data());
        sagem_chain(source_, n + 3, be16(head.data() + 44), written_, out,
                    [](const uint8_t*) { return QUADRIGE_DATA; });
        out.finish();
    }

    SectorSource source_;
    OutputSink& output_;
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

}  // namespace

void read_sagem_quadrige(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(4096);
    context.disk.geometry = SAGEM_GEOMETRY;
    SectorSource source = context.disk.open();
    if (!source) quadrige_copy(buffer.data());

    uint8_t* label_sector = buffer.data();
    read_sector_zeroed(source, 6, label_sector);
    uint32_t root = be16(label_sector + 186);
    const char* text = reinterpret_cast<const char*>(label_sector + 188);
    std::string label(text, strnlen(text, SAGEM_SECTOR - 188));
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");
    QuadrigeDisk(source, context.output).walk(root);
}

void read_sagem_ttx2000(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(9728);
    uint8_t* start = buffer.data() + BLOCK;
    uint8_t* titles = start + 2 * SAGEM_SECTOR;
    context.disk.geometry = SAGEM_GEOMETRY;
    SectorSource source = context.disk.open();
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    // The drive reads the whole disk; an image that holds it all (from sector 0) is read the
    // same way, one that holds it from sector 16 on is read from its start.
    uint32_t base = !source || source->size() >= static_cast<uint64_t>(SAGEM_SECTORS) * SAGEM_SECTOR ? TTX_BASE : 0;

    read_sector_zeroed(source, base + 7, start);
    for (uint32_t s = 0; s < 32; ++s) read_sector_zeroed(source, base + 13 + s, titles + s * SAGEM_SECTOR);
    VisitedSet written(SAGEM_SECTORS);
    for (uint32_t k = 0; k < TTX_DOCUMENTS; ++k) {
        const uint8_t* title = titles + 86 * k + 6;
        // A title of fill (a blank disk's table) ends the list as a blank does.
        if (title[0] == ' ' || is_fill(title, TTX_TITLE)) return;
        OutputFile out(context.output, build_name(title, TTX_TITLE, SAGEM_NAME));
        sagem_chain(source, base + be16(start + 48 + 16 * k) + 3, 0, written, out, [](const uint8_t* block) {
            uint16_t count = be16(block + 6);
            return count < TTX_BLOCK_DATA ? count : TTX_BLOCK_DATA;
        });
        out.finish();
    }
}

// The label sector names the root directory; the root's first entries hold its descriptor
// entry, the one every Quadrige directory has.
Evidence probe_sagem_quadrige(const ProbeImage& image) {
    const uint8_t* label = image.at(6 * SAGEM_SECTOR, SAGEM_SECTOR);
    if (!label) return {};
    const uint32_t root = be16(label + 186);
    const uint8_t* first = root + 3 <= SAGEM_SECTORS ? image.at((root + 1) * uint64_t{SAGEM_SECTOR}, 2 * SAGEM_SECTOR) : nullptr;
    if (!first) return {};
    for (size_t i = 2; i < 32; ++i) {
        const uint8_t* entry = first + i * QUADRIGE_ENTRY;
        if (entry_name(entry) != OMEGA) continue;
        const uint32_t omega = be16(entry);
        if (omega <= root || omega + 5 + BLOCK_SECTORS > SAGEM_SECTORS) return {PROBE_HINT, "a Quadrige directory name"};
        return {PROBE_STRUCTURE, "a Quadrige root directory"};
    }
    return {};
}

// The table of start blocks and titles: titles of printable text up to the first blank one,
// each document's first block on the disk.
Evidence probe_sagem_ttx2000(const ProbeImage& image) {
    const uint32_t base = image.size() >= uint64_t{SAGEM_SECTORS} * SAGEM_SECTOR ? TTX_BASE : 0;
    const uint8_t* start = image.at((base + 7) * uint64_t{SAGEM_SECTOR}, SAGEM_SECTOR);
    const uint8_t* titles = image.at((base + 13) * uint64_t{SAGEM_SECTOR}, 86 * TTX_DOCUMENTS);
    if (!start || !titles) return {};
    int valid = 0, invalid = 0;
    for (uint32_t k = 0; k < TTX_DOCUMENTS; ++k) {
        const uint8_t* title = titles + 86 * k + 6;
        if (title[0] == ' ') break;
        bool ok = title[0] > ' ';
        for (size_t i = 0; i < TTX_TITLE && ok && title[i] != 0; ++i) ok = title[i] >= 0x20 && title[i] != 0x7F;
        const uint64_t first = base + be16(start + 48 + 16 * k) + 3ull;
        const uint8_t* block = first + BLOCK_SECTORS <= SAGEM_SECTORS ? image.at(first * SAGEM_SECTOR, 2) : nullptr;
        // The next block, when there is one, lies on the disk too; block 0 is this one.
        const uint16_t next = block ? be16(block) : 0;
        ok = ok && block && next != 0 && (next == LAST_BLOCK || first + BLOCK_SECTORS * (next + 1ull) <= SAGEM_SECTORS);
        ok ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "a TTX 2000 table of " + counted(valid, "document", "documents"));
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 325, .name = "SAGEM TTX 2000", .description = "2781162 - 3,5\" floppy disks.", .extension = "SAG", .controller = {.media_state = 0x55, .gap_length = 0x10}, .geometries = {"2781161"}, .read = read_sagem_ttx2000, .probe = probe_sagem_ttx2000, .geometry_why = "256-byte sectors (a title table of 32 sectors is 8 KB), the code says 512"},
    {.code = 331, .name = "SAGEM Quadrige", .description = "2781161 - 3,5\" floppy disks, capacity 600 KB.", .extension = "SAG", .controller = {.media_state = 0x95}, .geometries = {"2781161"}, .read = read_sagem_quadrige, .probe = probe_sagem_quadrige},
};

}  // namespace

FormatRows sagem_formats() { return ROWS; }
