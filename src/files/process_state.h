// What the file layer keeps between calls. FilesRunState is one run's: reset_program_state
// puts a fresh one in. Nothing else in src/files keeps mutable state at namespace scope
// but the output folder's records, which are being moved to the output sink: the counter
// of collision names (output_files.h), the output log and the listing's folder
// (output_log.h says why they are process-wide for now) and the sink now installed
// (output_sink.h).
#pragma once

#include <optional>
#include <string>

struct FilesRunState {
    // The image a drive-letter file ("A:NAME") is read from while a DriveImage lives; none:
    // the run's own image.
    std::optional<std::string> standing_image;
};

extern FilesRunState files_run;
