// The analysis of an unknown floppy (F5 in the menu) and the copy of a floppy into an image.
#pragma once

// Measures the floppy's geometry and lists the catalogue entries that match it.
void analyse_floppy();
