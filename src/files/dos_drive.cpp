#include "files/dos_drive.h"

#include <functional>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "disk/bios_diskette.h"
#include "disk/sectors.h"
#include "files/fat12.h"
#include "files/output_files.h"
#include "files/process_state.h"
#include "files/util.h"
#include "core/run_state.h"

namespace {

//                                  size spc res fats root total media  spf spt heads
const FatGeometry STANDARD_FLOPPIES[] = {
    {512, 1, 1, 2,  64,  320, 0xFE, 1,  8, 1},  // 160 KB
    {512, 1, 1, 2,  64,  360, 0xFC, 2,  9, 1},  // 180 KB
    {512, 2, 1, 2, 112,  640, 0xFF, 1,  8, 2},  // 320 KB
    {512, 2, 1, 2, 112,  720, 0xFD, 2,  9, 2},  // 360 KB
    {512, 2, 1, 2, 112, 1440, 0xF9, 3,  9, 2},  // 720 KB
    {512, 1, 1, 2, 224, 2400, 0xF9, 7, 15, 2},  // 1.2 MB
    {512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2},  // 1.44 MB
};


using SectorReader = std::function<bool(uint32_t sector, uint16_t size, uint8_t* buffer)>;

// One FAT12 volume, read whole-FAT at a time through a sector reader.
class FatVolume {
public:
    FatVolume(SectorReader read, const FatGeometry& g) : read_(std::move(read)), g_(g) {
        // On the 360 KB row the root directory starts at sector 1 + 2 * 2 = 5 and takes 112 * 32 /
        // 512 = 7 sectors, so data starts at sector 12 and (720 - 12) / 2 = 354 clusters remain.
        root_first_ = g.reserved_sectors + static_cast<uint32_t>(g.fat_count) * g.sectors_per_fat;
        root_sectors_ = g.root_entries * 32u / g.sector_size;
        data_first_ = root_first_ + root_sectors_;
        clusters_ = (g.total_sectors - data_first_) / g.sectors_per_cluster;
        std::vector<uint8_t> table(static_cast<size_t>(g.sectors_per_fat) * g.sector_size);
        // Only the first copy of the table is read; the others just count towards where the root
        // directory starts.
        read_run(g.reserved_sectors, g.sectors_per_fat, table.data());
        // A table too small for the disk ends chains where its entries end.
        uint32_t entries = static_cast<uint32_t>(table.size() * 2 / 3);
        // Cluster numbers start at 2, so the subtraction below needs at least 2 entries or it
        // would wrap to a huge count. A table of 512 bytes has 341 entries and serves 339
        // clusters.
        if (entries < 2) entries = 2;
        if (clusters_ > entries - 2) clusters_ = entries - 2;
        if (clusters_ > FAT12_MAX_CLUSTERS) clusters_ = FAT12_MAX_CLUSTERS;
        fat_ = Fat12(std::move(table), g.sectors_per_cluster, data_first_, static_cast<uint16_t>(clusters_));
    }

    // The 32-byte entry of path (components split by "\" or "/"), or nothing.
    std::optional<std::vector<uint8_t>> find(const std::string& path) {
        std::vector<std::string> parts;
        std::string part;
        // The separator added at the end closes the last component, and empty ones are dropped:
        // "\dir\\a.txt" gives DIR and A.TXT. The walk starts at the root directory with or without
        // a leading separator.
        for (char c : path + '\\') {
            if (c == '\\' || c == '/') {
                if (!part.empty()) parts.push_back(part);
                part.clear();
            } else {
                part += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            }
        }
        if (parts.empty()) return std::nullopt;
        std::vector<uint8_t> directory(static_cast<size_t>(root_sectors_) * g_.sector_size);
        read_run(root_first_, root_sectors_, directory.data());
        for (size_t i = 0; i < parts.size(); ++i) {
            bool last = i + 1 == parts.size();
            // Only the last component may be a file; those before it must be directories.
            auto entry = find_in(directory, parts[i], last);
            if (!entry) return std::nullopt;
            if (last) return entry;
            // A directory's entry records no length, so its chain alone sets where it ends.
            directory = read_chain(le16(entry->data() + 26), UINT32_MAX);
        }
        return std::nullopt;
    }

    // The bytes of a file's chain, at most its length.
    std::vector<uint8_t> read_file(const std::vector<uint8_t>& entry) {
        return read_chain(le16(entry.data() + 26), le32(entry.data() + 28));
    }

