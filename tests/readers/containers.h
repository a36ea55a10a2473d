// Container images of plain floppy images, made by libdsk's own tool (dsktrans), for the
// readers that must read a container as the floppy it stands for.
#pragma once

#include <string>

#include "support.h"

namespace test {

// dsktrans's name of the PC layout of a floppy of kilobytes.
inline std::string pc_format(int kilobytes) { return "ibm" + std::to_string(kilobytes); }

// plain turned into a container of kind (imd, tele, copyqm, dsk, edsk...) named container.
inline bool make_container(const std::string& plain, int kilobytes, const std::string& container,
                           const std::string& kind = "imd") {
    return shell("dsktrans -itype raw -format " + pc_format(kilobytes) + " -otype " + kind + " " + sh_quote(plain) +
                 " " + sh_quote(container) + " >/dev/null 2>&1") == 0;
}

inline bool have_dsktrans() { return have_tool("dsktrans"); }

}  // namespace test
