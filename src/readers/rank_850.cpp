// Rank Xerox 850/860: 8-inch disks, read from an image of tracks 1 to 76 of side 0. A
// header sector gives the document count and a chain of directory blocks; their text lists
// each document with the place of its block map; the maps chain the text blocks.
#include "readers/rank_850.h"

#include <string>
#include <vector>

#include "core/report.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

uint16_t read_track_sector(SectorSource source, const DiskGeometry& g, uint16_t track, uint16_t sector,
                           uint8_t* buffer) {
    // Below the offset or the first id the index wraps to a large value and is refused.
    auto track_index = static_cast<uint16_t>(track - g.track_offset);
    auto sector_index = static_cast<uint16_t>(sector - g.first_sector);
    if (track_index >= g.tracks || sector_index >= g.sectors_per_track) {
        show_status("Error computing sectors/tracks.");
        return TRACK_SECTOR_OUT_OF_RANGE;
    }
    return read_sector_zeroed(source, static_cast<uint32_t>(track_index) * g.sectors_per_track + sector_index,
                              buffer);
}

namespace {

constexpr uint16_t RANK_850_SECTOR = 512;
constexpr uint16_t RANK_850_SECTORS_PER_TRACK = 8;
constexpr uint16_t RANK_850_TRACKS = 76;
constexpr uint32_t RANK_850_SECTORS = RANK_850_SECTORS_PER_TRACK * RANK_850_TRACKS;
constexpr size_t RANK_850_COUNT = 7;
constexpr size_t RANK_850_DIRECTORY_CELL = 317;
constexpr uint8_t RANK_850_DIRECTORY_END = 0x9F;
constexpr size_t RANK_850_MAP_CELL = 13;
constexpr uint8_t RANK_850_MAP_END = 7;
constexpr size_t RANK_850_TEXT = 8;
constexpr uint8_t RANK_850_TEXT_BLOCK = 4;
constexpr uint8_t FIELD_END = 0xFD;
constexpr uint8_t RECORD_END = 0xFE;
constexpr size_t FIELD_KEPT = 31;
constexpr size_t NAME_KEPT = 19;

const NameRule RANK_850_NAME = {.set = NameRule::Set::letters_digits, .max_length = 8, .fallback = "_",
                                .zero = NameRule::Zero::ends_name};

struct RankDocument {
    std::string name;
    uint16_t map_track = 0;
    uint16_t map_sector = 0;
    uint16_t type = 0;
};

// One cell of a chain inside a sector: the next cell's number and the block it names.
struct RankCell {
    uint8_t next, track, sector;
};

RankCell rank_cell(const uint8_t* sector, uint8_t n) {
    size_t at = 2 * static_cast<size_t>(n);  // n >= 1: the cell lies at 2n - 2 .. 2n + 1
    return {sector[at - 1], sector[at], sector[at + 1]};
}

// Calls take for each cell of the chain from first, up to and with the cell whose next
// number is end. Cell 0 does not exist; a cell met again is a loop. take returns false to stop.
template <typename Take>
void rank_walk_cells(const uint8_t* sector, uint8_t first, uint8_t end, Take take) {
    VisitedSet seen(256);
    for (uint8_t n = first; n != 0 && seen.visit(n);) {
        RankCell cell = rank_cell(sector, n);
        if (!take(cell)) return;
        if (cell.next == end) return;
        n = cell.next;
    }
}

// The text of a block: from offset 8 up to its first zero byte.
std::string rank_block_text(const uint8_t* block) {
    size_t length = 0;
    while (RANK_850_TEXT + length < RANK_850_SECTOR && block[RANK_850_TEXT + length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(block + RANK_850_TEXT), length);
}

// Reads one field of the directory text up to its end byte; false when the text ends first.
bool rank_field(const std::string& text, size_t& at, uint8_t end, std::string& field) {
    field.clear();
    for (; at < text.size(); ++at) {
        auto c = static_cast<uint8_t>(text[at]);
        if (c == end) {
            ++at;
            return true;
        }
        if (field.size() < FIELD_KEPT) field += static_cast<char>(c);
    }
    return false;
}

// The documents of the directory text, at most count; a record cut short by the end of the
// text is none.
std::vector<RankDocument> rank_documents(const std::string& text, size_t count, bool show = true) {
    std::vector<RankDocument> documents;
    size_t at = 0;
    std::string field;
    while (documents.size() < count) {
        RankDocument d;
        if (!rank_field(text, at, FIELD_END, field)) break;
        if (show) print_line(field);
        d.name = field.substr(0, NAME_KEPT);
        bool whole = true;
        for (int i = 0; i < 5 && whole; ++i) whole = rank_field(text, at, FIELD_END, field);
        if (!whole || !rank_field(text, at, RECORD_END, field)) break;
        // The location code: characters counted from 40h; missing ones read as zero bytes.
        int c[5];
        for (size_t i = 0; i < 5; ++i)
            c[i] = static_cast<int8_t>(i < field.size() ? static_cast<uint8_t>(field[i]) : 0) - 0x40;
        d.map_track = static_cast<uint16_t>(c[0] * 16 + c[1] / 4);
        d.map_sector = static_cast<uint16_t>(c[2]);
        d.type = static_cast<uint16_t>(c[4]);
        documents.push_back(d);
    }
    return documents;
}

class Rank850Disk {
public:
    Rank850Disk(SectorSource source, const DiskGeometry& geometry)
        : source_(source), geometry_(geometry), written_(RANK_850_SECTORS), maps_(RANK_850_SECTORS) {}

    std::string directory_text(const uint8_t* header) {
        std::string text;
        std::vector<uint8_t> block(RANK_850_SECTOR);
        rank_walk_cells(header, header[RANK_850_DIRECTORY_CELL], RANK_850_DIRECTORY_END, [&](RankCell cell) {
            if (read_track_sector(source_, geometry_, cell.track, cell.sector, block.data()) == TRACK_SECTOR_OUT_OF_RANGE)
                return false;
            text += rank_block_text(block.data());
            return true;
        });
        return text;
    }

    void document(const RankDocument& d, FileStream& out) {
        std::vector<uint8_t> map(RANK_850_SECTOR);
        if (!read_map(d.map_track, d.map_sector, map.data())) return;
        if (d.type == 1) {
            text_map(map.data(), out);
            return;
        }
        std::vector<uint8_t> inner(RANK_850_SECTOR);
        rank_walk_cells(map.data(), map[RANK_850_MAP_CELL], RANK_850_MAP_END, [&](RankCell cell) {
            if (!read_map(cell.track, cell.sector, inner.data())) return !out_of_range_;
            return text_map(inner.data(), out);
        });
    }

private:
    // Reads a map sector; each is walked once per disk, so maps that share their
    // sub-maps cannot multiply the reads.
    bool read_map(uint16_t track, uint16_t sector, uint8_t* block) {
        uint16_t status = read_track_sector(source_, geometry_, track, sector, block);
        out_of_range_ = status == TRACK_SECTOR_OUT_OF_RANGE;
        if (out_of_range_) return false;
        if (!maps_.visit((track - 1u) * RANK_850_SECTORS_PER_TRACK + sector - 1u)) return false;
        return status == 0;
    }

    // Writes the text blocks of one map; false when an address outside the disk ended the
    // document.
    bool text_map(const uint8_t* map, FileStream& out) {
        std::vector<uint8_t> block(RANK_850_SECTOR);
        bool in_range = true;
        rank_walk_cells(map, map[RANK_850_MAP_CELL], RANK_850_MAP_END, [&](RankCell cell) {
            if (cell.sector == 0) return true;
            uint16_t status = read_track_sector(source_, geometry_, cell.track, cell.sector, block.data());
            if (status == TRACK_SECTOR_OUT_OF_RANGE) in_range = false;
            if (status != 0) return false;
            // A block goes out once per disk: chains run into each other only on a damaged disk.
            if (!written_.visit((cell.track - 1u) * RANK_850_SECTORS_PER_TRACK + cell.sector - 1u)) return true;
            if (block[0] == RANK_850_TEXT_BLOCK) {
                std::string text = rank_block_text(block.data());
                out.write(text.data(), text.size());
            }
            return true;
        });
        return in_range;
    }

    SectorSource source_;
    const DiskGeometry& geometry_;
    VisitedSet written_;  // text blocks written
    VisitedSet maps_;     // map sectors walked
    bool out_of_range_ = false;
};

// The image to read: the one named on the command line, or the one the user gives.
std::string rank_850_image_name(ReaderContext& context) {
    std::string name = context.disk.image_name.empty() ? "DISK.DSQ" : context.disk.image_name;
    if (!context.interactive && context.disk.from_image && !context.disk.image_name.empty()) return name;
    std::string answer = name;
    if (!ask_source_name(answer)) exit_program(0);
    // In plain lines an empty answer is the Enter that accepts the name offered.
    if (!answer.empty()) name = answer;
    context.disk.image_name = name;
    return name;
}

}  // namespace

void read_rank_850(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(4096);
    uint8_t* header = buffer.data();
    context.disk.geometry = {RANK_850_SECTOR, RANK_850_SECTORS_PER_TRACK, 1, RANK_850_TRACKS, 1, 1};
    // An 8-inch disk never is in the drive: only its image is read, whatever the mode.
    auto image = open_file(rank_850_image_name(context), "rb");
    SectorSource source = image.get();
    read_track_sector(source, context.disk.geometry, 1, 1, header);

    Rank850Disk disk(source, context.disk.geometry);
    // The directory text is held in memory: no work file is needed for it.
    std::string text = disk.directory_text(header);
    if (!context.interactive) print_line("");
    std::vector<RankDocument> documents = rank_documents(text, header[RANK_850_COUNT]);

    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    for (size_t i = 0; i < documents.size(); ++i) {
        const RankDocument& d = documents[i];
        // The number shown is the document's place in the table, from 0.
        context.file_number = static_cast<int16_t>(static_cast<int>(i) - 1);
        OutputFile out(context.output, build_name(reinterpret_cast<const uint8_t*>(d.name.data()), d.name.size(), RANK_850_NAME));
        write_name_record(out.stream(), d.name);
        disk.document(d, out.stream());
        out.finish();
    }
}

// The header's document count against the directory text its chain of blocks gives: each
// record whole, with its block map on the disk.
Evidence probe_rank_850(const ProbeImage& image) {
    const uint8_t* header = image.at(0, RANK_850_SECTOR);
    if (!header || header[RANK_850_COUNT] == 0) return {};
    std::string text;
    bool chain_whole = true;
    rank_walk_cells(header, header[RANK_850_DIRECTORY_CELL], RANK_850_DIRECTORY_END, [&](RankCell cell) {
        const bool on_disk = cell.track >= 1 && cell.track <= RANK_850_TRACKS && cell.sector >= 1 &&
                             cell.sector <= RANK_850_SECTORS_PER_TRACK;
        const uint8_t* block =
            on_disk ? image.at(((cell.track - 1u) * RANK_850_SECTORS_PER_TRACK + cell.sector - 1u) * uint64_t{RANK_850_SECTOR},
                               RANK_850_SECTOR)
                    : nullptr;
        if (!block) {
            chain_whole = false;
            return false;
        }
        text += rank_block_text(block);
        return true;
    });
    if (!chain_whole || text.empty()) return {};
    const std::vector<RankDocument> documents = rank_documents(text, header[RANK_850_COUNT], false);
    int valid = 0;
    for (const RankDocument& d : documents) {
        bool ok = !d.name.empty() && d.map_track >= 1 && d.map_track <= RANK_850_TRACKS && d.map_sector >= 1 &&
                  d.map_sector <= RANK_850_SECTORS_PER_TRACK;
        for (char c : d.name) ok = ok && static_cast<uint8_t>(c) >= 0x20;
        if (ok) ++valid;
    }
    // A count beyond the records the text holds is one fault, not one per missing record.
    const int invalid = static_cast<int>(documents.size()) - valid + (documents.size() < header[RANK_850_COUNT] ? 1 : 0);
    return entries_evidence(valid, invalid, "a Rank 850 directory of " + counted(valid, "document", "documents"));
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_503[] =
    ".PP\n"
    "Rank 850/860 (8\\-inch) reads an image of tracks 1 to 76 of side 0 only, never the drive: the image given with \\fB\\-\\-image=\\fP, or the one named at \\(dqFichier d'origine : \\(dq (an empty answer takes DISK.DSQ).\n"
    "Each file starts with a 256\\-byte name record holding the document's name.\n";

const FormatDefinition ROWS[] = {
    {.code = 503, .name = "Rank 850/860", .description = "1771082 - 8\" floppy disks, work on a disk image called \"DISK.DSQ\".", .extension = "860", .read = read_rank_850, .probe = probe_rank_850, .sets_geometry = "1761082", .geometry_why = "the image holds tracks 1 to 76, track 0 is not in it", .notes = NOTES_503},
};

}  // namespace

FormatRows rank_850_formats() { return ROWS; }
