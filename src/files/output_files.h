// Output files: named from the foreign name, never over an existing file, listed in the
// work window as they are made. Also the opening of every other file the program reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/file_stream.h"
#include "files/output_sink.h"

extern const char BASE32_DIGITS[];
extern uint16_t unique_counter;

// Creates the output file under name (code page 437; changed to the name really used),
// shows it with number in the work window. Never returns a null stream.
std::unique_ptr<FileStream> create_output_file(std::string& name, int number);
void close_output_file(std::unique_ptr<FileStream>& stream);

// Replaces or adds the extension (long-name rules: a dot counts with at most 3 characters after it).
std::string& set_extension(std::string& name, const std::string& extension);
std::string& make_unique_name(std::string& name);
bool file_exists(const std::string& name);

// Opens a file the program reads ("rb", "r+b": read-only, the user's file is never changed)
// or makes ("w+b": created, never over an existing file). A name "A:..." or "B:..." opens
// that file inside the FAT file system of the disk in the drive. Failure ends the program
// with "File opening error." and the name.
std::unique_ptr<FileStream> open_file(const std::string& name, const char* mode);
// Creates the file at a path the user typed (a raw copy's destination): the user's own
// input, so folders, ".." and absolute paths are honoured as typed ("\" or "/" between
// folders; a path with folders starts where the user is). Never over an existing file: a
// taken name moves on to a counter name, and name becomes the path really made. A listing
// makes nothing. Failure ends the program with "File opening error." and the name.
std::unique_ptr<FileStream> create_typed_file(std::string& name);
// As open_file for reading, but null when the file cannot be opened.
std::unique_ptr<FileStream> try_open_input(const std::string& name);
// The bytes of the input file name, held in run_state for the disk: every later opening of
// that file, unchanged, reads them rather than the file again. Null when not held whole.
std::shared_ptr<const ImageBytes> hold_input_bytes(const std::string& name);
// "File opening error." and the name, then the system's reason when error is not 0.
[[noreturn]] void report_open_error(const std::string& name, int error = 0);

// Creates a work file (temporary image, reordered copy) exclusively in the current
// directory under name, or under a counter name when name is taken; records it so that
// the run loop deletes it, and only it.
std::unique_ptr<FileStream> create_work_file(std::string& name);
void delete_work_files();

// A folder below the current directory for a foreign subdirectory, which is the current
// directory while the object lives. The name is mended as a file name is; an existing
// folder is used (never a link), anything else in its way gives the folder a counter name.
class OutputFolder {
public:
    explicit OutputFolder(std::string name);
    // Made in parent: its files go to sink().
    OutputFolder(OutputSink& parent, std::string name);
    // Back to the directory it was made in; never asks anything.
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    const std::string& name() const { return name_; }
    // Whether this run made the folder (false: it joined one that was there).
    bool made() const { return made_; }
    OutputSink& sink() { return sink_; }

private:
    std::string name_;
    int parent_ = -1;
    bool made_ = false;
    size_t subfolder_length_ = 0;  // run_state.output_subfolder before it was entered
    OutputSink sink_;
};

void write_name_record(FileStream& stream, const std::string& name);
uint32_t set_file_size(FileStream& stream, uint32_t size);
// Free bytes on the file system of the current directory (drive 0), on the FAT of the disk
// in drive A (1) or B (2); other drives give 0.
uint32_t free_space(int drive);
uint16_t detect_long_names(int drive);

// The host name that a code page 437 output name becomes: UTF-8, no "/" or control
// characters, never empty, ".", ".." or too long, no leading or trailing period (a leading
// one gets "_" in front).
std::string host_file_name(const std::string& name);
// The name mended so that host_file_name keeps it whole (the name shown to the user).
std::string mend_output_name(const std::string& name);
