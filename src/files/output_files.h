// Output files: named from the foreign name, never over an existing file, listed in the
// work window as they are made. Also the opening of every other file the program reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/file_stream.h"
#include "files/output_sink.h"

extern const char BASE32_DIGITS[];
extern uint16_t& unique_counter;

// Creates the output file in sink under name (code page 437; changed to the name really
// used), shows it with number in the work window. Never returns a null stream.
std::unique_ptr<FileStream> create_output_file(OutputSink& sink, std::string& name, int number);
// The same in current_output().
std::unique_ptr<FileStream> create_output_file(std::string& name, int number);
void close_output_file(std::unique_ptr<FileStream>& stream);
// The files a run takes: those whose path below the disk's folder matches one of the shell
// patterns (all when none); with to_stdout their bytes go to standard output, one after
// another, and no file is made. A file not taken still takes its name, so that those taken
// are named as a whole extraction names them.
void select_output(std::vector<std::string> patterns, bool to_stdout);
bool output_to_stdout();

// Replaces or adds the extension (long-name rules: a dot counts with at most 3 characters after it).
std::string& set_extension(std::string& name, const std::string& extension);
// A counter name that nothing in sink has (current_output() without one).
std::string& make_unique_name(const OutputSink& sink, std::string& name);
std::string& make_unique_name(std::string& name);
// Whether anything (a link included) has the name in sink (current_output() without one).
bool file_exists(const OutputSink& sink, const std::string& name);
bool file_exists(const std::string& name);

// Opens a file the program reads ("rb", "r+b": read-only, the user's file is never changed)
// or makes ("w+b": created in current_output(), never over an existing file). A name
// "A:..." or "B:..." opens that file inside the FAT file system of the disk in the drive; a
// relative name is taken from where the user is, unless it names a work file of the run.
// Failure ends the program with "File opening error." and the name.
std::unique_ptr<FileStream> open_file(const std::string& name, const char* mode);
// Creates the file at a path the user typed (a raw copy's destination): the user's own
// input, so folders, ".." and absolute paths are honoured as typed ("\" or "/" between
// folders; a path with folders starts where the user is, a bare name goes into
// current_output()). Never over an existing file: a
// taken name moves on to a counter name, and name becomes the path really made. A listing
// makes nothing. Failure ends the program with "File opening error." and the name.
std::unique_ptr<FileStream> create_typed_file(std::string& name);
// The host path of an input name the user gave ("/" between folders): a relative one is
// taken from run_state.input_folder when that is set.
std::string input_path(const std::string& name);
// As open_file for reading, but null when the file cannot be opened.
std::unique_ptr<FileStream> try_open_input(const std::string& name);
// The bytes of the input file name, held in run_state for the disk: every later opening of
// that file, unchanged, reads them rather than the file again. Null when not held whole.
std::shared_ptr<const ImageBytes> hold_input_bytes(const std::string& name);
// "File opening error." and the name, then the system's reason when error is not 0.
[[noreturn]] void report_open_error(const std::string& name, int error = 0);
// Removes a file the run made in current_output() under name (a report it could not finish).
void remove_made_file(const std::string& name);

// Creates a work file (temporary image, reordered copy) exclusively in sink (the disk's
// output folder) under name, or under a counter name when name is taken; records it there
// so that the run loop deletes it, and only it.
std::unique_ptr<FileStream> create_work_file(OutputSink& sink, std::string& name);
std::unique_ptr<FileStream> create_work_file(std::string& name);
// The work files of current_output().
void delete_work_files();

// A folder in parent for a foreign subdirectory, whose files go to sink(). The name is
// mended as a file name is; an existing folder is joined (never a link), anything else in
// its way gives the folder a counter name. While it lives its sink is also current_output(),
// for the code that makes files without being handed a sink.
class OutputFolder {
public:
    // Made in current_output().
    explicit OutputFolder(std::string name);
    OutputFolder(OutputSink& parent, std::string name);
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    const std::string& name() const { return name_; }
    // Whether this run made the folder (false: it joined one that was there).
    bool made() const { return made_; }
    OutputSink& sink() { return sink_; }

private:
    static OutputSink open(OutputSink& parent, std::string& name, bool& made);
    std::string name_;
    bool made_ = false;
    OutputSink sink_;
    CurrentOutput installed_;
};

void write_name_record(FileStream& stream, const std::string& name);
uint32_t set_file_size(FileStream& stream, uint32_t size);
// Free bytes on the file system of current_output() (drive 0), on the FAT of the disk
// in drive A (1) or B (2); other drives give 0.
uint32_t free_space(int drive);
uint16_t detect_long_names(int drive);

// The host name that a code page 437 output name becomes: UTF-8, no "/" or control
// characters, never empty, ".", ".." or too long, no leading or trailing period (a leading
// one gets "_" in front).
std::string host_file_name(const std::string& name);
// The name mended so that host_file_name keeps it whole (the name shown to the user).
std::string mend_output_name(const std::string& name);
