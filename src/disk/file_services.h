// What the disk layer asks of the file layer above it: the image a disk is read from, the
// work copy of a floppy, the message when a file cannot be opened, and the output log that
// is told of every damaged sector as it is met. The file layer installs them (it names
// files on the host, reads "A:" files off the disk in the drive, never overwrites); the
// disk layer only calls them, so that no call of it points up the layers.
#pragma once

#include <memory>
#include <string>

class FileStream;

struct DiskFileServices {
    // Opens the file the user named for reading; a failure ends the run.
    std::unique_ptr<FileStream> (*open_input)(const std::string& name) = nullptr;
    // Creates a work file under name or a counter name (name becomes the one made); the run
    // loop deletes it. A failure ends the run.
    std::unique_ptr<FileStream> (*create_work_file)(std::string& name) = nullptr;
    // "File opening error." and the name; never returns.
    void (*open_error)(const std::string& name) = nullptr;
    // A damaged sector (its address as the report gives it) charged to the output file
    // called name (empty: none was open), and a fault of the disk's structure.
    void (*damage_met)(const std::string& name, const std::string& address) = nullptr;
    void (*structure_fault)(const std::string& name, const std::string& what) = nullptr;
};

// Installed by the file layer at start; kept for the life of the process.
void set_disk_file_services(const DiskFileServices& services);
const DiskFileServices& disk_file_services();

std::unique_ptr<FileStream> open_disk_input(const std::string& name);
std::unique_ptr<FileStream> create_disk_work_file(std::string& name);
[[noreturn]] void report_disk_open_error(const std::string& name);
