// A second writer of Philips disks (single-sided, 256-byte sectors), made from the formats'
// description alone. 5020/40: a table of 4-byte cells that holds the directory list and
// each document's chain of index sectors, sectors named (H, L) = H x 32 + L. VideoWriter:
// directory entries on track 0, allocation sectors of groups with the byte count of their
// last sector, sectors named (T, S) = T x 18 + S.
// Extensions given by a format come out in small letters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace philips_disk {

constexpr size_t SECTOR = 256;

struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

inline std::string letters_digits(const std::string& s, size_t most) {
    std::string out;
    for (char c : s) {
        if (c == 0) break;
        if (out.size() < most && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) out += c;
    }
    return out;
}

// --- 5020/40 ---

struct Document5020 {
    std::string name;                   // 12 bytes
    std::vector<size_t> index_sectors;  // data sectors listed in each index sector
    bool document = true;               // false: a directory cell that is passed over
    uint32_t seed = 1;
};

// Directory cells 0 to n - 1 (listed from cell 0 in reverse order of the rest when
// shuffled), an empty cell that ends the list, chain cells after it.
inline Disk philips_5020(const std::vector<Document5020>& docs, bool shuffled) {
    Disk disk;
    disk.image.assign(1280 * SECTOR, 0);
    size_t next = 100;
    auto take = [&]() {
        if (next == 79) ++next;
        if (next >= 1280) throw std::runtime_error("Philips disk full");
        return next++;
    };
    auto address = [](size_t sector) { return std::pair<uint8_t, uint8_t>{static_cast<uint8_t>(sector / 32), static_cast<uint8_t>(sector % 32)}; };
    uint8_t* header = &disk.image[79 * SECTOR];
    std::vector<size_t> cell_sectors = {take(), take()}, name_sectors;
    for (int i = 0; i < 6; ++i) name_sectors.push_back(take());
    header[12] = address(cell_sectors[0]).second;
    header[13] = address(cell_sectors[0]).first;
    header[16] = address(cell_sectors[1]).second;
    header[17] = address(cell_sectors[1]).first;
    for (int i = 0; i < 6; ++i) {
        header[20 + 2 * i] = address(name_sectors[static_cast<size_t>(i)]).second;
        header[21 + 2 * i] = address(name_sectors[static_cast<size_t>(i)]).first;
    }
    auto cell = [&](size_t k) { return &disk.image[cell_sectors[k / 64] * SECTOR + 4 * (k % 64)]; };
    // The six name sectors form one table of 12-byte names, which straddle sectors.
    auto put_name = [&](size_t k, const std::string& text) {
        for (size_t i = 0; i < 12; ++i) {
            size_t at = 12 * k + i;
            disk.image[name_sectors[at / SECTOR] * SECTOR + at % SECTOR] = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
        }
    };
    // Directory cells: docs.size() of them, then one empty cell that ends the list.
    size_t n = docs.size();
    std::vector<size_t> cells;
    for (size_t i = 0; i < n; ++i) cells.push_back(i);
    if (shuffled && n > 2) std::reverse(cells.begin() + 1, cells.end());
    size_t end_cell = n;
    size_t chain_cell = n + 1;
    for (size_t i = 0; i < n; ++i) {
        const auto& d = docs[i];
        size_t k = cells[i];
        uint8_t* c = cell(k);
        c[0] = static_cast<uint8_t>(i + 1 < n ? cells[i + 1] : end_cell);
        c[1] = 0x5A;
        if (k >= 126) throw std::runtime_error("too many cells");
        put_name(k, d.name);
        if (!d.document) {
            c[2] = 0x01;
            c[3] = 0x00;
            continue;
        }
        if (d.index_sectors.empty()) throw std::runtime_error("a document has an index sector");
        c[2] = static_cast<uint8_t>(chain_cell);
        c[3] = 0xFF;
        std::string out;
        uint32_t seed = d.seed;
        for (size_t x = 0; x < d.index_sectors.size(); ++x) {
            if (chain_cell >= 128) throw std::runtime_error("cell table full");
            uint8_t* cc = cell(chain_cell++);
            size_t index = take();
            cc[0] = x + 1 < d.index_sectors.size() ? static_cast<uint8_t>(chain_cell) : 0xFF;
            cc[2] = address(index).first;
            cc[3] = address(index).second;
            uint8_t* ix = &disk.image[index * SECTOR];
            size_t count = d.index_sectors[x];
            if (count == 0 || count > 126) throw std::runtime_error("1 to 126 sectors an index sector");
            for (size_t j = 0; j < count; ++j) {
                size_t data = take();
                ix[4 + 2 * j] = static_cast<uint8_t>(address(data).second + (j + 1 == count ? 0x60 : 0));
                ix[5 + 2 * j] = address(data).first;
                std::string bytes = test::pattern_bytes(SECTOR, seed++);
                std::copy(bytes.begin(), bytes.end(), &disk.image[data * SECTOR]);
                out += bytes;
            }
        }
        std::string file = letters_digits(d.name, 8);
        file = (file.empty() ? "_" : file) + ".phi";
        if (disk.expected.count(file)) throw std::runtime_error("use distinct names");
        disk.expected[file] = out;
    }
    return disk;
}

