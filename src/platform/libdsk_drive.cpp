/*
 * Serves BIOS-style diskette requests from a real floppy drive and turns container images into
 * track models, both through libdsk. open_floppy_device checks the device, opens it and gives the
 * libdsk handle to a LibdskDiskette, whose transfer splits a request into single-sector reads,
 * trying several data rates when the caller forces none. libdsk_walk_container goes track by track
 * instead: it lists the sector ids, probes the rates, reads the data and passes each track to a
 * callback. Both entry points silence libdsk's reports before opening anything.
 */
#include "platform/libdsk_drive.h"

#include <algorithm>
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
    // Only the top two bits count: 0x74 >> 6 is 1, so RATE_DD. A value of 3 shares the default
    // with 0.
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
        // DSK_ERR_SYSERR ends up here too, so the errno behind it does not reach the caller.
        default: return 0x20;  // controller failure
    }
}

void quiet_report(const char*) {}
void quiet_report_end() {}

void silence_libdsk() {
    // The report functions are global to libdsk, not tied to a handle, so setting them once per
    // process is enough.
    static bool done = false;
    if (done) return;
    done = true;
    dsk_reportfunc_set(quiet_report, quiet_report_end);
}

// Owns the libdsk handle from construction to destruction and answers for one drive number only.
// It remembers the rate that last worked and the step setting between calls.
class LibdskDiskette : public DisketteService {
public:
    LibdskDiskette(DSK_PDRIVER dsk, uint8_t drive, std::string device)
        : dsk_(dsk), drive_(drive), device_(std::move(device)) {}
    ~LibdskDiskette() override { dsk_close(&dsk_); }
    // A copy would close the same handle a second time.
    LibdskDiskette(const LibdskDiskette&) = delete;
    LibdskDiskette& operator=(const LibdskDiskette&) = delete;

    uint8_t transfer(const DriveFormat& format, uint8_t function, uint8_t drive, uint8_t head, uint8_t cylinder,
                     uint8_t sector, uint8_t count, uint8_t* buffer) override {
        if (drive != drive_) return DISK_TIME_OUT;  // no disk there
        if (function != BIOS_READ && function != BIOS_VERIFY) return 0x01;  // bad command
        // The BIOS packs cylinder bits 9-8 into the top of the sector byte: cylinder 5 with sector
        // 0x41 gives cylinder 0x105 and sector id 1.
        unsigned cyl = cylinder | (sector & 0xC0u) << 2;
        unsigned id = sector & 0x3Fu;
        const uint8_t* table = format.table.bytes;
        // The size code in the table is a power of two: 2 gives 128 << 2 = 512 bytes.
        size_t size = static_cast<size_t>(128) << (table[3] & 7);
        uint8_t state = format.media_state;
        set_double_step((state & 0x20) != 0);

        DSK_GEOMETRY g{};
        g.dg_sidedness = SIDES_ALT;
        g.dg_cylinders = 256;
        g.dg_heads = 2;
        g.dg_secbase = id == 0 ? 0 : 1;
        // One past the highest id asked for. With table[4] = 9, id 8 and count 4 it is 12, so
        // dg_sectors becomes 12 and covers ids 8 to 11.
        unsigned last = id + count;
        g.dg_sectors = table[4] > last ? table[4] : last;
        g.dg_secsize = size;
        g.dg_rwgap = table[5];
        g.dg_fmtgap = table[7];
        // One command a sector: libdsk's Linux floppy driver has no multi-sector read, and its
        // track read (the controller's READ TRACK) takes the sectors as they pass from the
        // index without matching their ids, so an interleaved or skewed track would come out
        // in the wrong order.
        if (scratch_.size() < size) scratch_.resize(size);
        for (unsigned i = 0; i < count; ++i) {
            // A verify reads the sectors for real, but into scratch_, and leaves buffer alone. For
            // a read, sector i lands at i * size, so the third 512-byte sector starts at 1024.
            uint8_t* into = function == BIOS_READ ? buffer + i * size : scratch_.data();
            uint8_t status = read_one(g, state, into, cyl, head, id + i);
            // The first failure ends the request; sectors read before it stay in buffer.
            if (status != DISK_OK) return status;
        }
        return DISK_OK;
    }

    // Keeps the remembered rate and the step setting.
    void reset(uint8_t) override {}

