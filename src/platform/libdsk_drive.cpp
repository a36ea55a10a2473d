#include "platform/libdsk_drive.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <libdsk.h>

namespace {

// The BIOS's media-state bits 7-6: 00 500, 01 300, 10 250 kbit/s.
dsk_rate_t rate_of_state(uint8_t state) {
    switch (state >> 6) {
        case 1: return RATE_DD;
        case 2: return RATE_SD;
        default: return RATE_HD;
    }
}

// libdsk errors as the BIOS reports them.
uint8_t bios_status(dsk_err_t error) {
    switch (error) {
        case DSK_ERR_OK: return DISK_OK;
        case DSK_ERR_NOADDR: return DISK_ADDRESS_MARK;
        case DSK_ERR_NODATA: return DISK_SECTOR_NOT_FOUND;
        case DSK_ERR_CHANGED: return DISK_CHANGED;
        case DSK_ERR_DATAERR: return DISK_CRC_ERROR;
        case DSK_ERR_SEEKFAIL: return 0x40;
        case DSK_ERR_OVERRUN: return 0x08;
        case DSK_ERR_RDONLY: return 0x03;
        case DSK_ERR_NOTRDY:
        case DSK_ERR_TIMEOUT: return DISK_TIME_OUT;
        case DSK_ERR_BADPARM:
        case DSK_ERR_BADFMT: return DISK_SECTOR_NOT_FOUND;
        default: return 0x20;  // controller failure
    }
}

void quiet_report(const char*) {}
void quiet_report_end() {}

void silence_libdsk() {
    static bool done = false;
    if (done) return;
    done = true;
    dsk_reportfunc_set(quiet_report, quiet_report_end);
}

class LibdskDiskette : public DisketteService {
public:
    LibdskDiskette(DSK_PDRIVER dsk, bool container, uint8_t drive, std::string device)
        : dsk_(dsk), container_(container), drive_(drive), device_(std::move(device)) {
    }
    ~LibdskDiskette() override { dsk_close(&dsk_); }
    LibdskDiskette(const LibdskDiskette&) = delete;
    LibdskDiskette& operator=(const LibdskDiskette&) = delete;

    uint8_t transfer(const DriveFormat& format, uint8_t function, uint8_t drive, uint8_t head, uint8_t cylinder,
                     uint8_t sector, uint8_t count, uint8_t* buffer) override {
        if (drive != drive_) return DISK_TIME_OUT;  // no disk there
        if (function != BIOS_READ && function != BIOS_VERIFY) return 0x01;  // bad command
        unsigned cyl = cylinder | (sector & 0xC0u) << 2;
        unsigned id = sector & 0x3Fu;
        const uint8_t* table = format.table.bytes;
        size_t size = static_cast<size_t>(128) << (table[3] & 7);
        uint8_t state = format.media_state;
        set_double_step((state & 0x20) != 0);

        DSK_GEOMETRY g{};
        g.dg_sidedness = SIDES_ALT;
        g.dg_cylinders = 256;
        g.dg_heads = 2;
        g.dg_secbase = id == 0 ? 0 : 1;
        unsigned last = id + count;
        g.dg_sectors = table[4] > last ? table[4] : last;
        g.dg_secsize = size;
        g.dg_rwgap = table[5];
        g.dg_fmtgap = table[7];
        if (scratch_.size() < size) scratch_.resize(size);
        for (unsigned i = 0; i < count; ++i) {
            uint8_t* into = function == BIOS_READ ? buffer + i * size : scratch_.data();
            uint8_t status = read_one(g, state, into, cyl, head, id + i);
            if (status != DISK_OK) return status;
        }
        return DISK_OK;
    }

    void reset(uint8_t) override {}

