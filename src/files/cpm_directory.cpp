#include "files/cpm_directory.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "files/file_times.h"
#include "files/output_files.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "files/output_sink.h"
#include "core/report.h"

int cpm_block_slots(CpmBlockNumbers numbers) { return numbers == CpmBlockNumbers::one_byte ? 16 : 8; }

uint16_t cpm_block(const CpmEntry& entry, CpmBlockNumbers numbers, int slot) {
    if (numbers == CpmBlockNumbers::one_byte) return entry.blocks()[slot];
    return le16(entry.blocks() + 2 * slot);
}

bool cpm_block_on_disk(const CpmLayout& layout, uint32_t block) {
    uint32_t sectors = layout.block_size / layout.geometry.sector_size;
    for (uint32_t k = 0; k < sectors; ++k)
        if (layout.sector_of(block, k) >= layout.disk_sectors) return false;
    return true;
}

void read_cpm_block(const CpmLayout& layout, SectorSource source, uint32_t block, uint8_t* buffer) {
    const uint16_t size = layout.geometry.sector_size;
    std::memset(buffer, 0, layout.block_size);
    for (uint32_t k = 0; k < layout.block_size / size; ++k) {
        uint32_t n = layout.sector_of(block, k);
        if (layout.read)
            layout.read(source, n, buffer + k * size);
        else
            read_sector(source, n, buffer + k * size);
    }
}

std::string cpm_output_name(const CpmEntry& entry, const CpmName& rule, const std::string& extension) {
    if (rule.zero_ends_both && !rule.joined) {
        const uint8_t mask = rule.name.attribute_bits ? 0x7F : 0xFF;
        for (int i = 0; i < 8; ++i)
            if ((entry.name()[i] & mask) == 0) return build_name(entry.name(), 8, rule.name);
    }
    std::string name = rule.joined ? build_name(entry.name(), 11, rule.name)
                                   : build_8_3_name(entry.name(), rule.name, rule.extension);
    bool typed = (entry.name()[8] & 0x7F) != ' ';
    if (rule.catalogue_extension && !(rule.only_without_type && typed)) set_extension(name, extension);
    return name;
}

