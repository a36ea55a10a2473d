// CTOS and BTOS diskettes: a file header area of 512-byte headers, each giving its file's
// name, exact length and up to 32 runs of consecutive sectors (byte address and byte length
// on the disk). System files and backup copies are left on the disk.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

constexpr size_t CTOS_SLOT = 2;             // 16 bits: 0 is a free slot
constexpr size_t CTOS_NAME_LENGTH = 4;
constexpr size_t CTOS_NAME = 5;
constexpr size_t CTOS_NAME_FIELD = 63;      // the name ends where the second string's length is
constexpr size_t CTOS_SUFFIX_LENGTH = 68;   // a second counted string, the extension of long names
constexpr size_t CTOS_SUFFIX = 69;
constexpr size_t CTOS_SUFFIX_KEPT = 3;
constexpr size_t CTOS_FILE_LENGTH = 111;
constexpr size_t CTOS_RUN_COUNT = 119;
constexpr size_t CTOS_RUN_ADDRESSES = 121;
constexpr size_t CTOS_RUN_LENGTHS = 249;
constexpr uint16_t CTOS_MAX_RUNS = 32;
constexpr uint8_t CTOS_MARKER[2] = {0x39, 0x7B};  // "9{" begins the first header of a 5,25" area

struct CtosFormat {
    DiskGeometry geometry;
    uint32_t buffer_size;
};

//                          sector spt heads tracks first offset  buffer
const CtosFormat CTOS_525 = {{256, 16, 2, 77, 1, 0}, 6144};
const CtosFormat CTOS_144 = {{512, 18, 2, 80, 1, 0}, 512};

// The disk being read: its sectors, where its files go, and the bytes they may still take
// (what a disk holds it can only give once; headers that claim more, every run the whole
// disk, are cut to it).
struct CtosDisk {
    SectorSource source;
    const DiskGeometry& geometry;
    OutputSink& output;
    uint64_t budget = 0;

    uint32_t sectors() const {
        return static_cast<uint32_t>(geometry.sectors_per_track) * geometry.heads * geometry.tracks;
    }
    uint64_t bytes() const { return static_cast<uint64_t>(sectors()) * geometry.sector_size; }
};

// The name bytes: as many as the length byte says, within the name's field, up to a 0.
std::string ctos_raw_name(const uint8_t* header) {
    size_t length = std::min<size_t>(header[CTOS_NAME_LENGTH], CTOS_NAME_FIELD);
    std::string name;
    for (size_t i = 0; i < length && header[CTOS_NAME + i] != 0; ++i) name += static_cast<char>(header[CTOS_NAME + i]);
    return name;
}

bool same_text(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// Text after the last separator, or nothing when there is none.
bool ends_in(const std::string& name, char separator, const char* suffix) {
    auto at = name.rfind(separator);
    return at != std::string::npos && same_text(name.substr(at + 1), suffix);
}

bool ctos_system_file(const uint8_t* header) { return ends_in(ctos_raw_name(header), '.', "SYS"); }
bool ctos_backup_copy(const uint8_t* header) { return ends_in(ctos_raw_name(header), '-', "OLD"); }

// Accented letters of the CTOS character set, A0h to B1h.
constexpr char CTOS_ACCENTS[] = "AA_CEEE_I_O_UU____";

// A letter or digit in upper case, an accented letter through the table, nothing for the rest.
char ctos_name_character(uint8_t c) {
    if (c >= '0' && c <= '9') return static_cast<char>(c);
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c);
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 0xA0 && c <= 0xB1) return CTOS_ACCENTS[c - 0xA0];
    return 0;
}

// Eight characters of the name; a name that fills them gets a period and the first three
// characters of the second string (the same characters kept) as its extension.
std::string make_ctos_name(const uint8_t* header) {
    std::string raw = ctos_raw_name(header);
    std::string name;
    for (char c : raw) {
        char kept = ctos_name_character(static_cast<uint8_t>(c));
        if (kept) name += kept;
        if (name.size() == 8) break;
    }
    if (name.size() < 8) return name;
    name += '.';
    size_t length = std::min<size_t>(header[CTOS_SUFFIX_LENGTH], 12);
    size_t kept = 0;
    for (size_t i = 0; i < length && kept < CTOS_SUFFIX_KEPT; ++i) {
        char c = ctos_name_character(header[CTOS_SUFFIX + i]);
        if (c) {
            name += c;
            ++kept;
        }
    }
    return name;
}

