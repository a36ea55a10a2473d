// The reader routines that catalogue entries run: one per foreign system or family.
#pragma once

// MS-DOS floppies
void read_msdos_180();
void read_msdos_360();
void read_msdos_720();
void read_msdos_1200();
void read_msdos_1440();

// Raw copies of disks

// MS-DOS backup sets
void read_backup();

// Unix tar volumes

// Textor containers
void read_textor();

// Canon
void read_canon_ap89();
void read_canon_ap4100();
void read_canon_ap150();
void read_canon_ap81();
void read_canwriter();
void read_canon_apxxx();

// Atari and Apricot

// CP/M family

// IBM System/36

// HP

// Olympia ST family

// NEC 1.2 MB

// Pick
void read_pick_1200();
void read_pick_1440();
