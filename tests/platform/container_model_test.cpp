#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imd_writer.h"
#include "platform/container_drive.h"
#include "platform/container_model.h"
#include "platform/libdsk_drive.h"
#include "readers/containers.h"
#include "shell/run_loop.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Ends at the opening parenthesis because the reason that follows differs from file to file.
const char* const UNREADABLE = "could not be read: it is damaged or of a kind that cannot be read (";

// TMPDIR points at a folder of the test's own while it lives: what the child leaves shows.
class PrivateTmp {
public:
    // The path is absolute, so TMPDIR stays valid when a test changes its current folder later.
    // Create this object after TempDir, or the folder lands wherever the test program was started.
    PrivateTmp() : path_(fs::current_path() / "tmp") {
        fs::create_directory(path_);
        const char* old = std::getenv("TMPDIR");
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // had_ tells a variable that was unset from one that was set but empty.
        if (old) previous_ = old, had_ = true;
        ::setenv("TMPDIR", path_.c_str(), 1);
    }
    // Runs before the destructor of a TempDir declared earlier, so this folder is removed while
    // its parent still exists.
    ~PrivateTmp() {
        if (had_)
            ::setenv("TMPDIR", previous_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        fs::remove_all(path_);
    }
    bool empty() const { return fs::is_empty(path_); }

private:
    fs::path path_;
    std::string previous_;
    bool had_ = false;
};

// One damaged file from the test data and the format argument it is run with.
struct HostileCase {
    const char* file;
    const char* entry;
};

// Each crashed, hung or took 874 MB inside libdsk's open in our own process.
TEST(ContainerChild, HostileContainersEndWithAClearMessageAndWriteNothing) {
    const HostileCase cases[] = {
        {"cqm-header-only.cqm", "/515"},      {"cqm-truncated-20000.cqm", "/515"},
        {"cqm-hang.cqm", "/520"},             {"tele-rle-1byte-flip-off59.td0", "/126"},
        {"tele-heap-overflow.td0", "/516"},   {"tele-7GB.td0", "/324"},
        {"dsk-sizecode-N144.dsk", "/516"},    {"edsk-nsec255.dsk", "/521"},
        {"apridisk-874MB.apridisk", "/516"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test::TempDir dir;
        PrivateTmp tmp;
        // The program runs in an empty subfolder with the input one level up, so whatever it
        // creates, even a partial COPY.IMG, makes the folder non-empty.
        fs::create_directory("work");
        std::string input = test::read_file(fs::path(FLOX_SOURCE_DIR) / "tests/data/hostile-containers" / c.file);
        test::write_file(c.file, input);
        fs::current_path("work");
        auto r = test::run_flox({"A:", c.entry, std::string("/F:../") + c.file}, "COPY.IMG\n");
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(std::string("The container image ../") + c.file + " " + UNREADABLE),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(fs::is_empty(".")) << "something was written";
        // Back to the parent first: c.file is a name relative to the test's folder.
        fs::current_path("..");
        // Comparing inside EXPECT_TRUE keeps a failure from printing the whole binary file.
        EXPECT_TRUE(test::read_file(c.file) == input);
        EXPECT_TRUE(tmp.empty()) << "a work file of libdsk stayed";
    }
}

// A child that keeps going past the wall-clock limit is killed; its folder still goes.
TEST(ContainerChild, TheWallClockLimitStopsAHangingChild) {
    test::TempDir dir;
    PrivateTmp tmp;
    test::write_file("HANG.CQM", test::read_file(fs::path(FLOX_SOURCE_DIR) / "tests/data/hostile-containers/cqm-hang.cqm"));
    // The 1 is the wall-clock limit in seconds that the expected message quotes. The time is taken
    // around the load alone.
    set_container_child_limits(30, 1);
    std::string error;
    auto started = std::chrono::steady_clock::now();
    auto model = load_container_model("HANG.CQM", "copyqm", error);
    auto took = std::chrono::steady_clock::now() - started;
    // The limits outlast the load, so they are set again before the checks; otherwise later tests
    // in this process would run with one second.
    set_container_child_limits(4, 8);
    EXPECT_FALSE(model);
    EXPECT_EQ(error, "reading it took more than 1 s");
    // Two seconds above the limit leave room for starting the child, killing it and removing its
    // folder.
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_TRUE(tmp.empty());
}

// libdsk turns these down (a header CRC, a checksum): still containers, never plain images.
TEST(ContainerChild, ASignedFileLibdskRefusesIsNoPlainImage) {
    if (!test::have_dsktrans() || !test::have_tool("mformat")) GTEST_SKIP() << "dsktrans or mtools missing";
    struct Damage {
        const char* kind;
        const char* file;
        size_t offset;
    };
    for (const Damage& d : {Damage{"tele", "DISK.TD0", 10}, Damage{"copyqm", "DISK.CQM", 0x20}}) {
        SCOPED_TRACE(d.kind);
        test::TempDir dir;
        test::write_file("ONE.TXT", test::pattern_bytes(2000, 4));
        ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mformat -C -i P.IMG -f 720 :: && "
                              "MTOOLS_SKIP_CHECK=1 mcopy -i P.IMG ONE.TXT ::"), 0);
        ASSERT_TRUE(test::make_container("P.IMG", 720, d.file, d.kind));
        fs::remove("P.IMG");
        fs::remove("ONE.TXT");
        // Whole, the file gives the MS-DOS file back.
        fs::create_directory("good");
        // This run on the undamaged file shows that the container and the arguments work, so the
        // refusal further down can only come from the changed byte.
        auto good = test::run_flox({"--image=" + std::string(d.file), "--format=515", "--output=good"});
        EXPECT_EQ(good.code, 0) << good.output;
        EXPECT_EQ(test::files_in(dir.path() / "good")["ONE.TXT"], test::pattern_bytes(2000, 4));
        std::string bytes = test::read_file(d.file);
        // Flipping all eight bits changes the byte whatever its value was, while the file keeps
        // its length and its signature.
        bytes[d.offset] = static_cast<char>(bytes[d.offset] ^ 0xFF);
        test::write_file(d.file, bytes);
        fs::create_directory("bad");
        auto r = test::run_flox({"--image=" + std::string(d.file), "--format=515", "--output=bad"});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(UNREADABLE), std::string::npos) << r.output;
        EXPECT_TRUE(fs::is_empty("bad"));
    }
}

