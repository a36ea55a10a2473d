/*
 * Runs flox on small word-processor disks built in memory and compares the documents it writes
 * with the text that went in. One writer lays out 64-byte index entries and the chained text
 * records they point at; a test may then damage those bytes before storing them as host files, a
 * DOS image or a fake drive. The CanWriter tests build a ROOT directory and numbered files
 * instead. Each test works in its own temporary folder, so counts of the files there include the
 * inputs left in it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "containers.h"
#include "dos_image.h"
#include "fake_drive.h"
#include "support.h"

namespace {

struct CanonDocument {
    std::string title;      // AP 150 title (offset 1)
    std::string name;       // document name (offset 11)
    std::string container;  // 8 + 3 blank-padded
    // The order here is the order of the chain, not of the numbers. Numbers start at 1 and must
    // not exceed the container's record count, and a text must leave room for the 8-byte record
    // header.
    std::vector<std::pair<int, std::string>> records;  // record number and its text ("" = no TX mark)
};

using Containers = std::map<std::string, std::vector<uint8_t>>;

// Index records and the container records they chain, for a record size of 512 or 128.
std::vector<uint8_t> write_canon(const std::vector<CanonDocument>& docs, size_t size, Containers& containers,
                                 size_t records_per_container = 40) {
    std::vector<uint8_t> index;
    for (const auto& d : docs) {
        std::vector<uint8_t> r(64, 0);
        std::memcpy(r.data() + 1, d.title.data(), std::min<size_t>(d.title.size(), 10));
        std::memcpy(r.data() + 11, d.name.data(), std::min<size_t>(d.name.size(), 10));
        std::memcpy(r.data() + 51, d.container.data(), 11);
        if (d.title.empty()) r[1] = 0;
        r[0] = 1;
        test::put16(r, 62, static_cast<uint16_t>(d.records.empty() ? 0xFFFF : d.records[0].first));
        index.insert(index.end(), r.begin(), r.end());
        auto& c = containers[d.container];
        // Documents may share a container. The size is the same each time, so resizing again keeps
        // the records written for earlier documents.
        c.resize(records_per_container * size, 0);
        for (size_t i = 0; i < d.records.size(); ++i) {
            size_t at = static_cast<size_t>(d.records[i].first - 1) * size;
            const std::string& text = d.records[i].second;
            // A record without text stays unmarked but still gets its link below, so a chain can
            // pass through it.
            if (!text.empty()) {
                c[at] = 'T';
                c[at + 1] = 'X';
                // A 512-byte record holds up to 504 bytes of text, which needs a two-byte count;
                // the 120 bytes of a 128-byte record fit in one.
                if (size == 512) test::put16(c, at + 2, static_cast<uint16_t>(text.size()));
                else c[at + 3] = static_cast<uint8_t>(text.size());
                std::memcpy(c.data() + at + 8, text.data(), text.size());
            }
            // 0xFFFF ends a chain. With records 2, 5, 3 of 512 bytes, the one at offset 512 links
            // to 5, the one at 2048 to 3, and the one at 1024 holds 0xFFFF.
            test::put16(c, at + 6, i + 1 < d.records.size() ? static_cast<uint16_t>(d.records[i + 1].first) : 0xFFFF);
        }
    }
    return index;
}

// Turns the blank-padded field into a DOS file name: "AP89    CON" gives "AP89.CON". The argument
// must have at least 11 characters.
std::string host_name(std::string container) {
    std::string n;
    for (size_t i = 0; i < 11; ++i) {
        if (i == 8) n += '.';
        if (container[i] != ' ') n += container[i];
    }
    return n;
}

TEST(Canon, Ap89ReadsTheIndexOffTheFloppyAndSwitchesContainers) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    test::TempDir dir;
    Containers containers;
    // 504 bytes fill a 512-byte record to its last byte after the 8-byte header.
    auto a = test::pattern_bytes(504, 1), b = test::pattern_bytes(300, 2), c = test::pattern_bytes(100, 3);
    // The third document goes back to the first container after the second used another, so the
    // reader has to switch both ways. The first chain runs through the unmarked record 5, which
    // must add nothing to the output.
    auto index = write_canon({{"", "Brief 1.a", "AP89    CON", {{2, a}, {5, ""}, {3, b}}},
                              {"", "Second", "OTHER   CON", {{1, c}}},
                              {"", "Third", "AP89    CON", {{4, c}}}},
                             512, containers);
    std::vector<std::pair<std::string, std::string>> files = {{"AP89.INX", std::string(index.begin(), index.end())}};
    for (auto& [name, bytes] : containers) files.push_back({host_name(name), std::string(bytes.begin(), bytes.end())});
    ASSERT_TRUE(test::make_dos_image("D.IMG", 720, files));
    auto image = test::read_file("D.IMG");
    test::install_fake_drive().load_image(std::vector<uint8_t>(image.begin(), image.end()), 512, 9, 2, 1);
    // With the host copy gone, the documents can only come from the fake drive, and the folder
    // listing is left without the image.
    std::remove("D.IMG");
    auto r = test::run_flox({"A:", "/505"}, "A:AP89.INX\n");
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(dir.path());
    EXPECT_EQ(out["Brief1a.can"], a + b);
    EXPECT_EQ(out["Second.can"], c);
    EXPECT_EQ(out["Third.can"], c);
}

TEST(Canon, Ap4100HostFilesAndBrokenRecords) {
    test::TempDir dir;
    Containers containers;
    auto t = test::pattern_bytes(120, 4);
    auto index = write_canon({{"", "Loop", "CONT    DAT", {{1, t}, {2, t}}},
                              {"", "Count", "CONT    DAT", {{3, t}}},
                              {"", "Past", "CONT    DAT", {{40, t}}}},
                             128, containers);
    auto& c = containers["CONT    DAT"];
    // Record 2 starts at byte 128 and its link is at offset 6. The expected output holds each
    // record once, so the loop must end the document.
    test::put16(c, 128 + 6, 1);  // record 2 leads back to record 1
    c[2 * 128 + 3] = 255;        // a count beyond the record's 120 bytes of text
    // Record 40 is the last of the container, at 39 * 128 = 4992. Its link points far past the
    // end, yet its own text must still come out.
    test::put16(c, 39 * 128 + 6, 9000);
    test::write_file("AP89.INX", index);
    test::write_file("CONT.DAT", c);
    auto r = test::run_flox({"/506"}, "\n");
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(dir.path());
    EXPECT_EQ(out["Loop.can"], t + t);
    EXPECT_EQ(out["Count.can"].size(), 120u);
    EXPECT_EQ(out["Past.can"], t);
    // A container missing: the name is reported.
    std::remove("CONT.DAT");
    // The index is still in the folder, so this run gets as far as opening the container and fails
    // there.
    r = test::run_flox({"/506"}, "\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("File opening error.CONT.DAT"), std::string::npos);
}

TEST(Canon, Ap150JoinsThePagesOfATitle) {
    test::TempDir dir;
    Containers containers;
    auto pa = test::pattern_bytes(50, 5), pb = test::pattern_bytes(60, 6), pd = test::pattern_bytes(70, 7);
    auto other = test::pattern_bytes(80, 8);
    // The three REPORT entries are not adjacent and their names differ. Only the title joins them,
    // in index order, giving 50 + 60 + 70 = 180 bytes.
    auto index = write_canon({{"REPORT", "A", "C       CON", {{1, pa}}},
                              {"NOTE", "x", "C       CON", {{2, other}}},
                              {"REPORT", "B", "C       CON", {{3, pb}}},
                              {"REPORT", "D", "C       CON", {{4, pd}}}},
                             128, containers);
    index.resize(index.size() + 64, 0);  // an unused record ends the index
    test::write_file("AP.INX", index);
    test::write_file("C.CON", containers["C       CON"]);
    auto r = test::run_flox({"/507"}, "AP.INX\n");
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(dir.path());
    EXPECT_EQ(out["REPORT.can"], pa + pb + pd);
    EXPECT_EQ(out["NOTE.can"], other);
    // The index, the container and the two joined documents.
    EXPECT_EQ(out.size(), 4u);
}

TEST(Canon, Ap81CopiesItsFilesOffThe160KDiskAndRemovesThem) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    test::TempDir dir;
    Containers containers;
    auto t = test::pattern_bytes(100, 9);
    // The chain runs backwards, from record 7 at offset 768 to record 2 at offset 128, so reading
    // in numeric order would not follow it.
    auto index = write_canon({{"", "Doc", "AP81    CON", {{7, t}, {2, t}}}}, 128, containers, 200);
    auto& c = containers["AP81    CON"];
    ASSERT_TRUE(test::make_dos_image("D.IMG", 160, {{"AP81.INX", std::string(index.begin(), index.end())},
                                                    {"AP81.CON", std::string(c.begin(), c.end())}}));
    // This host file has the same name as the index on the disk. It must survive both the copying
    // of the disk's files and their removal.
    test::write_file("AP81.INX", "the user's own");
    auto r = test::run_flox({"--image=D.IMG", "--format=406"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(dir.path());
    EXPECT_EQ(out["Doc.can"], t + t);
    EXPECT_EQ(out["AP81.INX"], "the user's own");
    EXPECT_EQ(out.size(), 3u);  // the image, the user's file, the document
    // Another disk: "Le format n'est pas celui spécifié."
    ASSERT_TRUE(test::make_dos_image("D.IMG", 720, {}));
    r = test::run_flox({"--image=D.IMG", "--format=406"});
    EXPECT_EQ(r.code, 1);
    // The literal is split because "c" is a hexadecimal digit and would otherwise be taken into
    // the \xA9 escape.
    EXPECT_NE(r.output.find("Le format n'est pas celui sp\xC3\xA9" "cifi\xC3\xA9."), std::string::npos) << r.output;
}

TEST(Canon, CanWriterDocumentsComeFromTheDisk) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    test::TempDir dir;
    std::string root(256, '\0');
    // Builds one 64-byte ROOT entry, with the kind in byte 1 and the name from byte 2. Replacing
    // as many bytes as the name has keeps the length at 64.
    auto record = [](uint8_t kind, const std::string& name) {
        std::string r(64, '\0');
        r[1] = static_cast<char>(kind);
        r.replace(2, name.size(), name);
        return r;
    };
    // The entry's position gives the document's file number, and entries of another kind count
    // too: Memo is third, so its text is in EWP-0000.003 although no .002 exists.
    root += record(18, "Lettre 1") + record(0, "free") + record(18, "Memo");
    auto one = test::pattern_bytes(3000, 10), three = test::pattern_bytes(10, 11);
    ASSERT_TRUE(test::make_dos_image("D.IMG", 1200, {{"ROOT", root}, {"EWP-0000.001", one}, {"EWP-0000.003", three}}));
    auto r = test::run_flox({"--image=D.IMG", "--format=511"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(dir.path());
    EXPECT_EQ(out["Lettre1.cwr"], one);
    EXPECT_EQ(out["Memo.cwr"], three);
    // APxxx does nothing.
    r = test::run_flox({"--image=D.IMG", "--format=303"});
    EXPECT_PRED1(test::ended_cleanly, r.code);
    // The image and the two documents of the first run; the second run must add no file.
    EXPECT_EQ(test::files_in(dir.path()).size(), 3u);
}

// The disk as an ImageDisk container: ROOT and the documents are read through the drive.
TEST(Canon, CanWriterReadsAContainerThroughTheDrive) {
    if (!test::have_mtools() || !test::have_dsktrans()) GTEST_SKIP() << "mtools or dsktrans missing";
    test::TempDir dir;
    std::string root(256, '\0');
    std::string record(64, '\0');
    record[1] = 18;
    record.replace(2, 4, "Note");
    root += record;
    auto one = test::pattern_bytes(5000, 12);
    ASSERT_TRUE(test::make_dos_image("D.IMG", 1200, {{"ROOT", root}, {"EWP-0000.001", one}}));
    ASSERT_TRUE(test::make_container("D.IMG", 1200, "DISK.IMD"));
    // Only the container is left, so the text cannot have been read from the plain image.
    std::filesystem::remove("D.IMG");
    std::string container = test::read_file("DISK.IMD");
    auto r = test::run_flox({"A:", "/511", "/F:DISK.IMD"});
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(dir.path());
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out["Note.cwr"], one);
    // Compared inside EXPECT_TRUE so that a failure does not print the whole binary container. The
    // run must leave its input unchanged.
    EXPECT_TRUE(out["DISK.IMD"] == container);
}

}  // namespace
