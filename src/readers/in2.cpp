// IN2 (TEXTE2 text processor): no directory. The documents lie one after the other in one
// byte stream that runs track by track from the second track, 500 bytes a sector behind a
// 12-byte header, a track's sectors in a 2:1 interleave. The stream is written whole under
// the disk's label, then split: each document is a name ended by FEh and a text ended by an
// FBh that does not follow an FFh.
#include <cstring>
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "files/util.h"
#include "files/name_rule.h"
#include "files/reader_kit.h"
#include "core/report.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

namespace {

constexpr uint16_t IN2_SECTOR = 512;
constexpr uint16_t IN2_SECTORS_PER_TRACK = 16;
constexpr uint32_t IN2_SECTORS = 78u * 2 * IN2_SECTORS_PER_TRACK;
constexpr size_t IN2_HEADER = 12;
constexpr size_t IN2_DATA = IN2_SECTOR - IN2_HEADER;
constexpr size_t IN2_LABEL = 30;
constexpr size_t IN2_LABEL_END = 77;
constexpr size_t IN2_NAME_BYTES = 40;  // a document name is looked for in so many bytes at most
constexpr uint8_t IN2_NAME_END = 0xFE;
constexpr uint8_t IN2_TEXT_END = 0xFB;
constexpr uint8_t IN2_ESCAPE = 0xFF;  // before FBh: the FBh is text

bool in2_name_character(uint8_t c) { return is_name_character(c) && c != '-'; }

// The label's name characters but the dash, at most 8 of the first 40 bytes.
std::string in2_stream_name(const std::string& label) {
    std::string name;
    for (size_t i = 0; i < label.size() && i < IN2_NAME_BYTES && name.size() < 8; ++i)
        if (in2_name_character(static_cast<uint8_t>(label[i]))) name += label[i];
    return name.empty() ? std::string("_") : name;
}

// The stream from its place in the source: one track at a time up to a track beginning with
// "EOF", at the latest to the disk's end. track: room for a whole track.
std::vector<uint8_t> in2_stream(SectorSource source, uint8_t* track) {
    std::vector<uint8_t> stream;
    for (uint32_t first = IN2_SECTORS_PER_TRACK; first < IN2_SECTORS; first += IN2_SECTORS_PER_TRACK) {
        std::memset(track, 0, IN2_SECTORS_PER_TRACK * IN2_SECTOR);
        read_sectors(source, first, IN2_SECTORS_PER_TRACK, track);
        if (std::memcmp(track, "EOF", 3) == 0) break;
        for (uint32_t parity = 0; parity < 2; ++parity)
            for (uint32_t s = parity; s < IN2_SECTORS_PER_TRACK; s += 2) {
                const uint8_t* data = track + s * IN2_SECTOR + IN2_HEADER;
                stream.insert(stream.end(), data, data + IN2_DATA);
            }
    }
    return stream;
}

// Reads a document name at pos: the name characters (and 0 bytes, which end what is kept)
// up to the FEh. A name longer than 8 characters is cut, the rest of it read through its FEh
// so that none of it becomes text. Empty when the name has no character.
std::string in2_document_name(const std::vector<uint8_t>& stream, size_t& pos) {
    std::string taken;
    for (size_t read = 0; read < IN2_NAME_BYTES && pos < stream.size(); ++read) {
        uint8_t c = stream[pos++];
        if (c == IN2_NAME_END) break;
        if (taken.size() < 8 && (c == 0 || in2_name_character(c))) taken += static_cast<char>(c);
    }
    return taken.substr(0, taken.find('\0'));
}

void copy_in2_text(const std::vector<uint8_t>& stream, size_t& pos, OutputFile& out) {
    size_t start = pos;
    uint8_t previous = 0;
    while (pos < stream.size()) {
        uint8_t c = stream[pos];
        if (c == IN2_TEXT_END && previous != IN2_ESCAPE) {
            out.write(stream.data() + start, pos - start);
            ++pos;
            return;
        }
        previous = c;
        ++pos;
    }
    out.write(stream.data() + start, pos - start);
}

}  // namespace

void read_in2(ReaderContext& context) {
    // The label sector, then each track of the stream.
    std::vector<uint8_t> buffer = alloc_zeroed(8192);
    context.disk.geometry = {IN2_SECTOR, IN2_SECTORS_PER_TRACK, 2, 78, 0, 0};
    SectorSource source = context.disk.open();

    read_sector_zeroed(source, 0, buffer.data());
    buffer[IN2_LABEL_END] = 0;
    std::string label(reinterpret_cast<const char*>(buffer.data() + IN2_LABEL));
    trim_right(label);
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");

    OutputFile stream_file(context.output, in2_stream_name(label));
    const std::vector<uint8_t> stream = in2_stream(source, buffer.data());
    stream_file.write(stream.data(), stream.size());

    // The first two bytes are not part of any document; a name without a character (the
    // filler after the last document, or the stream's end) ends the splitting.
    size_t pos = 2;
    while (true) {
        std::string name = in2_document_name(stream, pos);
        if (name.empty()) {
            ++context.file_number;  // the last attempt counts too
            break;
        }
        OutputFile out(context.output, name);
        copy_in2_text(stream, pos, out);
        out.finish();
    }
    stream_file.finish();
}

// A label of text, and the stream's first document name (name characters) ended by its FEh,
// or the end mark of an empty stream.
Evidence probe_in2(const ProbeImage& image) {
    const uint8_t* label = image.at(IN2_LABEL, IN2_LABEL_END - IN2_LABEL);
    const uint8_t* track = image.at(static_cast<uint64_t>(IN2_SECTORS_PER_TRACK) * IN2_SECTOR, IN2_SECTOR);
    if (!label || !track) return {};
    for (size_t i = 0; i < IN2_LABEL_END - IN2_LABEL && label[i] != 0; ++i)
        if (label[i] < 0x20 || label[i] == 0x7F) return {};
    if (std::memcmp(track, "EOF", 3) == 0) return {PROBE_STRUCTURE - 2 * PROBE_HINT, "an IN2 label and an empty stream"};
    const uint8_t* stream = track + IN2_HEADER;
    size_t characters = 0;
    for (size_t pos = 2; pos < 2 + IN2_NAME_BYTES; ++pos) {
        if (stream[pos] == IN2_NAME_END) {
            if (characters == 0) return {};
            return {PROBE_STRUCTURE, "an IN2 label and document stream"};
        }
        if (in2_name_character(stream[pos])) ++characters;
        else if (stream[pos] != 0 && stream[pos] != ' ') return {};
    }
    return {};
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_111[] =
    ".TP\n"
    ".B IN2\n"
    "the whole document stream is written first, named after the disk label, then one file per document.\n"
    "A document name longer than 8 characters is cut, and the rest of it up to its FEh is not part of the text.\n";

const FormatDefinition ROWS[] = {
    {.code = 111, .name = "IN2", .description = "2770152 - 5,25\" IN2 floppy disk (Text processor TEXTE2).", .extension = "IN2", .geometries = {"2780162"}, .read = read_in2, .probe = probe_in2, .geometry_why = "16 sectors from id 0 on 78 cylinders, the code gives the highest id and cylinder", .notes = NOTES_111},
};

}  // namespace

FormatRows in2_formats() { return ROWS; }
