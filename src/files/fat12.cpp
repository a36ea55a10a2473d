#include "files/fat12.h"

#include <algorithm>
#include <cstring>

#include "files/output_files.h"
#include "files/util.h"
#include "shell/messages.h"
#include "shell/run_state.h"

FatLayout fat_layout;

uint16_t fat12_next(uint16_t cluster, const uint8_t* fat) {
    size_t offset = static_cast<size_t>(cluster) * 3 / 2;
    if (!fat || offset + 1 >= fat_layout.fat_size) return 0;
    uint16_t word = le16(fat + offset);
    uint16_t next = (cluster & 1) ? static_cast<uint16_t>(word >> 4) : static_cast<uint16_t>(word & 0xFFF);
    return next >= 0xFF8 ? 0 : next;
}

bool fat12_data_cluster(uint16_t cluster) {
    return cluster >= 2 && (fat_layout.cluster_count == 0 || cluster < fat_layout.cluster_count + 2u);
}

namespace {

// Walks a file's chain from cluster, reading each cluster into the transfer buffer and
// handing it to take, which returns false when the file is complete.
template <typename Take>
void walk_file_chain(SectorSource source, uint16_t cluster, ClusterLedger* ledger, Take take) {
    uint32_t chunk = static_cast<uint32_t>(disk_geometry.sector_size) * fat_layout.sectors_per_cluster;
    if (chunk > run_state.transfer_buffer.size()) run_state.transfer_buffer.resize(chunk);
    // A chain can hold each cluster once; a longer walk is a loop.
    uint32_t steps = fat_layout.cluster_count ? fat_layout.cluster_count : 4096;
    std::vector<bool> in_this_file(ledger ? ledger->written.size() : 0);
    while (fat12_data_cluster(cluster) && steps-- > 0) {
        if (ledger) {
            if (cluster >= ledger->written.size() || in_this_file[cluster]) break;
            in_this_file[cluster] = true;
            if (ledger->written[cluster]) {
                if (ledger->repeats_left == 0) break;
                --ledger->repeats_left;
            }
            ledger->written[cluster] = true;
        }
        uint8_t* buffer = run_state.transfer_buffer.data();
        uint32_t sector = (static_cast<uint32_t>(cluster) - 2) * fat_layout.sectors_per_cluster +
                          fat_layout.first_data_sector;
        read_sectors(source, sector, fat_layout.sectors_per_cluster, buffer);
        if (!take(buffer, chunk)) break;
        cluster = fat12_next(cluster, fat_layout.fat_image);
    }
}

}  // namespace

uint32_t extract_cluster_chain(SectorSource source, const uint8_t* entry, FileStream& stream,
                               ClusterLedger* ledger) {
    uint32_t remaining = le32(entry + 28);
    if (remaining > 0) {
        walk_file_chain(source, le16(entry + 26), ledger, [&](const uint8_t* buffer, uint32_t chunk) {
            uint32_t piece = remaining < chunk ? remaining : chunk;
            stream.write(buffer, piece);
            remaining -= piece;
            return remaining > 0;
        });
    }
    uint32_t written = static_cast<uint32_t>(stream.tell());
    stream.rewind();
    return written;
}

void extract_counted_chain(SectorSource source, const uint8_t* entry, const CountedSectors& counted,
                           FileStream& stream, ClusterLedger* ledger) {
    walk_file_chain(source, le16(entry + 26), ledger, [&](const uint8_t* buffer, uint32_t chunk) {
        uint32_t room = chunk > counted.data_offset ? static_cast<uint32_t>(chunk - counted.data_offset) : 0;
        uint32_t count = le16(buffer + counted.count_offset) & counted.count_mask;
        stream.write(buffer + counted.data_offset, count < room ? count : room);
        return true;
    });
}

std::string make_dos_name(const uint8_t* field) {
    std::string name(reinterpret_cast<const char*>(field), 8);
    name = name.c_str();
    trim_right(name);
    std::string ext(reinterpret_cast<const char*>(field + 8), 3);
    ext = ext.c_str();
    name += '.';
    name += ext;
    trim_right(name);
    return name;
}

bool is_name_character(uint8_t c) {
    return c != 0 && std::strchr(FILE_NAME_CHARACTERS, c) != nullptr;
}

std::string build_name(const uint8_t* field, size_t length, const NameRule& rule) {
    std::string name;
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = field[i];
        if (c == 0 || (rule.terminators[0] && std::strchr(rule.terminators, c))) break;
        bool keep = false;
        switch (rule.set) {
            case NameRule::Set::name_characters: keep = is_name_character(c); break;
            case NameRule::Set::letters_digits:
                keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                break;
            case NameRule::Set::as_stored: keep = true; break;
        }
        if (!keep) continue;
        if (rule.max_length && kept >= rule.max_length) break;
        if (rule.period_after && kept == rule.period_after) name += '.';
        name += static_cast<char>(c);
        ++kept;
    }
    if (name.empty() && rule.fallback) name = rule.fallback;
    return name;
}

std::string dos_output_name(const uint8_t* entry) {
    NameRule rule;
    std::string name = build_name(entry, 8, rule);
    name += '.';
    name += build_name(entry + 8, 3, rule);
    return name;
}

