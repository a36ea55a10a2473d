// What one disk gave: each output file with its path, the name it was made from, its
// length, its SHA-256, the unreadable sectors charged to it and whether it was left short.
// Kept while a run lists a disk, writes a manifest or reads several images. Also the
// listing mode, in which output data is only counted.
// The log of the disk being read (its files, the damage outside them, the links it told) is
// one run's state of the file layer (process_state.h), the listing's private folder the
// process's; one disk is read at a time, and start_output_log/stop_output_log bound the log
// to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "files/output_sink.h"

// Where a piece of a file's bytes lies: its offset in the disk's image in logical sector
// order and its length; read from a drive or a container, also the physical place of its
// first byte's sector (cylinder, head, sector id; -1 when the disk was an image file).
struct ByteRun {
    uint64_t offset = 0;
    uint32_t length = 0;
    int cylinder = -1, head = -1, sector = -1;
};

struct OutputRecord {
    std::string path;         // below the disk's output folder, as made on the host (UTF-8)
    std::string name;         // the output name, code page 437 (as the damage tally knows it)
    std::string stored_name;  // the name the reader asked for, before mending (code page 437)
    std::shared_ptr<DiscardedFile> counted;  // listing: the length and the hash of what was written
    uint64_t size = 0;
    std::function<std::string(uint64_t size)> digest;  // listing: the hash of what was written
    std::string sha256;  // lower-case hex; empty when not known (a listed file too large to hold)
    std::vector<std::string> damage;
    std::string damage_summary;  // "2 sectors unreadable, 1 sector with a data error"
    std::string incomplete;  // why the file holds less than it should (empty: it is whole)
    std::vector<ByteRun> byte_runs;  // known for the formats that list a disk before extracting it
};

// The byte runs of the output file just made, name as its stream is named (a listed file's
// pieces), kept with its record.
void log_output_byte_runs(const std::string& name, std::vector<ByteRun> runs);

// Listing: the reader runs in a folder held in memory (OutputSink::in_memory: its folders,
// work files and output files take their names there as an extraction into an empty folder
// gives them, and nothing is made anywhere); output data is only counted, and the files
// are not shown as they are made.
// hashes: each listed file's SHA-256 is wanted (a manifest); else only its length.
void set_listing(bool on, bool hashes = true);
bool listing();
// Removes the private folders in $TMPDIR that listings of earlier releases, killed, left
// behind: folders of this user, named as they were, that no run holds locked.
void sweep_stale_listing_folders();

// Starts the log of one disk whose output folder is folder's (current_output() without one).
void start_output_log(const OutputSink& folder);
void start_output_log();
void stop_output_log();
bool output_log_active();
// Called by create_output_file: requested is the name before mending, made the name used in sink.
void log_output_file(const OutputSink& sink, const std::string& requested, const std::string& made);
void log_output_file(const std::string& requested, const std::string& made);
// An unreadable sector met while the output file called name was open (empty: none was).
void log_output_damage(const std::string& name, const std::string& address);
// What the unreadable sectors of the file called name come to, at the end of its disk.
void log_output_damage_summary(const std::string& name, const std::string& summary);
// A file left short: a write failed, or the run ended while it was open.
void log_output_incomplete(const std::string& name, const std::string& why);
// A symbolic link the disk holds, which is never made (it could point anywhere): only told.
struct OutputLink {
    std::string path;    // as stored on the disk
    std::string target;  // as stored
};
void log_output_link(const std::string& path, const std::string& target);
std::vector<OutputLink>& output_log_links();
// Sizes, and the hashes when asked for (a manifest wants them), from the files made (or the
// counts when listing).
void finish_output_log(bool hashes = true);
std::vector<OutputRecord>& output_log();
std::vector<std::string>& output_log_unassigned_damage();

// SHA-256 of what an open descriptor holds from its start, lower-case hex; empty on error.
std::string sha256_of(int fd);
std::string sha256_bytes(const uint8_t* data, size_t size);
std::string hex_bytes(const std::string& bytes);
