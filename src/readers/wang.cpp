// Wang office systems. OIS/VS disks are read from the drive in 256-byte records (two to a
// 512-byte sector, or one to a 256-byte sector), along a sequential chain of documents or
// through an index. WOA 2.2 disks are copied (side 0 only) into an image, which is then
// scanned for document headers, each followed by its list of extents.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "disk/sectors.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/copies.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

constexpr size_t WANG_RECORD = 256;
constexpr uint16_t WANG_TRACKS = 40;
constexpr size_t WANG_WORK_AREA = 512;  // in the reader's buffer, after the sector

// Blocks may go out again (documents that share them each keep them), but in all only as
// many repeats as the disk has blocks: hostile lists cannot write the disk over and over.
class WangLedger {
public:
    explicit WangLedger(size_t blocks) : written_(blocks), repeats_left_(blocks) {}
    bool take(size_t block) {
        if (written_.visit(block)) return true;
        if (block >= written_.size() || repeats_left_ == 0) return false;
        --repeats_left_;
        return true;
    }

private:
    VisitedSet written_;
    size_t repeats_left_;
};

// Four BCD digits (0x30 + nibble: nibbles above 9 give ":" to "?") and the document letter.
std::string wang_document_name(const uint8_t* number, uint8_t letter) {
    std::string name;
    for (int i = 0; i < 2; ++i) {
        name += static_cast<char>(0x30 + (number[i] >> 4));
        name += static_cast<char>(0x30 + (number[i] & 0x0F));
    }
    name += static_cast<char>(letter);
    return name;
}

// ---------------------------------------------------------------------------------------
// OIS/VS

struct OisDisk {
    uint16_t sector_size;
    uint16_t sectors_per_track;
    uint8_t first_id;
};

// The status of sector id of cylinder 0, head 0, read at the size.
uint8_t read_ois_probe(DiskParameterTable& parameters, uint8_t drive, uint16_t size, uint16_t per_track, uint8_t id,
                       uint8_t* buffer) {
    DiskParameterTable table = parameters;
    parameters.bytes[3] = size == 512 ? 2 : 1;
    parameters.bytes[4] = static_cast<uint8_t>(per_track);
    uint8_t status = bios_disk(BIOS_READ, drive, 0, 0, id, 1, buffer);
    parameters = table;
    return status;
}

// Waits for the disk and finds what it is: 512 or 256-byte sectors, ids from 0 or from 1.
// A sector 0 that does not read is not yet a disk of 256-byte sectors: a disk of 512-byte
// sectors may number them from 1, or have a bad first sector.
OisDisk find_ois_disk(DiskParameterTable& parameters, uint8_t drive, uint8_t* buffer) {
    FrameworkRead probing;  // the ids that are not there are no damage
    for (int pass = 1;; ++pass) {
        reset_drive(drive);
        poll_break();
        if (pass == 10) fatal_error("Controller initialisation error.");
        for (uint16_t size : {uint16_t{512}, uint16_t{256}}) {
            const uint16_t per_track = size == 512 ? 9 : 16;
            auto probe = [&](uint8_t id) { return read_ois_probe(parameters, drive, size, per_track, id, buffer); };
            // Ids 1 and 2 are on the track whether it is numbered from 0 or from 1: they
            // tell the size. A track numbered from 1 has no id 0 and has the id per_track.
            if (probe(1) != DISK_OK && probe(2) != DISK_OK) continue;
            auto there = [](uint8_t status) { return status == DISK_OK || status == DISK_CRC_ERROR; };
            bool from_1 = !there(probe(0)) && there(probe(static_cast<uint8_t>(per_track)));
            return {size, per_track, static_cast<uint8_t>(from_1 ? 1 : 0)};
        }
    }
}

// The records of the disk in order, read from the drive a sector at a time.
class OisRecords {
public:
    OisRecords(const DiskGeometry& geometry, uint8_t* sector)
        : sector_(sector), per_sector_(static_cast<uint32_t>(geometry.sector_size / WANG_RECORD)),
          count_(static_cast<uint32_t>(geometry.sectors_per_track) * geometry.heads * geometry.tracks * per_sector_) {}
    uint32_t count() const { return count_; }
    const uint8_t* record(uint32_t r) {
        uint32_t s = r / per_sector_;
        if (s != loaded_) {
            read_sector_zeroed(nullptr, s, sector_);
            loaded_ = s;
        }
        return sector_ + (r % per_sector_) * WANG_RECORD;
    }

private:
    uint8_t* sector_;
    uint32_t per_sector_;
    uint32_t count_;
    uint32_t loaded_ = UINT32_MAX;
};

bool last_data_record(const uint8_t* record) { return record[0] == 0 && record[1] == 0; }

