// A second writer of Wang disks, made from the format's description alone: OIS disks of
// 512-byte sectors (a sequential chain of documents, or an index sector) and of 256-byte
// sectors, and WOA disks of headers and extent lists. Each builder gives the image and the
// files a reader must make of it.
// Extensions given by a format come out in small letters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace wang_disk {

constexpr size_t RECORD = 256;

// A 256-byte record of an OIS document: link bytes, mark, and the data after them.
struct OisRecord {
    uint8_t link1 = 0x01;
    uint8_t link2 = 0x01;
    uint8_t mark = 0x00;
    std::string data;  // up to 252 bytes from offset 4; the rest is zero

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> r(RECORD, 0);
        r[0] = link1;
        r[1] = link2;
        r[3] = mark;
        for (size_t i = 0; i < data.size() && 4 + i < RECORD; ++i) r[4 + i] = static_cast<uint8_t>(data[i]);
        return r;
    }
    bool last_data() const { return link1 == 0 && link2 == 0; }
};

// A document: number as four BCD nibbles, a letter, and its records after the header.
struct OisDocument {
    uint16_t number = 0x1234;  // four nibbles, high first
    char letter = 'A';
    std::vector<OisRecord> records;
};

inline std::string ois_name(const OisDocument& d) {
    std::string name;
    for (int shift = 12; shift >= 0; shift -= 4) name += static_cast<char>(0x30 + ((d.number >> shift) & 0xF));
    return name + d.letter + ".wng";
}

inline std::vector<uint8_t> ois_header(const OisDocument& d) {
    std::vector<uint8_t> r(RECORD, 0);
    r[0] = 0x01;
    r[1] = 0x01;
    r[4] = static_cast<uint8_t>(d.number >> 8);
    r[5] = static_cast<uint8_t>(d.number);
    r[6] = static_cast<uint8_t>(d.letter);
    return r;
}

// What the sequential walk writes: every record not marked FFh up to the first with both
// link bytes zero; the walk ends at the record marked 41h.
inline std::string ois_sequential_output(const OisDocument& d) {
    std::string out;
    bool writing = true;
    for (const auto& r : d.records) {
        auto b = r.bytes();
        if (r.mark != 0xFF && writing) out.append(b.begin(), b.end());
        if (r.last_data()) writing = false;
        if (r.mark == 0x41) break;
    }
    return out;
}

struct Disk {
    std::vector<uint8_t> image;  // logical sectors in order
    int sector_size = 512;
    int first_id = 0;  // of the sectors of a track (the system's own disks number them from 0)
    std::map<std::string, std::string> expected;
};

// Records laid one after the other from record 0 of the disk: a header, its records (the
// last marked 41h), the next header right after it (a first or a second half), and an
// empty header that ends the chain.
inline Disk ois_sequential(const std::vector<OisDocument>& docs, int sector_size) {
    Disk disk;
    disk.sector_size = sector_size;
    size_t sectors = sector_size == 512 ? 720 : 1280;
    disk.image.assign(sectors * static_cast<size_t>(sector_size), 0);
    size_t at = 0;
    auto put = [&](const std::vector<uint8_t>& r) {
        if (at + RECORD > disk.image.size()) throw std::runtime_error("Wang disk full");
        std::copy(r.begin(), r.end(), disk.image.begin() + static_cast<long>(at));
        at += RECORD;
    };
    for (const auto& d : docs) {
        if (d.records.empty() || d.records.back().mark != 0x41) throw std::runtime_error("a document ends with 41h");
        put(ois_header(d));
        for (const auto& r : d.records) put(r.bytes());
        disk.expected[ois_name(d)] = ois_sequential_output(d);
    }
    put(std::vector<uint8_t>(RECORD, 0));  // letter 0: no more documents
    // The label sits at offset 3 of sector 0, inside the first header: its bytes 3-6 are
    // the mark and the document's number and letter, which also read as a short label.
    return disk;
}

// An indexed disk of 512-byte sectors: the label in sector 0, FFh at sector 1's byte 0 and
// the index in its second half; each document from its first sector, two records a sector,
// up to its record with both link bytes zero (all records written whole).
struct IndexedDocument {
    OisDocument doc;
    uint16_t first_sector = 2;
};

