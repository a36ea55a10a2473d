#include "disk/bios_diskette.h"

#include "disk/damage.h"
#include "disk/file_services.h"
#include "disk/process_state.h"
#include "disk/sector_map.h"
#include "disk/sectors.h"
#include "disk/track_cache.h"
#include "platform/container_drive.h"
#include "platform/libdsk_drive.h"
#include "core/report.h"
#include "core/run_state.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

// The diskette machine of the run, the service and the containers of the process.
DisketteMachine& machine = disk_run.diskette;
DiskParameterTable& saved_table = machine.saved_table;
ControllerSettings& controller = machine.controller;
std::unique_ptr<DisketteService>& service = disk_process.service;
bool& own_service = disk_process.own_service;
std::string& mounted_name = disk_process.mounted_name;
std::vector<CachedModel>& cached_models = disk_process.cached_models;

void mount(std::unique_ptr<DisketteService> s, const std::string& name) {
    drop_track_cache();
    bool first = !own_service;
    service = std::move(s);
    own_service = true;
    mounted_name = name;
    if (first)
        register_exit_handler([] {
            if (own_service) service.reset(), own_service = false, mounted_name.clear();
        });
}

// An input file, named as the user gave it (output names are mended, input names are not).
bool input_exists(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0;
}

// One container file's model; a container that cannot be read ends the run: it is never
// taken for a plain image.
std::shared_ptr<const ContainerModel> load_container_file(const std::string& name, const char* driver) {
    struct stat st {};
    ::stat(name.c_str(), &st);
    for (const CachedModel& c : cached_models)
        if (c.name == name && c.size == st.st_size && c.modified.tv_sec == st.st_mtim.tv_sec &&
            c.modified.tv_nsec == st.st_mtim.tv_nsec)
            return c.model;
    std::string reason;
    auto model = load_container_model(name, driver, reason);
    if (!model)
        fatal_error("The container image " + name +
                    " could not be read: it is damaged or of a kind that cannot be read (" + reason + ").");
    std::erase_if(cached_models, [&](const CachedModel& c) { return c.name == name; });
    cached_models.push_back({name, st.st_size, st.st_mtim, std::make_shared<const ContainerModel>(std::move(*model))});
    return cached_models.back().model;
}

// The model of a container file, or of several dumps of one disk merged; null for a single
// file with no container signature.
std::shared_ptr<const ContainerModel> container_model_of(const std::string& name) {
    std::vector<std::string> names = split_image_names(name);
    // Only the files named now stay cached.
    std::erase_if(cached_models, [&](const CachedModel& c) {
        return std::find(names.begin(), names.end(), c.name) == names.end();
    });
    if (names.size() == 1) {
        const char* driver = container_driver_of(names[0]);
        return driver ? load_container_file(names[0], driver) : nullptr;
    }
    std::vector<std::shared_ptr<const ContainerModel>> models;
    std::vector<const ContainerModel*> dumps;
    std::string listed;
    for (const std::string& n : names) {
        if (!input_exists(n)) report_disk_open_error(n);
        const char* driver = container_driver_of(n);
        if (!driver)
            fatal_error("The image " + n +
                        " is not a container image (IMD, TeleDisk...): only containers are read together.");
        models.push_back(load_container_file(n, driver));
        dumps.push_back(models.back().get());
        listed += (listed.empty() ? "" : &n == &names.back() ? " and " : ", ") + n;
    }
    std::string reason;
    auto merged = merge_container_models(dumps, reason);
    if (!merged) fatal_error("The images " + listed + " are not of one disk: " + reason + ".");
    return std::make_shared<const ContainerModel>(std::move(*merged));
}

// The track side of the geometry in force; none while it is not wholly known (the analysis
// measures it one read at a time).
TrackSide track_side() {
    const DiskGeometry& g = disk_geometry;
    if (g.tracks == 0 || g.heads == 0) return {};
    return {g.first_sector, g.sectors_per_track, g.sector_size};
}

