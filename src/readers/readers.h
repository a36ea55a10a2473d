// The reader routines that catalogue entries run: one per foreign system or family.
#pragma once

// MS-DOS floppies
void read_msdos_180();
void read_msdos_360();
void read_msdos_720();
void read_msdos_1200();
void read_msdos_1440();

// Raw copies of disks
void read_raw_360();
void read_raw_800();
void read_raw_1200();
void read_raw_720();
void read_raw_1440();
// The copy with the geometry the floppy analysis measured (its D key).
void dump_tracks_to_file();

// MS-DOS backup sets

// Unix tar volumes

// Textor containers

// Canon

// Atari and Apricot

// CP/M family

// IBM System/36
void read_ibm36_128();
void read_ibm36_256();
void read_ibm36_512();
void read_ibm36_1024();

// HP

// Olympia ST family

// NEC 1.2 MB

// Pick
