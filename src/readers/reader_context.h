// What a reader gets for one disk: the disk, its own catalogue row, where its files go and
// whom it tells. Readers reach for nothing else.
#pragma once

#include "core/report.h"
#include "disk/disk.h"
#include "files/output_sink.h"
#include "readers/format.h"

struct ReaderContext {
    const FormatDefinition& format;
    Disk& disk;
    OutputSink& output;
    Reporter& report;
};
