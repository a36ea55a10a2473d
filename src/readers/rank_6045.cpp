// Rank Xerox 6045 and Xerox Piano 3: 720 KB disks with a 12-bit allocation table of
// one-sector clusters (cluster k is sector k + 16) and a fixed main directory, but entries
// of their own kinds and data sectors that carry their own byte count.
#include <cstring>
#include <string>

#include "files/output_sink.h"
#include "disk/sectors.h"
#include "files/fat12.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint8_t KIND_END = 0x00;
constexpr uint8_t KIND_FILE = 0x01;
constexpr uint8_t KIND_SUBDIRECTORY = 0x0D;
constexpr uint8_t KIND_DELETED = 0xE5;
constexpr size_t PIANO_LABEL = 31;

std::string with_entry_extension(std::string name, const std::string& extension) {
    return set_extension(name, extension);
}

// Rank 6045: letters and digits of the 10-character name, a leading digit dropped.
std::string rank_6045_name(const uint8_t* entry, const std::string& extension) {
    const uint8_t* field = entry + 1;
    if (field[0] >= '0' && field[0] <= '9') ++field;
    const NameRule rule = {.set = NameRule::Set::letters_digits, .max_length = 8, .fallback = "_", .zero = NameRule::Zero::dropped};
    return with_entry_extension(build_name(field, 10, rule), extension);
}

EntryKind rank_6045_kind(const uint8_t* entry, bool in_subdirectory) {
    switch (entry[0]) {
        case KIND_FILE:
            // The main directory's document counter is a file of the system's own.
            if (!in_subdirectory && std::memcmp(entry + 1, "DOCNUMB", 7) == 0) return EntryKind::pass_over;
            return EntryKind::file;
        case KIND_SUBDIRECTORY: return EntryKind::subdirectory;
        // Only a subdirectory ends at a kind 0 entry; the main directory is read whole.
        case KIND_END: return in_subdirectory ? EntryKind::end : EntryKind::pass_over;
        default: return EntryKind::pass_over;
    }
}

EntryKind rank_6045_main_kind(const uint8_t* entry) { return rank_6045_kind(entry, false); }
EntryKind rank_6045_subdirectory_kind(const uint8_t* entry) { return rank_6045_kind(entry, true); }

// Piano 3: the kind byte is also the name's first character.
EntryKind piano_kind(const uint8_t* entry) {
    // Fill as a formatter left it (F6h on a blank disk) is no entry; zeros end the directory.
    if (entry[0] != KIND_END && is_fill(entry, 32)) return EntryKind::pass_over;
    switch (entry[0]) {
        case KIND_END: return EntryKind::end;
        case KIND_FILE:
        case KIND_DELETED: return EntryKind::pass_over;
        case KIND_SUBDIRECTORY: return EntryKind::subdirectory;
        default: return EntryKind::file;
    }
}

// NAME_CHARACTERS of the 8 + 3 field. Only a name part whose eight bytes are all kept is
// followed by a period, so that the system's extension replaces the one found (REPORT12TXT
// gives REPORT12); a shorter name part runs on into the extension's characters and gets
// the extension added (LETTER, two blanks and DOC gives LETTERDOC).
std::string piano_name(const uint8_t* entry, const std::string& extension) {
    NameRule rule = {.set = NameRule::Set::name_characters, .fallback = "_", .zero = NameRule::Zero::ends_name};
    if (build_name(entry, 8, rule).size() == 8) rule.period_after = 8;
    return with_entry_extension(build_name(entry, 11, rule), extension);
}

std::string piano_label(SectorSource source) {
    std::string boot(512, '\0');
    read_sector_zeroed(source, 0, reinterpret_cast<uint8_t*>(boot.data()));
    return boot.substr(PIANO_LABEL).c_str();
}

const CountedSectors RANK_6045_SECTORS = {4, 0x0FFF, 6};
const CountedSectors PIANO_SECTORS = {0, 0xFFFF, 2};