// Sectors first .. first + count - 1, read a track at a time: whole tracks from the drive,
// just the sectors wanted from an image. At most limit bytes are written.
void copy_ctos_run(const CtosDisk& disk, FileStream& out, uint32_t first, uint32_t count, uint64_t& limit) {
    const SectorSource source = disk.source;
    const DiskGeometry& g = disk.geometry;
    const uint32_t spt = g.sectors_per_track;
    std::vector<uint8_t> track(static_cast<size_t>(spt) * g.sector_size);
    while (count > 0 && limit > 0) {
        uint32_t at = first % spt;
        uint32_t now = std::min(count, spt - at);
        std::fill(track.begin(), track.end(), uint8_t{0});
        uint8_t* piece = track.data() + static_cast<size_t>(at) * g.sector_size;
        if (source) {
            read_sectors(source, first, static_cast<uint16_t>(now), piece);
        } else {
            auto head = static_cast<uint8_t>((first / spt) % g.heads);
            auto cylinder = static_cast<uint8_t>(first / (spt * g.heads) + g.track_offset);
            read_track(head, cylinder, track.data());
        }
        uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(now) * g.sector_size, limit);
        out.write(piece, static_cast<size_t>(bytes));
        limit -= bytes;
        first += now;
        count -= now;
    }
}

void extract_ctos_file(CtosDisk& disk, const uint8_t* header) {
    const uint32_t size = disk.geometry.sector_size;
    const uint32_t sectors = disk.sectors();
    uint32_t length = le32(header + CTOS_FILE_LENGTH);
    if (length == 0 || le32(header + CTOS_RUN_ADDRESSES) == 0) return;
    if (ctos_backup_copy(header)) return;
    OutputFile out(disk.output, make_ctos_name(header), OutputFile::Extension::none);

    uint64_t wanted = std::min<uint64_t>(length, disk.budget);
    uint64_t limit = wanted;
    uint16_t runs = std::min(le16(header + CTOS_RUN_COUNT), CTOS_MAX_RUNS);
    for (uint16_t i = 0; i < runs && limit > 0; ++i) {
        uint32_t first = le32(header + CTOS_RUN_ADDRESSES + 4 * i) / size;
        uint32_t count = le32(header + CTOS_RUN_LENGTHS + 4 * i) / size;
        if (first >= sectors) continue;
        count = std::min(count, sectors - first);
        copy_ctos_run(disk, out.stream(), first, count, limit);
    }
    out.stream().flush();
    set_file_size(out.stream(), static_cast<uint32_t>(wanted));
    disk.budget -= wanted;
    out.finish();
}

// One header slot: false when it ends the area (its byte end_test is 0).
bool ctos_header(CtosDisk& disk, const uint8_t* header, size_t end_test) {
    if (le16(header + CTOS_SLOT) == 0) return true;
    if (header[end_test] == 0) return false;
    if (!ctos_system_file(header)) extract_ctos_file(disk, header);
    return true;
}

// A 5,25" header: two sectors from lsn.
void read_ctos_525_header(SectorSource source, uint32_t lsn, uint8_t* buffer) {
    read_sector_zeroed(source, lsn, buffer);
    read_sector_zeroed(source, lsn + 1, buffer + 256);
}

// From b on, headers every 2 sectors; grouped: 12 headers, then 24 sectors of their copies.
void scan_ctos_headers(CtosDisk& disk, uint8_t* buffer, uint32_t b, bool grouped) {
    const uint32_t sectors = disk.sectors();
    for (uint32_t k = 0;; ++k) {
        uint32_t lsn = grouped ? b + 48 * (k / 12) + 2 * (k % 12) : b + 2 * k;
        if (lsn + 1 >= sectors) return;
        read_ctos_525_header(disk.source, lsn, buffer);
        if (!ctos_header(disk, buffer, CTOS_NAME)) return;
    }
}

