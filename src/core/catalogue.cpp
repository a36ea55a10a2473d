/*
 * Looks up catalogue entries by table and number; an out-of-range selection yields null or an
 * empty entry.
 */
#include "core/catalogue.h"

#include "core/report.h"
#include "core/run_state.h"

FormatEntry* catalogue_entry(int t, int k) {
    if (t < 0 || t >= TABLE_COUNT) return nullptr;
    FormatTable& table = format_catalogue[t];
    if (k < 0 || k > table.count + 1) return nullptr;
    return &table.entries[k];
}

FormatEntry& current_entry() {
    // Shared and writable: changes made through it remain for later calls.
    static FormatEntry none{};
    FormatEntry* entry = catalogue_entry(run_state.table, run_state.entry);
    return entry ? *entry : none;
}

void read_not_available() { show_status("This format is not available in this build."); }
