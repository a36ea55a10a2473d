// Olivetti ET and ETS diskettes from the second writer, extracted end to end.
#include <gtest/gtest.h>

#include "independent/olivetti_et_disk.h"

namespace {

using second::EtDocument;
using second::EtPair;
using second::EtPart;
using second::EtStorage;
using second::EtTree;
using test::pattern_bytes;

// Lays out Olivetti ET diskettes in several shapes and checks that extraction gives back their
// documents. et_cases() returns the table of shapes; for each one the test builds a single disk
// and reads it as formats 115, 212 and 214, expecting the same files each time. Output names are
// listed by hand, while contents come from EtDiskWriter::expected: a 4-byte offset of the second
// stream, then all first parts, then all second parts.
struct EtCase {
    const char* what;
    std::vector<EtDocument> docs;
    EtTree tree;
    size_t per_directory;
    // When true, data sectors are taken from sector 799 downwards, while lists and headers still
    // go upwards from sector 1.
    bool fragmented;
    // Must have the same order and length as docs, with no repeats in a case: the test pairs them
    // by index and uses the name as a map key.
    std::vector<std::string> names;  // expected output name of each document
};

std::vector<EtCase> et_cases() {
    std::vector<EtCase> cases;
    // LETTER comes out as 4 + 300 + 40 = 344 bytes with offset word 304. MEMO pairs a part that
    // exactly fills its sector with one of length 0.
    cases.push_back({"two documents, parts in one sector each",
                     {{"LETTER", {{{pattern_bytes(300, 1), EtStorage::OneSector}, {pattern_bytes(40, 2), EtStorage::OneSector}}}},
                      {"MEMO", {{{pattern_bytes(512, 3), EtStorage::OneSector}, {"", EtStorage::OneSector}}}}},
                     EtTree::Flat, 15, false, {"LETTER.oli", "MEMO.oli"}});
    // The first parts join to 5000 + 700 + 1 = 5701 bytes, so the offset word is 5705. In chunks
    // of 300 the 5000 bytes take 17 extents, the last one of 200 bytes.
    cases.push_back({"extent lists, short extents, three pairs, fragmented",
                     {{"REPORT",
                       {{{pattern_bytes(5000, 4), EtStorage::Extents, 300}, {pattern_bytes(1024, 5), EtStorage::Extents}},
                        {{pattern_bytes(700, 6), EtStorage::NegativeKind}, {"", EtStorage::EmptyList}},
                        {{pattern_bytes(1, 7), EtStorage::Extents}, {pattern_bytes(513, 8), EtStorage::NegativeKind, 200}}},
                       false, true}},
                     EtTree::Flat, 15, true, {"REPORT.oli"}});
    // BOOK's first part needs 71 extents, split over two lists of 64 and 7, and its second part
    // fills one list of 64. EMPTY and ONLYEMPT each still give a 4-byte file, the offset word 4
    // alone.
    cases.push_back({"a list of extent lists, a redirected header, an empty document",
                     {{"BOOK", {{{pattern_bytes(70 * 512 + 17, 9), EtStorage::ListOfLists}, {pattern_bytes(64 * 512, 10), EtStorage::Extents}}}, true},
                      {"EMPTY", {}},
                      {"ONLYEMPT", {{{"", EtStorage::EmptyList}, {"", EtStorage::EmptyList}}}}},
                     EtTree::Flat, 15, false, {"BOOK.oli", "EMPTY.oli", "ONLYEMPT.oli"}});
    // Names: 18h stands for E, bytes outside the name set are dropped, at most 8 kept.
    std::vector<EtDocument> many;
    std::vector<std::string> many_names;
    // Without the space and the dot this is LETTRE1TXT, cut to LETTRE1T.
    many.push_back({std::string("L\x18TTRE 1.TXT", 12), {{{pattern_bytes(20, 11), EtStorage::OneSector}, {"x", EtStorage::OneSector}}}});
    many_names.push_back("LETTRE1T.oli");
    many.push_back({"ABCDEFGHIJKL", {{{pattern_bytes(30, 12), EtStorage::OneSector}, {"", EtStorage::OneSector}}}});
    many_names.push_back("ABCDEFGH.oli");
    // These bring the total to 20, so at 15 per directory sector the last five land in a second
    // one, reached through the nested index.
    for (int i = 0; i < 18; ++i) {
        std::string name = "DOC" + std::to_string(i);
        many.push_back({name, {{{pattern_bytes(static_cast<size_t>(100 + 37 * i), 20u + static_cast<uint32_t>(i)), EtStorage::Extents},
                                {pattern_bytes(static_cast<size_t>(i), 50u + static_cast<uint32_t>(i)), EtStorage::OneSector}}}});
        many_names.push_back(name + ".oli");
    }
    cases.push_back({"twenty documents under nested index sectors", many, EtTree::Indexed, 15, false, many_names});
    // A full index sector: 64 directory sectors of one document each.
    std::vector<EtDocument> sixty_four;
    std::vector<std::string> sixty_four_names;
    for (int i = 0; i < 64; ++i) {
        std::string name = "D" + std::to_string(i);
        sixty_four.push_back({name, {{{pattern_bytes(static_cast<size_t>(i) + 1, 100u + static_cast<uint32_t>(i)), EtStorage::OneSector}, {"", EtStorage::OneSector}}}});
        sixty_four_names.push_back(name + ".oli");
    }
    // One document per directory sector gives 64 of them, the most the writer accepts for OneIndex
    // before it throws.
    cases.push_back({"a full index sector", sixty_four, EtTree::OneIndex, 1, false, sixty_four_names});
    // Nearly full: one document of 700 sectors in two parts.
    cases.push_back({"a disk nearly full",
                     {{"BIG", {{{pattern_bytes(400 * 512, 13), EtStorage::ListOfLists}, {pattern_bytes(300 * 512 - 5, 14), EtStorage::ListOfLists}}}}},
                     EtTree::Flat, 15, true, {"BIG.oli"}});
    return cases;
}

TEST(SecondOlivettiEt, ExtractsEveryDocumentOfEveryDiskForm) {
    for (const auto& c : et_cases()) {
        SCOPED_TRACE(c.what);
        // A writer never takes back a sector it has handed out, so each case needs its own.
        second::EtDiskWriter writer(c.fragmented);
        auto disk = writer.write(c.docs, c.tree, c.per_directory);
        std::map<std::string, std::string> expected;
        for (size_t i = 0; i < c.docs.size(); ++i) expected[c.names[i]] = second::EtDiskWriter::expected(c.docs[i]);
        for (int format : {115, 212, 214}) {
            SCOPED_TRACE(format);
            auto got = second::extract(disk, format);
            EXPECT_EQ(got.code, 0) << got.output;
            test::expect_files(got.files, expected);
        }
    }
}

}  // namespace
