// A second writer of Olympia ST (and Brother Viewtxt) disks and NEC 1.2 MB disks, made from
// the formats' description alone. Olympia ST: directory sectors of 14 entries of 18 bytes,
// documents as chains of sectors that each name the next, 252 data bytes a sector. NEC:
// 1024-byte sectors, a 12-bit table, a root directory and subdirectories of one-sector
// clusters.
// Extensions given by a format come out in small letters; a trailing period is dropped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace olympia_st_nec_disk {

// Builds disk images in memory and records, beside each image, the files a reader should get out
// of it. One free function lays out an Olympia ST disk in a single pass; a class lays out a NEC
// disk by walking a tree of nodes. Both take space from a list of free sectors or clusters whose
// order decides whether chains run straight or jump about, and both fill data from seeds. Errors
// in the requested layout throw, so a test does not run on a half-built disk.
struct Disk {
    std::vector<uint8_t> image;
    std::map<std::string, std::string> expected;
};

// Refuses a name already recorded: the map would otherwise keep only the later data and the
// earlier file would go unchecked.
inline void add(Disk& disk, const std::string& name, const std::string& data) {
    if (disk.expected.count(name)) throw std::runtime_error("use distinct names");
    disk.expected[name] = data;
}

// --- Olympia ST ---

struct Document {
    std::string name;  // 10 bytes
    size_t sectors = 1;
    uint32_t seed = 1;
};

// Sector 0 stays blank, the directory starts at sector 1 and data follows it. Each document takes
// the next run of the free list, so reversing that list makes chains run downwards from sector
// 639.
inline Disk olympia_st(const std::string& extension, const std::vector<Document>& docs, bool scattered) {
    Disk disk;
    disk.image.assign(640 * 256, 0);
    // Leaves at least one zero entry after the last document: 13 documents need one sector, but 14
    // fill it and get a second, empty one.
    size_t dir_sectors = docs.size() / 14 + 1;
    std::vector<size_t> free;
    for (size_t s = 1 + dir_sectors; s < 640; ++s) free.push_back(s);
    if (scattered) std::reverse(free.begin(), free.end());
    size_t used = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        const Document& d = docs[i];
        uint8_t* e = &disk.image[(1 + i / 14) * 256 + 18 * (i % 14)];
        std::string field = d.name;
        field.resize(10, ' ');
        std::copy(field.begin(), field.end(), e + 1);
        e[11] = 1;
        // Must come before free[used] is read below; a document of no sectors has no first sector
        // to name.
        if (d.sectors == 0 || used + d.sectors > free.size()) throw std::runtime_error("Olympia disk full");
        // A sector is named by its number over 16 and the remainder plus one, so sector 35 becomes
        // 2, 4. The second byte is thus at least 1, which leaves 0, 0 free to end a chain.
        e[12] = static_cast<uint8_t>(free[used] / 16);
        e[13] = static_cast<uint8_t>(free[used] % 16 + 1);
        std::string out;
        for (size_t k = 0; k < d.sectors; ++k) {
            size_t s = free[used + k];
            // The seed moves on with each sector, so sectors read in the wrong order give
            // different bytes.
            std::string bytes = test::pattern_bytes(256, d.seed + static_cast<uint32_t>(k));
            if (k + 1 < d.sectors) {
                bytes[254] = static_cast<char>(free[used + k + 1] / 16);
                bytes[255] = static_cast<char>(free[used + k + 1] % 16 + 1);
            } else {
                bytes[254] = bytes[255] = 0;
            }
            std::copy(bytes.begin(), bytes.end(), disk.image.begin() + static_cast<long>(s * 256));
            // Bytes 0 and 1 keep pattern noise and 254 and 255 hold the link; the 252 between them
            // are the document's data.
            out += bytes.substr(2, 252);
        }
        used += d.sectors;
        std::string name;
        size_t taken = 0;
        for (char c : field)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                // Sets a period before the ninth kept character, and the name is cut there below:
                // ANNUALREPO becomes ANNUALRE.PO, then ANNUALRE.
                if (taken++ == 8) name += '.';
                name += c;
            }
        if (name.empty()) name = "_";
        size_t dot = name.find('.');
        add(disk, (dot == std::string::npos ? name : name.substr(0, dot)) + "." + extension, out);
    }
    return disk;
}

// --- NEC 1.2 MB ---

struct Node {
    std::string name;       // 8
    std::string extension;  // 3
    size_t length = 1;      // files: at least 1
    // Read for directories only; their own length is ignored.
    std::vector<Node> children;
    bool directory = false;
    uint8_t attribute = 0x20;  // 08h or 28h: a volume label; with `deleted` an E5h entry
    bool deleted = false;
    uint32_t seed = 1;
};

// Call write once, then take disk: the free list is not reset between calls.
class Nec {
public:
    Disk disk;

