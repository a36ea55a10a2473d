// What the file layer keeps between calls. FilesRunState is one run's: reset_program_state
// puts a fresh one in (after stop_output_log, which closes the folder it holds). What stays
// for the process is FilesProcessState, each part with its reason. Nothing else in
// src/files keeps mutable state at namespace scope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/output_log.h"
#include "files/output_sink.h"

struct FilesRunState {
    // The image a drive-letter file ("A:NAME") is read from while a DriveImage lives; none:
    // the run's own image.
    std::optional<std::string> standing_image;
    // The last counter extension given to a taken name (.001, .002 ...).
    uint16_t unique_counter = 0;
    // The output log of the disk now read (output_log.h): whether a listing runs, whether
    // the log is kept, the disk's output folder, what was made there and told.
    bool listing = false;
    bool listing_hashes = true;
    // Which files are taken (shell patterns on their paths below the disk's folder; none:
    // all), and whether their bytes go to standard output instead of files.
    std::vector<std::string> only;
    bool to_stdout = false;
    bool log_active = false;
    int log_root = -1;
    std::vector<OutputRecord> records;
    std::vector<std::string> unassigned;
    std::vector<OutputLink> links;
};

struct FilesProcessState {
    // The current directory as a sink, and the sinks installed over it, innermost last:
    // the stand-in for the directory the process is in (output_sink.h), as process-wide as
    // the directory it replaced.
    OutputSink here;
    std::vector<OutputSink*> installed;
};

extern FilesRunState files_run;
extern FilesProcessState files_process;
