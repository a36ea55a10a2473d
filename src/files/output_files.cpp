#include "files/output_files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "disk/damage.h"
#include "files/dos_drive.h"
#include "files/output_log.h"
#include "files/process_state.h"
#include "platform/cp437.h"
#include "core/report.h"
#include "core/run_state.h"

const char BASE32_DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
uint16_t& unique_counter = files_run.unique_counter;

namespace {

// Room left for a counter extension within the host's name limit.
constexpr size_t MAX_HOST_NAME = NAME_MAX - 8;

std::string counter_extension(uint16_t counter) {
    std::string ext(3, '0');
    // Five bits a digit, filled from the right: counter 33 gives "011". Three digits show the low
    // 15 bits, hence the 32768 tries elsewhere: one for each possible extension.
    for (int i = 0; i < 3; ++i) ext[2 - i] = BASE32_DIGITS[(counter >> (5 * i)) & 31];
    return ext;
}

bool is_dot_name(const std::string& name) { return name.empty() || name == "." || name == ".."; }

}  // namespace

std::string mend_output_name(const std::string& name) {
    std::string mended;
    for (char c : name) {
        auto b = static_cast<uint8_t>(c);
        mended += (b < 0x20 || c == '/') ? '_' : c;
    }
    // DOS stores a name that ends in a period without it.
    while (!mended.empty() && mended.back() == '.') mended.pop_back();
    // A leading period hides the name from a listing, and as a folder (.ssh, .config) it is
    // one of the user's own: such a foreign name is never made as it stands.
    if (!mended.empty() && mended.front() == '.') mended.insert(mended.begin(), '_');
    // Too long for the host: shorten the stem and keep a short extension.
    if (cp437_to_utf8(mended).size() > MAX_HOST_NAME) {
        std::string ext;
        auto dot = mended.rfind('.');
        if (dot != std::string::npos && mended.size() - dot <= 4) ext = mended.substr(dot);
        std::string stem = mended.substr(0, mended.size() - ext.size());
        while (!stem.empty() && cp437_to_utf8(stem + ext).size() > MAX_HOST_NAME) stem.pop_back();
        mended = stem + ext;
    }
    return mended;
}

std::string host_file_name(const std::string& name) {
    std::string mended = mend_output_name(name);
    // A name of periods only, such as "...", is mended to nothing and ends up here as "_".
    return is_dot_name(mended) ? std::string("_") : cp437_to_utf8(mended);
}

std::string& set_extension(std::string& name, const std::string& extension) {
    auto dot = name.rfind('.');
    // "A.TXT" has its dot at 1 and size 5, so TXT is replaced; "V1.LONG" has its dot at 2 and size
    // 7, so the extension is added after LONG.
    if (dot != std::string::npos && dot + 4 >= name.size())
        name.erase(dot + 1);
    else
        name += '.';
    // Only A-Z are lowered, whatever the locale; code page 437 letters above 0x7F stay as they
    // are.
    for (char c : extension) name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return name;
}

bool file_exists(const OutputSink& sink, const std::string& name) { return sink.has(host_file_name(name)); }

bool file_exists(const std::string& name) { return file_exists(current_output(), name); }

std::string& make_unique_name(const OutputSink& sink, std::string& name) {
    for (int tries = 0; tries < 32768; ++tries) {
        ++unique_counter;
        set_extension(name, counter_extension(unique_counter));
        if (!file_exists(sink, name)) return name;
    }
    report_open_error(name);
}

std::string& make_unique_name(std::string& name) { return make_unique_name(current_output(), name); }

void report_open_error(const std::string& name, int error) {
    fatal_error("File opening error." + name + (error ? std::string(": ") + std::strerror(error) : std::string()));
}

namespace {

// What create_exclusive gives for a name taken in memory with no file behind it.
constexpr int NAME_ONLY = -2;

// Creates name exclusively in sink, moving to counter names while the name is taken. A file
// whose bytes go nowhere (name_only) only takes its name in a sink held in memory.
int create_exclusive(OutputSink& sink, std::string& name, bool name_only = false) {
    for (int tries = 0; tries < 32768; ++tries) {
        if (name_only && sink.is_in_memory()) {
            if (sink.claim(host_file_name(name))) return NAME_ONLY;
            make_unique_name(sink, name);
            continue;
        }
        int fd = sink.create(host_file_name(name));
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
        make_unique_name(sink, name);
    }
    return -1;
}

}  // namespace

std::unique_ptr<FileStream> create_output_file(std::string& name, int number) {
    return create_output_file(current_output(), name, number);
}

void select_output(std::vector<std::string> patterns, bool to_stdout) {
    files_run.only = std::move(patterns);
    files_run.to_stdout = to_stdout;
}

bool output_to_stdout() { return files_run.to_stdout; }

