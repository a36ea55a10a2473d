/*
 * Loads container files into memory within a size bound and collects parsed tracks into one disk
 * model under fixed limits. The two readers share one template that opens, checks and fills, and
 * differ in the memory they hand it: a vector, or a shared block that can outlive the call.
 * ModelBuilder::add tests each track against the limits, the positions already taken and the
 * running total of sector data before storing it.
 */
#include "platform/model_builder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/page_buffer.h"

namespace {

// Reads the regular file name of at most OWN_CONTAINER_MAX_FILE bytes into memory that
// allocate(size) gives; how many bytes it held, or nothing with the reason in error.
template <class Allocate>
std::optional<size_t> read_whole_file(const std::string& name, std::string& error, Allocate allocate) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // fstat asks about the open descriptor, so the file checked is the file read even if the name
    // is replaced meanwhile. A negative size is ruled out before the cast to unsigned.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > OWN_CONTAINER_MAX_FILE) {
        ::close(fd);
        error = "not a file of at most " + std::to_string(OWN_CONTAINER_MAX_FILE >> 20) + " MB";
        return std::nullopt;
    }
    const auto size = static_cast<size_t>(st.st_size);
    uint8_t* bytes = allocate(size);
    // A null pointer is no failure for an empty file: an empty vector may give one.
    if (!bytes && size > 0) {
        ::close(fd);
        error = "no memory for it";
        return std::nullopt;
    }
    size_t got = 0;
    // The file may shrink or grow while it is read: what is there up to the size seen counts.
    while (got < size) {
        ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Taken before close, which may change errno.
            error = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        // The file ended before the size seen at the start; the shorter count is returned as a
        // success.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return got;
}

}  // namespace

std::optional<std::vector<uint8_t>> read_container_bytes(const std::string& name, std::string& error) {
    std::vector<uint8_t> bytes;
    auto got = read_whole_file(name, error, [&](size_t size) {
        bytes.resize(size);
        return bytes.data();
    });
    if (!got) return std::nullopt;
    // Drops the zeros left at the end when the file turned out shorter than its allocation.
    bytes.resize(*got);
    return bytes;
}

std::optional<SharedFileBytes> read_container_shared(const std::string& name, std::string& error) {
    std::shared_ptr<uint8_t[]> bytes;
    auto got = read_whole_file(name, error, [&](size_t size) {
        bytes = populated_bytes(size);
        return bytes.get();
    });
    if (!got) return std::nullopt;
    // The size is the count read, which may be less than the block's length.
    return SharedFileBytes{std::move(bytes), *got};
}

std::optional<uint8_t> model_size_code(size_t bytes) {
    // 1024 gives 3; 0 and 600 give nothing.
    for (uint8_t code = 0; code <= MODEL_MAX_SIZE_CODE; ++code)
        if ((static_cast<size_t>(128) << code) == bytes) return code;
    return std::nullopt;
}

std::string track_name(unsigned cylinder, unsigned head) {
    return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
}

bool ModelBuilder::add(ModelTrack track, std::string& error) {
    // Must come first: the position indexes seen_ just below.
    if (track.cylinder >= MODEL_MAX_CYLINDERS || track.head >= MODEL_MAX_HEADS) {
        error = "a track at " + track_name(track.cylinder, track.head) + ", beyond any floppy";
        return false;
    }
    if (seen_[track.cylinder][track.head]) {
        error = "the track at " + track_name(track.cylinder, track.head) + " twice";
        return false;
    }
    if (track.sectors.size() > MODEL_MAX_SECTORS) {
        error = std::to_string(track.sectors.size()) + " sectors on the track at " +
                track_name(track.cylinder, track.head);
        return false;
    }
    if ((track.modes & ~MODEL_ALL_MODES) != 0) {
        error = "an unknown recording mode at " + track_name(track.cylinder, track.head);
        return false;
    }
    for (const ModelSector& s : track.sectors) {
        // The code is tested before it is used as a shift. Code 2 demands exactly 512 bytes of
        // data.
        if (s.size_code > MODEL_MAX_SIZE_CODE || s.data.size() != (static_cast<size_t>(128) << s.size_code)) {
            error = "a sector of size code " + std::to_string(s.size_code) + " at " +
                    track_name(track.cylinder, track.head);
            return false;
        }
        // Written as a subtraction so that nothing can overflow; data_bytes_ never exceeds the
        // limit, so the difference cannot wrap.
        if (s.data.size() > OWN_MODEL_MAX_DATA - data_bytes_) {
            error = "more sector data than any floppy holds";
            return false;
        }
        data_bytes_ += s.data.size();
    }
    // Marked only once every sector has passed, so a refused track leaves its position free. A
    // track without sectors takes its position too.
    seen_[track.cylinder][track.head] = true;
    model_.tracks.push_back(std::move(track));
    return true;
}
