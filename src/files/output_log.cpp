#include "files/output_log.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/output_files.h"
#include "core/run_state.h"

namespace {

bool listing_on = false;
std::string work_folder;

bool active = false;
int root = -1;  // the disk's output folder
std::filesystem::path root_path;
std::vector<OutputRecord> records;
std::vector<std::string> unassigned;

// A listed file's bytes, held so that its hash is known whatever order the reader wrote it
// in; a file larger than any disk could give is left unhashed.
constexpr uint64_t HELD_LIMIT = 64u << 20;

struct HeldBytes {
    std::vector<uint8_t> data;
    bool over = false;
    void written(uint64_t offset, const uint8_t* bytes, size_t size) {
        if (over || offset + size > HELD_LIMIT) return drop();
        if (data.size() < offset + size) data.resize(static_cast<size_t>(offset + size));
        std::copy(bytes, bytes + size, data.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    void resized(uint64_t size) {
        if (over || size > HELD_LIMIT) return drop();
        data.resize(static_cast<size_t>(size));
    }
    void drop() {
        over = true;
        std::vector<uint8_t>().swap(data);
    }
};

std::string sha256_hex(const std::function<bool(EVP_MD_CTX*)>& feed) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 || !feed(ctx.get())) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
    return hex_bytes(std::string(reinterpret_cast<char*>(digest), length));
}

}  // namespace

void set_listing(bool on) { listing_on = on; }
bool listing() { return listing_on; }

const std::string& listing_work_folder() {
    if (work_folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/flox-list-XXXXXX";
        // mkdtemp makes it 0700: no other user can place a file in our way.
        if (::mkdtemp(pattern.data())) work_folder = pattern;
        else report_open_error(pattern);
    }
    return work_folder;
}

void remove_listing_work_folder() {
    if (work_folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(work_folder, ec);
    work_folder.clear();
}

void start_output_log() {
    stop_output_log();
    root = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::error_code ec;
    root_path = std::filesystem::current_path(ec);
    active = true;
}

void stop_output_log() {
    if (root >= 0) ::close(root);
    root = -1;
    active = false;
    records.clear();
    unassigned.clear();
}

bool output_log_active() { return active; }
std::vector<OutputRecord>& output_log() { return records; }
std::vector<std::string>& output_log_unassigned_damage() { return unassigned; }

void log_output_file(const std::string& requested, const std::string& made) {
    if (!active) return;
    OutputRecord record;
    record.name = run_state.output_subfolder + made;
    record.stored_name = requested;
    std::error_code ec;
    auto below = std::filesystem::current_path(ec).lexically_relative(root_path);
    std::string folder = (ec || below.empty() || below == ".") ? std::string() : below.string() + "/";
    record.path = folder + host_file_name(made);
    if (listing_on) {
        auto held = std::make_shared<HeldBytes>();
        record.counted = std::make_shared<DiscardedFile>();
        record.counted->written = [held](uint64_t offset, const uint8_t* data, size_t size) {
            held->written(offset, data, size);
        };
        record.counted->resized = [held](uint64_t size) { held->resized(size); };
        // Hashed when the stream goes, so that a disk's files are not all held at once.
        auto hex = std::make_shared<std::string>();
        record.counted->closed = [held, hex] {
            if (!held->over)
                *hex = sha256_hex([&](EVP_MD_CTX* ctx) {
                    return EVP_DigestUpdate(ctx, held->data.data(), held->data.size()) == 1;
                });
            held->drop();
        };
        record.digest = [hex](uint64_t) { return *hex; };
    }
    records.push_back(std::move(record));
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
    unassigned.push_back(address);
}

void log_output_damage_summary(const std::string& name, const std::string& summary) {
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

void finish_output_log() {
    for (auto& r : records) {
        if (r.counted) {
            r.size = r.counted->size;
            if (r.digest) r.sha256 = r.digest(r.size);
            continue;
        }
        // O_NOFOLLOW: the file the reader made, never what a link points at.
        int fd = root >= 0 ? ::openat(root, r.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0) r.size = static_cast<uint64_t>(st.st_size);
        r.sha256 = sha256_of(fd);
        ::close(fd);
    }
}

std::string hex_bytes(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string sha256_of(int fd) {
    return sha256_hex([fd](EVP_MD_CTX* ctx) {
        std::vector<unsigned char> buffer(1 << 16);
        for (off_t at = 0;;) {
            ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            if (EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n)) != 1) return false;
            at += n;
        }
    });
}
