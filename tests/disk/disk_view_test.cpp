// The disk as a parse reads it: every read bounded by the disk, zeros and a fault past it.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "core/file_stream.h"
#include "disk/disk_view.h"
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

TEST(DiskView, ReadsWhatAShortImageLacksAsTheFillAsked) {
    test::TempDir dir;
    const std::vector<uint8_t> image = numbered_sectors(3, 256);  // a disk of 8 sectors, kept short
    test::write_file("SHORT.IMG", image);
    int fd = ::open("SHORT.IMG", O_RDONLY);
    ASSERT_GE(fd, 0);
    FileStream source(fd, "SHORT.IMG", FileStream::Mode::read_only);
    disk_geometry = DiskGeometry{256, 8, 1, 1, 1, 0};
    DiskView disk(&source, disk_geometry, 0);
    ByteView all = disk.sector_bytes(0, 8);
    EXPECT_TRUE(std::equal(all.data(), all.data() + 768, image.begin()));
    EXPECT_TRUE(std::all_of(all.data() + 768, all.data() + 2048, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(disk.faulted());
}

}  // namespace