// libdsk would open the user's file for writing: it only ever sees a copy of it.
TEST(ContainerChild, TheUsersFileIsOnlyReadAndNothingStaysBehind) {
    if (!test::have_dsktrans()) GTEST_SKIP() << "dsktrans missing";
    test::TempDir dir;
    PrivateTmp tmp;
    std::string plain = test::pattern_bytes(737280, 8);
    test::write_file("P.IMG", plain);
    ASSERT_TRUE(test::make_container("P.IMG", 720, "DISK.TD0", "tele"));
    // Without write permission, an ordinary user's attempt to open the file for writing fails. The
    // mode is compared again at the end, so making the file writable on the way would show too.
    ASSERT_EQ(::chmod("DISK.TD0", 0444), 0);
    struct stat before {};
    ::stat("DISK.TD0", &before);
    std::string container = test::read_file("DISK.TD0");
    auto r = test::run_flox({"--image=DISK.TD0", "--format=520"}, "COPY.IMG\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(test::read_file("COPY.IMG") == plain);
    struct stat after {};
    ::stat("DISK.TD0", &after);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // The nanoseconds count as well: a rewrite within the same second would leave tv_sec
    // unchanged.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode & 0777, 0444u);
    EXPECT_TRUE(test::read_file("DISK.TD0") == container);
    EXPECT_TRUE(tmp.empty());
}

// Nor is it ever opened for writing, though libdsk asks for that first: to root, the file's
// permissions refuse nothing.
TEST(ContainerChild, TheUsersFileIsNeverOpenedForWriting) {
    test::TempDir dir;
    PrivateTmp tmp;
    std::vector<std::string> files = {"DISK.IMD"};
    std::string plain = test::pattern_bytes(368640, 5);
    test::ImdWriter w;
    // 40 cylinders of 2 heads with 9 sectors of 512 bytes make 368640 bytes, exactly the length of
    // plain, so no sector needs zero padding.
    w.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 9, 2, 40, 1, test::ImdMode::mfm250);
    w.write("DISK.IMD");
    if (test::have_dsktrans()) {
        test::write_file("P.IMG", plain);
        ASSERT_TRUE(test::make_container("P.IMG", 360, "DISK.TD0", "tele"));
        files.push_back("DISK.TD0");
    }
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // The watch starts after the file is written, so the test's own writing is not counted.
        // IN_NONBLOCK makes the read below fail once the queue is empty; a blocking read would
        // wait forever.
        int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, file.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE),
                  0);
        std::string error;
        auto model = load_container_model(file, container_driver_of(file), error);
        ASSERT_TRUE(model) << error;
        // Cylinder 39, head 1 is the last track of the image, so finding it shows that the load
        // went through to the end.
        ASSERT_TRUE(model->track(39, 1));
        EXPECT_EQ(model->track(39, 1)->sectors.size(), 9u);
        uint32_t seen = 0;
        // The buffer is aligned for inotify_event because the loop reads the records in place
        // through a cast pointer.
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                seen |= e->mask;
                // Records vary in length: the fixed part is followed by len bytes of name, and one
                // read may return several.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        ::close(watch);
        // Without this check, a watch that reported nothing at all would pass the next
        // expectation.
        EXPECT_TRUE(seen & IN_CLOSE_NOWRITE) << "the watch saw no reading";
        // IN_CLOSE_WRITE comes when a file that was open for writing is closed, even if nothing
        // was written to it.
        EXPECT_FALSE(seen & (IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB)) << std::hex << seen;
    }
    EXPECT_TRUE(tmp.empty());
}

