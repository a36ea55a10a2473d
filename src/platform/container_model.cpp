#include "platform/container_model.h"

#include "platform/process_state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#if __has_include(<linux/landlock.h>)
#include <linux/landlock.h>
#endif
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/libdsk_drive.h"
#include "platform/own_containers.h"

// Truncating, a right of its own from the third version of Landlock on (older headers lack it).
constexpr uint64_t LANDLOCK_ACCESS_FS_TRUNCATE_V3 = 1ull << 14;

// Sanitizer builds: a crash in the child must end the child only, not report for the parent.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// The reply: "FLXM", then records, each led by a tag: a track, an error (its text ends the
// reply), or the end (the number of tracks sent, a check).
constexpr char MODEL_MAGIC[4] = {'F', 'L', 'X', 'M'};
constexpr uint8_t TAG_TRACK = 'T', TAG_ERROR = 'E', TAG_END = '.';
constexpr size_t MAX_ERROR_TEXT = 200;
// What the child gathers of its reply before a write.
constexpr size_t REPLY_CHUNK = 32u << 10;

// The child's limits. A sound container of any floppy is read in well under a second and
// a few megabytes.
rlim_t& child_cpu_seconds = platform_state.child_cpu_seconds;
std::chrono::seconds& child_wall_time = platform_state.child_wall_time;
constexpr rlim_t CHILD_MEMORY = 256u << 20;  // beyond what the process already maps
constexpr rlim_t CHILD_FILE_SIZE = 64u << 20;  // libdsk's own work files (TeleDisk)
constexpr off_t MAX_CONTAINER_FILE = 64u << 20;

// Where a reply is read from: every take is checked against what is there.
class ReplySource {
public:
    virtual ~ReplySource() = default;
    virtual bool take(void* into, size_t n) = 0;
    virtual bool at_end() = 0;
    bool byte(uint8_t& v) { return take(&v, 1); }
    bool word(uint16_t& v) {
        uint8_t b[2];
        if (!take(b, 2)) return false;
        v = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }
};

class MemorySource : public ReplySource {
public:
    MemorySource(const uint8_t* bytes, size_t size) : at_(bytes), end_(bytes + size) {}
    bool take(void* into, size_t n) override {
        if (static_cast<size_t>(end_ - at_) < n) return false;
        std::memcpy(into, at_, n);
        at_ += n;
        return true;
    }
    bool at_end() override { return at_ == end_; }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

// The child's end of the pipe, read as the reply arrives, until a deadline and a size.
class PipeSource : public ReplySource {
public:
    PipeSource(int fd, std::chrono::steady_clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
    bool take(void* into, size_t n) override {
        auto* out = static_cast<uint8_t*>(into);
        while (n > 0) {
            if (at_ == filled_ && !fill()) return false;
            size_t part = std::min(n, filled_ - at_);
            std::memcpy(out, buffer_.data() + at_, part);
            at_ += part, out += part, n -= part;
        }
        return true;
    }
    bool at_end() override { return at_ == filled_ && !fill() && !overran && !too_large; }
    bool overran = false, too_large = false;

private:
    bool fill() {
        at_ = filled_ = 0;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) return overran = true, false;
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;  // the deadline is looked at again
            ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            total_ += static_cast<size_t>(n);
            if (total_ > MODEL_MAX_REPLY) return too_large = true, false;
            filled_ = static_cast<size_t>(n);
            return true;
        }
    }

    int fd_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1 << 16);
    size_t at_ = 0, filled_ = 0, total_ = 0;
};

