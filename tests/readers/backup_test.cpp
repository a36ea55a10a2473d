/*
 * Builds BACKUP sets in memory, puts them down as folders, floppy images or a simulated drive, and
 * checks what the program's format 512 restores from them. A list of BackedUpFile is both the
 * input and the expected result: write_backup_set turns it into disks, write_folders or
 * write_images stores those, run_flox restores them, and expect_restored compares the tree with
 * the same list. Paths are relative to the test's temporary directory, so a TempDir has to exist
 * before anything is written. Prompts for further disks are answered from a prepared standard
 * input. The last test calls flox_main in a forked child, because it takes away access rights.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "containers.h"
#include "dos_image.h"
#include "fake_drive.h"
#include "shell/messages.h"
#include "shell/run_loop.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// One file as it stood before the backup; expect_restored later reads the same record as the
// expected outcome.
struct BackedUpFile {
    std::string dir;  // "" for the root, components split by "\"
    std::string name;
    std::string data;
    // Packed DOS words as dos_time and dos_date make them; they go into the control file
    // unchanged, and local_time turns them back for the comparison.
    uint16_t time, date;
};

// The contents of the two files on one disk of the set: control describes the parts, backup is
// their data joined without gaps. The disk's number is its position in the vector plus one.
struct BackupDisk {
    std::vector<uint8_t> control;
    std::string backup;
};

// Lays out a backup set as BACKUP writes it: each disk takes at most capacity bytes of
// file data; a file that does not fit runs over onto the next disk.
std::vector<BackupDisk> write_backup_set(const std::vector<BackedUpFile>& files, size_t capacity,
                                         bool last_flag = true) {
    // The capacity must be above 0, or a file with data would ask for new disks without end.
    // Example: seven files of 9000 to 9222 bytes, 63777 in all, with a capacity of 20000 fill
    // three disks and leave 3777 bytes for a fourth.
    std::vector<BackupDisk> disks;
    size_t block_at = 0;  // offset of the open directory block in the control file
    std::string block_dir;
    bool block_open = false;
    auto new_disk = [&] {
        // 0xFFFFFFFF marks a block that has no successor on its disk. It is written before the
        // push_back, since block_at is an offset in the old disk's control file.
        if (block_open) test::put32(disks.back().control, block_at + 66, 0xFFFFFFFF);
        disks.push_back({});
        auto& c = disks.back().control;
        // The header takes 139 bytes: its own length in byte 0, the name in bytes 1 to 8, the disk
        // number from 1 at byte 9. Byte 138 stays 0 here and is set at the end for the last disk.
        c.assign(139, 0);
        c[0] = 139;
        std::memcpy(c.data() + 1, "BACKUP  ", 8);
        test::put16(c, 9, static_cast<uint16_t>(disks.size()));
        block_open = false;
    };
    // Blocks form a chain: the open block first gets the offset of the new one at byte 66. A block
    // starts with its length, 70, then holds the path from byte 1 and the entry count at byte 64.
    // The first block of a disk lies at 139, straight after the header.
    auto open_block = [&](const std::string& dir) {
        auto& c = disks.back().control;
        if (block_open) test::put32(c, block_at + 66, static_cast<uint32_t>(c.size()));
        block_at = c.size();
        c.resize(c.size() + 70, 0);
        c[block_at] = 70;
        // At most 63 bytes, so that a long path cannot run into the entry count at byte 64.
        std::memcpy(c.data() + block_at + 1, dir.data(), std::min<size_t>(dir.size(), 63));
        block_dir = dir;
        block_open = true;
    };
    new_disk();
    for (const auto& f : files) {
        size_t done = 0;
        uint16_t part = 1;
        // The body runs once even for a file without data, so an empty file still gets its entry.
        do {
            // A disk filled to the last byte by the file before is changed only now, when another
            // file needs room; a set that ends exactly full therefore gets no empty extra disk.
            if (disks.back().backup.size() >= capacity) new_disk();
            // A block is opened whenever the directory changes and again on each new disk, so a
            // file that runs over has its directory named on both disks. A directory returned to
            // later gets a second block.
            if (!block_open || block_dir != f.dir) open_block(f.dir);
            // This reference is taken after the calls that may add a disk, because push_back can
            // move the elements of the vector.
            auto& d = disks.back();
            size_t room = capacity - d.backup.size();
            // With a capacity of 20000 and 9000 + 9037 bytes already stored, the third sample file
            // of 9074 bytes puts 1963 bytes here and the other 7111 on the next disk.
            size_t length = std::min(room, f.data.size() - done);
            size_t at = d.control.size();
            d.control.resize(at + 34, 0);
            d.control[at] = 34;
            // The name field is 12 bytes, enough for an 8.3 name with its dot; anything longer is
            // cut, and a shorter name is followed by zeros.
            std::memcpy(d.control.data() + at + 1, f.name.data(), std::min<size_t>(f.name.size(), 12));
            bool last = done + length == f.data.size();
            // The value 1 in this byte marks the last part of a file and 2 is set in each entry,
            // so a part that is continued has 2 and the final one 3.
            d.control[at + 13] = last ? 3 : 2;
            // The size at byte 14 is that of the whole file and is repeated in each part; the
            // length of this part alone stands at byte 24, and its start in the data file at byte
            // 20.
            test::put32(d.control, at + 14, static_cast<uint32_t>(f.data.size()));
            test::put16(d.control, at + 18, part++);
            test::put32(d.control, at + 20, static_cast<uint32_t>(d.backup.size()));
            test::put32(d.control, at + 24, static_cast<uint32_t>(length));
            test::put16(d.control, at + 30, f.time);
            test::put16(d.control, at + 32, f.date);
            // Counted in the block that is open now, which is on the same disk as the entry, since
            // any change of disk or block happened above.
            test::put16(d.control, block_at + 64, static_cast<uint16_t>(d.control[block_at + 64] + 1));
            d.backup += f.data.substr(done, length);
            done += length;
            if (!last) new_disk();
        } while (done < f.data.size());
    }
    // The block still open after the last file has to be closed like the others; with an empty
    // list no block was ever opened.
    if (block_open) test::put32(disks.back().control, block_at + 66, 0xFFFFFFFF);
    // Left out when last_flag is false, so that no header tells which disk is the last.
    if (last_flag) disks.back().control[138] = 0xFF;
    return disks;
}

// The extension is the disk number in three digits: CONTROL and 1 give CONTROL.001.
std::string set_name(const char* base, size_t k) {
    char n[16];
    std::snprintf(n, sizeof n, "%s.%03zu", base, k);
    return n;
}

// Folder disk<k>/ with the two files of each disk, as copied off the floppies.
void write_folders(const std::vector<BackupDisk>& disks, bool lower_case = false) {
    for (size_t k = 1; k <= disks.size(); ++k) {
        std::string dir = "disk" + std::to_string(k);
        fs::create_directory(dir);
        std::string c = set_name(lower_case ? "control" : "CONTROL", k);
        std::string b = set_name(lower_case ? "backup" : "BACKUP", k);
        test::write_file(dir + "/" + c, disks[k - 1].control);
        test::write_file(dir + "/" + b, disks[k - 1].backup);
    }
}

// disk<k>.img floppies made with mtools; fill leaves no free cluster.
bool write_images(const std::vector<BackupDisk>& disks, bool fill) {
    for (size_t k = 1; k <= disks.size(); ++k) {
        std::string image = "disk" + std::to_string(k) + ".img";
        std::string control(disks[k - 1].control.begin(), disks[k - 1].control.end());
        if (!test::make_dos_image(image, 720, {{set_name("CONTROL", k), control},
                                               {set_name("BACKUP", k), disks[k - 1].backup}}))
            return false;
        if (fill && k < disks.size()) {
            // Whole clusters of 1024 bytes on a 720 KB floppy: fill every free one.
            test::shell("MTOOLS_SKIP_CHECK=1 mdir -i " + image + " :: | sed -n 's/.* \\([0-9 ]*\\) bytes free/\\1/p' "
                        "| tr -d ' ' > free.txt");
            std::string free = test::read_file("free.txt");
            size_t bytes = std::stoul(free);
            test::write_file("fill.tmp", std::string(bytes, 'F'));
            test::shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " fill.tmp ::FILL >/dev/null 2>&1");
        }
    }
    return true;
}

// Years count from 1980 in the bits above 9, the month takes 4 bits and the day 5. For 31 December
// 1999: 19 * 512 + 12 * 32 + 31 = 10143, or 0x279F.
uint16_t dos_date(int y, int m, int d) { return static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d); }
// Seconds are stored in steps of two, so an odd second would not survive the way there and back;
// the sample files use even ones.
uint16_t dos_time(int h, int m, int s) { return static_cast<uint16_t>(h << 11 | m << 5 | s / 2); }

// Undoes the packing and reads the result as local time. The month goes back to counting from 0,
// and tm_isdst of -1 leaves it to mktime whether summer time applied on that date.
std::time_t local_time(uint16_t time, uint16_t date) {
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The packing itself, checked against calendar values written out by hand.
TEST(BackupDates, PackedDateAndTimeMeanWhatTheyLookLike) {
    std::tm tm{};
    tm.tm_year = 99;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 58;
    tm.tm_isdst = -1;
    EXPECT_EQ(local_time(dos_time(23, 59, 58), dos_date(1999, 12, 31)), std::mktime(&tm));
    EXPECT_EQ(dos_date(1999, 12, 31), 0x279F);
    EXPECT_EQ(dos_time(23, 59, 58), 0xBF7D);
}

// The restored tree: each file where its directory says, whole, with its date.
void expect_restored(const fs::path& root, const std::vector<BackedUpFile>& files) {
    for (const auto& f : files) {
        std::string dir;
        // The set separates directories with a backslash, the restored tree with a slash.
        for (char c : f.dir) dir += c == '\\' ? '/' : c;
        fs::path path = dir.empty() ? root / f.name : root / dir / f.name;
        // A failed ASSERT leaves only this helper, so the remaining files are not compared but the
        // calling test goes on.
        ASSERT_TRUE(fs::exists(path)) << path;
        std::string got = test::read_file(path);
        // The sizes are compared on their own, and the bytes through a plain true or false, so a
        // mismatch does not print whole binary files.
        EXPECT_EQ(got.size(), f.data.size()) << path;
        EXPECT_TRUE(got == f.data) << path;
        struct stat st {};
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mtime, local_time(f.time, f.date)) << path;
    }
}

// The answers to the prompts, from disk 2 on, as disk 1 is named on the command line. They begin
// with "../" because the tests restore into out, which lies beside the disks, and the answers are
// taken from there. One disk gives an empty input.
std::string stdin_for(size_t disks, const std::string& suffix = "") {
    std::string in;
    for (size_t k = 2; k <= disks; ++k) in += "../disk" + std::to_string(k) + suffix + "\n";
    return in;
}

// Each file differs from the others in size, content, minute and day, so that files swapped or
// given each other's date are noticed. The index is used as the minute, so count must stay at 60
// or below.
std::vector<BackedUpFile> sample_files(size_t count, size_t size, const std::string& dir = "") {
    std::vector<BackedUpFile> files;
    for (size_t i = 0; i < count; ++i)
        files.push_back({dir, "FILE" + std::to_string(i) + ".DAT", test::pattern_bytes(size + i * 37, static_cast<uint32_t>(i)),
                         dos_time(10, static_cast<int>(i), 42), dos_date(1991, 3, static_cast<int>(i % 28) + 1)});
    return files;
}

// One set with the number of disks it must come to; 0 leaves that number unchecked.
struct SetCase {
    const char* title;
    std::vector<BackedUpFile> files;
    size_t capacity;
    size_t disks;
};

// The tests also pick cases by position: 1 is the set with split files, 2 the nested one. New
// cases belong at the end.
std::vector<SetCase> set_cases() {
    // With a capacity of 6000, B.DOC is split: 9 + 3000 bytes come before it, so 2991 of its 5000
    // fit on disk 1 and 2009 go to disk 2. LAST.TXT then goes back to the root after a deeper
    // directory.
    std::vector<BackedUpFile> nested = {
        {"", "README.TXT", "root file", dos_time(8, 0, 0), dos_date(1990, 1, 2)},
        {"DOCS", "A.DOC", test::pattern_bytes(3000, 1), dos_time(9, 1, 2), dos_date(1992, 5, 6)},
        {"DOCS\\LETTERS", "B.DOC", test::pattern_bytes(5000, 2), dos_time(23, 59, 58), dos_date(1999, 12, 31)},
        {"", "LAST.TXT", "back at the root", dos_time(12, 0, 0), dos_date(1995, 6, 1)},
    };
    return {
        {"one disk", sample_files(3, 1000), 700000, 1},
        {"four disks, files split", sample_files(7, 9000, "WORK"), 20000, 4},
        {"nested directories", nested, 6000, 0},
        {"ten disks", sample_files(11, 2000), 2500, 10},
    };
}

class BackupSets : public ::testing::Test {
protected:
    // Relative paths in the tests are resolved in this directory; tests that loop over cases make
    // a further one for each case.
    test::TempDir dir;
};

TEST_F(BackupSets, FoldersRestoreTheTreeBytesAndDates) {
    for (const auto& c : set_cases()) {
        SCOPED_TRACE(c.title);
        test::TempDir case_dir;
        auto disks = write_backup_set(c.files, c.capacity);
        if (c.disks) {
            ASSERT_EQ(disks.size(), c.disks);
        }
        // One set uses lower-case file names, as copying from floppies may leave them; control.001
        // has to be found just like CONTROL.001.
        write_folders(disks, std::string(c.title) == "ten disks");
        fs::create_directory("out");
        auto r = test::run_flox({"--image=disk1", "--format=512", "--output=out"}, stdin_for(disks.size()));
        EXPECT_EQ(r.code, 0) << r.output;
        expect_restored(case_dir.path() / "out", c.files);
        // A disk number of two digits has to appear whole in the prompt.
        if (disks.size() >= 10) {
            EXPECT_NE(r.output.find("Placez la disquette 10 dans le lecteur A."), std::string::npos);
        }
    }
}

// A listing restores nothing, not even the directories the restore makes itself; the later
// disks named at the prompt are found from where the user is.
TEST_F(BackupSets, ListingNamesTheTreeAndRestoresNothing) {
    // A copy, because the vector returned by set_cases is gone after this statement.
    const SetCase c = set_cases()[2];
    auto disks = write_backup_set(c.files, c.capacity);
    ASSERT_GT(disks.size(), 1u);
    write_folders(disks);
    std::string answers;
    // No "../" here: without an output folder the answers are resolved in the directory where the
    // disks lie.
    for (size_t k = 2; k <= disks.size(); ++k) answers += "disk" + std::to_string(k) + "\n";
    auto tree = [] {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(".")) names.insert(e.path().string());
        return names;
    };
    // Taken after the disks are written, so any name added later comes from the run itself.
    auto before = tree();
    auto r = test::run_flox({"--image=disk1", "--format=512", "--list-files"}, answers);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(tree(), before);
    for (const auto& f : c.files) {
        std::string path;
        for (char ch : f.dir) path += ch == '\\' ? '/' : ch;
        path += (path.empty() ? "" : "/") + f.name;
        EXPECT_NE(r.output.find(" " + std::to_string(f.data.size()) + "  " + path + "\n"), std::string::npos)
            << path << "\n" << r.output;
    }
}

// Read as one of several images, a set whose next disk is not given ends that image and
// still names the file it left short.
TEST_F(BackupSets, AnImageOfACollectionEndedAtThePromptNamesItsShortFile) {
    // Disk 1 of this set holds two whole files and the first 1963 bytes of FILE2.DAT, hence
    // exactly one damaged file. No input is given, so the prompt for disk 2 meets the end of
    // input.
    const SetCase c = set_cases()[1];
    auto disks = write_backup_set(c.files, c.capacity);
    write_folders(disks);
    auto r = test::run_flox({"--format=512", "--output=out", "--manifest=m.json", "disk1"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_NE(r.output.find("bytes written when the run ended"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1 damaged file"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists("out/disk1/FLOX-DAMAGE.TXT"));
    std::string manifest = test::read_file("m.json");
    EXPECT_NE(manifest.find("\"incomplete\": \"incomplete, "), std::string::npos) << manifest;
}

TEST_F(BackupSets, ImagesMadeWithMtoolsRestoreTheSameWay) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    auto files = set_cases()[1].files;
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag ? "last-disk flag" : "free space decides");
        test::TempDir case_dir;
        auto disks = write_backup_set(files, 20000, flag);
        ASSERT_TRUE(write_images(disks, !flag));
        fs::create_directory("out");
        // One answer more than the set needs. Had a fifth disk been asked for, the run would
        // receive a disk with the wrong number instead of an end of input, which by itself can
        // pass as a normal end.
        auto r = test::run_flox({"--image=disk1.img", "--format=512", "--output=out"},
                                stdin_for(disks.size(), ".img") + "../disk1.img\n");
        EXPECT_EQ(r.code, 0) << r.output;
        expect_restored(case_dir.path() / "out", files);
        // The last disk ends the set: no fifth disk is asked for.
        EXPECT_EQ(r.output.find("Placez la disquette 5"), std::string::npos) << r.output;
    }
}

// Each disk of the set an ImageDisk container: CONTROL and BACKUP read through the drive.
TEST_F(BackupSets, ContainerImagesRestoreTheSameWay) {
    if (!test::have_mtools() || !test::have_dsktrans()) GTEST_SKIP() << "mtools or dsktrans missing";
    auto files = set_cases()[1].files;
    auto disks = write_backup_set(files, 20000);
    ASSERT_TRUE(write_images(disks, false));
    for (size_t k = 1; k <= disks.size(); ++k) {
        std::string name = "disk" + std::to_string(k);
        ASSERT_TRUE(test::make_container(name + ".img", 720, name + ".imd"));
        // Only the container is left, so the restore cannot have read the plain image.
        fs::remove(name + ".img");
    }
    fs::create_directory("out");
    auto r = test::run_flox({"--image=disk1.imd", "--format=512", "--output=out"}, stdin_for(disks.size(), ".imd"));
    EXPECT_EQ(r.code, 0) << r.output;
    expect_restored(dir.path() / "out", files);
}

TEST_F(BackupSets, AnExactlyFullLastDiskEndsTheSetByItsFlag) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    auto files = sample_files(2, 3000);
    // 3000 + 3037 bytes fit on one disk, whose header carries the last-disk flag.
    auto disks = write_backup_set(files, 100000);
    ASSERT_TRUE(write_images(disks, false));
    // Fill the only disk: its flag still says it is the last one.
    test::write_file("fill.tmp", std::string(1000, 'F'));
    test::shell("MTOOLS_SKIP_CHECK=1 mdir -i disk1.img :: | sed -n 's/.* \\([0-9 ]*\\) bytes free/\\1/p' | tr -d ' ' > free.txt");
    test::write_file("fill.tmp", std::string(std::stoul(test::read_file("free.txt")), 'F'));
    test::shell("MTOOLS_SKIP_CHECK=1 mcopy -i disk1.img fill.tmp ::FILL >/dev/null 2>&1");
    fs::create_directory("out");
    auto r = test::run_flox({"--image=disk1.img", "--format=512", "--output=out"});
    EXPECT_EQ(r.code, 0) << r.output;
    expect_restored(dir.path() / "out", files);
    EXPECT_EQ(r.output.find("Placez la disquette 2"), std::string::npos);
}

TEST_F(BackupSets, DriveModeReadsTheFloppyThroughTheDrive) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    auto files = sample_files(3, 4000, "DOCS");
    auto disks = write_backup_set(files, 700000);
    ASSERT_TRUE(write_images(disks, false));
    std::string image = test::read_file("disk1.img");
    auto& drive = test::install_fake_drive();
    // The geometry of the 720 KB floppy: sectors of 512 bytes, 9 to a track, on two sides.
    drive.load_image(std::vector<uint8_t>(image.begin(), image.end()), 512, 9, 2, 1);
    fs::create_directory("out");
    // The empty line answers the prompt for disk 1, which a drive asks for as well; with an image
    // the first disk is already given on the command line.
    auto r = test::run_flox({"B:", "/512", "--output=out"}, "\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("Placez la disquette 1 dans le lecteur B."), std::string::npos);
    expect_restored(dir.path() / "out", files);
}

TEST_F(BackupSets, FailuresEndTheRun) {
    auto disks = write_backup_set(sample_files(2, 100), 1000);
    write_folders(disks);
    // The header of disk 1 carries another number.
    auto wrong = disks[0].control;
    // Bytes 9 and 10 of the header hold the disk number; a 2 on the first disk has to stop the
    // run.
    test::put16(wrong, 9, 2);
    test::write_file("disk1/CONTROL.001", wrong);
    auto r = test::run_flox({"--image=disk1", "--format=512"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("Erreur de disquette"), std::string::npos);
    // A missing data file.
    test::write_file("disk1/CONTROL.001", disks[0].control);
    fs::remove("disk1/BACKUP.001");
    r = test::run_flox({"--image=disk1", "--format=512"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("File opening error."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("disk1/BACKUP.001: No such file or directory\n"), std::string::npos) << r.output;
    // End of input at the prompt for the next disk ends normally.
    auto two = write_backup_set(sample_files(2, 800), 1000);
    fs::remove_all("disk1");
    write_folders(two);
    r = test::run_flox({"--image=disk1", "--format=512"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("Fichier d'origine      : "), std::string::npos);
}

TEST_F(BackupSets, RestoreStaysBelowTheStartDirectoryAndOverwritesNothing) {
    // The directories climb out, name themselves or begin with a dot; one name is too long and one
    // is already taken in the output folder.
    std::vector<BackedUpFile> files = {
        {"..\\..\\ESCAPE", "EVIL.TXT", "climbing", dos_time(1, 2, 4), dos_date(1990, 2, 3)},
        {"DOCS\\.", "DOT.TXT", "dot", dos_time(1, 2, 4), dos_date(1990, 2, 3)},
        {"", "KEEP.TXT", "restored", dos_time(1, 2, 4), dos_date(1990, 2, 3)},
        {"", "LONGNAMEXX.TXTEXTRA", "twelve", dos_time(1, 2, 4), dos_date(1990, 2, 3)},
        {".ssh", "KEYS", "planted", dos_time(1, 2, 4), dos_date(1990, 2, 3)},
        {".config\\autostart", "EVIL.DSK", "planted too", dos_time(1, 2, 4), dos_date(1990, 2, 3)},
    };
    auto disks = write_backup_set(files, 100000);
    write_folders(disks);
    // The output lies two levels down, so that "..\\..\\ESCAPE" would end up inside the temporary
    // directory, where the checks below can see it.
    fs::create_directories("work/out");
    // The user's own hidden folders are never entered.
    fs::create_directories("work/out/.ssh");
    fs::create_directories("work/out/.config/autostart");
    test::write_file("work/out/KEEP.TXT", "the user's own");
    auto r = test::run_flox({"--image=disk1", "--format=512", "--output=work/out"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("cannot be restored here"), std::string::npos);
    // Two levels up from work/out is the temporary directory, one level up is work; neither may
    // have received the folder.
    EXPECT_FALSE(fs::exists("ESCAPE"));
    EXPECT_FALSE(fs::exists("work/ESCAPE"));
    auto out = test::files_in("work/out");
    EXPECT_EQ(out["EVIL.TXT"], "climbing");
    EXPECT_EQ(out["DOT.TXT"], "dot");
    EXPECT_EQ(out["KEEP.TXT"], "the user's own");
    // The file already there keeps its name and content, and the restored one gets a number as its
    // extension.
    EXPECT_EQ(out["KEEP.001"], "restored");
    EXPECT_EQ(out["LONGNAMEXX.T"], "twelve");  // the 12-byte field, no more
    EXPECT_TRUE(fs::is_empty("work/out/.ssh"));
    EXPECT_TRUE(fs::is_empty("work/out/.config/autostart"));
    // Only the component that begins with a dot gets the underscore; autostart below it keeps its
    // name.
    EXPECT_EQ(test::read_file("work/out/_.ssh/KEYS"), "planted");
    EXPECT_EQ(test::read_file("work/out/_.config/autostart/EVIL.DSK"), "planted too");
}

TEST_F(BackupSets, CorruptControlFilesEndWithoutHangingOrPadding) {
    auto disks = write_backup_set(sample_files(2, 500), 100000);
    // The data file holds less than its parts: reported, nothing made up.
    disks[0].backup.resize(700);
    // The last block claims 60000 entries.
    write_folders(disks);
    auto control = disks[0].control;
    // The first block starts at 139 and has its count at byte 64, but only two entries follow it;
    // the run must stop at the end of the control file.
    test::put16(control, 139 + 64, 60000);
    test::write_file("disk1/CONTROL.001", control);
    fs::create_directory("out");
    auto r = test::run_flox({"--image=disk1", "--format=512", "--output=out"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("Reading error from the medium. "), std::string::npos) << r.output;
    auto out = test::files_in("out");
    EXPECT_EQ(out["FILE0.DAT"].size(), 500u);
    // FILE0.DAT takes bytes 0 to 499 of the data file, so of the 700 left FILE1.DAT gets 200 of
    // its 537, with no filling up to the recorded size.
    EXPECT_EQ(out["FILE1.DAT"], test::pattern_bytes(537, 1).substr(0, 200));
    // A symbolic link in place of a directory is not followed.
    auto nested = write_backup_set({{"LINK", "X.TXT", "x", 0, dos_date(1990, 1, 1)}}, 1000);
    fs::remove_all("disk1");
    write_folders(nested);
    fs::create_directory("elsewhere");
    // The target is relative to the folder that holds the link, so from out it leads to elsewhere
    // beside it.
    fs::create_directory_symlink("../elsewhere", "out/LINK");
    r = test::run_flox({"--image=disk1", "--format=512", "--output=out"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(fs::is_empty("elsewhere"));
    // The file is not lost: it comes out in the output folder itself instead of behind the link.
    EXPECT_EQ(test::read_file("out/X.TXT"), "x");
}

}  // namespace

namespace {

// Standard input that takes the search right off the start directory the moment the
// program asks for the next disk: the way back into it then fails while the run ends.
class RevokingInput : public std::streambuf {
public:
    // The line must not be empty, since underflow returns its first character. The strings are
    // held by value because the read buffer points into line_.
    RevokingInput(std::string start, std::string line) : start_(std::move(start)), line_(std::move(line)) {}

protected:
    // Called when the reader finds the buffer empty, which first happens at the prompt. That call
    // removes the rights and hands out the whole line; the next one, after the line is used up,
    // reports the end of input.
    int_type underflow() override {
        if (!revoked_) {
            revoked_ = true;
            ::chmod(start_.c_str(), 0);
            setg(line_.data(), line_.data(), line_.data() + line_.size());
            return traits_type::to_int_type(line_[0]);
        }
        return traits_type::eof();
    }

private:
    std::string start_, line_;
    bool revoked_ = false;
};

}  // namespace

// A fatal error while a file runs over onto the next disk, inside a restored directory,
// whose start directory cannot be entered again: the run ends with the message and code 1
// instead of aborting in the unwinding.
TEST_F(BackupSets, AWayBackThatFailsWhileTheRunEndsStillEndsWithTheMessage) {
    auto disks = write_backup_set(sample_files(2, 800, "SUB"), 1000);
    ASSERT_EQ(disks.size(), 2u);
    write_folders(disks);
    fs::create_directory("out");
    const std::string start = (dir.path() / "out").string();
    // Text still buffered would be copied by the fork and could be printed twice.
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child can give up its user, change directory or even abort without touching the test
    // process. It leaves through _exit, so neither the test framework's exit handlers nor the
    // removal of the temporary directory run twice. For root, the directories are handed over
    // first, and the group is changed before the user, since the right to do so is lost with the
    // user.
    if (child == 0) {
        // Search permission binds only without the power to override it.
        if (::geteuid() == 0 &&
            (::chown(dir.path().c_str(), 65534, 65534) != 0 || ::chown(start.c_str(), 65534, 65534) != 0 ||
             ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(77);
        RevokingInput input(start, "../disk2\n");
        std::istream in(&input);
        std::ostringstream out;
        reset_program_state();
        set_plain_streams(&in, &out);
        std::string image = (dir.path() / "disk1").string();
        // The strings stay alive in storage, because argv only points into them; the pointers are
        // taken once the vector is complete and no longer moves its elements.
        std::vector<std::string> storage = {"flox", "--image=" + image, "--format=512", "--output=" + start};
        std::vector<char*> argv;
        for (auto& s : storage) argv.push_back(s.data());
        int code = flox_main(static_cast<int>(argv.size()), argv.data());
        // The streams are local to this block, so the program must stop pointing at them before
        // they go.
        set_plain_streams(nullptr, nullptr);
        ::chmod(start.c_str(), 0700);
        // Exit code 0 needs both the message and code 1; any other outcome is passed on as 10 plus
        // the code, which keeps it apart from 0 and from the 77 that means skip.
        bool told = out.str().find("File opening error.") != std::string::npos;
        ::_exit(code == 1 && told ? 0 : 10 + code);
    }
    // The parent restores the rights after the wait as well, since a child that aborted never got
    // to do so and the directory could not be cleared away.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(start.c_str(), 0700);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop the root's powers";
    // A child ended by a signal has no exit code, so this is settled before the code is compared.
    ASSERT_TRUE(WIFEXITED(status)) << "the run aborted (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
