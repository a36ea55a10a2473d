// Where a reader's files go: the output folder of the disk, and the extension the format
// gives its files.
#pragma once

#include <string>

class OutputSink {
public:
    explicit OutputSink(const char* extension = "") : extension_(extension ? extension : "") {}
    // The format's output extension; empty when the reader makes its own.
    const std::string& extension() const { return extension_; }

private:
    std::string extension_;
};

// The sink of the reader now running, for the code below it that makes files without being
// handed one yet; installed by the run loop for each disk. Outside a reader: no extension.
OutputSink& current_output();
class CurrentOutput {
public:
    explicit CurrentOutput(OutputSink& sink);
    ~CurrentOutput();
    CurrentOutput(const CurrentOutput&) = delete;
    CurrentOutput& operator=(const CurrentOutput&) = delete;

private:
    OutputSink* previous_;
};
