/*
 * Provides shared steps for writing extracted files, following numbered records and reading
 * sectors within an image's size. Both OutputFile constructors end in open(), which must set
 * stream_ before write() or stream() dereferences it. The record walk and block count derive their
 * limits from the real file size, not from what the disk's own fields claim.
 */
#include "files/reader_kit.h"

#include <algorithm>
#include <cstring>

#include "disk/damage.h"
#include "files/output_files.h"
#include "files/output_sink.h"
#include "core/report.h"
#include "core/run_state.h"

OutputFile::OutputFile(OutputSink& sink, std::string name, Extension extension) : name_(std::move(name)) {
    open(sink, extension == Extension::entry ? sink.extension().c_str() : nullptr);
}

OutputFile::OutputFile(OutputSink& sink, std::string name, const char* extension) : name_(std::move(name)) {
    open(sink, extension);
}


void OutputFile::open(OutputSink& sink, const char* extension) {
    ++run_state.file_counter;
    if (extension) set_extension(name_, extension);
    stream_ = create_output_file(sink, name_, run_state.file_counter);
}

// The stream's own destructor closes unchecked: no question on an unwinding path.
OutputFile::~OutputFile() {
    if (stream_) damage_output_closed(stream_->name());
}

void OutputFile::finish() { close_output_file(stream_); }

void walk_record_chain(FileStream& container, size_t record_size, bool partial_last, int64_t first,
                       const std::function<int64_t(const uint8_t* record)>& take) {
    uint64_t size = container.size();
    // With 1000 bytes and 256-byte records, this gives 4 when partial_last is set, otherwise 3.
    uint64_t records = partial_last ? (size + record_size - 1) / record_size : size / record_size;
    VisitedSet taken(static_cast<size_t>(records));
    std::vector<uint8_t> record(record_size);
    int64_t number = first;
    // The sign is tested before the cast, which would turn a negative number into a huge one.
    while (number > 0 && static_cast<uint64_t>(number) <= records && taken.visit(static_cast<size_t>(number - 1))) {
        // Cleared each round, or a short read would leave the previous record's tail.
        std::fill(record.begin(), record.end(), uint8_t{0});
        if (container.read_at(static_cast<uint64_t>(number - 1) * record_size, record.data(), record_size) == 0)
            break;
        number = take(record.data());
    }
}

uint16_t read_sector_zeroed(SectorSource source, uint32_t n, uint8_t* buffer) {
    return read_sector(source, n, buffer, 0);
}

uint32_t image_bounded_blocks(SectorSource source, uint32_t block_size, uint32_t disk_blocks) {
    if (!source) return disk_blocks;
    // Rounds up: 1000 bytes in 512-byte blocks give 2.
    uint64_t in_image = (source->size() + block_size - 1) / block_size;
    return in_image < disk_blocks ? static_cast<uint32_t>(in_image) : disk_blocks;
}

bool is_fill(const uint8_t* bytes, size_t size) {
    // all_of is true for an empty range, so size is tested first.
    return size > 0 && std::all_of(bytes, bytes + size, [&](uint8_t b) { return b == bytes[0]; });
}
