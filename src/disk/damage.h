// The damage of a disk: which extracted files hold sectors that could not be read. Readers
// go on after a bad sector and write what the buffer holds; this records which files those
// were, without changing what is written, for the report the file layer writes
// (files/damage_report.h).
#pragma once

#include <cstdint>
#include <set>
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

// Forgets the damage of the disk (and what the sector map holds of it).
void reset_damage();
// The damage charged so far to the output file called name ("2 sectors unreadable"); empty
// when none.
std::string damage_of(const std::string& name);

// One sector (or track) charged to a file: where it is, both as the reader asked for it and
// as the map shows it, and what became of it.
struct DamageAddress {
    int64_t logical = -1;       // the logical sector when the read was by one; -1 otherwise
    int64_t logical_last = -1;  // a whole track read by logical sectors: its last
    int cylinder = -1, head = -1, sector = -1;  // physical; sector -1: the whole track side
    std::string reason;                         // "status 04h", "data error", "past the end of the image"
    uint16_t per_track = 0;                     // sectors of a track side when it was read (0: unknown)
    bool data_error = false;

    std::string place() const;
    std::string text() const;
};

struct DamagedOutput {
    std::string name;  // below the output folder; empty: the disk's directory and labels
    std::vector<DamageAddress> addresses;
    std::set<std::string> texts;  // of the addresses: a disk cut short charges thousands
    std::string incomplete;       // why the file holds less than it should (empty: it is whole)
    std::vector<std::string> faults;  // of the disk's structure, one line each
};

// A file left short (why, as the report says it), charged to the file called name.
void record_incomplete_output(const std::string& name, const std::string& why);
// The damage of the disk, files first and the directory last, each track side every sector
// of which gave nothing as one address; the record starts again empty.
std::vector<DamagedOutput> take_damage();
// "160 tracks unreadable", "2 tracks and 3 sectors unreadable", "1 sector unreadable, 2
// sectors with a data error".
std::string unreadable_text(const std::vector<DamageAddress>& addresses);
