/*
 * Keeps a record of each file made while one disk is read and fills in sizes and SHA-256 hashes at
 * the end. start_output_log drops the previous log and takes its own descriptor on the output
 * folder; log_output_file adds a record, and later notes on damage or a short file find it by
 * name. finish_output_log reads the made files back through that descriptor, or in a listing takes
 * what the stream callbacks gathered. stop_output_log empties the log, so results have to be taken
 * before it.
 */
#include "files/output_log.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <dirent.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <optional>
#include <sha2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/output_files.h"
#include "files/process_state.h"

namespace {

// These references bind to members of the one files_run object, so a fresh FilesRunState assigned
// to it shows here at once.
bool& listing_on = files_run.listing;
constexpr char LISTING_PREFIX[] = "flox-list-";

bool& active = files_run.log_active;
int& root = files_run.log_root;  // the disk's output folder
std::vector<OutputRecord>& records = files_run.records;
std::vector<std::string>& unassigned = files_run.unassigned;
std::vector<OutputLink>& links = files_run.links;

// A listed file's bytes, held so that its hash is known whatever order the reader wrote it
// in; a file larger than any disk could give is left unhashed.
constexpr uint64_t HELD_LIMIT = 64u << 20;

// Rebuilds a listed file's contents from its writes, which may come at any offset. Once over is
// set the bytes are gone, and later writes and resizes store nothing.
struct HeldBytes {
    std::vector<uint8_t> data;
    bool over = false;
    void written(uint64_t offset, const uint8_t* bytes, size_t size) {
        if (over || offset + size > HELD_LIMIT) return drop();
        // A write past the end grows the buffer with zeros: with 6 bytes held, 4 bytes at offset
        // 10 make it 14 long and leave bytes 6 to 9 zero. A write inside the held range replaces
        // bytes and keeps the length.
        if (data.size() < offset + size) data.resize(static_cast<size_t>(offset + size));
        std::copy(bytes, bytes + size, data.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    void resized(uint64_t size) {
        if (over || size > HELD_LIMIT) return drop();
        data.resize(static_cast<size_t>(size));
    }
    void drop() {
        over = true;
        // Swapping with an empty vector gives the memory back, which clear() need not do.
        std::vector<uint8_t>().swap(data);
    }
};

// libcrypto's SHA-256 (with the processor's SHA instructions, several times libmd's speed),
// loaded at the first hash: a run that hashes nothing does not pay for loading it.
struct Libcrypto {
    // decltype takes each type from the header without using the function, so these pointers add
    // no link-time need for libcrypto.
    decltype(&EVP_MD_CTX_new) ctx_new;
    decltype(&EVP_MD_CTX_free) ctx_free;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_DigestInit_ex) init;
    decltype(&EVP_DigestUpdate) update;
    decltype(&EVP_DigestFinal_ex) final;
};

template <typename F>
bool find_symbol(void* library, const char* name, F& into) {
    into = reinterpret_cast<F>(::dlsym(library, name));
    return into != nullptr;
}

const Libcrypto* libcrypto() {
    // Runs once, and a failed load is remembered too: later hashes go straight to libmd. The table
    // is accepted whole or not at all, so sha256_hex need not test each pointer.
    static const std::optional<Libcrypto> loaded = []() -> std::optional<Libcrypto> {
        // Kept loaded for the rest of the run.
        void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::nullopt;
        Libcrypto l{};
        if (find_symbol(library, "EVP_MD_CTX_new", l.ctx_new) && find_symbol(library, "EVP_MD_CTX_free", l.ctx_free) &&
            find_symbol(library, "EVP_sha256", l.sha256) && find_symbol(library, "EVP_DigestInit_ex", l.init) &&
            find_symbol(library, "EVP_DigestUpdate", l.update) && find_symbol(library, "EVP_DigestFinal_ex", l.final))
            return l;
        return std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

// feed hands its bytes to the callback it is given; false: the bytes could not all be had.
using Sha256Feed = std::function<bool(const std::function<void(const uint8_t*, size_t)>&)>;

// Without libcrypto, libmd (linked in) gives the same digest more slowly.
std::string sha256_hex(const Sha256Feed& feed) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    if (const Libcrypto* c = libcrypto()) {
        std::unique_ptr<EVP_MD_CTX, decltype(c->ctx_free)> ctx(c->ctx_new(), c->ctx_free);
        if (!ctx || c->init(ctx.get(), c->sha256(), nullptr) != 1) return {};
        // The callback returns nothing, so a failed update is remembered in ok and later pieces
        // are skipped; feed's own result tells whether the input was read to its end.
        bool ok = true;
        if (!feed([&](const uint8_t* data, size_t size) { ok = ok && c->update(ctx.get(), data, size) == 1; }) || !ok)
            return {};
        unsigned int length = 0;
        if (c->final(ctx.get(), digest, &length) != 1 || length != sizeof digest) return {};
    } else {
        SHA2_CTX ctx;
        SHA256Init(&ctx);
        if (!feed([&ctx](const uint8_t* data, size_t size) { SHA256Update(&ctx, data, size); })) return {};
        SHA256Final(digest, &ctx);
    }
    return hex_bytes(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

}  // namespace

// Takes effect for files logged afterwards: log_output_file reads both flags as it adds a record,
// and existing records keep the callbacks they have.
void set_listing(bool on, bool hashes) {
    listing_on = on;
    files_run.listing_hashes = hashes;
}
bool listing() { return listing_on; }

namespace {

struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes what listings that were killed left in tmp: folders of this user that no run holds.
void sweep_listing_folders_in(const std::string& tmp) {
    std::unique_ptr<DIR, DirectoryCloser> dir(::opendir(tmp.c_str()));
    if (!dir) return;
    // sizeof counts the closing zero byte, hence the 1 taken off: 11 - 1 + 6 = 16 characters.
    const size_t name_length = sizeof LISTING_PREFIX - 1 + 6;  // mkdtemp's XXXXXX
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.size() != name_length || name.compare(0, sizeof LISTING_PREFIX - 1, LISTING_PREFIX) != 0) continue;
        const std::string path = tmp + "/" + name;
        struct stat st {};
        // lstat looks at the name itself, so a link to a folder is passed over.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // The name may have gone to another folder between lstat and open, so device and inode are
        // compared again on the locked descriptor; a link count of zero means the folder is
        // already removed. LOCK_NB makes a folder that a run holds fail at once and stay.
        struct stat held {};
        // Held through the removal, so that no other run takes it meanwhile.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_dev == st.st_dev &&
            held.st_ino == st.st_ino && held.st_nlink > 0) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
        ::close(fd);
    }
}

}  // namespace

void sweep_stale_listing_folders() {
    const char* tmp = std::getenv("TMPDIR");
    sweep_listing_folders_in(tmp && *tmp ? tmp : "/tmp");
}

void log_output_byte_runs(const std::string& name, std::vector<ByteRun> runs) {
    // Runs are kept when the newest record has this name and are dropped otherwise, so this has to
    // be called before the next file is logged.
    if (active && !records.empty() && records.back().name == name) records.back().byte_runs = std::move(runs);
}

void start_output_log(const OutputSink& folder) {
    stop_output_log();
    const int fd = folder.folder();
    // AT_FDCWD is no real descriptor and cannot be duplicated, so the current directory is opened
    // instead. The log's own descriptor outlives the sink. For a sink in memory the duplication
    // fails and root is -1; the log still runs, on counted records.
    root = fd == AT_FDCWD ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    active = true;
}

void start_output_log() { start_output_log(current_output()); }

void stop_output_log() {
    if (root >= 0) ::close(root);
    root = -1;
    active = false;
    records.clear();
    unassigned.clear();
    links.clear();
}

bool output_log_active() { return active; }
std::vector<OutputRecord>& output_log() { return records; }
std::vector<std::string>& output_log_unassigned_damage() { return unassigned; }
std::vector<OutputLink>& output_log_links() { return links; }

void log_output_link(const std::string& path, const std::string& target) {
    if (active) links.push_back({path, target});
}

void log_output_file(const OutputSink& sink, const std::string& requested, const std::string& made) {
    if (!active) return;
    OutputRecord record;
    // The sink's path ends with "/" when not empty, so "GAMES/" and "A.TXT" give "GAMES/A.TXT".
    // Later notes must use this same full name to find the record.
    record.name = sink.path() + made;
    record.stored_name = requested;
    record.path = sink.host_path() + host_file_name(made);
    if (listing_on) {
        record.counted = std::make_shared<DiscardedFile>();
        // Without hashes no callbacks are set and digest stays empty, which finish_output_log
        // tests before calling it.
        if (!files_run.listing_hashes) {
            records.push_back(std::move(record));
            return;
        }
        // The callbacks share ownership of held, and hex is shared by closed and digest, so the
        // hash outlives the bytes. Until closed has run, digest gives an empty string, as it also
        // does for a file over the limit.
        auto held = std::make_shared<HeldBytes>();
        record.counted->written = [held](uint64_t offset, const uint8_t* data, size_t size) {
            held->written(offset, data, size);
        };
        record.counted->resized = [held](uint64_t size) { held->resized(size); };
        // Hashed when the stream goes, so that a disk's files are not all held at once.
        auto hex = std::make_shared<std::string>();
        record.counted->closed = [held, hex] {
            // drop sets over, so a second close would leave the stored hash as it is.
            if (!held->over)
                *hex = sha256_bytes(held->data.data(), held->data.size());
            held->drop();
        };
        record.digest = [hex](uint64_t) { return *hex; };
    }
    records.push_back(std::move(record));
}

void log_output_file(const std::string& requested, const std::string& made) {
    log_output_file(current_output(), requested, made);
}

void log_output_damage(const std::string& name, const std::string& address) {
    if (!active) return;
    if (!name.empty()) {
        // The most recent file of that name is the one still open.
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if (it->name != name) continue;
            it->damage.push_back(address);
            return;
        }
    }
    // Reached with an empty name or with one that no record has, so the address is still reported.
    unassigned.push_back(address);
}

