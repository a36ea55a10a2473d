// Textor 2/3: every document of a disk lives in two MS-DOS files, an index of 64-byte slots
// and a container of 128-byte records chained by record numbers.
#include <optional>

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

constexpr size_t TEXTOR_INDEX_HEADER = 128;
constexpr size_t TEXTOR_SLOT_SIZE = 64;
constexpr size_t TEXTOR_SLOT_NAME = 8;  // the name field: 56 bytes from here
constexpr size_t TEXTOR_NAME_FIELD = 56;
constexpr size_t TEXTOR_RECORD_SIZE = 128;
constexpr size_t TEXTOR_RECORD_DATA = 126;  // after the 2-byte next-record number

// Asks for a file name; Enter keeps the proposed one, cancelling ends the program.
void ask_textor_file(const char* prompt, std::string& name, const char* proposed) {
    name = proposed;
    if (!edit_line(prompt, name, 79, PATH_CHARACTERS)) exit_program(0);
    if (name.empty()) name = proposed;
}

// Writes a document's chain of records. Numbers run from 1; a number of 0 names no record,
// one past the container or one already written (a loop) ends the document.
// The next-record number is signed: a negative one names no record either.
void copy_textor_chain(FileStream& container, int16_t first, OutputFile& out) {
    walk_record_chain(container, TEXTOR_RECORD_SIZE, true, first, [&](const uint8_t* record) -> int64_t {
        out.write(record + 2, TEXTOR_RECORD_DATA);
        return static_cast<int16_t>(le16(record));
    });
}

const NameRule TEXTOR_NAME = {.set = NameRule::Set::letters_digits, .max_length = 8, .fallback = "NONAME",
                              .zero = NameRule::Zero::ends_name};
const NameRule TEXTOR_WHOLE_NAME = {.set = NameRule::Set::as_stored, .zero = NameRule::Zero::ends_name};

}  // namespace

void read_textor(ReaderContext& context) {
    uint8_t slot[TEXTOR_SLOT_SIZE] = {};
    // The image, if any, stays the disk in the drive while image_name names the container.
    std::optional<DriveImage> disk;
    if (context.disk.from_image) disk.emplace(context.disk.image_name);

    ask_textor_file("Index file             : ", context.disk.scratch_name, "TEXTOR.TEX");
    auto index = open_file(context.disk.scratch_name, "r+b");
    ask_textor_file("Container file         : ", context.disk.image_name, "TEXTOR.LIG");
    context.disk.source = open_file(context.disk.image_name, "r+b");
    FileStream& container = *context.disk.source;

    show_status("Handling the container file...", "Please wait");
    open_work_window("Handling diskette :", nullptr, "Extracting files :");

    index->seek(TEXTOR_INDEX_HEADER);
    while (index->read(slot, TEXTOR_SLOT_SIZE) == TEXTOR_SLOT_SIZE) {
        auto first = static_cast<int16_t>(le16(slot));
        if (first <= 0) continue;  // an empty slot
        const uint8_t* field = slot + TEXTOR_SLOT_NAME;
        OutputFile out(context.output, build_name(field, TEXTOR_NAME_FIELD, TEXTOR_NAME));
        write_name_record(out.stream(), build_name(field, TEXTOR_NAME_FIELD, TEXTOR_WHOLE_NAME));
        copy_textor_chain(container, first, out);
        out.finish();
    }
}

// A DOS disk holding the index and container files under the names the prompts propose.
Evidence probe_textor(const ProbeImage& image) {
    bool index = false, container = false;
    for (const auto& name : boot_root_names(image)) {
        index = index || name == "TEXTOR  TEX";
        container = container || name == "TEXTOR  LIG";
    }
    if (!index || !container) return {};
    // Any DOS geometry will do, so no size or measured geometry adds to this: it alone must
    // outweigh the DOS entry's whole evidence.
    return {2 * PROBE_STRUCTURE + 2 * PROBE_HINT, "a DOS disk holding TEXTOR.TEX and TEXTOR.LIG"};
}

namespace {

const FormatDefinition ROWS[] = {
    {.code = 501, .name = "Textor 2/3", .description = "MS-DOS floppy disk with files managed in a container.", .extension = "TR3", .read = read_textor, .probe = probe_textor},
};

}  // namespace

FormatRows textor_formats() { return ROWS; }
