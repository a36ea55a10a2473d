// Which entries fit an unknown image: disks written by independent tools, a container, and
// images of no format; and the warning before a plain image is read as an entry that does
// not fit it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/run_state.h"
#include "dos_image.h"
#include "imd_writer.h"
#include "sector_container_writers.h"
#include "support.h"

namespace {

// The codes of the ranked lines of an --identify listing, with their ranks.
std::vector<std::pair<int, std::string>> ranked(const std::string& output) {
    std::vector<std::pair<int, std::string>> lines;
    static const std::regex line(R"(^\s+(\d+)\. (\d{3})\s)");
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line)) lines.emplace_back(std::stoi(m[1]), m[2]);
    }
    return lines;
}

int rank_of(const std::string& output, const std::string& code) {
    for (const auto& [rank, c] : ranked(output))
        if (c == code) return rank;
    return 0;
}

struct Captured {
    int code;
    std::string out, err;
};

// The real program, for what it writes on standard error.
Captured run_binary(const std::string& args) {
    int status = test::shell(std::string(FLOX_BINARY) + " " + args + " </dev/null >out.txt 2>err.txt");
    return {status, test::read_file("out.txt"), test::read_file("err.txt")};
}

TEST(Identify, DisksOfIndependentWritersRankTheirEntryFirst) {
    test::TempDir dir;
    struct Case {
        const char* image;
        const char* make;  // shell command that writes it
        std::vector<std::string> first;  // entries that may share the first rank
    };
    const Case cases[] = {
        {"dos720.img", "mformat -C -f 720 -i dos720.img :: && mcopy -i dos720.img out.txt ::A.TXT", {"515"}},
        {"dos1440.img", "mformat -C -f 1440 -i dos1440.img :: && mcopy -i dos1440.img out.txt ::A.TXT", {"516"}},
        // Other layouts than DOS's own FORMAT gives, as FreeDOS and mformat write them.
        {"free1440.img", "mformat -C -f 1440 -c 2 -i free1440.img :: && mcopy -i free1440.img out.txt ::A.TXT", {"516"}},
        {"free180.img", "mformat -C -f 180 -c 2 -i free180.img :: && mcopy -i free180.img out.txt ::A.TXT", {"405"}},
        {"dos1024.img", "mformat -C -f 720 -M 1024 -i dos1024.img :: && mcopy -i dos1024.img out.txt ::A.TXT", {"516"}},
        {"pcw.img", "mkfs.cpm -f cf2dd pcw.img && cpmcp -f cf2dd pcw.img out.txt 0:A.TXT && truncate -s 737280 pcw.img", {"324"}},
        // Textor: a DOS disk holding its index and container files.
        {"textor.img", "mformat -C -f 720 -i textor.img :: && mcopy -i textor.img out.txt ::TEXTOR.TEX && "
                       "mcopy -i textor.img out.txt ::TEXTOR.LIG", {"501"}},
        // A tar volume of 720 KB fits both tar entries of that size alike.
        {"tar.img", "tar -cf tar.img out.txt && truncate -s 737280 tar.img", {"120", "318"}},
    };
    test::write_file("out.txt", test::pattern_bytes(3000, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        ASSERT_EQ(test::shell(std::string("MTOOLS_SKIP_CHECK=1 ") + c.make + " >/dev/null 2>&1"), 0);
        auto r = test::run_flox({"--identify", c.image});
        EXPECT_EQ(r.code, 0) << r.output;
        for (const auto& code : c.first) EXPECT_EQ(rank_of(r.output, code), 1) << code << "\n" << r.output;
        EXPECT_NE(r.output.find("size fits"), std::string::npos) << r.output;
    }
    // Nothing is extracted.
    EXPECT_FALSE(std::filesystem::exists("A.TXT"));
}

TEST(Identify, AContainerIsMeasuredAndItsContentsProbed) {
    test::TempDir dir;
    ASSERT_TRUE(test::make_dos_image("dos.img", 720, {{"LETTER.TXT", "dear"}}));
    std::string plain = test::read_file("dos.img");
    test::ImdWriter w;
    w.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 9, 2, 80, 1, test::ImdMode::mfm250);
    w.write("DOS.IMD");
    auto r = test::run_flox({"--identify", "DOS.IMD"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("DOS.IMD: container image, geometry 2801092"), std::string::npos) << r.output;
    EXPECT_EQ(rank_of(r.output, "515"), 1) << r.output;
    // The raw copy of that geometry fits a container too, only by its geometry.
    EXPECT_GT(rank_of(r.output, "520"), 1) << r.output;
}

// A container of 35 cylinders, a size the measuring knows no track count for: its
// geometry is taken from what its tracks hold, and its contents are probed all the same.
TEST(Identify, AContainerTheMeasuringCannotSizeIsRankedFromItsTracks) {
    test::TempDir dir;
    std::vector<uint8_t> disk(35u * 2 * 16 * 256, 0xE5);  // cylinder, head, sector order
    // An ITT 30 directory: block 0 at its sector 64, side 0 of cylinder 4 from id 1.
    uint8_t* entry = &disk[(2 * 4 + 0) * 16 * 256];
    const char name[] = "FIRST   TXT";
    entry[0] = 0;
    std::copy(name, name + 11, entry + 1);
    entry[12] = entry[13] = entry[14] = 0;
    entry[15] = 1;  // one record
    std::fill(entry + 16, entry + 32, 0);
    entry[16] = 2;  // block 2: side 0 of cylinder 4 from id 9
    test::ImdWriter w;
    w.add_plain(disk, 256, 16, 2, 35, 1, test::ImdMode::mfm300);
    w.write("ITT.IMD");
    auto r = test::run_flox({"--identify", "ITT.IMD"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("ITT.IMD: container image, geometry 2351161"), std::string::npos) << r.output;
    EXPECT_EQ(rank_of(r.output, "203"), 1) << r.output;
}

// A D88 file of several disks: the first is read, and the listing says so.
TEST(Identify, AFileOfSeveralDisksSaysHowMany) {
    test::TempDir dir;
    std::vector<uint8_t> d88 = test::d88_of(test::tracks_of(std::vector<uint8_t>(9 * 512 * 2 * 80, 0), 2, 9, 2, 80), 0x10);
    std::vector<uint8_t> two = d88;
    two.insert(two.end(), d88.begin(), d88.end());
    test::write_file("TWO.D88", two);
    auto r = test::run_flox({"--identify", "TWO.D88"});
    EXPECT_NE(r.output.find("TWO.D88: container image, geometry 2801092 (the file holds 2 disks; the first is read)\n"),
              std::string::npos)
        << r.output;
}

// Each kind of container is measured like ImageDisk, and its disk ranks its entry first.
TEST(Identify, ContainersOfEveryKindRankTheEntryOfTheirDisk) {
    test::TempDir dir;
    test::write_file("out.txt", test::pattern_bytes(3000, 1));
    ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mformat -C -t 80 -h 2 -s 9 -c 2 -r 11 -i atari.img :: && "
                          "MTOOLS_SKIP_CHECK=1 mcopy -i atari.img out.txt ::A.TXT"),
              0);
    const std::string atari = test::read_file("atari.img");
    ASSERT_TRUE(test::make_dos_image("dos.img", 720, {{"LETTER.TXT", "dear"}}));
    const std::string dos_bytes = test::read_file("dos.img");
    const std::vector<uint8_t> dos(dos_bytes.begin(), dos_bytes.end());
    // The NEC 1.2 MB disk: its table at sector 1, one file in its root at sector 5.
    std::vector<uint8_t> nec(77 * 2 * 8 * 1024, 0);
    const uint8_t fat[] = {0xFE, 0xFF, 0xFF, 0xFF, 0x0F};
    std::copy(std::begin(fat), std::end(fat), nec.begin() + 1024);
    const std::string entry = "A       TXT\x20";
    std::copy(entry.begin(), entry.end(), nec.begin() + 5 * 1024);
    test::put16(nec, 5 * 1024 + 26, 2);
    test::put32(nec, 5 * 1024 + 28, 100);
    const std::vector<uint8_t> nec_d88 = test::d88_of(test::tracks_of(nec, 3, 8, 2, 77), 0x20);
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* geometry;
        std::vector<std::string> first;  // entries that may share the first rank
        const char* entry;               // the one that must be among them
    };
    const Case cases[] = {
        {"ATARI.MSA", test::msa_of({atari.begin(), atari.end()}, 9, 2, 80), "2801092", {"301", "302", "333"}, "302"},
        {"NEC.D88", nec_d88, "2771083", {"124"}, "124"},
        {"NEC.FDI", test::fdi_of(nec, 0x90, 1024, 8, 2, 77), "2771083", {"124"}, "124"},
        {"NEC.HDM", nec, "2771083", {"124"}, "124"},
        {"NEC.NFD", test::nfd_of(test::tracks_of(nec, 3, 8, 2, 77)), "2771083", {"124"}, "124"},
        {"NEC.DIM", test::dim_of(nec, 0x00, 77), "2771083", {"124"}, "124"},
        {"DOS.DMK", test::dmk_of(test::tracks_of(dos, 2, 9, 2, 80), 80, 2, 6250 + 128), "2801092", {"515"}, "515"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        test::write_file(c.file, c.bytes);
        auto r = test::run_flox({"--identify", c.file});
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find(std::string(c.file) + ": container image, geometry " + c.geometry), std::string::npos)
            << r.output;
        EXPECT_EQ(rank_of(r.output, c.entry), 1) << r.output;
        for (const auto& [rank, code] : ranked(r.output))
            if (rank == 1) {
                EXPECT_NE(std::find(c.first.begin(), c.first.end(), code), c.first.end()) << code;
            }
    }
}

