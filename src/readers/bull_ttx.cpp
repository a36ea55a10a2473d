// Bull TTX text-processing systems. TTX 35 disks (5.25-inch, copied from the drive first)
// describe each document by a descriptor block whose extents chain through 8-byte trailers
// at the end of their last kilobyte. TTX 80/90 disks are 8-inch: their images come from
// elsewhere with the sectors of each track interleaved, so a reordered copy is made first
// and its directories of 23-byte entries are read from it.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/report.h"
#include "disk/analysis.h"
#include "disk/sectors.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/copies.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

// ---------------------------------------------------------------------------------------
// TTX 35

constexpr uint32_t TTX35_SECTORS = 2464;
constexpr uint64_t TTX35_DISK_BYTES = TTX35_SECTORS * 256ull;
constexpr size_t TTX35_DESCRIPTOR = 1024;  // in the reader's buffer, after the data kilobyte
constexpr size_t TTX35_NAMES = 2048;
constexpr size_t TTX35_ENTRIES = 3072;
constexpr size_t TTX35_TRAILER = 1016;  // in an extent's last kilobyte
constexpr int TTX35_CHAIN_BOUND = 616;  // kilobytes on the disk
const NameRule TTX35_NAME = {.set = NameRule::Set::letters_digits, .max_length = 7, .terminators = " ",
                             .zero = NameRule::Zero::dropped};

int16_t signed16(const uint8_t* p) { return static_cast<int16_t>(le16(p)); }
int8_t signed8(uint8_t b) { return static_cast<int8_t>(b); }

class Ttx35Document {
public:
    // kilobyte: the reader's buffer for one kilobyte of an extent.
    Ttx35Document(const DiskGeometry& geometry, FileStream& image, uint64_t end, VisitedSet& written, OutputFile& out,
                  uint8_t* kilobyte)
        : geometry_(geometry), image_(image), end_(end), written_(written), out_(out), kilobyte_(kilobyte) {}

    // One extent and the extents its trailers chain to, relative to the descriptor at f.
    void copy_chain(int64_t f, int16_t w, int8_t n) {
        uint32_t count = 0;
        for (int step = 0; step < TTX35_CHAIN_BOUND; ++step) {
            int64_t start = f + 256 * static_cast<int64_t>(w);
            // An extent that starts off the disk is no extent.
            if (start < 0 || static_cast<uint64_t>(start) >= end_) return;
            int64_t last = n > 4 ? start + 256 * static_cast<int64_t>(n) - 1024 : start;
            read_image_bytes(geometry_, image_, static_cast<uint64_t>(last), kilobyte_, 1024);
            const uint8_t* trailer = kilobyte_ + TTX35_TRAILER;
            int16_t next_w = signed16(trailer);
            int8_t next_n = signed8(trailer[2]);
            if (count == 0) count = le16(trailer + 3);
            int kilobytes = n > 0 ? n / 4 : 0;
            for (int j = 0; j < kilobytes && count > 0; ++j) {
                uint64_t at = static_cast<uint64_t>(start) + 1024ull * static_cast<uint64_t>(j);
                if (!take_kilobyte(at)) return;
                size_t got = read_image_bytes(geometry_, image_, at, kilobyte_, 1024);
                uint32_t limit = j + 1 == kilobytes ? TTX35_TRAILER : 1024;
                uint32_t now = std::min({count, limit, static_cast<uint32_t>(got)});
                out_.write(kilobyte_, now);
                count -= now;
                if (got < 1024) return;  // the image ends here
            }
            if (count == 0 || next_w <= 0) return;
            w = next_w;
            n = next_n;
        }
    }

private:
    // Each sector of the disk goes out once: chains that loop or run into other documents
    // end there.
    bool take_kilobyte(uint64_t at) {
        size_t first = static_cast<size_t>(at / 256);
        for (size_t s = first; s < first + 4; ++s)
            if (written_.seen(s) || s >= written_.size()) return false;
        for (size_t s = first; s < first + 4; ++s) written_.visit(s);
        return true;
    }

    const DiskGeometry& geometry_;
    FileStream& image_;
    uint64_t end_;
    VisitedSet& written_;
    OutputFile& out_;
    uint8_t* kilobyte_;
};

// ---------------------------------------------------------------------------------------
// TTX 80/90

constexpr uint32_t TTX80_TRACKS = 77;
constexpr uint32_t TTX80_SECTORS = TTX80_TRACKS * 16;
constexpr size_t TTX80_ENTRY_SIZE = 23;
constexpr size_t TTX80_LIST_ENTRIES = 11;
constexpr size_t TTX80_DOCUMENT_ENTRIES = 10;
constexpr size_t TTX80_NAME_SIZE = 18;
const NameRule TTX80_NAME = {.set = NameRule::Set::letters_digits, .max_length = 11, .period_after = 8,
                             .terminators = " ", .fallback = "_", .zero = NameRule::Zero::ends_name};

