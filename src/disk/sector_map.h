// The picture of the disk: what became of every sector of the disk, by physical address
// (cylinder, head, sector id, in the order the sectors pass under the head), and which
// output files its bytes went into. Fed where the drive calls and the image reads are made,
// so every reader and the raw copies feed it; drawn as SVG after the disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class SectorOutcome : uint8_t { read, read_after_retries, data_error, unreadable, never_read };
constexpr int SECTOR_OUTCOMES = 5;

// One drive read that took in the sector, with the BIOS status it returned. Noted when a map
// can be asked for: --map named one, or the menu's damage box may offer it.
void note_sector_read(unsigned cylinder, unsigned head, unsigned id, uint8_t status);
// One read of logical sector n of a plain image (ids in order on each track): whole, or
// cut short by the end of the image.
void note_image_sector(uint32_t n, bool whole);

struct MapSector {
    uint8_t id = 0;
    SectorOutcome outcome = SectorOutcome::never_read;
    std::vector<std::string> files;  // output names (code page 437), in the order they took it
};
struct MapTrack {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    std::vector<MapSector> sectors;
};

// The disk's tracks in cylinder and head order: those a container records (or the
// geometry of the disk being read) and every other sector a read met.
std::vector<MapTrack> disk_map();
// The picture as an SVG document; title names the disk.
std::string disk_map_svg(const std::vector<MapTrack>& map, const std::string& title);

// The file --map names (empty: none).
void set_disk_map_name(const std::string& name);
const std::string& disk_map_name();
// The name the full-screen damage box offers when --map named none.
extern const char DEFAULT_MAP_NAME[];
// Writes the picture of this disk under name, or under a counter name (MAP.001.svg) when
// name is taken: never over an existing file. Returns the name written; empty, with the
// reason in error, when the file cannot be made. A relative name is made in folder (a
// directory descriptor; AT_FDCWD: the current directory).
std::string write_disk_map(const std::string& name, std::string& error, int folder);

// Whether a read was noted since the last reset.
bool sector_map_has_reads();
// Forgets what was read (the next disk starts blank).
void reset_sector_map();
