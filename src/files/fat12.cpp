#include "files/fat12.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "disk/damage.h"
#include "files/file_times.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "core/report.h"
#include "core/run_state.h"
#include "platform/cp437.h"

// Two entries share three bytes, so cluster n begins at byte n * 3 / 2. Cluster 4 takes the low 12
// bits of the word at byte 6, cluster 5 the high 12 bits of the word at byte 7.
uint16_t Fat12::entry(uint16_t cluster) const {
    size_t offset = static_cast<size_t>(cluster) * 3 / 2;
    // Both bytes of the word must lie in the table. FFFh makes next() report the chain's end, so a
    // short or empty table stops a walk.
    if (offset + 1 >= table_.size()) return 0xFFF;
    uint16_t word = le16(table_.data() + offset);
    return (cluster & 1) ? static_cast<uint16_t>(word >> 4) : static_cast<uint16_t>(word & 0xFFF);
}

// A free entry is already 0 and needs no case here. The result may still be 1 or lie past the
// disk's last cluster, so callers put it through data_cluster before they read.
uint16_t Fat12::next(uint16_t cluster) const {
    uint16_t value = entry(cluster);
    return value >= 0xFF8 ? 0 : value;
}

// With 354 clusters the numbers 2 to 355 pass. With a count of 0 there is no upper limit here, and
// the table's end or the caller's own bound must stop the walk.
bool Fat12::data_cluster(uint16_t cluster) const {
    return cluster >= 2 && (cluster_count_ == 0 || cluster < cluster_count_ + 2u);
}

template <typename Take>
void Fat12::walk_chain(SectorSource source, uint16_t cluster, ClusterLedger* ledger, Take take) const {
    uint32_t chunk = static_cast<uint32_t>(disk_geometry.sector_size) * sectors_per_cluster_;
    // Every cluster is read whole into it before take sees it.
    std::vector<uint8_t> buffer(chunk);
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
        read_sectors(source, first_sector(cluster), sectors_per_cluster_, buffer.data());
        if (!take(buffer.data(), chunk)) break;
        cluster = next(cluster);
    }
}

uint32_t Fat12::extract_chain(SectorSource source, const uint8_t* entry, FileStream& stream,
                              ClusterLedger* ledger) const {
    uint32_t remaining = le32(entry + 28);
    // The walk reads a cluster before it asks whether the file is complete, so an empty file must
    // not start one: it would mark a cluster that may belong to another file.
    if (remaining > 0) {
        walk_chain(source, le16(entry + 26), ledger, [&](const uint8_t* buffer, uint32_t chunk) {
            // The last cluster is cut to the file's length: 1500 bytes in clusters of 1024 go out
            // as 1024 and 476.
            uint32_t piece = remaining < chunk ? remaining : chunk;
            stream.write(buffer, piece);
            remaining -= piece;
            return remaining > 0;
        });
    }
    // Taken before the rewind, which would make it 0. The position equals the bytes written only
    // when the stream was at its start on entry.
    uint32_t written = static_cast<uint32_t>(stream.tell());
    stream.rewind();
    return written;
}

void Fat12::extract_counted_chain(SectorSource source, const uint8_t* entry, const CountedSectors& counted,
                                  FileStream& stream, ClusterLedger* ledger) const {
    walk_chain(source, le16(entry + 26), ledger, [&](const uint8_t* buffer, uint32_t chunk) {
        // With a chunk of 256 bytes and data at offset 8 the room is 248, so a count of 300 is cut
        // to 248. A chunk no longer than the offset has no room and writes nothing.
        uint32_t room = chunk > counted.data_offset ? chunk - counted.data_offset : 0;
        uint32_t count = le16(buffer + counted.count_offset) & counted.count_mask;
        stream.write(buffer + counted.data_offset, count < room ? count : room);
        // No length says when the file is complete, so the walk goes on until the chain or the
        // ledger ends it. A cluster with a count of 0 adds nothing but does not stop it.
        return true;
    });
}

