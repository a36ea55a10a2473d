// What a reader gets for one disk: the disk, its own catalogue row, where its files go and
// whom it tells, and the few facts of the run around it. Readers reach for nothing else.
#pragma once

#include "core/report.h"
#include "core/run_state.h"
#include "disk/disk.h"
#include "files/output_sink.h"
#include "readers/format.h"

struct ReaderContext {
    const FormatDefinition& format;
    Disk& disk;
    OutputSink& output;
    Reporter& report;

    // The run around the reader: whether a user is there to answer (the menu), the number
    // the next file is shown with (each output file counts it up), the files made so far,
    // whether the host keeps long names, whether tar volumes come out flat.
    uint8_t& interactive = run_state.interactive;
    int16_t& file_number = run_state.file_counter;
    uint32_t& files_made = run_state.files_made;
    const uint16_t& long_names = run_state.long_names;
    const uint8_t& flat_names = run_state.flat_names;
};
