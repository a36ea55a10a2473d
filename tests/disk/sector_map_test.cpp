/*
 * Draws maps of damaged disks and reads them back as XML, so that cells, tooltips and legend can
 * be checked against one another. Most tests make a disk image or a fake drive with chosen faults,
 * run the program on it with a map asked for, and pass the SVG through parse_map to the checks
 * below it. Two tests skip the run and feed sector outcomes straight into the program's global
 * state, where the geometry has to be set before the first outcome is noted. Expected counts come
 * from where files and faults lie on the disk, so a change to a file size or a marked sector
 * changes the numbers too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <tinyxml2.h>

#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "files/damage_report.h"
#include "disk/sector_map.h"
#include "disk/sectors.h"
#include "core/report.h"
#include "dos_image.h"
#include "fake_drive.h"
#include "imd_writer.h"
#include "shell/headless_screen.h"
#include "shell/run_loop.h"
#include "support.h"

namespace {

// The keys are the legend's wording and the values the fills, both compared as exact strings. The
// five colours must stay distinct, because a cell's outcome is told by its fill alone.
const std::map<std::string, std::string> COLOURS = {
    {"read", "#2e7d32"},       {"read after retries", "#f9a825"}, {"data error", "#ef6c00"},
    {"unreadable or missing", "#b71c1c"}, {"never read", "#d9d9d9"},
};

// What a map says, read back from its XML.
struct ParsedMap {
    // A colour that no cell has gets no entry here, so look it up with count before at.
    std::map<std::string, int> cells;    // fill colour: cells
    std::map<std::string, int> legend;   // outcome name: the count it gives
    std::map<std::string, std::string> legend_colour;
    // Entry i belongs to the same cell as entry i of fills. A cell without a title adds an empty
    // string, which keeps the two lists in step.
    std::vector<std::string> titles;     // of the cells, in document order
    std::vector<std::string> fills;      // the same order
};

// Walks the tree in document order without recursion: first child, else next sibling, else the
// next sibling of the nearest ancestor that has one. The climb stops at root, so the walk never
// leaves the picture, and null ends the caller's loop.
const tinyxml2::XMLElement* next_any(const tinyxml2::XMLElement* e, const tinyxml2::XMLElement* root) {
    if (e->FirstChildElement()) return e->FirstChildElement();
    while (e && e != root) {
        if (e->NextSiblingElement()) return e->NextSiblingElement();
        e = e->Parent() ? e->Parent()->ToElement() : nullptr;
    }
    return nullptr;
}

// Takes path elements as cells, and rect and text elements directly under a legend group as the
// key to them. A path drawn for another purpose would be counted as a sector.
ParsedMap parse_map(const std::string& svg) {
    ParsedMap m;
    tinyxml2::XMLDocument doc;
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
    // return. Text that does not parse fails here, and a missing root then gives an empty map.
    EXPECT_EQ(doc.Parse(svg.c_str(), svg.size()), tinyxml2::XML_SUCCESS) << doc.ErrorStr();
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root) return m;
    EXPECT_STREQ(root->Name(), "svg");
    const tinyxml2::XMLElement* legend_rect = nullptr;
    for (const auto* e = root->FirstChildElement(); e; e = next_any(e, root)) {
        std::string name = e->Name();
        if (name == "path") {
            std::string fill = e->Attribute("fill") ? e->Attribute("fill") : "";
            ++m.cells[fill];
            m.fills.push_back(fill);
            const auto* title = e->FirstChildElement("title");
            m.titles.push_back(title && title->GetText() ? title->GetText() : "");
        }
        // Looks at the direct parent alone, so legend entries wrapped in a further group would not
        // be found.
        const auto* parent = e->Parent() ? e->Parent()->ToElement() : nullptr;
        bool in_legend = parent && parent->Attribute("class", "legend");
        if (in_legend && name == "rect") legend_rect = e;
        if (in_legend && name == "text" && e->GetText()) {
            std::string text = e->GetText();
            // Splits at the last colon: "data error: 1" gives the name "data error" and the count
            // 1.
            auto colon = text.rfind(": ");
            m.legend[text.substr(0, colon)] = std::atoi(text.c_str() + colon + 2);
            // The colour is that of the latest rect passed in the legend, so each swatch has to
            // stand before its text in the document.
            if (legend_rect) m.legend_colour[text.substr(0, colon)] = legend_rect->Attribute("fill");
        }
    }
    return m;
}

// Each outcome's cells are coloured as the legend says and counted by it.
void expect_legend_matches_cells(const ParsedMap& m) {
    // Equal sizes, together with the lookup of each name below, mean the legend has these five
    // outcomes and no others. A failure here leaves this helper, not the test that called it.
    ASSERT_EQ(m.legend.size(), COLOURS.size());
    for (const auto& [outcome, colour] : COLOURS) {
        EXPECT_EQ(m.legend_colour.at(outcome), colour) << outcome;
        // An outcome without cells must still be in the legend, with the count 0.
        int cells = m.cells.count(colour) ? m.cells.at(colour) : 0;
        EXPECT_EQ(m.legend.at(outcome), cells) << outcome;
    }
}

// Counts cells whose tooltip contains the text and whose fill is the colour. Both are needed:
// "sector 1, read" also matches the start of "sector 1, read after retries", and the colour tells
// them apart. Keep the comma after a sector number, or "sector 1" would match sector 11 as well.
int count_with(const ParsedMap& m, const std::string& text, const std::string& colour) {
    int n = 0;
    for (size_t i = 0; i < m.titles.size(); ++i)
        n += m.titles[i].find(text) != std::string::npos && m.fills[i] == colour;
    return n;
}

// A skip in SetUp keeps the test body from running, so these tests are passed over where the tools
// that build DOS images are not installed.
class DiskMap : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    }
    // Gives the logical sector in which the needle starts, counted from 0. The first match is
    // taken, so the needle should be long enough to occur once in the image.
    static int sector_of(const std::string& image, const std::string& needle) {
        auto at = image.find(needle);
        EXPECT_NE(at, std::string::npos);
        return static_cast<int>(at / 512);
    }
    test::TempDir dir;
};

TEST_F(DiskMap, ContainerWithBadSectorsColoursAndCountsEachOutcome) {
    const std::string a = test::pattern_bytes(3000, 1), b = test::pattern_bytes(6000, 2);
    ASSERT_TRUE(test::make_dos_image("plain.img", 720, {{"A.BIN", a}, {"B.BIN", b}}));
    std::string plain = test::read_file("plain.img");
    // Offset 2048 is 4 * 512, so this is the fifth sector of B.BIN, and the one after it, marked
    // below, is the sixth. The file has 12.
    int in_b = sector_of(plain, b.substr(2048, 512));
    test::ImdWriter imd;
    imd.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 9, 2, 80, 1, test::ImdMode::mfm250);
    // Turns a logical sector into cylinder, head and id for 9 sectors a track and 2 heads. Sector
    // 9 gives 9 / 18 = 0, 9 / 9 % 2 = 1 and 9 % 9 + 1 = 1: cylinder 0, head 1, id 1.
    auto mark = [&](int n, test::ImdSector::Kind kind) { imd.set_kind(n / 18, n / 9 % 2, n % 9 + 1, kind); };
    mark(in_b, test::ImdSector::Kind::bad_crc);
    mark(in_b + 1, test::ImdSector::Kind::unavailable);
    mark(9, test::ImdSector::Kind::unavailable);  // a root directory sector
    // Track 0 of side 0 recorded interleaved: the map shows the order on the disk.
    auto& first = imd.track(0, 0)->sectors;
    // Built apart because first refers to the track itself, which is still being read from.
    // Sectors move whole, with their ids and data, so the disk's contents stay the same and just
    // the recorded order changes.
    std::vector<test::ImdSector> interleaved;
    for (int id : {1, 6, 2, 7, 3, 8, 4, 9, 5}) interleaved.push_back(first[static_cast<size_t>(id - 1)]);
    first = interleaved;
    imd.write("disk.imd");

    auto r = test::run_flox({"--image=disk.imd", "--format=515", "--map=map.svg"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_NE(r.output.find("Damaged: B.BIN, 1 sector unreadable, 1 sector with a data error\nDamaged: directory "
                            "and labels, 1 sector unreadable\nDamage report: FLOX-DAMAGE.TXT\nMap of the disk: map.svg\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(test::read_file("A.BIN"), a);  // the map changes nothing that is written
    ParsedMap m = parse_map(test::read_file("map.svg"));
    expect_legend_matches_cells(m);
    // 80 cylinders of 2 heads and 9 sectors. With 26 read, 1 data error and 2 unreadable as
    // counted below, 1411 are left as never read.
    EXPECT_EQ(m.titles.size(), 1440u);
    EXPECT_EQ(m.legend.at("data error"), 1);
    EXPECT_EQ(m.legend.at("unreadable or missing"), 2);
    EXPECT_EQ(m.legend.at("read after retries"), 0);
    // The boot sector (which gives the layout), one FAT (sectors 1-3), the directory (7-13,
    // one lost) and the files' 6 and 12 sectors (two lost).
    EXPECT_EQ(m.legend.at("read"), 1 + 3 + 7 - 1 + 6 + 12 - 2);
    // The part of a tooltip that places a sector, worked out from the logical number in the same
    // way as mark does.
    auto address = [](int n) {
        return "cylinder " + std::to_string(n / 18) + ", head " + std::to_string(n / 9 % 2) + ", sector " +
               std::to_string(n % 9 + 1) + ", ";
    };
    EXPECT_EQ(count_with(m, "B.BIN: " + address(in_b) + "data error", COLOURS.at("data error")), 1);
    EXPECT_EQ(count_with(m, "B.BIN: " + address(in_b + 1) + "unreadable", COLOURS.at("unreadable or missing")), 1);
    EXPECT_EQ(count_with(m, address(9) + "unreadable", COLOURS.at("unreadable or missing")), 1);
    EXPECT_EQ(count_with(m, "A.BIN: ", COLOURS.at("read")), 6);
    EXPECT_EQ(count_with(m, "B.BIN: ", COLOURS.at("read")), 10);
    // Cells are drawn in recorded order, so the first nine are track 0 of side 0. "sector " has 7
    // characters, and one digit after it is enough because the ids end at 9.
    std::vector<std::string> order;
    for (size_t k = 0; k < 9; ++k) {
        EXPECT_NE(m.titles[k].find("cylinder 0, head 0, "), std::string::npos) << m.titles[k];
        order.push_back(m.titles[k].substr(m.titles[k].find("sector ") + 7, 1));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1", "6", "2", "7", "3", "8", "4", "9", "5"}));

    // The same run gives the same bytes, and the first map stays: the second takes a counter name.
    std::filesystem::create_directory("again");
    r = test::run_flox({"--image=disk.imd", "--format=515", "--output=again", "--map=map.svg"});
    // The output folder does not move the map: it lands beside the first one, and the message now
    // gives its full path.
    EXPECT_NE(r.output.find("Map of the disk: " + (dir.path() / "map.001.svg").string() + "\n"), std::string::npos)
        << r.output;
    // Byte equality holds only while nothing that differs between the runs, such as the time, the
    // output folder or the map's own name, gets into the picture.
    EXPECT_EQ(test::read_file("map.001.svg"), test::read_file("map.svg"));
}

TEST_F(DiskMap, PlainImageCutShortShowsTheMissingSectorsAndTheRestNeverRead) {
    ASSERT_TRUE(test::make_dos_image("disk.img", 1440,
                                     {{"A.BIN", test::pattern_bytes(5000, 1)}, {"B.BIN", test::pattern_bytes(5000, 2)}}));
    std::string image = test::read_file("disk.img");
    // Keeps sectors 0 to 47 whole and 100 bytes of sector 48. A partly held sector counts as
    // missing, so B.BIN lacks 48 to 52, which makes 5.
    image.resize(48 * 512 + 100);  // B.BIN runs to sector 52
    test::write_file("short.img", image);
    auto r = test::run_flox({"--image=short.img", "--format=516", "--map=short.svg"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    ParsedMap m = parse_map(test::read_file("short.svg"));
    expect_legend_matches_cells(m);
    EXPECT_EQ(m.titles.size(), 2880u);
    EXPECT_EQ(count_with(m, "B.BIN: ", COLOURS.at("unreadable or missing")), 5);
    EXPECT_EQ(m.legend.at("unreadable or missing"), 5);
    EXPECT_EQ(m.legend.at("never read"), 2880 - m.legend.at("read") - 5);

    // A map that cannot be made is said, and the run fails, but the files are out.
    r = test::run_flox({"--image=disk.img", "--format=516", "--output=out", "--map=no/such/folder/map.svg"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("The map of the disk could not be written: "), std::string::npos) << r.output;
    EXPECT_EQ(test::read_file("out/A.BIN"), test::pattern_bytes(5000, 1));
}

// Calls the recording functions directly and takes the SVG as a string, so the order of outcomes
// for one sector can be set exactly.
TEST(DiskMapCells, OutcomeOfRepeatedReadsAndNamesAsTooltips) {
    test::TempDir dir;
    reset_program_state();
    run_state.image_mode = 1;
    set_disk_map_name("unused.svg");
    disk_geometry = {512, 3, 1, 1, 1, 0};
    const std::string odd = "A<B&C\"D'E>.TXT";
    // Holds the five characters that XML reserves, so a name written without escaping would break
    // the parse or come back changed.
    damage_output_opened(odd);
    note_sector_read(0, 0, 1, DISK_CRC_ERROR);  // failed, then read: after retries
    note_sector_read(0, 0, 1, DISK_OK);
    note_sector_read(0, 0, 2, DISK_SECTOR_NOT_FOUND);  // read, then lost
    // Reads between opened and closed are credited to that output. Sector 2 keeps the name
    // although its later reads come after the close, while sector 9, first seen after it, has
    // none.
    damage_output_closed(odd);
    note_sector_read(0, 0, 2, DISK_OK);
    note_sector_read(0, 0, 2, DISK_CRC_ERROR);
    note_sector_read(0, 0, 9, DISK_SECTOR_NOT_FOUND);  // an id the geometry does not know
    // Sector 2 has now been not found, read, a data error and not found again. The last outcome
    // decides, so it shows as unreadable, and the good read in between does not make it "read
    // after retries".
    note_sector_read(0, 0, 2, DISK_SECTOR_NOT_FOUND);
    const std::string svg = disk_map_svg(disk_map(), "disk <&> \"1\"");
    ParsedMap m = parse_map(svg);
    // Three cells come from the geometry and the fourth from id 9, which gets a cell of its own
    // after them.
    ASSERT_EQ(m.titles.size(), 4u);
    // A parser of another make reads the same names.
    if (test::have_tool("python3")) {
        test::write_file("odd.svg", svg);
        // The script is in single quotes for the shell, so the Python inside uses double quotes
        // alone. It writes the picture's heading first and then the tooltips in document order,
        // one to a line.
        ASSERT_EQ(test::shell("python3 -c 'import xml.etree.ElementTree as E\n"
                              "ns = \"{http://www.w3.org/2000/svg}\"\n"
                              "root = E.parse(\"odd.svg\").getroot()\n"
                              "open(\"titles.txt\", \"w\").write(\"\\n\".join("
                              "[root.find(ns + \"text\").text] + "
                              "[p.find(ns + \"title\").text for p in root.iter(ns + \"path\")]))'"),
                  0);
        EXPECT_EQ(test::read_file("titles.txt"),
                  "disk <&> \"1\"\n" + odd + ": cylinder 0, head 0, sector 1, read after retries\n" + odd +
                      ": cylinder 0, head 0, sector 2, unreadable or missing\ncylinder 0, head 0, sector 3, never "
                      "read\ncylinder 0, head 0, sector 9, unreadable or missing");
    }
    EXPECT_EQ(m.titles[0], odd + ": cylinder 0, head 0, sector 1, read after retries");
    EXPECT_EQ(m.fills[0], COLOURS.at("read after retries"));
    EXPECT_EQ(m.titles[1], odd + ": cylinder 0, head 0, sector 2, unreadable or missing");
    EXPECT_EQ(m.titles[2], "cylinder 0, head 0, sector 3, never read");
    EXPECT_EQ(m.titles[3], "cylinder 0, head 0, sector 9, unreadable or missing");
    expect_legend_matches_cells(m);
    // A data error as the last word is one.
    note_sector_read(0, 0, 3, DISK_CRC_ERROR);
    EXPECT_EQ(parse_map(disk_map_svg(disk_map(), "")).fills[2], COLOURS.at("data error"));
    // The recorded outcomes and the geometry are global and would otherwise reach the next test in
    // the same process.
    reset_program_state();
}

TEST_F(DiskMap, RawCopyShowsTheTrackThatDidNotRead) {
    // 737280 bytes are 1440 sectors of 512. They are a plain pattern with no file system, which a
    // raw copy does not need. The line passed as input below names the copy.
    std::string plain = test::pattern_bytes(737280, 5);
    test::ImdWriter imd;
    imd.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 9, 2, 80, 1, test::ImdMode::mfm250);
    imd.set_kind(5, 1, 4, test::ImdSector::Kind::bad_crc);
    imd.write("disk.imd");
    auto r = test::run_flox({"--image=disk.imd", "--format=520", "--map=raw.svg"}, "COPY.IMG\n");
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    ParsedMap m = parse_map(test::read_file("raw.svg"));
    expect_legend_matches_cells(m);
    // The track that did not read in one call is read sector by sector: only its bad sector shows.
    EXPECT_EQ(count_with(m, "COPY.IMG: cylinder 5, head 1, ", COLOURS.at("data error")), 1);
    EXPECT_EQ(count_with(m, "COPY.IMG: cylinder 5, head 1, ", COLOURS.at("read")), 8);
    // The good sectors of the failed track count as plainly read, not as read after retries,
    // though the call for the whole track failed first.
    EXPECT_EQ(m.legend.at("read"), 1440 - 1);
}

// The picture in the README is made from this disk by "make picture"; it must stay what
// the program draws.
TEST_F(DiskMap, ReadmePictureIsWhatTheBuildMakes) {
    // Names, sizes, patterns and the marks below all shape the committed picture. Changing one of
    // them means making the picture again.
    ASSERT_TRUE(test::make_dos_image("plain.img", 360,
                                     {{"LETTER.TXT", test::pattern_bytes(9000, 1)},
                                      {"REPORT.DOC", test::pattern_bytes(40000, 2)},
                                      {"R&D.TXT", test::pattern_bytes(20000, 3)},
                                      {"NOTES.TXT", test::pattern_bytes(3000, 4)}}));
    std::string plain = test::read_file("plain.img");
    test::ImdWriter imd;
    imd.add_plain(std::vector<uint8_t>(plain.begin(), plain.end()), 512, 9, 2, 40, 1, test::ImdMode::mfm250);
    // A scratch across side 0, a worn patch on side 1 and a track that was never recorded.
    for (int c = 2; c <= 6; ++c) imd.set_kind(c, 0, 5, test::ImdSector::Kind::bad_crc);
    imd.set_kind(4, 1, 7, test::ImdSector::Kind::unavailable);
    imd.set_kind(4, 1, 8, test::ImdSector::Kind::unavailable);
    imd.remove_track(30, 1);
    imd.write("letters.imd");
    auto r = test::run_flox({"--image=letters.imd", "--format=513", "--map=damage-map.svg"});
    // A failed run ends the test here, before its map could be written out as the new picture.
    ASSERT_PRED1(test::ended_cleanly, r.code) << r.output;
    std::string made = test::read_file("damage-map.svg");
    ParsedMap m = parse_map(made);
    expect_legend_matches_cells(m);
    EXPECT_GT(m.legend.at("data error"), 0);
    EXPECT_GT(count_with(m, "R&D.TXT: ", COLOURS.at("read")), 0);

    const std::filesystem::path committed = std::filesystem::path(FLOX_SOURCE_DIR) / "doc" / "damage-map.svg";
    // With the variable set, the test writes the picture to the path it holds and returns without
    // comparing. Unset, it compares with the committed one.
    if (const char* write_to = std::getenv("FLOX_WRITE_PICTURE")) {
        test::write_file(write_to, made);
        return;
    }
    // Compared inside EXPECT_TRUE so that a difference prints this message and not two whole SVG
    // files.
    EXPECT_TRUE(test::read_file(committed) == made) << committed << " is not what the program draws: make picture";
}

// A floppy whose controller gives up for good at one sector.
class FailingDrive : public test::FakeDrive {
public:
    int cylinder = 0, head = 0, id = 0;
    uint8_t transfer(const DriveFormat& format, uint8_t function, uint8_t drive, uint8_t h, uint8_t c, uint8_t sector,
                     uint8_t count, uint8_t* buffer) override {
        // True when the request covers the id, not just when it starts there: a request from
        // sector 1 for 18 sectors covers id 2, as 1 <= 2 < 19. The low six bits of the sector byte
        // are the id.
        if (c == cylinder && h == head && (sector & 0x3F) <= id && id < (sector & 0x3F) + count)
            fatal_error("Reading error from the medium.");
        return FakeDrive::transfer(format, function, drive, h, c, sector, count, buffer);
    }
};

TEST_F(DiskMap, RunEndedByAFailureStillDrawsWhatWasRead) {
    ASSERT_TRUE(test::make_dos_image("D.IMG", 1440, {{"NUMBERS.TXT", test::pattern_bytes(6000, 4)}}));
    std::string image = test::read_file("D.IMG");
    auto drive = std::make_unique<FailingDrive>();
    drive->load_image(std::vector<uint8_t>(image.begin(), image.end()), 512, 18, 2, 1);
    drive->cylinder = 1, drive->head = 0, drive->id = 2;  // the fifth sector of the file
    // The service takes over the drive, so the image and the failing place have to be set before
    // the move.
    set_diskette_service(std::move(drive));
    auto r = test::run_flox({"A:", "/516", "--map=ended.svg"});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("Map of the disk: ended.svg\n"), std::string::npos) << r.output;
    ParsedMap m = parse_map(test::read_file("ended.svg"));
    // The data area of a 1440K disk starts at logical sector 33, so the file has sectors 16 to 18
    // of cylinder 0, head 1, and goes on at cylinder 1, head 0. Those first three are the ones
    // read.
    expect_legend_matches_cells(m);
    // The side that holds it is read in one request: the file's sector before it goes with it.
    EXPECT_EQ(count_with(m, "NUMBERS.TXT: ", COLOURS.at("read")), 3);
    // The request that ended the run leaves no outcome behind: its sectors stay "never read" and
    // do not turn up as unreadable or as a data error.
    EXPECT_EQ(m.legend.at("never read"), 2880 - m.legend.at("read"));
}

// A worn floppy: one sector of the file reads only at the third try, another never.
class WornDrive : public test::FakeDrive {
public:
    int tries = 0;
    uint8_t transfer(const DriveFormat& format, uint8_t function, uint8_t drive, uint8_t h, uint8_t c, uint8_t sector,
                     uint8_t count, uint8_t* buffer) override {
        // The count is the last condition, so it goes up only for reads that begin at this very
        // sector. The first two give 1 and 2 and fail, and the third goes through. A request that
        // starts at sector 1 and runs over it is not counted.
        if (function == BIOS_READ && c == 1 && h == 0 && (sector & 0x3F) == 2 && ++tries < 3) return DISK_CRC_ERROR;
        return FakeDrive::transfer(format, function, drive, h, c, sector, count, buffer);
    }
};

TEST_F(DiskMap, FloppyReadAfterRetriesAndNeverReadAreTold) {
    const std::string numbers = test::pattern_bytes(6000, 4);
    ASSERT_TRUE(test::make_dos_image("D.IMG", 1440, {{"NUMBERS.TXT", numbers}}));
    std::string image = test::read_file("D.IMG");
    auto drive = std::make_unique<WornDrive>();
    drive->load_image(std::vector<uint8_t>(image.begin(), image.end()), 512, 18, 2, 1);
    drive->sectors[{1, 0, 3}].status = DISK_CRC_ERROR;  // the sixth sector of the file
    set_diskette_service(std::move(drive));
    auto r = test::run_flox({"A:", "/516", "--output=out", "--map=worn.svg"});
    EXPECT_PRED1(test::ended_cleanly, r.code) << r.output;
    EXPECT_EQ(test::read_file("out/NUMBERS.TXT"), numbers);  // the bad sector's data come as read
    ParsedMap m = parse_map(test::read_file("worn.svg"));
    expect_legend_matches_cells(m);
    EXPECT_EQ(count_with(m, "NUMBERS.TXT: cylinder 1, head 0, sector 2, read after retries",
                         COLOURS.at("read after retries")), 1);
    EXPECT_EQ(count_with(m, "NUMBERS.TXT: cylinder 1, head 0, sector 3, data error", COLOURS.at("data error")), 1);
    EXPECT_EQ(m.legend.at("read after retries"), 1);
    EXPECT_EQ(m.legend.at("data error"), 1);
    // The boot sector is read for the layout it gives; the second FAT is never read.
    EXPECT_EQ(count_with(m, "cylinder 0, head 0, sector 1, read", COLOURS.at("read")), 1);
    // The first FAT takes logical sectors 1 to 9, so the second starts at 10, which is id 11 on
    // this track.
    EXPECT_EQ(count_with(m, "cylinder 0, head 0, sector 11, never read", COLOURS.at("never read")), 1);
}

class DiskMapScreen : public test::HeadlessScreen {
protected:
    test::TempDir dir;
};

TEST_F(DiskMapScreen, DamageBoxOffersTheMapAndNamesTheFileWritten) {
    run_state.image_mode = 1;
    disk_geometry = {512, 9, 2, 40, 1, 0};
    damage_output_opened("LETTER.TXT");
    // The map learns of the sector from this call and the damage report from the next, so both are
    // made for the same place.
    note_sector_read(3, 0, 4, DISK_CRC_ERROR);
    record_bad_physical_sector(3, 0, 4, DISK_CRC_ERROR);
    damage_output_closed("LETTER.TXT");
    test::write_file("FLOX-MAP.SVG", "the user's own");
    // Keys are queued before the call because report_damage takes them while it runs: the first
    // asks for the map, and 13, Enter, closes the box.
    console->push_key('m');
    console->push_key(13);
    report_damage();
    ASSERT_GE(console->waits.size(), 2u);
    // The last screen but one still shows the offer, and the last shows the result. The check
    // above keeps the index from wrapping below zero.
    const VideoMemory& box = console->waits[console->waits.size() - 2];
    EXPECT_EQ(text(box, 6, 7, 39), "M = a map of the disk into FLOX-MAP.SVG");
    // The offer names the plain file, but that name is taken, so the map goes to the first free
    // counter name and the user's file stays as it was.
    EXPECT_EQ(text(console->waits.back(), 2, 23, 41), "Map of the disk written: FLOX-MAP.001.SVG");
    EXPECT_EQ(test::read_file("FLOX-MAP.SVG"), "the user's own");
    ParsedMap m = parse_map(test::read_file("FLOX-MAP.001.SVG"));
    EXPECT_EQ(count_with(m, "LETTER.TXT: cylinder 3, head 0, sector 4, data error", COLOURS.at("data error")), 1);

    // Another key closes the box and writes nothing.
    damage_output_opened("OTHER.TXT");
    record_bad_physical_sector(3, 0, 5, DISK_CRC_ERROR);
    damage_output_closed("OTHER.TXT");
    console->push_key(13);
    report_damage();
    // 002 is the next free name, so its absence shows that no second map was made.
    EXPECT_FALSE(std::filesystem::exists("FLOX-MAP.002.SVG"));

    // With --map the map is written and the box names it.
    set_disk_map_name("given.svg");
    record_bad_physical_sector(3, 0, 6, DISK_CRC_ERROR);
    console->push_key(13);
    report_damage();
    // No map key is pushed this time: the name set beforehand is enough, and the box itself is the
    // last screen.
    EXPECT_EQ(text(console->waits.back(), 6, 7, 26), "Map of the disk: given.svg");
    EXPECT_TRUE(std::filesystem::exists("given.svg"));
}

}  // namespace
