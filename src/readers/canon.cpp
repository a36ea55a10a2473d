// Canon office machines on MS-DOS disks: the AP series keeps documents in container files
// of chained records listed by an index file; Can.Writer keeps a ROOT file and one
// EWP-0000.nnn file per document. AP81 disks are first copied off with our own FAT reading.
#include <cstring>
#include <optional>
#include <vector>

#include "disk/bios_diskette.h"
#include "disk/sectors.h"
#include "files/dos_drive.h"
#include "files/fat12.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

constexpr size_t CANON_INDEX_RECORD = 64;
constexpr size_t CANON_TITLE = 1;       // AP 150: pages of one document share it
constexpr size_t CANON_NAME = 11;
constexpr size_t CANON_NAME_FIELD = 10;
constexpr size_t CANON_CONTAINER = 51;  // 8 + 3 characters, blank-padded
constexpr size_t CANON_FIRST_RECORD = 62;
constexpr size_t CANON_TEXT = 8;        // text of a container record starts here
constexpr uint16_t CANON_CHAIN_END = 0xFFFF;

// How an AP machine lays out its container records.
struct CanonContainerFormat {
    uint16_t record_size;
    bool count_is_word;  // 512-byte records: a 16-bit count at 2; 128-byte: one byte at 3
};

//                                        size  word count
const CanonContainerFormat CANON_AP89   = {512, true};
const CanonContainerFormat CANON_AP4100 = {128, false};

const NameRule CANON_DOCUMENT_NAME = {.set = NameRule::Set::letters_digits, .max_length = 8, .fallback = "NONAME",
                                      .zero = NameRule::Zero::dropped};
const NameRule CANON_CONTAINER_NAME = {.set = NameRule::Set::letters_digits, .zero = NameRule::Zero::dropped};

// The output file of a document named by field, with the entry's extension.
OutputFile canon_output(OutputSink& output, const uint8_t* field) {
    return OutputFile(output, build_name(field, CANON_NAME_FIELD, CANON_DOCUMENT_NAME));
}

std::string canon_container_name(const uint8_t* record) {
    return build_8_3_name(record + CANON_CONTAINER, CANON_CONTAINER_NAME, CANON_CONTAINER_NAME);
}

// Appends a document's chain. Records number from 1; a record outside the container, or
// one already taken (a loop), ends the chain. A count never reaches past the record.
void copy_canon_chain(FileStream& container, const CanonContainerFormat& format, uint16_t first, OutputFile& out) {
    walk_record_chain(container, format.record_size, false, first == CANON_CHAIN_END ? 0 : first,
                      [&](const uint8_t* record) -> int64_t {
                          if (record[0] == 'T' && record[1] == 'X') {
                              size_t count = format.count_is_word ? le16(record + 2) : record[3];
                              size_t room = format.record_size - CANON_TEXT;
                              out.write(record + CANON_TEXT, count < room ? count : room);
                          }
                          uint16_t next = le16(record + 6);
                          return next == CANON_CHAIN_END ? 0 : next;
                      });
}

// The containers that index records name, opened once each in turn.
class CanonContainers {
public:
    CanonContainers(Disk& disk, std::string index_drive) : disk_(disk), index_drive_(std::move(index_drive)) {}
    // Uses this stream for every record (AP81: the copy made off the disk).
    CanonContainers(Disk& disk, std::unique_ptr<FileStream> fixed)
        : disk_(disk), open_(std::move(fixed)), fixed_(true) {}

    FileStream& for_record(const uint8_t* record) {
        if (fixed_) return *open_;
        disk_.scratch_name = canon_container_name(record);
        if (!open_ || disk_.scratch_name != open_name_) {
            open_.reset();
            open_name_ = disk_.scratch_name;
            // Looked for in the current directory; an index read off a disk finds its
            // container beside it when none is here.
            open_ = try_open_input(open_name_);
            if (!open_ && !index_drive_.empty()) open_ = try_open_input(index_drive_ + open_name_);
            if (!open_) report_open_error(open_name_);
        }
        return *open_;
    }

private:
    Disk& disk_;
    std::string index_drive_;
    std::unique_ptr<FileStream> open_;
    std::string open_name_;
    bool fixed_ = false;
};

std::string drive_of(const std::string& name) { return names_drive_file(name) ? name.substr(0, 2) : std::string(); }