// libdsk's account of a file it refuses may end in the system's last error: never in the
// write access refused to it, which would tell the user of a permission problem.
TEST(ContainerChild, ARefusedFileSaysNothingOfTheWriteAccessRefused) {
    test::TempDir dir;
    PrivateTmp tmp;
    // A CPCEMU header of 40 tracks and no track after it.
    std::string header = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
    header.resize(0x30, '\0');
    // The braces make a string of these four bytes, which land at offsets 0x30 to 0x33 because of
    // the resize before.
    header += std::string{40, 1, 0, 0x13};
    header.resize(256, '\0');
    test::write_file("HEADER.DSK", header);
    std::string error;
    EXPECT_FALSE(load_container_model("HEADER.DSK", "dsk", error));
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind("libdsk: ", 0), 0u) << error;
    EXPECT_EQ(error.find(std::strerror(EACCES)), std::string::npos) << error;
    EXPECT_TRUE(tmp.empty());
}

// A short or damaged file that exists: libdsk's drivers leave the C library's last error
// behind ("No such file or directory", "Bad address"), which is no reason of theirs.
TEST(ContainerChild, ARefusalGivesNoStaleSystemError) {
    test::TempDir dir;
    PrivateTmp tmp;
    std::string header = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
    header.resize(0x30, '\0');
    header += std::string{40, 1, 0, 0x13};
    header.resize(256, '\0');
    struct Cut {
        const char* file;
        const char* driver;
        std::string bytes;
    };
    std::vector<Cut> cuts = {{"HEADER.DSK", "dsk", header}};
    if (test::have_dsktrans()) {
        test::write_file("P.IMG", test::pattern_bytes(737280, 3));
        ASSERT_TRUE(test::make_container("P.IMG", 720, "FULL.TD0", "tele"));
        cuts.push_back({"CUT.TD0", "tele", test::read_file("FULL.TD0").substr(0, 300)});
    }
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.file);
        test::write_file(c.file, c.bytes);
        std::string error;
        EXPECT_FALSE(load_container_model(c.file, c.driver, error));
        EXPECT_EQ(error, "libdsk: damaged or of an unknown kind");
        for (int e : {ENOENT, EFAULT}) EXPECT_EQ(error.find(std::strerror(e)), std::string::npos) << error;
    }
    EXPECT_TRUE(tmp.empty());
}