namespace {

struct ExtentEnd {
    bool empty_slot = false;  // the list ended at a 0 before its last slot
    bool off_disk = false;    // a block number beyond the disk cut the list
};

// The blocks the files of a disk have written, for the formats whose repeats are bounded.
class CpmBlockLedger {
public:
    CpmBlockLedger(const CpmLayout& layout, bool bounded)
        : bounded_(bounded), written_(bounded ? layout.disk_sectors : 0),
          repeats_left_(layout.disk_sectors / (layout.block_size / layout.geometry.sector_size)) {}
    bool take(uint32_t block) {
        if (!bounded_) return true;
        if (block >= written_.size()) return false;
        if (!written_[block]) return written_[block] = true;
        if (repeats_left_ == 0) return false;
        --repeats_left_;
        return true;
    }

private:
    bool bounded_;
    std::vector<bool> written_;
    size_t repeats_left_;
};

// Writes the blocks of one extent, in list order, up to the first empty slot. blocks: the
// blocks written on this disk, for systems whose blocks go out once; ledger: the same for
// systems whose repeats are bounded; buffer: room for one block.
ExtentEnd write_extent(const CpmFormat& format, SectorSource source, const CpmEntry& entry,
                       std::vector<bool>& blocks, CpmBlockLedger& ledger, uint8_t* buffer, FileStream& out) {
    const CpmLayout& layout = format.layout;
    const uint32_t records_per_block = layout.block_size / 128;
    uint32_t records = entry.records();
    ExtentEnd end;
    for (int slot = 0; slot < cpm_block_slots(layout.numbers); ++slot) {
        uint16_t block = cpm_block(entry, layout.numbers, slot);
        if (block == 0) {
            end.empty_slot = true;
            if (format.files.groups_of_eight && slot < 8) {
                slot = 7;
                continue;
            }
            break;
        }
        // A number beyond the disk is a damaged list: what follows it cannot be trusted.
        if (!cpm_block_on_disk(layout, block) || !ledger.take(block)) {
            end.off_disk = true;
            break;
        }
        bool again = format.files.blocks_once && blocks[block];
        if (format.files.blocks_once) blocks[block] = true;
        if (format.files.whole_blocks) {
            if (again) continue;
            read_cpm_block(layout, source, block, buffer);
            out.write(buffer, layout.block_size);
            continue;
        }
        uint32_t now = std::min(records, records_per_block);
        records -= now;
        if (now == 0 || again) continue;
        read_cpm_block(layout, source, block, buffer);
        out.write(buffer, now * 128);
    }
    return end;
}

bool goes_on(const CpmFiles& files, const CpmLayout& layout, const CpmEntry& entry, ExtentEnd end) {
    if (end.off_disk) return false;
    bool last_slot_used = cpm_block(entry, layout.numbers, cpm_block_slots(layout.numbers) - 1) != 0;
    switch (files.continues) {
        case CpmContinues::never: return false;
        case CpmContinues::full_extent: return entry.records() == 0x80;
        case CpmContinues::records_and_last_block: return entry.records() != 0 && last_slot_used;
        case CpmContinues::full_without_gap:
            return entry.records() == 0x80 && last_slot_used && !end.empty_slot;
    }
    return false;
}

// The entry holding extent number wanted of the file that first is the first extent of:
// the same 11 name bytes, attribute bits included, in a live entry (never a deleted one).
// -1 when there is none.
int find_extent(const std::vector<uint8_t>& directory, const CpmFormat& format, const CpmEntry& first,
                int current, int wanted, const std::vector<bool>& used) {
    const int entries = format.layout.entries;
    int from = format.files.search == CpmSearch::whole_directory ? 0 : current + 1;
    for (int j = from; j < entries; ++j) {
        if (used[j]) continue;
        CpmEntry e{directory.data() + static_cast<size_t>(j) * CpmEntry::SIZE};
        if (e.user() == 0xE5 || (format.files.continues_in && !format.files.continues_in(e))) continue;
        if (e.extent() == wanted && std::memcmp(e.name(), first.name(), 11) == 0) return j;
    }
    return -1;
}

// used: the entries that already served a file, on the whole disk. An extent belongs to one
// file; were each start free to take them all again, a directory of one repeated name would
// write the disk's blocks once per start.
void extract_cpm_file(const std::vector<uint8_t>& directory, const CpmFormat& format, SectorSource source,
                      int start, std::vector<bool>& used, std::vector<bool>& blocks, CpmBlockLedger& ledger,
                      uint8_t* buffer, FileStream& out) {
    const CpmFiles& files = format.files;
    const CpmEntry first{directory.data() + static_cast<size_t>(start) * CpmEntry::SIZE};
    // Each entry serves once: the chain is at most as long as the directory.
    int current = start;
    for (int steps = 0; steps < format.layout.entries; ++steps) {
        used[current] = true;
        CpmEntry entry{directory.data() + static_cast<size_t>(current) * CpmEntry::SIZE};
        ExtentEnd end = write_extent(format, source, entry, blocks, ledger, buffer, out);
        int next = -1;
        if (goes_on(files, format.layout, entry, end)) {
            next = find_extent(directory, format, first, current, entry.extent() + 1, used);
            if (next < 0 && files.second_step)
                next = find_extent(directory, format, first, current, entry.extent() + files.second_step, used);
        }
        if (next >= 0) {
            current = next;
            continue;
        }
        // The file's last record holds only the bytes counted, unless a damaged block list
        // ended the file before that record.
        uint8_t last = entry.last_record_bytes();
        if (files.last_record_bytes && !files.whole_blocks && !end.off_disk && last >= 1 && last <= 127 &&
            entry.records() > 0 && out.tell() >= 128)
            out.set_size(out.tell() - (128 - last));
        return;
    }
}

// A CP/M 3 stamp: days from 1 January 1978 (day 1), then hour and minute in BCD, as local
// time; none when it holds no valid moment.
std::optional<std::time_t> cpm3_stamp(const uint8_t* stamp) {
    unsigned days = stamp[0] | stamp[1] << 8;
    auto bcd = [](uint8_t b) { return (b >> 4) > 9 || (b & 15) > 9 ? -1 : (b >> 4) * 10 + (b & 15); };
    int hour = bcd(stamp[2]), minute = bcd(stamp[3]);
    if (days == 0 || days == 0xE5E5 || hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
    std::tm when{};
    when.tm_year = 78;
    when.tm_mday = static_cast<int>(days);  // mktime carries the days over into months and years
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_isdst = -1;
    std::time_t t = std::mktime(&when);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

// The modification time CP/M 3 keeps for the file whose first entry is entry i: in the
// stamp entry (user 21h) that closes each group of four, ten bytes for each of the three
// entries before it: the creation (or access) stamp, then the update stamp. The update
// stamp counts, else the creation stamp, unless the directory label says the first
// stamps are access times.
std::optional<std::time_t> cpm3_modified(const std::vector<uint8_t>& directory, int i, int entries) {
    const int stamps = i | 3;
    if (i == stamps || stamps >= entries) return std::nullopt;
    const uint8_t* sfcb = directory.data() + static_cast<size_t>(stamps) * CpmEntry::SIZE;
    if (sfcb[0] != 0x21) return std::nullopt;
    const uint8_t* own = sfcb + 1 + 10 * (i & 3);
    if (auto update = cpm3_stamp(own + 4)) return update;
    bool first_is_access = false;
    for (int k = 0; k < entries; ++k) {
        const uint8_t* e = directory.data() + static_cast<size_t>(k) * CpmEntry::SIZE;
        if (e[0] == 0x20) {
            first_is_access = (e[12] & 0x40) != 0;
            break;
        }
    }
    return first_is_access ? std::nullopt : cpm3_stamp(own);
}

}  // namespace

void read_cpm_disk(Disk& disk, OutputSink& output, const CpmFormat& format) {
    const CpmLayout& layout = format.layout;
    disk.geometry = layout.geometry;
    std::vector<uint8_t> buffer = alloc_zeroed(std::max<uint32_t>(layout.buffer_size, layout.block_size));
    SectorSource source = layout.open ? layout.open(disk) : disk.open();

    // The directory is the first blocks, read whole.
    const size_t directory_blocks = (static_cast<size_t>(layout.entries) * CpmEntry::SIZE + layout.block_size - 1) /
                                    layout.block_size;
    std::vector<uint8_t> directory(directory_blocks * layout.block_size);
    for (uint32_t b = 0; b < directory_blocks; ++b)
        read_cpm_block(layout, source, b, directory.data() + static_cast<size_t>(b) * layout.block_size);

    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    std::vector<bool> used(layout.entries, false);
    std::vector<bool> blocks(format.files.blocks_once ? 0x10000 : 0, false);
    std::vector<int> order;
    CpmBlockLedger ledger(layout, format.files.repeats_bounded);
    for (int i = 0; i < layout.entries; ++i) {
        CpmEntry entry{directory.data() + static_cast<size_t>(i) * CpmEntry::SIZE};
        if (format.files.ends_walk && format.files.ends_walk(entry)) break;
        order.push_back(i);
    }
    if (format.files.by_extent)
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return directory[static_cast<size_t>(a) * CpmEntry::SIZE + 12] <
                   directory[static_cast<size_t>(b) * CpmEntry::SIZE + 12];
        });
    for (int i : order) {
        CpmEntry entry{directory.data() + static_cast<size_t>(i) * CpmEntry::SIZE};
        if (format.files.by_extent && used[i]) continue;
        // A blank disk's directory is fill from end to end: no entry of it is a file.
        if (is_fill(entry.bytes, CpmEntry::SIZE) || !format.files.starts_file(entry)) continue;
        OutputFile out(output, cpm_output_name(entry, format.name, output.extension()), OutputFile::Extension::none);
        extract_cpm_file(directory, format, source, i, used, blocks, ledger, buffer.data(), out.stream());
        // CP/M 3 systems may keep date stamps; a disk without them keeps the time of extraction.
        if (format.files.last_record_bytes) {
            if (auto when = cpm3_modified(directory, i, layout.entries)) set_modified_time(out.stream(), *when);
        }
        out.finish();
    }
}

