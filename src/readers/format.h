// One catalogue entry: everything the program knows of a format, written once beside the
// reader that reads it. The catalogue (readers/catalogue.h) is the list of these rows.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk/bios_diskette.h"
#include "disk/probe.h"
#include "files/listing.h"

struct ReaderContext;
using FormatRead = void (*)(ReaderContext& context);
// What the format finds on a disk, its files with where their bytes lie (files/listing.h).
using FormatParse = Listing (*)(DiskView& disk);

enum class FormatKind : uint8_t {
    reads_disk,  // reads the disk in the drive or an image of it
    raw_copy,    // copies the disk's sectors: fits any disk of its geometry, reads no plain image
    no_disk,     // reads no disk: it does nothing, or reads files named at its prompts
};

// A geometry as the catalogue writes it: S tt F ss Z (sides, tracks, first sector id,
// sectors a track, size code).
using GeometryCode = const char*;

struct FormatDefinition {
    int16_t code = 0;                    // table * 100 + entry: 516
    const char* name = nullptr;          // menu grid text, code page 437, at most 19 characters
    const char* description = nullptr;   // the catalogue's line: its geometry code first where it has one
    const char* extension = nullptr;     // output extension; empty: the reader makes its own
    ControllerSettings controller = {};  // what the floppy controller is set to for the disk
    FormatKind kind = FormatKind::reads_disk;
    // The geometries of the images the reader takes where they are not just the code its
    // description begins with, the one the size is shown against first (image_geometries).
    std::array<GeometryCode, 4> geometries = {};
    // The reader takes the geometry from the disk itself (a boot sector): its probe judges
    // the size, and no geometry of the row does.
    bool geometry_from_disk = false;
    FormatRead read = nullptr;
    FormatProbe probe = nullptr;  // null: judged by its geometry alone
    FormatParse parse = nullptr;  // null: the reader writes as it reads, no listing first
    // The geometry the reader sets where it is not its first image geometry ("none": it
    // sets none); null: it sets its first.
    GeometryCode sets_geometry = nullptr;
    // Why the geometry the reader sets is not its description's code, where it is not.
    const char* geometry_why = nullptr;
    bool folder_disks = false;    // a disk may come as a folder of its files (a backup set)
    const char* notes = nullptr;  // for the manual page, where the format needs a word
};

using FormatRows = std::span<const FormatDefinition>;

// The geometry codes of the images the entry's reader takes, the first the one its size is
// shown against: the row's own, else the code its description begins with; none for a
// reader that takes the geometry from the disk, or a description without a code.
std::vector<std::string> image_geometries(const FormatDefinition& format);
