// Linotron 202 typesetter: a CP/M-like directory of 64 entries in block 0 (cylinder 4),
// 2 KB blocks. Program files and names beginning with a period are not documents.
#include <cstring>

#include "files/cpm_directory.h"
#include "files/name_rule.h"
#include "readers/probes.h"
#include "readers/readers.h"

namespace {

uint32_t linotron_sector(uint32_t b, uint32_t k) { return 128 + 8 * b + k; }

bool linotron_starts(const CpmEntry& e) {
    return e.user() != CpmEntry::DELETED && e.name()[0] != '.' && std::memcmp(e.name() + 8, "COM", 3) != 0;
}

//                                  sector spt heads tracks  buffer disk    dir.  block block
//                                                                  sectors ent.  size  numbers
const CpmLayout LINOTRON_LAYOUT = {{256, 16, 2, 40, 1, 0}, 10240, 1280,   64,  2048, CpmBlockNumbers::one_byte,
                                   linotron_sector};
// A full extent goes on in the next one. One entry maps 32 KB, two logical extents, so the
// entries of a file may count 1, 3, 5 ... as well as 0, 1, 2 ...: the step of 2 is tried too.
//                               starts file      walk ends  continues                  next extent search
const CpmFiles LINOTRON_FILES = {linotron_starts, nullptr,   CpmContinues::full_extent, CpmSearch::whole_directory,
//                               step whole   continues last    by      groups blocks
//                                    blocks  in        record  extent  of 8   once
                                 2,   true,   nullptr,  false,  true,   false, true};
// Name and type as stored up to their first blank; the catalogue extension for a blank type.
constexpr NameRule LINOTRON_FIELD = {NameRule::Set::as_stored, 0, 0, " ", nullptr, true};
const CpmName LINOTRON_NAME = {LINOTRON_FIELD, LINOTRON_FIELD, false, true, true};
const CpmFormat LINOTRON = {LINOTRON_LAYOUT, LINOTRON_FILES, LINOTRON_NAME};

}  // namespace

void read_linotron() { read_cpm_disk(LINOTRON); }

Evidence probe_linotron(const ProbeImage& image) { return probe_cpm_disk(LINOTRON, image); }
