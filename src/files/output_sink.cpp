#include "files/output_sink.h"

namespace {

OutputSink no_extension;
OutputSink* installed = &no_extension;

}  // namespace

OutputSink& current_output() { return *installed; }

CurrentOutput::CurrentOutput(OutputSink& sink) : previous_(installed) { installed = &sink; }
CurrentOutput::~CurrentOutput() { installed = previous_; }
