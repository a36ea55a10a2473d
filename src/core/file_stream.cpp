/*
 * Gives a file descriptor a read and write position of its own, with writes gathered in pending_
 * and sent out at explicit offsets, so the descriptor's own offset is not used. Read-only streams
 * serve reads from shared image bytes when there are some, and otherwise by pread; discard streams
 * have no descriptor and pass writes to callbacks. A write error that is not retried stays in
 * failed_error_: later writes still advance the position but their bytes are dropped. Closing or
 * destroying such an output file adds it to a list shared by all streams, which the caller takes
 * at the end.
 */
#include "core/file_stream.h"

#include <cerrno>
#include <algorithm>
#include <exception>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/process_state.h"
#include "core/report.h"

namespace {
constexpr size_t WRITE_BUFFER = 64 * 1024;
std::vector<IncompleteFile>& incomplete_files = core_run.incomplete_files;
}

// The swap empties the shared list, so each record is handed out once.
std::vector<IncompleteFile> take_incomplete_files() {
    std::vector<IncompleteFile> files;
    files.swap(incomplete_files);
    return files;
}

// Needs fd_ still open, because the written length comes from fstat. The wanted length is given
// only after a write error; for a file merely cut short by the end of the run it is 0.
void FileStream::record_if_incomplete(bool run_ending) {
    if (mode_ != Mode::read_write || work_file_) return;
    if (!failed_error_ && !run_ending) return;
    struct stat st {};
    uint64_t written = ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    incomplete_files.push_back({name_, written, failed_error_ ? wanted_end_ : 0, failed_error_, run_ending});
}

FileStream::FileStream(int fd, std::string name, Mode mode)
    : fd_(fd), name_(std::move(name)), mode_(mode) {}

std::unique_ptr<FileStream> FileStream::discarding(std::string name, std::shared_ptr<DiscardedFile> file) {
    auto stream = std::make_unique<FileStream>(-1, std::move(name), Mode::discard);
    // Without a file from the caller the stream gets its own, since the discard branches use
    // discarded_ without a null check.
    stream->discarded_ = file ? std::move(file) : std::make_shared<DiscardedFile>();
    return stream;
}

FileStream::~FileStream() {
    // close() returns early on a discard stream, whose fd_ is -1, so this callback runs only at
    // destruction.
    if (mode_ == Mode::discard && discarded_->closed) discarded_->closed();
    if (fd_ < 0) return;
    if (!pending_.empty() && !failed_error_) {
        // Unwinding after a fatal error: keep what was extracted so far, quietly.
        const uint8_t* p = pending_.data();
        size_t left = pending_.size();
        uint64_t at = pending_offset_;
        while (left > 0) {
            ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(at));
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
            at += static_cast<uint64_t>(n);
        }
    }
    // Open while the run ends (a fatal error, a confirmed break, a termination).
    record_if_incomplete(std::uncaught_exceptions() > 0);
    ::close(fd_);
}

size_t FileStream::read(void* data, size_t size) {
    size_t got = read_at(position_, data, size);
    position_ += got;
    return got;
}

std::shared_ptr<const ImageBytes> FileStream::bytes() {
    if (mode_ == Mode::read_only && !bytes_tried_) {
        // Set before the attempt, so a null result is not tried again and read_at falls back to
        // pread.
        bytes_tried_ = true;
        bytes_ = ImageBytes::of(fd_);
    }
    return bytes_;
}

void FileStream::share(std::shared_ptr<const ImageBytes> bytes) {
    bytes_tried_ = true;
    bytes_ = std::move(bytes);
}

size_t FileStream::read_at(uint64_t offset, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    if (mode_ == Mode::discard) return 0;
    if (mode_ == Mode::read_only) {
        if (!bytes_tried_) bytes();  // mapped at the first read
        if (bytes_) return bytes_->read_at(offset, p, size);
    }
    // Bytes still in the buffer are not in the file yet; pread would miss them.
    if (!pending_.empty()) flush();
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void FileStream::write(const void* data, size_t size) {
    if (size == 0) return;
    if (mode_ == Mode::discard) {
        if (discarded_->written) discarded_->written(position_, static_cast<const uint8_t*>(data), size);
        position_ += size;
        if (position_ > discarded_->size) discarded_->size = position_;
        return;
    }
    note_end(position_ + size);
    if (failed_error_) {
        position_ += size;
        return;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    // The buffer holds one unbroken run. With 100 bytes pending from offset 0, a write at 100 is
    // appended, but after a seek to 50 the run is flushed first and a new one begins there.
    if (!pending_.empty() && pending_offset_ + pending_.size() != position_) flush();
    // A piece as large as the buffer goes out as it is, without a copy.
    if (pending_.empty() && size >= WRITE_BUFFER) {
        const uint64_t at = position_;
        position_ += size;
        write_through(p, size, at);
        return;
    }
    if (pending_.empty()) {
        pending_offset_ = position_;
        // Room for a whole buffer at once: grown a block at a time it would be copied over and over.
        pending_.reserve(WRITE_BUFFER);
    }
    pending_.insert(pending_.end(), p, p + size);
    position_ += size;
    if (pending_.size() >= WRITE_BUFFER) flush();
}

// A short write or a retry goes on from the first unwritten byte: if 40000 of 65536 bytes went
// out, the remaining 25536 follow at offset + 40000.
void FileStream::write_through(const uint8_t* data, size_t size, uint64_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Noted before the question: an answer that ends the run still leaves the reason.
            failed_error_ = n < 0 ? errno : ENOSPC;
            if (!report_write_error(name_, failed_error_)) return;
            failed_error_ = 0;  // the user asked to retry
            continue;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

void FileStream::flush() {
    if (failed_error_) pending_.clear();
    if (pending_.empty()) return;
    std::vector<uint8_t> data;
    // Taken out of pending_ before writing, so that if the error question ends the run by an
    // exception, the destructor does not find the same bytes and write them again.
    data.swap(pending_);
    write_through(data.data(), data.size(), pending_offset_);
    // The buffer is kept for the next bytes unless new ones came in meanwhile.
    if (pending_.empty()) {
        data.clear();
        pending_.swap(data);
    }
}

void FileStream::seek(uint64_t position) { position_ = position; }

uint64_t FileStream::size() {
    if (mode_ == Mode::discard) return discarded_->size;
    // fstat knows only what has reached the file.
    flush();
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

void FileStream::set_size(uint64_t size) {
    if (mode_ == Mode::discard) {
        if (discarded_->resized) discarded_->resized(size);
        discarded_->size = size;
        return;
    }
    flush();
    if (failed_error_) {
        note_end(size);
        return;
    }
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        failed_error_ = errno;
        note_end(size);
        if (!report_write_error(name_, failed_error_)) return;
        failed_error_ = 0;
    }
    wanted_end_ = size;
}

void FileStream::close() {
    if (fd_ < 0) return;
    flush();
    record_if_incomplete(false);
    int fd = fd_;
    // Cleared before the descriptor is closed, so a second close() or the destructor cannot close
    // the same number again, even if the report below does not return.
    fd_ = -1;
    if (::close(fd) != 0 && mode_ == Mode::read_write && errno != EINTR) report_write_error(name_, errno);
}
