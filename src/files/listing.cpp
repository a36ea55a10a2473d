#include "files/listing.h"

#include "core/run_state.h"
#include "files/file_times.h"
#include "files/reader_kit.h"

void extract_listing(const Listing& listing, DiskView& disk, OutputSink& sink) {
    for (const ListedFile& file : listing.files) {
        if (!file.written) {
            ++run_state.file_counter;
            continue;
        }
        OutputFile out = file.given_extension ? OutputFile(sink, file.name, file.given_extension)
                                              : OutputFile(sink, file.name, file.extension);
        for (const FilePiece& piece : file.pieces) {
            ByteView bytes = disk.bytes(piece.offset, piece.length);
            out.write(bytes.data(), bytes.size());
        }
        if (file.modified) set_modified_time(out.stream(), *file.modified);
        out.finish();
    }
}