void log_output_damage_summary(const std::string& name, const std::string& summary) {
    // Searched from the newest, as a name can be logged more than once. Without a match nothing is
    // noted.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->name != name) continue;
        it->damage_summary = summary;
        return;
    }
}

void log_output_incomplete(const std::string& name, const std::string& why) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->name != name) continue;
        it->incomplete = why;
        return;
    }
}

void finish_output_log(bool hashes) {
    for (auto& r : records) {
        // A listed file has nothing on the host to measure: its length is the stream's count. Call
        // this after the streams have closed, or their hashes are still empty.
        if (r.counted) {
            r.size = r.counted->size;
            if (hashes && r.digest) r.sha256 = r.digest(r.size);
            continue;
        }
        struct stat st {};
        if (!hashes) {
            // If the file is gone or no folder is held, the size stays 0.
            if (root >= 0 && ::fstatat(root, r.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                r.size = static_cast<uint64_t>(st.st_size);
            continue;
        }
        // O_NOFOLLOW: the file the reader made, never what a link points at.
        int fd = root >= 0 ? ::openat(root, r.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (fd < 0) continue;
        if (::fstat(fd, &st) == 0) r.size = static_cast<uint64_t>(st.st_size);
        // Size and hash come from the same descriptor, so both describe one file even if its name
        // changes hands. A read error leaves the hash empty but keeps the size.
        r.sha256 = sha256_of(fd);
        ::close(fd);
    }
}

std::string hex_bytes(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The byte must be unsigned: a negative char would give a negative index. 0xAF gives 10 and
    // 15, hence "af".
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string sha256_of(int fd) {
    return sha256_hex([fd](const auto& update) {
        std::vector<uint8_t> buffer(1 << 16);
        // pread takes its own offset, so the hash starts at byte 0 wherever the descriptor stands
        // and does not move it. Short reads are fine, since at advances by what came; an
        // interrupted read is tried again at the same place.
        for (off_t at = 0;;) {
            ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            update(buffer.data(), static_cast<size_t>(n));
            at += n;
        }
    });
}

std::string sha256_bytes(const uint8_t* data, size_t size) {
    return sha256_hex([&](const auto& update) {
        update(data, size);
        return true;
    });
}
