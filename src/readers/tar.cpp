// Unix tar volumes: the archive written straight onto the sectors, its 512-byte blocks from
// sector 0 on, running over as many disks as it needs. A member's name, size and time
// count: every header, a directory's included, gives one output file.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "disk/sectors.h"
#include "files/file_times.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "core/run_state.h"

namespace {

struct TarFormat {
    uint16_t sectors_per_track;
    uint32_t disk_sectors;
};

//                             spt  sectors on the disk
const TarFormat TAR_800  = { 9, 1440};
const TarFormat TAR_1200 = {15, 2400};
const TarFormat TAR_720  = { 9, 1440};
const TarFormat TAR_1440 = {18, 2880};

constexpr uint32_t BLOCK = 512;
constexpr size_t NAME_BYTES_USED = 44;
constexpr size_t SIZE_OFFSET = 124;
constexpr size_t SIZE_BYTES = 12;
constexpr size_t MTIME_OFFSET = 136;
constexpr int ESC = 27;

// A 12-byte octal field: leading blanks, then digits up to any other character; none
// when it holds no digit.
std::optional<uint64_t> tar_octal(const uint8_t* field) {
    size_t i = 0;
    while (i < SIZE_BYTES && field[i] == ' ') ++i;
    size_t first = i;
    uint64_t value = 0;
    for (; i < SIZE_BYTES && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
    if (i == first) return std::nullopt;
    return value;
}

// The size field. False when the value does not fit in 32 bits, which no floppy archive can hold.
bool tar_size(const uint8_t* field, uint32_t& size) {
    uint64_t value = tar_octal(field).value_or(0);
    if (value > UINT32_MAX) return false;
    size = static_cast<uint32_t>(value);
    return true;
}

// The header's checksum: the sum of its bytes with the checksum field as blanks.
uint64_t tar_checksum(const uint8_t* header) {
    uint64_t sum = 0;
    for (size_t i = 0; i < BLOCK; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum;
}

// A block that cannot be a header ends the archive: one of fill (a blank disk or the
// unwritten rest of one), or one whose stored checksum is not its sum. A header without a
// checksum (some writers leave it out) is still taken.
bool tar_header(const uint8_t* block) {
    if (is_fill(block, BLOCK)) return false;
    std::optional<uint64_t> stored = tar_octal(block + 148);
    return !stored || *stored == tar_checksum(block);
}

// The disk that goes on with the archive. An image file holds one disk, so in image mode
// the next disk is the next image file; a cancelled prompt (or Esc at the drive) means
// there is none.
bool tar_next_disk(SectorSource& source) {
    if (!source) {
        show_status("Put next floppy in the drive.", "Hit a key...");
        return read_key() != ESC;
    }
    show_status("Put next floppy in the drive.");
    std::string name;
    if (!ask_source_name(name) || name.empty()) return false;
    run_state.image_name = name;
    run_state.source = open_file(name, "rb");
    source = run_state.source.get();
    return true;
}

std::string tar_output_name(const uint8_t* header) {
    const NameRule rule = {.set = NameRule::Set::letters_digits, .max_length = run_state.long_names ? 0u : 8u,
                           .zero = NameRule::Zero::ends_name};
    return build_name(header, NAME_BYTES_USED, rule);
}

void read_tar(const TarFormat& format) {
    disk_geometry = {512, format.sectors_per_track, 2, 80, 1, 0};
    run_state.transfer_buffer = alloc_zeroed(1024);
    SectorSource source = open_and_register_source();
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    uint8_t* buffer = run_state.transfer_buffer.data();

    uint32_t b = 0;
    // An image file may stop short of its disk; the tail of a short last block reads as zeros.
    uint32_t blocks = image_bounded_blocks(source, BLOCK, format.disk_sectors);
    for (;;) {
        // Only a member's data runs over onto the next disk; a header past the end is none.
        if (b >= blocks) {
            show_status("End of the disk: the archive ends here.");
            return;
        }
        read_sector_zeroed(source, b++, buffer);
        if (buffer[0] == 0) return;
        if (!tar_header(buffer)) {
            show_status("No tar header here: the archive ends.");
            return;
        }

        OutputFile out(tar_output_name(buffer));
        // The header's seconds since 1970; the buffer holds data from here on.
        std::optional<uint64_t> mtime = tar_octal(buffer + MTIME_OFFSET);
        uint32_t size = 0;
        bool size_fits = tar_size(buffer + SIZE_OFFSET, size);
        // A size beyond 32 bits is no size at all: the member takes the rest of this disk.
        uint64_t left = size_fits ? size : static_cast<uint64_t>(blocks - b) * BLOCK;
        const char* cut = size_fits ? nullptr : "Size field out of range: the member ends at the end of the disk.";

        while (left > 0) {
            if (b >= blocks) {
                if (!size_fits) break;
                if (blocks < format.disk_sectors) {
                    cut = "The image ends inside the member: it ends with the data read.";
                    break;
                }
                if (!tar_next_disk(source)) {
                    cut = "No next disk: the member ends with the data read.";
                    break;
                }
                b = 0;
                blocks = image_bounded_blocks(source, BLOCK, format.disk_sectors);
                continue;
            }
            read_sector_zeroed(source, b++, buffer);
            auto piece = static_cast<uint32_t>(left < BLOCK ? left : BLOCK);
            out.write(buffer, piece);
            left -= piece;
        }
        if (mtime) set_modified_time(out.stream(), static_cast<std::time_t>(*mtime));
        out.finish();
        if (cut) {
            show_status(cut);
            return;
        }
    }
}

}  // namespace

void read_tar_800() { read_tar(TAR_800); }
void read_tar_1200() { read_tar(TAR_1200); }
void read_tar_720() { read_tar(TAR_720); }
void read_tar_1440() { read_tar(TAR_1440); }

// The first header's checksum.
Evidence probe_tar(const ProbeImage& image) {
    const uint8_t* h = image.at(0, BLOCK);
    if (!h || h[0] == 0) return {};
    std::optional<uint64_t> stored = tar_octal(h + 148);
    const uint64_t sum = tar_checksum(h);
    if (!stored) {
        // No checksum at all (some writers leave it out): a printable name and an octal
        // size, which the reader takes, are only a hint.
        size_t name = 0;
        while (name < 100 && h[name] >= 0x20 && h[name] < 0x7F) ++name;
        bool blank = std::all_of(h + 148, h + 156, [](uint8_t c) { return c == 0 || c == ' '; });
        if (blank && (name == 100 || h[name] == 0) && tar_octal(h + SIZE_OFFSET))
            return {PROBE_HINT, "a tar header without a checksum"};
        return {};
    }
    if (*stored != sum) return {};
    bool ustar = std::memcmp(h + 257, "ustar", 5) == 0;
    return {PROBE_STRUCTURE + (ustar ? PROBE_HINT : 0), ustar ? "a ustar header" : "a tar header"};
}