// Header record, then its records up to the one marked 41h; the next header follows it.
// Records marked FFh carry nothing; after the last data record (bytes 0 and 1 zero) nothing
// more is written. The disk's end ends the document and the disk.
void read_ois_sequential(OutputSink& output, OisRecords& records) {
    uint32_t r = 0;
    while (r < records.count()) {
        const uint8_t* header = records.record(r++);
        if (header[6] == 0) return;
        OutputFile out(output, wang_document_name(header + 4, header[6]));
        bool writing = true;
        while (r < records.count()) {
            const uint8_t* record = records.record(r++);
            if (record[3] != 0xFF && writing) out.write(record, WANG_RECORD);
            if (last_data_record(record)) writing = false;
            if (record[3] == 0x41) break;
        }
        out.finish();
    }
}

constexpr size_t OIS_INDEX_ENTRIES = 42;
constexpr size_t OIS_INDEX_ENTRY = 6;

// The index in the second half of sector 1: each entry a document of consecutive sectors.
void read_ois_indexed(ReaderContext& context, uint8_t* sector, uint8_t* index) {
    const DiskGeometry& g = context.disk.geometry;
    const uint32_t sectors = static_cast<uint32_t>(g.sectors_per_track) * g.heads * WANG_TRACKS;
    std::memcpy(index, sector + WANG_RECORD, WANG_RECORD);
    WangLedger ledger(sectors);
    for (size_t i = 0; i < OIS_INDEX_ENTRIES; ++i) {
        const uint8_t* entry = index + i * OIS_INDEX_ENTRY;
        if (entry[2] == 0) return;
        OutputFile out(context.output, wang_document_name(entry, entry[2]));
        // Signed halves of the position, counted in records from sector 1.
        int first = (static_cast<int8_t>(entry[3]) * 16 + static_cast<int8_t>(entry[4])) / 2 + 1;
        for (int64_t s = first; s >= 0 && s < sectors && ledger.take(static_cast<size_t>(s)); ++s) {
            read_sector_zeroed(nullptr, static_cast<uint32_t>(s), sector);
            out.write(sector, WANG_RECORD);
            if (last_data_record(sector)) break;
            out.write(sector + WANG_RECORD, WANG_RECORD);
            if (last_data_record(sector + WANG_RECORD)) break;
        }
        out.finish();
    }
}

// ---------------------------------------------------------------------------------------
// WOA 2.2

constexpr uint32_t WOA_BLOCK = 512;
constexpr uint32_t WOA_SIDE_BLOCKS = 40 * 9;  // an image of side 0, as this reader makes it
constexpr size_t WOA_MAX_EXTENTS = 124;

// The blocks of a WOA image: side 0 only, or side 0 of an image of both sides (tracks of
// 9 sectors, side 0 and side 1 of each cylinder in turn).
class WoaImage {
public:
    WoaImage(const DiskGeometry& geometry, FileStream& image) : geometry_(geometry), image_(image), size_(image.size()) {
        both_sides_ = size_ > static_cast<uint64_t>(WOA_SIDE_BLOCKS) * WOA_BLOCK;
        if (both_sides_)
            while (blocks_ < WOA_SIDE_BLOCKS && offset(blocks_) < size_) ++blocks_;
        else
            blocks_ = static_cast<uint32_t>((size_ + WOA_BLOCK - 1) / WOA_BLOCK);
    }
    uint32_t blocks() const { return blocks_; }
    // Block k into buffer (zeros where the image ends); the bytes the image holds of it.
    size_t read(uint32_t k, uint8_t* buffer) { return read_image_bytes(geometry_, image_, offset(k), buffer, WOA_BLOCK); }

private:
    uint64_t offset(uint32_t k) const {
        uint64_t sector = both_sides_ ? (k / 9) * 18ull + k % 9 : k;
        return sector * WOA_BLOCK;
    }
    const DiskGeometry& geometry_;
    FileStream& image_;
    uint64_t size_;
    bool both_sides_ = false;
    uint32_t blocks_ = 0;
};

bool woa_header(const uint8_t* block) { return block[0] == 0xFF && block[1] == 0x00 && block[4] == 0xFF; }

// Side 0 of the disk, sector by sector, five tries each; a sector that gives nothing is
// zeros, as in every copy of a disk, one with a data error the bytes it delivered.
void dump_woa_side_0(FileStream& copy, uint8_t* buffer) {
    const uint8_t drive = current_drive();
    for (uint8_t cylinder = 0; cylinder < WANG_TRACKS; ++cylinder)
        for (uint8_t id = 1; id <= 9; ++id) {
            poll_break();
            uint8_t status = DISK_OK;
            for (int tries = 0; tries < 5; ++tries) {
                status = bios_disk(BIOS_READ, drive, 0, cylinder, id, 1, buffer);
                if (status == DISK_OK) break;
                reset_drive(drive);
            }
            if (status != DISK_OK) {
                beep();
                if (status != DISK_CRC_ERROR) std::memset(buffer, 0, WOA_BLOCK);
            }
            copy.write(buffer, WOA_BLOCK);
        }
    copy.flush();
    copy.rewind();
}

