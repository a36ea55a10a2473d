/*
 * Opens a capture read-only, notes its size once and serves reads at explicit offsets checked
 * against that size; apart from this, it parses track and side from a name's last eight
 * characters.
 */
#include "platform/flux_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FluxInputFile::FluxInputFile(const std::string& name) {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // A folder also opens with O_RDONLY, so the type is checked too.
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ >= 0) size_ = static_cast<uint64_t>(st.st_size);
}

FluxInputFile::~FluxInputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool FluxInputFile::read(uint64_t offset, size_t length, std::vector<uint8_t>& out) const {
    // Subtracting after the offset test keeps offset + length from wrapping.
    if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
    out.resize(length);
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
        // pread may return less than asked, hence the loop; 0 means the file has shrunk since
        // opening.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool kryoflux_stream_name(const std::string& name, unsigned* track, unsigned* side) {
    // NN.S.raw, the extension in any case
    if (name.size() < 8) return false;
    // "disk03.1.raw" leaves "03.1.raw": track 3, side 1.
    const char* e = name.c_str() + name.size() - 8;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string ext(e + 4, 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (!digit(e[0]) || !digit(e[1]) || e[2] != '.' || (e[3] != '0' && e[3] != '1') || ext != ".raw") return false;
    if (track) *track = static_cast<unsigned>((e[0] - '0') * 10 + (e[1] - '0'));
    if (side) *side = static_cast<unsigned>(e[3] - '0');
    return true;
}
