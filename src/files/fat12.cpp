#include "files/fat12.h"

#include <algorithm>
#include <cstring>

#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "core/report.h"
#include "core/run_state.h"

uint16_t Fat12::entry(uint16_t cluster) const {
    size_t offset = static_cast<size_t>(cluster) * 3 / 2;
    if (offset + 1 >= table_.size()) return 0xFFF;
    uint16_t word = le16(table_.data() + offset);
    return (cluster & 1) ? static_cast<uint16_t>(word >> 4) : static_cast<uint16_t>(word & 0xFFF);
}

uint16_t Fat12::next(uint16_t cluster) const {
    uint16_t value = entry(cluster);
    return value >= 0xFF8 ? 0 : value;
}

bool Fat12::data_cluster(uint16_t cluster) const {
    return cluster >= 2 && (cluster_count_ == 0 || cluster < cluster_count_ + 2u);
}

template <typename Take>
void Fat12::walk_chain(SectorSource source, uint16_t cluster, ClusterLedger* ledger, Take take) const {
    uint32_t chunk = static_cast<uint32_t>(disk_geometry.sector_size) * sectors_per_cluster_;
    if (chunk > run_state.transfer_buffer.size()) run_state.transfer_buffer.resize(chunk);
    // A chain can hold each cluster once; a longer walk is a loop.
    uint32_t steps = chain_bound();
    std::vector<bool> in_this_file(ledger ? ledger->written.size() : 0);
    while (data_cluster(cluster) && steps-- > 0) {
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
        read_sectors(source, first_sector(cluster), sectors_per_cluster_, buffer);
        if (!take(buffer, chunk)) break;
        cluster = next(cluster);
    }
}

uint32_t Fat12::extract_chain(SectorSource source, const uint8_t* entry, FileStream& stream,
                              ClusterLedger* ledger) const {
    uint32_t remaining = le32(entry + 28);
    if (remaining > 0) {
        walk_chain(source, le16(entry + 26), ledger, [&](const uint8_t* buffer, uint32_t chunk) {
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

void Fat12::extract_counted_chain(SectorSource source, const uint8_t* entry, const CountedSectors& counted,
                                  FileStream& stream, ClusterLedger* ledger) const {
    walk_chain(source, le16(entry + 26), ledger, [&](const uint8_t* buffer, uint32_t chunk) {
        uint32_t room = chunk > counted.data_offset ? chunk - counted.data_offset : 0;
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

std::string dos_output_name(const uint8_t* entry) { return build_8_3_name(entry, NameRule{}, NameRule{}); }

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
    FatWalk(SectorSource source, const FixedFatFormat& format, const Fat12& fat)
        : source_(source), format_(format), fat_(fat), seen_(static_cast<size_t>(fat.cluster_count()) + 2),
          ledger_(std::max<size_t>(seen_.size(), 4096), fat.chain_bound()) {}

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
        std::string name = format_.name_of ? format_.name_of(entry) : dos_output_name(entry);
        if (format_.left_out && format_.left_out(name)) {
            ++run_state.file_counter;  // counted, not written
            return;
        }
        OutputFile out(name, OutputFile::Extension::none);
        if (format_.counted)
            fat_.extract_counted_chain(source_, entry, *format_.counted, out.stream(), &ledger_);
        else
            fat_.extract_chain(source_, entry, out.stream(), &ledger_);
        out.finish();
    }

    // Each cluster belongs to one directory at most: one met again (a directory that
    // contains itself or an ancestor, a chain that loops) ends the directory.
    void walk_subdirectory(uint16_t cluster) {
        const size_t size = static_cast<size_t>(disk_geometry.sector_size) * fat_.sectors_per_cluster();
        std::vector<uint8_t> buffer(size);
        while (fat_.data_cluster(cluster) && seen_.visit(cluster)) {
            read_sectors(source_, fat_.first_sector(cluster), fat_.sectors_per_cluster(), buffer.data());
            for (size_t at = 0; at + 32 <= size; at += 32)
                if (!take(buffer.data() + at, true)) return;
            cluster = fat_.next(cluster);
        }
    }

    SectorSource source_;
    const FixedFatFormat& format_;
    const Fat12& fat_;
    VisitedSet seen_;       // directory clusters walked
    ClusterLedger ledger_;  // file clusters written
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
    const Fat12 table(std::move(fat), format.sectors_per_cluster, format.first_data_sector,
                      static_cast<uint16_t>(clusters));

    FatWalk walk(source, format, table);
    for (uint16_t i = 0; i < format.directory_entries; ++i)
        if (!walk.take(directory.data() + static_cast<size_t>(i) * 32, false)) break;
}