// A run killed while its child reads leaves its private folder: the next run removes it,
// and leaves alone a folder whose run still holds it, and anything else.
TEST(ContainerChild, AKilledRunsFolderIsRemovedByTheNextRun) {
    test::TempDir dir;
    PrivateTmp tmp;
    test::write_file("HANG.CQM", test::read_file(fs::path(FLOX_SOURCE_DIR) / "tests/data/hostile-containers/cqm-hang.cqm"));
    fs::create_directory("work");
    ASSERT_EQ(test::shell("cd work && (exec " + std::string(FLOX_BINARY) +
                          " A: /520 /F:../HANG.CQM </dev/null >/dev/null 2>&1) & echo $! > pid"),
              0);
    const pid_t run = static_cast<pid_t>(std::stol(test::read_file("pid")));
    // The child's folder, once its lock is there (the child then reads for seconds).
    fs::path left;
    for (int i = 0; i < 5000 && left.empty(); ++i) {
        for (const auto& e : fs::directory_iterator(fs::current_path() / "tmp"))
            if (fs::exists(e.path() / ".lock")) left = e.path();
        if (left.empty()) ::usleep(1000);
    }
    ASSERT_FALSE(left.empty()) << "the run made no folder";
    ASSERT_EQ(::kill(run, SIGKILL), 0);
    // The run is not this process's child: its end shows as its lock let go.
    bool free = false;
    for (int i = 0; i < 5000 && !free; ++i) {
        int probe = ::open((left / ".lock").c_str(), O_RDONLY);
        free = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) == 0;
        if (probe >= 0) ::close(probe);
        if (!free) ::usleep(1000);
    }
    ASSERT_TRUE(free) << "the killed run still holds its folder";
    ASSERT_TRUE(fs::exists(left)) << "a killed run cleans nothing";

    // A live run's folder (its lock held here) and a folder of another name.
    fs::path held = fs::current_path() / "tmp" / "flox-container-HELD01";
    fs::create_directories(held);
    test::write_file(held / ".lock", std::string());
    int lock = ::open((held / ".lock").c_str(), O_RDONLY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    fs::create_directories(fs::current_path() / "tmp" / "flox-other");

    // The next run reads a container of a kind parsed in its own process: no child, no folder.
    test::ImdWriter w;
    w.add_plain(std::vector<uint8_t>(9 * 512, 1), 512, 9, 1, 1, 1, test::ImdMode::mfm250);
    w.write("NEXT.IMD");
    std::string error;
    EXPECT_TRUE(load_container_model("NEXT.IMD", "imd", error)) << error;
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(fs::current_path() / "tmp" / "flox-other"));
    ::close(lock);
    fs::remove_all(held);
    fs::remove_all(fs::current_path() / "tmp" / "flox-other");
}

// Three cylinders on head 0, each with sectors 1 to 4 of 256 bytes (size code 1, 128 << 1). Every
// data byte equals the sector's id, so a test can tell from one byte which sector it got.
ContainerModel sample_model() {
    ContainerModel m;
    for (uint8_t c = 0; c < 3; ++c) {
        ModelTrack t{c, 0, model_mode_bit(2, false), {}};
        for (uint8_t id = 1; id <= 4; ++id)
            t.sectors.push_back({c, 0, id, 1, ModelSectorStatus::good, std::vector<uint8_t>(256, id)});
        m.tracks.push_back(t);
    }
    // Index 2 is the sector with id 3. Its data stays in place beside the error status, and the
    // drive test below relies on that.
    m.tracks[1].sectors[2].status = ModelSectorStatus::data_error;
    return m;
}