    explicit Nec(bool scattered) {
        disk.image.assign(1232 * 1024, 0);
        // Cluster n lies at sector n + 9, so cluster 2 is sector 11, just after the six root
        // sectors from 5 on, and 1222 is the last that fits.
        for (uint16_t n = 2; n + 9u < 1232; ++n) free_.push_back(n);
        // Puts the odd clusters before the even ones, so a chain goes 3, 5, 7 and a reader that
        // ignores the table gets wrong data.
        if (scattered) std::stable_partition(free_.begin(), free_.end(), [](uint16_t n) { return n % 2 == 1; });
        set_fat(0, 0xFFE);
        set_fat(1, 0xFFF);
    }

    void write(const std::vector<Node>& root) {
        // Stops at 191 entries, which leaves a zero entry after the last.
        if (root.size() >= 192) throw std::runtime_error("root full");
        for (size_t i = 0; i < root.size(); ++i) entry(&disk.image[5 * 1024 + 32 * i], root[i], true);
    }

private:
    std::vector<uint16_t> free_;
    size_t used_ = 0;

    // Packs two entries into three bytes. Entry 2 takes byte 3 and the low half of byte 4, entry 3
    // the high half of byte 4 and byte 5; the masks keep the neighbour's half.
    void set_fat(size_t n, uint16_t v) {
        uint8_t* fat = &disk.image[1024];
        size_t at = n * 3 / 2;
        if (n % 2 == 0) {
            fat[at] = static_cast<uint8_t>(v);
            fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | (v >> 8));
        } else {
            fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | ((v & 0x0F) << 4));
            fat[at + 1] = static_cast<uint8_t>(v >> 4);
        }
    }
    // Takes the next n clusters and links them in the table, the last marked FFFh.
    std::vector<uint16_t> chain(size_t n) {
        if (used_ + n > free_.size()) throw std::runtime_error("NEC disk full");
        std::vector<uint16_t> c(free_.begin() + static_cast<long>(used_), free_.begin() + static_cast<long>(used_ + n));
        used_ += n;
        for (size_t i = 0; i < n; ++i) set_fat(c[i], i + 1 < n ? c[i + 1] : 0xFFF);
        return c;
    }
    uint8_t* cluster(uint16_t n) { return &disk.image[(n + 9u) * 1024]; }

    // Fills one 32-byte entry and whatever hangs from it, calling itself for children. The pointer
    // stays valid because the image is not resized after the constructor.
    void entry(uint8_t* e, const Node& node, bool in_root) {
        std::string n = node.name, x = node.extension;
        n.resize(8, ' ');
        x.resize(3, ' ');
        std::copy(n.begin(), n.end(), e);
        std::copy(x.begin(), x.end(), e + 8);
        e[11] = node.directory ? 0x10 : node.attribute;
        // Only the first byte changes; the entry gets no clusters and no expected file.
        if (node.deleted) {
            e[0] = 0xE5;
            return;
        }
        if (node.directory) {
            // Counts the two dot entries too: 40 children make 42 entries, hence two clusters of
            // 32.
            size_t count = node.children.size() + 2;
            auto c = chain((count + 31) / 32);
            e[26] = static_cast<uint8_t>(c[0]);
            e[27] = static_cast<uint8_t>(c[0] >> 8);
            std::vector<Node> all;
            Node dot;
            dot.name = ".";
            dot.directory = true;
            Node dotdot = dot;
            dotdot.name = "..";
            for (size_t i = 0; i < count; ++i) {
                uint8_t* s = cluster(c[i / 32]) + 32 * (i % 32);
                if (i < 2) {
                    std::string d = i == 0 ? ".          " : "..         ";
                    std::copy(d.begin(), d.end(), s);
                    s[11] = 0x10;
                    continue;
                }
                // Files are recorded without their path, so names must differ across the whole
                // tree.
                entry(s, node.children[i - 2], false);
            }
            return;
        }
        // A label in the root is passed over; one in a subdirectory is taken as a file.
        if (in_root && (node.attribute == 0x08 || node.attribute == 0x28)) return;
        auto c = chain((node.length + 1023) / 1024);
        if (node.length == 0) throw std::runtime_error("NEC files of at least one byte");
        e[26] = static_cast<uint8_t>(c[0]);
        e[27] = static_cast<uint8_t>(c[0] >> 8);
        e[28] = static_cast<uint8_t>(node.length);
        e[29] = static_cast<uint8_t>(node.length >> 8);
        // Three bytes hold any length that fits on this disk: 300000 is stored as E0h 93h 04h.
        e[30] = static_cast<uint8_t>(node.length >> 16);
        std::string data = test::pattern_bytes(node.length, node.seed);
        for (size_t i = 0; i < c.size(); ++i) {
            std::string part = data.substr(i * 1024, 1024);
            std::copy(part.begin(), part.end(), cluster(c[i]));
        }
        // Also drops the blanks that pad the fields, so an empty extension yields a name without a
        // period.
        auto keep = [](const std::string& s) {
            std::string out;
            for (char ch : s)
                if (std::string("\"!#$%&'()-@\\^_`{}~").find(ch) != std::string::npos || (ch >= '0' && ch <= '9') ||
                    (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))
                    out += ch;
            return out;
        };
        std::string name = keep(n), ext = keep(x);
        add(disk, ext.empty() ? name : name + "." + ext, data);
    }
};

}  // namespace olympia_st_nec_disk