// The user's image as it is, or a copy of side 0 of the floppy (or of a container image)
// in a work file that the run loop removes.
FileStream& open_woa_image(Disk& disk, uint8_t* buffer) {
    settle_image();
    if (disk.from_image) {
        disk.source = open_file(disk.image_name, "r+b");
    } else {
        std::string name = disk.image_name.empty() ? std::string("DISK.DSQ") : disk.image_name;
        auto copy = create_work_file(name);
        disk.image_name = name;
        dump_woa_side_0(*copy, buffer);
        disk.source = std::move(copy);
    }
    return *disk.source;
}

}  // namespace

void read_wang_ois(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(768);
    uint8_t* sector = buffer.data();
    uint8_t* work = sector + WANG_WORK_AREA;
    context.file_number = 0;
    const uint8_t drive = current_drive();
    context.disk.geometry = {512, 9, 2, WANG_TRACKS, 1, 0};
    OisDisk disk = find_ois_disk(context.disk.parameters, drive, sector);
    context.disk.geometry = {disk.sector_size, disk.sectors_per_track, 2, WANG_TRACKS, disk.first_id, 0};

    if (disk.sector_size == 256) {
        install_parameter_table();
        fill_parameter_table();
        open_work_window("Handling diskette :", nullptr, "Extracting files :");
        OisRecords records(context.disk.geometry, sector);
        read_ois_sequential(context.output, records);
        return;
    }

    // The BIOS's own table, but for 512-byte sectors whatever an earlier disk left in it.
    context.disk.parameters.bytes[3] = 2;
    read_sector_zeroed(nullptr, 0, sector);
    std::string label;
    for (size_t i = 3; i < 512 && label.size() < 255 && sector[i] != 0; ++i) label += static_cast<char>(sector[i]);
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");
    read_sector_zeroed(nullptr, 1, sector);
    if (sector[0] == 0xFF) {
        read_ois_indexed(context, sector, work);
        return;
    }
    OisRecords records(context.disk.geometry, sector);
    read_ois_sequential(context.output, records);
}

void read_wang_woa(ReaderContext& context) {
    std::vector<uint8_t> buffer = alloc_zeroed(1024);
    uint8_t* block = buffer.data();
    uint8_t* extents = block + WOA_BLOCK;
    context.disk.geometry = {512, 9, 2, WANG_TRACKS, 1, 0};
    context.file_number = 0;
    WoaImage image(context.disk.geometry, open_woa_image(context.disk, block));
    show_status("Handling the floppy disk...", "Please wait");

    image.read(0, block);
    std::string label;
    for (size_t i = 20; i < WOA_BLOCK && block[i] != 0; ++i) label += static_cast<char>(block[i]);
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");

    // Every block is looked at as a header, those inside documents too.
    WangLedger ledger(image.blocks());
    const auto disk_digit = static_cast<char>(static_cast<uint8_t>(0x30 + context.disk.number));
    for (uint32_t k = 1; k < image.blocks(); ++k) {
        image.read(k, block);
        if (!woa_header(block)) continue;
        std::string name = std::string("D") + disk_digit + "F" + std::to_string(context.file_number + 1);
        OutputFile out(context.output, name);
        if (k + 1 < image.blocks()) {
            image.read(k + 1, extents);
            uint8_t stored = extents[8];
            size_t count = (stored == 0 || stored > 0x7F) ? 0 : std::min<size_t>(stored - 1u, WOA_MAX_EXTENTS);
            bool ended = false;
            for (size_t i = 0; i < count && !ended; ++i) {
                const uint8_t* extent = extents + 16 + 4 * i;
                uint32_t from = k + extent[0];
                for (uint32_t b = from; b < from + extent[3] && b < image.blocks(); ++b) {
                    if (!ledger.take(b)) {
                        ended = true;
                        break;
                    }
                    size_t got = image.read(b, block);
                    out.write(block, got);
                }
            }
        }
        out.finish();
    }
}

namespace {

bool wang_bcd(uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0x0F) <= 9; }
bool wang_letter(uint8_t c) { return c > 0x20 && c < 0x7F; }

