// The format catalogue: five tables of the rows each reader's file defines (readers/format.h),
// an entry's place in its table given by its code (516: table 5, entry 16).
#pragma once

#include "readers/format.h"

constexpr int TABLE_COUNT = 5;

// The menu's title of each table, code page 437.
extern const char* const TABLE_TITLES[TABLE_COUNT];
// The number of entries of table index t: its highest entry number.
int16_t table_count(int t);

// Entry k of table index t; the empty row outside 1 .. count.
const FormatDefinition& catalogue_row(int t, int k);
// The row of a code, or null when the catalogue has none.
const FormatDefinition* format_of(int code);
