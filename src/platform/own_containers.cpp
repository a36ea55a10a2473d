#include "platform/own_containers.h"

#include <cstring>

#include "platform/sector_containers.h"
#include "platform/flux_file.h"

namespace {

// Each kind's row: its driver name, the name users know, its recogniser and its parser.
// The parsers live in a file of their own each.
const OwnContainerKind OWN_CONTAINER_KINDS[] = {
    // The sector containers (sector_containers.h).
    {"imd", "ImageDisk", recognise_imd, parse_imd},
    {"msa", "MSA", recognise_msa, parse_msa},
    {"nfd", "NFD", recognise_nfd, parse_nfd},
    {"dim", "DIM", recognise_dim, parse_dim},
    // Flux and bit-cell captures, decoded here (no library reads them).
    {"scp", "SuperCard Pro flux image", scp_recognise, scp_parse},
    {"hfe", "HxC bit-cell image", hfe_recognise, hfe_parse},
    {"mfi", "MAME floppy image", mfi_recognise, mfi_parse},
    {"kryoflux", "KryoFlux stream files", kryoflux_recognise, kryoflux_parse},
    // Kinds without a signature: known by a header that makes sense, or a name and a size.
    {"d88", "D88", recognise_d88, parse_d88},
    {"fdi", "PC-98 FDI", recognise_fdi, parse_fdi},
    {"hdm", "HDM", recognise_hdm, parse_hdm},
    {"dmk", "DMK", recognise_dmk, parse_dmk},
    {nullptr, nullptr, nullptr, nullptr},  // the end
};

}  // namespace

const OwnContainerKind* own_container_kind_of(const ContainerFileHead& head) {
    for (const OwnContainerKind& k : OWN_CONTAINER_KINDS)
        if (k.recognise && k.recognise(head)) return &k;
    return nullptr;
}

const OwnContainerKind* own_container_kind(const char* driver) {
    if (!driver) return nullptr;
    for (const OwnContainerKind& k : OWN_CONTAINER_KINDS)
        if (k.driver && std::strcmp(k.driver, driver) == 0) return &k;
    return nullptr;
}
