// Unix tar volumes: the archive written straight onto the sectors, its 512-byte blocks from
// sector 0 on, running over as many disks as it needs. Members go into their folders below
// the output folder, with their times and permission bits, as tar itself restores them;
// GNU long names and pax headers name the member after them. Links are never made: a
// symbolic one could point anywhere (it is told), a hard one is a copy of its target.
// With --flat every header gives one file, named from its name's letters and digits.
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "disk/damage.h"
#include "disk/sectors.h"
#include "files/file_times.h"
#include "files/name_rule.h"
#include "files/output_files.h"
#include "files/output_log.h"
#include "files/reader_kit.h"
#include "files/util.h"
#include "readers/probes.h"
#include "readers/readers.h"
#include "core/report.h"
#include "readers/reader_context.h"

namespace {

struct TarFormat {
    uint16_t sectors_per_track;
    uint32_t disk_sectors;
};

//                             spt  sectors on the disk
const TarFormat TAR_800  = { 9, 1440};
const TarFormat TAR_1200 = {15, 2400};
const TarFormat TAR_720  = { 9, 1440};
const TarFormat TAR_1440 = {18, 2880};

constexpr uint32_t BLOCK = 512;
constexpr size_t NAME_BYTES_USED = 44;
constexpr size_t SIZE_OFFSET = 124;
constexpr size_t SIZE_BYTES = 12;
constexpr size_t MTIME_OFFSET = 136;
constexpr int ESC = 27;

// A 12-byte octal field: leading blanks, then digits up to any other character; none
// when it holds no digit.
std::optional<uint64_t> tar_octal(const uint8_t* field, size_t width = SIZE_BYTES) {
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    size_t first = i;
    uint64_t value = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7' && value < (1ull << 60); ++i)
        value = value * 8 + (field[i] - '0');
    if (i == first) return std::nullopt;
    return value;
}

// The size field. False when the value does not fit in 32 bits, which no floppy archive can hold.
bool tar_size(const uint8_t* field, uint32_t& size) {
    uint64_t value = tar_octal(field).value_or(0);
    if (value > UINT32_MAX) return false;
    size = static_cast<uint32_t>(value);
    return true;
}

// The header's checksum: the sum of its bytes with the checksum field as blanks.
uint64_t tar_checksum(const uint8_t* header) {
    uint64_t sum = 0;
    for (size_t i = 0; i < BLOCK; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum;
}

// A header is a header when its checksum holds (the sum of its bytes with the checksum
// field as blanks, unsigned or, as some old writers summed, signed). A header without any
// checksum is taken when its name is printable, as writers that leave the field out made it.
bool tar_header_valid(const uint8_t* h, bool checksum_needed = false) {
    // A block of fill: a blank disk, or the unwritten rest of one.
    if (is_fill(h, BLOCK)) return false;
    // The checksum counts its own eight bytes as spaces. Summed over the whole block first
    // and mended after; eight bytes a step, each byte into a 16-bit lane (64 steps of two
    // bytes a lane stay below 65536), with the count of bytes of the high bit set, which
    // the signed sum takes 256 off for each.
    uint64_t lanes = 0, high = 0;
    for (size_t i = 0; i < BLOCK; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, h + i, 8);
        lanes += (w & 0x00FF00FF00FF00FFull) + (w >> 8 & 0x00FF00FF00FF00FFull);
        high += (w >> 7 & 0x0101010101010101ull) * 0x0101010101010101ull >> 56;
    }
    uint32_t sum = static_cast<uint32_t>((lanes & 0xFFFF) + (lanes >> 16 & 0xFFFF) + (lanes >> 32 & 0xFFFF) + (lanes >> 48));
    int32_t signed_sum = static_cast<int32_t>(sum) - 256 * static_cast<int32_t>(high);
    for (size_t i = 148; i < 156; ++i) {
        sum = sum - h[i] + uint32_t{' '};
        signed_sum = signed_sum - static_cast<int8_t>(h[i]) + int32_t{' '};
    }
    std::optional<uint64_t> stored = tar_octal(h + 148, 8);
    if (stored) return *stored == sum || static_cast<int64_t>(*stored) == signed_sum;
    if (checksum_needed) return false;
    if (!std::all_of(h + 148, h + 156, [](uint8_t c) { return c == 0 || c == ' '; })) return false;
    size_t name = 0;
    while (name < 100 && h[name] >= 0x20 && h[name] < 0x7F) ++name;
    return name > 0 && (name == 100 || h[name] == 0);
}


// The disk that goes on with the archive. An image file holds one disk, so in image mode
// the next disk is the next image file; a cancelled prompt (or Esc at the drive) means
// there is none.
bool tar_next_disk(Disk& disk, SectorSource& source) {
    if (!source) {
        show_status("Put next floppy in the drive.", "Hit a key...");
        return read_key() != ESC;
    }
    show_status("Put next floppy in the drive.");
    std::string name;
    if (!ask_source_name(name) || name.empty()) return false;
    disk.image_name = name;
    disk.source = open_file(name, "rb");
    source = disk.source.get();
    return true;
}

std::string tar_output_name(const uint8_t* header, bool long_names) {
    const NameRule rule = {.set = NameRule::Set::letters_digits, .max_length = long_names ? 0u : 8u,
                           .zero = NameRule::Zero::ends_name};
    return build_name(header, NAME_BYTES_USED, rule);
}

// After a damaged header (the block at b - 1): the members after it are looked for further
// on, as the blocks that follow a header whose checksum holds. False when there is none on
// the disk: the archive ends. Otherwise header holds the next one and b is past it.
bool go_on_after_damaged_header(SectorSource& source, uint32_t& b, uint32_t blocks, uint8_t* header) {
    const uint32_t bad = b - 1;
    uint32_t next = b;
    while (next < blocks) {
        read_sector_zeroed(source, next, header);
        if (tar_header_valid(header, true)) break;
        ++next;
    }
    if (next >= blocks) {
        show_status("Block " + std::to_string(bad) + " is not a tar header: the archive ends here.");
        return false;
    }
    show_status("Block " + std::to_string(bad) + " is not a tar header: the archive goes on at block " +
                std::to_string(next) + ".");
    record_structure_fault("the archive", "blocks " + std::to_string(bad) + " to " + std::to_string(next - 1) +
                                              " passed over: no header where one should be");
    b = next + 1;
    return true;
}

// The old flat output: every header one file in the output folder, named from the letters
// and digits of its name.
void read_tar_flat(ReaderContext& context, const TarFormat& format) {
    context.disk.geometry = {512, format.sectors_per_track, 2, 80, 1, 0};
    std::vector<uint8_t> block = alloc_zeroed(1024);
    SectorSource source = context.disk.open();
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    uint8_t* buffer = block.data();

    uint32_t b = 0;
    // An image file may stop short of its disk; the tail of a short last block reads as zeros.
    uint32_t blocks = image_bounded_blocks(source, BLOCK, format.disk_sectors);
    for (;;) {
        // Only a member's data runs over onto the next disk; a header past the end is none.
        if (b >= blocks) {
            show_status("End of the disk: the archive ends here.");
            return;
        }
        read_sector_zeroed(source, b++, buffer);
        if (buffer[0] == 0) return;
        if (!tar_header_valid(buffer) && !go_on_after_damaged_header(source, b, blocks, buffer)) return;

        OutputFile out(context.output, tar_output_name(buffer, context.long_names != 0));
        // The header's seconds since 1970; the buffer holds data from here on.
        std::optional<uint64_t> mtime = tar_octal(buffer + MTIME_OFFSET);
        uint32_t size = 0;
        bool size_fits = tar_size(buffer + SIZE_OFFSET, size);
        // A size beyond 32 bits is no size at all: the member takes the rest of this disk.
        uint64_t left = size_fits ? size : static_cast<uint64_t>(blocks - b) * BLOCK;
        const char* cut = size_fits ? nullptr : "Size field out of range: the member ends at the end of the disk.";

        while (left > 0) {
            if (b >= blocks) {
                if (!size_fits) break;
                if (blocks < format.disk_sectors) {
                    cut = "The image ends inside the member: it ends with the data read.";
                    break;
                }
                if (!tar_next_disk(context.disk, source)) {
                    cut = "No next disk: the member ends with the data read.";
                    break;
                }
                b = 0;
                blocks = image_bounded_blocks(source, BLOCK, format.disk_sectors);
                continue;
            }
            read_sector_zeroed(source, b++, buffer);
            auto piece = static_cast<uint32_t>(left < BLOCK ? left : BLOCK);
            out.write(buffer, piece);
            left -= piece;
        }
        if (mtime) set_modified_time(out.stream(), static_cast<std::time_t>(*mtime));
        out.finish();
        if (cut) {
            show_status(cut);
            return;
        }
    }
}



// A numeric field: octal, or GNU's base-256 (first byte 80h, the rest big-endian).
std::optional<uint64_t> tar_number(const uint8_t* field, size_t width) {
    if (field[0] == 0x80) {
        uint64_t value = 0;
        for (size_t i = 1; i < width; ++i) {
            if (value >> 56) return std::nullopt;
            value = value << 8 | field[i];
        }
        return value;
    }
    return tar_octal(field, width);
}

std::string tar_string(const uint8_t* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n]) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