void put_word(std::vector<uint8_t>& out, uint16_t v) {  // for the error reply
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void error_record(std::vector<uint8_t>& out, const std::string& text) {
    std::string t = text.substr(0, MAX_ERROR_TEXT);
    out.push_back(TAG_ERROR);
    put_word(out, static_cast<uint16_t>(t.size()));
    out.insert(out.end(), t.begin(), t.end());
}

void track_record(std::vector<uint8_t>& out, const ModelTrack& t) {
    size_t size = 5;
    for (const auto& s : t.sectors) size += 7 + s.data.size();
    size_t at = out.size();
    out.resize(at + size);
    uint8_t* p = out.data() + at;
    auto put_byte = [&p](unsigned v) { *p++ = static_cast<uint8_t>(v); };
    for (unsigned v : {unsigned{TAG_TRACK}, unsigned{t.cylinder}, unsigned{t.head}, unsigned{t.modes},
                       unsigned(t.sectors.size() & 0xFF)})
        put_byte(v);
    for (const auto& s : t.sectors) {
        for (unsigned v : {unsigned{s.cylinder}, unsigned{s.head}, unsigned{s.id}, unsigned{s.size_code},
                           static_cast<unsigned>(s.status), unsigned(s.data.size() & 0xFF),
                           unsigned(s.data.size() >> 8 & 0xFF)})
            put_byte(v);
        if (!s.data.empty()) std::memcpy(p, s.data.data(), s.data.size());
        p += s.data.size();
    }
}

void end_record(std::vector<uint8_t>& out, size_t tracks) {
    out.push_back(TAG_END);
    put_word(out, static_cast<uint16_t>(tracks));
}

std::optional<ContainerModel> decode_from(ReplySource& in, std::string& error);
std::filesystem::path temp_folder();
void sweep_stale_folders(const std::filesystem::path& base);
std::optional<ContainerModel> read_in_child(int container, const char* driver, bool in_place, std::string& error,
                                            bool& refused);

// How much address space the process has mapped now: the child's limit comes on top.
rlim_t mapped_bytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0;
    int got = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return got == 1 ? static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

void set_limit(int resource, rlim_t soft, rlim_t hard) {
    rlimit r{soft, hard};
    ::setrlimit(resource, &r);
}

void child_death() { ::_exit(3); }

// Takes from this process, for good, write access to everything but the folder (Landlock);
// false where the system has no such confinement.
bool confine_writes_to(const std::string& folder) {
#if defined(SYS_landlock_create_ruleset) && __has_include(<linux/landlock.h>)
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return false;
    uint64_t writes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                      LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                      LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                      LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) writes |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) writes |= LANDLOCK_ACCESS_FS_TRUNCATE_V3;
    landlock_ruleset_attr ruleset_attr{};
    ruleset_attr.handled_access_fs = writes;
    int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &ruleset_attr, sizeof ruleset_attr, 0));
    if (ruleset < 0) return false;
    int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = writes;
    beneath.parent_fd = dir;
    bool confined = dir >= 0 &&
                    ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0 &&
                    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    if (dir >= 0) ::close(dir);
    ::close(ruleset);
    return confined;
#else
    (void)folder;
    return false;
#endif
}

// A copy of the container in the folder, for libdsk to open as it likes; the child ends
// with code 4 when it cannot be made.
std::string private_copy(int container, const std::string& folder) {
    std::string copy = folder + "/container";
    int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) ::_exit(4);
    off_t at = 0;
    for (;;) {
        ssize_t n = ::sendfile(out, container, &at, 1 << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ::_exit(4);
        if (n == 0) break;
    }
    ::close(out);
    return copy;
}

