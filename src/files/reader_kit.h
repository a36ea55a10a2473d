// The steps every reader repeats, written once.
//   OutputFile out(context.output, name, extension);  out.write(...);  out.finish();  -- one extracted file
//   VisitedSet seen(n);  while (seen.visit(i)) ...                     -- a walk that cannot loop
//   walk_record_chain(container, size, first, take)                    -- numbered records, each naming the next
//   read_sector_zeroed / image_bounded_blocks                          -- reads that never show stale bytes or run past an image
//   ask_source_name(name) (core/report.h)                              -- the "Fichier d'origine" prompt
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "core/file_stream.h"
#include "files/output_sink.h"

// One output file: counts it (run_state.file_counter), sets the extension (the current
// entry's, empty when it has none; a given one; or none: Extension::none or a null one), creates it never over an existing file and
// shows it. finish() closes it checked; a file not finished (an unwinding path) is closed
// unchecked, so no destructor ever asks the write-error question.
class OutputFile {
public:
    enum class Extension { entry, none };
    // Made in sink, with its extension (Extension::entry), none, or a given one.
    OutputFile(OutputSink& sink, std::string name, Extension extension = Extension::entry);
    OutputFile(OutputSink& sink, std::string name, const char* extension);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, size_t size) { stream_->write(data, size); }
    FileStream& stream() { return *stream_; }
    const std::string& name() const { return name_; }
    void finish();

private:
    void open(OutputSink& sink, const char* extension);
    std::string name_;
    std::unique_ptr<FileStream> stream_;
};

// Items 0 .. size - 1 of a walk, each taken once: visit(i) is false for one met before or
// one out of range, which ends the walk.
class VisitedSet {
public:
    explicit VisitedSet(size_t size) : seen_(size, false) {}
    bool visit(size_t item) {
        if (item >= seen_.size() || seen_[item]) return false;
        seen_[item] = true;
        return true;
    }
    bool seen(size_t item) const { return item < seen_.size() && seen_[item]; }
    size_t size() const { return seen_.size(); }

private:
    std::vector<bool> seen_;
};

// Records of record_size bytes numbered from 1 in container, each naming the next: take
// gets each record (zero-filled where the container ends) and returns the next number,
// 0 or less for none. A number beyond the container or met again (a loop) ends the walk.
// partial_last: a last record cut short by the container's end still counts.
void walk_record_chain(FileStream& container, size_t record_size, bool partial_last, int64_t first,
                       const std::function<int64_t(const uint8_t* record)>& take);

// Sector n into buffer: what a short image or a failed read lacks reads as zeros, never as
// the sector before; a data error keeps its bytes. For the readers whose directories and
// chains end at a zero byte, which the fill (SECTOR_FILL) would carry on into junk entries:
// a short image, kept without its unused end, is common. Returns the read's status.
uint16_t read_sector_zeroed(SectorSource source, uint32_t n, uint8_t* buffer);

// Blocks of block_size the disk really holds: disk_blocks, or fewer when an image file
// stops short of its disk (a last partial block counts).
uint32_t image_bounded_blocks(SectorSource source, uint32_t block_size, uint32_t disk_blocks);

// Whether size bytes are all one value, as a formatter leaves a disk (E5h, F6h, 00h ...):
// a directory entry made wholly of fill is no file, whatever its fields would say.
bool is_fill(const uint8_t* bytes, size_t size);
