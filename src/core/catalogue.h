// The format catalogue: five tables of foreign disk formats, each entry naming
// its geometry, output extension, controller settings and reader routine.
#pragma once

#include <cstdint>

using FormatReader = void (*)();

struct FormatEntry {
    const char* name = nullptr;         // menu grid text, code page 437, at most 19 characters
    const char* description = nullptr;  // begins with the geometry code S tt F ss Z where there is one
    const char* extension = nullptr;    // output extension; empty: the reader makes its own
    FormatReader reader = nullptr;      // null only in the empty entries
    int16_t saved_media_state = 0;      // run time: media-state byte found when the entry forced its own
    uint16_t forced_media_state = 0;    // 0: leave the drive's media state alone
    uint16_t gap_length = 0;            // 0: the default gap of 5
};

struct FormatTable {
    const char* title;
    int16_t count;
    FormatEntry* entries;  // element 0 and element count + 1 are empty entries
};

constexpr int TABLE_COUNT = 5;
extern FormatTable format_catalogue[TABLE_COUNT];

// The entry of the current selection (run_state.table, run_state.entry).
FormatEntry& current_entry();

// Entry k of table index t, or null outside 0 .. count + 1.
FormatEntry* catalogue_entry(int t, int k);

// The routine of every entry whose reader is not in this build yet.
void read_not_available();