// The child: limits, a private folder (and copy), then libdsk and the reply. Never returns.
[[noreturn]] void run_child(int container, const std::string& folder, const char* driver, int reply,
                            bool in_place) {
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(child_death);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGXFSZ})
        std::signal(s, SIG_DFL);
    // Ctrl-C is the program's to answer; the child goes when the program goes.
    std::signal(SIGINT, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    set_limit(RLIMIT_CORE, 0, 0);
    set_limit(RLIMIT_CPU, child_cpu_seconds, child_cpu_seconds + 1);
    set_limit(RLIMIT_FSIZE, CHILD_FILE_SIZE, CHILD_FILE_SIZE);
    rlim_t mapped = mapped_bytes();
    if (mapped) set_limit(RLIMIT_AS, mapped + CHILD_MEMORY, mapped + CHILD_MEMORY);
    // What libdsk or the C library say while dying is no message of the program.
    ::setenv("LIBC_FATAL_STDERR_", "1", 1);
    int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (quiet >= 0) ::dup2(quiet, 1), ::dup2(quiet, 2);
    if (::chdir(folder.c_str()) != 0) ::_exit(4);
    ::setenv("TMPDIR", folder.c_str(), 1);
    // libdsk opens its file for writing when it can. Where it can write in its folder only,
    // it reads the user's file itself, through the descriptor the parent checked (a regular
    // file of at most 64 MB); elsewhere it gets a copy of its own.
    std::string file = "/proc/self/fd/" + std::to_string(container);
    if (!in_place || !confine_writes_to(folder) || ::access(file.c_str(), R_OK) != 0) {
        file = private_copy(container, folder);
        ::close(container);
    }
    // The tracks go out a few at a time: the parent checks them while the next are read,
    // and is woken a few dozen times, not once a track (mostly the two share a processor).
    std::vector<uint8_t> bytes;
    bytes.reserve(REPLY_CHUNK + (64u << 10));
    bytes.assign(MODEL_MAGIC, MODEL_MAGIC + 4);
    size_t tracks = 0;
    bool sent = true;
    auto send_track = [&](const ModelTrack& t) {
        track_record(bytes, t);
        ++tracks;
        if (bytes.size() < REPLY_CHUNK) return true;
        sent = write_all(reply, bytes.data(), bytes.size());
        bytes.clear();
        return sent;
    };
    std::string error;
    if (libdsk_walk_container(file, driver, send_track, error))
        end_record(bytes, tracks);
    else
        error_record(bytes, error);
    ::_exit(sent && write_all(reply, bytes.data(), bytes.size()) ? 0 : 5);
}

std::string signal_reason(int sig) {
    switch (sig) {
        case SIGXCPU: return "reading it took more than " + std::to_string(child_cpu_seconds) + " s of processor time";
        case SIGKILL: return "reading it was stopped";
        case SIGXFSZ: return "it needed too large a work file";
        default: break;
    }
    const char* name = sigabbrev_np(sig);
    return std::string("reading it crashed, signal SIG") + (name ? name : std::to_string(sig).c_str());
}

// Waits for the child's end, which follows its reply at once; one that lingers past grace
// milliseconds is killed.
void reap(pid_t child, int& status, int grace) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    for (int round = 0;; ++round) {
        pid_t done = ::waitpid(child, &status, round < 2 ? WNOHANG : 0);
        if (done == child || (done < 0 && errno != EINTR)) break;
        if (round == 1) {
            ::kill(child, SIGKILL);
            continue;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, grace);
        } else {
            for (int i = 0; i < grace && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(1000);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
}

}  // namespace

void set_container_child_limits(unsigned cpu_seconds, unsigned wall_seconds) {
    child_cpu_seconds = cpu_seconds;
    child_wall_time = std::chrono::seconds(wall_seconds);
}

const ModelTrack* ContainerModel::track(unsigned cylinder, unsigned head) const {
    for (const auto& t : tracks)
        if (t.cylinder == cylinder && t.head == head) return &t;
    return nullptr;
}