// The sequential chain: each header's letter printable (its number may hold any nibble,
// named as the reader names it), its 41h record found, and the chain closed by a header of
// letter 0 (text and other data give printable letters and 41h marks by chance, but seldom
// close a chain).
Evidence probe_ois_sequential(const ProbeImage& image) {
    const uint64_t records = image.size() / WANG_RECORD;
    int valid = 0, invalid = 0;
    uint64_t r = 0;
    for (int documents = 0; documents < 64 && r < records; ++documents) {
        const uint8_t* header = image.at(r++ * WANG_RECORD, WANG_RECORD);
        if (header[6] == 0)
            return entries_evidence(valid, invalid, "a Wang OIS chain of " + counted(valid, "document", "documents"));
        bool ended = false;
        for (; r < records && !ended; ++r) ended = image.at(r * WANG_RECORD, WANG_RECORD)[3] == 0x41;
        if (!ended) break;
        wang_letter(header[6]) ? ++valid : ++invalid;
    }
    return {};
}

// The index in the second half of sector 1: numbers in BCD, letters printable.
Evidence probe_ois_index(const ProbeImage& image) {
    const uint8_t* index = image.at(512 + WANG_RECORD, WANG_RECORD);
    if (!index) return {};
    int valid = 0, invalid = 0;
    for (size_t i = 0; i < OIS_INDEX_ENTRIES; ++i) {
        const uint8_t* entry = index + i * OIS_INDEX_ENTRY;
        if (entry[2] == 0) break;
        wang_bcd(entry[0]) && wang_bcd(entry[1]) && wang_letter(entry[2]) ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "a Wang OIS index of " + counted(valid, "document", "documents"));
}

}  // namespace

// A disk of 256-byte sectors (320 KB, or a container measured so) is read along its chain
// only; one of 512-byte sectors has an index when sector 1 begins with FFh.
Evidence probe_wang_ois(const ProbeImage& image) {
    const bool small_sectors = image.container ? !image.measured_code.empty() && image.measured_code.back() == '1'
                                               : image.size() == 40 * 2 * 16 * WANG_RECORD;
    const uint8_t* sector_1 = image.at(512, 1);
    if (!small_sectors && sector_1 && sector_1[0] == 0xFF) return probe_ois_index(image);
    return probe_ois_sequential(image);
}

// Document headers in the blocks the reader scans, the extents of each (when it lists any)
// beginning after it within the image.
Evidence probe_wang_woa(const ProbeImage& image) {
    const bool both_sides = image.size() > uint64_t{WOA_SIDE_BLOCKS} * WOA_BLOCK;
    auto block = [&](uint32_t k) {
        uint64_t sector = both_sides ? (k / 9) * 18ull + k % 9 : k;
        return image.at(sector * WOA_BLOCK, WOA_BLOCK);
    };
    uint32_t blocks = 0;
    while (blocks < WOA_SIDE_BLOCKS && block(blocks)) ++blocks;
    int valid = 0, invalid = 0;
    for (uint32_t k = 1; k < blocks; ++k) {
        const uint8_t* header = block(k);
        if (!woa_header(header)) continue;
        const uint8_t* extents = k + 1 < blocks ? block(k + 1) : nullptr;
        const size_t listed = extents && extents[8] > 0 && extents[8] <= WOA_MAX_EXTENTS + 1u ? extents[8] - 1u : 0;
        bool ok = true;
        for (size_t i = 0; ok && i < listed; ++i) {
            const uint8_t* extent = extents + 16 + 4 * i;
            ok = extent[0] > 0 && k + extent[0] < blocks;
        }
        ok ? ++valid : ++invalid;
    }
    return entries_evidence(valid, invalid, "Wang WOA headers of " + counted(valid, "document", "documents"));
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_201[] =
    ".PP\n"
    "Wang OIS/VS reads the drive only (a floppy, or a container image given with \\-\\-image; a plain image ends with \\(dqController initialisation error.\\(dq).\n"
    "Whether the disk has 512 or 256\\-byte sectors, numbered from 0 or 1, is read from the ids of its first track.\n"
    "Wang WOA 2.2 copies side 0 of the floppy (or of a container image) into DISK.DSQ; an image file is read as it is, and one of both sides (368640 bytes) is read on its side 0 only.\n";

const FormatDefinition ROWS[] = {
    {.code = 201, .name = "Wang OIS/VS", .description = "2401092 - 5,25\" floppy disks (360/320 KB), with random/sequential access.", .extension = "WNG", .geometries = {"2401092", "2400092", "2401161", "2400161"}, .read = read_wang_ois, .probe = probe_wang_ois, .notes = NOTES_201},
    {.code = 202, .name = "Wang WOA 2.2", .description = "2401092 - 5,25\" floppy disk (360 KB), dedicated word processor.", .extension = "WOA", .geometries = {"2401092", "1401092"}, .read = read_wang_woa, .probe = probe_wang_woa},
};

}  // namespace

FormatRows wang_formats() { return ROWS; }
