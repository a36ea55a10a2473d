/*
 * Checks how logical sector numbers become places to read, on a drive and in an image file. A null
 * source sends read_sector to the installed diskette service, here a recorder whose log shows the
 * cylinder, head and id requested; an open file is read by offset instead. Both routes take their
 * layout from the global disk_geometry, so each case sets it before reading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "disk/bios_diskette.h"
#include "disk/sectors.h"
#include "disk/track_cache.h"
#include "files/output_files.h"
#include "core/run_state.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

// A drive that records the addresses it is asked for and answers from a table of sectors.
class RecordingDrive : public DisketteService {
public:
    std::vector<std::tuple<int, int, int>> reads;  // cylinder, head, sector id
    // Functions other than a read succeed without being logged, so the log's size counts read
    // requests alone.
    uint8_t transfer(const DriveFormat&, uint8_t function, uint8_t, uint8_t head, uint8_t cylinder, uint8_t sector,
                     uint8_t, uint8_t* buffer) override {
        if (function != BIOS_READ) return 0;
        // The cylinder has ten bits: the low eight come in their own byte, the top two in bits 6
        // and 7 of the sector byte. Cylinder 300 arrives as 2Ch with 40h in the sector byte, and
        // 40h << 2 restores the 100h.
        int cyl = cylinder | (sector & 0xC0) << 2;
        int id = sector & 0x3F;
        reads.emplace_back(cyl, head, id);
        buffer[0] = static_cast<uint8_t>(cyl);
        return 0;
    }
    void reset(uint8_t) override {}
    uint8_t drive_type(uint8_t) override { return 4; }
};

// The geometry lists sector size, sectors per track, heads, cylinders, first sector id and track
// offset. With {256, 16, 2, 77, 1, 1}, sector 33 is one cylinder of 32 sectors plus 1: cylinder 1
// + offset 1 = 2, head 0, id 1 + 1 = 2.
struct MappingCase {
    DiskGeometry geometry;
    uint32_t sector;
    int cylinder, head, id;
};

TEST(Sectors, LogicalToPhysicalMapping) {
    const MappingCase cases[] = {
        {{512, 9, 2, 80, 1, 0}, 0, 0, 0, 1},     {{512, 9, 2, 80, 1, 0}, 8, 0, 0, 9},
        {{512, 9, 2, 80, 1, 0}, 9, 0, 1, 1},     {{512, 9, 2, 80, 1, 0}, 18, 1, 0, 1},
        {{256, 16, 1, 70, 0, 0}, 15, 0, 0, 15},  {{256, 16, 1, 70, 0, 0}, 16, 1, 0, 0},
        {{256, 16, 1, 77, 0, 1}, 0, 1, 0, 0},    {{256, 16, 2, 77, 1, 1}, 33, 2, 0, 2},
        {{128, 26, 2, 77, 1, 0}, 52, 1, 0, 1},   {{512, 1, 1, 1024, 1, 0}, 255, 255, 0, 1},
        {{512, 1, 1, 1024, 1, 0}, 256, 256, 0, 1}, {{512, 2, 2, 1024, 0, 0}, 4 * 300 + 3, 300, 1, 1},
        {{512, 1, 1, 1024, 1, 0}, 1023, 1023, 0, 1},
    };
    set_track_cache(false);  // the addresses of single reads, not of their tracks
    for (const auto& c : cases) {
        reset_program_state();
        disk_geometry = c.geometry;
        run_state.drive = 0;
        auto drive = std::make_unique<RecordingDrive>();
        // The diskette layer takes ownership of the drive, so this plain pointer is good only
        // until the next reset or replacement.
        RecordingDrive* seen = drive.get();
        set_diskette_service(std::move(drive));
        uint8_t buffer[1024];
        EXPECT_EQ(read_sector(nullptr, c.sector, buffer), 0);
        ASSERT_EQ(seen->reads.size(), 1u);
        EXPECT_EQ(seen->reads[0], std::make_tuple(c.cylinder, c.head, c.id)) << "sector " << c.sector;
        PhysicalAddress at = map_logical_sector(c.sector);
        EXPECT_EQ(at.cylinder, c.cylinder & 0xFF);
        // Cylinder 1023 with id 1 packs to C0h + 1 = C1h.
        EXPECT_EQ(at.sector, (c.id + ((c.cylinder & 0x300) >> 2)) & 0xFF);
    }
    set_track_cache(true);
    reset_program_state();
}

TEST(Sectors, ImageReadsEveryLogicalSectorAtItsOffset) {
    test::TempDir dir;
    for (uint16_t size : {uint16_t{128}, uint16_t{256}, uint16_t{512}}) {
        reset_program_state();
        disk_geometry = {size, 8, 2, 3, 1, 1};  // first sector and track offset play no part
        // 8 sectors, 2 heads and 3 cylinders make 48 sectors, each filled with its own number,
        // which fits in a byte.
        std::vector<uint8_t> image(48u * size);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i / size);
        test::write_file("S.IMG", image);
        auto source = open_file("S.IMG", "rb");
        std::vector<uint8_t> buffer(size);
        for (uint32_t n = 0; n < 48; ++n) {
            ASSERT_EQ(read_sector(source.get(), n, buffer.data()), 0);
            EXPECT_EQ(buffer[0], n);
            EXPECT_EQ(buffer[size - 1], n);
        }
        std::vector<uint8_t> many(3u * size);
        EXPECT_EQ(read_sectors(source.get(), 10, 3, many.data()), 0);
        // Sectors 10, 11 and 12 were read, so the third block holds 12.
        EXPECT_EQ(many[2u * size], 12);
        // A run of no sectors succeeds.
        EXPECT_EQ(read_sectors(source.get(), 10, 0, many.data()), 0);
    }
}

// What the image lacks is the fill, never the bytes an earlier read left in the buffer.
TEST(Sectors, ReadPastTheEndIsTheFill) {
    test::TempDir dir;
    reset_program_state();
    disk_geometry = {512, 9, 2, 80, 1, 0};
    // Sector 0 is whole and sector 1 has only its first 100 bytes, 0 to 99.
    test::write_file("SHORT.IMG", std::string(512 + 100, 'x'));
    auto source = open_file("SHORT.IMG", "rb");
    std::vector<uint8_t> buffer(512, 'o');
    EXPECT_EQ(read_sector(source.get(), 1, buffer.data()), 0);
    EXPECT_EQ(buffer[99], 'x');
    EXPECT_EQ(buffer[100], SECTOR_FILL);
    EXPECT_EQ(buffer[511], SECTOR_FILL);
    // Fills the buffer with 'x' again, so that the read of sector 50, wholly past the end, has old
    // bytes to replace.
    EXPECT_EQ(read_sector(source.get(), 0, buffer.data()), 0);
    EXPECT_EQ(read_sector(source.get(), 50, buffer.data()), 0);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), SECTOR_FILL), 512);
    // A run of sectors: the whole one, the part, then nothing.
    std::vector<uint8_t> run(3 * 512, 'o');
    EXPECT_EQ(read_sectors(source.get(), 0, 3, run.data()), 0);
    EXPECT_EQ(run[511], 'x');
    EXPECT_EQ(run[512 + 99], 'x');
    EXPECT_EQ(std::count(run.begin() + 512 + 100, run.end(), SECTOR_FILL), 412 + 512);
}

}  // namespace
