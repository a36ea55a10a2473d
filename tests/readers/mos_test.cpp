// MOS disks laid out by a fixture writer: a volume sector naming the directory, entries of
// 126 bytes, four a sector, each file in consecutive sectors with its big-endian length.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "sector_image.h"
#include "support.h"

namespace {

using Files = std::map<std::string, std::string>;

constexpr size_t SECTOR = 512;

// One supported disk size: the code given to --format, the sectors of the whole image, and how a
// file's last sector is expected to come out.
struct MosRow {
    const char* format;
    size_t sectors;
    // written() tells one_more apart from the other two; for unless_empty and partial it expects
    // exactly the stored bytes.
    enum class Last { one_more, unless_empty, partial } last;
};

// 18 * 2 * 80 is 2880 sectors, 1,474,560 bytes; the other rows give 2400 and 800 sectors.
const MosRow MOS_144 = {"332", 18 * 2 * 80, MosRow::Last::one_more};
const MosRow MOS_12 = {"123", 15 * 2 * 80, MosRow::Last::unless_empty};
const MosRow MOS_40 = {"222", 10 * 2 * 40, MosRow::Last::partial};

struct MosFile {
    std::string name;  // 8
    std::string type;  // 3
    std::string data;
};

// Builds the image in memory. Tests may patch entries after construction, but must do so before
// store(). Nothing checks bounds, so the files and the directory have to fit the row's size.
class MosDisk {
public:
    // bytes_, directory_ and next_ are set before the body runs, which add() and entry() depend
    // on.
    MosDisk(const MosRow& row, const std::vector<MosFile>& files, uint16_t directory = 20)
        : bytes_(row.sectors * SECTOR, 0), directory_(directory) {
        std::copy_n("VOLUME DES ARCHIVES 1987", 24, sector(1) + 4);
        // The directory's sector number is big-endian: 20 is stored as 0, 20.
        sector(1)[62] = static_cast<uint8_t>(directory >> 8);
        sector(1)[63] = static_cast<uint8_t>(directory);
        for (size_t i = 0; i < files.size(); ++i) add(i, files[i]);
        // The rest of the sector, and the directory at the next sector's first entry.
        entry(files.size())[2] = 0xF6;
        // With 7 files the marks go to entry 7, the last slot of the second directory sector, and
        // entry 8, the first of the third. With no files they are entries 0 and 4.
        entry((files.size() / 4 + 1) * 4)[2] = 0xF6;
    }
    uint8_t* sector(size_t n) { return bytes_.data() + n * SECTOR; }
    // Four entries take 504 of the 512 bytes, so none crosses a sector. Entry 5 is at byte 126 of
    // the directory's second sector.
    uint8_t* entry(size_t i) { return sector(directory_ + i / 4) + i % 4 * 126; }
    void add(size_t i, const MosFile& file) {
        uint8_t* e = entry(i);
        std::string n = file.name, t = file.type;
        // Pads with spaces, and would cut a longer name; "../../UP" fills the 8 bytes exactly.
        n.resize(8, ' ');
        t.resize(3, ' ');
        std::copy(n.begin(), n.end(), e + 2);
        std::copy(t.begin(), t.end(), e + 10);
        set_length(i, static_cast<uint32_t>(file.data.size()));
        // The start sector is little-endian, unlike the length before it.
        e[40] = static_cast<uint8_t>(next_);
        e[41] = static_cast<uint8_t>(next_ >> 8);
        std::copy(file.data.begin(), file.data.end(), sector(next_));
        // A sector of other bytes after each file: what the 1.44 MB disks write past the length.
        next_ += (file.data.size() + SECTOR - 1) / SECTOR;
        std::fill_n(sector(next_), SECTOR, uint8_t{'#'});
        // A file of 1024 bytes at sector 40 fills 40 and 41, has '#' in 42, and the next starts at
        // 43. An empty file takes just the '#' sector.
        ++next_;
    }
    // Highest byte first: 1000 is stored as 00 00 03 E8. The data already laid out stays as it is,
    // so a test can make the length disagree with it.
    void set_length(size_t i, uint32_t length) {
        for (int k = 0; k < 4; ++k) entry(i)[30 + k] = static_cast<uint8_t>(length >> (24 - 8 * k));
    }
    // Moves the pointer, not the data.
    void set_start(size_t i, uint16_t start) {
        entry(i)[40] = static_cast<uint8_t>(start);
        entry(i)[41] = static_cast<uint8_t>(start >> 8);
    }
    void store() const { test::write_file("in.img", bytes_); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint16_t directory_;
    // With the directory at 20, sectors 20 to 39 leave room for 80 entries before the first file.
    size_t next_ = 40;
};

// What the reader of the row gives for a file laid out by the writer.
std::string written(const MosRow& row, const std::string& data) {
    if (row.last != MosRow::Last::one_more) return data;
    std::string s = data;
    s.resize(data.size() / SECTOR * SECTOR, '\0');
    std::string tail = data.substr(s.size());
    // 1000 bytes become 1024, zero-filled because the image starts as zeros. 1024 bytes become
    // 1536, since a full last sector brings the '#' sector with it; an empty file becomes 512 '#'.
    tail.resize(SECTOR, data.size() % SECTOR ? '\0' : '#');
    return s + tail;
}

// Reads the in.img that store() left in the current folder. The image is taken out of the result,
// so what remains is the reader's output.
Files run_mos(const MosRow& row) {
    auto r = test::run_flox({"--image=in.img", std::string("--format=") + row.format});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    Files files = test::files_in(std::filesystem::current_path());
    files.erase("in.img");
    return files;
}

TEST(Mos, FilesComeOutByTheRulesOfEachSize) {
    const std::vector<MosFile> files = {
        {"REPORT", "DOC", test::pattern_bytes(1024, 1)},
        {"EMPTY", "TXT", ""},
        {"SHORT", "A", test::pattern_bytes(1000, 2)},
        {"INDEXES", "SYS", "index"},
        {"LABELS", "", "label"},
        {"LARGE", "DAT", test::pattern_bytes(9000, 3)},  // more sectors than one read takes
        {"NOTYPE", "", "x"},
    };
    for (const MosRow* row : {&MOS_144, &MOS_12, &MOS_40}) {
        SCOPED_TRACE(row->format);
        test::TempDir dir;
        const MosDisk disk(*row, files);
        disk.store();
        Files got = run_mos(*row);
        Files expected;
        // INDEXES and LABELS are on the disk but not expected; the size comparison fails if they
        // come out.
        for (const auto& f : files)
            if (f.name.rfind("INDEX", 0) != 0 && f.name.rfind("LABEL", 0) != 0)
                expected[f.name + (f.type.empty() ? "" : "." + f.type)] = written(*row, f.data);
        // Compared before the loop, because got[name] inserts an empty item for a missing name.
        EXPECT_EQ(got.size(), expected.size());
        for (const auto& [name, data] : expected) EXPECT_TRUE(got[name] == data) << name << " " << got[name].size();
        EXPECT_EQ(test::rebuilt_from_pieces(test::SectorImage(disk.bytes()), std::stoi(row->format), SECTOR),
                  test::sorted_contents(got));
    }
}

// The sector a 1.44 MB file writes past its length may be the next file's first: a failure
// of it is each file's damage.
TEST(Mos, ASectorTwoFilesWriteIsEachOnesDamage) {
    test::TempDir dir;
    MosDisk disk(MOS_144, {{"FIRST", "DOC", test::pattern_bytes(1024, 1)}, {"NEXT", "DOC", test::pattern_bytes(500, 2)}});
    disk.set_start(1, 42);  // FIRST takes 40 and 41 and writes 42 past its length
    auto& drive = test::install_fake_drive();
    drive.load_image(disk.bytes(), 512, 18, 2, 1);
    // 42 = 1 * 36 + 6, so it is cylinder 1, head 0 and the seventh sector, counted from 1.
    drive.sectors[{1, 0, 7}].status = 0x10;  // logical sector 42
    auto r = test::run_flox({"A:", "/332"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_NE(r.output.find("Damaged: FIRST.DOC"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Damaged: NEXT.DOC"), std::string::npos) << r.output;
}

TEST(Mos, DiskNameShownAsEachSizeShowsIt) {
    for (const MosRow* row : {&MOS_144, &MOS_40}) {
        test::TempDir dir;
        MosDisk(*row, {}).store();
        auto r = test::run_flox({"--image=in.img", std::string("--format=") + row->format});
        // The 222 format is expected to show 20 characters of the name, the 332 format all 24.
        std::string shown = row == &MOS_144 ? "VOLUME DES ARCHIVES 1987\n" : "VOLUME DES ARCHIVES \n";
        EXPECT_NE(r.output.find(shown), std::string::npos) << r.output;
    }
}

TEST(Mos, EndMarksEndTheDirectoryOrItsSector) {
    test::TempDir dir;
    std::vector<MosFile> files;
    // Twelve entries fill three directory sectors exactly.
    for (int i = 0; i < 12; ++i) files.push_back({"F" + std::to_string(i), "T", "data " + std::to_string(i)});
    MosDisk disk(MOS_40, files);
    disk.entry(1)[2] = 0xF6;  // ends the first sector: F2, F3 are not read
    disk.entry(8)[2] = 0xF6;  // first entry of the third sector: ends the directory
    disk.store();
    Files got = run_mos(MOS_40);
    // F8 is overwritten by the mark, and F9 to F11 lie behind it.
    EXPECT_EQ(got, (Files{{"F0.T", "data 0"}, {"F4.T", "data 4"}, {"F5.T", "data 5"}, {"F6.T", "data 6"},
                          {"F7.T", "data 7"}}));
}

TEST(Mos, LengthsAndStartsTheDiskCannotHold) {
    for (const MosRow* row : {&MOS_144, &MOS_12}) {
        SCOPED_TRACE(row->format);
        test::TempDir dir;
        const std::string data = test::pattern_bytes(2000, 4);
        MosDisk disk(*row, {{"HUGE", "A", data}, {"AWAY", "B", data}, {"SAME", "C", data}, {"../../UP", "/", data}});
        disk.set_length(0, 0xFFFFFFFFu);  // to the disk's end
        disk.set_start(1, 0xFFFF);        // past the disk
        disk.set_start(2, 40);            // HUGE's sectors again: written once
        disk.set_start(3, 40);
        disk.set_length(3, 0);
        disk.store();
        // Reading one folder down makes a file written one level up visible in the temporary
        // folder.
        std::filesystem::create_directory("inner");
        std::filesystem::rename("in.img", "inner/in.img");
        std::filesystem::current_path("inner");
        Files got = run_mos(*row);
        std::filesystem::current_path("..");
        EXPECT_EQ(got.size(), 4u);
        // From sector 40 to the end: 2840 * 512 = 1,454,080 bytes on the 1.44 MB disk.
        EXPECT_EQ(got["HUGE.A"].size(), (row->sectors - 40) * SECTOR);
        EXPECT_TRUE(got["HUGE.A"].substr(0, data.size()) == data);
        EXPECT_TRUE(got["AWAY.B"].empty());
        EXPECT_TRUE(got["SAME.C"].empty());
        size_t total = 0;
        for (const auto& [name, bytes] : got) total += bytes.size();
        EXPECT_LE(total, row->sectors * SECTOR);
        EXPECT_EQ(test::files_in(std::filesystem::current_path()).size(), 0u);  // nothing climbed out
    }
}

TEST(Mos, GarbageDisksNeitherCrashNorHang) {
    for (const MosRow* row : {&MOS_144, &MOS_12, &MOS_40})
        for (char fill : {'\x00', '\x01', '\xFF'}) {
            SCOPED_TRACE(row->format);
            test::TempDir dir;
            test::write_file("in.img", std::string(row->sectors * SECTOR, fill));
            // The directory's sector number reads as 0, 257 or 65535 according to the fill; the
            // last is past the end of all three sizes.
            Files got = run_mos(*row);
            size_t total = 0;
            for (const auto& [name, bytes] : got) total += bytes.size();
            // Output may exceed the disk by 64 sectors, 32,768 bytes.
            EXPECT_LE(total, row->sectors * SECTOR + 64 * SECTOR);
        }
}

}  // namespace
