#include "files/output_sink.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "files/process_state.h"

struct OutputSink::Folder {
    int fd = AT_FDCWD;
    std::vector<std::string> work_files;
    Folder() = default;
    explicit Folder(int owned) : fd(owned) {}
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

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

void OutputSink::add_work_file(const std::string& host_name) { folder_->work_files.push_back(host_name); }

bool OutputSink::has_work_file(const std::string& host_name) const {
    const auto& files = folder_->work_files;
    return std::find(files.begin(), files.end(), host_name) != files.end();
}

void OutputSink::delete_work_files() {
    for (const auto& file : folder_->work_files) ::unlinkat(folder_->fd, file.c_str(), 0);
    folder_->work_files.clear();
}

void OutputSink::forget_work_files() { folder_->work_files.clear(); }

namespace {

OutputSink& current_directory() { return files_process.here; }
std::vector<OutputSink*>& installed() { return files_process.installed; }

}  // namespace

OutputSink& current_output() { return installed().empty() ? current_directory() : *installed().back(); }

std::vector<const OutputSink*> installed_outputs() {
    std::vector<const OutputSink*> all(installed().rbegin(), installed().rend());
    all.push_back(&current_directory());
    return all;
}

void reset_current_output() {
    installed().clear();
    current_directory().forget_work_files();
}

CurrentOutput::CurrentOutput(OutputSink& sink) : sink_(&sink) { installed().push_back(sink_); }

// Whatever order the sinks go in, the one that goes leaves the others as they were.
CurrentOutput::~CurrentOutput() {
    auto& stack = installed();
    auto it = std::find(stack.rbegin(), stack.rend(), sink_);
    if (it != stack.rend()) stack.erase(std::next(it).base());
}
