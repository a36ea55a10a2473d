/*
 * Builds small disks with known contents, reads them back as containers, plain images or floppies,
 * and compares the result with the bytes they were built from. The first test calls the service
 * returned by open_container_image sector by sector; the others run the whole program through
 * run_flox, whose second argument holds the answers to its prompts. File names are relative, so a
 * TempDir has to exist before anything is written. The last two tests turn to the drive itself:
 * first with no device to open, then with a fake one that logs how it is driven.
 */
#include <gtest/gtest.h>

#include "disk/bios_diskette.h"
#include "disk/sectors.h"
#include "fake_drive.h"
#include "imd_writer.h"
#include "platform/libdsk_drive.h"
#include "core/run_state.h"
#include "shell/run_loop.h"
#include "support.h"

using test::ImdMode;
using test::ImdSector;
using test::ImdWriter;
using test::run_flox;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A plain image turned into an ImageDisk container by libdsk's own tool.
bool make_imd(const std::string& plain, const std::string& format, const std::string& imd) {
    // Success is judged by the exit status alone, since the tool's output is discarded. Tests that
    // need this check for dsktrans first and skip without it.
    return test::shell("dsktrans -itype raw -format " + format + " -otype imd " + plain + " " + imd +
                       " >/dev/null 2>&1") == 0;
}

// Reads one sector and returns the status of the transfer. The buffer is sized from the requested
// size code, not from what the track holds: code 2 gives 128 << 2 = 512 bytes. A state of 0 leaves
// the data rate open.
uint8_t read_at(DisketteService& s, int code, uint8_t state, int cylinder, int head, int id, std::vector<uint8_t>& out) {
    DriveFormat format{};
    format.table.bytes[3] = static_cast<uint8_t>(code);
    format.table.bytes[4] = 26;
    format.media_state = state;
    out.assign(static_cast<size_t>(128) << code, 0);
    // The head comes before the cylinder in this call, the reverse of this helper's own
    // parameters.
    return s.transfer(format, BIOS_READ, 0, static_cast<uint8_t>(head), static_cast<uint8_t>(cylinder),
                      static_cast<uint8_t>(id), 1, out.data());
}

// Cylinder c holds four sectors of size code c, so one small container covers FM and MFM and four
// sector sizes.
TEST(Container, WrittenImdReadsBackAsTheControllerWouldSeeIt) {
    test::TempDir dir;
    reset_program_state();
    ImdWriter w;
    const int sizes[] = {128, 256, 512, 1024};
    for (int c = 0; c < 4; ++c) {
        auto code = static_cast<uint8_t>(c);
        test::ImdTrack t{c == 0 ? ImdMode::fm500 : ImdMode::mfm500, static_cast<uint8_t>(c), 0, code, {}};
        // The fill byte names its sector: id 1 on cylinder 2 holds 16 * 2 + 1 = 33, so a read from
        // the wrong place shows at once.
        for (int id = 0; id < 4; ++id)
            t.sectors.push_back({static_cast<uint8_t>(id), std::vector<uint8_t>(static_cast<size_t>(sizes[c]),
                                                                               static_cast<uint8_t>(16 * c + id))});
        w.tracks.push_back(t);
    }
    // Only ids 2 and 3 are damaged, because the loop below still needs ids 0 and 1 of this
    // cylinder to read well.
    w.set_kind(1, 0, 2, ImdSector::Kind::bad_crc);
    w.set_kind(1, 0, 3, ImdSector::Kind::unavailable);
    w.write("T.IMD");
    auto s = open_container_image("T.IMD");
    ASSERT_TRUE(s);
    std::vector<uint8_t> b;
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(read_at(*s, c, 0, c, 0, 1, b), DISK_OK) << c;  // the rate is found
        EXPECT_EQ(b[0], 16 * c + 1);
        // First and last byte together show that the sector was delivered in its full length.
        EXPECT_EQ(b.back(), 16 * c + 1);
        EXPECT_EQ(read_at(*s, c, 0x15, c, 0, 0, b), DISK_OK) << c;  // 500 kbit/s forced
        EXPECT_NE(read_at(*s, c, 0x55, c, 0, 0, b), DISK_OK) << c;  // 300 kbit/s forced
        // The rate is the right one here, so the size code alone makes the read fail. The modulo
        // keeps it in 0 to 3: cylinder 3 is asked for with code 0.
        EXPECT_NE(read_at(*s, (c + 1) % 4, 0x15, c, 0, 0, b), DISK_OK) << c;  // wrong size code
    }
    // Three kinds of failure stay distinct: data with a bad checksum, an id that is recorded
    // without data, and an id the track does not have.
    EXPECT_EQ(read_at(*s, 1, 0, 1, 0, 2, b), DISK_CRC_ERROR);
    EXPECT_EQ(read_at(*s, 1, 0, 1, 0, 3, b), DISK_SECTOR_NOT_FOUND);
    EXPECT_EQ(read_at(*s, 1, 0, 1, 0, 9, b), DISK_ADDRESS_MARK);
    EXPECT_EQ(read_at(*s, 1, 0, 1, 1, 0, b), DISK_ADDRESS_MARK);   // no head 1
    EXPECT_EQ(read_at(*s, 1, 0, 40, 0, 0, b), DISK_ADDRESS_MARK);  // beyond the disk
    // A plain image is no container.
    test::write_file("P.IMG", std::string(737280, '\x5A'));
    EXPECT_FALSE(open_container_image("P.IMG"));
    // A directory and a missing file must give a null service as well, not an error that ends the
    // program.
    EXPECT_FALSE(open_container_image("."));
    EXPECT_FALSE(open_container_image("MISSING.IMD"));
}