std::string make_dos_name(const uint8_t* field) {
    std::string name(reinterpret_cast<const char*>(field), 8);
    // The string was built with a fixed length and may hold zero bytes; assigning it from c_str()
    // cuts it at the first one.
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

bool is_long_name_entry(const uint8_t* entry) {
    // Bit 40h marks the piece stored first and is masked off, so 43h is piece 3. LongName::take
    // relies on the range 1 to 20: piece 0 would index before its array, and the upper limit keeps
    // a name to 260 characters.
    uint8_t piece = entry[0] & 0x3F;
    return entry[11] == 0x0F && entry[0] != 0xE5 && piece >= 1 && piece <= LONG_NAME_PIECES_MAX;
}

namespace {

constexpr size_t LONG_NAME_PIECE_CHARACTERS = 13;
// Where the 13 UCS-2 characters of a piece lie in its entry.
constexpr size_t LONG_NAME_OFFSETS[LONG_NAME_PIECE_CHARACTERS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
// Real DOS paths are at most 64 characters: deeper trees come only from damaged disks,
// and their files go into the deepest folder made.
constexpr int FOLDER_DEPTH_MAX = 32;

// The checksum of the short name that each piece of its long name carries.
uint8_t short_name_checksum(const uint8_t* entry) {
    // Each step rotates the sum right by one bit and adds the next byte modulo 256. For "AB" the
    // sum is 41h, then 80h + 20h + 42h = E2h. All 11 bytes count, blanks included.
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

// The code page 437 byte that shows a character, or "_" for one the code page lacks.
char cp437_of(uint16_t c) {
    // Printable ASCII has the same codes in both sets; the rest is searched for in the upper half.
    // Units are looked up singly, so a character stored as a surrogate pair becomes two
    // underscores.
    if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
    for (int b = 0x80; b < 0x100; ++b)
        if (cp437_to_unicode(static_cast<uint8_t>(b)) == c) return static_cast<char>(b);
    return '_';
}

// The pieces of a long name, stored last piece first before the short entry they name.
class LongName {
public:
    // Expects an entry that is_long_name_entry accepted. A three-piece name arrives as 43h, 02h,
    // 01h: the first makes room for 39 characters, and each later one must be the next number down
    // with the same checksum.
    void take(const uint8_t* entry) {
        uint8_t piece = entry[0] & 0x3F;
        if (entry[0] & 0x40) {
            // A start mark drops whatever an unfinished name had left. FFFFh is the padding value
            // at which name_of stops.
            units_.assign(static_cast<size_t>(piece) * LONG_NAME_PIECE_CHARACTERS, 0xFFFF);
            next_ = piece;
            checksum_ = entry[13];
        } else if (next_ == 0 || piece != next_ || entry[13] != checksum_) {
            next_ = 0;  // out of order: no long name for the entry that follows
            units_.clear();
            return;
        }
        // Pieces arrive in falling order but land in reading order: piece 2 fills units 13 to 25.
        for (size_t i = 0; i < LONG_NAME_PIECE_CHARACTERS; ++i)
            units_[(piece - 1) * LONG_NAME_PIECE_CHARACTERS + i] = le16(entry + LONG_NAME_OFFSETS[i]);
        --next_;
    }

    // The long name of a short entry when all its pieces came and carry its checksum;
    // empty otherwise. Either way the pieces are used up.
    std::string name_of(const uint8_t* entry) {
        std::string name;
        // next_ is 0 both after the last piece and when nothing was collected, so units_ must be
        // tested too. The checksum rejects pieces left before an entry they do not belong to.
        if (!units_.empty() && next_ == 0 && checksum_ == short_name_checksum(entry)) {
            for (uint16_t c : units_) {
                // A name that fills its last piece exactly has no terminator and ends with the
                // array.
                if (c == 0 || c == 0xFFFF) break;
                name += cp437_of(c);
            }
        }
        forget();
        return name;
    }

    // checksum_ may stay stale: it is not compared while units_ is empty and next_ is 0, and the
    // next start mark replaces it.
    void forget() {
        units_.clear();
        next_ = 0;
    }

private:
    std::vector<uint16_t> units_;
    uint8_t next_ = 0;  // the piece expected next; 0 when none is
    uint8_t checksum_ = 0;
};

EntryKind default_kind(const FixedFatFormat& format, const uint8_t* entry) {
    // End marks come first, so a format's skip rule cannot hide the end of a directory, and it
    // sees neither end marks nor deleted entries.
    if (entry[0] == format.end_marks[0] || entry[0] == format.end_marks[1]) return EntryKind::end;
    if (entry[0] == 0xE5) return EntryKind::pass_over;
    if (format.skip && format.skip(entry)) return EntryKind::pass_over;
    return EntryKind::file;
}

// MS-DOS: subdirectories are entered, "." and ".." (the directory itself and its parent) are not files.
EntryKind folder_kind(const FixedFatFormat& format, const uint8_t* entry) {
    EntryKind kind = default_kind(format, entry);
    // Only entries the default rule would write are looked at again, so end marks, deleted entries
    // and skipped ones keep their kind.
    if (kind == EntryKind::file && (entry[11] & 0x10) && entry[11] != 0x0F)
        return entry[0] == '.' ? EntryKind::pass_over : EntryKind::subdirectory;
    return kind;
}

// One walk of a disk's directory tree.
class FatWalk {
public:
    FatWalk(SectorSource source, uint16_t sector_size, const FixedFatFormat& format, const Fat12& fat)
        : source_(source), sector_size_(sector_size), format_(format), fat_(fat),
          seen_(static_cast<size_t>(fat.cluster_count()) + 2),
          ledger_(std::max<size_t>(seen_.size(), 4096), fat.chain_bound()) {}

    // The entries of one directory's buffer in order, their files made in output; false
    // when one ends the directory.
    bool take_all(OutputSink& output, const uint8_t* entries, size_t count, bool in_subdirectory,
                  LongName& long_name) {
        for (size_t i = 0; i < count; ++i)
            if (!take(output, entries + i * 32, in_subdirectory, long_name)) return false;
        return true;
    }

private:
    // Deals with one entry; false when it ends its directory.
    bool take(OutputSink& output, const uint8_t* entry, bool in_subdirectory, LongName& long_name) {
        // A sector that did not read is no entries, and those after it may be whole.
        if (is_sector_fill(entry, 32)) {
            long_name.forget();
            return true;
        }
        EntryKind (*kind_of)(const uint8_t*) =
            in_subdirectory && format_.subdirectory_kind_of ? format_.subdirectory_kind_of : format_.kind_of;
        EntryKind kind = kind_of ? kind_of(entry)
                         : format_.folders ? folder_kind(format_, entry)
                                           : default_kind(format_, entry);
        if (kind != EntryKind::end && is_long_name_entry(entry)) {
            long_name.take(entry);
            return true;
        }
        std::string long_text = format_.long_names ? long_name.name_of(entry) : std::string();
        long_name.forget();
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
            case EntryKind::subdirectory: take_subdirectory(output, entry, long_text); break;
            case EntryKind::file: extract_file(output, entry, long_text); break;
        }
        return true;
    }

    void take_subdirectory(OutputSink& output, const uint8_t* entry, const std::string& long_text) {
        const uint16_t cluster = le16(entry + 26);
        const std::string name = long_text.empty() ? dos_output_name(entry) : long_text;
        // A directory met again (one that holds itself or an ancestor, two entries of one
        // directory) would give its files twice or a file of directory bytes.
        if (seen_.seen(cluster)) {
            record_structure_fault(path_of(name), "directory passed over: its clusters were already read (a loop)");
            return;
        }
        if (fat_.data_cluster(cluster) && past_image_end(fat_.first_sector(cluster))) {
            record_structure_fault(path_of(name), "directory not read: its clusters lie past the end of the image");
            return;
        }
        // A folder only for what really is a directory: DOS starts each with ".".
        // Damaged entries that merely carry the bit come out as files.
        if (format_.folders && !starts_as_directory(cluster)) {
            extract_file(output, entry, long_text);
            return;
        }
        const size_t path_length = path_.size();
        path_ = path_of(name) + "\\";
        if (format_.folders && depth_ < FOLDER_DEPTH_MAX) {
            OutputFolder folder(output, name);
            ++depth_;
            walk_subdirectory(folder.sink(), cluster);
            --depth_;
            // As DOS and mcopy -m keep them: set last, once the folder's own files are in.
            if (format_.dos_dates && folder.made())
                if (auto when = dos_date_time(le16(entry + 22), le16(entry + 24))) set_current_folder_time(*when);
        } else {
            walk_subdirectory(output, cluster);
        }
        path_.resize(path_length);
    }

    // The name a fault report gives an entry: its place in the disk's tree, as DOS shows it
    // (no period after a name without extension).
    std::string path_of(std::string name) const {
        if (!name.empty() && name.back() == '.') name.pop_back();
        return path_ + name;
    }

    bool past_image_end(uint32_t sector) const {
        return source_ && static_cast<uint64_t>(sector) * sector_size_ >= source_->size();
    }

    void extract_file(OutputSink& output, const uint8_t* entry, const std::string& long_text) {
        std::string name = !long_text.empty() ? long_text
                           : format_.name_of  ? format_.name_of(entry, output.extension())
                                              : dos_output_name(entry);
        if (format_.left_out && format_.left_out(name)) {
            ++run_state.file_counter;  // counted, not written
            return;
        }
        OutputFile out(output, name, OutputFile::Extension::none);
        if (format_.counted) {
            fat_.extract_counted_chain(source_, entry, *format_.counted, out.stream(), &ledger_);
        } else {
            const uint32_t wanted = le32(entry + 28);
            const uint32_t written = fat_.extract_chain(source_, entry, out.stream(), &ledger_);
            if (written < wanted)
                record_structure_fault(out.stream().name(), "incomplete, its cluster chain ends after " +
                                                               std::to_string(written) + " of " +
                                                               std::to_string(wanted) + " bytes");
        }
        if (format_.dos_dates)
            if (auto when = dos_date_time(le16(entry + 22), le16(entry + 24))) set_modified_time(out.stream(), *when);
        out.finish();
    }

    bool starts_as_directory(uint16_t cluster) {
        if (!fat_.data_cluster(cluster) || seen_.seen(cluster)) return false;
        std::vector<uint8_t> sector(sector_size_);
        if (sector.size() < 32) return false;
        read_sector(source_, fat_.first_sector(cluster), sector.data());
        return std::memcmp(sector.data(), ".          ", 11) == 0 && (sector[11] & 0x10);
    }

    // Each cluster belongs to one directory at most: one met again (a chain that loops, or
    // runs into another directory) ends the directory.
    void walk_subdirectory(OutputSink& output, uint16_t cluster) {
        const size_t size = static_cast<size_t>(sector_size_) * fat_.sectors_per_cluster();
        std::vector<uint8_t> buffer(size);
        LongName long_name;  // a long name may run over a cluster's end
        while (fat_.data_cluster(cluster)) {
            if (!seen_.visit(cluster)) {
                record_structure_fault(path_.substr(0, path_.size() - 1),
                                       "directory cut short: its cluster chain runs into clusters already read");
                return;
            }
            read_sectors(source_, fat_.first_sector(cluster), fat_.sectors_per_cluster(), buffer.data());
            if (!take_all(output, buffer.data(), size / 32, true, long_name)) return;
            cluster = fat_.next(cluster);
        }
    }

    SectorSource source_;
    uint16_t sector_size_;
    const FixedFatFormat& format_;
    const Fat12& fat_;
    VisitedSet seen_;       // directory clusters walked
    ClusterLedger ledger_;  // file clusters written
    int depth_ = 0;         // folders entered
    std::string path_;      // of the directory walked, as DOCS\DEEP\ (empty for the root)
};

}  // namespace

void walk_fixed_fat(const DiskGeometry& geometry, SectorSource source, OutputSink& output,
                    const FixedFatFormat& format) {
    const uint16_t sector_size = geometry.sector_size;
    std::string label = format.disk_label ? format.disk_label(source) : std::string();
    open_work_window("Handling diskette :", format.disk_label ? label.c_str() : nullptr, "Extracting files :");

    std::vector<uint8_t> fat(static_cast<size_t>(format.fat_sectors) * sector_size);
    read_sectors(source, format.fat_first_sector, format.fat_sectors, fat.data());
    size_t directory_sectors = (static_cast<size_t>(format.directory_entries) * 32 + sector_size - 1) / sector_size;
    std::vector<uint8_t> directory(directory_sectors * sector_size);
    read_sectors(source, format.directory_first_sector, static_cast<uint16_t>(directory_sectors), directory.data());

    uint32_t total_sectors = format.total_sectors ? format.total_sectors
                                                  : static_cast<uint32_t>(geometry.tracks) * geometry.heads *
                                                        geometry.sectors_per_track;
    uint32_t data_sectors = total_sectors > format.first_data_sector ? total_sectors - format.first_data_sector : 0;
    uint32_t clusters = data_sectors / format.sectors_per_cluster;
    // The table holds as many entries as its sectors can, whatever the disk.
    uint32_t fat_entries = static_cast<uint32_t>(fat.size()) * 2 / 3;
    if (fat_entries < 2) fat_entries = 2;
    if (clusters > fat_entries - 2) clusters = fat_entries - 2;
    const Fat12 table(std::move(fat), format.sectors_per_cluster, format.first_data_sector,
                      static_cast<uint16_t>(clusters));

    FatWalk walk(source, sector_size, format, table);
    LongName long_name;
    walk.take_all(output, directory.data(), format.directory_entries, false, long_name);
}

namespace {

// A name byte DOS allows in a short name.
bool dos_name_byte(uint8_t c) { return c >= 0x20 && std::strchr("\"*+,/:;<=>?[\\]|", c) == nullptr; }

std::string hex_byte(uint8_t b) {
    const char* digits = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

}  // namespace

Evidence probe_fixed_fat(const ProbeImage& image, const FixedFatFormat& format, uint16_t sector_size,
                         uint32_t total_sectors, bool media_byte) {
    const uint8_t* fat = image.at(static_cast<uint64_t>(format.fat_first_sector) * sector_size, 3);
    // The first two entries are reserved: F9h FFh FFh reads as FF9h and FFFh. Systems that keep no
    // media byte skip this test and are judged by the directory alone.
    if (!fat || (media_byte && (fat[0] < 0xF0 || fat[1] != 0xFF || fat[2] != 0xFF))) return {};
    const std::string table = media_byte ? "a FAT of media " + hex_byte(fat[0]) + "h, " : "";
    const size_t entries = format.directory_entries;
    const uint8_t* directory = image.at(static_cast<uint64_t>(format.directory_first_sector) * sector_size, entries * 32);
    if (!directory) return {};
    // The divisor is at least 1, so a row with no cluster size cannot divide by zero.
    const uint32_t clusters = total_sectors > format.first_data_sector
                                  ? (total_sectors - format.first_data_sector) / std::max<uint16_t>(format.sectors_per_cluster, 1)
                                  : 0;
    const uint64_t disk_bytes = static_cast<uint64_t>(total_sectors) * sector_size;
    int valid = 0;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = directory + i * 32;
        // These two marks are fixed here; the format's own end_marks are not consulted.
        if (e[0] == 0x00 || e[0] == 0xF6) break;
        if (e[0] == 0xE5 || e[11] == 0x0F) continue;
        bool name_ok = true;
        for (int k = 0; k < 11; ++k) name_ok = name_ok && dos_name_byte(e[k]);
        bool dot = e[0] == '.' && (e[11] & 0x10);
        uint16_t cluster = le16(e + 26);
        // Cluster 0 belongs to an empty file. A length beyond the whole disk or either of the two
        // top attribute bits makes the entry damaged.
        bool fits = (cluster == 0 || cluster < clusters + 2) && le32(e + 28) <= disk_bytes && !(e[11] & 0xC0);
        // Some valid entries before a damaged one still say more than an empty directory.
        if (!(name_ok || dot) || !fits) {
            if (media_byte) return {valid ? 2 * PROBE_HINT + 5 : PROBE_HINT, table + "a damaged directory"};
            // Without a table to confirm it, only a name as DOS writes it (printable, no
            // lower case, no leading blank) says a directory is there: other data seldom has one.
            bool dos_written = e[0] != ' ' && (e[11] & 0xC0) == 0;
            for (int k = 0; k < 11; ++k)
                dos_written = dos_written && dos_name_byte(e[k]) && e[k] < 0x7F && !std::islower(e[k]);
            return dos_written ? Evidence{PROBE_HINT, "a damaged directory"} : Evidence{};
        }
        ++valid;
    }
    // With no table to back it, a directory that ends at once proves nothing, since blank sectors
    // look the same.
    if (valid == 0) return media_byte ? Evidence{2 * PROBE_HINT, table + "an empty root directory"} : Evidence{};
    return {PROBE_STRUCTURE, table + "a root directory of " + std::to_string(valid) + " valid entr" +
                                 (valid == 1 ? "y" : "ies")};
}

std::optional<FatGeometry> geometry_from_boot(const uint8_t* boot) {
    FatGeometry g{};
    g.sector_size = le16(boot + 11);
    g.sectors_per_cluster = boot[13];
    g.reserved_sectors = le16(boot + 14);
    g.fat_count = boot[16];
    g.root_entries = le16(boot + 17);
    g.total_sectors = le16(boot + 19);
    if (g.total_sectors == 0) g.total_sectors = le32(boot + 32);
    g.media = boot[21];
    g.sectors_per_fat = le16(boot + 22);
    g.sectors_per_track = le16(boot + 24);
    g.heads = le16(boot + 26);
    uint8_t spc = g.sectors_per_cluster;
    const uint16_t size = g.sector_size;
    if (size < 512 || size > 4096 || (size & (size - 1)) != 0) return std::nullopt;
    if (spc == 0 || spc > 64 || (spc & (spc - 1)) != 0) return std::nullopt;
    if (g.reserved_sectors == 0 || g.fat_count == 0 || g.fat_count > 2) return std::nullopt;
    if (g.root_entries == 0 || (g.root_entries * 32u) % g.sector_size != 0) return std::nullopt;
    if (g.sectors_per_fat == 0 || g.media < 0xF0) return std::nullopt;
    if (g.sectors_per_track == 0 || g.sectors_per_track > 63 || g.heads == 0 || g.heads > 2) return std::nullopt;
    uint32_t data = g.reserved_sectors + g.fat_count * g.sectors_per_fat + g.root_entries * 32u / g.sector_size;
    if (g.total_sectors <= data) return std::nullopt;
    const uint32_t clusters = (g.total_sectors - data) / spc;
    if (clusters == 0 || clusters > FAT12_MAX_CLUSTERS) return std::nullopt;
    // Each table must have an entry for every cluster of the disk.
    if (static_cast<uint32_t>(g.sectors_per_fat) * g.sector_size * 2 / 3 < clusters + 2) return std::nullopt;
    return g;
}

std::optional<FixedFatFormat> layout_from_boot(const FatGeometry& g, const FixedFatFormat& row, uint16_t sector_size) {
    // Logical sectors of the block are whole runs of the disk's own (mformat -M, DOS on
    // 1024-byte sectors).
    if (sector_size == 0 || g.sector_size % sector_size != 0) return std::nullopt;
    const uint32_t scale = g.sector_size / sector_size;
    const uint32_t fat_first = g.reserved_sectors * scale;
    const uint32_t fat_sectors = g.sectors_per_fat * scale;
    const uint32_t directory_first = fat_first + g.fat_count * fat_sectors;
    const uint32_t data_first = directory_first + g.root_entries * 32u / g.sector_size * scale;
    if (data_first > UINT16_MAX) return std::nullopt;
    FixedFatFormat layout = row;
    layout.fat_first_sector = static_cast<uint16_t>(fat_first);
    layout.fat_sectors = static_cast<uint16_t>(fat_sectors);
    layout.directory_first_sector = static_cast<uint16_t>(directory_first);
    layout.directory_entries = g.root_entries;
    layout.sectors_per_cluster = static_cast<uint16_t>(g.sectors_per_cluster * scale);
    layout.first_data_sector = static_cast<uint16_t>(data_first);
    const uint64_t total = uint64_t{g.total_sectors} * scale;
    if (total > UINT32_MAX) return std::nullopt;
    layout.total_sectors = static_cast<uint32_t>(total);
    return layout;
}

bool begins_as_fat(const uint8_t* table) { return table[0] >= 0xF0 && table[1] == 0xFF && table[2] == 0xFF; }

namespace {

// The block's layout when it holds together and the disk holds its sectors; begins_at
// tells whether the table at a sector begins as DOS's. Readers and probes ask the same.
template <typename BeginsAt>
std::optional<FixedFatFormat> followed_layout(const uint8_t* boot, const FixedFatFormat& row, uint16_t sector_size,
                                              uint64_t holds, BeginsAt begins_at) {
    const std::optional<FatGeometry> g = geometry_from_boot(boot);
    std::optional<FixedFatFormat> layout = g ? layout_from_boot(*g, row, sector_size) : std::nullopt;
    if (!layout || layout->total_sectors > holds || !begins_at(layout->fat_first_sector)) return std::nullopt;
    return layout;
}

}  // namespace

std::optional<FixedFatFormat> boot_sector_layout(SectorSource source, uint16_t sector_size, const FixedFatFormat& row,
                                                 uint32_t disk_sectors) {
    if (sector_size < 512) return std::nullopt;
    std::vector<uint8_t> sector(sector_size);
    read_sector_zeroed(source, 0, sector.data());
    const std::vector<uint8_t> boot = sector;
    uint64_t holds = disk_sectors;
    if (source) holds = std::max<uint64_t>(holds, source->size() / sector_size);
    return followed_layout(boot.data(), row, sector_size, holds, [&](uint32_t at) {
        read_sector_zeroed(source, at, sector.data());
        return begins_as_fat(sector.data());
    });
}

std::optional<FixedFatFormat> boot_sector_layout(const ProbeImage& image, const FixedFatFormat& row,
                                                 uint32_t disk_sectors) {
    const uint8_t* boot = image.at(0, 512);
    if (!boot) return std::nullopt;
    const uint64_t holds = std::max<uint64_t>(disk_sectors, image.size() / 512);
    return followed_layout(boot, row, 512, holds, [&](uint32_t at) {
        const uint8_t* table = image.at(uint64_t{at} * 512, 3);
        return table && begins_as_fat(table);
    });
}

std::vector<std::string> boot_root_names(const ProbeImage& image) {
    std::vector<std::string> names;
    const uint8_t* boot = image.at(0, 512);
    std::optional<FatGeometry> g = boot ? geometry_from_boot(boot) : std::nullopt;
    if (!g) return names;
    // The root follows the reserved sectors and all FAT copies: (1 + 2 * 3) * 512 is byte 3584.
    uint64_t at = (static_cast<uint64_t>(g->reserved_sectors) + static_cast<uint64_t>(g->fat_count) * g->sectors_per_fat) *
                  g->sector_size;
    for (uint32_t i = 0; i < g->root_entries; ++i) {
        // Asked for one entry at a time, so an image cut off inside the root still gives the names
        // before the cut.
        const uint8_t* e = image.at(at + static_cast<uint64_t>(i) * 32, 32);
        if (!e || e[0] == 0x00) break;
        if (e[0] == 0xE5 || e[11] == 0x0F) continue;
        // The field goes out raw, with its blanks and no period. Labels and subdirectories are
        // listed along with files.
        names.emplace_back(reinterpret_cast<const char*>(e), 11);
    }
    return names;
}
