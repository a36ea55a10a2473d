// The damage report: which extracted files hold sectors that could not be read. Readers go
// on after a bad sector and write what the buffer holds; this tells the user which files
// those were, without changing what is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A read that finally failed (status after the retries), or an image read that came back
// short. A logical sector number (placed on the disk with the geometry in force, with or
// without its track offset as the read was), or a physical cylinder/head/sector id.
void record_bad_logical_sector(uint32_t n, uint16_t status, bool with_track_offset = true);
void record_bad_physical_sector(int cylinder, int head, int sector, uint16_t status);
void record_bad_track(int cylinder, int head, uint16_t status);
void record_short_image_read(uint32_t n);
// A fault of the disk's structure that a reader stepped around (a directory loop, a chain
// shorter than its file): name is the file or folder it touches, what says what became of it.
void record_structure_fault(const std::string& name, const std::string& what);

// Marks the reads of the sector layer, which count their own retries and record only their
// final failure; a failed diskette read outside one is a reader's direct call and recorded.
class FrameworkRead {
public:
    FrameworkRead();
    ~FrameworkRead();
    FrameworkRead(const FrameworkRead&) = delete;
    FrameworkRead& operator=(const FrameworkRead&) = delete;
};
bool in_framework_read();

// Output files open while sectors are read are charged with the failures.
void damage_output_opened(const std::string& name);
void damage_output_closed(const std::string& name);
// The output file sectors read now go into (the last opened of those open); empty for none.
const std::string& damage_output_name();

// At the end of a disk: writes FLOX-DAMAGE.TXT beside the damaged files (FLOX-DAMAGE.001 and
// on when the name is taken), lists them with the report's name (plain lines, or the status
// line and a box), and forgets them for the next disk. Silent when clean. Files are named
// by their path below the output folder.
// Files left short (a failed write, a run that ended while they were open) are listed too.
// Writes the map of the disk when --map named a file; in menu use the damage box offers it.
void report_damage();
// As report_damage when the run ends early: writes FLOX-DAMAGE.TXT (and the map asked for)
// and returns the lines for the caller to show, without waiting for a key.
std::vector<std::string> write_damage_report();
// The line that names the report written: "Damage report: FLOX-DAMAGE.001".
std::string damage_report_line(const std::string& report);
void reset_damage();
// The damage charged so far to the output file called name ("2 sectors unreadable"); empty
// when none.
std::string damage_of(const std::string& name);