    uint8_t drive_type(uint8_t drive) override {
        if (drive != drive_) return 0;
        if (container_) return container_drive_type();
        int fd = ::open(device_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return 4;
        floppy_drive_name name{};
        int got = ::ioctl(fd, FDGETDRVTYP, name);
        ::close(fd);
        if (got != 0) return 4;
        std::string kind = name;
        if (kind.find("360") != std::string::npos) return 1;
        if (kind.find("1200") != std::string::npos) return 2;
        if (kind.find("720") != std::string::npos) return 3;
        if (kind.find("2880") != std::string::npos) return 5;
        return 4;
    }

private:
    // A container answers as the drive its disk was made in: 48 tpi, or 500 kbit/s with at
    // most 8 KB a track (a 1.2 MB drive), as 5,25 inch; the rest as 3,5 inch.
    uint8_t container_drive_type() {
        DSK_GEOMETRY g{};
        g.dg_sidedness = SIDES_ALT;
        g.dg_cylinders = 256;
        g.dg_heads = 2;
        g.dg_sectors = 1;
        g.dg_secsize = 512;
        DSK_FORMAT first{};
        size_t track_bytes = track_size(g, 0, &first);
        if (!track_bytes) return 4;
        // The track's rate: the one its first sector reads at.
        g.dg_secbase = first.fmt_sector;
        g.dg_secsize = first.fmt_secsize;
        std::vector<uint8_t> sector(first.fmt_secsize ? first.fmt_secsize : 1);
        bool high_density = false;
        for (int mode : {RECMODE_MFM, RECMODE_FM})
            if (try_read(g, RATE_HD, mode, sector.data(), 0, 0, first.fmt_sector) == DSK_ERR_OK) high_density = true;
        unsigned cylinders = 1;
        for (unsigned c = 1; c < 256; ++c)
            if (track_size(g, c, nullptr)) cylinders = c + 1;
        if (cylinders <= 42) return 1;
        if (high_density) return track_bytes <= 8192 ? 2 : 4;
        return 3;
    }

    // Bytes of the sectors recorded on head 0 of the cylinder at the geometry's rate; 0 for none.
    size_t track_size(const DSK_GEOMETRY& g, unsigned cylinder, DSK_FORMAT* first) {
        dsk_psect_t count = 0;
        DSK_FORMAT* ids = nullptr;
        size_t bytes = 0;
        if (dsk_ptrackids(dsk_, &g, cylinder, 0, &count, &ids) == DSK_ERR_OK && ids)
            for (dsk_psect_t i = 0; i < count; ++i) bytes += ids[i].fmt_secsize;
        if (first && bytes) *first = ids[0];
        if (ids) dsk_free(ids);
        return bytes;
    }

    void set_double_step(bool on) {
        // A container holds each track under its own cylinder number already.
        if (container_ || on == double_step_) return;
        double_step_ = on;
        dsk_set_option(dsk_, "DOUBLESTEP", on ? 1 : 0);
    }

    dsk_err_t try_read(DSK_GEOMETRY& g, dsk_rate_t rate, int mode, uint8_t* into, unsigned cyl, unsigned head,
                       unsigned id) {
        g.dg_datarate = rate;
        g.dg_fm = mode;
        return dsk_pread(dsk_, &g, into, cyl, head, id);
    }

    // A forced media state fixes the rate; with none the BIOS finds it (the rate that last
    // worked first). The PC's controller records MFM; a container may also hold FM tracks.
    uint8_t read_one(DSK_GEOMETRY& g, uint8_t state, uint8_t* into, unsigned cyl, unsigned head, unsigned id) {
        std::vector<dsk_rate_t> rates;
        if (state != 0) {
            rates.push_back(rate_of_state(state));
        } else {
            if (have_rate_) rates.push_back(last_rate_);
            for (dsk_rate_t r : {RATE_HD, RATE_DD, RATE_SD})
                if (!have_rate_ || r != last_rate_) rates.push_back(r);
        }
        std::vector<int> modes = {RECMODE_MFM};
        if (container_) modes.push_back(RECMODE_FM);
        dsk_err_t first = DSK_ERR_OK, found = DSK_ERR_OK;
        for (dsk_rate_t rate : rates)
            for (int mode : modes) {
                dsk_err_t e = try_read(g, rate, mode, into, cyl, head, id);
                if (e == DSK_ERR_OK) {
                    if (state == 0) last_rate_ = rate, have_rate_ = true;
                    return DISK_OK;
                }
                if (first == DSK_ERR_OK) first = e;
                // The sector was there (at this rate and mode) but its data did not read.
                if (found == DSK_ERR_OK && (e == DSK_ERR_DATAERR || e == DSK_ERR_NODATA)) found = e;
            }
        return bios_status(found != DSK_ERR_OK ? found : first);
    }

    DSK_PDRIVER dsk_;
    bool container_;
    uint8_t drive_;
    std::string device_;
    bool double_step_ = false;
    dsk_rate_t last_rate_ = RATE_HD;
    bool have_rate_ = false;
    std::vector<uint8_t> scratch_;
};

// The container kinds libdsk knows by their first bytes, and its driver for each. A file
// with none of them is a plain sector image (libdsk is not asked: some of its drivers keep
// the whole file in memory when they turn it down).
struct ContainerSignature {
    size_t offset;
    const char* bytes;
    size_t length;
    const char* driver;
};

const ContainerSignature CONTAINER_SIGNATURES[] = {
    {0, "IMD ", 4, "imd"},
    {0, "TD", 2, "tele"},
    {0, "td", 2, "tele"},
    {0, "CQ\x14", 3, "copyqm"},
    {0, "MV - CPC", 8, "dsk"},
    {0, "EXTENDED CPC DSK", 16, "edsk"},
    {0, "ACT Apricot disk image\x1a\x04", 24, "apridisk"},
    {0, "LBS\x01", 4, "ldbs"},
    {1, "SYSTEME D'ARCHIVAGE PUKALL", 26, "sap"},
    {0, "QRST", 4, "qrst"},
    {0, "<CPM_Disk>", 10, "ydsk"},
};

const char* container_driver(const std::string& name) {
    // Only a file that can be read by position can be a container; a named pipe is not
    // waited for, nor read here.
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    uint8_t head[32] = {};
    ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got <= 0) return nullptr;
    for (const auto& sig : CONTAINER_SIGNATURES)
        if (sig.offset + sig.length <= static_cast<size_t>(got) &&
            std::memcmp(head + sig.offset, sig.bytes, sig.length) == 0)
            return sig.driver;
    return nullptr;
}

}  // namespace

