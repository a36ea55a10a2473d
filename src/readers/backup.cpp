// MS-DOS backup sets (BACKUP of DOS 3.3 on): each disk holds CONTROL.nnn, which lists the
// directories and files, and BACKUP.nnn, their parts one after the other. The tree is
// rebuilt below the directory the restore starts in; a file may run over onto the next disk.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "files/dos_drive.h"
#include "files/fat12.h"
#include "files/file_times.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "disk/bios_diskette.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

constexpr size_t BACKUP_HEADER_SIZE = 139;  // disk header of CONTROL.nnn
constexpr size_t BACKUP_BLOCK_SIZE = 70;    // directory block
constexpr size_t BACKUP_ENTRY_SIZE = 34;    // file entry
constexpr size_t BACKUP_PATH_FIELD = 63;
constexpr size_t BACKUP_NAME_FIELD = 12;
constexpr uint8_t BACKUP_LAST_PART = 3;     // this part completes the file
constexpr uint32_t BACKUP_LAST_BLOCK = 0xFFFFFFFF;
constexpr size_t BACKUP_READ_BUFFER = 5120;

std::string field_text(const uint8_t* field, size_t width) {
    size_t length = 0;
    while (length < width && field[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// A backup path component that could leave the start directory or name nothing.
bool unsafe_component(const std::string& part) {
    return part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos;
}

// The tree is rebuilt in the output folder (the start directory of the restore): each
// directory block's files go into its directory there, or into the start directory itself.
class BackupSet {
public:
    BackupSet(OutputSink& start, const Disk& disk)
        : letter_(static_cast<char>('A' + current_drive())), buffer_(alloc_zeroed(6044)), start_(start), disk_(disk) {}

    void restore() {
        for (uint16_t disk = 1;; ++disk) {
            choose_disk(disk, false);
            disk = restore_from(disk);
            if (!another_disk_follows()) break;
        }
        if (out_) {
            out_->finish();
            out_.reset();
        }
        here_.reset();
    }

private:
    enum class DiskEnd { last_block, file_runs_over };

    // Asks for disk k: the floppy in the drive, or in image mode the folder or image file
    // that holds it. End of input or Esc ends the program normally.
    void choose_disk(uint16_t disk, bool running_over) {
        char text[64];
        std::snprintf(text, sizeof text, "Placez la disquette %u dans le lecteur %c.", static_cast<unsigned>(disk),
                      letter_);
        folder_.clear();
        image_.reset();
        if (!disk_.from_image) {
            if (running_over) {
                print_line(text);
                print_line("Hit a key...");
            } else {
                show_status(text, "Hit a key...");
            }
            int key = read_key();
            if (key == 27 || key == 3) exit_program(0);
            if (running_over) print_line("");
            return;
        }
        std::string path;
        if (disk == 1 && !disk_.image_name.empty()) {
            path = disk_.image_name;
        } else {
            show_status(text);
            if (!ask_source_name(path)) exit_program(0);
        }
        for (auto& c : path)
            if (c == '\\') c = '/';
        // Made whole once: the set's file names below it are opened as they stand.
        std::error_code ec;
        if (!path.empty() && path[0] != '/') {
            auto whole = std::filesystem::absolute(input_path(path), ec);
            if (!ec) path = whole.string();
        }
        if (std::filesystem::is_directory(path, ec))
            folder_ = path;
        else
            image_.emplace(path);
    }

    // The host path of CONTROL.nnn or BACKUP.nnn in the chosen folder, whatever case the
    // copy gave it, or the name on the drive.
    std::string set_file_name(const char* base, uint16_t disk) const {
        char name[16];
        std::snprintf(name, sizeof name, "%s.%03u", base, static_cast<unsigned>(disk % 1000));
        if (folder_.empty()) return std::string(1, letter_) + ":\\" + name;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) {
            std::string found = e.path().filename().string();
            if (found.size() == std::strlen(name) && ::strcasecmp(found.c_str(), name) == 0)
                return (std::filesystem::path(folder_) / found).string();
        }
        return (std::filesystem::path(folder_) / name).string();
    }

    void open_disk(uint16_t disk) {
        control_name_ = set_file_name("CONTROL", disk);
        backup_name_ = set_file_name("BACKUP", disk);
        control_ = open_file(control_name_, "rb");
        backup_ = open_file(backup_name_, "rb");
        short_reported_ = false;
        std::fill(header_, header_ + sizeof header_, uint8_t{0});
        control_->read(header_, sizeof header_);
        if (le16(header_ + 9) != disk) fatal_error("Erreur de disquette");
    }

    void close_disk() {
        control_.reset();
        backup_.reset();
    }

    // Reads disk k and every disk a file runs over onto; returns the last disk read.
    uint16_t restore_from(uint16_t disk) {
        for (;;) {
            open_disk(disk);
            DiskEnd end = read_blocks();
            close_disk();
            if (end == DiskEnd::last_block) return disk;
            ++disk;
            choose_disk(disk, true);
        }
    }

    DiskEnd read_blocks() {
        uint8_t block[BACKUP_BLOCK_SIZE];
        // Every block takes 70 bytes of the control file, so its end ends the walk.
        while (control_->read(block, sizeof block) == sizeof block) {
            std::string path = field_text(block + 1, BACKUP_PATH_FIELD);
            uint16_t count = le16(block + 64);
            if (!path.empty() && !out_) enter_directory(path);
            for (uint16_t i = 0; i < count; ++i) {
                uint8_t entry[BACKUP_ENTRY_SIZE];
                if (control_->read(entry, sizeof entry) != sizeof entry) {
                    if (!path.empty()) here_.reset();
                    return DiskEnd::last_block;
                }
                if (!out_)
                    out_.emplace(here_ ? *here_ : start_, field_text(entry + 1, BACKUP_NAME_FIELD),
                                 OutputFile::Extension::none);
                copy_part(le32(entry + 24));
                if (entry[13] != BACKUP_LAST_PART) return DiskEnd::file_runs_over;
                if (auto when = dos_date_time(le16(entry + 30), le16(entry + 32)))
                    set_modified_time(out_->stream(), *when);
                out_->finish();
                out_.reset();
            }
            if (!path.empty()) here_.reset();
            if (le32(block + 66) == BACKUP_LAST_BLOCK) break;
        }
        return DiskEnd::last_block;
    }

    // Makes the directories of a backup path, below the start directory only; the block's
    // files go into the last one.
    void enter_directory(const std::string& path) {
        here_.reset();
        std::vector<std::string> parts;
        std::string part;
        for (char c : path + '\\') {
            if (c != '\\') {
                part += c;
                continue;
            }
            if (unsafe_component(part)) {
                print_line("Directory " + path + " cannot be restored here: its files go into the start directory.");
                return;
            }
            parts.push_back(host_file_name(part));
            part.clear();
        }
        OutputSink at = start_;
        std::string below;
        for (const auto& name : parts) {
            below += name + "/";
            // Never through a link: a directory of that name must really be here. Its files
            // are named in the damage report by their name alone, as they always were.
            bool made = false;
            std::optional<OutputSink> next = at.enter_folder(name, 0777, start_.path(), start_.host_path() + below, made);
            if (!next) {
                print_line("Cannot make the directory " + path + " (" + std::strerror(errno) +
                           "): its files go into the start directory.");
                return;
            }
            at = *next;
        }
        if (!parts.empty()) here_ = at;
    }

    // Copies one part from BACKUP.nnn; a file that holds less is reported, never padded.
    void copy_part(uint32_t length) {
        while (length > 0) {
            uint32_t piece = length < BACKUP_READ_BUFFER ? length : static_cast<uint32_t>(BACKUP_READ_BUFFER);
            size_t got = backup_->read(buffer_.data(), piece);
            out_->write(buffer_.data(), got);
            if (got < piece) {
                if (short_reported_) return;
                short_reported_ = true;
                show_status("Reading error from the medium. " + backup_name_ + " ends before the parts listed in " +
                            control_name_ + ".");
                return;
            }
            length -= piece;
        }
    }

    // The last-disk flag that BACKUP writes decides; a disk without it is the last one only
    // when it still has free space (a folder has no free space to tell by).
    bool another_disk_follows() const {
        if (header_[138] != 0) return false;
        if (!folder_.empty()) return true;
        return free_space(letter_ - 'A' + 1) == 0;
    }

    char letter_;
    std::vector<uint8_t> buffer_;  // its first 5120 bytes take the parts of BACKUP.nnn
    OutputSink& start_;
    const Disk& disk_;
    std::optional<OutputSink> here_;  // the directory of the block being restored; none: start_
    std::string folder_;
    std::optional<DriveImage> image_;
    std::string control_name_, backup_name_;
    std::unique_ptr<FileStream> control_, backup_;
    std::optional<OutputFile> out_;  // a file running over onto the next disk stays open
    uint8_t header_[BACKUP_HEADER_SIZE] = {};
    bool short_reported_ = false;
};

}  // namespace

void read_backup(ReaderContext& context) {
    if (context.disk.drive == 255 && !context.disk.from_image) {
        context.interactive = 1;
        ask_drive("Load the disk (or hit F for a file).");
    }
    BackupSet set(context.output, context.disk);
    set.restore();
}

// A DOS disk holding a backup set's CONTROL.nnn and BACKUP.nnn.
Evidence probe_backup(const ProbeImage& image) {
    bool control = false, backup = false;
    for (const auto& name : boot_root_names(image)) {
        control = control || name.rfind("CONTROL ", 0) == 0;
        backup = backup || name.rfind("BACKUP  ", 0) == 0;
    }
    if (!control || !backup) return {};
    return {2 * PROBE_STRUCTURE + PROBE_HINT, "a DOS disk holding CONTROL and BACKUP files"};
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_512[] =
    ".TP\n"
    ".B MS\\-DOS backup sets\n"
    "after F at the drive prompt (or with \\-\\-image), each disk can be a folder holding CONTROL.nnn and BACKUP.nnn, or a floppy image; later disks are asked for at \\(dqFichier d'origine\\(dq.\n"
    "The restored tree is made below the current directory only, and an existing file is never overwritten (the restored one gets a counter extension).\n";

const FormatDefinition ROWS[] = {
    {.code = 512, .name = "MS-DOS Backups", .description = "Reader for MS-DOS backups (all versions).", .extension = "", .read = read_backup, .probe = probe_backup, .folder_disks = true, .notes = NOTES_512},
};

}  // namespace

FormatRows backup_formats() { return ROWS; }