// A name from the archive as the user is shown it: its control characters could drive the
// terminal (clear it, retitle it), so they become "_", as in the names of the files made.
std::string shown(std::string text) {
    for (char& c : text)
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '_';
    return text;
}

// What GNU long-name headers and pax extended headers say of the member that follows them.
struct TarOverrides {
    std::optional<std::string> path, link;
    std::optional<uint64_t> size;
    std::optional<std::time_t> mtime;
    // GNU sparse members in pax form: the member's real name and length; the data holds
    // only the parts that are not holes.
    bool sparse = false;
    std::optional<std::string> sparse_name;
    std::optional<uint64_t> real_size;
};

// pax records: "LENGTH key=value\n", the length counting the whole record.
void apply_pax(const std::string& data, TarOverrides& o) {
    size_t at = 0;
    while (at < data.size()) {
        size_t space = data.find(' ', at);
        if (space == std::string::npos) return;
        uint64_t length = 0;
        for (size_t i = at; i < space; ++i) {
            if (data[i] < '0' || data[i] > '9' || length > data.size()) return;
            length = length * 10 + static_cast<uint64_t>(data[i] - '0');
        }
        if (length <= space - at + 1 || at + length > data.size() || data[at + length - 1] != '\n') return;
        std::string record = data.substr(space + 1, at + length - 1 - (space + 1));
        at += length;
        size_t eq = record.find('=');
        if (eq == std::string::npos) continue;
        std::string key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key.rfind("GNU.sparse.", 0) == 0) o.sparse = true;
        if (key == "path") o.path = value;
        else if (key == "linkpath") o.link = value;
        else if (key == "GNU.sparse.name") o.sparse_name = value;
        else if (key == "size" || key == "mtime" || key == "GNU.sparse.realsize" || key == "GNU.sparse.size") {
            uint64_t v = 0;
            size_t i = 0;
            for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && v < (UINT64_MAX / 10 - 9); ++i)
                v = v * 10 + static_cast<uint64_t>(value[i] - '0');
            if (i == 0) continue;
            if (key == "size") o.size = v;
            else if (key == "mtime") o.mtime = static_cast<std::time_t>(v);
            else o.real_size = v;
        }
    }
}

