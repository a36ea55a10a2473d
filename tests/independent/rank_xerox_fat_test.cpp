// Rank 6045 and Xerox Piano 3 disks from the second writer, extracted and compared byte for
// byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/rank_xerox_fat_disk.h"
#include "independent/ranked_first.h"
#include "support.h"

namespace {

using rank_xerox_fat_disk::Node;
using rank_xerox_fat_disk::Order;
using rank_xerox_fat_disk::System;
using rank_xerox_fat_disk::Writer;

// Builds disk images in memory, has flox extract them and compares the files made with those the
// writer expects. file, dir and nothing make the nodes of a directory tree, and each disk function
// hands such a tree to a Writer set up with a system and an order. The parameterized test calls
// that function through its Case, writes the image to a temporary folder and runs flox on it.
// Files from subdirectories come out under their bare names, so the output names on one disk must
// differ.
Node file(const std::string& field, const std::string& out, std::string data, size_t chunk = 0) {
    Node n;
    n.name = field;
    n.out_name = out;
    n.data = std::move(data);
    n.chunk = chunk;
    return n;
}
Node dir(const std::string& field, std::vector<Node> children) {
    Node n;
    n.name = field;
    n.directory = true;
    n.children = std::move(children);
    return n;
}
// A slot the reader must pass over (Rank 6045: its kind; Piano 3: its first name byte).
Node nothing(const std::string& field, uint8_t kind = 1) {
    Node n;
    n.name = field;
    // The default 1 serves slots that their name or place hides, such as DOCNUMB in the main
    // directory or GONE after the end of a subdirectory.
    n.kind = kind;
    n.no_output = true;
    return n;
}
std::string bytes(size_t size, uint32_t seed) { return test::pattern_bytes(size, seed); }

// make is called inside the test, so a disk is built only when its own test runs. name becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
struct Case {
    const char* name;
    System system;
    std::function<Writer()> make;
};

class RankXeroxFat : public ::testing::TestWithParam<Case> {};

TEST_P(RankXeroxFat, ExtractsEveryFile) {
    test::TempDir dir;
    auto w = GetParam().make();
    test::write_file(dir.path() / "in.img", w.image());
    // The runs use the bare name in.img, so dir must stay alive until ranked_first has returned.
    // The two format numbers here must match those passed to ranked_first below.
    auto run = test::run_flox({"--image=in.img", GetParam().system == System::rank_6045 ? "--format=327" : "--format=310"});
    EXPECT_EQ(run.code, 0) << run.output;
    test::expect_files(test::files_made(dir), w.expected());
    // A disk with files on it is identified as what it is.
    if (!w.expected().empty()) {
        EXPECT_TRUE(test::ranked_first("in.img", GetParam().system == System::rank_6045 ? "327" : "310")) << "not identified";
    }
}

// The sizes 506 and 507 lie on either side of what one cluster holds. Only one leading digit goes
// (12AB gives 2AB), blanks are dropped before the cut to eight characters, and a name with nothing
// left becomes an underscore. The empty file must still come out.
Writer rank_names() {
    Writer w(System::rank_6045, Order::ascending);
    w.root({file("LETTER", "LETTER.rnk", bytes(1000, 1)),
            file("1ABC", "ABC.rnk", bytes(506, 2)),      // a leading digit is dropped
            file("12AB", "2AB.rnk", bytes(1, 3)),
            file("MEMO 1987A", "MEMO1987.rnk", bytes(507, 4)),
            file("!!", "_.rnk", bytes(20, 5)),
            file("EMPTY", "EMPTY.rnk", "")});
    return w;
}

Writer rank_tree() {
    Writer w(System::rank_6045, Order::ascending);
    std::vector<Node> many;
    // Sizes rise from 100 to 803 bytes in steps of 37, so PART11 with 507 is the first that needs
    // a second cluster.
    for (int i = 0; i < 20; ++i) many.push_back(file("PART" + std::to_string(i), "PART" + std::to_string(i) + ".rnk", bytes(100 + 37 * static_cast<size_t>(i), 10 + static_cast<uint32_t>(i))));
    w.root({file("FIRST", "FIRST.rnk", bytes(700, 30)),
            nothing("", 0),                   // an empty slot does not end the main directory
            nothing("DELETED", 0xE5),
            nothing("DOCNUMB"),               // the document counter, not a document
            dir("ARCHIVE", {file("DOCNUMB", "DOCNUMB.rnk", bytes(12, 31)),
                            dir("INNER", {file("DEEP", "DEEP.rnk", bytes(2000, 32))}),
                            file("AFTER", "AFTER.rnk", bytes(3, 33)),
                            nothing("", 0),   // ends this subdirectory
                            nothing("GONE")}),
            dir("MANY", many),
            file("LAST", "LAST.rnk", bytes(90, 34))});
    return w;
}

// The last argument of file is how many data bytes go in each cluster, so TWO becomes a chain of
// 400 clusters with one byte each. A reader that took every cluster as full would fail here.
Writer rank_fragmented() {
    Writer w(System::rank_6045, Order::interleaved);
    w.root({file("ONE", "ONE.rnk", bytes(5000, 40), 300), file("TWO", "TWO.rnk", bytes(400, 41), 1),
            file("THREE", "THREE.rnk", bytes(3000, 42), 505)});
    return w;
}

Writer rank_full() {
    Writer w(System::rank_6045, Order::from_the_end);
    // Cluster numbers start at 2, which makes LAST_CLUSTER - 1 clusters in all. BIG fills each of
    // its clusters to the last of the 506 bytes.
    size_t room = rank_xerox_fat_disk::LAST_CLUSTER - 1 - 2 - 1;  // all clusters but the tree's two and one
    w.root({dir("D", {file("SMALL", "SMALL.rnk", bytes(10, 50))}), file("BIG", "BIG.rnk", bytes(room * 506, 51))});
    return w;
}

// Name fields have 11 bytes without a period. Blanks, periods and zero bytes drop out, so "LETTER
// DOC" gives LETTERDOC, but the TXT after the full eight characters of REPORT12 does not appear.
// MEMO needs its explicit length, as a plain literal would end at the first zero byte.
Writer piano_names() {
    Writer w(System::piano, Order::ascending);
    w.label("MY PIANO DISK");
    w.root({file("REPORT12TXT", "REPORT12.pia", bytes(1020, 60)),
            file("LETTER  DOC", "LETTERDOC.pia", bytes(510, 61)),
            file(std::string("MEMO\0\0\0\0\0\0\0", 11), "MEMO.pia", bytes(1, 62)),
            file("A.B C      ", "ABC.pia", bytes(511, 63)),
            file("\x81\x82\x83        ", "_.pia", bytes(33, 64))});
    return w;
}

Writer piano_tree() {
    Writer w(System::piano, Order::ascending);
    std::vector<Node> root;
    root.push_back(file("TOP     TXT", "TOPTXT.pia", bytes(800, 70)));
    root.push_back(nothing("\xE5OLD    TXT"));
    root.push_back(nothing("\x01OLD    TXT"));
    // Directory names begin with byte 0x0D. The letter after such an escape must not be a hex
    // digit, or the compiler would read it as part of the escape.
    root.push_back(dir("\x0DLETTERS   ", {file("SMITH   DOC", "SMITHDOC.pia", bytes(1500, 71)),
                                          dir("\x0DOLDER     ", {file("JONES   DOC", "JONESDOC.pia", bytes(40, 72))}),
                                          nothing("\xE5GONE      "),
                                          file("BROWN   DOC", "BROWNDOC.pia", bytes(2, 73)),
                                          nothing(std::string(11, '\0')),  // ends this subdirectory
                                          nothing("HIDDEN  DOC")}));
    // The padding keeps each field at 11 bytes: "F9" takes 8 blanks and "F10" takes 7 before the
    // X.
    for (int i = 0; i < 14; ++i) root.push_back(file("F" + std::to_string(i) + std::string(i < 10 ? 8 : 7, ' ') + "X", "F" + std::to_string(i) + "X.pia", bytes(30, 80 + static_cast<uint32_t>(i))));
    root.push_back(file("SECOND  SEC", "SECONDSEC.pia", bytes(600, 99)));  // in the second directory sector
    root.push_back(nothing(std::string(11, '\0')));                        // ends the whole disk
    // These names start with an ordinary letter, so only the zero slot before them keeps them from
    // being read.
    for (int i = 0; i < 20; ++i) root.push_back(nothing("NEVER" + std::to_string(i)));
    w.root(root);
    return w;
}

Writer piano_fragmented() {
    Writer w(System::piano, Order::interleaved);
    // ONE takes 6000 / 100 = 60 clusters, and TWO takes 3000 / 509 rounded up, 6. Changing the
    // size or chunk of either means changing these numbers too.
    size_t room = rank_xerox_fat_disk::LAST_CLUSTER - 1 - 60 - 6 - 1;  // all clusters but the other files' and one
    w.root({file("ONE     TXT", "ONETXT.pia", bytes(6000, 100), 100), file("TWO     TXT", "TWOTXT.pia", bytes(3000, 101), 509),
            file("REST    TXT", "RESTTXT.pia", bytes(room * 510, 102))});
    return w;
}

// A new disk function runs only once it has a Case here.
INSTANTIATE_TEST_SUITE_P(Disks, RankXeroxFat,
                         ::testing::Values(Case{"rank_names", System::rank_6045, rank_names},
                                           Case{"rank_tree", System::rank_6045, rank_tree},
                                           Case{"rank_fragmented", System::rank_6045, rank_fragmented},
                                           Case{"rank_full", System::rank_6045, rank_full},
                                           Case{"piano_names", System::piano, piano_names},
                                           Case{"piano_tree", System::piano, piano_tree},
                                           Case{"piano_fragmented", System::piano, piano_fragmented}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