// The name string (its length byte first) of the header at lsn, up to a 0, within its field.
std::string ctos_header_key(SectorSource source, uint32_t lsn, uint8_t* buffer) {
    read_sector_zeroed(source, lsn, buffer);
    std::string key;
    for (size_t i = CTOS_NAME_LENGTH; i < CTOS_NAME + CTOS_NAME_FIELD && buffer[i] != 0; ++i)
        key += static_cast<char>(buffer[i]);
    return key;
}

// The header at b + 26 a copy of the one at b + 2: the area keeps a copy of every group.
void choose_ctos_scan(CtosDisk& disk, uint8_t* buffer, uint32_t b) {
    bool grouped = false;
    if (b + 26 < disk.sectors())
        grouped = ctos_header_key(disk.source, b + 2, buffer) == ctos_header_key(disk.source, b + 26, buffer + 512);
    scan_ctos_headers(disk, buffer, b, grouped);
}

// The disk in the format's geometry, its whole size the budget of its files.
CtosDisk open_ctos(ReaderContext& context, const CtosFormat& format) {
    context.disk.geometry = format.geometry;
    CtosDisk disk{context.disk.open(), context.disk.geometry, context.output};
    disk.budget = disk.bytes();
    return disk;
}

}  // namespace

void read_ctos_525(ReaderContext& context) {
    std::vector<uint8_t> buffer_memory = alloc_zeroed(CTOS_525.buffer_size);
    uint8_t* buffer = buffer_memory.data();
    CtosDisk disk = open_ctos(context, CTOS_525);
    read_sector_zeroed(disk.source, 0, buffer);
    std::string volume;
    for (size_t i = 21; i < 256 && buffer[i] != 0; ++i) volume += static_cast<char>(buffer[i]);
    open_work_window("Handling diskette :", volume.empty() ? nullptr : volume.c_str(), "Extracting files :");

    // The area begins at the first "9{" sector from the volume's pointer on, two by two.
    const uint32_t sectors = disk.sectors();
    for (uint32_t b = le16(buffer + 3); b < sectors; b += 2) {
        read_sector_zeroed(disk.source, b, buffer);
        if (std::memcmp(buffer, CTOS_MARKER, 2) == 0) {
            choose_ctos_scan(disk, buffer, b);
            return;
        }
    }
}

void read_ctos_144(ReaderContext& context) {
    std::vector<uint8_t> buffer_memory = alloc_zeroed(CTOS_144.buffer_size);
    uint8_t* buffer = buffer_memory.data();
    CtosDisk disk = open_ctos(context, CTOS_144);
    read_sector_zeroed(disk.source, 1, buffer);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");

    const uint32_t sectors = disk.sectors();
    uint32_t first = le32(buffer + 96) / 512 + 3;
    for (uint32_t k = 0; k < 171 && first < sectors && k < sectors - first; ++k) {
        read_sector_zeroed(disk.source, first + k, buffer);
        if (!ctos_header(disk, buffer, CTOS_NAME_LENGTH)) return;
    }
}

namespace {

// A used header whose name is printable within its field and whose length and runs lie
// on a disk of disk_bytes.
bool ctos_probe_header(const uint8_t* header, uint64_t disk_bytes) {
    size_t length = header[CTOS_NAME_LENGTH];
    if (length == 0 || length > CTOS_NAME_FIELD) return false;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = header[CTOS_NAME + i];
        if (c < 0x20 || c == 0x7F) return false;
    }
    if (le32(header + CTOS_FILE_LENGTH) > disk_bytes) return false;
    uint16_t runs = le16(header + CTOS_RUN_COUNT);
    if (runs > CTOS_MAX_RUNS) return false;
    for (uint16_t i = 0; i < runs; ++i) {
        uint64_t at = le32(header + CTOS_RUN_ADDRESSES + 4 * i);
        uint64_t bytes = le32(header + CTOS_RUN_LENGTHS + 4 * i);
        if (at >= disk_bytes || bytes > disk_bytes - at) return false;
    }
    return true;
}

