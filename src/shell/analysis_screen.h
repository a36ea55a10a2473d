// The analysis of an unknown floppy (F5 in the menu): its measured code, the catalogue
// entries that match it, and the offer to copy the disk into a file.
#pragma once

#include "readers/catalogue.h"

// Returns the code of the candidate the user took with Enter, 0 when none was taken.
int analyse_floppy();
// Writes the name of every entry of table index t whose description begins with the
// 7-character geometry code, one a row from row down.
void list_candidates(int t, const char* code, int column, int row);
