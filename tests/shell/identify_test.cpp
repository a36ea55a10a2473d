// Which entries fit an unknown image: disks written by independent tools, a container, and
// images of no format; and the warning before a plain image is read as an entry that does
// not fit it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "dos_image.h"
#include "imd_writer.h"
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
        {"pcw.img", "mkfs.cpm -f cf2dd pcw.img && cpmcp -f cf2dd pcw.img out.txt 0:A.TXT && truncate -s 737280 pcw.img", {"324"}},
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

    // A 720 KB disk read as 1.44 MB: the size says so; the user's choice still runs.
    auto wrong = run_binary("--image=dos720.img --format=516 --output=wrong");
    EXPECT_EQ(wrong.code, 0);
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

}  // namespace