Evidence ctos_evidence(int valid, int invalid) {
    return entries_evidence(valid, invalid, "a CTOS file header area of " + counted(valid, "file", "files"));
}

uint64_t ctos_bytes(const CtosFormat& format) {
    const DiskGeometry& g = format.geometry;
    return uint64_t{g.sector_size} * g.sectors_per_track * g.heads * g.tracks;
}

}  // namespace

// The first "9{" sector from the volume's pointer on, and the headers of its first group.
Evidence probe_ctos_525(const ProbeImage& image) {
    constexpr uint32_t SIZE = 256;
    const uint64_t disk = ctos_bytes(CTOS_525);
    const uint32_t sectors = static_cast<uint32_t>(disk / SIZE);
    const uint8_t* volume = image.at(0, SIZE);
    if (!volume) return {};
    uint32_t b = le16(volume + 3);
    for (; b < sectors; b += 2) {
        const uint8_t* s = image.at(uint64_t{b} * SIZE, SIZE);
        if (!s) return {};
        if (std::memcmp(s, CTOS_MARKER, 2) == 0) break;
    }
    if (b >= sectors) return {};
    int valid = 0, invalid = 0;
    for (uint32_t k = 0; k < 12; ++k) {
        const uint8_t* header = image.at(uint64_t{b + 2 * k} * SIZE, 2 * SIZE);
        if (!header || le16(header + CTOS_SLOT) == 0) continue;
        if (header[CTOS_NAME] == 0) break;
        ctos_probe_header(header, disk) ? ++valid : ++invalid;
    }
    return ctos_evidence(valid, invalid);
}

// The headers from where the second sector's pointer puts them, up to the first unnamed one.
Evidence probe_ctos_144(const ProbeImage& image) {
    constexpr uint32_t SIZE = 512;
    const uint64_t disk = ctos_bytes(CTOS_144);
    const uint8_t* volume = image.at(SIZE, SIZE);
    if (!volume) return {};
    uint64_t first = uint64_t{le32(volume + 96)} / SIZE + 3;
    int valid = 0, invalid = 0;
    for (uint32_t k = 0; k < 171; ++k) {
        const uint8_t* header = image.at((first + k) * SIZE, SIZE);
        if (!header) break;
        if (le16(header + CTOS_SLOT) == 0) continue;
        if (header[CTOS_NAME_LENGTH] == 0) break;
        ctos_probe_header(header, disk) ? ++valid : ++invalid;
    }
    return ctos_evidence(valid, invalid);
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_101[] =
    ".TP\n"
    ".B CTOS\n"
    "files named *.SYS and backup copies (*\\-OLD) stay on the disk.\n"
    "A long name (8 letters or digits) takes the first 3 characters of the header's second name string as its extension.\n"
    "The files of one disk together come to no more than the disk holds: a header claiming more is cut.\n";

const FormatDefinition ROWS[] = {
    {.code = 101, .name = "QUESTAR 400 (CTOS)", .description = "2771161 - 5,25\" floppy disk under CTOS op. system.", .extension = "CTS", .controller = {.media_state = 0x55, .gap_length = 0x10}, .read = read_ctos_525, .probe = probe_ctos_525, .notes = NOTES_101},
    {.code = 102, .name = "Burroughs (CTOS)", .description = "2771161 - 5,25\" floppy disk under CTOS (or BTOS).", .extension = "CTS", .controller = {.media_state = 0x55, .gap_length = 0x10}, .read = read_ctos_525, .probe = probe_ctos_525},
    {.code = 329, .name = "CTOS 1,4 Mo", .description = "2801182 - 3,5\" floppy disk, 1,44 MB, under CTOS", .extension = "", .read = read_ctos_144, .probe = probe_ctos_144},
};

}  // namespace

FormatRows ctos_formats() { return ROWS; }