namespace {

// good and deleted read; a data error delivered bytes; missing delivered nothing.
int rank(ModelSectorStatus s) {
    switch (s) {
        case ModelSectorStatus::good:
        case ModelSectorStatus::deleted: return 0;
        case ModelSectorStatus::data_error: return 1;
        case ModelSectorStatus::missing: break;
    }
    return 2;
}

std::string where(const ModelTrack& t) {
    return "cylinder " + std::to_string(t.cylinder) + " head " + std::to_string(t.head);
}

constexpr uint8_t HIGH_DENSITY = model_mode_bit(0, false) | model_mode_bit(0, true);
constexpr uint8_t FM = model_mode_bit(0, true) | model_mode_bit(1, true) | model_mode_bit(2, true);

// The same disk read in another drive may come at 250 or 300 kbit/s, never at another
// density or in another recording mode.
bool same_recording(uint8_t a, uint8_t b) {
    auto dense = [](uint8_t m) { return (m & HIGH_DENSITY) ? ((m & ~HIGH_DENSITY) ? 3 : 2) : 1; };
    auto fm = [](uint8_t m) { return (m & FM) ? ((m & ~FM) ? 3 : 2) : 1; };
    return (dense(a) & dense(b)) != 0 && (fm(a) & fm(b)) != 0;
}

// Folds one more dump's track into the merged one.
bool merge_track(ModelTrack& into, const ModelTrack& from, std::string& error) {
    if (into.modes && from.modes && !same_recording(into.modes, from.modes)) {
        error = where(into) + " is recorded at another density or in another mode in each image";
        return false;
    }
    into.modes |= from.modes;
    const size_t before = into.sectors.size();
    size_t common = 0;
    for (const ModelSector& s : from.sectors) {
        auto it = std::find_if(into.sectors.begin(), into.sectors.end(), [&](const ModelSector& m) {
            return m.cylinder == s.cylinder && m.head == s.head && m.id == s.id;
        });
        if (it == into.sectors.end()) {
            if (into.sectors.size() >= MODEL_MAX_SECTORS) {
                error = where(into) + " has too many sectors";
                return false;
            }
            into.sectors.push_back(s);
            continue;
        }
        ++common;
        if (it->size_code != s.size_code) {
            error = where(into) + ", sector " + std::to_string(s.id) + " is " + std::to_string(it->data.size()) +
                    " bytes in one image and " + std::to_string(s.data.size()) + " in another";
            return false;
        }
        if (rank(s.status) < rank(it->status)) *it = s;
    }
    // Tracks of two formats share no sector at all.
    if (common == 0 && before > 0 && !from.sectors.empty()) {
        error = where(into) + " holds other sectors in each image";
        return false;
    }
    return true;
}

}  // namespace

std::optional<ContainerModel> merge_container_models(const std::vector<const ContainerModel*>& dumps,
                                                     std::string& error) {
    if (dumps.empty()) return ContainerModel{};
    ContainerModel merged = *dumps[0];
    for (size_t k = 1; k < dumps.size(); ++k)
        for (const ModelTrack& t : dumps[k]->tracks) {
            auto it = std::find_if(merged.tracks.begin(), merged.tracks.end(), [&](const ModelTrack& m) {
                return m.cylinder == t.cylinder && m.head == t.head;
            });
            if (it == merged.tracks.end())
                merged.tracks.push_back(t);
            else if (!merge_track(*it, t, error))
                return std::nullopt;
        }
    return merged;
}

std::optional<ContainerModel> single_stepped_model(const ContainerModel& model) {
    unsigned highest_even = 0;
    for (const ModelTrack& t : model.tracks) {
        for (const ModelSector& s : t.sectors) {
            if (s.status == ModelSectorStatus::missing) continue;
            bool even = t.cylinder % 2 == 0;
            bool fits = even ? s.cylinder * 2u == t.cylinder
                             : s.cylinder * 2u + 1 == t.cylinder || s.cylinder * 2u == t.cylinder + 1u;
            if (!fits) return std::nullopt;
            if (even) highest_even = std::max<unsigned>(highest_even, t.cylinder);
        }
    }
    // A few tracks are not enough to tell a stepped disk from one of odd ids.
    if (highest_even < 8) return std::nullopt;
    ContainerModel stepped;
    for (const ModelTrack& t : model.tracks) {
        if (t.cylinder % 2) continue;
        stepped.tracks.push_back(t);
        stepped.tracks.back().cylinder = static_cast<uint8_t>(t.cylinder / 2);
    }
    return stepped;
}

std::vector<uint8_t> encode_container_model(const ContainerModel& model) {
    std::vector<uint8_t> out(MODEL_MAGIC, MODEL_MAGIC + 4);
    for (const auto& t : model.tracks) track_record(out, t);
    end_record(out, model.tracks.size());
    return out;
}