    uint8_t drive_type(uint8_t drive) override {
        if (drive != drive_) return 0;
        // O_NONBLOCK lets the Linux floppy driver open the device without a disk in it, which is
        // enough for the type query.
        int fd = ::open(device_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return 4;
        floppy_drive_name name{};
        int got = ::ioctl(fd, FDGETDRVTYP, name);
        ::close(fd);
        if (got != 0) return 4;
        std::string kind = name;
        // The driver's name for the drive type contains its capacity. A name with none of these
        // numbers gets 4, as does a device that cannot be opened or asked.
        if (kind.find("360") != std::string::npos) return 1;
        if (kind.find("1200") != std::string::npos) return 2;
        if (kind.find("720") != std::string::npos) return 3;
        if (kind.find("2880") != std::string::npos) return 5;
        return 4;
    }

private:
    void set_double_step(bool on) {
        // libdsk is told only of a change, so repeated transfers with the same state skip the
        // call.
        if (on == double_step_) return;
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
    // worked first). The PC's controller records MFM.
    uint8_t read_one(DSK_GEOMETRY& g, uint8_t state, uint8_t* into, unsigned cyl, unsigned head, unsigned id) {
        std::vector<dsk_rate_t> rates;
        // Any nonzero state forces a rate, even when its rate bits are 00: 0x10 allows RATE_HD
        // alone.
        if (state != 0) {
            rates.push_back(rate_of_state(state));
        } else {
            // With RATE_SD remembered the order is SD, HD, DD; with nothing remembered it is HD,
            // DD, SD. No rate is tried twice.
            if (have_rate_) rates.push_back(last_rate_);
            for (dsk_rate_t r : {RATE_HD, RATE_DD, RATE_SD})
                if (!have_rate_ || r != last_rate_) rates.push_back(r);
        }
        const int modes[] = {RECMODE_MFM};
        dsk_err_t first = DSK_ERR_OK, found = DSK_ERR_OK;
        for (dsk_rate_t rate : rates)
            for (int mode : modes) {
                dsk_err_t e = try_read(g, rate, mode, into, cyl, head, id);
                if (e == DSK_ERR_OK) {
                    // A forced rate is not remembered, so it does not change the search order of
                    // later unforced reads.
                    if (state == 0) last_rate_ = rate, have_rate_ = true;
                    return DISK_OK;
                }
                if (first == DSK_ERR_OK) first = e;
                // The sector was there (at this rate and mode) but its data did not read.
                if (found == DSK_ERR_OK && (e == DSK_ERR_DATAERR || e == DSK_ERR_NODATA)) found = e;
            }
        // An error from a rate that got as far as the sector tells more than a wrong rate's. If HD
        // gives NOADDR and DD gives DATAERR, the caller sees DISK_CRC_ERROR, not
        // DISK_ADDRESS_MARK.
        return bios_status(found != DSK_ERR_OK ? found : first);
    }

    DSK_PDRIVER dsk_;
    uint8_t drive_;
    std::string device_;
    bool double_step_ = false;
    // Means nothing until have_rate_ is set.
    dsk_rate_t last_rate_ = RATE_HD;
    bool have_rate_ = false;
    // Grows to the largest sector size asked for and never shrinks.
    std::vector<uint8_t> scratch_;
};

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
        // errno is meaningful only for DSK_ERR_SYSERR; other codes have libdsk's own text.
        error = e == DSK_ERR_SYSERR ? std::strerror(errno) : dsk_strerror(e);
        return nullptr;
    }
    // The program makes its own retries, as it does with the BIOS.
    dsk_set_retry(dsk, 1);
    // From here the object owns the handle and closes it.
    return std::make_unique<LibdskDiskette>(dsk, drive, device);
}

namespace {

// n for 128 << n bytes; beyond the model's codes for any other size.
uint8_t size_code_of(size_t bytes) {
    // 512 gives 2; 0 and 500 match no shift and give 0xFF, which makes the walk below refuse the
    // file.
    for (uint8_t code = 0; code <= MODEL_MAX_SIZE_CODE; ++code)
        if ((static_cast<size_t>(128) << code) == bytes) return code;
    return 0xFF;
}

}  // namespace