    uint32_t free_bytes() {
        uint32_t free = 0;
        // Clusters are numbered from 2, and a table entry of 0 marks a free one. An empty 360 KB
        // disk gives 354 * 2 * 512 = 362496 bytes.
        for (uint32_t c = 2; c < clusters_ + 2u; ++c)
            if (fat_.entry(static_cast<uint16_t>(c)) == 0) ++free;
        return free * g_.sectors_per_cluster * g_.sector_size;
    }

private:
    void read_run(uint32_t first, uint32_t count, uint8_t* out) {
        for (uint32_t i = 0; i < count; ++i) read_(first + i, g_.sector_size, out + static_cast<size_t>(i) * g_.sector_size);
    }

    // Reads whole clusters, then cuts to length: 1500 bytes in clusters of 1024 are read as 2048
    // and cut. A chain that ends early gives fewer bytes than length, without an error.
    std::vector<uint8_t> read_chain(uint16_t cluster, uint32_t length) {
        const uint32_t chunk = static_cast<uint32_t>(g_.sectors_per_cluster) * g_.sector_size;
        std::vector<uint8_t> bytes;
        // Each cluster can be in a chain once: a longer walk is a loop.
        for (uint32_t steps = 0; steps < clusters_ && fat_.data_cluster(cluster) && bytes.size() < length; ++steps) {
            size_t at = bytes.size();
            bytes.resize(at + chunk);
            read_run(fat_.first_sector(cluster), g_.sectors_per_cluster, bytes.data() + at);
            cluster = fat_.next(cluster);
        }
        if (bytes.size() > length) bytes.resize(length);
        return bytes;
    }

    static std::optional<std::vector<uint8_t>> find_in(const std::vector<uint8_t>& directory, const std::string& name,
                                                       bool want_file) {
        for (size_t at = 0; at + 32 <= directory.size(); at += 32) {
            const uint8_t* e = directory.data() + at;
            // A first byte of 0 marks an entry never used, and none in use follows it.
            if (e[0] == 0) break;
            if (e[0] == 0xE5 || (e[11] & 0x08)) continue;  // deleted, volume label or long-name piece
            bool is_directory = (e[11] & 0x10) != 0;
            // An entry of the wrong kind is passed over even if its name matches, and the search
            // goes on.
            if (is_directory == want_file) continue;
            std::string stored = make_dos_name(e);
            // A name without an extension may come with a closing period, which the component from
            // find does not have.
            if (!stored.empty() && stored.back() == '.') stored.pop_back();
            for (auto& c : stored)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (stored == name) return std::vector<uint8_t>(e, e + 32);
        }
        return std::nullopt;
    }

    SectorReader read_;
    FatGeometry g_;
    uint32_t root_first_ = 0, root_sectors_ = 0, data_first_ = 0, clusters_ = 0;
    Fat12 fat_;
};

std::optional<std::string>& standing_image = files_run.standing_image;

// The volume of the disk in a drive, and what reading it needs kept alive; the drive's
// geometry and table are put back when it goes.
class DriveVolume {
public:
    explicit DriveVolume(int drive)
        : saved_geometry_(disk_geometry), saved_table_(parameter_table), saved_drive_(run_state.drive) {
        const std::string image = standing_image ? *standing_image : run_state.image_name;
        // A container image is read as the floppy it stands for, through the drive calls.
        bool container = run_state.image_mode && !image.empty() && !names_drive_file(image) &&
                         mount_container_file(image);
        if (run_state.image_mode && !container) {
            // An image named with a drive letter would stand for itself.
            if (image.empty() || names_drive_file(image)) return;
            image_ = try_open_input(image);
            if (!image_) return;
            FileStream* file = image_.get();
            reader_ = [file](uint32_t n, uint16_t size, uint8_t* buffer) {
                size_t got = file->read_at(static_cast<uint64_t>(n) * size, buffer, size);
                std::fill(buffer + got, buffer + size, SECTOR_FILL);
                return got == size;
            };
        } else {
            if (!container) prepare_drive();
            // A container is the disk in drive A, whichever letter names it.
            run_state.drive = container ? 0 : static_cast<uint8_t>(drive);
            reader_ = [](uint32_t n, uint16_t size, uint8_t* buffer) {
                if (disk_geometry.sector_size != size) return false;
                return read_sector(nullptr, n, buffer) == 0;
            };
        }
        uint8_t boot[1024] = {};
        set_drive_geometry({512, 1, 1, 2, 0, 0, 0, 0, 9, 2});
        bool have_boot = reader_(0, 512, boot);
        std::optional<FatGeometry> g = have_boot ? geometry_from_boot(boot) : std::nullopt;
        // A block is believed when its first table begins where it says.
        if (g && g->sector_size == 512) {
            uint8_t table[512] = {};
            if (!reader_(g->reserved_sectors, 512, table) || !begins_as_fat(table)) g.reset();
        }
        if (!g) {
            uint8_t fat[512] = {};
            if (!reader_(1, 512, fat)) return;
            g = standard_floppy(fat[0]);
            if (!g) return;
        }
        set_drive_geometry(*g);
        volume_.emplace(reader_, *g);
    }
    ~DriveVolume() {
        disk_geometry = saved_geometry_;
        parameter_table = saved_table_;
        run_state.drive = saved_drive_;
    }
    DriveVolume(const DriveVolume&) = delete;
    DriveVolume& operator=(const DriveVolume&) = delete;