std::optional<ContainerModel> decode_container_model(const uint8_t* bytes, size_t size, std::string& error) {
    MemorySource in(bytes, size);
    return decode_from(in, error);
}

namespace {

std::optional<ContainerModel> decode_from(ReplySource& in, std::string& error) {
    auto malformed = [&](const std::string& what) {
        error = "a malformed reply: " + what;
        return std::nullopt;
    };
    char magic[4] = {};
    if (!in.take(magic, 4)) {
        error = "no reply";
        return std::nullopt;
    }
    if (std::memcmp(magic, MODEL_MAGIC, 4) != 0) return malformed("no model");
    ContainerModel model;
    bool seen[MODEL_MAX_CYLINDERS][MODEL_MAX_HEADS] = {};
    for (;;) {
        uint8_t tag = 0;
        if (!in.byte(tag)) return malformed("cut short");
        if (tag == TAG_ERROR) {
            uint16_t length = 0;
            std::string text(MAX_ERROR_TEXT, '\0');
            if (!in.word(length) || length > text.size() || !in.take(text.data(), length) || !in.at_end())
                return malformed("a broken error record");
            text.resize(length);
            for (char& c : text)
                if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
            error = text;
            return std::nullopt;
        }
        if (tag == TAG_END) {
            uint16_t count = 0;
            if (!in.word(count) || count != model.tracks.size()) return malformed("the wrong track count");
            if (!in.at_end()) return malformed("bytes after its end");
            return model;
        }
        if (tag != TAG_TRACK) return malformed("an unknown record");
        if (model.tracks.size() == MODEL_MAX_CYLINDERS * MODEL_MAX_HEADS) return malformed("too many tracks");
        ModelTrack t;
        uint8_t head[4];
        if (!in.take(head, sizeof head)) return malformed("cut short");
        t.cylinder = head[0], t.head = head[1], t.modes = head[2];
        const uint8_t sector_count = head[3];
        if (t.cylinder >= MODEL_MAX_CYLINDERS) return malformed("cylinder " + std::to_string(t.cylinder));
        if (t.head >= MODEL_MAX_HEADS) return malformed("head " + std::to_string(t.head));
        if (seen[t.cylinder][t.head]) return malformed("a track twice");
        seen[t.cylinder][t.head] = true;
        if ((t.modes & ~MODEL_ALL_MODES) != 0) return malformed("an unknown recording mode");
        if (sector_count > MODEL_MAX_SECTORS) return malformed(std::to_string(sector_count) + " sectors a track");
        t.sectors.resize(sector_count);
        for (ModelSector& s : t.sectors) {
            uint8_t fields[7];
            if (!in.take(fields, sizeof fields)) return malformed("cut short");
            s.cylinder = fields[0], s.head = fields[1], s.id = fields[2], s.size_code = fields[3];
            const uint8_t status = fields[4];
            const auto length = static_cast<uint16_t>(fields[5] | fields[6] << 8);
            if (s.size_code > MODEL_MAX_SIZE_CODE) return malformed("size code " + std::to_string(s.size_code));
            if (status > static_cast<uint8_t>(ModelSectorStatus::missing)) return malformed("an unknown sector status");
            if (length != (128u << s.size_code)) return malformed("a sector of the wrong length");
            s.status = static_cast<ModelSectorStatus>(status);
            s.data.resize(length);
            if (!in.take(s.data.data(), length)) return malformed("cut short");
        }
        model.tracks.push_back(std::move(t));
    }
}

}  // namespace

