/*
 * Checks flux decoding by round trip: known bytes are laid out as tracks of sectors, turned into
 * transition intervals with controlled disturbance, decoded, and compared with the layout they
 * came from. The layout is the expected answer, so a test that alters it does so before the flux
 * is made. The checksum is pinned separately against fixed values, since an error shared by writer
 * and decoder would pass a round trip. Blank-track noise goes in directly, with no layout behind
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include "flux_writer.h"
#include "platform/flux_decode.h"

namespace {

using test::FluxDisturbance;
using test::FluxTrackLayout;

// Converts nanoseconds to the whole ticks a capture holds. One tick count comes out per interval,
// in the same order, so the revolution starts are copied unchanged.
FluxTrack as_flux(const test::FluxRevs& revs, double tick_ns = 25.0) {
    FluxTrack flux;
    flux.tick_ns = tick_ns;
    // Rounds to the nearest tick, so an interval moves by at most half a tick: at 25 ns, 4010 ns
    // is 160.4 ticks and becomes 160.
    for (double ns : revs.intervals) flux.intervals.push_back(static_cast<uint32_t>(std::lround(ns / tick_ns)));
    flux.revolution_starts = revs.starts;
    return flux;
}

std::vector<uint8_t> sample_image(size_t size, uint32_t seed) {
    std::string s = test::pattern_bytes(size, seed);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The MFM checksum runs over the three A1 sync bytes before the mark, the FM one starts at the
// mark itself. The last value, 0xCDB4, is the state after the syncs alone, from which an MFM
// field's checksum continues.
TEST(FluxCrc, MatchesTheIbmCheckValues) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16_ccitt(digits, 9), 0x29B1);
    const uint8_t mfm_id[] = {0xA1, 0xA1, 0xA1, 0xFE, 0x00, 0x00, 0x01, 0x02};
    EXPECT_EQ(crc16_ccitt(mfm_id, sizeof mfm_id), 0xCA6F);
    const uint8_t fm_id[] = {0xFE, 0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(crc16_ccitt(fm_id, sizeof fm_id), 0xD2C3);
    const uint8_t a1[] = {0xA1, 0xA1, 0xA1};
    EXPECT_EQ(crc16_ccitt(a1, 3), 0xCDB4);
}

// The geometries of the catalogue's disks, a track of each side.
struct Geometry {
    const char* name;
    // A sector holds 128 << size_code bytes: code 0 is 128, 2 is 512, 6 is 8192.
    unsigned heads, per_track, size_code, first_id;
    bool fm;
    // Counted as for MFM even on FM rows; FM carries half as many data bits at the same figure, so
    // 250 here is 125 kbit/s of FM data.
    unsigned rate;
    double rpm;
    // The rates 500 and 1000 share a mode bit, so only the separate data_rate check tells the HD
    // and ED rows apart.
    uint8_t mode_bit;
};
const Geometry GEOMETRIES[] = {
    {"DD 5.25 360 KB", 2, 9, 2, 1, false, 250, 300, model_mode_bit(2, false)},
    {"DD in a 360 rpm drive", 2, 9, 2, 1, false, 300, 360, model_mode_bit(1, false)},
    {"HD 1.2 MB", 2, 15, 2, 1, false, 500, 360, model_mode_bit(0, false)},
    {"HD 1.44 MB", 2, 18, 2, 1, false, 500, 300, model_mode_bit(0, false)},
    {"ED 2.88 MB", 2, 36, 2, 1, false, 1000, 300, model_mode_bit(0, false)},
    {"8-inch FM 128", 1, 26, 0, 1, true, 500, 360, model_mode_bit(0, true)},
    {"8-inch MFM 256", 2, 26, 1, 1, false, 500, 360, model_mode_bit(0, false)},
    {"5.25 FM 256", 1, 10, 1, 0, true, 250, 300, model_mode_bit(2, true)},
    {"MFM 1024", 2, 5, 3, 1, false, 250, 300, model_mode_bit(2, false)},
    {"MFM 8192", 1, 1, 6, 1, false, 500, 300, model_mode_bit(0, false)},
};

TEST(FluxDecode, EveryGeometryComesBackWhole) {
    for (const Geometry& g : GEOMETRIES) {
        SCOPED_TRACE(g.name);
        // Shifting by 7 + size_code multiplies by the sector size: 9 sectors of code 2 give 9 << 9
        // = 4608 bytes.
        size_t track_bytes = static_cast<size_t>(g.per_track) << (7 + g.size_code);
        auto image = sample_image(track_bytes * 2 * g.heads, 7);
        auto tracks = test::tracks_of_image(image, 2, g.heads, g.per_track, g.size_code, g.first_id, g.fm, g.rate, g.rpm);
        FluxDisturbance dist;
        dist.jitter_ns = 40;
        dist.speed = 1.01;
        dist.wow = 0.01;
        for (const FluxTrackLayout& layout : tracks) {
            ModelTrack t = decode_flux_track(as_flux(test::track_flux(layout, 3, dist, layout.cylinder)), layout.cylinder,
                                             layout.head);
            // Equality, not a bit test: a track that also reported a second encoding or rate would
            // fail.
            EXPECT_EQ(t.modes, g.mode_bit);
            EXPECT_EQ(t.revolutions, 3);
            EXPECT_EQ(t.revolutions_decoded, 3);
            EXPECT_EQ(t.data_rate, g.rate);
            // Must stop the test on a mismatch, because the loop below indexes the layout by the
            // decoded count.
            ASSERT_EQ(t.sectors.size(), layout.sectors.size());
            for (size_t i = 0; i < t.sectors.size(); ++i) {
                EXPECT_EQ(t.sectors[i].id, layout.sectors[i].id);
                EXPECT_EQ(t.sectors[i].cylinder, layout.cylinder);
                EXPECT_EQ(t.sectors[i].size_code, g.size_code);
                EXPECT_EQ(t.sectors[i].status, ModelSectorStatus::good) << "sector " << i;
                EXPECT_EQ(t.sectors[i].data, layout.sectors[i].data) << "sector " << i;
            }
        }
    }
}

}  // namespace

namespace {

// One cylinder and one head give a single track, hence [0]. It is returned by value, so a test may
// change its copy.
FluxTrackLayout dd_track() {
    auto image = sample_image(9 * 512, 3);
    return test::tracks_of_image(image, 1, 1, 9, 2, 1, false, 250)[0];
}

// A sector written wrong in some revolutions: the first copy whose CRC holds wins; with
// none, the bytes most revolutions agree on, as a data error.
TEST(FluxDecode, RevolutionsMergePerSector) {
    struct Case {
        const char* name;
        // Each entry is revolution, sector index from 0, byte offset and the bits flipped there.
        std::vector<test::FluxDamage> damage;
        ModelSectorStatus status;
        size_t wrong_byte;  // where the merged copy differs from the written one, or npos
        uint8_t decoded;    // revolutions with a sector read whole
    };
    const size_t none = std::string::npos;
    const Case cases[] = {
        {"first revolution bad", {{0, 4, 10, 0x01}}, ModelSectorStatus::good, none, 3},
        {"two of three bad", {{0, 4, 10, 0x01}, {2, 4, 11, 0x80}}, ModelSectorStatus::good, none, 3},
        {"all bad, two agree", {{0, 4, 20, 0x10}, {1, 4, 30, 0x04}, {2, 4, 20, 0x10}}, ModelSectorStatus::data_error,
         20, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FluxTrackLayout layout = dd_track();
        FluxDisturbance dist;
        dist.jitter_ns = 50;
        dist.damage = c.damage;
        ModelTrack t = decode_flux_track(as_flux(test::track_flux(layout, 3, dist, 0)), 0, 0);
        ASSERT_EQ(t.sectors.size(), 9u);
        // Still 3 when sector 4 is bad throughout, because the other eight sectors read whole in
        // each revolution.
        EXPECT_EQ(t.revolutions_decoded, c.decoded);
        for (size_t i = 0; i < 9; ++i) {
            const ModelSector& s = t.sectors[i];
            std::vector<uint8_t> expected = layout.sectors[i].data;
            // In the last case byte 20 is flipped in revolutions 0 and 2, so the wrong value wins
            // two to one; byte 30 is flipped only in revolution 1 and is outvoted. The merged copy
            // therefore differs at byte 20 alone, by the mask 0x10.
            if (i == 4 && c.wrong_byte != none) expected[c.wrong_byte] ^= 0x10;
            EXPECT_EQ(s.status, i == 4 ? c.status : ModelSectorStatus::good) << "sector " << i;
            EXPECT_EQ(s.data, expected) << "sector " << i;
        }
    }
}

// Jitter of a tenth of a cell on every transition, with a speed error and wow: a 1.44 MB
// disk's tracks still read whole in three revolutions.
TEST(FluxDecode, NoisyHighDensityTracksReadWhole) {
    // Two cylinders of two heads make the four tracks.
    auto image = sample_image(4 * 18 * 512, 12);
    auto tracks = test::tracks_of_image(image, 2, 2, 18, 2, 1, false, 500);
    FluxDisturbance dist;
    dist.jitter_ns = 100;
    dist.speed = 1.01;
    dist.wow = 0.01;
    for (const FluxTrackLayout& layout : tracks) {
        // The last argument runs from 0 to 3, a different value for each track.
        ModelTrack t = decode_flux_track(as_flux(test::track_flux(layout, 3, dist, layout.cylinder * 2u + layout.head)),
                                         layout.cylinder, layout.head);
        ASSERT_EQ(t.sectors.size(), 18u);
        for (size_t i = 0; i < 18; ++i) {
            EXPECT_EQ(t.sectors[i].status, ModelSectorStatus::good) << "track " << static_cast<int>(layout.cylinder) << " sector " << i;
            EXPECT_EQ(t.sectors[i].data, layout.sectors[i].data);
        }
    }
}

// A deleted mark changes the status but must not cost the data, which is compared as for an
// ordinary sector.
TEST(FluxDecode, DeletedDataAndBlankTracks) {
    FluxTrackLayout layout = dd_track();
    layout.sectors[2].deleted = true;
    ModelTrack t = decode_flux_track(as_flux(test::track_flux(layout, 2, {}, 0)), 0, 0);
    ASSERT_EQ(t.sectors.size(), 9u);
    EXPECT_EQ(t.sectors[2].status, ModelSectorStatus::deleted);
    EXPECT_EQ(t.sectors[2].data, layout.sectors[2].data);

    // Noise of a blank track: no sector, no mode, and no crash.
    FluxTrack noise;
    // A fixed seed makes the noise the same on each run, so a failure can be repeated.
    uint32_t x = 12345;
    for (int i = 0; i < 40000; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes the upper half of x, as the low bits of such a generator repeat quickly; the
        // intervals range from 40 to 439 ticks.
        noise.intervals.push_back(40 + (x >> 16) % 400);
    }
    // A single revolution, beginning at the first interval.
    noise.revolution_starts = {0};
    ModelTrack blank = decode_flux_track(noise, 1, 0);
    EXPECT_TRUE(blank.sectors.empty());
    EXPECT_EQ(blank.modes, 0);
    EXPECT_EQ(blank.revolutions_decoded, 0);
}

}  // namespace
