#include "disk/file_services.h"

#include "core/file_stream.h"
#include "core/report.h"
#include "disk/process_state.h"

void set_disk_file_services(const DiskFileServices& services) { disk_wiring.files = services; }

const DiskFileServices& disk_file_services() {
    // Opening a disk before the file layer is there is a fault of start-up, as a missing
    // reporter is.
    if (!disk_wiring.files.open_input) fatal_error("No file services installed.");
    return disk_wiring.files;
}

std::unique_ptr<FileStream> open_disk_input(const std::string& name) { return disk_file_services().open_input(name); }

std::unique_ptr<FileStream> create_disk_work_file(std::string& name) {
    return disk_file_services().create_work_file(name);
}

void report_disk_open_error(const std::string& name) {
    disk_file_services().open_error(name);
    fatal_error("File opening error." + name);  // the service never returns; this keeps the promise
}