struct RawCase {
    const char* format;  // dsktrans's name of the layout
    const char* entry;
    // Bytes in the plain image: 80 cylinders * 2 heads * 9 sectors * 512 = 737280, and twice that
    // with 18 sectors.
    size_t size;
};

TEST(Container, RawCopyOfAContainerIsThePlainImage) {
    if (!test::have_tool("dsktrans")) GTEST_SKIP() << "dsktrans missing";
    for (const RawCase& c : {RawCase{"pcw720", "520", 737280}, RawCase{"pcw1440", "521", 1474560}}) {
        // A new directory for each layout, as the file count at the end of the loop would
        // otherwise include the previous round.
        test::TempDir dir;
        std::string plain = test::pattern_bytes(c.size, 7);
        test::write_file("PLAIN.IMG", plain);
        ASSERT_TRUE(make_imd("PLAIN.IMG", c.format, "DISK.IMD"));
        std::string container = test::read_file("DISK.IMD");
        auto r = run_flox({"--image=DISK.IMD", std::string("--format=") + c.entry}, "COPY.IMG\n");
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find("Fichier de destination : "), std::string::npos);
        EXPECT_TRUE(test::read_file("COPY.IMG") == plain) << c.format;
        // The user's container is neither changed nor deleted, and no work file stays.
        EXPECT_TRUE(test::read_file("DISK.IMD") == container);
        // The three are PLAIN.IMG, DISK.IMD and COPY.IMG.
        EXPECT_EQ(test::files_in(dir.path()).size(), 3u);
    }
}

TEST(Container, RawCopyKeepsEverySectorThatReads) {
    test::TempDir dir;
    std::string plain = test::pattern_bytes(737280, 3);
    ImdWriter w;
    w.add_plain(bytes_of(plain), 512, 9, 2, 80, 1, ImdMode::mfm250);
    w.remove_track(5, 1);                           // not on the disk
    w.remove_sector(7, 0, 4);                       // fails the track read, not its neighbours
    w.set_kind(7, 0, 6, ImdSector::Kind::unavailable);
    w.set_kind(9, 1, 9, ImdSector::Kind::bad_crc);  // delivers its bytes
    w.write("BAD.IMD");
    auto r = run_flox({"A:", "/520", "/F:BAD.IMD"}, "COPY.IMG\n");
    EXPECT_EQ(r.code, 0) << r.output;
    std::string copy = test::read_file("COPY.IMG");
    ASSERT_EQ(copy.size(), plain.size());
    std::string expected = plain;
    // A track is 9 * 512 = 4608 bytes and heads alternate, so cylinder 5 head 1 is track 11 and
    // begins at byte 50688.
    expected.replace((5 * 2 + 1) * 4608, 4608, std::string(4608, '\xFF'));
    // Ids start at 1, hence id - 1: sector 4 of cylinder 7 begins at 64512 + 1536 = 66048. The
    // bad_crc sector on cylinder 9 gets no fill here because its bytes must arrive unchanged.
    for (size_t id : {4, 6}) expected.replace(7 * 2 * 4608 + (id - 1) * 512, 512, std::string(512, '\xFF'));
    EXPECT_TRUE(copy == expected);
    // The track that is not there is one track, though it was read again sector by sector.
    EXPECT_NE(r.output.find("Damaged: COPY.IMG, 1 track and 2 sectors unreadable, 1 sector with a data error"),
              std::string::npos)
        << r.output;
    std::string report = test::read_file("FLOX-DAMAGE.TXT");
    for (const char* address : {"cylinder 5 head 1 whole track (status", "cylinder 7 head 0 sector 4 (status",
                                "cylinder 7 head 0 sector 6 (status", "cylinder 9 head 1 sector 9 (data error)"})
        EXPECT_NE(report.find(address), std::string::npos) << address << "\n" << report;
    // Sector 5 lies between the two lost ones, so blaming it would mean that damage spreads to
    // neighbours.
    EXPECT_EQ(report.find("cylinder 7 head 0 sector 5"), std::string::npos) << report;
}

