#include "disk/bios_diskette.h"

#include "disk/sectors.h"
#include "shell/catalogue.h"
#include "shell/messages.h"
#include "shell/run_state.h"

DiskParameterTable parameter_table{};
uint8_t media_state_byte[2] = {0, 0};

namespace {

std::unique_ptr<DisketteService> service;
bool table_installed = false;

}  // namespace

void set_diskette_service(std::unique_ptr<DisketteService> s) { service = std::move(s); }
DisketteService* diskette_service() { return service.get(); }

uint8_t bios_disk(uint8_t function, uint8_t drive, uint8_t head, uint8_t cylinder, uint8_t sector, uint8_t count,
                  uint8_t* buffer) {
    if (!service) return DISK_TIME_OUT;
    if (function == BIOS_RESET) {
        service->reset(drive);
        return DISK_OK;
    }
    return service->transfer(function, drive, head, cylinder, sector, count, buffer);
}

void reset_drive(uint8_t drive) {
    if (service) service->reset(drive);
}

int wait_for_disk(uint8_t drive) {
    for (int pass = 1;; ++pass) {
        reset_drive(drive);
        if (pass == 10) fatal_error("Controller initialisation error.");
        uint8_t* buffer = run_state.transfer_buffer.data();
        std::vector<uint8_t> sector(4096);
        if (!buffer || run_state.transfer_buffer.size() < 4096) buffer = sector.data();
        if (bios_disk(BIOS_READ, drive, 0, 0, 1, 1, buffer) == DISK_OK) return 0;
    }
}

int probe_drive_type(uint8_t drive) {
    uint8_t type = service ? service->drive_type(drive) : 0;
    if (type < 3) return 5;
    if (type <= 4) return 3;
    return 0;
}

void fill_parameter_table() {
    uint8_t* t = parameter_table.bytes;
    t[0] = 0xCF;
    t[1] = static_cast<uint8_t>(disk_geometry.heads);
    t[2] = 0x25;
    switch (disk_geometry.sector_size) {
        case 128: t[3] = 0; break;
        case 256: t[3] = 1; break;
        case 512: t[3] = 2; break;
        case 1024: t[3] = 3; break;
        default: break;
    }
    t[4] = static_cast<uint8_t>(disk_geometry.sectors_per_track);
    FormatEntry* entry = catalogue_entry(run_state.table, run_state.entry);
    t[5] = (entry && entry->gap_length) ? static_cast<uint8_t>(entry->gap_length) : 0x05;
    t[6] = 0xFF;
    t[7] = 0x08;
    t[8] = 0xF6;
    t[9] = 0x13;
    t[10] = 0x04;
}

void install_parameter_table() {
    if (table_installed) return;
    table_installed = true;
    fill_parameter_table();
}

void force_media_state() {
    FormatEntry* entry = catalogue_entry(run_state.table, run_state.entry);
    if (!entry || entry->forced_media_state == 0) return;
    uint8_t drive = run_state.drive > 1 ? 0 : run_state.drive;
    entry->saved_media_state = static_cast<int8_t>(media_state_byte[drive]);
    media_state_byte[drive] = static_cast<uint8_t>(entry->forced_media_state);
    register_exit_handler([entry, drive] { media_state_byte[drive] = static_cast<uint8_t>(entry->saved_media_state); });
}

void reapply_media_state() {
    FormatEntry* entry = catalogue_entry(run_state.table, run_state.entry);
    if (!entry || entry->saved_media_state == 0) return;
    uint8_t drive = run_state.drive > 1 ? 0 : run_state.drive;
    media_state_byte[drive] = static_cast<uint8_t>(entry->forced_media_state);
}

void ask_drive(const char* message) {
    show_status(message, "Type the letter for the drive (A or B).");
    for (;;) {
        int key = read_key();
        if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
        if (key == 3 || key == 27) exit_program(1);
        if (key == 'A' || key == 'B') {
            run_state.drive = static_cast<uint8_t>(key - 'A');
            return;
        }
        if (key == 'F') {
            show_status("Select file names ");
            if (!edit_line("Fichier d'origine      : ", run_state.image_name, 79, PATH_CHARACTERS))
                exit_program(0);
            run_state.image_mode = 1;
            return;
        }
    }
}

void prepare_drive() {
    if (!service) {
        const char* device = run_state.drive == 1 ? "/dev/fd1" : "/dev/fd0";
        fatal_error(std::string("Cannot open the floppy drive ") + device + ".");
    }
}

void reset_diskette_state() {
    table_installed = false;
    parameter_table = {};
    media_state_byte[0] = media_state_byte[1] = 0;
}