// --- VideoWriter ---

struct Group {
    size_t sectors = 1;
    uint8_t last_bytes = 100;  // 1 to 255
};
struct DocumentVW {
    std::string title;  // up to 19 characters
    std::vector<Group> groups;
    bool padded = false;  // the title filled with blanks to 19 characters
    uint8_t kind = 1;
    uint32_t seed = 1;
};

inline Disk videowriter(const std::vector<DocumentVW>& docs) {
    Disk disk;
    disk.image.assign(1440 * SECTOR, 0);
    size_t next = 18;
    auto take = [&]() {
        if (next >= 1440) throw std::runtime_error("VideoWriter disk full");
        return next++;
    };
    if (docs.size() > 67) throw std::runtime_error("67 entries at most");
    for (size_t i = 0; i < docs.size(); ++i) {
        const DocumentVW& d = docs[i];
        uint8_t* e = &disk.image[SECTOR + 64 * i];
        e[0] = d.kind;
        e[1] = static_cast<uint8_t>(d.groups.size());
        e[4] = 0x01;
        std::string title = d.title;
        if (d.padded) title.resize(19, ' ');
        std::copy(title.begin(), title.end(), e + 6);
        std::string out = std::string("\x5C\xFF", 2) + static_cast<char>(title.size()) + title + std::string(253 - title.size(), '\0');
        uint32_t seed = d.seed;
        for (size_t a = 0; a * 4 < d.groups.size(); ++a) {
            if (a >= 19) throw std::runtime_error("19 allocation sectors at most");
            size_t alloc = take();
            e[26 + 2 * a] = static_cast<uint8_t>(alloc / 18);
            e[27 + 2 * a] = static_cast<uint8_t>(alloc % 18);
            for (size_t g = 0; g < 4 && a * 4 + g < d.groups.size(); ++g) {
                const Group& group = d.groups[a * 4 + g];
                if (group.sectors < 1 || group.sectors > 31 || group.last_bytes == 0) throw std::runtime_error("bad group");
                uint8_t* gp = &disk.image[alloc * SECTOR + 64 * g];
                gp[0] = group.last_bytes;
                gp[1] = static_cast<uint8_t>(group.sectors - 1);
                for (size_t s = 0; s < group.sectors; ++s) {
                    size_t sector = take();
                    gp[2 + 2 * s] = static_cast<uint8_t>(sector / 18);
                    gp[3 + 2 * s] = static_cast<uint8_t>(sector % 18);
                    std::string bytes = test::pattern_bytes(SECTOR, seed++);
                    std::copy(bytes.begin(), bytes.end(), &disk.image[sector * SECTOR]);
                    out += s + 1 < group.sectors ? bytes : bytes.substr(0, group.last_bytes);
                }
            }
        }
        if (d.kind != 1) continue;
        std::string file = letters_digits(title, 8);
        file = (file.empty() ? "_" : file) + ".phi";
        if (disk.expected.count(file)) throw std::runtime_error("use distinct names");
        disk.expected[file] = out;
    }
    return disk;
}

}  // namespace philips_disk