uint32_t same_track(uint32_t track) { return track; }
// A 3:1 interleave whose first slot moves on by 2 from one track to the next.
uint32_t ttx80_slot(uint32_t track, uint32_t k) { return (2 * track + 3 * k) % 16; }

// Letters and digits up to a blank: eight, a period, at most three more.
std::string ttx80_name(const uint8_t* entry) {
    std::string name = build_name(entry, TTX80_NAME_SIZE, TTX80_NAME);
    if (name.size() == 8) name += '.';
    return name;
}

void ttx80_directory_sector(const DiskGeometry& geometry, OutputSink& output, FileStream& copy, const uint8_t* directory,
                            VisitedSet& written) {
    uint8_t sector[256];
    for (size_t i = 0; i < TTX80_DOCUMENT_ENTRIES; ++i) {
        const uint8_t* entry = directory + 24 + TTX80_ENTRY_SIZE * i;
        if (i > 0 && entry[0] == 0) return;
        OutputFile out(output, ttx80_name(entry), OutputFile::Extension::none);
        std::string full;
        for (size_t j = 0; j < TTX80_NAME_SIZE && entry[j] != 0 && entry[j] != ' '; ++j)
            full += static_cast<char>(entry[j]);
        write_name_record(out.stream(), full);
        int sectors = signed8(entry[18]) + 1;
        uint32_t first = be16(entry + 21);
        for (int s = 0; s < sectors; ++s) {
            uint32_t n = first + static_cast<uint32_t>(s);
            // The document ends at the disk's end, or at a sector another one wrote.
            if (!written.visit(n)) break;
            read_image_bytes(geometry, copy, 256ull * n, sector, sizeof sector);
            out.write(sector, sizeof sector);
        }
        out.finish();
    }
}

bool letter_or_digit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A document entry of a TTX 80/90 directory: a name, and a first sector on the disk.
bool ttx80_entry_valid(const uint8_t* entry) {
    return letter_or_digit(entry[0]) && be16(entry + 21) < TTX80_SECTORS;
}

}  // namespace

void read_ttx35(ReaderContext& context) {
    std::vector<uint8_t> own = alloc_zeroed(7168);
    uint8_t* buffer = own.data();
    uint8_t* descriptor = buffer + TTX35_DESCRIPTOR;
    uint8_t* names = buffer + TTX35_NAMES;
    uint8_t* entries = buffer + TTX35_ENTRIES;
    context.disk.geometry = {256, 16, 2, 77, 1, 0};
    FileStream& image = *open_disk_copy();
    const uint64_t end = std::min<uint64_t>(image.size(), TTX35_DISK_BYTES);

    read_image_bytes(context.disk.geometry, image, 1024, names, 256);
    read_image_bytes(context.disk.geometry, image, 1280, entries, 2048);
    read_image_bytes(context.disk.geometry, image, 3328, names + 256, 256);
    read_image_bytes(context.disk.geometry, image, 3584, entries + 2048, 2048);
    std::string label;
    for (size_t i = 0; i < 64 && entries[i]; ++i) label += static_cast<char>(entries[i]);
    show_status("Handling the floppy disk...", "Please wait");
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");

    VisitedSet written(TTX35_SECTORS);
    for (size_t k = 1; k < 64; ++k) {
        const uint8_t* name = names + 8 * k;
        if (name[0] == 0) return;
        if (name[0] == ' ' || name[7] != 'D') continue;
        OutputFile out(context.output, build_name(name, 7, TTX35_NAME));
        int64_t f = 4096 * static_cast<int64_t>(entries[64 * k + 9]);
        read_image_bytes(context.disk.geometry, image, static_cast<uint64_t>(f), descriptor, 1024);
        Ttx35Document document(context.disk.geometry, image, end, written, out, buffer);
        // Byte 0 counts the extents plus one; each extent begins a chain of its own.
        int extents = signed8(descriptor[0]) - 1;
        for (int i = 0; i < extents; ++i) {
            const uint8_t* extent = descriptor + 10 + 5 * i;
            document.copy_chain(f, signed16(extent + 2), signed8(extent[4]));
        }
        out.finish();
    }
}