// Drive calls need something to answer them: in image mode a container may be named, in
// drive mode the floppy device is opened.
void ensure_service() {
    if (service) return;
    if (run_state.image_mode && !use_container_image()) return;
    prepare_drive();
}

}  // namespace

DiskParameterTable& parameter_table = disk_run.diskette.parameter_table;
uint8_t (&media_state_byte)[2] = disk_run.diskette.media_state_byte;

void set_diskette_service(std::unique_ptr<DisketteService> s) {
    drop_track_cache();
    service = std::move(s);
    own_service = false;
    mounted_name.clear();
}
DisketteService* diskette_service() { return service.get(); }

uint8_t current_drive() { return run_state.drive > 1 ? 0 : run_state.drive; }

uint8_t bios_disk(uint8_t function, uint8_t drive, uint8_t head, uint8_t cylinder, uint8_t sector, uint8_t count,
                  uint8_t* buffer) {
    ensure_service();
    if (!service) {
        if (function == BIOS_READ && count == 1)
            std::memset(buffer, SECTOR_FILL, static_cast<size_t>(128) << (parameter_table.bytes[3] & 7));
        return DISK_TIME_OUT;
    }
    if (function == BIOS_RESET) {
        service->reset(drive);
        return DISK_OK;
    }
    const DriveFormat format{parameter_table, media_state_byte[drive & 1]};
    std::optional<uint8_t> kept;
    if (function == BIOS_READ && !service->holds_whole_disk())
        kept = read_through_track_cache(*service, format, track_side(), drive, head, cylinder, sector, count, buffer);
    uint8_t status =
        kept ? *kept : service->transfer(format, function, drive, head, cylinder, sector, count, buffer);
    if (status == DISK_CHANGED) drop_track_cache();
    // A sector that gave no bytes reads as the fill, whatever the buffer or the service left
    // there (an earlier sector, the container's format filler); a data error keeps the bytes
    // it delivered. A failed read of several sectors does not say which one stopped it: the
    // sector layer reads such a track again one sector at a time.
    if (function == BIOS_READ && status != DISK_OK && status != DISK_CRC_ERROR && count == 1)
        std::memset(buffer, SECTOR_FILL, static_cast<size_t>(128) << (format.table.bytes[3] & 7));
    // The status tells nothing of which sector of several stopped the read. The sector
    // layer reads a failed track again sector by sector and notes those reads; a reader's
    // own read that failed delivered none of them.
    if (function == BIOS_READ && (count == 1 || status == DISK_OK || !in_framework_read()))
        for (int i = 0; i < count; ++i)
            note_sector_read(cylinder | (sector & 0xC0u) << 2, head, (sector & 0x3Fu) + static_cast<unsigned>(i),
                             status);
    // A reader's own read of the drive: its failure is damage the sector layer did not see.
    if (status != DISK_OK && function == BIOS_READ && !in_framework_read())
        for (int i = 0; i < count; ++i)
            record_bad_physical_sector(cylinder | (sector & 0xC0) << 2, head, (sector & 0x3F) + i, status);
    return status;
}

void reset_drive(uint8_t drive) {
    ensure_service();
    if (service) service->reset(drive);
}

int wait_for_disk(uint8_t drive) {
    FrameworkRead waiting;  // an empty drive is no damage
    drop_track_cache();     // a disk is awaited: whatever was read came from another
    // One sector of any size the table can name.
    std::vector<uint8_t> sector(16384);
    for (int pass = 1;; ++pass) {
        reset_drive(drive);
        poll_break();
        if (pass == 10) fatal_error("Controller initialisation error.");
        uint8_t* buffer = run_state.transfer_buffer.size() >= sector.size() ? run_state.transfer_buffer.data()
                                                                             : sector.data();
        if (bios_disk(BIOS_READ, drive, 0, 0, 1, 1, buffer) == DISK_OK) return 0;
    }
}

