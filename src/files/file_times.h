// Modification times of extracted files, from what the foreign directory stored.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

#include "core/file_stream.h"
#include "files/output_sink.h"

// The moment a DOS packed time and date stand for, read as local time (as DOS kept them);
// none when the fields hold no valid date.
std::optional<std::time_t> dos_date_time(uint16_t time, uint16_t date);

// Sets the modification (and access) time of the stream's file. Its pending bytes are
// written first, so closing it later leaves the time alone.
void set_modified_time(FileStream& stream, std::time_t when);
// The same for a folder whose files are all written (current_output() without one).
void set_folder_time(const OutputSink& folder, std::time_t when);
void set_current_folder_time(std::time_t when);
