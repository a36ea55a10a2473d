#include "platform/own_containers.h"

#include <cstring>

#include "platform/flux_file.h"

namespace {

// Each kind's row: its driver name, the name users know, its recogniser and its parser.
// The parsers live in a file of their own each.
const OwnContainerKind OWN_CONTAINER_KINDS[] = {
    // Flux and bit-cell captures, decoded here (no library reads them).
    {"scp", "SuperCard Pro flux image", scp_recognise, scp_parse},
    {"hfe", "HxC bit-cell image", hfe_recognise, hfe_parse},
    {"mfi", "MAME floppy image", mfi_recognise, mfi_parse},
    {"kryoflux", "KryoFlux stream files", kryoflux_recognise, kryoflux_parse},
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
