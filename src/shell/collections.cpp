#include "shell/collections.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/catalogue.h"
#include "core/report.h"
#include "core/run_state.h"
#include "disk/damage.h"
#include "files/output_files.h"
#include "files/output_log.h"
#include "files/util.h"
#include "platform/cp437.h"
#include "platform/signals.h"
#include "shell/console.h"
#include "shell/messages.h"
#include "shell/run_loop.h"

namespace {

using nlohmann::json;

// One line of progress on standard error, redrawn after whatever else is shown so that
// the lines of standard output never run into it.
class ProgressReporter : public Reporter {
public:
    explicit ProgressReporter(Reporter& inner) : inner_(inner) {}

    void at_image(int image, int images, size_t files_before) {
        image_ = image;
        images_ = images;
        files_before_ = files_before;
        draw();
    }
    void clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
    void draw() {
        plain_output().flush();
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
    void show_fatal(const std::string& text) override { around([&] { inner_.show_fatal(text); }); }

private:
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
    explicit InstalledReporter(Reporter* reporter) : previous_(&::reporter()) { install_reporter(reporter); }
    ~InstalledReporter() { install_reporter(previous_); }
    InstalledReporter(const InstalledReporter&) = delete;
    InstalledReporter& operator=(const InstalledReporter&) = delete;

private:
    Reporter* previous_;
};

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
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

std::string entry_code(int table, int entry) {
    char code[32];
    std::snprintf(code, sizeof code, "%d%02d", table + 1, entry);
    return code;
}

// A folder of its own below base for the image, named after it; a name that is taken gets
// a counter (A.IMG.001, ...). The folder is made here, so it holds no one else's files.
std::string make_image_folder(int base, const std::string& given, int& folder) {
    std::string name = std::filesystem::path(given).filename().string();
    if (name.empty() || name == "." || name == "..") name = "IMAGE";
    for (int k = 0; k < 1000; ++k) {
        char suffix[8] = "";
        if (k > 0) std::snprintf(suffix, sizeof suffix, ".%03d", k);
        std::string candidate = name + suffix;
        if (::mkdirat(base, candidate.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            break;
        }
        folder = ::openat(base, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0) return candidate;
        break;
    }
    folder = -1;
    return name;
}

json image_facts(const Source& source) {
    json facts;
    facts["path"] = source.given;
    facts["size"] = nullptr;
    facts["sha256"] = nullptr;
    if (source.path.empty()) return facts;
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
    return file;
}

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

}  // namespace

int run_collection(const CollectionRun& run) {
    std::ostream& out = plain_output();
    std::ostream& errors = plain_errors();
    if (run.entry < 0) {
        errors << "flox: give the format with --format=NNN (flox --list shows them)\n";
        return 2;
    }
    Descriptor start(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (start.get() < 0) {
        errors << "flox: cannot open the current directory: " << std::strerror(errno) << '\n';
        return 1;
    }
    // The manifest is made first and exclusively: a file already there is the user's.
    Descriptor manifest;
    if (!run.manifest.empty()) {
        manifest.reset(::open(run.manifest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (manifest.get() < 0) {
            errors << "flox: cannot make the manifest " << run.manifest << ": " << std::strerror(errno) << '\n';
            return 1;
        }
    }
    std::error_code cwd_error;
    const std::string start_path = std::filesystem::current_path(cwd_error).string();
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

    Descriptor base(::dup(start.get()));
    if (!run.output_dir.empty() && !run.list_files) {
        std::error_code ec;
        std::filesystem::create_directories(run.output_dir, ec);
        base.reset(::open(run.output_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (base.get() < 0) {
            errors << "flox: cannot use the output folder " << run.output_dir << ": " << std::strerror(errno) << '\n';
            if (manifest.get() >= 0) ::unlink(run.manifest.c_str());  // made by this run, empty
            return 1;
        }
    }

    set_listing(run.list_files);
    ProgressReporter progress(reporter());
    const bool show_progress = own_folders && !full_screen() && ::isatty(STDERR_FILENO);
    InstalledReporter installed(show_progress ? &progress : &reporter());

    json images = json::array();
    bool any_failed = false;
    size_t files_so_far = 0;
    const int count = static_cast<int>(sources.size());
    for (int i = 0; i < count; ++i) {
        const Source& source = sources[static_cast<size_t>(i)];
        json image = image_facts(source);
        image["entry"] = entry_code(run.table, run.entry);
        std::string failure;
        int code = 0;

        Descriptor folder;
        std::string folder_name, stage;
        if (!source.path.empty() && ::access(source.path.c_str(), R_OK) != 0) {
            // No folder for an image that cannot be read.
            failure = "cannot read the image " + source.given + ": " + std::strerror(errno);
        } else if (run.list_files) {
            // The reader runs in a private folder of its own; nothing of it stays.
            stage = listing_work_folder() + "/disk-" + std::to_string(i + 1);
            if (::mkdir(stage.c_str(), 0700) == 0)
                folder.reset(::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (folder.get() < 0) failure = "cannot make the folder " + stage + ": " + std::strerror(errno);
        } else if (own_folders) {
            int fd = -1;
            folder_name = make_image_folder(base.get(), source.given, fd);
            folder.reset(fd);
            if (fd < 0) failure = "cannot make the folder " + folder_name + ": " + std::strerror(errno);
        } else {
            folder.reset(::dup(base.get()));
        }
        image["output"] = folder_name.empty() ? json(nullptr) : json(folder_name);
        if (run.list_files && own_folders) {
            progress.clear();
            out << source.given << ":\n";
        }

        const uint8_t write_error_before = run_state.write_error;
        run_state.write_error = 0;
        if (failure.empty() && ::fchdir(folder.get()) == 0) {
            prepare_for(source);
            start_output_log();
            if (show_progress) progress.at_image(i + 1, count, files_so_far);
            // A listing keeps standard output for the list: what the reader says, prompts
            // included, goes to standard error.
            std::ostream& list_out = plain_output();
            if (run.list_files) set_plain_streams(&plain_input(), &std::cerr);
            // Names typed at a prompt start where the user is, not in the disk's folder.
            run_state.input_folder = start_path;
            bool ended_early = true;
            try {
                run_loop(run.entry, run.table);
                ended_early = false;
            } catch (const ProgramExit& exit) {
                code = exit.code;
            } catch (const FatalError& fatal) {
                // This disk ends here; the others are still read.
                failure = cp437_to_utf8(fatal.text);
                try {
                    reporter().show_fatal(fatal.text);
                } catch (const ProgramExit&) {
                } catch (const FatalError&) {
                }
            }
            run_state.input_folder.clear();
            if (ended_early) {
                // The files left short and the damage met so far are still told.
                try {
                    for (const auto& line : write_damage_report()) print_line(line);
                } catch (const ProgramExit&) {
                } catch (const FatalError&) {
                }
            }
            if (run.list_files) {
                std::cerr.flush();
                set_plain_streams(&plain_input(), &list_out);
            }
            run_state.source.reset();
            free_block(run_state.transfer_buffer);
            delete_work_files();
            reset_damage();
            finish_output_log();
        } else if (failure.empty()) {
            failure = std::string("cannot enter the output folder: ") + std::strerror(errno);
        }
        (void)!::fchdir(start.get());
        if (!stage.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(stage, ec);
        }
        if (!failure.empty() && !output_log_active()) {
            progress.clear();
            out.flush();
            errors << "flox: " << failure << '\n';
            errors.flush();
        }
        const bool failed = !failure.empty() || code != 0 || write_failed();
        run_state.write_error = write_error_before;
        any_failed = any_failed || failed;

        uint64_t bytes = 0;
        size_t damaged = 0;
        json files = json::array();
        for (const auto& r : output_log()) {
            bytes += r.size;
            if (!r.damage.empty() || !r.incomplete.empty()) ++damaged;
            files.push_back(file_facts(r));
        }
        files_so_far += output_log().size();
        progress.clear();
        if (run.list_files) {
            for (const auto& r : output_log()) {
                char size[24];
                std::snprintf(size, sizeof size, "%10llu", static_cast<unsigned long long>(r.size));
                out << size << "  " << r.path;
                if (!r.damage.empty())
                    out << "  (" << (r.damage_summary.empty() ? "unreadable sectors" : r.damage_summary) << ")";
                out << '\n';
            }
        }
        if (own_folders) {
            size_t n = output_log().size();
            out << source.given;
            if (!folder_name.empty()) out << " -> " << (std::filesystem::path(run.output_dir) / folder_name).string();
            out << ": " << n << (n == 1 ? " file, " : " files, ") << bytes << (bytes == 1 ? " byte, " : " bytes, ")
                << damaged << (damaged == 1 ? " damaged file" : " damaged files") << (failed ? ", FAILED" : "") << '\n';
        }
        image["status"] = failed ? "failed" : "ok";
        image["error"] = failure.empty() ? json(nullptr) : json(failure);
        image["files"] = std::move(files);
        image["damage"] = output_log_unassigned_damage();
        images.push_back(std::move(image));
        stop_output_log();
        if (termination_requested()) break;
    }
    progress.clear();
    set_listing(false);
    remove_listing_work_folder();
    out.flush();

    if (manifest.get() >= 0) {
        json doc;
        doc["program"] = "flox";
        doc["mode"] = run.list_files ? "list" : "extract";
        doc["output"] = run.list_files ? json(nullptr) : json(run.output_dir.empty() ? "." : run.output_dir);
        doc["images"] = std::move(images);
        // A path given on the command line need not be UTF-8: such bytes become U+FFFD.
        std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
        const char* p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(manifest.get(), p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                errors << "flox: cannot write the manifest " << run.manifest << ": " << std::strerror(errno) << '\n';
                return 1;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        if (::close(manifest.release()) != 0) any_failed = true;
    }
    return any_failed ? 1 : 0;
}