namespace {

// The container kinds libdsk knows by their first bytes, and its driver for each. A file
// with none of them is a plain sector image; one with a signature is never read as plain.
struct ContainerSignature {
    size_t offset;
    const char* bytes;
    size_t length;
    const char* driver;
};

const ContainerSignature CONTAINER_SIGNATURES[] = {
    {0, "IMD ", 4, "imd"},
    // TeleDisk: "TD" (or "td", advanced compression) and the volume sequence 0 of a first volume.
    {0, "TD\0", 3, "tele"},
    {0, "td\0", 3, "tele"},
    {0, "CQ\x14", 3, "copyqm"},
    {0, "MV - CPC", 8, "dsk"},
    {0, "EXTENDED CPC DSK", 16, "edsk"},
    {0, "ACT Apricot disk image\x1a\x04", 24, "apridisk"},
    {0, "LBS\x01", 4, "ldbs"},
    {1, "SYSTEME D'ARCHIVAGE PUKALL", 26, "sap"},
    {0, "QRST", 4, "qrst"},
    {0, "<CPM_Disk>", 10, "ydsk"},
};

}  // namespace

const char* container_driver_of(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    uint8_t head[OWN_CONTAINER_HEAD] = {};
    ssize_t got = 0;
    bool folder = false;
    // Only regular files, or a folder that an own kind takes for a set: a device is no container.
    if (::fstat(fd, &st) == 0) {
        if (S_ISREG(st.st_mode)) got = ::read(fd, head, sizeof head);
        folder = S_ISDIR(st.st_mode);
    }
    ::close(fd);
    if (got > 0 || folder) {
        ContainerFileHead file{head, got > 0 ? static_cast<size_t>(got) : 0, &name,
                               static_cast<uint64_t>(st.st_size), folder};
        if (const OwnContainerKind* own = own_container_kind_of(file)) return own->driver;
    }
    if (got <= 0) return nullptr;
    for (const auto& sig : CONTAINER_SIGNATURES)
        if (sig.offset + sig.length <= static_cast<size_t>(got) &&
            std::memcmp(head + sig.offset, sig.bytes, sig.length) == 0)
            return sig.driver;
    return nullptr;
}

std::optional<ContainerModel> load_container_model(const std::string& name, const char* driver, std::string& error) {
    // What killed runs left is taken away by the next run that reads a container.
    sweep_stale_folders(temp_folder());
    if (const OwnContainerKind* own = own_container_kind(driver)) return own->parse(name, error);
    return load_container_model_with_libdsk(name, driver, error);
}

