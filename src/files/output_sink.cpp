/*
 * Makes, finds and removes a reader's files by name relative to a held folder, either on the host
 * or purely in memory. Sinks are light handles on a shared Folder, so copies see the same taken
 * names and work files, and the last one to go closes the descriptor. enter_folder gives a sink
 * for a folder below. CurrentOutput puts a sink on a process-wide stack while it lives, and
 * current_output gives the top of that stack or the current directory.
 */
#include "files/output_sink.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/process_state.h"

struct OutputSink::Folder {
    // AT_FDCWD is negative, as is the -1 of a folder in memory, so the destructor's test closes
    // neither.
    int fd = AT_FDCWD;
    std::vector<std::string> work_files;
    // In memory only: the names taken, the folders below, the work files' bytes (an open
    // unnamed file each).
    bool in_memory = false;
    // In memory this holds files and folders alike; on the host, just the claimed names, which
    // have no file behind them.
    std::set<std::string> names;
    std::map<std::string, std::shared_ptr<Folder>> folders;
    std::map<std::string, int> memory_files;
    Folder() = default;
    explicit Folder(int owned) : fd(owned) {}
    ~Folder() {
        if (fd >= 0) ::close(fd);
        for (const auto& [name, file] : memory_files) ::close(file);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

// A null extension becomes an empty one, since a std::string must not be built from null.
OutputSink::OutputSink(const char* extension)
    : folder_(std::make_shared<Folder>()), extension_(extension ? extension : "") {}

OutputSink::OutputSink(int fd, std::string path, std::string host_path, const char* extension)
    : folder_(std::make_shared<Folder>(fd)),
      extension_(extension ? extension : ""),
      path_(std::move(path)),
      host_path_(std::move(host_path)) {}

OutputSink::OutputSink(const OutputSink& folder, const char* extension)
    : folder_(folder.folder_),
      extension_(extension ? extension : ""),
      path_(folder.path_),
      host_path_(folder.host_path_) {}

bool OutputSink::open_folder(const std::string& dir, OutputSink& into) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The error is copied to errno because callers read the reason there, as they do when the open
    // fails. On failure into keeps its old folder.
    if (ec) {
        errno = ec.value();
        return false;
    }
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder the user may enter and write but not list still takes files by name.
    if (fd < 0 && errno == EACCES) fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    into = OutputSink(fd, {}, {});
    return true;
}

int OutputSink::folder() const { return folder_->fd; }

OutputSink OutputSink::in_memory(const char* extension) {
    OutputSink sink(extension);
    sink.folder_->fd = -1;
    sink.folder_->in_memory = true;
    return sink;
}

bool OutputSink::is_in_memory() const { return folder_->in_memory; }

bool OutputSink::has(const std::string& host) const {
    // In memory the set of names decides alone. On the host a claimed name counts as present, and
    // otherwise the folder is asked; a link counts by itself, wherever it points.
    if (folder_->in_memory || folder_->names.count(host)) return folder_->names.count(host) > 0;
    struct stat st {};
    return ::fstatat(folder_->fd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int OutputSink::create(const std::string& host) {
    if (!folder_->in_memory && folder_->names.count(host)) {
        errno = EEXIST;  // a name a file not taken holds
        return -1;
    }
    // O_EXCL makes the open fail on an existing file or link, so nothing already there is
    // overwritten.
    if (!folder_->in_memory)
        return ::openat(folder_->fd, host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (!folder_->names.insert(host).second) {
        errno = EEXIST;
        return -1;
    }
    const int fd = ::memfd_create(host.c_str(), MFD_CLOEXEC);
    // The name was taken before the file existed, so a failure has to free it again or a later try
    // would report EEXIST.
    if (fd < 0) folder_->names.erase(host);
    return fd;
}

bool OutputSink::claim(const std::string& host) { return folder_->names.insert(host).second; }

std::optional<OutputSink> OutputSink::enter_folder(const std::string& host, unsigned mode, const std::string& path,
                                                   const std::string& host_path, bool& made) const {
    made = false;
    if (folder_->in_memory) {
        // A name in folders is joined. One that is in names but not in folders belongs to a file,
        // and is refused as a host folder would refuse it.
        auto found = folder_->folders.find(host);
        if (found == folder_->folders.end()) {
            if (folder_->names.count(host)) {
                errno = ENOTDIR;  // a file of that name
                return std::nullopt;
            }
            folder_->names.insert(host);
            found = folder_->folders.emplace(host, std::make_shared<Folder>()).first;
            found->second->fd = -1;
            found->second->in_memory = true;
            made = true;
        }
        // The copy first shares this folder, then is pointed at the one below. The parent's map
        // keeps that one alive, so entering it again finds the same names.
        OutputSink into(*this, extension_.c_str());
        into.folder_ = found->second;
        into.path_ = path, into.host_path_ = host_path;
        return into;
    }
    // EEXIST is no failure yet: the open below decides whether what is there is a real folder to
    // join.
    made = ::mkdirat(folder_->fd, host.c_str(), static_cast<mode_t>(mode)) == 0;
    if (!made && errno != EEXIST) return std::nullopt;
    // O_NOFOLLOW: a link in the way could lead out of the output folder.
    const int fd = ::openat(folder_->fd, host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return OutputSink(fd, path, host_path, extension_.c_str());
}

void OutputSink::remove(const std::string& host) {
    if (!folder_->in_memory) {
        ::unlinkat(folder_->fd, host.c_str(), 0);
        return;
    }
    folder_->names.erase(host);
    if (auto file = folder_->memory_files.find(host); file != folder_->memory_files.end()) {
        ::close(file->second);
        folder_->memory_files.erase(file);
    }
}

int OutputSink::open_work_file(const std::string& host) const {
    if (!folder_->in_memory) return ::openat(folder_->fd, host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    auto file = folder_->memory_files.find(host);
    // The caller may close the duplicate without losing the kept file, but both share one file
    // position.
    return file == folder_->memory_files.end() ? -1 : ::fcntl(file->second, F_DUPFD_CLOEXEC, 0);
}

void OutputSink::add_work_file(const std::string& host_name) { folder_->work_files.push_back(host_name); }

void OutputSink::add_work_file(const std::string& host_name, int fd) {
    folder_->work_files.push_back(host_name);
    // Its bytes stay reachable by name while the run may open it again.
    if (folder_->in_memory && fd >= 0) folder_->memory_files[host_name] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool OutputSink::has_work_file(const std::string& host_name) const {
    const auto& files = folder_->work_files;
    return std::find(files.begin(), files.end(), host_name) != files.end();
}

void OutputSink::delete_work_files() {
    // remove leaves work_files untouched, so the loop may call it; the list is emptied afterwards.
    for (const auto& file : folder_->work_files) remove(file);
    folder_->work_files.clear();
}

// Drops the list but deletes nothing: the files stay, and delete_work_files no longer reaches
// them.
void OutputSink::forget_work_files() { folder_->work_files.clear(); }

namespace {

OutputSink& current_directory() { return files_process.here; }
std::vector<OutputSink*>& installed() { return files_process.installed; }

}  // namespace

OutputSink& current_output() { return installed().empty() ? current_directory() : *installed().back(); }

std::vector<const OutputSink*> installed_outputs() {
    // With A installed and then B, the result is B, A and last the current directory.
    std::vector<const OutputSink*> all(installed().rbegin(), installed().rend());
    all.push_back(&current_directory());
    return all;
}

void reset_current_output() {
    // The stack does not own its sinks. A CurrentOutput still alive finds its entry gone and its
    // destructor does nothing.
    installed().clear();
    current_directory().forget_work_files();
}

// The pointer is kept, so the sink must outlive this object.
CurrentOutput::CurrentOutput(OutputSink& sink) : sink_(&sink) { installed().push_back(sink_); }

// Whatever order the sinks go in, the one that goes leaves the others as they were.
CurrentOutput::~CurrentOutput() {
    auto& stack = installed();
    auto it = std::find(stack.rbegin(), stack.rend(), sink_);
    // A reverse iterator's base() lies one past its element, so next(it).base() is the element
    // itself. In A, B, A this takes out the last A.
    if (it != stack.rend()) stack.erase(std::next(it).base());
}
