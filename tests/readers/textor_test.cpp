/*
 * Builds a pair of Textor files, an index and a container, runs entry 501 on them and compares the
 * .tr3 files that come out. An index slot gives a document's name and first record, and each
 * container record gives the number of the next one, so a document is read by following its chain.
 * An output file is a 256-byte name record followed by 126 bytes for each record in the chain. The
 * two files are found in the current directory, in a disk image or in a disk container. Other
 * tests damage the chains or leave out files and answers.
 */
#include <gtest/gtest.h>

#include <optional>

#include "containers.h"
#include "dos_image.h"
#include "support.h"

namespace {

struct TextorDocument {
    std::string name;  // code page 437
    std::vector<int> records;  // container record numbers in chain order
    std::string data;          // 126 bytes per record
};

struct TextorFiles {
    std::vector<uint8_t> index, container;
};

// An index of slots (empty ones where a document is missing) and a container whose records
// the documents' chains name; next numbers negative on the last record.
TextorFiles write_textor(const std::vector<std::optional<TextorDocument>>& slots, size_t records) {
    TextorFiles f;
    // The slots start after 128 bytes, which stay zero here.
    f.index.assign(128, 0);
    f.container.assign(records * 128, 0);
    for (const auto& slot : slots) {
        size_t at = f.index.size();
        f.index.resize(at + 64, 0);
        if (!slot) continue;
        test::put16(f.index, at, static_cast<uint16_t>(slot->records.empty() ? 0 : slot->records[0]));
        // A slot has 64 bytes and the name starts at byte 8, so it can be 56 bytes long; a longer
        // one would be written past the end of the vector.
        std::copy(slot->name.begin(), slot->name.end(), f.index.begin() + static_cast<long>(at + 8));
        for (size_t i = 0; i < slot->records.size(); ++i) {
            // Record numbers count from 1, so record 3 starts at byte 256. A number must lie
            // between 1 and records, as nothing checks it here.
            size_t r = static_cast<size_t>(slot->records[i] - 1) * 128;
            int next = i + 1 < slot->records.size() ? slot->records[i + 1] : -1;
            test::put16(f.container, r, static_cast<uint16_t>(next));
            for (size_t j = 0; j < 126; ++j) f.container[r + 2 + j] = static_cast<uint8_t>(slot->data[i * 126 + j]);
        }
    }
    return f;
}

// Two fixed bytes, the length of the name in one byte, and the name, filled with zeros to 256
// bytes.
std::string name_record(const std::string& name) {
    std::string r = "\x5C\xFF";
    r += static_cast<char>(name.size());
    r += name;
    r.resize(256, '\0');
    return r;
}

TextorDocument document(const std::string& name, std::vector<int> records, uint32_t seed) {
    return {name, records, test::pattern_bytes(126 * records.size(), seed)};
}

TEST(Textor, DocumentsComeOutWithTheirNameRecords) {
    test::TempDir dir;
    auto letter = document("Lettre \x85 M. Dupont", {3, 1, 7}, 1);
    auto far = document("Far", {256}, 2);
    // The empty slots come first to show that they are skipped and do not end the index. Record
    // 256 is the container's last and needs both bytes of its number.
    auto files = write_textor({std::nullopt, std::nullopt, letter, far, document("Brief 1.a", {2}, 3)}, 256);
    test::write_file("TEXTOR.TEX", files.index);
    test::write_file("TEXTOR.LIG", files.container);
    // Two empty answers accept the default names, TEXTOR.TEX and TEXTOR.LIG.
    auto r = test::run_flox({"/501"}, "\n\n");
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(dir.path());
    // The two input files and three documents.
    ASSERT_EQ(out.size(), 5u);
    // 256 bytes of name record and three times 126 of data. The output name keeps 8 letters and
    // digits, without the spaces, the point and the accented character.
    EXPECT_EQ(out["LettreMD.tr3"].size(), 634u);
    EXPECT_EQ(out["LettreMD.tr3"], name_record(letter.name) + letter.data);
    EXPECT_EQ(out["Far.tr3"], name_record("Far") + far.data);
    EXPECT_EQ(out["Brief1a.tr3"], name_record("Brief 1.a") + test::pattern_bytes(126, 3));
}

TEST(Textor, FilesNamedWithADriveLetterComeFromTheImage) {
    if (!test::have_mtools()) GTEST_SKIP() << "mtools missing";
    test::TempDir dir;
    auto doc = document("ONE", {1, 2}, 4);
    auto files = write_textor({doc}, 2);
    ASSERT_TRUE(test::make_dos_image("D.IMG", 720, {{"TEXTOR.TEX", std::string(files.index.begin(), files.index.end())},
                                                    {"TEXTOR.LIG", std::string(files.container.begin(), files.container.end())}}));
    // The names are given once in lower case without a directory and once with a leading
    // backslash; both must be found.
    auto r = test::run_flox({"--image=D.IMG", "--format=501"}, "A:textor.tex\nA:\\TEXTOR.LIG\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file("ONE.tr3"), name_record("ONE") + doc.data);
}

TEST(Textor, FilesNamedWithADriveLetterComeFromAContainerThroughTheDrive) {
    if (!test::have_mtools() || !test::have_dsktrans()) GTEST_SKIP() << "mtools or dsktrans missing";
    test::TempDir dir;
    auto doc = document("TWO", {2, 1, 3}, 5);
    auto files = write_textor({doc}, 3);
    ASSERT_TRUE(test::make_dos_image("D.IMG", 720, {{"TEXTOR.TEX", std::string(files.index.begin(), files.index.end())},
                                                    {"TEXTOR.LIG", std::string(files.container.begin(), files.container.end())}}));
    ASSERT_TRUE(test::make_container("D.IMG", 720, "D.TD0", "tele"));
    // With the plain image gone the files can come only from the container, and the count of two
    // below is that container and the document.
    std::filesystem::remove("D.IMG");
    auto r = test::run_flox({"--image=D.TD0", "--format=501"}, "A:textor.tex\nA:\\TEXTOR.LIG\n");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::read_file("TWO.tr3"), name_record("TWO") + doc.data);
    EXPECT_EQ(test::files_in(dir.path()).size(), 2u);
}

TEST(Textor, BrokenChainsEndTheDocument) {
    test::TempDir dir;
    auto files = write_textor({document("LOOP", {1, 2}, 5), document("ZERO", {3}, 6), document("PAST", {4}, 7),
                               document("CLAIM", {5}, 8)}, 5);
    test::put16(files.container, 128, 1);           // record 2 leads back to record 1
    test::put16(files.container, 2 * 128, 0);       // record 3: next number 0
    test::put16(files.container, 3 * 128, 30000);   // record 4: past the container
    // Slot 3 starts at byte 320. Its first record does not exist, so the document is expected to
    // consist of its name record alone.
    test::put16(files.index, 128 + 3 * 64, 0x7FFF); // a first record past the end
    test::write_file("I.TEX", files.index);
    test::write_file("C.LIG", files.container);
    auto r = test::run_flox({"/501"}, "I.TEX\nC.LIG\n");
    EXPECT_EQ(r.code, 0) << r.output;
    auto out = test::files_in(dir.path());
    // Records 1 and 2 are taken once each, although the chain leads back to the start.
    EXPECT_EQ(out["LOOP.tr3"].size(), 256u + 2 * 126);
    EXPECT_EQ(out["ZERO.tr3"].size(), 256u + 126);
    EXPECT_EQ(out["PAST.tr3"].size(), 256u + 126);
    EXPECT_EQ(out["CLAIM.tr3"].size(), 256u);
}

TEST(Textor, MissingFilesAndCancelledPrompts) {
    test::TempDir dir;
    auto r = test::run_flox({"/501"}, "\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("File opening error.TEXTOR.TEX"), std::string::npos);
    // An index with no slots is enough to get past the first prompt. The one line of input is used
    // up there, so the container prompt meets the end of input, which cancels without an error
    // code.
    test::write_file("TEXTOR.TEX", std::string(128, '\0'));
    r = test::run_flox({"/501"}, "\n");
    EXPECT_EQ(r.code, 0);  // end of input at the container prompt
    EXPECT_NE(r.output.find("Container file         : "), std::string::npos);
}

}  // namespace
