// IBM System/36 diskettes (5,25 inch, 77 cylinders, two sides): the data area, cylinder 1
// onwards, side 0 before side 1, goes whole into one file named after the diskette's label,
// up to the first sector that begins with the end mark. Whole tracks are read at a time.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disk/bios_diskette.h"
#include "disk/sectors.h"
#include "files/output_files.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

// EBCDIC to code page 437, byte 16 r + k at row r, column k.
const uint8_t EBCDIC_TO_PC[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x09, 0x0D, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x27, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x83, 0x84, 0x85, 0xA0, 0x61, 0x86, 0x87, 0xA4, 0x5B, 0x2E, 0x3C, 0x28, 0x2B, 0x33,
    0x26, 0x82, 0x88, 0x89, 0x8A, 0xA1, 0x8C, 0x8B, 0x69, 0xE1, 0x5D, 0x24, 0x2A, 0x29, 0x3B, 0x52,
    0x2D, 0x2F, 0x41, 0x8E, 0x41, 0x41, 0x41, 0x8F, 0x80, 0xA5, 0x7C, 0x2C, 0x27, 0x5F, 0x3E, 0x3F,
    0xED, 0x90, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x49, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xED, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAE, 0xAF, 0x20, 0x79, 0x70, 0xF1,
    0xF8, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xA6, 0xA7, 0x91, 0x2C, 0x92, 0x20,
    0xE6, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xAD, 0xA8, 0x44, 0x59, 0x50, 0xB2,
    0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xB2, 0xB2, 0xAC, 0xAB, 0xB2, 0xB2, 0x7C, 0xB2, 0x9C, 0x60, 0xB2,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x2E, 0x93, 0x94, 0x95, 0xA2, 0x6F,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x69, 0x96, 0x81, 0x97, 0xA3, 0x98,
    0x92, 0xB2, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xFD, 0x4F, 0x99, 0x4F, 0x4F, 0x4F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x33, 0x55, 0x9A, 0x55, 0x55, 0xFF,
};

struct Ibm36Format {
    uint16_t sector_size, sectors_per_track;
};

//                             size  sectors a track
const Ibm36Format IBM36_128  = {128, 26};
const Ibm36Format IBM36_256  = {256, 26};
const Ibm36Format IBM36_512  = {512, 26};
const Ibm36Format IBM36_1024 = {1024, 8};

constexpr uint16_t CYLINDERS = 77;
constexpr uint32_t LABEL_SECTOR = 6;  // cylinder 0, head 0, sector id 7
constexpr size_t LABEL_NAME = 8;
constexpr uint8_t END_MARK[3] = {0xDB, 0x6D, 0xB6};

// The label names the output file; the work window shows it.
std::unique_ptr<FileStream> open_ibm36_output(SectorSource source) {
    std::vector<uint8_t> label(1024, 0);
    read_sector(source, LABEL_SECTOR, label.data());
    std::string name = translate_string(std::string(label.begin(), label.begin() + LABEL_NAME), EBCDIC_TO_PC);
    // EBCDIC blanks pad the name field.
    trim_right(name);
    if (!name.empty()) {
        open_work_window("Handling diskette :", name.c_str(), "Extracting files :");
        set_extension(name, "DAT");
    } else {
        open_work_window("Handling diskette :", nullptr, "Extracting files :");
        name = "FICHIER1.DAT";
    }
    auto out = create_output_file(name, 0);
    show_status("Handling the floppy disk...", "Please wait");
    return out;
}

// A whole track: from the drive in one read, from a plain image as its sectors in logical order.
void read_ibm36_track(SectorSource source, const DiskGeometry& geometry, uint8_t head, uint8_t cylinder,
                      uint8_t* track) {
    if (source)
        read_sectors(source, (2u * cylinder + head) * geometry.sectors_per_track, geometry.sectors_per_track, track);
    else
        read_track(head, cylinder, track);
}