FixedFatFormat fat_row(const CountedSectors& counted) {
    FixedFatFormat row = {.fat_first_sector = 1, .fat_sectors = 5, .directory_first_sector = 11,
                          .directory_entries = 112, .sectors_per_cluster = 1, .first_data_sector = 18};
    row.counted = &counted;
    return row;
}

void read_rank_xerox(ReaderContext& context, const FixedFatFormat& format) {
    context.disk.geometry = {512, 9, 2, 80, 1, 0};
    walk_fixed_fat(context.disk.geometry, context.disk.open(), context.output, format);
}

}  // namespace

void read_rank_6045(ReaderContext& context) {
    FixedFatFormat format = fat_row(RANK_6045_SECTORS);
    format.name_of = rank_6045_name;
    format.kind_of = rank_6045_main_kind;
    format.subdirectory_kind_of = rank_6045_subdirectory_kind;
    read_rank_xerox(context, format);
}

void read_xerox_piano(ReaderContext& context) {
    FixedFatFormat format = fat_row(PIANO_SECTORS);
    format.name_of = piano_name;
    format.kind_of = piano_kind;
    format.disk_label = piano_label;
    read_rank_xerox(context, format);
}

namespace {

// The main directory read by the system's own kinds (a DOS reading would take the kind
// byte for a name character): a file or subdirectory is valid when its name is text and
// its first cluster lies on the disk and is taken in the table (a file may have none).
Evidence probe_rank_xerox(const ProbeImage& image, EntryKind (*kind_of)(const uint8_t*)) {
    const FixedFatFormat row = fat_row(RANK_6045_SECTORS);
    const uint8_t* fat = image.at(static_cast<uint64_t>(row.fat_first_sector) * 512, static_cast<size_t>(row.fat_sectors) * 512);
    const uint8_t* directory = image.at(static_cast<uint64_t>(row.directory_first_sector) * 512, row.directory_entries * 32u);
    if (!fat || !directory || image.size() < 1440u * 512) return {};
    const uint16_t last_cluster = 1440 - 16 - 1;
    int valid = 0;
    int invalid = 0;
    for (size_t i = 0; i < row.directory_entries; ++i) {
        const uint8_t* e = directory + i * 32;
        EntryKind kind = kind_of(e);
        if (kind == EntryKind::end) break;
        if (kind != EntryKind::file && kind != EntryKind::subdirectory) continue;
        bool text = true;
        for (size_t k = 1; k < 11 && e[k]; ++k) text = text && e[k] >= 0x20 && e[k] != 0x7F;
        const uint16_t cluster = le16(e + 26);
        const size_t at = cluster * 3u / 2u;
        const uint16_t next = cluster % 2 ? static_cast<uint16_t>(le16(fat + at) >> 4) : static_cast<uint16_t>(le16(fat + at) & 0xFFF);
        const bool chained = cluster >= 2 && cluster <= last_cluster && next != 0;
        (text && (chained || (cluster == 0 && kind == EntryKind::file)) ? valid : invalid)++;
    }
    return entries_evidence(valid, invalid, "a main directory of " + counted(valid, "valid entry", "valid entries"));
}

}  // namespace

Evidence probe_rank_6045(const ProbeImage& image) { return probe_rank_xerox(image, rank_6045_main_kind); }
Evidence probe_xerox_piano(const ProbeImage& image) { return probe_rank_xerox(image, piano_kind); }

namespace {

const FormatDefinition ROWS[] = {
    {.code = 310, .name = "Xerox Piano 3", .description = "2801092 - 3,5\" floppy disk, dedicated word processor.", .extension = "PIA", .controller = {.media_state = 0x97, .gap_length = 0x02}, .read = read_xerox_piano, .probe = probe_xerox_piano},
    {.code = 327, .name = "Rank 6045", .description = "2801092 - 3,5\" floppy disks, 720 KB. See also 6040", .extension = "RNK", .read = read_rank_6045, .probe = probe_rank_6045},
};

}  // namespace

FormatRows rank_6045_formats() { return ROWS; }
