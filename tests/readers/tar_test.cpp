// Unix tar volumes, end to end: GNU tar writes the archives, the image is the archive padded
// to the disk, the extracted files are compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_drive.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Headers and member data take whole blocks of this size, so 300000 bytes of data fill 586 blocks.
constexpr size_t BLOCK = 512;

struct Member {
    std::string name;  // as given to tar; a trailing slash makes a directory
    size_t size;
};

struct TarEntry {
    const char* format;  // table and entry
    size_t disk_sectors;
};

const TarEntry TAR_ENTRIES[] = {{"120", 1440}, {"121", 2400}, {"318", 1440}, {"319", 2880}};

// The output name: the letters and digits of the first 44 name bytes, then ".tar".
std::string tar_name(const std::string& member) {
    std::string name;
    // The limit counts name bytes before the filter, dropped characters included. For the long
    // name in ordinary_members() the 44th byte is the "l" of "long_file", so the result ends in
    // "andal.tar".
    for (size_t i = 0; i < member.size() && i < 44; ++i) {
        char c = member[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
    }
    return name + ".tar";
}

// The seed is the member's index plus one, as gnu_tar() numbers them. A test that passes the same
// number gets the archived bytes again without keeping them.
std::string member_data(const Member& m, uint32_t seed) { return test::pattern_bytes(m.size, seed); }

// Lays the members out under in/, has GNU tar write them (in this order) into in/ARCHIVE.TAR,
// and returns the archive's bytes.
std::string gnu_tar(const std::vector<Member>& members, const std::string& tar_format) {
    fs::create_directories("in/root");
    std::string names;
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        fs::path p = fs::path("in/root") / m.name;
        // A member's name must not be empty, because back() is taken of it.
        if (m.name.back() == '/') {
            fs::create_directories(p);
        } else {
            fs::create_directories(p.parent_path());
            test::write_file(p, member_data(m, static_cast<uint32_t>(i + 1)));
        }
        // The quotes keep the shell from splitting a name at a space; a name that holds a single
        // quote itself would break the command.
        names += " '" + m.name + "'";
    }
    // With --no-recursion a directory gives a header and nothing else. Without it "docs/" would
    // bring in docs/large.doc, which is also listed by itself and would then be archived twice.
    int status = test::shell("tar --format=" + tar_format + " --no-recursion -cf in/ARCHIVE.TAR -C in/root" + names);
    EXPECT_EQ(status, 0);
    return test::read_file("in/ARCHIVE.TAR");
}

// EXPECT_LE records a failure but does not stop, so data longer than size is cut by the resize.
std::string padded(std::string data, size_t size) {
    EXPECT_LE(data.size(), size);
    data.resize(size, '\0');
    return data;
}

// A header with a name at byte 0 and a size field at byte 124, and zeros elsewhere, the checksum
// included. The tests below expect members from such headers all the same. The size text is copied
// as given, so a case can supply a field that is short, too large or not octal.
std::string block_header(const std::string& name, const std::string& size_field) {
    std::string h(BLOCK, '\0');
    h.replace(0, name.size(), name);
    h.replace(124, size_field.size(), size_field);
    return h;
}

// The sizes lie around the block edge: nothing, part of a block, exactly one block, and one block
// with a remainder. The directory stands before the file inside it, and the last name is longer
// than the 44 bytes that tar_name() looks at.
std::vector<Member> ordinary_members() {
    return {
        {"empty", 0},
        {"hundred.txt", 100},
        {"block.bin", 512},
        {"thousand.dat", 1000},
        {"docs/", 0},
        {"docs/large.doc", 300000},
        {"src/main.c", 2000},
        {"a_rather_long_directory_name_to_test/and_a_long_file_name.text", 777},
    };
}

TEST(UnixTar, GnuTarArchivesComeOutWholeOnEveryEntry) {
    for (const auto& entry : TAR_ENTRIES) {
        for (const char* tar_format : {"ustar", "v7"}) {
            SCOPED_TRACE(std::string(entry.format) + " " + tar_format);
            test::TempDir dir;
            auto members = ordinary_members();
            // Headers and data take 604 blocks, which fits the smallest disk of 1440 sectors. The
            // image goes under in/, apart from the extracted files that are compared below.
            test::write_file("in/DISK.IMG", padded(gnu_tar(members, tar_format), entry.disk_sectors * BLOCK));
            auto r = test::run_flox({"--image=in/DISK.IMG", std::string("--format=") + entry.format});
            EXPECT_EQ(r.code, 0) << r.output;
            std::map<std::string, std::string> expected;
            for (size_t i = 0; i < members.size(); ++i) {
                const Member& m = members[i];
                // A directory member is expected as an empty file, so "docs/" gives "docs.tar".
                expected[tar_name(m.name)] = m.name.back() == '/' ? "" : member_data(m, static_cast<uint32_t>(i + 1));
            }
            EXPECT_EQ(test::files_in(dir.path()), expected);
            EXPECT_NE(r.output.find("srcmainc.tar"), std::string::npos);
            EXPECT_NE(r.output.find("aratherlongdirectorynametotestandal.tar"), std::string::npos);
        }
    }
}