// The member's path, split into its folders and its name: empty, "." and ".." parts and a
// leading "/" are dropped, so nothing climbs out of the output folder.
std::vector<std::string> tar_path_parts(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != "." && part != "..") parts.push_back(part);
        at = slash + 1;
    }
    return parts;
}

// Folders opened one inside the other below the output folder; a member's files go into
// the deepest one's sink (the output folder's when there is none).
class EnteredFolders {
public:
    explicit EnteredFolders(OutputSink& root) : root_(&root) {}
    EnteredFolders(EnteredFolders&&) = default;
    EnteredFolders& operator=(EnteredFolders&&) = delete;
    ~EnteredFolders() {
        while (!folders_.empty()) folders_.pop_back();
    }
    void enter(const std::string& name) { folders_.push_back(std::make_unique<OutputFolder>(sink(), name)); }
    const OutputFolder& back() const { return *folders_.back(); }
    OutputSink& sink() { return folders_.empty() ? *root_ : folders_.back()->sink(); }

private:
    OutputSink* root_;
    std::vector<std::unique_ptr<OutputFolder>> folders_;
};

// The folders made for the archive, by their path in it: a folder met again is the one made
// (its counter name, when something was in its way), and their times and modes are set
// once their files are written.
class TarTree {
public:
    explicit TarTree(OutputSink& root) : root_(root) {}
    // Enters the folders parts[0 .. count), making those that are missing.
    EnteredFolders enter(const std::vector<std::string>& parts, size_t count) {
        EnteredFolders entered(root_);
        std::string key;
        for (size_t i = 0; i < count; ++i) {
            key += "/" + parts[i];
            auto made = made_.find(key);
            entered.enter(made != made_.end() ? made->second : parts[i]);
            if (made == made_.end()) {
                made_[key] = entered.back().name();
                host_[key] = (i ? host_[key.substr(0, key.rfind('/'))] + "/" : std::string()) +
                             host_file_name(entered.back().name());
                if (entered.back().made()) ours_.insert(key);
            }
        }
        return entered;
    }
    void folder_stamp(const std::vector<std::string>& parts, std::optional<std::time_t> mtime, uint32_t mode) {
        std::string key;
        for (const std::string& p : parts) key += "/" + p;
        stamps_.push_back({key, mtime, mode});
    }
    // Deepest first, so that setting a folder's time is not undone by its subfolder's.
    void finish() {
        std::sort(stamps_.begin(), stamps_.end(),
                  [](const Stamp& a, const Stamp& b) { return a.key.size() > b.key.size(); });
        for (const Stamp& s : stamps_) {
            // A folder that was there before the run is the user's own: its mode and time stay.
            auto host = host_.find(s.key);
            if (host == host_.end() || !ours_.count(s.key) || listing()) continue;
            const int folder = open_made_folder(host->second);
            if (folder < 0) continue;
            if (s.mtime) {
                struct timespec times[2] = {{*s.mtime, 0}, {*s.mtime, 0}};
                ::futimens(folder, times);
            }
            // Its owner keeps the right to enter it and change it.
            ::fchmod(folder, (s.mode & 0777) | 0700);
            ::close(folder);
        }
    }

private:
    // The folder made at host path (parts joined by "/") below the output folder, reached a
    // part at a time and never through a link; -1 when it is not there any more.
    int open_made_folder(const std::string& path) const {
        int at = -1;
        for (size_t start = 0; start < path.size();) {
            size_t slash = path.find('/', start);
            if (slash == std::string::npos) slash = path.size();
            const std::string part = path.substr(start, slash - start);
            int next = ::openat(at < 0 ? root_.folder() : at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (at >= 0) ::close(at);
            if (next < 0) return -1;
            at = next;
            start = slash + 1;
        }
        return at;
    }
    struct Stamp {
        std::string key;
        std::optional<std::time_t> mtime;
        uint32_t mode;
    };
    OutputSink& root_;
    std::map<std::string, std::string> made_, host_;
    std::set<std::string> ours_;  // made by this run
    std::vector<Stamp> stamps_;
};

// Where a regular member's data lies, for the hard links to it.
struct TarData {
    unsigned disk;
    uint32_t first_block;
    uint64_t size;
};

constexpr uint64_t MAX_META = 1u << 16;  // a long name or pax header: far beyond PATH_MAX

// Folders a member may lie in. Each one entered holds a descriptor while its files are
// written, so a long name of thousands of parts would end the run; deeper folders are
// left out and what they hold goes into the deepest one made.
constexpr size_t TAR_DEPTH_MAX = 128;

std::vector<std::string> depth_bounded(std::vector<std::string> parts, bool folder) {
    const size_t folders = folder ? parts.size() : parts.size() - (parts.empty() ? 0 : 1);
    if (folders > TAR_DEPTH_MAX)
        parts.erase(parts.begin() + TAR_DEPTH_MAX, parts.begin() + static_cast<std::ptrdiff_t>(folders));
    return parts;
}

// The process's umask (asking for it sets it, so it is set back at once).
uint32_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

void read_tar(ReaderContext& context, const TarFormat& format) {
    if (context.flat_names) return read_tar_flat(context, format);
    const uint32_t user_umask = current_umask();
    context.disk.geometry = {512, format.sectors_per_track, 2, 80, 1, 0};
    std::vector<uint8_t> block = alloc_zeroed(1024);
    SectorSource source = context.disk.open();
    open_work_window("Handling diskette :", nullptr, "Extracting files :");
    uint8_t* buffer = block.data();

    uint32_t b = 0;
    unsigned disk = 0;
    uint32_t blocks = image_bounded_blocks(source, BLOCK, format.disk_sectors);
    TarOverrides pending;
    TarTree tree(context.output);
    std::map<std::string, TarData> data_of;
    uint8_t header[BLOCK];
    // The member's data, block by block, onto the next disk where it runs over; what it
    // was cut short by, or null.
    auto copy_data = [&](uint64_t left, const std::function<void(const uint8_t*, size_t)>& take) -> const char* {
        while (left > 0) {
            if (b >= blocks) {
                if (blocks < format.disk_sectors) return "The image ends inside the member: it ends with the data read.";
                if (!tar_next_disk(context.disk, source)) return "No next disk: the member ends with the data read.";
                b = 0;
                ++disk;
                blocks = image_bounded_blocks(source, BLOCK, format.disk_sectors);
                continue;
            }
            read_sector_zeroed(source, b++, buffer);
            auto piece = static_cast<uint32_t>(left < BLOCK ? left : BLOCK);
            take(buffer, piece);
            left -= piece;
        }
        return nullptr;
    };
    for (;;) {
        if (b >= blocks) {
            show_status("End of the disk: the archive ends here.");
            break;
        }
        read_sector_zeroed(source, b++, header);
        if (header[0] == 0) break;
        if (!tar_header_valid(header) && !go_on_after_damaged_header(source, b, blocks, header)) break;
        const char type = static_cast<char>(header[156]);
        std::optional<uint64_t> stored_size = tar_number(header + SIZE_OFFSET, SIZE_BYTES);
        uint64_t size = pending.size.value_or(stored_size.value_or(0));
        // A size that no disk set could hold: the member takes the rest of this disk.
        const char* cut = nullptr;
        if (size > UINT32_MAX) {
            size = static_cast<uint64_t>(blocks - b) * BLOCK;
            cut = "Size field out of range: the member ends at the end of the disk.";
        }
        // Headers that describe the next member are never files.
        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            std::string meta;
            const char* meta_cut = copy_data(size, [&](const uint8_t* d, size_t n) {
                if (meta.size() < MAX_META) meta.append(reinterpret_cast<const char*>(d), n);
            });
            if (meta_cut) {
                show_status(meta_cut);
                break;
            }
            TarOverrides next = pending;
            next.size.reset();
            if (type == 'L') next.path = meta.substr(0, meta.find('\0'));
            else if (type == 'K') next.link = meta.substr(0, meta.find('\0'));
            else if (type == 'x') apply_pax(meta, next);
            pending = type == 'g' ? pending : next;
            continue;
        }
        std::string path = tar_string(header, 100);
        if (std::memcmp(header + 257, "ustar", 5) == 0) {
            std::string prefix = tar_string(header + 345, 155);
            if (!prefix.empty()) path = prefix + "/" + path;
        }
        if (pending.path) path = *pending.path;
        if (pending.sparse_name) path = *pending.sparse_name;
        // Old GNU sparse members keep their real length in the header.
        const bool sparse = pending.sparse || type == 'S';
        const std::optional<uint64_t> real_size =
            type == 'S' ? tar_number(header + 483, SIZE_BYTES) : pending.real_size;
        std::string link = pending.link.value_or(tar_string(header + 157, 100));
        std::optional<std::time_t> mtime = pending.mtime;
        if (!mtime) {
            if (auto m = tar_number(header + MTIME_OFFSET, SIZE_BYTES)) mtime = static_cast<std::time_t>(*m);
        }
        // Permission bits only, less those the user's umask withholds (as tar does for a user
        // who is not root): set-id bits and world-writable files from a foreign archive never.
        auto mode = static_cast<uint32_t>(tar_octal(header + 100, 8).value_or(0644)) & 0777 & ~user_umask;
        pending = {};
        bool folder = type == '5' || (!path.empty() && path.back() == '/');
        const std::vector<std::string> full = tar_path_parts(path);
        std::vector<std::string> parts = depth_bounded(full, folder);

        if (folder) {
            if (!parts.empty()) {
                tree.enter(parts, parts.size());
                // A folder left out takes nothing from the deepest one made.
                if (parts.size() == full.size()) tree.folder_stamp(parts, mtime, mode);
            }
            if (copy_data(size, [](const uint8_t*, size_t) {})) break;
            continue;
        }
        if (type == '2' || type == '3' || type == '4' || type == '6' || type == 'V') {
            const char* what = type == '2'   ? "a symbolic link"
                               : type == '6' ? "a named pipe"
                               : type == 'V' ? "the volume's label"
                                             : "a device";
            show_status(shown(path) + (type == '2' ? " -> " + shown(link) : std::string()) + ": " + what + ", not made.");
            if (type == '2') log_output_link(path, link);
            if (copy_data(size, [](const uint8_t*, size_t) {})) break;
            continue;
        }
        // A member whose path holds no name at all is named as the flat output names it.
        if (parts.empty()) parts.push_back("NONAME");
        auto folders = tree.enter(parts, parts.size() - 1);
        std::string key;
        for (const std::string& p : parts) key += "/" + p;
        if (type == '1') {
            // A hard link is a copy of its target's bytes, read again where they lie.
            std::string target_key;
            for (const std::string& p : depth_bounded(tar_path_parts(link), false)) target_key += "/" + p;
            auto target = data_of.find(target_key);
            if (target == data_of.end() || target->second.disk != disk) {
                show_status(shown(path) + ": a link to " + shown(link) + ", whose data is not on this disk: not made.");
                if (copy_data(size, [](const uint8_t*, size_t) {})) break;
                continue;
            }
            OutputFile out(folders.sink(), parts.back(), OutputFile::Extension::none);
            uint64_t left = target->second.size;
            for (uint32_t k = target->second.first_block; left > 0 && k < blocks; ++k) {
                read_sector_zeroed(source, k, buffer);
                auto piece = static_cast<uint32_t>(left < BLOCK ? left : BLOCK);
                out.write(buffer, piece);
                left -= piece;
            }
            if (out.stream().fd() >= 0) ::fchmod(out.stream().fd(), mode);
            if (mtime) set_modified_time(out.stream(), *mtime);
            out.finish();
            data_of[key] = target->second;
            if (copy_data(size, [](const uint8_t*, size_t) {})) break;
            continue;
        }
        OutputFile out(folders.sink(), parts.back(), OutputFile::Extension::none);
        TarData where{disk, b, size};
        uint64_t written = 0;
        const char* data_cut = copy_data(size, [&](const uint8_t* d, size_t n) {
            out.write(d, n);
            written += n;
        });
        if (!data_cut) data_of[key] = where;
        if (data_cut && !cut) cut = data_cut;
        if (data_cut)
            record_structure_fault(out.name(), "incomplete, " + std::to_string(written) + " of " + std::to_string(size) +
                                                   " bytes: " + data_cut);
        // Its holes are not put back: the file holds the stored parts one after the other,
        // which is not the file, and is named so.
        if (sparse)
            record_structure_fault(out.name(), "a sparse member, written as the archive stores it: " +
                                                   std::to_string(written) + " bytes of its parts without the holes" +
                                                   (real_size ? " (" + std::to_string(*real_size) + " bytes in all)"
                                                              : std::string()));
        // Output files are made 0644 less the umask: only another mode costs a call.
        if (out.stream().fd() >= 0 && mode != (0644u & ~user_umask)) ::fchmod(out.stream().fd(), mode);
        if (mtime) set_modified_time(out.stream(), *mtime);
        out.finish();
        if (cut) {
            show_status(cut);
            break;
        }
    }
    tree.finish();
}

}  // namespace

