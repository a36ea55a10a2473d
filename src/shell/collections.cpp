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
#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "files/output_files.h"
#include "files/output_log.h"
#include "files/util.h"
#include "platform/cp437.h"
#include "platform/signals.h"
#include "readers/readers.h"
#include "shell/console.h"
#include "shell/identify.h"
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
    int show_damage_report(const std::vector<std::string>& lines, const std::string& note) override {
        int key = 0;
        around([&] { key = inner_.show_damage_report(lines, note); });
        return key;
    }
    void poll_break() override { inner_.poll_break(); }
    bool wants_closed_files() override { return inner_.wants_closed_files(); }
    void output_closed(const std::string& name, uint64_t size) override {
        around([&] { inner_.output_closed(name, size); });
    }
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
    if (S_ISDIR(st.st_mode))
        return folder_allowed ? std::string() : "cannot read the image " + path + ": " + std::strerror(EISDIR);
    if (S_ISREG(st.st_mode) && st.st_size == 0) return "the image " + path + " is empty: it holds no sector";
    return {};
}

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
    if (manifest.to_stdout()) set_plain_streams(&plain_input(), &std::cerr, &error_out);
    std::ostream& out = plain_output();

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

    // The output folder is made once an image is known to be readable: a run that reads
    // nothing makes nothing.
    Descriptor base;
    std::string base_failure;
    auto output_base = [&]() -> int {
        if (base.get() >= 0 || !base_failure.empty()) return base.get();
        if (run.output_dir.empty() || run.list_files) {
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

    set_listing(run.list_files);
    ProgressReporter progress(reporter());
    const bool show_progress = own_folders && !full_screen() && ::isatty(STDERR_FILENO);
    InstalledReporter installed(show_progress ? &progress : &reporter());

    if (manifest.wanted()) manifest.begin(run.list_files, run.output_dir);
    bool any_failed = false, any_short = false, interrupted = false;
    size_t files_so_far = 0;
    const int count = static_cast<int>(sources.size());
    for (int i = 0; i < count; ++i) {
        const Source& source = sources[static_cast<size_t>(i)];
        json image = manifest.wanted() ? image_facts(source) : json::object();
        std::string failure, refusal;
        int code = 0;
        int table = run.table, entry = run.entry;
        if (run.auto_format && !source.path.empty()) {
            std::string why;
            progress.clear();
            out.flush();
            if (int chosen = image_refusal(source.path, false).empty() ? choose_entry(source.path, why) : 0) {
                table = chosen / 100 - 1;
                entry = chosen % 100;
                errors << "flox: " << source.given << ": read as " << chosen << " "
                       << cp437_to_utf8(format_catalogue[table].entries[entry].name) << " (identified)\n";
            } else if (!why.empty()) {
                refusal = "no format chosen: " + why;
            }
            image["identified"] = refusal.empty();
        }
        image["entry"] = entry > 0 ? json(entry_code(table, entry)) : json(nullptr);
        const FormatEntry* chosen_entry = entry > 0 ? catalogue_entry(table, entry) : nullptr;
        const bool takes_folders = chosen_entry && chosen_entry->reader == read_backup;

        Descriptor folder;
        std::string folder_name, stage;
        if (!source.path.empty() && refusal.empty()) failure = image_refusal(source.path, takes_folders);
        if (failure.empty() && refusal.empty() && run.strict && !source.path.empty() &&
            refused_as_misfit(source.path, table, entry))
            refusal = "not read: it does not look like " + entry_code(table, entry) + " (--strict)";
        if (!refusal.empty()) {
            progress.clear();
            out.flush();
            errors << "flox: " << source.given << ": " << refusal << '\n';
            errors.flush();
        } else if (!failure.empty()) {
            // No folder for an image that cannot be read.
        } else if (run.list_files) {
            // The reader runs in a private folder of its own; nothing of it stays.
            stage = listing_work_folder() + "/disk-" + std::to_string(i + 1);
            if (::mkdir(stage.c_str(), 0700) == 0)
                folder.reset(::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (folder.get() < 0) failure = "cannot make the folder " + stage + ": " + std::strerror(errno);
        } else if (output_base() < 0) {
            failure = base_failure;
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
        run_state.files_made = 0;
        run_state.damaged_output = 0;
        run_state.misfit_image = 0;
        bool image_interrupted = false;
        if (!refusal.empty()) {
            // Nothing read, nothing made.
        } else if (failure.empty() && ::fchdir(folder.get()) == 0) {
            prepare_for(source);
            start_output_log(manifest.wanted());
            if (show_progress) progress.at_image(i + 1, count, files_so_far);
            // A listing keeps standard output for the list: what the reader says, prompts
            // included, goes to standard error.
            std::ostream& reader_out = plain_output();
            std::ostream& reader_errors = plain_errors();
            if (run.list_files) set_plain_streams(&plain_input(), &std::cerr);
            // Names typed at a prompt start where the user is, not in the disk's folder.
            run_state.input_folder = start_path;
            bool ended_early = true;
            try {
                run_loop(entry, table);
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
            run_state.input_folder.clear();
            if (ended_early) {
                // The files left short and the damage met so far are still told.
                try {
                    for (const auto& line : write_damage_report()) print_warning_line(line);
                } catch (const ProgramExit&) {
                } catch (const FatalError&) {
                }
            }
            if (run.list_files) {
                std::cerr.flush();
                set_plain_streams(&plain_input(), &reader_out, &reader_errors);
            }
            run_state.source.reset();
            free_block(run_state.transfer_buffer);
            delete_work_files();
            reset_damage();
            finish_output_log(manifest.wanted());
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
        const bool failed = !image_interrupted && (!failure.empty() || code != 0 || write_failed());
        const bool nothing_found = !failed && !image_interrupted && refusal.empty() && run_state.files_made == 0;
        if (nothing_found) {
            progress.clear();
            out.flush();
            errors << "flox: no file was found on " << source.given << '\n';
            errors.flush();
        }
        const bool short_output =
            !failed && (!refusal.empty() || run_state.damaged_output || run_state.misfit_image || nothing_found || write_failed());
        run_state.write_error = write_error_before;
        any_failed = any_failed || failed;
        any_short = any_short || short_output;
        interrupted = interrupted || image_interrupted;

        uint64_t bytes = 0;
        size_t damaged = 0;
        json files = json::array();
        for (const auto& r : output_log()) {
            bytes += r.size;
            if (!r.damage.empty() || !r.incomplete.empty()) ++damaged;
            if (manifest.wanted()) files.push_back(file_facts(r));
        }
        files_so_far += output_log().size();
        progress.clear();
        if (run.list_files) {
            for (const auto& r : output_log()) {
                char size[24];
                std::snprintf(size, sizeof size, "%10llu", static_cast<unsigned long long>(r.size));
                out << size << "  " << r.path << (r.damage.empty() ? "" : "  (unreadable sectors)") << '\n';
            }
        }
        if (own_folders && verbosity() != Verbosity::quiet) {
            size_t n = output_log().size();
            out << source.given;
            if (!folder_name.empty()) out << " -> " << (std::filesystem::path(run.output_dir) / folder_name).string();
            out << ": " << n << (n == 1 ? " file, " : " files, ") << bytes << (bytes == 1 ? " byte, " : " bytes, ")
                << damaged << (damaged == 1 ? " damaged file" : " damaged files")
                << (image_interrupted ? ", INTERRUPTED" : failed ? ", FAILED" : !refusal.empty() ? ", REFUSED" : "")
                << '\n';
        }
        if (manifest.wanted()) {
            image["status"] = image_interrupted ? "interrupted" : failed ? "failed" : !refusal.empty() ? "refused" : "ok";
            image["error"] = !failure.empty() ? json(failure) : !refusal.empty() ? json(refusal) : json(nullptr);
            image["files"] = std::move(files);
            image["damage"] = output_log_unassigned_damage();
            manifest.add(image);
        }
        stop_output_log();
        if (interrupted || termination_requested()) {
            // The images not reached are named, so that a later run knows where to go on.
            for (int k = i + 1; k < count && manifest.wanted(); ++k) {
                const Source& rest = sources[static_cast<size_t>(k)];
                json left;
                left["path"] = rest.given;
                left["entry"] = image["entry"];
                left["status"] = "not started";
                left["output"] = nullptr;
                left["error"] = nullptr;
                left["files"] = json::array();
                left["damage"] = json::array();
                manifest.add(left);
            }
            break;
        }
    }
    progress.clear();
    set_listing(false);
    remove_listing_work_folder();
    out.flush();
    if (manifest.to_stdout()) {
        std::cerr.flush();
        set_plain_streams(&plain_input(), &list_out, &error_out);
    }

    if (manifest.wanted() && !manifest.finish(errors)) any_failed = true;
    // Ended from outside is a failure; by the user's break, its own code.
    if (termination_requested()) return 1;
    if (interrupted) return INTERRUPTED_EXIT;
    if (any_failed) return 1;
    return any_short ? SHORT_OUTPUT_EXIT : 0;
}