void read_ibm36(ReaderContext& context, const Ibm36Format& format) {
    // One whole track: 26 sectors of 512 bytes do not fit in less.
    std::vector<uint8_t> buffer = alloc_zeroed(static_cast<uint32_t>(format.sectors_per_track) * format.sector_size);
    DiskGeometry& geometry = context.disk.geometry;
    geometry = {format.sector_size, format.sectors_per_track, 2, CYLINDERS, 1, 0};
    SectorSource source = context.disk.open();
    auto out = open_ibm36_output(source);
    uint8_t* track = buffer.data();
    for (uint16_t c = 1; c < CYLINDERS; ++c)
        for (uint8_t h = 0; h < 2; ++h) {
            read_ibm36_track(source, geometry, h, static_cast<uint8_t>(c), track);
            for (uint16_t s = 0; s < format.sectors_per_track; ++s) {
                const uint8_t* sector = track + static_cast<size_t>(s) * format.sector_size;
                if (std::memcmp(sector, END_MARK, sizeof END_MARK) == 0) {
                    close_output_file(out);
                    return;
                }
                out->write(sector, format.sector_size);
            }
        }
    close_output_file(out);
}

}  // namespace

void read_ibm36_128(ReaderContext& context) { read_ibm36(context, IBM36_128); }
void read_ibm36_256(ReaderContext& context) { read_ibm36(context, IBM36_256); }
void read_ibm36_512(ReaderContext& context) { read_ibm36(context, IBM36_512); }
void read_ibm36_1024(ReaderContext& context) { read_ibm36(context, IBM36_1024); }

namespace {

bool ebcdic_letter(uint8_t c) { return (c >= 0xC1 && c <= 0xC9) || (c >= 0xD1 && c <= 0xD9) || (c >= 0xE2 && c <= 0xE9); }
bool ebcdic_digit(uint8_t c) { return c >= 0xF0 && c <= 0xF9; }

// The label sector names the diskette in EBCDIC letters and digits, blank-padded.
Evidence probe_ibm36(const ProbeImage& image, const Ibm36Format& format) {
    const uint8_t* label = image.at(static_cast<uint64_t>(LABEL_SECTOR) * format.sector_size, format.sector_size);
    if (!label || !ebcdic_letter(label[0])) return {};
    bool varied = false;
    for (size_t i = 1; i < LABEL_NAME; ++i) {
        // A shorter name ends with 00h bytes, where the reader stops translating it.
        if (label[i] == 0) {
            for (size_t k = i; k < LABEL_NAME; ++k)
                if (label[k] != 0) return {};
            varied = true;
            break;
        }
        if (!ebcdic_letter(label[i]) && !ebcdic_digit(label[i]) && label[i] != 0x40) return {};
        varied = varied || label[i] != label[0];
    }
    // A sector of one repeated byte (E5h fill reads as a row of V) names nothing; the rest
    // of a label is EBCDIC text too.
    if (!varied) return {};
    for (size_t i = LABEL_NAME; i < 80 && i < format.sector_size; ++i)
        if (label[i] < 0x40 || label[i] == 0xFF) return {};
    return {PROBE_STRUCTURE - 2 * PROBE_HINT, "an EBCDIC diskette label"};
}

}  // namespace

Evidence probe_ibm36_128(const ProbeImage& image) { return probe_ibm36(image, IBM36_128); }
Evidence probe_ibm36_256(const ProbeImage& image) { return probe_ibm36(image, IBM36_256); }
Evidence probe_ibm36_512(const ProbeImage& image) { return probe_ibm36(image, IBM36_512); }
Evidence probe_ibm36_1024(const ProbeImage& image) { return probe_ibm36(image, IBM36_1024); }

namespace {

const FormatDefinition ROWS[] = {
    {.code = 126, .name = "IBM 36/128", .description = "2771260 - 5,25\" floppy disks, 96 tpi, 1 MB. 128 bytes/sector.", .extension = "", .controller = {.media_state = 0x15}, .read = read_ibm36_128, .probe = probe_ibm36_128},
    {.code = 127, .name = "IBM 36/256", .description = "2771261 -  5,25\" floppy disks, 96 tpi, 1 MB. 256 bytes/sector.", .extension = "", .controller = {.media_state = 0x15}, .read = read_ibm36_256, .probe = probe_ibm36_256},
    {.code = 128, .name = "IBM 36/512", .description = "2771262 -  5,25\" floppy disks, 96 tpi, 1 MB. 512 bytes/sector.", .extension = "", .controller = {.media_state = 0x15}, .read = read_ibm36_512, .probe = probe_ibm36_512},
    {.code = 129, .name = "IBM 36/1024", .description = "2771083 -  5,25\" floppy disks, 96 tpi, 1 MB. 1024 bytes/sector.", .extension = "", .controller = {.media_state = 0x15}, .read = read_ibm36_1024, .probe = probe_ibm36_1024},
};

}  // namespace

FormatRows ibm36_formats() { return ROWS; }