void canon_container_walk(FileStream& index, const CanonContainerFormat& format, CanonContainers& containers,
                          OutputSink& output) {
    uint8_t record[CANON_INDEX_RECORD];
    while (index.read(record, sizeof record) == sizeof record) {
        FileStream& container = containers.for_record(record);
        OutputFile out = canon_output(output, record + CANON_NAME);
        copy_canon_chain(container, format, le16(record + CANON_FIRST_RECORD), out);
        out.finish();
    }
}

// Asks for the index (or takes the /F name from the command line); cancelling ends the run.
void open_canon_index(ReaderContext& context, bool always_ask, const char* characters) {
    Disk& disk = context.disk;
    if (always_ask || context.interactive || disk.image_name.empty()) {
        disk.image_name = "AP89.INX";
        if (!edit_line("Index file             : ", disk.image_name, 79, characters)) exit_program(0);
        if (disk.image_name.empty()) disk.image_name = "AP89.INX";
    }
    disk.source = open_file(disk.image_name, "r+b");
    show_status("Handling the floppy disk...", "Please wait");
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
}

void read_canon_ap(ReaderContext& context, const CanonContainerFormat& format) {
    open_canon_index(context, false, FILE_NAME_CHARACTERS);
    CanonContainers containers(context.disk, drive_of(context.disk.image_name));
    canon_container_walk(*context.disk.source, format, containers, context.output);
}

}  // namespace

void read_canon_ap89(ReaderContext& context) { read_canon_ap(context, CANON_AP89); }
void read_canon_ap4100(ReaderContext& context) { read_canon_ap(context, CANON_AP4100); }

void read_canon_ap150(ReaderContext& context) {
    open_canon_index(context, true, PATH_CHARACTERS);
    FileStream& index = *context.disk.source;
    std::vector<uint8_t> records(static_cast<size_t>(index.size()));
    records.resize(index.read_at(0, records.data(), records.size()));
    const size_t count = records.size() / CANON_INDEX_RECORD;
    if (count == 0) return;
    CanonContainers containers(context.disk, drive_of(context.disk.image_name));
    FileStream& container = containers.for_record(records.data());
    auto at = [&](size_t i) { return records.data() + i * CANON_INDEX_RECORD; };
    bool skipped = false;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* record = at(i);
        if (record[1] == 0 && skipped) break;  // a free record followed by an unused one: the end
        if (record[0] == 0 || record[1] == 0) {
            skipped = true;
            continue;
        }
        skipped = false;
        OutputFile out = canon_output(context.output, record + CANON_TITLE);
        // Every later page of the same title joins this document, once.
        for (size_t j = i; j < count && at(j)[1] != 0; ++j) {
            uint8_t* page = at(j);
            if (page[0] == 0 || std::memcmp(page + CANON_TITLE, record + CANON_TITLE, CANON_NAME_FIELD) != 0) continue;
            copy_canon_chain(container, CANON_AP4100, le16(page + CANON_FIRST_RECORD), out);
            if (j != i) page[0] = 0;
        }
        record[0] = 0;
        out.finish();
    }
}

void read_canon_ap81(ReaderContext& context) {
    std::vector<uint8_t> sectors = alloc_zeroed(7168);
    uint8_t* buffer = sectors.data();
    context.disk.geometry = {512, 8, 1, 40, 1, 0};
    SectorSource source = context.disk.open();
    show_status("Handling the container file...", "Please wait");
    uint8_t* fat = buffer + 1024;
    if (read_sector(source, 1, fat) != 0) fatal_error("Reading error from the medium.");
    if (fat[0] != 0xFE) fatal_error("Le format n'est pas celui sp\x82" "cifi\x82.");
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    uint8_t* directory = buffer + 1536;
    read_sectors(source, 3, 4, directory);
    const Fat12 table(std::vector<uint8_t>(fat, fat + 512), 1, 7, 320 - 7);
    // The index and the container are the first two entries; copied into work files that
    // this reader alone owns and the run loop removes.
    std::unique_ptr<FileStream> copies[2];
    for (int i = 0; i < 2; ++i) {
        const uint8_t* entry = directory + 32 * i;
        context.file_number = static_cast<int16_t>(i + 1);
        std::string name = make_dos_name(entry);
        copies[i] = create_work_file(name);
        show_output_name(name, context.file_number);
        table.extract_chain(source, entry, *copies[i]);
    }
    show_output_name("Handling the container file...", 0);
    CanonContainers containers(context.disk, std::move(copies[1]));
    canon_container_walk(*copies[0], CANON_AP4100, containers, context.output);
}

