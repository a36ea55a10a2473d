#include "shell/collections.h"

#include <cerrno>
#include <csignal>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "readers/catalogue.h"
#include "core/report.h"
#include "core/run_state.h"
#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "files/damage_report.h"
#include "disk/sector_map.h"
#include "files/output_files.h"
#include "files/output_log.h"
#include "files/util.h"
#include "platform/container_model.h"
#include "platform/cp437.h"
#include "platform/signals.h"
#include "readers/readers.h"
#include "shell/console.h"
#include "shell/identify.h"
#include "shell/input.h"
#include "shell/messages.h"
#include "shell/run_loop.h"

namespace {

using nlohmann::json;

// One line of progress on standard error, redrawn after whatever else is shown so that
// the lines of standard output never run into it.
class ProgressReporter : public Reporter {
public:
    explicit ProgressReporter(Reporter& inner) : inner_(inner) {}

    // files_before is the total of the disks already finished; draw() adds the present log to it,
    // so the log must be started for the new disk before this is called.
    void at_image(int image, int images, size_t files_before) {
        image_ = image;
        images_ = images;
        files_before_ = files_before;
        draw();
    }
    // Returns to the first column and erases to the end of the line. Without a line on screen it
    // does nothing, so run_collection() can call it freely, even when this reporter was not
    // installed.
    void clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
    void draw() {
        // Buffered standard output goes out first, or it could appear later on top of the progress
        // line.
        plain_output().flush();
        // With 7 files from earlier disks and 2 in the log so far, the line says 9 files. The
        // number is brought up to date only when something redraws the line.
        size_t files = files_before_ + output_log().size();
        std::fprintf(stderr, "\r\033[Kflox: image %d of %d, %zu %s", image_, images_, files,
                     files == 1 ? "file" : "files");
        std::fflush(stderr);
        shown_ = true;
    }

    void status(const char* text, const char* second) override { around([&] { inner_.status(text, second); }); }
    void beep() override { inner_.beep(); }
    void open_work_window(const char* title, const char* subtitle, const char* third) override {
        around([&] { inner_.open_work_window(title, subtitle, third); });
    }
    void close_work_window() override { around([&] { inner_.close_work_window(); }); }
    void show_disk_name(const char* label, const char* name) override {
        around([&] { inner_.show_disk_name(label, name); });
    }
    void show_output_name(const std::string& name, int number) override {
        around([&] { inner_.show_output_name(name, number); });
    }
    int edit_line(const char* prompt, std::string& buffer, int width, const char* allowed) override {
        int result = 0;
        around([&] { result = inner_.edit_line(prompt, buffer, width, allowed); });
        return result;
    }
    int read_key() override {
        int key = 0;
        around([&] { key = inner_.read_key(); });
        return key;
    }
    void print_line(std::string_view text) override { around([&] { inner_.print_line(text); }); }
    bool report_write_error(const std::string& name, int error) override {
        bool retry = false;
        around([&] { retry = inner_.report_write_error(name, error); });
        return retry;
    }
    int show_damage_report(const std::vector<std::string>& lines, const std::string& note,
                           const std::string& report) override {
        int key = 0;
        around([&] { key = inner_.show_damage_report(lines, note, report); });
        return key;
    }
    void poll_break() override { inner_.poll_break(); }
    bool wants_closed_files() override { return inner_.wants_closed_files(); }
    void output_closed(const std::string& name, uint64_t size) override {
        around([&] { inner_.output_closed(name, size); });
    }
    void show_fatal(const std::string& text) override { around([&] { inner_.show_fatal(text); }); }

private:
    // If call() throws, draw() is skipped and the line stays erased, with shown_ false to match.
    template <typename F>
    void around(F&& call) {
        clear();
        call();
        draw();
    }

