#include "files/listing.h"

#include "files/file_times.h"
#include "files/reader_kit.h"

void extract_listing(const Listing& listing, DiskView& disk, OutputSink& sink) {
    for (const ListedFile& file : listing.files) {
        OutputFile out = file.extension ? OutputFile(sink, file.name, file.extension) : OutputFile(sink, file.name);
        for (const FilePiece& piece : file.pieces) {
            ByteView bytes = disk.bytes(piece.offset, piece.length);
            out.write(bytes.data(), bytes.size());
        }
        if (file.modified) set_modified_time(out.stream(), *file.modified);
        out.finish();
    }
}