Evidence probe_cpm_disk(const CpmFormat& format, const ProbeImage& image) {
    const CpmLayout& layout = format.layout;
    // A layout read in its own numbering (straight from the drive) has no logical order.
    if (layout.read) return {};
    const uint16_t size = layout.geometry.sector_size;
    const uint32_t per_block = layout.block_size / size;
    const size_t directory_blocks = (static_cast<size_t>(layout.entries) * CpmEntry::SIZE + layout.block_size - 1) /
                                    layout.block_size;
    std::vector<uint8_t> directory(directory_blocks * layout.block_size);
    for (uint32_t b = 0; b < directory_blocks; ++b)
        for (uint32_t k = 0; k < per_block; ++k) {
            const uint8_t* sector = image.at(static_cast<uint64_t>(layout.sector_of(b, k)) * size, size);
            if (!sector) return {};
            std::memcpy(directory.data() + (static_cast<size_t>(b) * per_block + k) * size, sector, size);
        }
    uint32_t disk_blocks = static_cast<uint32_t>(directory_blocks);
    while (disk_blocks < 65536 && cpm_block_on_disk(layout, disk_blocks)) ++disk_blocks;

    // An entry of valid fields whose blocks leave the disk is damaged, not chance bytes.
    int live = 0, damaged = 0, invalid = 0;
    for (int i = 0; i < layout.entries; ++i) {
        CpmEntry e{directory.data() + static_cast<size_t>(i) * CpmEntry::SIZE};
        if (e.user() == CpmEntry::DELETED) continue;
        // CP/M 3 keeps its directory label (20h) and date stamps (21h) among the entries.
        if (format.files.last_record_bytes && (e.user() == 0x20 || e.user() == 0x21)) continue;
        bool ok = e.user() < 32 && e.extent() < 32 && e.records() <= 0x80;
        for (int k = 0; k < 11 && ok; ++k) {
            uint8_t c = e.name()[k] & 0x7F;
            ok = c >= 0x20 && c < 0x7F;
        }
        if (!ok) {
            ++invalid;
            continue;
        }
        for (int slot = 0; slot < cpm_block_slots(layout.numbers) && ok; ++slot) {
            uint16_t block = cpm_block(e, layout.numbers, slot);
            ok = block == 0 || (block >= directory_blocks && block < disk_blocks);
        }
        ok ? ++live : ++damaged;
    }
    if (live + damaged == 0) return invalid == 0 ? Evidence{PROBE_HINT / 2, "an empty CP/M directory"} : Evidence{};
    std::string what = "a CP/M directory of " + std::to_string(live) + " valid entr" + (live == 1 ? "y" : "ies");
    if (invalid + damaged == 0) return {PROBE_STRUCTURE + std::min(live, 10), what};
    if (damaged) what += ", " + std::to_string(damaged) + " damaged";
    if (invalid) what += " and " + std::to_string(invalid) + " others";
    // Mostly valid entries still say more than an empty directory elsewhere.
    return live + damaged > invalid ? Evidence{PROBE_HINT, what} : Evidence{};
}

CpmFormat cpm_format_in_image_order(const CpmFormat& format, uint32_t (*sector_of)(uint32_t, uint32_t),
                                    uint32_t skipped) {
    CpmFormat plain = format;
    plain.layout.sector_of = sector_of;
    plain.layout.disk_sectors += skipped;
    plain.layout.read = nullptr;
    plain.layout.open = nullptr;
    return plain;
}