std::string floppy_device_name(uint8_t drive) { return drive == 1 ? "/dev/fd1" : "/dev/fd0"; }

std::unique_ptr<DisketteService> open_floppy_device(uint8_t drive, std::string& error) {
    silence_libdsk();
    std::string device = floppy_device_name(drive);
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISBLK(st.st_mode)) {
        error = "not a floppy device";
        return nullptr;
    }
    DSK_PDRIVER dsk = nullptr;
    dsk_err_t e = dsk_open(&dsk, device.c_str(), "floppy", nullptr);
    if (e != DSK_ERR_OK || !dsk) {
        error = e == DSK_ERR_SYSERR ? std::strerror(errno) : dsk_strerror(e);
        return nullptr;
    }
    // The program makes its own retries, as it does with the BIOS.
    dsk_set_retry(dsk, 1);
    return std::make_unique<LibdskDiskette>(dsk, false, drive, device);
}

std::unique_ptr<DisketteService> open_container_image(const std::string& name) {
    silence_libdsk();
    struct stat st {};
    // Only regular files: libdsk would take a directory or a device for a drive.
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const char* driver = container_driver(name);
    if (!driver) return nullptr;
    DSK_PDRIVER dsk = nullptr;
    if (dsk_open(&dsk, name.c_str(), driver, nullptr) != DSK_ERR_OK || !dsk) return nullptr;
    return std::make_unique<LibdskDiskette>(dsk, true, 0, name);
}