namespace {

EntryKind default_kind(const FixedFatFormat& format, const uint8_t* entry) {
    if (entry[0] == format.end_marks[0] || entry[0] == format.end_marks[1]) return EntryKind::end;
    if (entry[0] == 0xE5) return EntryKind::pass_over;
    if (format.skip && format.skip(entry)) return EntryKind::pass_over;
    return EntryKind::file;
}

// One walk of a disk's directory tree.
class FatWalk {
public:
    FatWalk(SectorSource source, const FixedFatFormat& format)
        : source_(source), format_(format), seen_(static_cast<size_t>(fat_layout.cluster_count) + 2),
          ledger_(std::max<size_t>(seen_.size(), 4096),
                  fat_layout.cluster_count ? fat_layout.cluster_count : 4096) {}

    // Deals with one entry; false when it ends its directory.
    bool take(const uint8_t* entry, bool in_subdirectory) {
        EntryKind (*kind_of)(const uint8_t*) =
            in_subdirectory && format_.subdirectory_kind_of ? format_.subdirectory_kind_of : format_.kind_of;
        EntryKind kind = kind_of ? kind_of(entry) : default_kind(format_, entry);
        switch (kind) {
            case EntryKind::end: return false;
            case EntryKind::pass_over: break;
            case EntryKind::label: {
                std::string label(reinterpret_cast<const char*>(entry), 8);
                label += '.';
                label.append(reinterpret_cast<const char*>(entry + 8), 3);
                show_disk_name("Handling diskette :", label.c_str());
                break;
            }
            case EntryKind::subdirectory: walk_subdirectory(le16(entry + 26)); break;
            case EntryKind::file: extract_file(entry); break;
        }
        return true;
    }

private:
    void extract_file(const uint8_t* entry) {
        ++run_state.file_counter;
        std::string name = format_.name_of ? format_.name_of(entry) : dos_output_name(entry);
        if (format_.left_out && format_.left_out(name)) return;
        auto out = create_output_file(name, run_state.file_counter);
        if (format_.counted)
            extract_counted_chain(source_, entry, *format_.counted, *out, &ledger_);
        else
            extract_cluster_chain(source_, entry, *out, &ledger_);
        close_output_file(out);
    }

    // Each cluster belongs to one directory at most: one met again (a directory that
    // contains itself or an ancestor, a chain that loops) ends the directory.
    void walk_subdirectory(uint16_t cluster) {
        const size_t size = static_cast<size_t>(disk_geometry.sector_size) * fat_layout.sectors_per_cluster;
        std::vector<uint8_t> buffer(size);
        while (fat12_data_cluster(cluster) && cluster < seen_.size() && !seen_[cluster]) {
            seen_[cluster] = true;
            uint32_t sector = (static_cast<uint32_t>(cluster) - 2) * fat_layout.sectors_per_cluster +
                              fat_layout.first_data_sector;
            read_sectors(source_, sector, fat_layout.sectors_per_cluster, buffer.data());
            for (size_t at = 0; at + 32 <= size; at += 32)
                if (!take(buffer.data() + at, true)) return;
            cluster = fat12_next(cluster, fat_layout.fat_image);
        }
    }

    SectorSource source_;
    const FixedFatFormat& format_;
    std::vector<bool> seen_;   // directory clusters walked
    ClusterLedger ledger_;     // file clusters written
};

}  // namespace

void extract_fixed_fat(const FixedFatFormat& format) {
    SectorSource source = open_and_register_source();
    walk_fixed_fat(source, format);
}

void walk_fixed_fat(SectorSource source, const FixedFatFormat& format) {
    const uint16_t sector_size = disk_geometry.sector_size;
    std::string label = format.disk_label ? format.disk_label(source) : std::string();
    open_work_window("Handling diskette :", format.disk_label ? label.c_str() : nullptr, "Extracting files :");

    std::vector<uint8_t> fat(static_cast<size_t>(format.fat_sectors) * sector_size);
    read_sectors(source, format.fat_first_sector, format.fat_sectors, fat.data());
    size_t directory_sectors = (static_cast<size_t>(format.directory_entries) * 32 + sector_size - 1) / sector_size;
    std::vector<uint8_t> directory(directory_sectors * sector_size);
    read_sectors(source, format.directory_first_sector, static_cast<uint16_t>(directory_sectors), directory.data());

    uint32_t total_sectors = format.total_sectors ? format.total_sectors
                                                  : static_cast<uint32_t>(disk_geometry.tracks) * disk_geometry.heads *
                                                        disk_geometry.sectors_per_track;
    uint32_t data_sectors = total_sectors > format.first_data_sector ? total_sectors - format.first_data_sector : 0;
    uint32_t clusters = data_sectors / format.sectors_per_cluster;
    // The table holds as many entries as its sectors can, whatever the disk.
    uint32_t fat_entries = static_cast<uint32_t>(fat.size()) * 2 / 3;
    if (fat_entries < 2) fat_entries = 2;
    if (clusters > fat_entries - 2) clusters = fat_entries - 2;
    fat_layout.sectors_per_cluster = format.sectors_per_cluster;
    fat_layout.first_data_sector = format.first_data_sector;
    fat_layout.fat_image = fat.data();
    fat_layout.fat_size = fat.size();
    fat_layout.cluster_count = static_cast<uint16_t>(clusters);

    // The layout points into this routine's table: it must not outlive it, even when a
    // fatal error ends the run midway.
    struct LayoutReset {
        ~LayoutReset() { fat_layout = FatLayout{}; }
    } reset;

    FatWalk walk(source, format);
    for (uint16_t i = 0; i < format.directory_entries; ++i)
        if (!walk.take(directory.data() + static_cast<size_t>(i) * 32, false)) break;
}
