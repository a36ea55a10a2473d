// Everything the disk layer keeps between calls, in one place. DiskRunState is one run's:
// reset_program_state puts a fresh one in, so that nothing of a disk reaches the next run.
// DiskProcessState stays for the life of the process, each part for the reason beside it.
// Nothing else in src/disk keeps mutable state at namespace scope.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "disk/file_services.h"
#include "disk/sectors.h"
#include "platform/diskette_service.h"

struct ContainerModel;

// What vector 1Eh points at before the program installs its own: the BIOS's table for
// 512-byte sectors, 18 a track, gap 1Bh.
constexpr DiskParameterTable BIOS_PARAMETER_TABLE = {{0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08}};

// The BIOS-like diskette state of the one machine the program stands for: the parameter
// table at vector 1Eh, the media-state bytes of drives A and B, the format's settings.
struct DisketteMachine {
    DiskParameterTable parameter_table = BIOS_PARAMETER_TABLE;
    uint8_t media_state_byte[2] = {0, 0};
    bool table_installed = false;
    DiskParameterTable saved_table = BIOS_PARAMETER_TABLE;
    ControllerSettings controller;
    int16_t saved_media_state = 0;  // the media-state byte found when the format forced its own
    std::string plain_image_seen;   // an image already found to hold no container
};

// A track side read in one request, kept so that the sectors of it a reader asks for next
// do not wait for the disk to turn again.
struct TrackKey {
    DisketteService* service;
    uint8_t drive, head;
    unsigned cylinder;
    DriveFormat format;
    uint16_t first, count;

    bool operator==(const TrackKey& o) const {
        return service == o.service && drive == o.drive && head == o.head && cylinder == o.cylinder &&
               first == o.first && count == o.count && format.media_state == o.format.media_state &&
               std::memcmp(format.table.bytes, o.format.table.bytes, sizeof format.table.bytes) == 0;
    }
};
struct KeptTrack {
    TrackKey key;
    bool whole;  // false: it did not read in one request, its sectors go to the drive
    std::vector<uint8_t> data;
};
struct TrackCacheState {
    std::vector<KeptTrack> kept;
    // The user's answers when the tracks were read: a disk may be changed at any prompt.
    uint32_t answers_seen = 0;
};

// What a sector of the disk map went through.
struct SectorMapRecord {
    uint16_t failures = 0;  // reads that did not deliver it
    bool last_read = false;
    uint8_t last_status = 0;
    std::vector<std::string> files;
};
struct SectorMapState {
    // By cylinder, head, sector id; a floppy's addresses keep it small (256 x 2 x 256 at most).
    std::map<uint32_t, SectorMapRecord> records;
    std::string map_name;  // the file --map names (empty: none)
};

struct DamageState {
    std::vector<DamagedOutput> damaged;
    std::vector<std::string> open_outputs;  // most recent last
};

struct DiskRunState {
    DiskGeometry geometry;  // the disk being read, as its reader or the analysis set it
    DisketteMachine diskette;
    TrackCacheState tracks;
    SectorMapState map;
    DamageState damage;
};

// The containers last read, kept while their files stay the same (name, size, time): the
// next disk of the run or a drive-letter file does not read them again.
struct CachedModel {
    std::string name;
    off_t size = 0;
    struct timespec modified {};
    std::shared_ptr<const ContainerModel> model;
};

struct DiskProcessState {
    // The diskette service that answers drive calls: the floppy device or a container the
    // program mounted (released at reset), or a test's fake (which stays installed).
    std::unique_ptr<DisketteService> service;
    bool own_service = false;  // mounted here, not by a test
    std::string mounted_name;  // the device or container file the own service reads
    // A cache of files, checked against their size and time at each use.
    std::vector<CachedModel> cached_models;
    // The track cache on or off: a switch of the process (the tests and benchmarks compare
    // reads without it), not a run's.
    bool track_cache_enabled = true;
    // The FrameworkRead scopes now on the stack: theirs to count up and down, so a reset
    // in the middle of one must not touch it.
    int framework_reads = 0;
};

// Installed once by the file layer (see file_services.h); never reset.
struct DiskWiring {
    DiskFileServices files;
};

extern DiskRunState disk_run;
extern DiskProcessState disk_process;
extern constinit DiskWiring disk_wiring;