TEST(Container, MsdosFilesFromAContainerEqualThoseFromThePlainImage) {
    if (!test::have_tool("dsktrans") || !test::have_tool("mformat")) GTEST_SKIP() << "tools missing";
    test::TempDir dir;
    test::write_file("ONE.TXT", test::pattern_bytes(3000, 1));
    test::write_file("TWO.BIN", test::pattern_bytes(40000, 2));
    // An empty file has no data to read, yet it must still be created on output.
    test::write_file("EMPTY.DAT", std::string());
    ASSERT_EQ(test::shell("mformat -i DOS.IMG -C -f 720 :: && mcopy -i DOS.IMG ONE.TXT TWO.BIN EMPTY.DAT ::"), 0);
    ASSERT_TRUE(make_imd("DOS.IMG", "pcw720", "DOS.IMD"));
    std::filesystem::create_directory("plain");
    std::filesystem::create_directory("imd");
    auto a = run_flox({"--image=DOS.IMG", "--format=515", "--output=plain"});
    auto b = run_flox({"--image=DOS.IMD", "--format=515", "--output=imd"});
    EXPECT_EQ(a.code, 0) << a.output;
    EXPECT_EQ(b.code, 0) << b.output;
    auto from_plain = test::files_in(dir.path() / "plain");
    // The plain run is checked against the source first; otherwise two equally wrong or empty
    // results would pass the comparison below.
    EXPECT_EQ(from_plain.size(), 3u);
    EXPECT_EQ(from_plain["TWO.BIN"], test::read_file("TWO.BIN"));
    EXPECT_TRUE(test::files_in(dir.path() / "imd") == from_plain);
}

TEST(Container, RawCopyOfAPlainImageSaysWhatItReads) {
    test::TempDir dir;
    test::write_file("PLAIN.IMG", std::string(368640, '\0'));
    auto r = run_flox({"--image=PLAIN.IMG", "--format=517"}, "COPY.IMG\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("Raw copies read a floppy disk or a container image"), std::string::npos);
    // The file name was waiting on the input, so a copy that went ahead would have left this file.
    EXPECT_FALSE(std::filesystem::exists("COPY.IMG"));
}

// Holds only on a machine where /dev/fd0 and /dev/fd1 cannot be opened. A: stands for the first,
// B: for the second.
TEST(Drive, NoFloppyDeviceEndsWithAClearMessage) {
    test::TempDir dir;
    for (const char* entry : {"/516", "/520", "/518"}) {
        auto r = run_flox({"A:", entry}, "COPY.IMG\n");
        EXPECT_EQ(r.code, 1) << entry;
        EXPECT_NE(r.output.find("Cannot open the floppy drive /dev/fd0"), std::string::npos) << r.output;
        // Before anything is asked for or written.
        EXPECT_EQ(r.output.find("Fichier de destination"), std::string::npos) << entry;
    }
    auto r = run_flox({"B:", "/515"});
    EXPECT_NE(r.output.find("Cannot open the floppy drive /dev/fd1"), std::string::npos);
    EXPECT_TRUE(test::files_in(dir.path()).empty());
}

// Records the media state in force at each read.
class StateDrive : public test::FakeDrive {
public:
    std::vector<uint8_t> states;
    uint8_t transfer(const DriveFormat& format, uint8_t function, uint8_t drive, uint8_t head, uint8_t cylinder,
                     uint8_t sector, uint8_t count, uint8_t* buffer) override {
        // Logged before the call is passed on, so a transfer that fails is recorded too, whatever
        // its function.
        states.push_back(format.media_state);
        return FakeDrive::transfer(format, function, drive, head, cylinder, sector, count, buffer);
    }
};

TEST(Drive, The800KCopyAsksForTheDriveBeforeForcingItsState) {
    test::TempDir dir;
    std::string plain = test::pattern_bytes(737280, 9);
    auto owned = std::make_unique<StateDrive>();
    // The reference is taken before ownership moves to the service, and is valid only while that
    // drive stays installed.
    StateDrive& drive = *owned;
    drive.load_image(bytes_of(plain), 512, 9, 2, 1);
    set_diskette_service(std::move(owned));
    // No drive is named on the command line, so the first input line answers the question for it
    // and the second names the copy.
    auto r = run_flox({"/518"}, "A\nCOPY.IMG\n");
    EXPECT_EQ(r.code, 0) << r.output;
    auto asked = r.output.find("Type the letter for the drive (A or B).");
    auto handling = r.output.find("Handling the floppy disk...");
    ASSERT_NE(asked, std::string::npos);
    EXPECT_LT(asked, handling);
    EXPECT_TRUE(test::read_file("COPY.IMG") == plain);
    // Without this, the loop below would pass even if nothing had been read.
    ASSERT_FALSE(drive.states.empty());
    for (uint8_t s : drive.states) EXPECT_EQ(s, 0x55);
    EXPECT_EQ(media_state_byte[0], 0);  // put back at exit
}

}  // namespace
