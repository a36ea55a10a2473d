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

// Unix tar volumes

// Textor containers

// Canon

// Atari and Apricot
void read_atari();
void read_apricot_double_sided();
void read_apricot_single_sided();

// CP/M family

// IBM System/36

// HP

// Olympia ST family
void read_olympia_st();
void read_olympia_emi();

// NEC 1.2 MB
void read_nec();

// Pick