TEST(Identify, ImagesOfNoFormatFitNothing) {
    test::TempDir dir;
    test::write_file("noise.img", test::pattern_bytes(1000000, 5));
    auto r = test::run_flox({"--identify", "noise.img"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("no entry of the catalogue fits"), std::string::npos) << r.output;

    auto missing = run_binary("--identify nosuch.img");
    EXPECT_NE(missing.code, 0);
    EXPECT_NE(missing.err.find("flox: nosuch.img: it cannot be found"), std::string::npos) << missing.err;
}

TEST(Identify, APlainImageThatDoesNotFitTheChosenEntryIsWarnedAboutAndStillRead) {
    test::TempDir dir;
    ASSERT_TRUE(test::make_dos_image("dos720.img", 720, {{"A.TXT", "a"}}));
    std::filesystem::create_directory("right");
    std::filesystem::create_directory("wrong");

    auto right = run_binary("--image=dos720.img --format=515 --output=right");
    EXPECT_EQ(right.code, 0);
    EXPECT_EQ(right.err, "");
    EXPECT_EQ(test::read_file("right/A.TXT"), "a");

    // A 720 KB disk read as 1.44 MB: the size says so; the user's choice still runs, and the
    // exit code tells a script that what came out may be junk.
    auto wrong = run_binary("--image=dos720.img --format=516 --output=wrong");
    EXPECT_EQ(wrong.code, SHORT_OUTPUT_EXIT);
    EXPECT_NE(wrong.err.find("does not look like 516 DOS 1,44 Mo: its size is 737280 bytes"), std::string::npos)
        << wrong.err;
    EXPECT_NE(wrong.err.find("entries that fit: 515 DOS 720 Ko"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.out.find("Extracting files :"), std::string::npos);

    // The right size, but nothing of the format where its reader looks.
    test::write_file("zero.img", std::string(737280, '\0'));
    auto empty = run_binary("--image=zero.img --format=515 --output=wrong");
    EXPECT_NE(empty.err.find("nothing of the format's structure is where its reader looks"), std::string::npos)
        << empty.err;
}

// A container is measured as --identify measures it: its geometry and the probe of its
// sectors warn as a plain image's size does.
TEST(Identify, AContainerThatDoesNotFitTheChosenEntryIsWarnedAboutAndStillRead) {
    test::TempDir dir;
    ASSERT_TRUE(test::make_dos_image("dos720.img", 720, {{"A.TXT", "a"}}));
    std::string plain = test::read_file("dos720.img");
    test::ImdWriter w;
    w.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 9, 2, 80, 1, test::ImdMode::mfm250);
    w.write("DOS.IMD");
    test::ImdWriter blank;
    blank.add_plain(std::vector<uint8_t>(plain.size(), 0), 512, 9, 2, 80, 1, test::ImdMode::mfm250);
    blank.write("BLANK.IMD");
    for (const char* folder : {"right", "wrong", "blank"}) std::filesystem::create_directory(folder);

    auto right = run_binary("--image=DOS.IMD --format=515 --output=right");
    EXPECT_EQ(right.code, 0);
    EXPECT_EQ(right.err, "");
    EXPECT_EQ(test::read_file("right/A.TXT"), "a");

    auto wrong = run_binary("--image=DOS.IMD --format=516 --output=wrong");
    EXPECT_EQ(wrong.code, 3);  // the run goes on, but says it did not fit
    EXPECT_NE(wrong.err.find("DOS.IMD does not look like 516 DOS 1,44 Mo: its measured geometry is "
                             "2801092, the format's 2801182; entries that fit: 515 DOS 720 Ko"),
              std::string::npos)
        << wrong.err;
    EXPECT_NE(wrong.err.find("/DOS.IMD)\n"), std::string::npos) << wrong.err;  // the --identify to run
    EXPECT_NE(wrong.out.find("Handling the floppy disk..."), std::string::npos);

    auto empty = run_binary("--image=BLANK.IMD --format=515 --output=blank");
    EXPECT_NE(empty.err.find("BLANK.IMD does not look like 515 DOS 720 Ko: nothing of the format's structure is "
                             "where its reader looks"),
              std::string::npos)
        << empty.err;
}

}  // namespace

