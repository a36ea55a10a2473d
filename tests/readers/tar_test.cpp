// Unix tar volumes, end to end: GNU tar writes the archives, the image is the archive padded
// to the disk, the extracted files are compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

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

// The checksum field of the header at offset, after the header was changed by hand.
void set_checksum(std::string& image, size_t offset) {
    image.replace(offset + 148, 8, std::string(8, ' '));
    unsigned sum = 0;
    for (size_t i = 0; i < BLOCK; ++i) sum += static_cast<uint8_t>(image[offset + i]);
    char field[16];
    std::snprintf(field, sizeof field, "%06o", sum & 0777777u);
    image.replace(offset + 148, 7, std::string(field, 6) + '\0');
}

std::string with_field(std::string header, size_t at, const std::string& field) {
    return header.replace(at, field.size(), field);
}

std::string checksummed(std::string header) {
    set_checksum(header, 0);
    return header;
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

// The old output, kept for those who want it: every header a file of its own.
TEST(UnixTar, FlatNamesComeOutWholeOnEveryEntry) {
    for (const auto& entry : TAR_ENTRIES) {
        for (const char* tar_format : {"ustar", "v7"}) {
            SCOPED_TRACE(std::string(entry.format) + " " + tar_format);
            test::TempDir dir;
            auto members = ordinary_members();
            test::write_file("in/DISK.IMG", padded(gnu_tar(members, tar_format), entry.disk_sectors * BLOCK));
            auto r = test::run_flox({"--image=in/DISK.IMG", std::string("--format=") + entry.format, "--flat"});
            EXPECT_EQ(r.code, 0) << r.output;
            std::map<std::string, std::string> expected;
            for (size_t i = 0; i < members.size(); ++i) {
                const Member& m = members[i];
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
    auto r = test::run_flox({"--image=in/DISK.IMG", "--format=120", "--flat"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file("oldtxt.tar"), "written long ago");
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
    image.replace(4 * BLOCK, 8, std::string("../../up"));
    set_checksum(image, 4 * BLOCK);
    test::write_file("in/DISK.IMG", image);
    auto r = test::run_flox({"--image=in/DISK.IMG", "--format=318", "--flat"});
    EXPECT_EQ(r.code, 0);
    auto files = test::files_in(dir.path());
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files["ab.tar"], member_data(members[0], 1));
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
    auto r = test::run_flox({"--image=in/DISK1.IMG", "--format=318"}, "in/DISK2.IMG\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Put next floppy in the drive.\nFichier d'origine      : "), std::string::npos);
    auto files = test::files_in(dir.path());
    ASSERT_EQ(files.size(), 3u);
    for (size_t i = 0; i < split.members.size(); ++i)
        EXPECT_EQ(files[split.members[i].name], member_data(split.members[i], static_cast<uint32_t>(i + 1)));
}

TEST(UnixTar, NoNextImageEndsTheMemberWithWhatWasRead) {
    for (const char* input : {"", "\n"}) {  // end of input, or an empty name
        test::TempDir dir;
        SplitArchive split;
        auto r = test::run_flox({"--image=in/DISK1.IMG", "--format=318"}, input);
        EXPECT_EQ(r.code, 3);  // the member is incomplete
        EXPECT_NE(r.output.find("No next disk: the member ends with the data read."), std::string::npos);
        auto files = test::files_in(dir.path());
        ASSERT_EQ(files.size(), 3u);
        std::string across = member_data(split.members[1], 2);
        // Its data on the first disk: after the first member's header and 586 blocks, and its own header.
        size_t on_disk1 = (1440 - 1 - 586 - 1) * BLOCK;
        EXPECT_EQ(files["across.bin"], across.substr(0, on_disk1));
        // Named incomplete, with how much of it came out.
        std::string written = std::to_string(on_disk1) + " of 600000 bytes";
        EXPECT_NE(files["FLOX-DAMAGE.TXT"].find("across.bin"), std::string::npos) << files["FLOX-DAMAGE.TXT"];
        EXPECT_NE(files["FLOX-DAMAGE.TXT"].find(written), std::string::npos) << files["FLOX-DAMAGE.TXT"];
        EXPECT_NE(r.output.find(written), std::string::npos) << r.output;
    }
}

TEST(UnixTar, InTheDriveTheNextDiskIsReadAfterAKey) {
    test::TempDir dir;
    auto& drive = test::install_fake_drive();
    // One member of 1449 blocks: 1439 on this disk, then 10 from block 0 of the disk in the
    // drive (here the same disk again); block 10 is zero and ends the archive.
    std::string disk = block_header("big", "00002651000 ") + test::pattern_bytes(1439 * BLOCK, 7);
    disk.replace(10 * BLOCK, BLOCK, std::string(BLOCK, '\0'));
    drive.load_image(std::vector<uint8_t>(disk.begin(), disk.end()), 512, 9, 2, 1);
    auto r = test::run_flox({"A:", "/318"}, "\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Put next floppy in the drive.\nHit a key..."), std::string::npos);
    auto files = test::files_in(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files["big"], disk.substr(BLOCK) + disk.substr(0, 10 * BLOCK));

    // Esc (end of input) at the prompt: the member keeps what this disk held.
    fs::remove("big");
    r = test::run_flox({"A:", "/318"}, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("No next disk"), std::string::npos);
    EXPECT_EQ(test::read_file("big"), disk.substr(BLOCK));
}


// What a folder holds, as tar restores it: each file and folder below it with its bytes,
// its permission bits and its modification time; links as what they point at.
struct TreeItem {
    char kind;  // 'f' file, 'd' folder, 'l' link
    std::string bytes;
    unsigned mode;
    long long mtime;
    bool operator==(const TreeItem&) const = default;
};
std::map<std::string, TreeItem> tree_of(const fs::path& root) {
    std::map<std::string, TreeItem> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string rel = it->path().lexically_relative(root).string();
        if (S_ISLNK(st.st_mode))
            items[rel] = {'l', fs::read_symlink(it->path()).string(), 0, 0};
        else
            items[rel] = {S_ISDIR(st.st_mode) ? 'd' : 'f', S_ISDIR(st.st_mode) ? "" : test::read_file(it->path()),
                          static_cast<unsigned>(st.st_mode & 07777), static_cast<long long>(st.st_mtime)};
    }
    return items;
}

// A tree of folders, long names, modes, times and links, archived by GNU tar in each of its
// formats: flox restores what tar -x restores, bytes, modes and times alike, and makes no
// link (a symbolic link is told; a hard link is a copy).
TEST(UnixTar, TheArchivesTreeComesOutAsTarRestoresIt) {
    const std::string long_folder(90, 'd'), long_name(120, 'n');
    for (const char* tar_format : {"gnu", "ustar", "pax"}) {
        SCOPED_TRACE(tar_format);
        test::TempDir dir;
        fs::create_directories("in/root/docs/deep/er");
        fs::create_directories("in/root/" + long_folder);
        fs::create_directories("in/root/private");
        test::write_file("in/root/docs/notes.txt", "notes\n");
        test::write_file("in/root/docs/deep/er/data.bin", test::pattern_bytes(70000, 5));
        test::write_file("in/root/" + long_folder + "/short", "in a folder of a long name");
        test::write_file("in/root/docs/" + long_name, test::pattern_bytes(600, 6));
        test::write_file("in/root/tool", "#!/bin/sh\n");
        test::write_file("in/root/private/key", "secret");
        fs::permissions("in/root/tool", fs::perms(0750));
        fs::permissions("in/root/private", fs::perms(0700));
        fs::permissions("in/root/private/key", fs::perms(0600));
        fs::create_symlink("../tool", "in/root/docs/link");
        fs::create_hard_link("in/root/docs/notes.txt", "in/root/hard");
        bool ustar = std::string(tar_format) == "ustar";
        // ustar holds no name beyond 100 characters (with its 155-character prefix).
        if (ustar) fs::remove("in/root/docs/" + long_name);
        ASSERT_EQ(test::shell(std::string("tar --format=") + tar_format +
                              " --mtime=@700000000 --sort=name -cf in/ARCHIVE.TAR -C in/root ."), 0);
        test::write_file("in/DISK.IMG", padded(test::read_file("in/ARCHIVE.TAR"), 2880 * BLOCK));
        fs::create_directories("ref");
        ASSERT_EQ(test::shell("tar -xpf in/ARCHIVE.TAR -C ref"), 0);

        auto r = test::run_flox({"--image=in/DISK.IMG", "--format=319", "--output=out", "--manifest=run.json"});
        EXPECT_EQ(r.code, 0) << r.output;
        auto manifest = nlohmann::json::parse(test::read_file("run.json"));
        EXPECT_EQ(manifest["images"][0]["links"],
                  nlohmann::json::parse(R"([{"path": "./docs/link", "target": "../tool"}])"));
        auto expected = tree_of("ref");
        // Never made: the symbolic link is told instead.
        ASSERT_EQ(expected.erase("docs/link"), 1u);
        EXPECT_NE(r.output.find("docs/link -> ../tool: a symbolic link, not made."), std::string::npos) << r.output;
        EXPECT_EQ(tree_of("out"), expected);
        EXPECT_EQ(r.output.find("LongLink"), std::string::npos);
        EXPECT_EQ(r.output.find("PaxHeaders"), std::string::npos);
    }
}

// Modes as tar gives them to a user who is not root: the umask withholds its bits, so an
// archive's world-writable files and folders are not world-writable here.
TEST(UnixTar, ModesKeepToTheUsersUmask) {
    test::TempDir dir;
    fs::create_directories("in/root/open");
    test::write_file("in/root/open/all.txt", "anyone");
    fs::permissions("in/root/open", fs::perms(0777));
    fs::permissions("in/root/open/all.txt", fs::perms(0666));
    ASSERT_EQ(test::shell("tar --format=ustar -cf in/A.TAR -C in/root open"), 0);
    test::write_file("in/DISK.IMG", padded(test::read_file("in/A.TAR"), 2880 * BLOCK));
    const mode_t before = ::umask(022);
    auto r = test::run_flox({"--image=in/DISK.IMG", "--format=319", "--output=out"});
    fs::create_directories("ref");
    int status = test::shell("tar -x --no-same-permissions -f in/A.TAR -C ref");
    ::umask(before);
    EXPECT_EQ(r.code, 0) << r.output;
    ASSERT_EQ(status, 0);
    EXPECT_EQ(fs::status("out/open").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status("out/open/all.txt").permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status("out/open/all.txt").permissions(), fs::status("ref/open/all.txt").permissions());
    EXPECT_EQ(fs::status("out/open").permissions(), fs::status("ref/open").permissions());
}

// Names that could climb out or go through a link: nothing lands outside the output folder,
// set-id bits are dropped, and a folder a link stands in the way of gets a counter name.
TEST(UnixTar, HostileMembersStayInTheOutputFolder) {
    test::TempDir dir;
    fs::create_directories("in/root/evil");
    test::write_file("in/root/evil/planted", "planted");
    test::write_file("in/root/setid", "setid");
    fs::permissions("in/root/setid", fs::perms(04755));
    fs::create_directories("elsewhere");
    // tar writes the names as given; GNU tar takes a leading "/" off and refuses "..", so
    // the climbing names are put into the headers by hand (checksums mended).
    // A link in the archive, named like the folder of a later member.
    fs::create_symlink("../elsewhere", "in/root/sneaky");
    fs::create_directories("in/later/sneaky");
    test::write_file("in/later/sneaky/through", "through");
    ASSERT_EQ(test::shell("tar --format=ustar --no-recursion -cf in/A.TAR -C in/root evil evil/planted setid sneaky"
                          " -C ../later sneaky/through"), 0);
    std::string archive = test::read_file("in/A.TAR");
    auto rename_member = [&](size_t block, const std::string& name) {
        std::string h = archive.substr(block * BLOCK, BLOCK);
        h.replace(0, 100, std::string(100, '\0'));
        h.replace(0, name.size(), name);
        h.replace(148, 8, std::string(8, ' '));
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        char field[8];
        std::snprintf(field, sizeof field, "%06o", sum);
        h.replace(148, 7, std::string(field, 7));
        archive.replace(block * BLOCK, BLOCK, h);
    };
    rename_member(1, "../../elsewhere/planted");
    rename_member(3, "/etc/flox-test-setid");
    test::write_file("in/DISK.IMG", padded(archive, 2880 * BLOCK));
    fs::create_directories("out");
    // A link already in the output folder, named like the archive's folder.
    fs::create_symlink("../elsewhere", "out/evil");

    auto r = test::run_flox({"--image=in/DISK.IMG", "--format=319", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(fs::is_empty("elsewhere"));
    EXPECT_EQ(test::read_file("out/sneaky/through"), "through");
    EXPECT_NE(r.output.find("sneaky -> ../elsewhere: a symbolic link, not made."), std::string::npos);
    EXPECT_FALSE(fs::exists("/etc/flox-test-setid"));
    EXPECT_EQ(test::read_file("out/elsewhere/planted"), "planted");
    EXPECT_EQ(test::read_file("out/etc/flox-test-setid"), "setid");
    EXPECT_EQ(fs::status("out/etc/flox-test-setid").permissions(), fs::perms(0755));
    // The link stays as it was, and the folder went beside it.
    EXPECT_TRUE(fs::is_symlink("out/evil"));
    bool folder_beside = false;
    for (const auto& e : fs::directory_iterator("out"))
        folder_beside |= e.path().filename().string().rfind("evil.", 0) == 0 && fs::is_directory(e.symlink_status());
    EXPECT_TRUE(folder_beside);
}

// A folder of the archive that is already in the output folder is joined, and stays the
// user's own: its permission bits and time are not the archive's.
TEST(UnixTar, AFolderThatWasThereKeepsItsModeAndTime) {
    test::TempDir dir;
    fs::create_directories("in/root/docs");
    test::write_file("in/root/docs/a.txt", "new");
    fs::permissions("in/root/docs", fs::perms(0777));
    ASSERT_EQ(test::shell("tar --format=ustar --mtime=@700000000 -cf in/A.TAR -C in/root docs"), 0);
    test::write_file("in/DISK.IMG", padded(test::read_file("in/A.TAR"), 2880 * BLOCK));
    fs::create_directories("out/docs");
    test::write_file("out/docs/mine.txt", "mine");
    fs::permissions("out/docs", fs::perms(0700));
    const auto before = fs::last_write_time("out/docs");

    auto r = test::run_flox({"--image=in/DISK.IMG", "--format=319", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file("out/docs/a.txt"), "new");
    EXPECT_EQ(test::read_file("out/docs/mine.txt"), "mine");
    EXPECT_EQ(fs::status("out/docs").permissions(), fs::perms(0700));
    // Only its entries changed it: no time from the archive.
    EXPECT_GE(fs::last_write_time("out/docs"), before);
}

// Names of members that are not made are told, but their control characters never reach
// the terminal: an archive cannot clear the screen or retitle the window.
TEST(UnixTar, NamesToldOfMembersNotMadeCarryNoControlCharacters) {
    test::TempDir dir;
    fs::create_directories("in/root");
    fs::create_symlink("target\x1b[2J", "in/root/link\x1b]0;title\x07");
    ASSERT_EQ(::mkfifo("in/root/pipe\x1b[5m", 0644), 0);
    ASSERT_EQ(test::shell("tar --format=gnu -cf in/A.TAR -C in/root ."), 0);
    test::write_file("in/DISK.IMG", padded(test::read_file("in/A.TAR"), 2880 * BLOCK));
    auto r = test::run_flox({"--image=in/DISK.IMG", "--format=319", "--output=out"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\x07'), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("./link_]0;title_ -> target_[2J: a symbolic link, not made."), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("./pipe_[5m: a named pipe, not made."), std::string::npos) << r.output;
}

// A long name of hundreds of folders: they are made to a bounded depth, what lies deeper
// goes into the deepest one, and the run goes on to the next member, also where the
// process may hold few descriptors at once.
TEST(UnixTar, AMemberHundredsOfFoldersDeepLandsAtABoundedDepth) {
    test::TempDir dir;
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "d/";
    fs::create_directories("in/root/" + deep);
    test::write_file("in/root/" + deep + "f", "deep");
    test::write_file("in/root/z", "after");
    ASSERT_EQ(test::shell("tar --format=gnu --no-recursion -cf in/A.TAR -C in/root " + deep + "f z"), 0);
    test::write_file("in/DISK.IMG", padded(test::read_file("in/A.TAR"), 2880 * BLOCK));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for what is open now and for the folders made, not for one per part of the name.
    const auto open_now = static_cast<rlim_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
    struct rlimit low = saved;
    if (low.rlim_cur > open_now + 160) low.rlim_cur = open_now + 160;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto r = test::run_flox({"--image=in/DISK.IMG", "--format=319", "--output=out"});
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(r.code, 0) << r.output.substr(r.output.size() > 400 ? r.output.size() - 400 : 0);
    std::string made = "out/";
    for (int i = 0; i < 128; ++i) made += "d/";
    EXPECT_EQ(test::read_file(made + "f"), "deep");
    EXPECT_FALSE(fs::exists(made + "d"));
    EXPECT_EQ(test::read_file("out/z"), "after");
}

// The flat output, kept for extractions made with it, goes on after a damaged header as
// the tree does: the members after it are not lost.
TEST(UnixTar, FlatNamesGoOnAfterADamagedHeader) {
    test::TempDir dir;
    fs::create_directories("in");
    test::write_file("in/DISK.IMG",
                     padded(block_header("good", "1") + std::string(BLOCK, 'x') +
                                with_field(block_header("bad", "1"), 148, "0001234") + std::string(BLOCK, 'z') +
                                checksummed(block_header("after", "2")) + std::string(BLOCK, 'w'),
                            1440 * BLOCK));
    auto r = test::run_flox({"--image=in/DISK.IMG", "--format=318", "--flat"});
    EXPECT_EQ(r.code, 3) << r.output;
    EXPECT_NE(r.output.find("Block 2 is not a tar header: the archive goes on at block 4."), std::string::npos)
        << r.output;
    auto got = test::files_in(dir.path());
    EXPECT_NE(got["FLOX-DAMAGE.TXT"].find("blocks 2 to 3 passed over"), std::string::npos);
    got.erase("FLOX-DAMAGE.TXT");
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"good.tar", "x"}, {"after.tar", "ww"}}));
}

// Old tars summed a header's bytes as signed chars: a header whose checksum is that sum is
// a header too. Bytes of the high bit (an owner's name in Latin-1) make the two sums differ.
TEST(UnixTar, HeadersSummedAsSignedBytesAreHeaders) {
    test::TempDir dir;
    fs::create_directories("in");
    auto signed_sum = [](std::string h) {
        h.replace(148, 8, std::string(8, ' '));
        int sum = 0;
        for (size_t i = 0; i < BLOCK; ++i) sum += static_cast<int8_t>(h[i]);
        char field[16];
        std::snprintf(field, sizeof field, "%06o", static_cast<unsigned>(sum) & 0777777u);
        return h.replace(148, 7, std::string(field, 6) + '\0');
    };
    const std::string owner = "j\xF6rg \xE9\xE8\xFF";
    test::write_file("in/DISK.IMG",
                     padded(checksummed(with_field(block_header("plain", "2"), 265, owner)) + padded("xy", BLOCK) +
                                signed_sum(with_field(block_header("signed", "3"), 265, owner)) + padded("abc", BLOCK),
                            1440 * BLOCK));
    auto r = test::run_flox({"--image=in/DISK.IMG", "--format=318"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::files_in(dir.path()), (std::map<std::string, std::string>{{"signed", "abc"}, {"plain", "xy"}}));
}

// GNU tar's sparse members hold only the parts that are not holes: the file comes out under
// its own name, and as what it is, a file without its holes, named in the damage report.
TEST(UnixTar, SparseMembersAreNamedForWhatTheyAre) {
    for (const char* tar_format : {"gnu", "pax"}) {
        SCOPED_TRACE(tar_format);
        test::TempDir dir;
        fs::create_directories("in/root");
        // Holes made as such (truncate), so that tar finds them.
        ASSERT_EQ(test::shell("truncate -s 100000 in/root/sparse.bin && printf hello | "
                              "dd of=in/root/sparse.bin bs=1 seek=50000 conv=notrunc 2>/dev/null"), 0);
        ASSERT_EQ(test::shell(std::string("tar --sparse --format=") + tar_format +
                              " -cf in/A.TAR -C in/root sparse.bin"), 0);
        const std::string archive = test::read_file("in/A.TAR");
        if (archive[156] != 'S' && archive.find("GNU.sparse") == std::string::npos)
            GTEST_SKIP() << "this file system keeps no holes";
        test::write_file("in/DISK.IMG", padded(archive, 2880 * BLOCK));
        auto r = test::run_flox({"--image=in/DISK.IMG", "--format=319", "--output=out"});
        EXPECT_EQ(r.code, 3) << r.output;
        EXPECT_TRUE(fs::exists("out/sparse.bin")) << r.output;
        EXPECT_NE(test::read_file("out/FLOX-DAMAGE.TXT").find("sparse.bin: a sparse member"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("(100000 bytes in all)"), std::string::npos) << r.output;
    }
}

// A member cut short by the image's end is called incomplete, with how much of it came out.
TEST(UnixTar, AMemberCutShortIsIncomplete) {
    test::TempDir dir;
    std::vector<Member> members = {{"whole.txt", 700}, {"cut.bin", 50000}};
    std::string archive = gnu_tar(members, "ustar");
    // The image ends 20 blocks into the second member's data.
    test::write_file("in/DISK.IMG", archive.substr(0, (1 + 2 + 1 + 20) * BLOCK));
    auto r = test::run_flox({"--format=319", "--output=out", "--manifest=run.json", "in/DISK.IMG"});
    EXPECT_NE(r.output.find("The image ends inside the member"), std::string::npos) << r.output;
    auto manifest = nlohmann::json::parse(test::read_file("run.json"));
    std::map<std::string, nlohmann::json> files;
    for (const auto& f : manifest["images"][0]["files"]) files[f["path"].get<std::string>()] = f;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files["whole.txt"]["incomplete"].is_null());
    ASSERT_TRUE(files["cut.bin"]["incomplete"].is_string());
    EXPECT_NE(files["cut.bin"]["incomplete"].get<std::string>().find("10240 of 50000 bytes"), std::string::npos);
    EXPECT_EQ(files["cut.bin"]["size"], 10240);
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
    std::vector<CorruptCase> cases = {
        {"last member ends at the disk's end, no end blocks", full_disk, {{"full", data}},
         "End of the disk: the archive ends here."},
        {"unpadded image without end blocks", block_header("short", "144 ") + data.substr(0, BLOCK),
         {{"short", data.substr(0, 100)}}, "End of the disk: the archive ends here."},
        {"size beyond 32 bits takes the rest of the disk", block_header("huge", "77777777777 ") + data,
         {{"huge", data}}, "Size field out of range"},
        {"size far past a short image", block_header("far", "7777777777 ") + data.substr(0, 3000),
         {{"far", data.substr(0, 3000) + std::string(72, '\0')}}, "The image ends inside the member"},
        {"size far past a whole disk", block_header("past", "7777777777 ") + data, {{"past", data}},
         "No next disk"},
        {"size without octal digits is an empty member",
         padded(block_header("nosize", "xyz") + block_header("next", "12"), 1440 * BLOCK),
         {{"nosize", ""}, {"next", std::string(10, '\0')}}, nullptr},
        {"name of nothing but climbing parts", padded(block_header("../..", "1"), 1440 * BLOCK),
         {{"NONAME", std::string(1, '\0')}}, nullptr},
        {"a block that is no header ends the archive",
         padded(block_header("first", "1") + std::string(BLOCK, '\0') + std::string(BLOCK, '\xE5'), 1440 * BLOCK),
         {{"first", std::string(1, '\0')}}, nullptr},
        {"a header whose checksum is not its sum, and nothing after it",
         padded(block_header("good", "1") + std::string(BLOCK, 'x') + with_field(block_header("bad", "1"), 148, "0001234"),
                1440 * BLOCK),
         {{"good", "x"}}, "Block 2 is not a tar header: the archive ends here."},
        {"a damaged header: the next header whose checksum holds goes on",
         padded(block_header("good", "1") + std::string(BLOCK, 'x') +
                    with_field(block_header("bad", "1"), 148, "0001234") + std::string(BLOCK, 'z') +
                    checksummed(block_header("after", "2")) + std::string(BLOCK, 'w'),
                1440 * BLOCK),
         {{"good", "x"}, {"after", "ww"}}, "Block 2 is not a tar header: the archive goes on at block 4."},
        {"the unwritten rest of a blank disk is no header",
         block_header("only", "1") + std::string(BLOCK, 'y') + std::string(1438 * BLOCK, '\xE5'),
         {{"only", "y"}}, "Block 2 is not a tar header: the archive ends here."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directories("in");
        test::write_file("in/DISK.IMG", c.image);
        auto r = test::run_flox({"--image=in/DISK.IMG", "--format=318"});
        EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
        auto got = test::files_in(dir.path());
        got.erase("FLOX-DAMAGE.TXT");  // a short image is reported as damage; checked elsewhere
        EXPECT_EQ(got, c.expected);
        if (c.message) {
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        }
    }
}

}  // namespace
