// What a parse of a disk finds: each file with where its bytes lie, the sectors of the
// disk's own structure, and how sure the parse is that the disk is of its format. One
// listing feeds the extraction (extract_listing) and the identification (its evidence).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk_view.h"
#include "disk/probe.h"
#include "files/output_sink.h"
#include "files/reader_kit.h"

// length bytes of the disk from byte offset in logical sector order: a sector, part of one,
// or a run of sectors.
struct FilePiece {
    uint64_t offset = 0;
    uint32_t length = 0;
};

struct ListedFile {
    std::string name;  // the output name as the format builds it, code page 437
    // The extension the file gets: the format's, none (the name as built), or the one given.
    OutputFile::Extension extension = OutputFile::Extension::entry;
    const char* given_extension = nullptr;  // when not null, in place of the rule above
    std::vector<uint8_t> stored_name;       // the name's bytes as the disk holds them
    bool written = true;  // false: counted and named, not written (a system's program files)
    uint64_t size = 0;
    std::vector<FilePiece> pieces;  // in file order; their lengths add up to size
    std::optional<std::time_t> modified;  // where the format keeps a date the file gets

    // length more bytes of the file at offset: joined to the last piece where they follow it.
    void add_piece(uint64_t offset, uint32_t length) {
        if (!pieces.empty() && pieces.back().offset + pieces.back().length == offset &&
            pieces.back().length <= UINT32_MAX - length)
            pieces.back().length += length;
        else
            pieces.push_back({offset, length});
        size += length;
    }
};

// Adds length bytes from offset to the end of the file (nothing for none): joined to its last
// piece where they follow on from it, so that a file of consecutive sectors is one piece.
inline void add_piece(ListedFile& file, uint64_t offset, uint32_t length) {
    if (length == 0) return;
    if (!file.pieces.empty()) {
        FilePiece& last = file.pieces.back();
        if (last.offset + last.length == offset && last.length <= UINT32_MAX - length) {
            last.length += length;
            file.size += length;
            return;
        }
    }
    file.pieces.push_back({offset, length});
    file.size += length;
}

struct Listing {
    std::vector<ListedFile> files;
    std::vector<FilePiece> structure;  // the directory, labels, maps the parse read
    Evidence found;                    // score 0: nothing of the format was found
};

// Each file of the listing into the sink, its pieces read from the disk in order, while the
// file is open (a sector that fails is charged to it): files made as a reader makes them
// (counted, shown, never over an existing file).
void extract_listing(const Listing& listing, DiskView& disk, OutputSink& sink);