std::optional<ContainerModel> load_container_model_with_libdsk(const std::string& name, const char* driver,
                                                               std::string& error) {
    int container = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (container < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(container, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_CONTAINER_FILE) {
        ::close(container);
        error = "not a file of at most 64 MB";
        return std::nullopt;
    }
    // In place first. A file libdsk refuses there is read once more from a copy, in a new
    // child: libdsk's account may end in the system's last error, which in place is the
    // write access refused rather than what it always was.
    bool refused = false;
    auto model = read_in_child(container, driver, true, error, refused);
    if (!model && refused) model = read_in_child(container, driver, false, error, refused);
    ::close(container);
    return model;
}

namespace {

constexpr char FOLDER_PREFIX[] = "flox-container-";
constexpr char FOLDER_LOCK[] = ".lock";
// A folder without its lock is one being made (for a few microseconds), or one a run killed
// before it locked it left.
constexpr auto UNLOCKED_FOLDER_AGE = std::chrono::seconds(5);

std::filesystem::path temp_folder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : base;
}

// The private folders of runs that were killed (their lock is held by no process any more),
// removed. A live run holds its folder's lock while the folder exists.
void sweep_stale_folders(const std::filesystem::path& base) {
    // Read with readdir: the temporary folder may hold thousands of others' entries, and
    // only the names are looked at until one is ours.
    DIR* folder = ::opendir(base.c_str());
    if (!folder) return;
    std::vector<std::filesystem::path> ours;
    while (const dirent* entry = ::readdir(folder))
        if (std::strncmp(entry->d_name, FOLDER_PREFIX, sizeof FOLDER_PREFIX - 1) == 0 &&
            std::strlen(entry->d_name) == sizeof FOLDER_PREFIX - 1 + 6)
            ours.push_back(base / entry->d_name);
    ::closedir(folder);
    for (const std::filesystem::path& path : ours) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        int lock = ::open((path / FOLDER_LOCK).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        bool stale;
        if (lock >= 0) {
            stale = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
            ::close(lock);
        } else {
            auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
            stale = age > UNLOCKED_FOLDER_AGE;
        }
        std::error_code ignored;
        if (stale) std::filesystem::remove_all(path, ignored);
    }
}

// One child's reading of the container; refused tells that libdsk turned the file down.
std::optional<ContainerModel> read_in_child(int container, const char* driver, bool in_place, std::string& error,
                                            bool& refused) {
    refused = false;
    std::error_code ec;
    std::string folder = (temp_folder() / (std::string(FOLDER_PREFIX) + "XXXXXX")).string();
    if (!::mkdtemp(folder.data())) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // Held while the folder lives: a run killed before it removes the folder leaves it
    // unlocked, and the next run's sweep takes it away. The lock gets its name only once
    // it is held, so that no sweep finds it free in between.
    const std::string lock_name = folder + "/" + FOLDER_LOCK;
    int lock = ::open((lock_name + "-new").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lock >= 0 && (::flock(lock, LOCK_EX) != 0 || ::rename((lock_name + "-new").c_str(), lock_name.c_str()) != 0)) {
        ::unlink((lock_name + "-new").c_str());
        ::close(lock);
        lock = -1;
    }
    int pipe_fds[2] = {-1, -1};
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        ::unlink(lock_name.c_str());
        ::rmdir(folder.c_str());
        if (lock >= 0) ::close(lock);
        return std::nullopt;
    }
    // A floppy's model in one or two writes, not in 64 KB turns.
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
    pid_t child = ::fork();
    const int fork_errno = errno;
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (lock >= 0) ::close(lock);  // the lock is the parent's: it must go with the parent
        run_child(container, folder, driver, pipe_fds[1], in_place);
    }
    ::close(pipe_fds[1]);

    std::optional<ContainerModel> model;
    std::string decode_error;
    bool overran = false, too_large = false;
    if (child > 0) {
        PipeSource in(pipe_fds[0], std::chrono::steady_clock::now() + child_wall_time);
        model = decode_from(in, decode_error);
        overran = in.overran;
        too_large = in.too_large;
    }
    ::close(pipe_fds[0]);
    int status = 0;
    if (child > 0) {
        if (overran || too_large) ::kill(child, SIGKILL);
        // After a whole reply the child ends at once; after a broken one it has usually died.
        reap(child, status, model ? 2000 : 200);
    }
    // Mostly empty: only a copy or work files of libdsk need more than the lock's removal.
    ::unlink(lock_name.c_str());
    if (::rmdir(folder.c_str()) != 0) std::filesystem::remove_all(folder, ec);
    if (lock >= 0) ::close(lock);

    if (child < 0) {
        error = std::string("cannot start the reading process: ") + std::strerror(fork_errno);
        return std::nullopt;
    }
    if (overran) {
        error = "reading it took more than " + std::to_string(child_wall_time.count()) + " s";
        return std::nullopt;
    }
    if (too_large) {
        error = "its disk is larger than any floppy";
        return std::nullopt;
    }
    bool killed_here = WIFSIGNALED(status) && (WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGPIPE);
    if (WIFSIGNALED(status) && !(killed_here && !model)) {
        error = signal_reason(WTERMSIG(status));
        return std::nullopt;
    }
    // 5: its reply could not be sent, since this side stopped reading a broken one.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && !(WEXITSTATUS(status) == 5 && !model)) {
        switch (WEXITSTATUS(status)) {
            case 3: error = "reading it crashed"; break;
            case 4: error = "cannot make the private copy"; break;
            default: error = "reading it failed, code " + std::to_string(WEXITSTATUS(status)); break;
        }
        return std::nullopt;
    }
    if (!model) error = decode_error;
    refused = !model && error.rfind("libdsk: ", 0) == 0;
    return model;
}

}  // namespace