TEST(UnixTar, MembersKeepTheirModificationTime) {
    test::TempDir dir;
    fs::create_directories("in/root");
    test::write_file("in/root/old.txt", "written long ago");
    ASSERT_EQ(test::shell("tar --format=ustar --mtime=@668946030 -cf in/ARCHIVE.TAR -C in/root old.txt"), 0);
    test::write_file("in/DISK.IMG", padded(test::read_file("in/ARCHIVE.TAR"), 1440 * BLOCK));
    auto r = test::run_flox({"--image=in/DISK.IMG", "--format=120"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file("oldtxt.tar"), "written long ago");
    // The file clock may count from another epoch than the system clock, so the Unix time is
    // converted to the file clock before the two are compared.
    EXPECT_EQ(fs::last_write_time("oldtxt.tar").time_since_epoch(),
              fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(668946030))
                  .time_since_epoch());
}

TEST(UnixTar, NamesThatReduceAlikeAreBothKept) {
    test::TempDir dir;
    std::vector<Member> members = {{"a.b", 10}, {"ab", 20}, {"xxxxxxup", 30}};
    test::write_file("in/DISK.IMG", padded(gnu_tar(members, "ustar"), 1440 * BLOCK));
    // tar itself refuses "../" members; put the climbing name into the third header by hand.
    std::string image = test::read_file("in/DISK.IMG");
    // Each of the first two members takes a header and one data block, so the third header is
    // block 4. The new name has the same 8 bytes as "xxxxxxup" and the image keeps its length, but
    // the header's checksum no longer matches; the member is expected nevertheless.
    image.replace(4 * BLOCK, 8, std::string("../../up"));
    test::write_file("in/DISK.IMG", image);
    auto r = test::run_flox({"--image=in/DISK.IMG", "--format=318"});
    EXPECT_EQ(r.code, 0);
    auto files = test::files_in(dir.path());
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files["ab.tar"], member_data(members[0], 1));
    // Both "a.b" and "ab" reduce to "ab.tar"; the later one gets a number as its extension instead
    // of overwriting the first.
    EXPECT_EQ(files["ab.001"], member_data(members[1], 2));
    EXPECT_EQ(files["up.tar"], member_data(members[2], 3));
}

// Two disks: the archive is cut at the disk boundary and the second disk goes on at block 0.
struct SplitArchive {
    std::vector<Member> members = {{"first.bin", 300000}, {"across.bin", 600000}, {"after.txt", 1234}};
    std::string disk1, disk2;
    // The files are written to relative paths, so a test makes its TempDir before this object. The
    // second member's data starts at block 588: 852 of its 1172 blocks are on the first disk and
    // 320 on the second, where the header of "after.txt" follows at block 320.
    SplitArchive() {
        std::string archive = padded(gnu_tar(members, "ustar"), 2 * 1440 * BLOCK);
        disk1 = archive.substr(0, 1440 * BLOCK);
        disk2 = archive.substr(1440 * BLOCK);
        test::write_file("in/DISK1.IMG", disk1);
        test::write_file("in/DISK2.IMG", disk2);
    }
};

TEST(UnixTar, AnArchiveOverTwoDisksGoesOnWithTheNextImage) {
    test::TempDir dir;
    SplitArchive split;
    // The second argument is what the program reads as typed input, here the answer to the prompt
    // for the next image.
    auto r = test::run_flox({"--image=in/DISK1.IMG", "--format=318"}, "in/DISK2.IMG\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Put next floppy in the drive.\nFichier d'origine      : "), std::string::npos);
    auto files = test::files_in(dir.path());
    ASSERT_EQ(files.size(), 3u);
    for (size_t i = 0; i < split.members.size(); ++i)
        EXPECT_EQ(files[tar_name(split.members[i].name)], member_data(split.members[i], static_cast<uint32_t>(i + 1)));
}

TEST(UnixTar, NoNextImageEndsTheMemberWithWhatWasRead) {
    for (const char* input : {"", "\n"}) {  // end of input, or an empty name
        test::TempDir dir;
        SplitArchive split;
        auto r = test::run_flox({"--image=in/DISK1.IMG", "--format=318"}, input);
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.output.find("No next disk: the member ends with the data read."), std::string::npos);
        auto files = test::files_in(dir.path());
        // The third member is missing because its header lies on the second disk.
        ASSERT_EQ(files.size(), 2u);
        std::string across = member_data(split.members[1], 2);
        // Its data on the first disk: after the first member's header and 586 blocks, and its own header.
        size_t on_disk1 = (1440 - 1 - 586 - 1) * BLOCK;
        // That is 852 blocks, or 436224 of the member's 600000 bytes.
        EXPECT_EQ(files["acrossbin.tar"], across.substr(0, on_disk1));
    }
}

