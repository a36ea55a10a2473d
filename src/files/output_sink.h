// Where a reader's files go: a folder held by its descriptor, in which every file and folder
// is made (openat, mkdirat: the process's current directory never changes), its place below
// the disk's output folder, and the extension the format gives its files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class OutputSink {
public:
    // The current directory as it is at each use, no extension: outside any run.
    explicit OutputSink(const char* extension = "");
    // The folder open at fd, owned from now on (closed with the last sink that shares it).
    // path is its place below the disk's output folder as the damage report names files
    // (code page 437 names, each followed by "/"), host_path the same as made on the host.
    OutputSink(int fd, std::string path, std::string host_path, const char* extension = "");
    // The folder of another sink, shared with it, with this extension.
    OutputSink(const OutputSink& folder, const char* extension);
    // The folder at dir (relative to the current directory), made when missing; false with
    // errno set when it cannot be opened.
    static bool open_folder(const std::string& dir, OutputSink& into);
    // A folder held in memory only: its names are taken as a folder's would be, its files
    // and folders made nowhere (a listing), its work files unnamed files of memory.
    static OutputSink in_memory(const char* extension = "");
    bool is_in_memory() const;

    // What the folder holds, by host name: whether anything (a link too) has the name; a
    // file made exclusively (-1, errno EEXIST when taken); a folder made or joined (never
    // through a link; none, with errno, when something else is in the way), made telling
    // whether this made it; a file or empty folder removed.
    bool has(const std::string& host) const;
    int create(const std::string& host);
    // The name taken for a file whose bytes go nowhere, in memory only (false when taken).
    bool claim(const std::string& host);
    std::optional<OutputSink> enter_folder(const std::string& host, unsigned mode, const std::string& path,
                                           const std::string& host_path, bool& made) const;
    void remove(const std::string& host);
    // A work file of this folder opened again for reading, or -1.
    int open_work_file(const std::string& host) const;

    // The descriptor that names are taken relative to (AT_FDCWD for the current directory).
    int folder() const;
    // The format's output extension; empty when the reader makes its own.
    const std::string& extension() const { return extension_; }
    const std::string& path() const { return path_; }
    const std::string& host_path() const { return host_path_; }

    // Work files (a temporary image, a reordered copy) made in this folder: only these are
    // ever deleted by the run, and a relative name of one is found here.
    void add_work_file(const std::string& host_name);
    // The same with the file made (fd): in memory, its bytes are kept for a later opening.
    void add_work_file(const std::string& host_name, int fd);
    bool has_work_file(const std::string& host_name) const;
    void delete_work_files();
    void forget_work_files();

private:
    struct Folder;
    std::shared_ptr<Folder> folder_;
    std::string extension_;
    std::string path_, host_path_;
};

// The sink that code not yet handed one makes its files in: the innermost one installed
// (the disk's, or an output folder's while it lives), else the current directory.
// Process-wide, as the chdir it stands in for was: one disk is read at a time.
OutputSink& current_output();
// All sinks installed, innermost first: a relative name of a work file is looked for in each.
std::vector<const OutputSink*> installed_outputs();
// Back to the current directory only, its work files forgotten (a fresh start).
void reset_current_output();
class CurrentOutput {
public:
    explicit CurrentOutput(OutputSink& sink);
    ~CurrentOutput();
    CurrentOutput(const CurrentOutput&) = delete;
    CurrentOutput& operator=(const CurrentOutput&) = delete;

private:
    OutputSink* sink_;
};
