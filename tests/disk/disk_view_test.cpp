// The disk as a parse reads it: every read bounded by the disk, zeros and a fault past it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/file_stream.h"
#include "core/run_state.h"
#include "disk/disk_view.h"
#include "disk/track_cache.h"
#include "fake_drive.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

std::vector<uint8_t> numbered_sectors(uint32_t count, uint16_t size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / size + i % 7);
    return bytes;
}

struct ViewCase {
    uint64_t offset;
    size_t length;
    size_t inside;  // bytes of the range the disk holds
};

TEST(DiskView, ReadsInsideTheDiskAndZerosPastItsEnd) {
    const std::vector<uint8_t> image = numbered_sectors(8, 256);
    const ViewCase cases[] = {
        {0, 256, 256},         // a sector
        {300, 1000, 1000},     // across sectors
        {2048, 0, 0},          // nothing, at the end
        {1900, 300, 148},      // over the end
        {4000, 16, 0},         // wholly past it
        {~uint64_t{0} - 4, 16, 0},  // an offset that would wrap
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.offset);
        DiskView held(image.data(), image.size(), 256);
        ByteView got = held.bytes(c.offset, c.length);
        ASSERT_EQ(got.size(), c.length);
        for (size_t i = 0; i < c.length; ++i)
            ASSERT_EQ(got.data()[i], i < c.inside ? image[c.offset + i] : 0) << i;
        EXPECT_EQ(held.faulted(), c.inside < c.length);
    }
}

TEST(DiskView, ReadsASourceOnceAndFillsWhatAShortImageLacks) {
    test::TempDir dir;
    const std::vector<uint8_t> image = numbered_sectors(6, 512);  // a disk of 8 sectors, kept short
    test::write_file("SHORT.IMG", image);
    int fd = ::open("SHORT.IMG", O_RDONLY);
    ASSERT_GE(fd, 0);
    FileStream source(fd, "SHORT.IMG", FileStream::Mode::read_only);
    disk_geometry = DiskGeometry{512, 4, 1, 2, 1, 0};  // what sector reads are mapped with
    DiskView disk(&source, disk_geometry);
    EXPECT_EQ(disk.size(), 4096u);
    ByteView first = disk.bytes(700, 1500);
    ASSERT_EQ(first.size(), 1500u);
    EXPECT_TRUE(std::equal(first.data(), first.data() + 1500, image.begin() + 700));
    ByteView tail = disk.sector_bytes(5, 3);  // the image's last sector, then two it lacks
    EXPECT_TRUE(std::equal(tail.data(), tail.data() + 512, image.begin() + 5 * 512));
    EXPECT_TRUE(std::all_of(tail.data() + 512, tail.data() + 1536, [](uint8_t b) { return b == SECTOR_FILL; }));
    EXPECT_FALSE(disk.faulted());  // the disk holds them: they read as lost sectors do
    // What was read stays: the earlier view is still the bytes.
    EXPECT_TRUE(std::equal(first.data(), first.data() + 1500, image.begin() + 700));
}

// The formats whose structures end at zeros read a sector an image lacks as zeros, as
// read_sector_zeroed gives them, not the FFh that would read on as entries.
TEST(DiskView, ZeroFillForWhatAShortImageLacks) {
    struct Case {
        uint16_t sector_size, sectors;  // of the disk; the image holds 3 of them
    };
    for (const Case c : {Case{256, 5}, Case{512, 4}}) {
        SCOPED_TRACE(c.sector_size);
        test::TempDir dir;
        const std::vector<uint8_t> image = numbered_sectors(3, c.sector_size);
        test::write_file("SHORT.IMG", image);
        int fd = ::open("SHORT.IMG", O_RDONLY);
        ASSERT_GE(fd, 0);
        FileStream source(fd, "SHORT.IMG", FileStream::Mode::read_only);
        disk_geometry = DiskGeometry{c.sector_size, c.sectors, 1, 1, 1, 0};
        DiskView disk(&source, disk_geometry, 0);
        ByteView all = disk.sector_bytes(0, c.sectors);
        const size_t held = 3u * c.sector_size, whole = size_t{c.sectors} * c.sector_size;
        EXPECT_TRUE(std::equal(all.data(), all.data() + held, image.begin()));
        EXPECT_TRUE(std::all_of(all.data() + held, all.data() + whole, [](uint8_t b) { return b == 0; }));
        EXPECT_FALSE(disk.faulted());
        EXPECT_EQ(disk.read_failures(), 0u);  // a short image is no failed read
    }
}

TEST(DiskView, ReadsASourceAgainAtEveryRequestWhenAsked) {
    test::TempDir dir;
    std::vector<uint8_t> image = numbered_sectors(4, 256);
    test::write_file("DISK.IMG", image);
    int fd = ::open("DISK.IMG", O_RDWR);
    ASSERT_GE(fd, 0);
    FileStream source(fd, "DISK.IMG", FileStream::Mode::read_write);
    disk_geometry = DiskGeometry{256, 4, 1, 1, 1, 0};
    DiskView once(&source, disk_geometry);
    DiskView each(&source, disk_geometry, SECTOR_FILL, DiskView::Reads::each_request);
    EXPECT_EQ(once.sector_bytes(2, 1).data()[0], image[512]);
    EXPECT_EQ(each.sector_bytes(2, 1).data()[0], image[512]);
    // The disk changes under the views: only the one that reads again sees it.
    const uint8_t changed = static_cast<uint8_t>(image[512] + 1);
    ASSERT_EQ(::pwrite(fd, &changed, 1, 512), 1);
    EXPECT_EQ(once.sector_bytes(2, 1).data()[0], image[512]);
    EXPECT_EQ(each.sector_bytes(2, 1).data()[0], changed);
}

// A drive whose sector of one id answers a data error and delivers none of its bytes, as
// a container's damaged sector may.
class SilentDataError : public test::FakeDrive {
public:
    int silent_id = 0;
    uint8_t transfer(const DriveFormat& format, uint8_t function, uint8_t drive, uint8_t head, uint8_t cylinder,
                     uint8_t sector, uint8_t count, uint8_t* buffer) override {
        const int id = sector & 0x3F;
        if (function == BIOS_READ && silent_id >= id && silent_id < id + count) return DISK_CRC_ERROR;
        return FakeDrive::transfer(format, function, drive, head, cylinder, sector, count, buffer);
    }
};

TEST(DiskView, ADataErrorThatDeliversNoBytesReadsAsZerosNeverAsWhatWasThere) {
    reset_program_state();
    disk_geometry = {512, 9, 1, 1, 1, 0};
    run_state.drive = 0;
    fill_parameter_table();
    auto owned = std::make_unique<SilentDataError>();
    SilentDataError& drive = *owned;
    set_diskette_service(std::move(owned));
    drive.load_image(std::vector<uint8_t>(9 * 512, 0x6B), 512, 9, 1, 1);
    for (uint8_t fill : {SECTOR_FILL, uint8_t{0}}) {
        SCOPED_TRACE(fill);
        DiskView disk(nullptr, disk_geometry, fill, DiskView::Reads::each_request);
        EXPECT_EQ(disk.sector_bytes(2, 1).data()[0], 0x6B);
        drive.silent_id = 3;  // logical sector 2 goes bad
        drop_track_cache();
        ByteView again = disk.sector_bytes(2, 1);
        EXPECT_TRUE(std::all_of(again.data(), again.data() + 512, [](uint8_t b) { return b == 0; }));
        drive.silent_id = 0;
    }
    set_diskette_service(nullptr);
    reset_program_state();
}

}  // namespace
