#include "core/image_bytes.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Set once a page past a shrunken end has been replaced: such a page is no longer the file's,
// and letting go of it would lose its FFh bytes.
std::atomic<bool>& pages_replaced() {
    static std::atomic<bool> replaced{false};
    return replaced;
}

// A mapped file that shrinks under the program (the user truncates the image while it is
// read) faults on the pages past its new end. Such a page is replaced by one of FFh, the
// bytes of a sector that is not there, and the read goes on; any other bus error ends the
// program as before.
void on_bus_error(int, siginfo_t* info, void*) {
    if (info->si_code == BUS_ADRERR) {
        const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        void* at = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(info->si_addr) & ~(page - 1));
        void* p = ::mmap(at, page, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            pages_replaced().store(true);
            std::memset(p, 0xFF, page);
            return;
        }
    }
    ::signal(SIGBUS, SIG_DFL);
}

void guard_shrinking_files() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    (void)installed;
}

}  // namespace

std::shared_ptr<const ImageBytes> ImageBytes::of(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > MAX_SIZE)
        return nullptr;
    const auto size = static_cast<size_t>(st.st_size);
    // Mapped, not read: no copy, and the pages come from the page cache a few dozen at a fault.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    guard_shrinking_files();
    return std::shared_ptr<const ImageBytes>(new ImageBytes(static_cast<const uint8_t*>(p), size, st));
}

ImageBytes::~ImageBytes() { ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_)); }

size_t ImageBytes::read_at(uint64_t offset, void* into, size_t size) const {
    if (offset >= size_) return 0;
    size_t n = static_cast<size_t>(size_ - offset < size ? size_ - offset : size);
    std::memcpy(into, data_ + offset, n);
    // Every page read stays counted as the program's memory until it is let go of: a disk
    // read through once would hold all of it. Only a stretch read straight through is let
    // go of (the bytes of files, read once; not the tables and folders read again and
    // again). The pages are the file's, unchanged: one wanted again comes from the page cache.
    if (offset != run_end_) run_start_ = offset;
    run_end_ = offset + n;
    if (run_end_ - run_start_ >= DROP_AFTER && !pages_replaced().load()) {
        const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        const uint64_t from = (run_start_ + page - 1) / page * page, to = run_end_ / page * page;
        if (to > from) ::madvise(const_cast<uint8_t*>(data_) + from, static_cast<size_t>(to - from), MADV_DONTNEED);
        run_start_ = to;
    }
    return n;
}

bool ImageBytes::same_file(const struct stat& st) const {
    return st.st_dev == file_.st_dev && st.st_ino == file_.st_ino && st.st_size == file_.st_size &&
           st.st_mtim.tv_sec == file_.st_mtim.tv_sec && st.st_mtim.tv_nsec == file_.st_mtim.tv_nsec;
}