TEST(ContainerReply, AModelComesBackAsItWasSent) {
    ContainerModel m = sample_model();
    auto bytes = encode_container_model(m);
    std::string error;
    auto back = decode_container_model(bytes.data(), bytes.size(), error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->tracks.size(), 3u);
    const ModelTrack* t = back->track(1, 0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->modes, model_mode_bit(2, false));
    ASSERT_EQ(t->sectors.size(), 4u);
    EXPECT_EQ(t->sectors[2].status, ModelSectorStatus::data_error);
    EXPECT_EQ(t->sectors[3].data, std::vector<uint8_t>(256, 4));
    // Cylinders run from 0 to 2, so looking up cylinder 3 must give null.
    EXPECT_FALSE(back->track(3, 0));
}

TEST(ContainerReply, EveryCutAndEveryBoundBrokenIsRefused) {
    auto bytes = encode_container_model(sample_model());
    std::string error;
    for (size_t n = 0; n < bytes.size(); ++n) {
        // Cleared on each round, or the text of the previous refusal would satisfy the check.
        error.clear();
        EXPECT_FALSE(decode_container_model(bytes.data(), n, error)) << n;
        EXPECT_FALSE(error.empty());
    }
    auto longer = bytes;
    longer.push_back(0);
    // One surplus byte is refused too: the length must match the content exactly.
    EXPECT_FALSE(decode_container_model(longer.data(), longer.size(), error));

    struct Broken {
        const char* what;
        void (*change)(ContainerModel&);
    };
    const Broken cases[] = {
        {"cylinder 100", [](ContainerModel& m) { m.tracks[0].cylinder = 100; }},
        {"head 2", [](ContainerModel& m) { m.tracks[0].head = 2; }},
        {"a track twice", [](ContainerModel& m) { m.tracks[1].cylinder = 0; }},
        {"mode bits", [](ContainerModel& m) { m.tracks[0].modes = 0x40; }},
        {"65 sectors", [](ContainerModel& m) { m.tracks[0].sectors.resize(65, m.tracks[0].sectors[0]); }},
        {"size code 7", [](ContainerModel& m) {
             m.tracks[0].sectors[0].size_code = 7;
             // The data grows to 128 << 7 = 16384 bytes to match the code, so the size code itself
             // is what must be refused, not the length.
             m.tracks[0].sectors[0].data.resize(16384);
         }},
        {"wrong length", [](ContainerModel& m) { m.tracks[0].sectors[0].data.resize(255); }},
        {"status", [](ContainerModel& m) { m.tracks[0].sectors[0].status = static_cast<ModelSectorStatus>(4); }},
    };
    for (const auto& c : cases) {
        // A fresh model for each case, so that only one rule is broken at a time.
        ContainerModel m = sample_model();
        c.change(m);
        auto b = encode_container_model(m);
        error.clear();
        EXPECT_FALSE(decode_container_model(b.data(), b.size(), error)) << c.what;
        EXPECT_NE(error.find("malformed"), std::string::npos) << c.what << ": " << error;
    }
    // More tracks than two heads of 100 cylinders hold.
    ContainerModel many;
    // Counts 201 tracks. Track 199 is cylinder 99, head 1; track 200 wraps round to cylinder 0,
    // head 0, so the cylinder and head numbers themselves stay in range.
    for (unsigned i = 0; i <= 200; ++i)
        many.tracks.push_back({static_cast<uint8_t>(i % 100), static_cast<uint8_t>(i / 100 % 2), 1, {}});
    auto b = encode_container_model(many);
    EXPECT_FALSE(decode_container_model(b.data(), b.size(), error));
    EXPECT_NE(error.find("malformed"), std::string::npos) << error;
    // The child's own account of what went wrong is passed on, in printable characters.
    std::vector<uint8_t> told = {'F', 'L', 'X', 'M', 'E', 9, 0, 'l', 'i', 'b', 'd', 's', 'k', ':', '\n', 'x'};
    // The 9 matches the nine characters after it, from the l to the x. The line break among them
    // must come back as a question mark.
    EXPECT_FALSE(decode_container_model(told.data(), told.size(), error));
    EXPECT_EQ(error, "libdsk:?x");
}

