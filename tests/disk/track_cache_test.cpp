// Reading at the speed of the disk: sector reads of a track side become one request for
// the whole side, kept until the disk may have changed, on a drive that turns.
#include <gtest/gtest.h>

#include <sstream>

#include "core/report.h"
#include "core/run_state.h"
#include "disk/bios_diskette.h"
#include "disk/sectors.h"
#include "disk/track_cache.h"
#include "fake_drive.h"
#include "shell/messages.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

class TrackCache : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        disk_geometry = {512, 18, 2, 80, 1, 0};
        run_state.drive = 0;
        fill_parameter_table();
        drive = &test::install_simulated_drive();
        image = test::pattern_bytes(1474560, 4);
        drive->load_image({image.begin(), image.end()}, 512, 18, 2, 1);
    }
    void TearDown() override {
        reset_program_state();
        set_diskette_service(nullptr);  // the next test starts without this drive
    }
    std::string sector(uint32_t n) { return image.substr(n * 512, 512); }
    std::string read(uint32_t n) {
        std::string got(512, '\0');
        EXPECT_EQ(read_sector(nullptr, n, reinterpret_cast<uint8_t*>(got.data())), 0);
        return got;
    }
    test::SimulatedDrive* drive = nullptr;
    std::string image;
};

TEST_F(TrackCache, SectorReadsOfATrackSideAreOneRequest) {
    drive->reads_ids = false;  // from the first sector, in one request
    for (uint32_t n = 0; n < 36; ++n) EXPECT_TRUE(read(n) == sector(n)) << n;
    EXPECT_EQ(drive->requests, 2);
    // In any order, and again: the sides are kept.
    for (uint32_t n : {35u, 3u, 20u, 0u}) EXPECT_TRUE(read(n) == sector(n)) << n;
    EXPECT_EQ(drive->requests, 2);
    std::vector<uint8_t> run(18 * 512);
    EXPECT_EQ(read_sectors(nullptr, 36, 18, run.data()), 0);
    EXPECT_TRUE(std::string(run.begin(), run.end()) == image.substr(36 * 512, 18 * 512));
    EXPECT_EQ(drive->requests, 3);
}

TEST_F(TrackCache, SectorBySectorTakesARevolutionEachWithoutIt) {
    set_track_cache(false);
    for (uint32_t n = 0; n < 18; ++n) read(n);
    const double uncached = drive->revolutions();
    set_track_cache(true);
    drive->now = 0;
    for (uint32_t n = 18; n < 36; ++n) read(n);
    EXPECT_GT(uncached, 15.0);  // each request comes after its sector has begun to pass
    EXPECT_LT(drive->revolutions(), 2.0) << drive->requests << " " << drive->now;
}

TEST_F(TrackCache, AnotherDiskMayBeInTheDriveAfterAnyQuestion) {
    EXPECT_TRUE(read(5) == sector(5));
    drive->put(0, 0, 6, std::vector<uint8_t>(512, 0x42));  // the user puts in another disk
    EXPECT_TRUE(read(5) == sector(5));                     // nothing asked: the same disk
    std::istringstream in("\n");
    std::ostringstream out;
    set_plain_streams(&in, &out);
    read_key();
    set_plain_streams(nullptr, nullptr);
    EXPECT_TRUE(read(5) == std::string(512, '\x42'));
    drive->put(0, 0, 6, std::vector<uint8_t>(512, 0x43));
    wait_for_disk(0);
    EXPECT_TRUE(read(5) == std::string(512, '\x43'));
}

TEST_F(TrackCache, ATrackSideThatDoesNotReadWholeIsReadAsAskedWithItsStatuses) {
    drive->put(3, 1, 7, std::vector<uint8_t>(512, 0x11), DISK_CRC_ERROR);
    const uint32_t bad = (3 * 2 + 1) * 18 + 6;
    for (uint32_t n = bad - 6; n < bad + 12; ++n) {
        std::string got(512, '\0');
        uint16_t status = read_sector(nullptr, n, reinterpret_cast<uint8_t*>(got.data()));
        EXPECT_EQ(status, n == bad ? DISK_CRC_ERROR : 0) << n;
        EXPECT_TRUE(got == (n == bad ? std::string(512, '\x11') : sector(n))) << n;
    }
    // One failed track read, then each sector asked for: the bad one with its retries.
    EXPECT_GE(drive->requests, 1 + 18);
    const int requests = drive->requests;
    read(bad + 1);
    EXPECT_EQ(drive->requests, requests + 1);  // not tried as a track again
}

TEST_F(TrackCache, ATrackSideIsReadFromWhereTheDiskIs) {
    // Half a revolution past the first sector, with a drive that says which sector comes next.
    drive->now = 0.1;
    for (uint32_t n = 0; n < 18; ++n) EXPECT_TRUE(read(n) == sector(n)) << n;
    EXPECT_EQ(drive->requests, 3);  // which sector comes, from the next to the last, then the rest
    EXPECT_LT(drive->revolutions() - 0.5, 1.15);
}

TEST_F(TrackCache, CopiesOfADiskReadInTrackOrderTakeLittleMoreThanARevolutionATrackSide) {
    test::TempDir dir;
    auto r = test::run_flox({"A:", "/521"}, "COPY.IMG\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(test::read_file("COPY.IMG") == image);
    EXPECT_EQ(drive->sides.size(), 160u);
    EXPECT_LE(drive->revolutions() / 160, 1.25);
    // A track with a data error: its copy is still the disk's bytes, with the status kept.
    reset_program_state();
    drive = &test::install_simulated_drive();
    drive->load_image({image.begin(), image.end()}, 512, 18, 2, 1);
    drive->sectors[{40, 1, 9}].status = DISK_CRC_ERROR;
    r = test::run_flox({"A:", "/521"}, "COPY2.IMG\n");
    EXPECT_TRUE(test::read_file("COPY2.IMG") == image);
    EXPECT_NE(r.output.find("Damaged: COPY2.IMG, 1 sector with a data error"), std::string::npos) << r.output;
}

}  // namespace
