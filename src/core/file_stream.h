// An open file owned by one object: read-only for the user's inputs, read-write for what
// the program makes. Writes are buffered and checked; a failed write never passes unseen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/image_bytes.h"

// What a stream that makes no file is told: its length, and each write as it comes.
struct DiscardedFile {
    uint64_t size = 0;
    std::function<void(uint64_t offset, const uint8_t* data, size_t size)> written;
    std::function<void(uint64_t size)> resized;
    std::function<void()> closed;  // the stream is gone: nothing more comes
};

class FileStream {
public:
    enum class Mode { read_only, read_write, discard };

    FileStream(int fd, std::string name, Mode mode);
    // A file that is never made: what is written is only counted and passed on (to file,
    // which outlives the stream), as when a disk is listed rather than extracted.
    static std::unique_ptr<FileStream> discarding(std::string name, std::shared_ptr<DiscardedFile> file);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Reads up to size bytes at the position; returns how many came.
    size_t read(void* data, size_t size);
    // Reads size bytes at offset without moving the position; returns how many came.
    size_t read_at(uint64_t offset, void* data, size_t size);
    void write(const void* data, size_t size);
    void seek(uint64_t position);
    uint64_t tell() const { return position_; }
    uint64_t size();
    void rewind() { seek(0); }
    // Cuts or lengthens the file (flushing first).
    void set_size(uint64_t size);
    void flush();
    // Flushes and closes, checked; the destructor closes unchecked on an unwinding path.
    void close();

    const std::string& name() const { return name_; }
    Mode mode() const { return mode_; }
    int fd() const { return fd_; }
    // A file only read: its bytes, mapped in at the first call (null when the file is not
    // held whole), and the bytes of an earlier opening of the same file to read from instead.
    std::shared_ptr<const ImageBytes> bytes();
    void share(std::shared_ptr<const ImageBytes> bytes);
    // A work file the run deletes itself: never listed as incomplete.
    void mark_work_file() { work_file_ = true; }
    // The error of the write that failed and was not retried (0: none). Once a write has
    // failed the file takes no more, so the user is asked once.
    int failed_error() const { return failed_error_; }

private:
    void write_through(const uint8_t* data, size_t size, uint64_t offset);
    void note_end(uint64_t end) { wanted_end_ = end > wanted_end_ ? end : wanted_end_; }
    void record_if_incomplete(bool run_ending);

    int fd_;
    std::string name_;
    Mode mode_;
    uint64_t position_ = 0;
    std::vector<uint8_t> pending_;  // bytes not yet written, starting at pending_offset_
    uint64_t pending_offset_ = 0;
    std::shared_ptr<DiscardedFile> discarded_;  // discard mode
    bool work_file_ = false;
    int failed_error_ = 0;
    uint64_t wanted_end_ = 0;  // the length the writes asked for
    // A file only read is held whole, once: readers ask for it a sector at a time.
    bool bytes_tried_ = false;
    std::shared_ptr<const ImageBytes> bytes_;
};

// A file the program made that holds less than it should: a write failed, or the run
// ended while the file was open. Collected as the files close, for the damage report.
struct IncompleteFile {
    std::string name;
    uint64_t written;  // bytes in the file
    uint64_t wanted;   // bytes the writes asked for (0: unknown, the run ended)
    int error;         // errno of the failed write, 0 when the run ended
    bool run_ended;    // the run ended while the file was open: more was still to come
};
std::vector<IncompleteFile> take_incomplete_files();