    Reporter& inner_;
    int image_ = 0, images_ = 0;
    size_t files_before_ = 0;
    bool shown_ = false;
};

// The reporter installed for the life of the object.
class InstalledReporter {
public:
    // previous_ is set before the body installs the new reporter, so it holds the old one. The
    // parameter hides the function of the same name, hence the leading colons.
    explicit InstalledReporter(Reporter* reporter) : previous_(&::reporter()) { install_reporter(reporter); }
    ~InstalledReporter() { install_reporter(previous_); }
    InstalledReporter(const InstalledReporter&) = delete;
    InstalledReporter& operator=(const InstalledReporter&) = delete;

private:
    Reporter* previous_;
};

// Sole owner of a file descriptor, closed on destruction; a negative number means it holds none.
// Copying is barred because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Gives up ownership without closing. The manifest needs this so that the result of its
    // close() can be checked.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what was held, then takes over fd, which must not be the number already held. A
    // failed open may be passed in directly: its -1 is stored and get() shows it.
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

struct Source {
    std::string given;  // as the user wrote it
    std::string path;   // absolute; empty for the drive
};

// Builds the three-digit form that --format takes: table counts from 0 and entry is padded to two
// digits, so table 4, entry 16 gives 516 and table 0, entry 3 gives 103.
std::string entry_code(int table, int entry) {
    char code[32];
    std::snprintf(code, sizeof code, "%d%02d", table + 1, entry);
    return code;
}

// A folder of its own below base for the image, named after it; a name that is taken gets
// a counter (A.IMG.001, ...). The folder is made here, so it holds no one else's files.
std::string make_image_folder(int base, const std::string& given, int& folder) {
    // Only the last part of the path counts, so disks/A.IMG gives A.IMG. A path ending in a slash
    // gives an empty name, and dots would name an existing folder; both become IMAGE.
    std::string name = std::filesystem::path(given).filename().string();
    if (name.empty() || name == "." || name == "..") name = "IMAGE";
    for (int k = 0; k < 1000; ++k) {
        char suffix[8] = "";
        if (k > 0) std::snprintf(suffix, sizeof suffix, ".%03d", k);
        std::string candidate = name + suffix;
        // Making the folder is itself the test whether the name is free, which leaves no gap
        // between checking and creating. Only a taken name moves on to the next counter; other
        // errors end the search, and the caller reads errno for its message.
        if (::mkdirat(base, candidate.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        // O_NOFOLLOW makes the open fail if a symbolic link has taken the folder's place since it
        // was made.
        folder = ::openat(base, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0) return candidate;
        break;
    }
    folder = -1;
    return name;
}

// Size and hash stay null for a drive, a file that cannot be opened and anything but a regular
// file. Both are taken from one open descriptor, so they describe the same file.
json image_facts(const Source& source) {
    json facts;
    facts["path"] = source.given;
    facts["size"] = nullptr;
    facts["sha256"] = nullptr;
    if (source.path.empty()) return facts;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the
    // S_ISREG test then turns the pipe away.
    Descriptor fd(::open(source.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return facts;
    facts["size"] = static_cast<uint64_t>(st.st_size);
    std::string sha = sha256_of(fd.get());
    if (!sha.empty()) facts["sha256"] = sha;
    return facts;
}

json file_facts(const OutputRecord& r) {
    json file;
    file["path"] = r.path;
    file["stored_name"] = hex_bytes(r.stored_name);
    file["size"] = r.size;
    file["sha256"] = r.sha256.empty() ? json(nullptr) : json(r.sha256);
    file["damage"] = r.damage;
    file["incomplete"] = r.incomplete.empty() ? json(nullptr) : json(r.incomplete);
    // Where its bytes lie on the disk, for the formats that list a disk before reading it.
    if (!r.byte_runs.empty()) {
        json runs = json::array();
        for (const ByteRun& b : r.byte_runs) {
            json run = {{"offset", b.offset}, {"length", b.length}};
            if (b.cylinder >= 0) run["cylinder"] = b.cylinder, run["head"] = b.head, run["sector"] = b.sector;
            runs.push_back(run);
        }
        file["byte_runs"] = runs;
    }
    return file;
}

// Clears what the disk before left in run_state. For a drive it stops before the source settings,
// so the choice made on the command line stands.
void prepare_for(const Source& source) {
    run_state.file_counter = 0;
    run_state.disk_counter = 0;
    run_state.source.reset();
    free_block(run_state.transfer_buffer);
    run_state.scratch_name = "DISK.ORD";
    if (source.path.empty()) return;
    run_state.drive = 0;
    run_state.image_mode = 1;
    run_state.image_name = source.path;
    run_state.container_name.clear();
}

// The manifest, written as the run goes: each image's record leaves memory once written.
// A file is made under a temporary name in its folder and renamed into place at the end,
// so that it is either whole or not there; "-" is standard output.
class ManifestWriter {
public:
    ManifestWriter() = default;
    ~ManifestWriter() { discard(); }
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    bool wanted() const { return to_stdout_ || fd_.get() >= 0; }
    bool to_stdout() const { return to_stdout_; }

    // False with the reason told when it cannot be made (a file already there is the user's).
    bool open(const std::string& target, std::ostream& errors) {
        target_ = target;
        if (target == "-") {
            to_stdout_ = true;
            return true;
        }
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) return refuse(errors, EEXIST);
        std::filesystem::path path(target);
        std::string folder = path.parent_path().string();
        std::string pattern = (folder.empty() ? std::string() : folder + "/") + "." +
                              path.filename().string() + ".XXXXXX";
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return refuse(errors, errno);
        ::fchmod(fd, 0644);
        fd_.reset(fd);
        temporary_ = pattern;
        return true;
    }

    void begin(bool list, const std::string& output) {
        json head;
        head["program"] = "flox";
        head["mode"] = list ? "list" : "extract";
        head["output"] = list ? json(nullptr) : json(output.empty() ? "." : output);
        std::string text = head.dump(2, ' ', false, json::error_handler_t::replace);
        text.pop_back();  // the closing brace: the images follow
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        put(text + ",\n  \"images\": [");
    }

    void add(const json& image) {
        // A path given on the command line need not be UTF-8: such bytes become U+FFFD.
        std::string text = image.dump(2, ' ', false, json::error_handler_t::replace);
        std::string indented = "\n    ";
        for (char c : text) {
            indented += c;
            if (c == '\n') indented += "    ";
        }
        put((images_++ ? "," : "") + indented);
    }

    // True when the whole manifest is in place.
    bool finish(std::ostream& errors) {
        put(images_ ? "\n  ]\n}\n" : "]\n}\n");
        if (failed_) {
            errors << "flox: cannot write the manifest " << target_ << ": " << std::strerror(failed_) << '\n';
            discard();
            return false;
        }
        if (to_stdout_) return std::fflush(stdout) == 0;
        if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0 || !place(errors)) {
            discard();
            return false;
        }
        temporary_.clear();
        return true;
    }

    void discard() {
        fd_.reset(-1);
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        temporary_.clear();
    }

private:
    bool refuse(std::ostream& errors, int error) {
        errors << "flox: cannot make the manifest " << target_ << ": " << std::strerror(error) << '\n';
        return false;
    }

    void put(const std::string& text) {
        if (failed_) return;
        if (to_stdout_) {
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) failed_ = errno ? errno : EIO;
            return;
        }
        const char* p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(fd_.get(), p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = n < 0 ? errno : ENOSPC;
                return;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

    // Never over a file that came meanwhile: a link fails where the name is taken.
    bool place(std::ostream& errors) {
        if (::link(temporary_.c_str(), target_.c_str()) == 0) {
            ::unlink(temporary_.c_str());
            return true;
        }
        // A file system without hard links still renames without replacing.
        if (errno == EEXIST || ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0)
            return refuse(errors, errno);
        return true;
    }

    std::string target_, temporary_;
    Descriptor fd_;
    bool to_stdout_ = false;
    int failed_ = 0;
    size_t images_ = 0;
};

}  // namespace

bool refused_as_misfit(const std::string& path, int t, int k) {
    try {
        if (mount_container_file(path)) return false;
    } catch (const FatalError&) {
        return false;  // the reader tells why it cannot be read
    }
    return warn_when_image_does_not_fit(path, t, k);
}

std::string image_refusal(const std::string& path, bool folder_allowed) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0)
        return "cannot read the image " + path + ": " + std::strerror(errno);
    // A folder is a set of disks, or of a capture's track files.
    if (S_ISDIR(st.st_mode))
        return folder_allowed || container_driver_of(path) ? std::string()
                                                            : "cannot read the image " + path + ": " + std::strerror(EISDIR);
    if (S_ISREG(st.st_mode) && st.st_size == 0) return "the image " + path + " is empty: it holds no sector";
    return {};
}

namespace {

// One image of a run: what is known before its reader runs (its entry, its folder, or why it
// is not read), and what came of it.
struct Job {
    int index = 0;
    int table = -1, entry = -1;
    std::string failure, refusal, folder_name;
    json image;
};

struct Outcome {
    int index = 0;
    bool failed = false, short_output = false, interrupted = false;
    uint64_t files = 0;
    json image;
};

// Byte framing for the pipes between the run and its workers: a count, then the bytes.
void put_bytes(std::string& to, const std::string& bytes) {
    uint32_t n = static_cast<uint32_t>(bytes.size());
    to.append(reinterpret_cast<const char*>(&n), sizeof n);
    to += bytes;
}

bool take_bytes(const std::string& from, size_t& at, std::string& bytes) {
    uint32_t n = 0;
    if (from.size() - at < sizeof n) return false;
    std::memcpy(&n, from.data() + at, sizeof n);
    at += sizeof n;
    if (from.size() - at < n) return false;
    bytes = from.substr(at, n);
    at += n;
    return true;
}

bool write_all(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// One message: its length, then its bytes. An interrupted wait is retried only when
// retry says so; false at the end of the pipe or on an error.
bool send_message(int fd, const std::string& body) {
    std::string framed;
    put_bytes(framed, body);
    return write_all(fd, framed);
}

bool read_exactly(int fd, char* to, size_t size) {
    while (size > 0) {
        ssize_t n = ::read(fd, to, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        to += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool receive_message(int fd, std::string& body) {
    uint32_t n = 0;
    if (!read_exactly(fd, reinterpret_cast<char*>(&n), sizeof n)) return false;
    if (n > (64u << 20)) return false;  // no image gives that much text
    body.resize(n);
    return read_exactly(fd, body.data(), n);
}

std::string dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string encode_job(const Job& job) {
    std::string m;
    put_bytes(m, std::to_string(job.index) + " " + std::to_string(job.table) + " " + std::to_string(job.entry));
    for (const std::string* s : {&job.failure, &job.refusal, &job.folder_name}) put_bytes(m, *s);
    put_bytes(m, dumped(job.image));
    return m;
}

bool decode_job(const std::string& m, Job& job) {
    size_t at = 0;
    std::string numbers, image;
    if (!take_bytes(m, at, numbers)) return false;
    if (std::sscanf(numbers.c_str(), "%d %d %d", &job.index, &job.table, &job.entry) != 3) return false;
    for (std::string* s : {&job.failure, &job.refusal, &job.folder_name})
        if (!take_bytes(m, at, *s)) return false;
    if (!take_bytes(m, at, image)) return false;
    job.image = json::parse(image, nullptr, false);
    return !job.image.is_discarded();
}

// A worker's reply: the outcome, and what the image's run wrote on each stream.
std::string encode_outcome(const Outcome& o, const std::string& out, const std::string& err) {
    std::string m;
    put_bytes(m, std::to_string(o.index) + " " + std::to_string(o.failed) + " " + std::to_string(o.short_output) +
                     " " + std::to_string(o.interrupted) + " " + std::to_string(o.files));
    put_bytes(m, out);
    put_bytes(m, err);
    put_bytes(m, dumped(o.image));
    return m;
}

bool decode_outcome(const std::string& m, Outcome& o, std::string& out, std::string& err) {
    size_t at = 0;
    std::string numbers, image;
    if (!take_bytes(m, at, numbers) || !take_bytes(m, at, out) || !take_bytes(m, at, err) ||
        !take_bytes(m, at, image))
        return false;
    int failed = 0, short_output = 0, interrupted = 0;
    unsigned long long files = 0;
    if (std::sscanf(numbers.c_str(), "%d %d %d %d %llu", &o.index, &failed, &short_output, &interrupted, &files) != 5)
        return false;
    o.failed = failed, o.short_output = short_output, o.interrupted = interrupted, o.files = files;
    o.image = json::parse(image, nullptr, false);
    return !o.image.is_discarded();
}

// The bytes written to a descriptor made for them.
std::string memory_file_text(int fd) {
    std::string text;
    char buffer[1 << 14];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

struct Worker {
    pid_t pid = -1;
    Descriptor tasks, results;
    int busy = -1;  // the image it reads, or -1
    bool alive = true;
};

// What fn writes on the plain streams, kept apart: a worker's image told in its turn.
template <typename F>
std::pair<std::string, std::string> captured(F&& fn) {
    std::ostringstream said, warned;
    std::istream& in = plain_input();
    std::ostream& out = plain_output();
    std::ostream& errors = plain_errors();
    set_plain_streams(&in, &said, &warned);
    try {
        fn();
    } catch (...) {
        set_plain_streams(&in, &out, &errors);
        throw;
    }
    set_plain_streams(&in, &out, &errors);
    return {said.str(), warned.str()};
}

// A worker process: reads the images it is sent, one at a time, and replies with each
// outcome and with everything the image's run wrote, so that the run tells them in order.
template <typename Read>
[[noreturn]] void worker_main(int tasks, int results, Read& read, Reporter& console) {
    // The break question is the run's, asked once: a worker reads on until told to end.
    std::signal(SIGINT, SIG_IGN);
    // Prompts are the run's too: a worker's end of input cancels them.
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    install_reporter(&console);
    std::string message;
    while (!termination_requested() && receive_message(tasks, message)) {
        Job job;
        if (!decode_job(message, job)) break;
        Descriptor said(::memfd_create("flox-out", MFD_CLOEXEC)), warned(::memfd_create("flox-err", MFD_CLOEXEC));
        if (said.get() < 0 || warned.get() < 0) break;
        standard_output().flush();
        standard_errors().flush();
        std::fflush(nullptr);
        ::dup2(said.get(), STDOUT_FILENO);
        ::dup2(warned.get(), STDERR_FILENO);
        Outcome outcome = read(job);
        plain_output().flush();
        plain_errors().flush();
        standard_output().flush();
        standard_errors().flush();
        std::fflush(nullptr);
        if (!send_message(results, encode_outcome(outcome, memory_file_text(said.get()), memory_file_text(warned.get()))))
            break;
    }
    // Nothing of the run's (its manifest, its listing folder) is the worker's to clean up.
    ::_exit(0);
}

// The images of a batch read by worker processes; what each image gives is told, and
// recorded, in the order of the images, as one process would. A break or SIGTERM ends the
// workers' images as interrupted. True when the user ended the run.
template <typename Prepare, typename Read, typename Finish, typename NotStarted>
bool run_in_workers(int jobs, int count, Prepare& prepare, Read& read, Finish& finish, NotStarted& not_started,
                    Reporter& console) {
    std::ostream& out = plain_output();
    std::ostream& errors = plain_errors();
    std::vector<std::unique_ptr<Worker>> workers;
    for (int w = 0; w < jobs && w < count; ++w) {
        int task[2], result[2];
        if (::pipe2(task, O_CLOEXEC) != 0) break;
        if (::pipe2(result, O_CLOEXEC) != 0) {
            ::close(task[0]);
            ::close(task[1]);
            break;
        }
        out.flush();
        errors.flush();
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(task[1]);
            ::close(result[0]);
            // Another worker's pipes stay with the run alone, or its end would not be seen.
            for (auto& other : workers) {
                ::close(other->tasks.release());
                ::close(other->results.release());
            }
            worker_main(task[0], result[1], read, console);
        }
        ::close(task[0]);
        ::close(result[1]);
        if (pid < 0) {
            ::close(task[1]);
            ::close(result[0]);
            break;
        }
        auto worker = std::make_unique<Worker>();
        worker->pid = pid;
        worker->tasks.reset(task[1]);
        worker->results.reset(result[0]);
        workers.push_back(std::move(worker));
    }

    std::map<int, std::pair<std::string, std::string>> said;  // before the reader, and after it
    std::map<int, std::pair<std::string, std::string>> told;
    std::map<int, Outcome> done;
    std::map<int, json> records;  // the image's record, kept for a worker that ends unexpectedly
    int next = 0, emitted = 0;
    bool stopping = false, by_user = false;
    auto stop = [&] {
        stopping = true;
        for (auto& w : workers)
            if (w->busy >= 0 && w->alive) ::kill(w->pid, SIGTERM);
    };
    for (;;) {
        if (!stopping && termination_requested()) stop();
        if (!stopping && take_interrupt_request()) {
            try {
                break_question();
            } catch (const ProgramExit&) {
                by_user = true;
                stop();
            }
        }
        // Each idle worker gets the next image; an image that is not read is told at once.
        for (auto& w : workers) {
            while (w->busy < 0 && w->alive && !stopping && next < count) {
                const int i = next++;
                Job job;
                said[i] = captured([&] { job = prepare(i, plain_output(), plain_errors()); });
                if (!job.refusal.empty() || !job.failure.empty()) {
                    Outcome outcome;
                    told[i] = captured([&] { outcome = read(job); });
                    done[i] = std::move(outcome);
                    continue;
                }
                records[i] = job.image;
                if (!send_message(w->tasks.get(), encode_job(job))) {
                    Outcome lost;
                    lost.index = i;
                    lost.failed = true;
                    lost.image = records[i];
                    lost.image["status"] = "failed";
                    told[i] = {"", "flox: the worker process could not be given the image\n"};
                    done[i] = std::move(lost);
                    w->alive = false;
                    continue;
                }
                w->busy = i;
            }
        }
        while (done.count(emitted)) {
            out << said[emitted].first << told[emitted].first;
            out.flush();
            errors << said[emitted].second << told[emitted].second;
            errors.flush();
            finish(done[emitted]);
            said.erase(emitted);
            told.erase(emitted);
            done.erase(emitted);
            records.erase(emitted);
            ++emitted;
        }
        std::vector<pollfd> waiting;
        std::vector<Worker*> whose;
        for (auto& w : workers)
            if (w->busy >= 0) {
                waiting.push_back({w->results.get(), POLLIN, 0});
                whose.push_back(w.get());
            }
        if (waiting.empty()) {
            if (stopping || next >= count) break;
            if (std::none_of(workers.begin(), workers.end(), [](const auto& w) { return w->alive; })) break;
            continue;
        }
        // A bounded wait: a signal that came just before it is seen within it.
        int ready = ::poll(waiting.data(), waiting.size(), 100);
        if (ready <= 0) continue;
        for (size_t k = 0; k < waiting.size(); ++k) {
            if (!waiting[k].revents) continue;
            Worker& w = *whose[k];
            std::string message, said_text, warned_text;
            Outcome outcome;
            if (receive_message(w.results.get(), message) && decode_outcome(message, outcome, said_text, warned_text) &&
                outcome.index == w.busy) {
                told[w.busy] = {said_text, warned_text};
                if (outcome.image.is_null()) outcome.image = json::object();
            } else if (stopping) {
                // Ended by the stop before it could tell how far it came: interrupted, as the run.
                outcome = Outcome{};
                outcome.index = w.busy;
                outcome.interrupted = true;
                outcome.image = records[w.busy];
                outcome.image["status"] = "interrupted";
                outcome.image["error"] = nullptr;
                w.alive = false;
            } else {
                outcome = Outcome{};
                outcome.index = w.busy;
                outcome.failed = true;
                outcome.image = records[w.busy];
                outcome.image["status"] = "failed";
                outcome.image["error"] = "the worker process ended while it read the image";
                told[w.busy] = {"", "flox: the worker process ended while it read the image\n"};
                w.alive = false;
            }
            done[w.busy] = std::move(outcome);
            w.busy = -1;
        }
    }
    while (done.count(emitted)) {
        out << said[emitted].first << told[emitted].first;
        errors << said[emitted].second << told[emitted].second;
        finish(done[emitted]);
        done.erase(emitted);
        ++emitted;
    }
    out.flush();
    errors.flush();
    for (int k = emitted; k < count; ++k) not_started(k);
    for (auto& w : workers) {
        w->tasks.reset(-1);  // the end of its input ends the worker
        if (w->pid > 0) {
            int status = 0;
            while (::waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    return by_user;
}

}  // namespace

int run_collection(const CollectionRun& run) {
    std::ostream& errors = plain_errors();
    if (run.entry < 0 && !run.auto_format) {
        errors << "flox: give the format with --format=NNN (flox --list shows them)\n";
        return 2;
    }
    Descriptor start(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (start.get() < 0) {
        errors << "flox: cannot open the current directory: " << std::strerror(errno) << '\n';
        return 1;
    }
    // The manifest is made first: a file already there is the user's.
    ManifestWriter manifest;
    if (!run.manifest.empty() && !manifest.open(run.manifest, errors)) return 1;
    // A manifest on standard output keeps it for the JSON: every line goes to standard error.
    std::ostream& list_out = plain_output();
    std::ostream& error_out = plain_errors();
    // So does a run whose files go there.
    if (manifest.to_stdout() || run.to_stdout) set_plain_streams(&plain_input(), &standard_errors(), &error_out);
    std::ostream& out = plain_output();
    select_output(run.only, run.to_stdout);
    // However the run ends, the next one (or a test after it) starts with every file taken.
    struct OutputModes {
        ~OutputModes() {
            select_output({}, false);
            set_listing(false);
        }
    } output_modes;
    // Nothing is made for a listing or a run to standard output: each disk's folder is held
    // in memory.
    const bool in_memory = run.list_files || run.to_stdout;

    std::vector<Source> sources;
    for (const auto& image : run.images) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(image, ec);
        sources.push_back({image, ec ? image : absolute.string()});
    }
    const bool own_folders = !run.images.empty();
    if (sources.empty()) {
        if (run_state.image_mode && !run_state.image_name.empty()) {
            std::error_code ec;
            auto absolute = std::filesystem::absolute(run_state.image_name, ec);
            sources.push_back({run_state.image_name, ec ? run_state.image_name : absolute.string()});
        } else {
            sources.push_back({run_state.drive == 1 ? "B:" : "A:", ""});
        }
    }

    // The output folder is made once an image is known to be readable: a run that reads
    // nothing makes nothing.
    Descriptor base;
    std::string base_failure;
    auto output_base = [&]() -> int {
        if (base.get() >= 0 || !base_failure.empty()) return base.get();
        if (run.output_dir.empty() || in_memory) {
            base.reset(::dup(start.get()));
        } else {
            std::error_code ec;
            std::filesystem::create_directories(run.output_dir, ec);
            base.reset(::open(run.output_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        if (base.get() < 0)
            base_failure = "cannot use the output folder " + run.output_dir + ": " + std::strerror(errno);
        return base.get();
    };

    // With several images each map is named after its image, in the image's folder.
    const std::string asked_map = disk_map_name();
    std::string map_extension = std::filesystem::path(asked_map).extension().string();
    if (map_extension.empty()) map_extension = ".svg";
    const bool maps_per_image = !asked_map.empty() && own_folders && !run.list_files;

    set_listing(run.list_files, manifest.wanted());
    if (run.list_files) sweep_stale_listing_folders();
    Reporter& console = reporter();
    ProgressReporter progress(console);
    const bool show_progress = own_folders && !full_screen() && ::isatty(STDERR_FILENO);
    InstalledReporter installed(show_progress ? &progress : &console);

    if (manifest.wanted()) manifest.begin(run.list_files, run.output_dir);
    bool any_failed = false, any_short = false, interrupted = false;
    size_t files_so_far = 0;
    const int count = static_cast<int>(sources.size());

    // Before the reader: the entry (found by identification for --format=auto), the reasons
    // not to read the image, its folder. Said on the streams given.
    auto prepare = [&](int i, std::ostream& say, std::ostream& warn) {
        const Source& source = sources[static_cast<size_t>(i)];
        Job job;
        job.index = i;
        job.image = json::object();
        // Named from the start: a record kept for a worker that ends unexpectedly says which image.
        job.image["path"] = source.given;
        job.table = run.table, job.entry = run.entry;
        if (run.auto_format && !source.path.empty()) {
            std::string why;
            progress.clear();
            say.flush();
            if (int chosen = image_refusal(source.path, false).empty() ? choose_entry(source.path, why) : 0) {
                job.table = chosen / 100 - 1;
                job.entry = chosen % 100;
                warn << "flox: " << source.given << ": read as " << chosen << " "
                     << cp437_to_utf8(catalogue_row(job.table, job.entry).name) << " (identified)\n";
            } else if (!why.empty()) {
                job.refusal = "no format chosen: " + why;
            }
            job.image["identified"] = job.refusal.empty();
        }
        job.image["entry"] = job.entry > 0 ? json(entry_code(job.table, job.entry)) : json(nullptr);
        const bool takes_folders = job.entry > 0 && catalogue_row(job.table, job.entry).folder_disks;

        if (!source.path.empty() && job.refusal.empty()) job.failure = image_refusal(source.path, takes_folders);
        if (job.failure.empty() && job.refusal.empty() && run.strict && !source.path.empty() &&
            refused_as_misfit(source.path, job.table, job.entry))
            job.refusal = "not read: it does not look like " + entry_code(job.table, job.entry) + " (--strict)";
        if (!job.refusal.empty()) {
            progress.clear();
            say.flush();
            warn << "flox: " << source.given << ": " << job.refusal << '\n';
            warn.flush();
        } else if (!job.failure.empty()) {
            // No folder for an image that cannot be read.
        } else if (in_memory) {
            // The reader runs in a folder held in memory: nothing is made anywhere.
        } else if (output_base() < 0) {
            job.failure = base_failure;
        } else if (own_folders) {
            int fd = -1;
            job.folder_name = make_image_folder(base.get(), source.given, fd);
            Descriptor made(fd);
            if (fd < 0) job.failure = "cannot make the folder " + job.folder_name + ": " + std::strerror(errno);
        }
        job.image["output"] = job.folder_name.empty() ? json(nullptr) : json(job.folder_name);
        if (run.list_files && own_folders) {
            progress.clear();
            say << source.given << ":\n";
        }
        return job;
    };

    // The reader on the image, its summary line and its record (on the plain streams).
    auto read = [&](Job& job) {
        const Source& source = sources[static_cast<size_t>(job.index)];
        std::ostream& say = plain_output();
        std::ostream& warn = plain_errors();
        Outcome outcome;
        outcome.index = job.index;
        std::string& failure = job.failure;
        const std::string& refusal = job.refusal;
        int code = 0;
        Descriptor folder;
        if (refusal.empty() && failure.empty() && !in_memory) {
            if (!job.folder_name.empty() && base.get() >= 0)
                folder.reset(::openat(base.get(), job.folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            else if (!job.folder_name.empty()) {
                // A worker started before the output folder was made: found from where the run began.
                std::string below = (run.output_dir.empty() ? std::string() : run.output_dir + "/") + job.folder_name;
                folder.reset(::openat(start.get(), below.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            } else {
                folder.reset(::dup(base.get()));
            }
        }

        const uint8_t write_error_before = run_state.write_error;
        run_state.write_error = 0;
        run_state.files_made = 0;
        run_state.damaged_output = 0;
        run_state.misfit_image = 0;
        bool image_interrupted = false;
        if (!refusal.empty() || !failure.empty()) {
            // Nothing read, nothing made.
        } else if (in_memory || folder.get() >= 0) {
            // The disk's files, its report, map and work files go into its folder; the run
            // stays where the user is, so names typed at a prompt start there.
            OutputSink image_folder = in_memory ? OutputSink::in_memory() : OutputSink(folder.release(), {}, {});
            CurrentOutput installed_folder(image_folder);
            prepare_for(source);
            start_output_log(image_folder);
            if (show_progress) progress.at_image(job.index + 1, count, files_so_far);
            // A listing keeps standard output for the list: what the reader says, prompts
            // included, goes to standard error.
            std::ostream& reader_out = plain_output();
            std::ostream& reader_errors = plain_errors();
            if (run.list_files) set_plain_streams(&plain_input(), &standard_errors());
            if (maps_per_image) {
                std::string name = std::filesystem::path(source.given).filename().string();
                set_disk_map_name((name.empty() || name == "." || name == ".." ? "IMAGE" : name) + map_extension);
            }
            bool ended_early = true;
            try {
                run_loop(job.entry, job.table, image_folder);
                ended_early = false;
            } catch (const ProgramExit& exit) {
                code = exit.code;
                image_interrupted = code == INTERRUPTED_EXIT || termination_requested();
            } catch (const FatalError& fatal) {
                // This disk ends here; the others are still read.
                failure = cp437_to_utf8(fatal.text);
                try {
                    reporter().show_fatal(fatal.text);
                } catch (const ProgramExit&) {
                } catch (const FatalError&) {
                }
            }
            if (ended_early) {
                // The files left short and the damage met so far are still told.
                try {
                    for (const auto& line : write_damage_report()) print_warning_line(line);
                } catch (const ProgramExit&) {
                } catch (const FatalError&) {
                }
            }
            if (run.list_files) {
                standard_errors().flush();
                set_plain_streams(&plain_input(), &reader_out, &reader_errors);
            }
            run_state.source.reset();
            free_block(run_state.transfer_buffer);
            image_folder.delete_work_files();
            reset_damage();
            finish_output_log(manifest.wanted());
            if (maps_per_image) set_disk_map_name(asked_map);
        } else {
            failure = std::string("cannot enter the output folder: ") + std::strerror(errno);
        }
        if (!failure.empty() && !output_log_active()) {
            progress.clear();
            say.flush();
            warn << "flox: " << failure << '\n';
            warn.flush();
        }
        const bool failed = !image_interrupted && (!failure.empty() || code != 0 || write_failed());
        const bool nothing_found = !failed && !image_interrupted && refusal.empty() && run_state.files_made == 0;
        if (nothing_found) {
            progress.clear();
            say.flush();
            warn << "flox: no file was found on " << source.given << '\n';
            warn.flush();
        }
        outcome.failed = failed;
        outcome.interrupted = image_interrupted;
        outcome.short_output = !failed && (!refusal.empty() || run_state.damaged_output || run_state.misfit_image ||
                                           nothing_found || write_failed());
        run_state.write_error = write_error_before;

        uint64_t bytes = 0;
        size_t damaged = 0;
        json files = json::array();
        for (const auto& r : output_log()) {
            bytes += r.size;
            if (!r.damage.empty() || !r.incomplete.empty()) ++damaged;
            if (manifest.wanted()) files.push_back(file_facts(r));
        }
        outcome.files = output_log().size();
        progress.clear();
        if (run.list_files) {
            for (const auto& r : output_log()) {
                char size[24];
                std::snprintf(size, sizeof size, "%10llu", static_cast<unsigned long long>(r.size));
                say << size << "  " << r.path;
                if (!r.damage.empty())
                    say << "  (" << (r.damage_summary.empty() ? "unreadable sectors" : r.damage_summary) << ")";
                say << '\n';
            }
        }
        if (own_folders && verbosity() != Verbosity::quiet) {
            size_t n = output_log().size();
            say << source.given;
            if (!job.folder_name.empty())
                say << " -> " << (std::filesystem::path(run.output_dir) / job.folder_name).string();
            say << ": " << n << (n == 1 ? " file, " : " files, ") << bytes << (bytes == 1 ? " byte, " : " bytes, ")
                << damaged << (damaged == 1 ? " damaged file" : " damaged files")
                << (image_interrupted ? ", INTERRUPTED" : failed ? ", FAILED" : !refusal.empty() ? ", REFUSED" : "")
                << '\n';
        }
        say.flush();
        if (manifest.wanted()) {
            // The image's hash is read where its reader runs (a worker, with -j).
            outcome.image = image_facts(source);
            for (auto& [key, value] : job.image.items()) outcome.image[key] = value;
            outcome.image["status"] =
                image_interrupted ? "interrupted" : failed ? "failed" : !refusal.empty() ? "refused" : "ok";
            outcome.image["error"] =
                !failure.empty() ? json(failure) : !refusal.empty() ? json(refusal) : json(nullptr);
            outcome.image["files"] = std::move(files);
            outcome.image["damage"] = output_log_unassigned_damage();
            json links = json::array();
            for (const OutputLink& l : output_log_links()) links.push_back({{"path", l.path}, {"target", l.target}});
            outcome.image["links"] = std::move(links);
        }
        stop_output_log();
        return outcome;
    };

    auto finish = [&](Outcome& outcome) {
        any_failed = any_failed || outcome.failed;
        any_short = any_short || outcome.short_output;
        interrupted = interrupted || outcome.interrupted;
        files_so_far += outcome.files;
        if (manifest.wanted()) manifest.add(outcome.image);
    };

    // The images not reached are named, so that a later run knows where to go on.
    auto not_started = [&](int k) {
        if (!manifest.wanted()) return;
        json left;
        left["path"] = sources[static_cast<size_t>(k)].given;
        left["entry"] = run.entry > 0 ? json(entry_code(run.table, run.entry)) : json(nullptr);
        left["status"] = "not started";
        left["output"] = nullptr;
        left["error"] = nullptr;
        left["files"] = json::array();
        left["damage"] = json::array();
        manifest.add(left);
    };

    if (run.jobs <= 1 || count < 2) {
        for (int i = 0; i < count; ++i) {
            Job job = prepare(i, out, errors);
            Outcome outcome = read(job);
            finish(outcome);
            if (interrupted || termination_requested()) {
                for (int k = i + 1; k < count; ++k) not_started(k);
                break;
            }
        }
    } else {
        interrupted = run_in_workers(run.jobs, count, prepare, read, finish, not_started, console) || interrupted;
    }
    progress.clear();
    set_listing(false);
    out.flush();
    if (manifest.to_stdout() || run.to_stdout) {
        standard_errors().flush();
        set_plain_streams(&plain_input(), &list_out, &error_out);
    }

    if (manifest.wanted() && !manifest.finish(errors)) any_failed = true;
    // Ended from outside is a failure; by the user's break, its own code.
    if (termination_requested()) return 1;
    if (interrupted) return INTERRUPTED_EXIT;
    if (any_failed) return 1;
    return any_short ? SHORT_OUTPUT_EXIT : 0;
}