void read_canwriter(ReaderContext& context) {
    if (context.disk.drive == 255) {
        show_status("Load the disk (or hit F for a file).", "Type the letter for the drive (A or B).");
        for (;;) {
            int key = read_key();
            if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
            if (key == 27 || key == 3) exit_program(1);
            if (key == 'A' || key == 'B') {
                context.disk.drive = static_cast<uint8_t>(key - 'A');
                break;
            }
        }
    }
    const std::string drive = std::string(1, static_cast<char>('A' + current_drive())) + ":";
    auto root = open_file(drive + "ROOT", "r+b");
    root->seek(256);
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    uint8_t record[CANON_INDEX_RECORD];
    // A document of record n (from 1, after the header) is EWP-0000.nnn, nnn in base 32.
    for (uint16_t n = 1; root->read(record, sizeof record) == sizeof record; ++n) {
        if (record[1] != 18) continue;
        OutputFile out = canon_output(context.output, record + 2);
        std::string document = drive + "EWP-0000.";
        for (int i = 2; i >= 0; --i) document += BASE32_DIGITS[(n >> (5 * i)) & 31];
        auto in = open_file(document, "r+b");
        copy_bytes(*in, out.stream(), static_cast<uint32_t>(in->size()));
        out.finish();
    }
}

void read_canon_apxxx(ReaderContext& /*context*/) {}

// A DOS disk of 160 KB whose table begins with FEh, the index and the container its first entries.
Evidence probe_canon_ap81(const ProbeImage& image) {
    const FixedFatFormat layout = {.fat_first_sector = 1, .fat_sectors = 1, .directory_first_sector = 3,
                                   .directory_entries = 64, .sectors_per_cluster = 1, .first_data_sector = 7};
    const uint8_t* fat = image.at(512, 1);
    if (!fat || fat[0] != 0xFE) return {};
    return probe_fixed_fat(image, layout, 512, 320);
}

// Can.Writer keeps its documents' index in the file ROOT of a DOS disk.
Evidence probe_canwriter(const ProbeImage& image) {
    for (const auto& name : boot_root_names(image))
        if (name == "ROOT       ") return {2 * PROBE_STRUCTURE + PROBE_HINT, "a DOS disk holding ROOT"};
    return {};
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 303, .name = "Canon APxxx", .description = "2801092 - 3,5\" floppy disk. ?????????????****????????????.", .extension = "CAN", .kind = FormatKind::no_disk, .read = read_canon_apxxx, .geometry_why = "nothing to read"},
    {.code = 406, .name = "Canon AP81", .description = "1401082 - 3,5\" DOS floppy disks, SS, 160 KB.", .extension = "CAN", .controller = {.media_state = 0xB0}, .read = read_canon_ap81, .probe = probe_canon_ap81},
    {.code = 505, .name = "Canon AP 89", .description = "2801092 - MS-DOS 720 KB floppy disks with file container.", .extension = "CAN", .kind = FormatKind::no_disk, .read = read_canon_ap89, .geometry_why = "index and container files, not sectors"},
    {.code = 506, .name = "Canon AP 4100", .description = "1401092 - MS-DOS 3,5\" 180 KB floppy disks, with file container.", .extension = "CAN", .kind = FormatKind::no_disk, .read = read_canon_ap4100, .geometry_why = "index and container files, not sectors"},
    {.code = 507, .name = "Canon AP 150", .description = "1401092 - Idem AP4100, with title/pages ABCD, etc.", .extension = "CAN", .kind = FormatKind::no_disk, .read = read_canon_ap150, .geometry_why = "index and container files, not sectors"},
    {.code = 511, .name = "Can.Writer 1.05", .description = "2801152 - 5,25\" 1.2 MB MS-DOS floppy disk with special file managing.", .extension = "CWR", .read = read_canwriter, .probe = probe_canwriter, .sets_geometry = "none", .geometry_why = "files of the DOS disk, not sectors"},
};

}  // namespace

FormatRows canon_formats() { return ROWS; }