// What the controller answers on a model, beyond what the ImageDisk writer's test covers.
TEST(ContainerDriveCalls, DeletedDataIdFieldsAndSizeCodes) {
    test::TempDir dir;
    reset_program_state();
    test::ImdWriter w;
    test::ImdTrack t{test::ImdMode::mfm500, 0, 0, 2, {}};
    for (uint8_t id = 1; id <= 3; ++id) t.sectors.push_back({id, std::vector<uint8_t>(512, id)});
    t.sectors[1].kind = test::ImdSector::Kind::deleted;
    w.tracks.push_back(t);
    w.write("T.IMD");
    auto s = open_container_image("T.IMD");
    ASSERT_TRUE(s);
    std::vector<uint8_t> b(4096, 0);
    DriveFormat f{};
    // Byte 3 of the table is the sector size code: 2 asks for 512 bytes, as the track was written.
    f.table.bytes[3] = 2;
    // After the function come drive, head, cylinder, first sector, number of sectors and buffer.
    EXPECT_EQ(s->transfer(f, BIOS_READ, 0, 0, 0, 2, 1, b.data()), DISK_OK);  // deleted data reads
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(s->transfer(f, BIOS_READ, 0, 0, 0, 1, 3, b.data()), DISK_OK) << "three in one call";
    // Starts at sector 3 and asks for two, but the track ends at 3, so there is no sector 4 to
    // find.
    EXPECT_EQ(s->transfer(f, BIOS_READ, 0, 0, 0, 3, 2, b.data()), DISK_ADDRESS_MARK) << "a call past the track";
    EXPECT_EQ(s->transfer(f, BIOS_READ, 1, 0, 0, 1, 1, b.data()), DISK_TIME_OUT) << "drive B";
    EXPECT_EQ(s->transfer(f, 3, 0, 0, 0, 1, 1, b.data()), 0x01) << "a write";
    f.table.bytes[3] = 1;
    EXPECT_EQ(s->transfer(f, BIOS_READ, 0, 0, 0, 1, 1, b.data()), DISK_CRC_ERROR) << "size code 1 on 512 bytes";
    f.table.bytes[3] = 2;
    f.media_state = 0x55;  // 300 kbit/s forced: a 500 kbit/s track has no address marks then
    EXPECT_EQ(s->transfer(f, BIOS_READ, 0, 0, 0, 1, 1, b.data()), DISK_ADDRESS_MARK);
    // Only the top two bits differ from 0x55: they go from 01 to 00, which selects 500 kbit/s, the
    // rate of this track.
    f.media_state = 0x15;
    EXPECT_EQ(s->transfer(f, BIOS_VERIFY, 0, 0, 0, 1, 1, b.data()), DISK_OK);
    EXPECT_EQ(s->drive_type(0), 1);  // one cylinder: a 5,25-inch disk

    // The id fields must be those asked for; a sector with no data answers "not found".
    ContainerModel m = sample_model();
    // The sector lies on the track of cylinder 2 but its id field says 7, so a search for cylinder
    // 2 must not match it.
    m.tracks[2].sectors[0].cylinder = 7;
    m.tracks[2].sectors[1].status = ModelSectorStatus::missing;
    auto d = make_container_drive(std::make_shared<const ContainerModel>(m));
    // The sample model has sectors of 256 bytes, so the size code goes down to 1.
    f.table.bytes[3] = 1;
    f.media_state = 0;
    EXPECT_EQ(d->transfer(f, BIOS_READ, 0, 0, 2, 1, 1, b.data()), DISK_ADDRESS_MARK);
    EXPECT_EQ(d->transfer(f, BIOS_READ, 0, 0, 2, 2, 1, b.data()), DISK_SECTOR_NOT_FOUND);
    // This is the sector sample_model marks with a data error: the call reports the error and
    // still delivers the bytes.
    EXPECT_EQ(d->transfer(f, BIOS_READ, 0, 0, 1, 3, 1, b.data()), DISK_CRC_ERROR);
    EXPECT_EQ(b[0], 3);  // the data as recorded
    EXPECT_EQ(d->transfer(f, BIOS_READ, 0, 1, 1, 3, 1, b.data()), DISK_ADDRESS_MARK);  // no head 1
}

}  // namespace