namespace {

bool taken(const std::string& path) {
    if (files_run.only.empty()) return true;
    for (const std::string& pattern : files_run.only)
        if (::fnmatch(pattern.c_str(), path.c_str(), 0) == 0) return true;
    return false;
}

// The bytes of a file made in memory, after those of the files before it.
void copy_to_stdout(FileStream& stream) {
    stream.flush();
    std::vector<uint8_t> block(1u << 16);
    uint64_t at = 0;
    for (size_t got; (got = stream.read_at(at, block.data(), block.size())) > 0; at += got)
        for (size_t done = 0; done < got;) {
            const ssize_t n = ::write(STDOUT_FILENO, block.data() + done, got - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                run_state.write_error = 1;
                return;
            }
            done += static_cast<size_t>(n);
        }
}

}  // namespace

std::unique_ptr<FileStream> create_output_file(OutputSink& sink, std::string& name, int number) {
    const std::string requested = name;
    name = mend_output_name(name);
    if (is_dot_name(name)) {
        name = "NONAME";
        make_unique_name(sink, name);
    }
    if (!files_run.only.empty()) {
        // Named as it would be; not taken, it holds its name and goes nowhere.
        std::string host = host_file_name(name);
        while (sink.has(host)) host = host_file_name(make_unique_name(sink, name));
        if (!taken(sink.host_path() + host)) {
            sink.claim(host);
            return FileStream::discarding(sink.path() + name, nullptr);
        }
    }
    // The exclusive creation is the existence test: a taken name moves on to a counter name.
    int fd = create_exclusive(sink, name, listing());
    if (fd < 0 && fd != NAME_ONLY) report_open_error(name, errno);
    log_output_file(sink, requested, name);
    // The stream is named by its path below the output folder: the damage report and the
    // write-error question tell which of two files of one name it is.
    const std::string path = sink.path() + name;
    damage_output_opened(path);
    ++run_state.files_made;
    if (listing()) {
        // A listing makes its files in memory: the name is taken there, the data only counted.
        if (fd >= 0) ::close(fd);
        return FileStream::discarding(path, output_log().back().counted);
    }
    show_output_name(name, number);
    return std::make_unique<FileStream>(fd, path, FileStream::Mode::read_write);
}

void close_output_file(std::unique_ptr<FileStream>& stream) {
    if (!stream) return;
    if (files_run.to_stdout && stream->mode() == FileStream::Mode::read_write) copy_to_stdout(*stream);
    if (reports_closed_files()) report_output_closed(stream->name(), stream->size());
    damage_output_closed(stream->name());
    stream->close();
    stream.reset();
}

std::string input_path(const std::string& name) {
    if (name.empty() || name[0] == '/' || run_state.input_folder.empty()) return name;
    return run_state.input_folder + "/" + name;
}

std::unique_ptr<FileStream> try_open_input(const std::string& name) {
    if (names_drive_file(name)) return open_drive_file(name);
    std::string path = name;
    for (auto& c : path)
        if (c == '\\') c = '/';
    // The user's relative names are taken from where the user is; only what the run made in
    // an output folder (a work file) is found there.
    const OutputSink* made_in = nullptr;
    if (!path.empty() && path[0] != '/') {
        for (const OutputSink* sink : installed_outputs()) {
            if (!sink->has_work_file(path)) continue;
            made_in = sink;
            break;
        }
        if (!made_in) path = input_path(path);
    }
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    int fd = made_in ? made_in->open_work_file(path) : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;  // the caller tells the reason
        return nullptr;
    }
    // Disks are read by position: a pipe or a terminal would give its bytes once, in order.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        ::close(fd);
        fatal_error("File opening error." + name + ": a pipe or a device other than a disk cannot be read by position.");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto stream = std::make_unique<FileStream>(fd, name, FileStream::Mode::read_only);
    if (run_state.image_bytes && run_state.image_bytes->same_file(st)) stream->share(run_state.image_bytes);
    return stream;
}

std::shared_ptr<const ImageBytes> hold_input_bytes(const std::string& name) {
    std::unique_ptr<FileStream> stream = try_open_input(name);
    if (!stream) return nullptr;
    run_state.image_bytes = stream->bytes();
    return run_state.image_bytes;
}

std::unique_ptr<FileStream> open_file(const std::string& name, const char* mode) {
    if (mode[0] == 'r') {
        auto stream = try_open_input(name);
        if (!stream) report_open_error(name, names_drive_file(name) ? 0 : errno);
        return stream;
    }
    // A listing writes nothing, not even a file the user named (a raw copy's destination);
    // a run to standard output makes no file either.
    if (listing() || files_run.to_stdout) return FileStream::discarding(name, nullptr);
    std::string made = name;
    int fd = create_exclusive(current_output(), made);
    if (fd < 0) report_open_error(name, errno);
    return std::make_unique<FileStream>(fd, made, FileStream::Mode::read_write);
}

