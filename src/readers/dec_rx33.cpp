// DEC RX33 disks: the disk is read in full, but its file structure is not decoded, so
// nothing is extracted; the copy made from a floppy is a work file and goes afterwards.
#include "core/report.h"
#include "disk/analysis.h"
#include "disk/sectors.h"
#include "files/util.h"
#include "readers/readers.h"
#include "readers/reader_context.h"

void read_dec_rx33(ReaderContext& context) {
    context.disk.geometry = {512, 10, 2, 40, 0, 0};
    open_disk_copy();
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    // Said outright, so that an empty folder afterwards is not taken for a failure; in the
    // menu it waits for a key, or the next question would take its place at once.
    const char* nothing = "no files are extracted for this format";
    if (!context.interactive) {
        show_status(nothing);
        return;
    }
    show_status(nothing, "Hit a key...");
    read_key();
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_113[] =
    ".PP\n"
    "DEC RX33 copies the floppy in full (into a work file, removed afterwards) but does not decode its file structure: it says \\(dqno files are extracted for this format\\(dq (in the menu, until a key is hit).\n";

const FormatDefinition ROWS[] = {
    {.code = 113, .name = "DEC RX 33", .description = "2801152 - 5,25\" DEC RX 33 floppy disks.", .extension = "", .geometries = {"2400102"}, .read = read_dec_rx33, .geometry_why = "40 cylinders of 10 sectors from id 0, the 800 sectors its copy reads", .notes = NOTES_113},
};

}  // namespace

FormatRows dec_rx33_formats() { return ROWS; }
