// The damage report of a disk: FLOX-DAMAGE.TXT beside the damaged files, and the list of
// them shown to the user, from what the disk layer recorded (disk/damage.h).
#pragma once

#include <string>
#include <vector>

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

// Gives the disk layer what it asks of this one (disk/file_services.h): the opening of
// images and work files, and the output log told of damage. Done at start.
void install_disk_file_services();
