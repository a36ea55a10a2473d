/*
 * Writes a parsed listing out as files. For each entry to be written it opens an output, logs
 * where the pieces lie on the disk, copies them in order and stamps the stored time before
 * finishing.
 */
#include "files/listing.h"

#include "core/run_state.h"
#include "files/file_times.h"
#include "files/output_log.h"
#include "files/reader_kit.h"

namespace {

// The file's pieces as the manifest gives them: offsets in the image, and from a drive the
// physical place of each piece's first sector.
std::vector<ByteRun> byte_runs(const ListedFile& file, const DiskView& disk) {
    std::vector<ByteRun> runs;
    const DiskGeometry* g = disk.drive_geometry();
    for (const FilePiece& piece : file.pieces) {
        ByteRun run{piece.offset, piece.length};
        // A zero here would be a divisor below, so such a run gets offset and length only. With
        // 512-byte sectors, 9 per track and 2 heads, offset 10240 is sector 20 on track 2:
        // cylinder 1, head 0, sector 2, before track_offset and first_sector are added.
        if (g && g->sectors_per_track && g->heads) {
            const uint64_t n = piece.offset / disk.sector_size();
            const uint64_t track = n / g->sectors_per_track;
            run.cylinder = static_cast<int>(track / g->heads + g->track_offset);
            run.head = static_cast<int>(track % g->heads);
            run.sector = static_cast<int>(n % g->sectors_per_track + g->first_sector);
        }
        runs.push_back(run);
    }
    return runs;
}

}  // namespace

void extract_listing(const Listing& listing, DiskView& disk, OutputSink& sink) {
    for (const ListedFile& file : listing.files) {
        if (!file.written) {
            ++run_state.file_counter;
            continue;
        }
        OutputFile out = file.given_extension ? OutputFile(sink, file.name, file.given_extension)
                                              : OutputFile(sink, file.name, file.extension);
        log_output_byte_runs(out.stream().name(), byte_runs(file, disk));
        for (const FilePiece& piece : file.pieces) {
            ByteView bytes = disk.bytes(piece.offset, piece.length);
            out.write(bytes.data(), bytes.size());
        }
        // Comes after the last write, which would move the time again.
        if (file.modified) set_modified_time(out.stream(), *file.modified);
        out.finish();
    }
}
