// MS-DOS floppy images made by mtools, an independent writer of the FAT file system.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace test {

// Formats image as a floppy of kilobytes (360, 720, 1200, 1440) and copies the files in;
// a name with "\" places the file in those directories. False when mtools fails.
inline bool make_dos_image(const std::string& image, int kilobytes,
                           const std::vector<std::pair<std::string, std::string>>& files) {
    std::string env = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 ";
    if (shell(env + "mformat -C -i '" + image + "' -f " + std::to_string(kilobytes) + " :: >/dev/null 2>&1") != 0)
        return false;
    for (const auto& [name, data] : files) {
        std::string path;
        for (char c : name) path += c == '\\' ? '/' : c;
        for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
            shell(env + "mmd -D s -i '" + image + "' '::" + path.substr(0, at) + "' >/dev/null 2>&1");
        write_file("mtools-source.tmp", data);
        int rc = shell(env + "mcopy -o -i '" + image + "' mtools-source.tmp '::" + path + "' >/dev/null 2>&1");
        std::remove("mtools-source.tmp");
        if (rc != 0) return false;
    }
    return true;
}

inline bool have_mtools() { return have_tool("mformat") && have_tool("mcopy") && have_tool("mmd"); }

}  // namespace test