void read_ttx80(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(1024);
    uint8_t* main_directory = buffer.data();
    uint8_t* directory = main_directory + 256;
    context.disk.geometry = {256, 16, 1, TTX80_TRACKS, 0, 0};
    // 8-inch disks: always an image made elsewhere (asked for when not given).
    context.disk.from_image = 1;
    SectorSource image = context.disk.open();
    std::unique_ptr<FileStream> copy = write_reordered_copy(context.disk.geometry, image, ordered_copy_name(context.disk.image_name),
                                                            TTX80_TRACKS, same_track, ttx80_slot);

    read_image_bytes(context.disk.geometry, *copy, 0, directory, 256);
    read_image_bytes(context.disk.geometry, *copy, le16(directory + 11), main_directory, 256);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");

    VisitedSet written(TTX80_SECTORS);
    if (main_directory[0] == '1') {
        for (size_t i = 0; i < TTX80_LIST_ENTRIES; ++i) {
            const uint8_t* entry = main_directory + 1 + TTX80_ENTRY_SIZE * i;
            read_image_bytes(context.disk.geometry, *copy, 256ull * be16(entry + 21), directory, 256);
            ttx80_directory_sector(context.disk.geometry, context.output, *copy, directory, written);
            const uint8_t* next = entry + TTX80_ENTRY_SIZE;
            if (i + 1 == TTX80_LIST_ENTRIES || (next[21] == 0 && next[22] == 0)) break;
        }
    } else if (main_directory[0] == '0') {
        ttx80_directory_sector(context.disk.geometry, context.output, *copy, main_directory, written);
    }
    copy->close();
}

// The names of documents end in 'D'; each one's descriptor lies on the disk and counts
// extents that fit in it, the first starting on the disk.
Evidence probe_ttx35(const ProbeImage& image) {
    const uint8_t* names[2] = {image.at(1024, 256), image.at(3328, 256)};
    const uint8_t* entries[2] = {image.at(1280, 2048), image.at(3584, 2048)};
    if (!names[0] || !names[1] || !entries[0] || !entries[1]) return {};
    const uint64_t end = std::min<uint64_t>(image.size(), TTX35_DISK_BYTES);
    int valid = 0, invalid = 0;
    for (size_t k = 1; k < 64; ++k) {
        const uint8_t* name = names[k / 32] + 8 * (k % 32);
        if (name[0] == 0) break;
        if (name[0] == ' ' || name[7] != 'D') continue;
        const size_t e = 64 * k + 9;
        const uint64_t f = 4096ull * entries[e / 2048][e % 2048];
        const uint8_t* descriptor = f + 1024 <= end ? image.at(f, 1024) : nullptr;
        const int extents = descriptor ? signed8(descriptor[0]) - 1 : -1;
        bool ok = letter_or_digit(name[0]) && extents >= 0 && 10 + 5 * static_cast<size_t>(extents) <= 1024;
        if (ok && extents > 0) {
            const int64_t start = static_cast<int64_t>(f) + 256 * static_cast<int64_t>(signed16(descriptor + 12));
            ok = start >= 0 && static_cast<uint64_t>(start) < end;
        }
        ok ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "a TTX 35 directory of " + counted(valid, "document", "documents"));
}

// Read where the reader reads it in the copy with the tracks put back in order: the main
// directory is a list of directories ('1') or one itself ('0'), its first document entry valid.
Evidence probe_ttx80(const ProbeImage& image) {
    // 256 bytes of the copy from offset, as they lie in the image; false past the disk.
    auto copy_read = [&](uint64_t offset, uint8_t* out) {
        for (size_t i = 0; i < 256;) {
            const uint64_t n = (offset + i) / 256, within = (offset + i) % 256;
            if (n >= TTX80_SECTORS) return false;
            const auto track = static_cast<uint32_t>(n / 16), k = static_cast<uint32_t>(n % 16);
            const uint8_t* sector = image.at((16ull * same_track(track) + ttx80_slot(track, k) % 16) * 256, 256);
            if (!sector) return false;
            const size_t now = std::min<size_t>(256 - within, 256 - i);
            std::copy_n(sector + within, now, out + i);
            i += now;
        }
        return true;
    };
    uint8_t directory[256], main_directory[256], list[256];
    if (!copy_read(0, directory) || !copy_read(le16(directory + 11), main_directory)) return {};
    if (main_directory[0] == '0') {
        if (!ttx80_entry_valid(main_directory + 24)) return {};
        return {PROBE_STRUCTURE, "a TTX 80 directory"};
    }
    if (main_directory[0] != '1') return {};
    if (!copy_read(256ull * be16(main_directory + 1 + 21), list) || !ttx80_entry_valid(list + 24)) return {};
    return {PROBE_STRUCTURE, "a TTX 80 list of directories"};
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 104, .name = "Bull Ttx 35", .description = "2771161 - 5,25\" floppy disk", .extension = "TTX", .read = read_ttx35, .probe = probe_ttx35},
    {.code = 502, .name = "Bull Ttx 80/90", .description = "1770161 - 8\" floppy disks", .extension = "TTX", .read = read_ttx80, .probe = probe_ttx80},
};

}  // namespace

FormatRows bull_ttx_formats() { return ROWS; }
