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

// CP/M family
void read_amstrad_pcw();
void read_epson_px8();
void read_epson_qx10();
void read_logystem();
void read_micral_9050();
void read_itt30();
void read_olympia_etx96();
void read_olympia_etx2();
void read_micral_90();

// IBM System/36

// HP

// Olympia ST family

// NEC 1.2 MB

// Pick