TEST(UnixTar, InTheDriveTheNextDiskIsReadAfterAKey) {
    test::TempDir dir;
    auto& drive = test::install_fake_drive();
    // One member of 1449 blocks: 1439 on this disk, then 10 from block 0 of the disk in the
    // drive (here the same disk again); block 10 is zero and ends the archive.
    std::string disk = block_header("big", "00002651000 ") + test::pattern_bytes(1439 * BLOCK, 7);
    // Block 10 is also part of the member's data on the first pass. It is cleared before the disk
    // is loaded and before the expected bytes are taken from it, so both hold the same zeros.
    disk.replace(10 * BLOCK, BLOCK, std::string(BLOCK, '\0'));
    drive.load_image(std::vector<uint8_t>(disk.begin(), disk.end()), 512, 9, 2, 1);
    auto r = test::run_flox({"A:", "/318"}, "\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Put next floppy in the drive.\nHit a key..."), std::string::npos);
    auto files = test::files_in(dir.path());
    ASSERT_EQ(files.size(), 1u);
    // The 1439 blocks after the header and then blocks 0 to 9, the header block now counting as
    // data: 1449 blocks, which is octal 2651000 bytes.
    EXPECT_EQ(files["big.tar"], disk.substr(BLOCK) + disk.substr(0, 10 * BLOCK));

    // Esc (end of input) at the prompt: the member keeps what this disk held.
    fs::remove("big.tar");
    // With the earlier output removed, this run can use the plain name again and does not have to
    // fall back on a numbered one.
    r = test::run_flox({"A:", "/318"}, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("No next disk"), std::string::npos);
    EXPECT_EQ(test::read_file("big.tar"), disk.substr(BLOCK));
}

struct CorruptCase {
    const char* what;
    std::string image;
    std::map<std::string, std::string> expected;
    // Text that must occur in the program's output; null where no message is checked.
    const char* message;
};

TEST(UnixTar, CorruptArchivesEndCleanly) {
    const std::string data = test::pattern_bytes(1439 * BLOCK, 3);
    const std::string full_disk = block_header("full", "00002637000 ") + data;  // 1439 blocks exactly
    // Size fields are octal: "144" is 100 bytes and "12" is 10. Eleven sevens make 8589934591,
    // which does not fit 32 bits, while ten make 1073741823, which does but is far more than a
    // disk holds. For "far" the 3000 bytes present are filled with 72 zeros to 3072, six whole
    // blocks. A field without octal digits counts as 0, so the next header is expected in the
    // block right after it.
    std::vector<CorruptCase> cases = {
        {"last member ends at the disk's end, no end blocks", full_disk, {{"full.tar", data}},
         "End of the disk: the archive ends here."},
        {"unpadded image without end blocks", block_header("short", "144 ") + data.substr(0, BLOCK),
         {{"short.tar", data.substr(0, 100)}}, "End of the disk: the archive ends here."},
        {"size beyond 32 bits takes the rest of the disk", block_header("huge", "77777777777 ") + data,
         {{"huge.tar", data}}, "Size field out of range"},
        {"size far past a short image", block_header("far", "7777777777 ") + data.substr(0, 3000),
         {{"far.tar", data.substr(0, 3000) + std::string(72, '\0')}}, "The image ends inside the member"},
        {"size far past a whole disk", block_header("past", "7777777777 ") + data, {{"past.tar", data}},
         "No next disk"},
        {"size without octal digits is an empty member",
         padded(block_header("nosize", "xyz") + block_header("next", "12"), 1440 * BLOCK),
         {{"nosize.tar", ""}, {"next.tar", std::string(10, '\0')}}, nullptr},
        {"name of no letters or digits", padded(block_header("../..", "1"), 1440 * BLOCK), {{".tar", std::string(1, '\0')}},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directories("in");
        test::write_file("in/DISK.IMG", c.image);
        auto r = test::run_flox({"--image=in/DISK.IMG", "--format=318"});
        EXPECT_EQ(r.code, 0) << r.output;
        auto got = test::files_in(dir.path());
        got.erase("FLOX-DAMAGE.TXT");  // a short image is reported as damage; checked elsewhere
        // Comparing whole maps also catches an extra file, such as one made from data taken for a
        // header.
        EXPECT_EQ(got, c.expected);
        if (c.message) {
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        }
    }
}

}  // namespace