namespace {

// A few bytes at their places: the least of each format's directory its probe needs.
struct Placed {
    size_t at;
    std::string bytes;
};

std::vector<uint8_t> image_of(size_t size, const std::vector<Placed>& places) {
    std::vector<uint8_t> image(size, 0);
    for (const auto& p : places) std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + static_cast<long>(p.at));
    return image;
}

std::string le(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

}  // namespace

// Disks of one size from systems that share it: each one's own directory puts its entry first,
// alone; a blank disk of that size shows none of them anything.
TEST(Identify, OfficeSystemsOfOneSizeAreToldApartByTheirDirectories) {
    test::TempDir dir;
    struct Case {
        const char* code;
        size_t size;
        std::vector<Placed> places;
    };
    const Case cases[] = {
        // Tanaka: a table record (bytes, cylinder, sector 1-18), its name in sector 9.
        {"315", 737280, {{1, le(100) + "\x02\x01"}, {9 * 512, "PROG1"}}},
        // Alcatel 7400: the directory block at sector 5, a record naming a chain at sector 10.
        {"314", 737280, {{5 * 512 + 8, le(52)}, {5 * 512 + 20 + 1, le(11)}, {5 * 512 + 20 + 31, "LETTRE"}}},
        // SD 380: a directory entry with its header block at (1, 0).
        {"504", 737280, {{512, std::string(4096, ' ')}, {512, "E0REPORT"}, {512 + 26, std::string("\x01\x00\x00\x01", 4)}}},
        // TTX 35: a document name ending in 'D', its descriptor at 8 KB with one extent.
        {"104", 630784, {{1032, "LETTRE D"}, {1280 + 64 + 9, "\x02"}, {8192, "\x02"}, {8192 + 12, le(4)}}},
        // SEJ: the directory mark found from sector 40, a file of 2 units at unit 100.
        {"107", 630784, {{3, le(40)}, {10240, "\x39\x7B\x01\x00\x46NOTE"}, {10240 + 112, le(2)}, {10240 + 122, le(100)}}},
        // TO97: a file entry (0Ah) on track 20, its first chunk at sector 80.
        {"330", 327680, {{320 * 256 + 512, "LETTRE  TXT\x0A"}, {320 * 256 + 512 + 12, std::string("\x00\x0A", 2)}}},
        // Philips 5020: the header at sector 79, a document cell whose chain names sector 128.
        {"103", 327680, {{79 * 256 + 12, std::string("\x00\x03\x00\x00\x01\x03\x00\x00", 8)},
                         {79 * 256 + 20, std::string("\x02\x03\x03\x03\x04\x03\x05\x03\x06\x03\x07\x03", 12)},
                         {96 * 256, std::string("\x01\x00\x0A\xFF", 4)}, {96 * 256 + 40, std::string("\x00\x00\x04\x00", 4)}}},
        // Japy 61/66 without track 0: a directory of one entry.
        {"316", 323584, {{512, le(1)}, {512 + 28, le(20) + le(1) + le(10)}, {512 + 28 + 16, "Lettre"}}},
        // Micral 90: 64-byte entries from sector 64, each naming a 32 KB area in 4 KB units.
        {"105", 622592, {{64 * 256, "DOC1"}, {64 * 256 + 9, "\x08"}, {64 * 256 + 64, "MEMO"}, {64 * 256 + 73, "\x10"}}},
        // Rank 6030: a directory entry at sector 11 whose counted blocks from sector 46 hold
        // its length; the Rank 6045 and Piano 3 keep their directories at the same place.
        {"309", 737280, {{11 * 512, "REPORT  "}, {11 * 512 + 26, le(30) + le(600)}, {46 * 512, le(510)}, {47 * 512, le(90)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        test::write_file("disk.img", image_of(c.size, c.places));
        auto r = test::run_flox({"--identify", "disk.img"});
        auto lines = ranked(r.output);
        ASSERT_GE(lines.size(), 2u) << r.output;
        EXPECT_EQ(lines[0].second, c.code) << r.output;
        EXPECT_EQ(lines[1].first, 2) << r.output;
    }
    // Blank disks of those sizes: zeros, the E5h of a freshly formatted one, and one letter
    // over and over, as text repeats it.
    for (size_t size : {737280u, 630784u, 622592u, 327680u, 323584u})
        for (char fill : {'\0', '\xE5', 'A'}) {
            test::write_file("blank.img", std::string(size, fill));
            auto r = test::run_flox({"--identify", "blank.img"});
            for (const auto& c : cases) {
                std::regex evidence(std::string(R"(\n\s+\d+\. )") + c.code + R"([^\n]*;)");
                EXPECT_FALSE(std::regex_search(r.output, evidence)) << size << " " << int(fill) << "\n" << r.output;
            }
        }
}

// Three systems whose disks are all 655360 bytes (and an HP 9130 disk as well): the size ties
// them, the directory each reader starts from puts its own entry first, alone.
TEST(Identify, DisksOf640KBAreToldApartByTheirDirectories) {
    test::TempDir dir;
    auto be = [](uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
    struct Case {
        const char* code;
        std::vector<Placed> places;
    };
    const Case cases[] = {
        // GCOS6: a label, the directory's descriptor of 1 sector, a file of 2 sectors at 20.
        {"119", {{7 * 256, "VOLUME1"}, {11 * 256 + 22, be(1)}, {11 * 256 + 32, "LEDGER"}, {11 * 256 + 52, be(20) + be(2)}}},
        // SMO M-France 4: sector 1 names directory 10, whose entry's header 11 names map 12 of 1 extent.
        {"117", {{256 + 34, le(10)}, {10 * 256 + 8, "REPORT"}, {10 * 256 + 24, le(11)}, {11 * 256 + 34, le(12)},
                 {12 * 256 + 2, le(1)}}},
        // Prologue 650 KB: the label group at sector 4, a file of 1 block at block 5.
        {"109", {{4 * 256, "MYLABEL"}, {4 * 256 + 8, "LETTER"}, {4 * 256 + 256 + 64 + 7, std::string("\x01\x00\x05", 3)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        test::write_file("disk.img", image_of(655360, c.places));
        auto r = test::run_flox({"--identify", "disk.img"});
        auto lines = ranked(r.output);
        ASSERT_GE(lines.size(), 2u) << r.output;
        EXPECT_EQ(lines[0].second, c.code) << r.output;
        EXPECT_EQ(lines[1].first, 2) << r.output;
    }
}

// The ETV 300 keeps its directory on every other sector of a track (odd sector numbers
// first): found there in an image from track 1, and not where a disk in plain order has it.
TEST(Identify, AnInterleavedDirectoryIsLookedForInItsReadersOrder) {
    test::TempDir dir;
    constexpr size_t SECTOR = 256, IMAGE = 39 * 18 * SECTOR;
    const std::string entry = std::string("\x00LETTER  TXT\x00\x00\x00\x08", 16) + std::string("\x02", 1) +
                              std::string(15, '\0');
    auto disk = [&](bool interleaved) {
        std::vector<Placed> places;
        // The directory's 8 sectors, E5h but for one entry, from track 1 of the image.
        for (size_t k = 0; k < 8; ++k)
            places.push_back({(18 + (interleaved ? 2 * k : k)) * SECTOR, std::string(SECTOR, '\xE5')});
        places.push_back({18 * SECTOR, entry});
        return image_of(IMAGE, places);
    };
    std::regex etv300_directory(R"(\n\s+\d+\. 216 [^\n]*CP/M directory)");
    test::write_file("disk.img", disk(true));
    auto r = test::run_flox({"--identify", "disk.img"});
    auto lines = ranked(r.output);
    ASSERT_FALSE(lines.empty()) << r.output;
    EXPECT_EQ(lines[0].second, "216") << r.output;
    EXPECT_TRUE(std::regex_search(r.output, etv300_directory)) << r.output;
    test::write_file("disk.img", disk(false));
    r = test::run_flox({"--identify", "disk.img"});
    EXPECT_FALSE(std::regex_search(r.output, etv300_directory)) << r.output;
}

// Readers that take other sizes than their code's: a one-sided copy, the 2100 sectors a
// chain may reach, 10 sectors a track, a geometry read from the boot sector.
TEST(Identify, ImagesOfEverySizeAReaderTakesFitItsEntry) {
    test::TempDir dir;
    struct Case {
        size_t size;
        const char* code;
        const char* fit;
    };
    const Case cases[] = {
        {537600, "204", "size fits 2701151"},  // SMO M-France 2
        {537600, "206", "size fits 2701151"},  // SMO Wordplex
        {184320, "202", "size fits 1401092"},  // Wang WOA, side 0
        {179712, "220", "size fits 1401181 without its first track"},  // Olivetti ET 115
        {409600, "115", "size fits 2400102"},  // Olivetti ETS 2010S
        {409600, "214", "size fits 2400102"},  // Olivetti ETS 1010
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        test::write_file("disk.img", std::string(c.size, '\0'));
        auto r = test::run_flox({"--identify", "disk.img"});
        std::regex line(std::string(R"(\n\s+\d+\. )") + c.code + R"( [^\n]*)" + c.fit);
        EXPECT_TRUE(std::regex_search(r.output, line)) << r.output;
    }

    // An Atari disk of one side: its boot sector gives the size, not the Atari row's code.
    test::write_file("out.txt", test::pattern_bytes(3000, 1));
    ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mformat -C -t 80 -h 1 -s 9 -i atari.img :: && "
                          "MTOOLS_SKIP_CHECK=1 mcopy -i atari.img out.txt ::A.TXT >/dev/null 2>&1"),
              0);
    auto r = test::run_flox({"--identify", "atari.img"});
    EXPECT_EQ(rank_of(r.output, "302"), 1) << r.output;
    EXPECT_NE(r.output.find("the size its boot sector gives"), std::string::npos) << r.output;

    // A 720 KB disk as TOS formats it: the same FAT as DOS's, but no x86 jump and no 55AAh.
    // The same disk with the PC's marks is a DOS disk.
    ASSERT_EQ(test::shell("MTOOLS_SKIP_CHECK=1 mformat -C -f 720 -i st.img :: && "
                          "MTOOLS_SKIP_CHECK=1 mcopy -i st.img out.txt ::A.TXT >/dev/null 2>&1"),
              0);
    r = test::run_flox({"--identify", "st.img"});
    EXPECT_EQ(rank_of(r.output, "515"), 1) << r.output;
    std::string st = test::read_file("st.img");
    st[0] = 0x60, st[1] = 0x38, st[510] = st[511] = 0;
    test::write_file("st.img", st);
    r = test::run_flox({"--identify", "st.img"});
    EXPECT_EQ(rank_of(r.output, "302"), 1) << r.output;
    EXPECT_NE(r.output.find("an Atari boot sector"), std::string::npos) << r.output;

    // A tar header without its checksum is only a hint, but the best one a short image has.
    test::write_file("short.tar", image_of(1024, {{0, "short"}, {124, "144 "}}));
    r = test::run_flox({"--identify", "short.tar"});
    EXPECT_EQ(rank_of(r.output, "318"), 1) << r.output;
    EXPECT_NE(r.output.find("a tar header without a checksum"), std::string::npos) << r.output;
}