int probe_drive_type(uint8_t drive) {
    ensure_service();
    // With no answer from the drive the 3,5-inch tables are the likelier ones.
    uint8_t type = service ? service->drive_type(drive) : 4;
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
    t[5] = controller.gap_length ? static_cast<uint8_t>(controller.gap_length) : 0x05;
    t[6] = 0xFF;
    t[7] = 0x08;
    t[8] = 0xF6;
    t[9] = 0x13;
    t[10] = 0x04;
}

void install_parameter_table() {
    if (machine.table_installed) return;
    machine.table_installed = true;
    saved_table = parameter_table;
    register_exit_handler([] {
        parameter_table = saved_table;
        machine.table_installed = false;
    });
    fill_parameter_table();
}

void set_controller_settings(const ControllerSettings& settings) {
    if (settings.media_state != controller.media_state) machine.saved_media_state = 0;
    controller = settings;
}

void force_media_state() {
    if (controller.media_state == 0) return;
    uint8_t drive = current_drive();
    machine.saved_media_state = static_cast<int8_t>(media_state_byte[drive]);
    media_state_byte[drive] = static_cast<uint8_t>(controller.media_state);
    register_exit_handler(restore_media_state);
}

void reapply_media_state() {
    if (machine.saved_media_state == 0) return;
    media_state_byte[current_drive()] = static_cast<uint8_t>(controller.media_state);
}

void restore_media_state() {
    media_state_byte[current_drive()] = static_cast<uint8_t>(machine.saved_media_state);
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
            if (!ask_source_name(run_state.image_name)) exit_program(0);
            run_state.image_mode = 1;
            use_container_image();
            return;
        }
    }
}

std::vector<std::string> split_image_names(const std::string& name) {
    if (name.find('+') == std::string::npos || input_exists(name)) return {name};
    std::vector<std::string> names;
    size_t at = 0;
    for (;;) {
        size_t plus = name.find('+', at);
        std::string part = name.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        if (!part.empty()) names.push_back(part);
        if (plus == std::string::npos) break;
        at = plus + 1;
    }
    if (names.empty()) names.push_back(name);
    return names;
}

bool use_container_image() {
    if (!run_state.container_name.empty() && !run_state.image_mode) return true;
    if (!run_state.image_mode || run_state.image_name.empty()) return false;
    if (run_state.image_name == machine.plain_image_seen) return false;
    if (!mount_container_file(run_state.image_name)) {
        machine.plain_image_seen = run_state.image_name;
        return false;
    }
    run_state.container_name = run_state.image_name;
    run_state.image_name = "DISK.DSQ";
    run_state.image_mode = 0;
    run_state.drive = 0;
    return true;
}

bool mount_container_file(const std::string& name) {
    if (service && own_service && mounted_name == name) return true;
    auto model = container_model_of(name);
    if (!model) return false;
    // A header and nothing after it: read as a disk, every sector would be unreadable.
    if (std::none_of(model->tracks.begin(), model->tracks.end(), [](const ModelTrack& t) { return !t.sectors.empty(); }))
        fatal_error("The container image " + name + " holds no track: there is no disk in it.");
    mount(make_container_drive(std::move(model)), name);
    return true;
}

void prepare_drive() {
    if (run_state.image_mode) {
        use_container_image();
        return;
    }
    if (!run_state.container_name.empty()) {
        if (service && !own_service) return;
        if (!mount_container_file(run_state.container_name)) report_disk_open_error(run_state.container_name);
        return;
    }
    std::string device = floppy_device_name(current_drive());
    if (service && (!own_service || mounted_name == device)) return;
    std::string reason;
    auto floppy = open_floppy_device(current_drive(), reason);
    if (!floppy) fatal_error("Cannot open the floppy drive " + device + " (" + reason + ").");
    mount(std::move(floppy), device);
}

void reset_diskette_state() {
    drop_track_cache();
    machine = DisketteMachine{};
    if (own_service) {
        service.reset();
        own_service = false;
        mounted_name.clear();
    }
}
