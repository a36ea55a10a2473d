#include "disk/analysis.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/report.h"
#include "core/run_state.h"
#include "disk/bios_diskette.h"
#include "disk/file_services.h"

namespace {

// The largest sector the analysis probes: size code 4.
constexpr size_t PROBE_SIZE = 2048;
// Sector ids are probed up to this one.
constexpr int HIGHEST_ID = 35;

// The seven digits S tt F ss Z of the geometry code, shown on the status line as found.
struct ParameterDigits {
    std::string digits = "_______";
    void set(size_t at, int value) { digits[at] = static_cast<char>('0' + value % 10); }
    // set keeps only the last digit, so 80 is stored as 8 and then 0.
    void set_two(size_t at, int value) {
        set(at, value / 10);
        set(at + 1, value);
    }
    void show() const { show_status("Analysis of the floppy disk", ("Parameters: " + digits).c_str()); }
};

uint8_t read_id(uint8_t drive, uint8_t cylinder, uint8_t head, uint8_t id, uint8_t* buffer) {
    return bios_disk(BIOS_READ, drive, head, cylinder, id, 1, buffer);
}

}  // namespace

// Cylinders are tried from the highest down, because an 80-track disk would also read cylinder 39.
// After a miss the drive is reset and cylinder 0 read before the next try.
int count_tracks(uint8_t drive) {
    std::vector<uint8_t> buffer(PROBE_SIZE);
    // fill_parameter_table has no case for 2048 bytes, so byte 3 then keeps the size code 4 that
    // measure_floppy left there.
    fill_parameter_table();
    reset_drive(drive);
    if (read_id(drive, 79, 0, 1, buffer.data()) == DISK_OK) return 80;
    reset_drive(drive);
    read_id(drive, 0, 0, 1, buffer.data());  // brings the head home
    if (read_id(drive, 76, 0, 1, buffer.data()) == DISK_OK) return 77;
    reset_drive(drive);
    read_id(drive, 0, 0, 1, buffer.data());
    // The 70-track disks of the catalogue (HP 150) would otherwise measure as 40.
    if (read_id(drive, 69, 0, 1, buffer.data()) == DISK_OK) return 70;
    reset_drive(drive);
    read_id(drive, 0, 0, 1, buffer.data());
    if (read_id(drive, 39, 0, 1, buffer.data()) == DISK_OK) return 40;
    return 0;
}

std::string measure_floppy(uint8_t drive, int drive_type) {
    // track_side gives bios_disk an empty side while tracks is 0, so the count is stored only when
    // the probing is over.
    disk_geometry.heads = disk_geometry.tracks = disk_geometry.sectors_per_track = disk_geometry.sector_size = 0;
    show_status("Please wait");
    std::vector<uint8_t> probe(PROBE_SIZE);
    ParameterDigits p;

    int size_code = -1;
    for (int n = 0; n <= 4; ++n) {
        parameter_table.bytes[3] = static_cast<uint8_t>(n);
        if (read_id(drive, 0, 0, 1, probe.data()) == DISK_OK) {
            size_code = n;
            break;
        }
        reset_drive(drive);
    }
    if (size_code < 0) fatal_error("Impossible de d\x82terminer la taille des secteurs.");
    disk_geometry.sector_size = static_cast<uint16_t>(128 << size_code);
    p.set(6, size_code);
    p.show();

    // Id 1 already answered in the size loop, so only id 0 is in doubt.
    if (read_id(drive, 0, 0, 0, probe.data()) == DISK_OK) {
        disk_geometry.first_sector = 0;
    } else {
        reset_drive(drive);
        disk_geometry.first_sector = 1;
    }
    p.set(3, disk_geometry.first_sector);

    // The first id that fails ends the count: with ids 1 to 9 on the track, id 10 fails and 10 - 1
    // gives 9.
    for (int id = disk_geometry.first_sector; id <= HIGHEST_ID; ++id)
        if (read_id(drive, 0, 0, static_cast<uint8_t>(id), probe.data()) != DISK_OK) {
            disk_geometry.sectors_per_track = static_cast<uint16_t>(id - disk_geometry.first_sector);
            break;
        }
    // The code shows the highest id, not the count: ids 0 to 8 are 9 sectors but show as 08.
    int highest = disk_geometry.sectors_per_track - (disk_geometry.first_sector == 0 ? 1 : 0);
    p.set_two(4, highest < 0 ? 0 : highest);

    disk_geometry.heads = read_id(drive, 0, 1, 1, probe.data()) == DISK_OK ? 2 : 1;
    p.set(0, disk_geometry.heads);
    reset_drive(drive);

    int tracks = 0;
    if (read_id(drive, 1, 0, 1, probe.data()) == DISK_OK) {
        tracks = count_tracks(drive);
    } else if (drive_type == 5) {
        // A 48 tpi disk, or one recorded at another rate: the byte stays as last written.
        for (uint8_t state : {uint8_t{0x55}, uint8_t{0x95}, uint8_t{0x15}}) {
            media_state_byte[drive] = state;
            tracks = count_tracks(drive);
            if (tracks) break;
        }
    } else {
        media_state_byte[drive] = 0x98;
        tracks = count_tracks(drive);
    }
    if (tracks == 0) fatal_error("Impossible de d\x82terminer le nombre de pistes.");
    disk_geometry.tracks = static_cast<uint16_t>(tracks);
    p.set_two(1, tracks);
    p.show();
    return p.digits;

}

void dump_disk_to_file(FileStream& stream, uint8_t* buffer) {
    show_status("Reading the floppy disk...", "Please wait");
    auto total = static_cast<uint16_t>(disk_geometry.heads * disk_geometry.tracks * disk_geometry.sectors_per_track);
    for (uint32_t n = 0; n < total; ++n) {
        uint16_t drive = current_drive();
        SectorRequest request{BIOS_READ, drive, 1, n, buffer};
        // A sector that gave nothing is zeros, at which the structures of the readers of
        // copies end; a data error keeps the bytes it delivered.
        uint16_t status = read_sector_request(request);
        if (status != DISK_OK) {
            beep();
            if (status != DISK_CRC_ERROR) std::memset(buffer, 0, disk_geometry.sector_size);
        }
        stream.write(buffer, disk_geometry.sector_size);
    }
    stream.flush();  // a failed write shows now, not at the first read
    stream.rewind();
}

SectorSource open_disk_copy() {
    run_state.source = open_sector_source();
    if (run_state.source) return run_state.source.get();
    std::string name = run_state.image_name.empty() ? std::string("DISK.DSQ") : run_state.image_name;
    auto copy = create_disk_work_file(name);
    run_state.image_name = name;
    std::vector<uint8_t> sector(disk_geometry.sector_size ? disk_geometry.sector_size : 512);
    dump_disk_to_file(*copy, sector.data());
    run_state.source = std::move(copy);
    return run_state.source.get();
}
