// Ericsson: 360 KB disks with a label sector, a directory of 32-byte entries from sector 6,
// and for each file an index sector listing its data sectors. Files are whole sectors.
#include <cstring>
#include <string>
#include <vector>

#include "disk/sectors.h"
#include "files/fat12.h"
#include "files/output_files.h"
#include "files/util.h"
#include "readers/readers.h"
#include "shell/catalogue.h"
#include "shell/messages.h"
#include "shell/run_state.h"

namespace {

constexpr uint16_t ERICSSON_SECTOR = 512;
constexpr uint32_t ERICSSON_SECTORS = 9 * 2 * 40;
constexpr uint32_t ERICSSON_LABEL = 2;
constexpr uint32_t ERICSSON_DIRECTORY = 6;
constexpr size_t ERICSSON_ENTRY = 32;
constexpr size_t ERICSSON_ENTRIES_PER_SECTOR = ERICSSON_SECTOR / ERICSSON_ENTRY;
constexpr size_t ERICSSON_INDEX_NUMBERS = ERICSSON_SECTOR / 4;
constexpr size_t ERICSSON_DIRECTORY_AREA = 2560;  // in the transfer buffer; data sectors at 0

const NameRule ERICSSON_NAME = {NameRule::Set::name_characters, 8, 0, "", "_"};

void ericsson_read(SectorSource source, uint32_t n, uint8_t* buffer) {
    // A sector short in the image reads as zeros, not as what the buffer held before.
    std::memset(buffer, 0, ERICSSON_SECTOR);
    read_sector(source, n, buffer);
}

// written: the data sectors already written on this disk. Each goes out once, so that index
// sectors naming the same sectors over and over cannot write more than the disk holds.
void extract_ericsson_file(SectorSource source, const uint8_t* entry, std::vector<bool>& written, FileStream& out) {
    uint8_t* data = run_state.transfer_buffer.data();
    std::vector<uint8_t> index(ERICSSON_SECTOR);
    uint16_t index_sector = le16(entry + 18);
    if (index_sector >= ERICSSON_SECTORS) return;
    ericsson_read(source, index_sector, index.data());
    // The list ends at its first 0: a first number of 0 is an empty file, not a copy of sector 0.
    for (size_t i = 0; i < ERICSSON_INDEX_NUMBERS; ++i) {
        uint32_t n = le32(index.data() + 4 * i);
        if (n == 0) break;
        if (n >= ERICSSON_SECTORS || written[n]) continue;
        written[n] = true;
        ericsson_read(source, n, data);
        out.write(data, ERICSSON_SECTOR);
    }
}

}  // namespace

void read_ericsson() {
    run_state.transfer_buffer = alloc_zeroed(5120);
    disk_geometry = {ERICSSON_SECTOR, 9, 2, 40, 1, 0};
    SectorSource source = open_and_register_source();
    uint8_t* buffer = run_state.transfer_buffer.data();

    ericsson_read(source, ERICSSON_LABEL, buffer);
    std::string label(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), ERICSSON_SECTOR));
    open_work_window("Handling diskette :", label.c_str(), "Extracting files :");

    const std::string extension = current_entry().extension;
    uint8_t* directory = buffer + ERICSSON_DIRECTORY_AREA;
    std::vector<bool> written(ERICSSON_SECTORS);
    // The directory ends at an entry beginning with 0, at the latest at the disk's end.
    for (uint32_t s = ERICSSON_DIRECTORY; s < ERICSSON_SECTORS; ++s) {
        ericsson_read(source, s, directory);
        for (size_t i = 0; i < ERICSSON_ENTRIES_PER_SECTOR; ++i) {
            const uint8_t* entry = directory + i * ERICSSON_ENTRY;
            if (entry[0] == 0x00) return;
            if (entry[0] == 0xFF) continue;
            ++run_state.file_counter;
            std::string name = build_name(entry, 13, ERICSSON_NAME);
            set_extension(name, extension);
            auto out = create_output_file(name, run_state.file_counter);
            extract_ericsson_file(source, entry, written, *out);
            close_output_file(out);
        }
    }
}