// Tracks go out by cylinder, then head. The same ModelTrack is refilled for each one, so a
// callback must copy what it wants to keep. Once the container is open, each way out closes the
// handle.
bool libdsk_walk_container(const std::string& file, const char* driver,
                           const std::function<bool(const ModelTrack&)>& track_read, std::string& error) {
    silence_libdsk();
    DSK_PDRIVER dsk = nullptr;
    dsk_err_t e = dsk_open(&dsk, file.c_str(), driver, nullptr);
    if (e != DSK_ERR_OK || !dsk) {
        // libdsk's account of a system error is the C library's last error, which its
        // drivers leave behind on a short or damaged file that exists ("No such file or
        // directory", "Bad address"): no reason of its own.
        error = std::string("libdsk: ") +
                (e == DSK_ERR_SYSERR || e == DSK_ERR_OK ? "damaged or of an unknown kind" : dsk_strerror(e));
        if (!error.empty() && error.back() == '.') error.pop_back();
        return false;
    }
    // One track, id list and probe buffer serve them all: in the child each fresh
    // allocation is fresh memory to fault in.
    ModelTrack t;
    std::vector<DSK_FORMAT> found;
    std::vector<uint8_t> buffer;
    for (unsigned c = 0; c < MODEL_MAX_CYLINDERS; ++c)
        for (unsigned h = 0; h < MODEL_MAX_HEADS; ++h) {
            // Fresh for each track, because the probing below changes its rate, mode and sector
            // size.
            DSK_GEOMETRY g{};
            g.dg_sidedness = SIDES_ALT;
            g.dg_cylinders = MODEL_MAX_CYLINDERS;
            g.dg_heads = MODEL_MAX_HEADS;
            g.dg_sectors = 1;
            g.dg_secsize = 512;
            dsk_psect_t count = 0;
            DSK_FORMAT* ids = nullptr;
            e = dsk_ptrackids(dsk, &g, c, h, &count, &ids);
            found.clear();
            // The ids are copied so that libdsk's own list can go back through dsk_free at once,
            // whether or not the call succeeded.
            if (e == DSK_ERR_OK && ids) found.assign(ids, ids + count);
            if (ids) dsk_free(ids);
            // A track whose ids cannot be listed is treated like an unformatted one: skipped,
            // without ending the walk.
            if (found.empty()) continue;
            std::string wrong;
            if (found.size() > MODEL_MAX_SECTORS) wrong = std::to_string(found.size()) + " sectors on a track";
            // These tests must come before the casts to uint8_t further down, which would
            // otherwise cut a larger id short. If several things are wrong, the last one found is
            // reported.
            for (const DSK_FORMAT& id : found)
                if (size_code_of(id.fmt_secsize) > MODEL_MAX_SIZE_CODE)
                    wrong = "a sector of " + std::to_string(id.fmt_secsize) + " bytes";
                else if (id.fmt_cylinder > 255 || id.fmt_head > 255 || id.fmt_sector > 255)
                    wrong = "a sector id beyond 255";
            if (!wrong.empty()) {
                dsk_close(&dsk);
                error = wrong + " (cylinder " + std::to_string(c) + ", head " + std::to_string(h) + ")";
                return false;
            }
            t.cylinder = static_cast<uint8_t>(c);
            t.head = static_cast<uint8_t>(h);
            t.modes = 0;
            // The rates and modes the track answers at: its first sector is found there.
            const DSK_FORMAT& first = found[0];
            buffer.resize(std::max<size_t>(buffer.size(), first.fmt_secsize ? first.fmt_secsize : 1));
            for (unsigned rate = 0; rate < 3; ++rate)
                for (bool fm : {false, true}) {
                    g.dg_datarate = static_cast<dsk_rate_t>(rate);
                    g.dg_fm = fm ? RECMODE_FM : RECMODE_MFM;
                    g.dg_secsize = first.fmt_secsize;
                    // Any result but DSK_ERR_NOADDR counts as an answer, so a first sector with
                    // damaged data still marks the mode.
                    if (dsk_xread(dsk, &g, buffer.data(), c, h, first.fmt_cylinder, first.fmt_head, first.fmt_sector,
                                  first.fmt_secsize, nullptr) != DSK_ERR_NOADDR)
                        t.modes |= model_mode_bit(rate, fm);
                }
            unsigned mode = 0;
            while (mode < 6 && !(t.modes & (1u << mode))) ++mode;
            // Undoes the bit numbering, two modes a rate with FM the odd one: mode 3 is rate 1 in
            // FM. The lowest mode that answered is used for the whole track.
            g.dg_datarate = static_cast<dsk_rate_t>(mode / 2);
            g.dg_fm = mode % 2 ? RECMODE_FM : RECMODE_MFM;
            t.sectors.resize(found.size());
            for (size_t k = 0; k < found.size(); ++k) {
                const DSK_FORMAT& id = found[k];
                ModelSector& s = t.sectors[k];
                s.cylinder = static_cast<uint8_t>(id.fmt_cylinder);
                s.head = static_cast<uint8_t>(id.fmt_head);
                s.id = static_cast<uint8_t>(id.fmt_sector);
                s.size_code = size_code_of(id.fmt_secsize);
                // Full length from the start, so that even a sector that cannot be read has the
                // size its code states.
                s.data.assign(id.fmt_secsize, 0);
                // Set for each sector, since one track may mix sizes.
                g.dg_secsize = id.fmt_secsize;
                int deleted = 0;
                // The position (c, h) and the id's own cylinder and head are passed separately,
                // because a sector's id may name another place than where it lies.
                e = dsk_xread(dsk, &g, s.data.data(), c, h, id.fmt_cylinder, id.fmt_head, id.fmt_sector,
                              id.fmt_secsize, &deleted);
                if (e == DSK_ERR_OK)
                    s.status = deleted ? ModelSectorStatus::deleted : ModelSectorStatus::good;
                else if (e == DSK_ERR_DATAERR)
                    s.status = ModelSectorStatus::data_error;
                else
                    s.status = ModelSectorStatus::missing;
            }
            if (!track_read(t)) {
                dsk_close(&dsk);
                error = "the reply could not be sent";
                return false;
            }
        }
    dsk_close(&dsk);
    return true;
}