    FatVolume* volume() { return volume_ ? &*volume_ : nullptr; }

private:
    void set_drive_geometry(const FatGeometry& g) {
        uint16_t per_cylinder = static_cast<uint16_t>(g.sectors_per_track * g.heads);
        // The cylinder count comes from the totals: 2880 / (18 * 2) = 80. The provisional geometry
        // has a total of 0 and gets 0 cylinders.
        disk_geometry = {g.sector_size, g.sectors_per_track, g.heads,
                         static_cast<uint16_t>(per_cylinder ? g.total_sectors / per_cylinder : 0), 1, 0};
        if (!image_) fill_parameter_table();
    }

    // 0xF9 is both the 720 KB and the 1.2 MB floppy: the size of the image, or a sector
    // id 10 on the first track of the floppy, tells them apart.
    std::optional<FatGeometry> standard_floppy(uint8_t media) {
        bool high_density = false;
        if (media == 0xF9) {
            if (image_) {
                // 1440 * 512 = 737280 bytes is exactly the 720 KB floppy; only a larger image
                // counts as 1.2 MB.
                high_density = image_->size() > 1440u * 512;
            } else {
                // Row 5 is the 1.2 MB floppy, so the order of the table matters here. Its geometry
                // stays set until the constructor sets the one chosen.
                set_drive_geometry(STANDARD_FLOPPIES[5]);
                std::vector<uint8_t> probe(512);
                high_density = bios_disk(BIOS_READ, run_state.drive, 0, 0, 10, 1, probe.data()) == DISK_OK;
            }
        }
        for (const auto& g : STANDARD_FLOPPIES)
            if (g.media == media && (media != 0xF9 || (g.sectors_per_track == 15) == high_density)) return g;
        return std::nullopt;
    }

    DiskGeometry saved_geometry_;
    DiskParameterTable saved_table_;
    uint8_t saved_drive_;
    // reader_ holds a bare pointer to this stream and volume_ a copy of reader_. Members go in
    // reverse order, so the stream outlasts both.
    std::unique_ptr<FileStream> image_;
    SectorReader reader_;
    std::optional<FatVolume> volume_;
};

int drive_of(const std::string& name) { return (name[0] == 'B' || name[0] == 'b') ? 1 : 0; }

}  // namespace

bool names_drive_file(const std::string& name) {
    return name.size() >= 2 && name[1] == ':' &&
           (name[0] == 'A' || name[0] == 'B' || name[0] == 'a' || name[0] == 'b');
}

std::unique_ptr<FileStream> open_drive_file(const std::string& name) {
    if (!names_drive_file(name)) return nullptr;
    std::vector<uint8_t> bytes;
    {
        // The inner block ends the DriveVolume, and so restores the globals, before the stream is
        // made.
        DriveVolume drive(drive_of(name));
        FatVolume* volume = drive.volume();
        if (!volume) return nullptr;
        auto entry = volume->find(name.substr(2));
        if (!entry) return nullptr;
        bytes = volume->read_file(*entry);
    }
    // The bytes live in an anonymous memory file: a stream like any other, nothing on disk.
    int fd = ::memfd_create("flox-drive-file", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    size_t done = 0;
    // A write may take only part of the bytes, so it is repeated from where the last one stopped.
    // An empty file skips the loop and gives an empty stream.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            return nullptr;
        }
        done += static_cast<size_t>(n);
    }
    return std::make_unique<FileStream>(fd, name, FileStream::Mode::read_only);
}

uint32_t drive_free_space(int drive) {
    DriveVolume disk(drive);
    FatVolume* volume = disk.volume();
    // 0 means either a full disk or one whose volume could not be read.
    return volume ? volume->free_bytes() : 0;
}

// The name in force before is kept, so these objects can nest; they must end in reverse order of
// creation for the right name to come back.
DriveImage::DriveImage(std::string image) : had_previous_(standing_image.has_value()) {
    if (had_previous_) previous_ = *standing_image;
    standing_image = std::move(image);
}

DriveImage::~DriveImage() {
    if (had_previous_)
        standing_image = previous_;
    else
        standing_image.reset();
}