void read_tar_800(ReaderContext& context) { read_tar(context, TAR_800); }
void read_tar_1200(ReaderContext& context) { read_tar(context, TAR_1200); }
void read_tar_720(ReaderContext& context) { read_tar(context, TAR_720); }
void read_tar_1440(ReaderContext& context) { read_tar(context, TAR_1440); }

// The first header's checksum.
Evidence probe_tar(const ProbeImage& image) {
    const uint8_t* h = image.at(0, BLOCK);
    if (!h || h[0] == 0) return {};
    std::optional<uint64_t> stored = tar_octal(h + 148, 8);
    const uint64_t sum = tar_checksum(h);
    if (!stored) {
        // No checksum at all (some writers leave it out): a printable name and an octal
        // size, which the reader takes, are only a hint.
        size_t name = 0;
        while (name < 100 && h[name] >= 0x20 && h[name] < 0x7F) ++name;
        bool blank = std::all_of(h + 148, h + 156, [](uint8_t c) { return c == 0 || c == ' '; });
        if (blank && (name == 100 || h[name] == 0) && tar_octal(h + SIZE_OFFSET))
            return {PROBE_HINT, "a tar header without a checksum"};
        return {};
    }
    if (*stored != sum) return {};
    bool ustar = std::memcmp(h + 257, "ustar", 5) == 0;
    return {PROBE_STRUCTURE + (ustar ? PROBE_HINT : 0), ustar ? "a ustar header" : "a tar header"};
}