void remove_made_file(const std::string& name) { current_output().remove(host_file_name(name)); }

std::unique_ptr<FileStream> create_typed_file(std::string& name) {
    if (listing()) return FileStream::discarding(name, nullptr);
    const size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base.empty() || base == "." || base == "..") report_open_error(name, name.empty() ? ENOENT : EISDIR);
    // A path the user typed starts where the user is; a bare name goes with the disk's files.
    int at = -1;
    if (cut == std::string::npos) {
        const int output = current_output().folder();
        at = output == AT_FDCWD ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : ::fcntl(output, F_DUPFD_CLOEXEC, 0);
    } else {
        std::string folder = name.substr(0, cut + 1);
        for (auto& c : folder)
            if (c == '\\') c = '/';
        at = ::open(input_path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (at < 0) report_open_error(name, errno);
    int fd = -1;
    for (int tries = 0; tries < 32768; ++tries) {
        fd = ::openat(at, base.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
        ++unique_counter;
        set_extension(base, counter_extension(unique_counter));
    }
    int error = errno;
    ::close(at);
    if (fd < 0) report_open_error(name, error);
    name = (cut == std::string::npos ? std::string() : name.substr(0, cut + 1)) + base;
    return std::make_unique<FileStream>(fd, name, FileStream::Mode::read_write);
}

std::unique_ptr<FileStream> create_work_file(std::string& name) { return create_work_file(current_output(), name); }

std::unique_ptr<FileStream> create_work_file(OutputSink& sink, std::string& name) {
    name = mend_output_name(name);
    if (is_dot_name(name)) name = "WORK";
    // Never the user's own input: an image called X.ORD is not its own reordered copy (and
    // a work file of that name would be found instead of it).
    auto is_input = [&](const std::string& n) {
        return (run_state.image_mode && n == run_state.image_name) || n == run_state.container_name;
    };
    if (file_exists(sink, name) || is_input(name)) make_unique_name(sink, name);
    while (is_input(name)) make_unique_name(sink, name);
    int fd = create_exclusive(sink, name);
    if (fd < 0) report_open_error(name, errno);
    sink.add_work_file(host_file_name(name), fd);
    auto stream = std::make_unique<FileStream>(fd, name, FileStream::Mode::read_write);
    stream->mark_work_file();
    return stream;
}

void delete_work_files() { current_output().delete_work_files(); }

OutputFolder::OutputFolder(std::string name) : OutputFolder(current_output(), std::move(name)) {}

OutputFolder::OutputFolder(OutputSink& parent, std::string name)
    : name_(std::move(name)), sink_(open(parent, name_, made_)), installed_(sink_) {}

OutputSink OutputFolder::open(OutputSink& parent, std::string& name, bool& made) {
    name = mend_output_name(name);
    if (is_dot_name(name)) {
        name = "NONAME";
        make_unique_name(parent, name);
    }
    int error = 0;
    for (int tries = 0; tries < 32768; ++tries) {
        std::string host = host_file_name(name);
        if (auto folder = parent.enter_folder(host, 0755, parent.path() + name + "/", parent.host_path() + host + "/", made))
            return std::move(*folder);
        error = errno;
        // Only a file or a link in the way moves on to a counter name; any other failure
        // (no descriptors left, no right to enter) would fail the same way for every one.
        if (error != ENOTDIR && error != ELOOP) break;
        make_unique_name(parent, name);
    }
    report_open_error(name, error);
}

void write_name_record(FileStream& stream, const std::string& name) {
    // The record has a fixed 256 bytes: two marker bytes, the length, then up to 253 name bytes.
    // The initializer zeroes the rest.
    uint8_t record[256] = {0x5C, 0xFF};
    size_t length = name.size() > 253 ? 253 : name.size();
    record[2] = static_cast<uint8_t>(length);
    for (size_t i = 0; i < length; ++i) record[3 + i] = static_cast<uint8_t>(name[i]);
    stream.write(record, sizeof record);
}

uint32_t set_file_size(FileStream& stream, uint32_t size) {
    uint64_t noted = stream.tell();
    stream.set_size(size);
    uint64_t end = stream.size();
    // A position still inside the file is kept, otherwise it goes to the start: after a cut to 400
    // bytes, 300 stays 300 but 700 becomes 0.
    stream.seek(noted < end ? noted : 0);
    return static_cast<uint32_t>(stream.tell());
}

uint32_t free_space(int drive) {
    if (drive == 1 || drive == 2) return drive_free_space(drive - 1);
    if (drive != 0) return 0;
    struct statvfs vfs {};
    const int folder = current_output().folder();
    // A folder in memory takes what the current directory could.
    if ((folder < 0 ? ::statvfs(".", &vfs) : ::fstatvfs(folder, &vfs)) != 0) return 0;
    uint64_t bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

uint16_t detect_long_names(int) { return 1; }