inline Disk ois_indexed(const std::vector<IndexedDocument>& docs, const std::string& label) {
    Disk disk;
    disk.image.assign(720 * 512, 0);
    for (size_t i = 0; i < label.size(); ++i) disk.image[3 + i] = static_cast<uint8_t>(label[i]);
    disk.image[512] = 0xFF;
    if (docs.size() > 42) throw std::runtime_error("index holds 42 entries");
    for (size_t i = 0; i < docs.size(); ++i) {
        const auto& e = docs[i];
        size_t entry = 512 + 256 + 6 * i;
        disk.image[entry] = static_cast<uint8_t>(e.doc.number >> 8);
        disk.image[entry + 1] = static_cast<uint8_t>(e.doc.number);
        disk.image[entry + 2] = static_cast<uint8_t>(e.doc.letter);
        // first sector = (b3 * 16 + b4) / 2 + 1
        int position = 2 * (e.first_sector - 1) + static_cast<int>(i % 2);
        disk.image[entry + 3] = static_cast<uint8_t>(position / 16);
        disk.image[entry + 4] = static_cast<uint8_t>(position % 16);
        std::string out;
        size_t at = static_cast<size_t>(e.first_sector) * 512;
        for (const auto& r : e.doc.records) {
            auto b = r.bytes();
            std::copy(b.begin(), b.end(), disk.image.begin() + static_cast<long>(at));
            at += RECORD;
            out.append(b.begin(), b.end());
            if (r.last_data()) break;
        }
        disk.expected[ois_name(e.doc)] = out;
    }
    return disk;
}

// A WOA document: its header block, then its extents as (distance from the header,
// block count) with the contents of their blocks.
struct WoaExtent {
    uint8_t distance = 2;
    uint8_t count = 1;
};
struct WoaDocument {
    size_t header_block = 1;
    std::vector<WoaExtent> extents;
    uint32_t seed = 1;
};

inline bool woa_header_like(const uint8_t* b) { return b[0] == 0xFF && b[1] == 0x00 && b[4] == 0xFF; }

// An image of side 0 as the reader's own dump lays it out (block k = cylinder k / 9,
// sector k % 9 + 1), or shorter when `blocks` says so.
inline Disk woa(const std::vector<WoaDocument>& docs, const std::string& label, size_t blocks = 360) {
    Disk disk;
    disk.image.assign(blocks * 512, 0);
    for (size_t i = 0; i < label.size(); ++i) disk.image[20 + i] = static_cast<uint8_t>(label[i]);
    std::vector<bool> used(blocks, false);
    used[0] = true;
    auto block = [&](size_t k) {
        if (k >= blocks) throw std::runtime_error("WOA block beyond the image");
        return disk.image.begin() + static_cast<long>(k * 512);
    };
    int counter = 0;
    std::vector<std::pair<size_t, std::string>> outputs;
    for (const auto& d : docs) {
        auto h = block(d.header_block);
        h[0] = 0xFF;
        h[1] = 0x00;
        h[4] = 0xFF;
        used[d.header_block] = true;
        std::string out;
        if (d.header_block + 1 < blocks) {
            auto x = block(d.header_block + 1);
            used[d.header_block + 1] = true;
            x[8] = static_cast<uint8_t>(d.extents.size() + 1);
            uint32_t seed = d.seed;
            for (size_t i = 0; i < d.extents.size(); ++i) {
                const auto& e = d.extents[i];
                x[static_cast<long>(16 + 4 * i)] = e.distance;
                x[static_cast<long>(16 + 4 * i + 3)] = e.count;
                for (size_t k = 0; k < e.count; ++k) {
                    size_t at = d.header_block + e.distance + k;
                    if (at >= blocks) throw std::runtime_error("WOA extent beyond the image");
                    if (used[at]) throw std::runtime_error("WOA block used twice");
                    used[at] = true;
                    std::string data = test::pattern_bytes(512, seed++);
                    if (woa_header_like(reinterpret_cast<const uint8_t*>(data.data()))) data[0] = 0;
                    std::copy(data.begin(), data.end(), block(at));
                    out += data;
                }
            }
        }
        outputs.push_back({d.header_block, out});
    }
    // Documents are found and numbered in the order of their headers on the disk.
    std::sort(outputs.begin(), outputs.end());
    for (const auto& [at, out] : outputs) disk.expected["D1F" + std::to_string(++counter) + ".woa"] = out;
    return disk;
}

}  // namespace wang_disk
