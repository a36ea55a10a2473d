// SAGEM Quadrige and TTX 2000 disks from the second writer, extracted and compared byte for
// byte.
#include <gtest/gtest.h>

#include <functional>

#include "independent/ranked_first.h"
#include "independent/sagem_disk.h"
#include "readers/sector_image.h"
#include "support.h"

namespace {

using namespace sagem_disk;

// Runs flox over SAGEM disks built in memory and checks the files it extracts. Each Case pairs a
// format number with a function that returns a Disk, which carries both the image and the files
// expected from it. The test passes these to the shared extraction check, then compares the
// contents again through rebuilt_from_pieces. The format is text for the command line but must
// also parse as a number.
struct Case {
    const char* name;
    const char* format;
    std::function<Disk()> make;
};

class Sagem : public ::testing::TestWithParam<Case> {};

TEST_P(Sagem, ExtractsEveryFile) {
    auto disk = GetParam().make();
    test::expect_disk_read_as(disk.image, disk.expected, GetParam().format);
    EXPECT_EQ(test::rebuilt_from_pieces(disk.image, std::stoi(GetParam().format), 256), test::sorted_contents(disk.expected));
}

Disk quadrige_flat() {
    Quadrige q;
    // Titles, not directory names, give the output names: Lettreau.sag and Rapport1.sag. DOC2 is
    // scattered, so its chain visits blocks 1, 2, 0.
    q.write("BUREAU 3", {"", {}, {{"DOC1", "Lettre au client", 1, false, 1}, {"DOC2", "Rapport 1987 final", 3, true, 2}}});
    return q.disk;
}

Disk quadrige_tree() {
    Quadrige q;
    QDirectory inner{"SOUS", {}, {{"X", "Note (interne)", 2, false, 10}}};
    QDirectory a{"ARCHIVES", {inner}, {{"A1", "Arch #1", 4, true, 20}, {"A2", "Arch #2", 1, false, 21}}};
    QDirectory b{"VIDE", {}, {}};
    QDirectory root{"", {a, b}, {}};
    // Five files is the most the writer takes in a directory. R1 and R3 are the scattered ones.
    for (uint32_t i = 0; i < 5; ++i) root.files.push_back({"R" + std::to_string(i), "Racine " + std::to_string(i), 1 + i, i % 2 == 1, 30 + i});
    q.write("ARBRE", root);
    return q.disk;
}

// A directory of more than 16 entries runs on into its second sector.
Disk quadrige_wide() {
    Quadrige q;
    QDirectory root{"", {}, {{"LAST", "Derniere page", 2, false, 40}}};
    // With "." and ".." first, the directories are entries 2 to 19, which puts OMEGAindfms at 20
    // and LAST at 21, both in the second sector. The writer needs OMEGAindfms below 32.
    for (int i = 0; i < 18; ++i) root.subdirectories.push_back({"D" + std::to_string(i), {}, {{"F", "Fic " + std::to_string(i), 1, false, 50 + static_cast<uint32_t>(i)}}});
    q.write("LARGE", root);
    return q.disk;
}

std::vector<TDocument> ttx_documents() {
    // Counts follow the chain, not the place on disk. A reader that stopped at the empty second
    // block of "Compte rendu" would lose 1020 bytes.
    return {{"Courrier du 3 mai", {1013, 500}, 1},
            {"Compte rendu", {1013, 0, 1013, 7}, 2},  // a block of no data inside the chain
            {"X", {1}, 3},
            {"Liste des adherents 1988", {1013, 1013, 1013, 1013, 1013, 1013, 200}, 4}};
}

Disk ttx_without_first_sectors(Disk disk) {
    // The starts in the table count from sector 16, so they hold with or without the sectors cut
    // here.
    disk.image.erase(disk.image.begin(), disk.image.begin() + 16 * SECTOR);
    return disk;
}

Disk ttx_thirteen() {
    std::vector<TDocument> docs;
    // Thirteen documents fill the table, so no blank title ends it. Sizes run from 1 to 841 bytes.
    for (uint32_t k = 0; k < 13; ++k) docs.push_back({"Doc " + std::to_string(k), {static_cast<uint16_t>(70 * k + 1)}, 10 + k});
    return ttx2000(docs, false);
}

// ttx_blank_first is the one disk without files, for which flox must end with 3.
INSTANTIATE_TEST_SUITE_P(
    Disks, Sagem,
    ::testing::Values(Case{"quadrige_flat", "331", quadrige_flat}, Case{"quadrige_tree", "331", quadrige_tree},
                      Case{"quadrige_wide", "331", quadrige_wide},
                      // An image that starts 16 sectors in, and one of the whole disk.
                      Case{"ttx_from_sector_16", "325", [] { return ttx_without_first_sectors(ttx2000(ttx_documents())); }},
                      Case{"ttx_whole_disk", "325", [] { return ttx2000(ttx_documents()); }},
                      Case{"ttx_thirteen", "325", [] { return ttx_without_first_sectors(ttx_thirteen()); }},
                      Case{"ttx_blank_first", "325", [] { return ttx_without_first_sectors(ttx2000({})); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