namespace {

// What the manual page says of these entries (troff).
const char NOTES_120[] =
    ".TP\n"
    ".B Unix tar volumes over several disks\n"
    "from image files, flox asks for the next image at \\(dqFichier d'origine : \\(dq after \\(dqPut next floppy in the drive.\\(dq; an empty answer or end of input ends the member with what was read.\n"
    "In the drive, press a key once the next disk is in, or Esc to stop.\n";

const FormatDefinition ROWS[] = {
    {.code = 120, .name = "Unix TAR 800 Ko", .description = "2801092 - Unix tar archive, 96 tpi, 800 KB capacity", .extension = "TAR", .controller = {.media_state = 0x55}, .read = read_tar_800, .probe = probe_tar, .notes = NOTES_120},
    {.code = 121, .name = "Unix TAR 1,2 Mo", .description = "2801152 - Unix tar archive, 1.2 MB capacity", .extension = "TAR", .read = read_tar_1200, .probe = probe_tar},
    {.code = 318, .name = "Unix TAR 720 Ko", .description = "2801092 - Unix tar archives, 720 KB capacity", .extension = "TAR", .read = read_tar_720, .probe = probe_tar},
    {.code = 319, .name = "Unix TAR 1,44 Mo", .description = "2801192 - Unix tar archive, 1.44 MB capacity.", .extension = "TAR", .geometries = {"2801182"}, .read = read_tar_1440, .probe = probe_tar, .geometry_why = "18 sectors a track, the code says 19"},
};

}  // namespace

FormatRows tar_formats() { return ROWS; }
