// Second writer of Olivetti ET and ETS diskettes: label, root, optional index sectors,
// directory sectors, document headers with pairs of parts, parts in one sector or in
// extent lists (directly or through a list of extent lists).
#pragma once

#include <string>
#include <vector>

#include "independent/second_sector_disk.h"

namespace second {

enum class EtStorage { OneSector, Extents, NegativeKind, ListOfLists, EmptyList };

struct EtPart {
    std::string data;
    EtStorage storage = EtStorage::Extents;
    size_t chunk = 512;  // bytes of each data sector that belong to the part
};

struct EtPair {
    EtPart first, second;
};

struct EtDocument {
    std::string name;  // the 12-byte name field, zero-padded
    std::vector<EtPair> pairs;
    bool redirected = false;
    bool skipped_slot = false;  // a slot after the first pair whose letter is small: never read
};

// Flat: root entries lead to directory sectors. Indexed: through an index sector and a nested
// one. OneIndex: every directory sector from one index sector (64 fill it).
enum class EtTree { Flat, Indexed, OneIndex };

class EtDiskWriter {
public:
    static constexpr size_t SECTORS = 800;  // 40 tracks, 2 sides, 10 sectors of 512 bytes

    explicit EtDiskWriter(bool reversed_data = false) : disk_(512, SECTORS), reversed_(reversed_data) {}

    SectorDisk write(const std::vector<EtDocument>& docs, EtTree tree, size_t per_directory = 15,
                     const std::string& label = "ARCHIVE") {
        disk_.put_bytes(0, 4, label);
        size_t root = take();
        disk_.put16le(0, 29, static_cast<uint16_t>(root));
        // Directory sectors of 15 entries each.
        std::vector<size_t> dirs;
        for (size_t i = 0; i < docs.size(); i += per_directory) {
            size_t dir = take();
            dirs.push_back(dir);
            for (size_t k = 0; k < per_directory && i + k < docs.size(); ++k) write_entry(dir, k, docs[i + k]);
        }
        if (tree == EtTree::OneIndex) {
            if (dirs.size() > 64) throw std::out_of_range("an index sector holds 64 entries");
            size_t index = take();
            root_entry(root, 0, index);
            for (size_t i = 0; i < dirs.size(); ++i) {
                disk_.put8(index, 8 * i, i == 0 ? '!' : 1);
                disk_.put16le(index, 8 * i + 1, static_cast<uint16_t>(dirs[i]));
            }
        } else if (tree == EtTree::Flat) {
            for (size_t i = 0; i < dirs.size(); ++i) root_entry(root, i, dirs[i]);
        } else {
            // Root -> index -> (directory 0, nested index -> remaining directories).
            size_t index = take();
            root_entry(root, 0, index);
            disk_.put8(index, 0, '!');
            disk_.put16le(index, 1, static_cast<uint16_t>(dirs.at(0)));
            if (dirs.size() > 1) {
                size_t nested = take();
                disk_.put8(index, 8, 1);
                disk_.put16le(index, 9, static_cast<uint16_t>(nested));
                disk_.put8(nested, 0, '!');
                for (size_t i = 1; i < dirs.size(); ++i) {
                    if (i > 1) disk_.put8(nested, 8 * (i - 1), 1);
                    disk_.put16le(nested, 8 * (i - 1) + 1, static_cast<uint16_t>(dirs[i]));
                }
            }
        }
        return disk_;
    }

    // What the reader must write for a document: offset word, first stream, second stream.
    static std::string expected(const EtDocument& doc) {
        std::string one, two;
        for (const auto& p : doc.pairs) {
            one += p.first.data;
            two += p.second.data;
        }
        uint32_t offset = static_cast<uint32_t>(4 + one.size());
        std::string out;
        for (int i = 0; i < 4; ++i) out += static_cast<char>(offset >> (8 * i));
        return out + one + two;
    }

private:
    size_t take() {
        if (next_ >= SECTORS) throw std::out_of_range("fixture disk full");
        return next_++;
    }
    // Data sectors: in order, or taken from the end of the disk downwards (a fragmented file).
    size_t take_data() {
        if (!reversed_) return take();
        if (last_ <= next_) throw std::out_of_range("fixture disk full");
        return --last_;
    }

    void root_entry(size_t root, size_t i, size_t lsn) {
        disk_.put8(root, 32 * i, 1);
        disk_.put16le(root, 32 * i + 25, static_cast<uint16_t>(lsn));
    }

    void write_entry(size_t dir, size_t k, const EtDocument& doc) {
        size_t e = 32 * k;
        disk_.put_bytes(dir, e, doc.name.substr(0, 12));
        size_t header = take();
        if (doc.redirected) {
            size_t redirect = take();
            disk_.put8(dir, e + 24, 0x22);
            disk_.put16le(dir, e + 25, static_cast<uint16_t>(redirect));
            disk_.put16le(redirect, 1, static_cast<uint16_t>(header));
        } else {
            disk_.put8(dir, e + 24, 0x01);
            disk_.put16le(dir, e + 25, static_cast<uint16_t>(header));
        }
        size_t slot = 4;
        for (size_t p = 0; p < doc.pairs.size(); ++p) {
            if (p == 1 && doc.skipped_slot) {
                disk_.put8(header, 32 * slot, 1);
                disk_.put8(header, 32 * slot + 1, 'x');
                disk_.put8(header, 32 * slot + 24, 0x11);
                size_t junk = take();
                disk_.put_bytes(junk, 0, "never read");
                disk_.put16le(header, 32 * slot + 25, static_cast<uint16_t>(junk));
                disk_.put16le(header, 32 * slot + 28, 10);
                ++slot;
            }
            write_part(header, slot++, static_cast<char>('A' + p), doc.pairs[p].first);
            write_part(header, slot++, static_cast<char>('a' + p), doc.pairs[p].second);
        }
    }

    void write_part(size_t header, size_t slot, char letter, const EtPart& part) {
        if (slot > 14) throw std::out_of_range("too many parts for a header");
        size_t s = 32 * slot;
        disk_.put8(header, s, 1);
        disk_.put8(header, s + 1, static_cast<uint8_t>(letter));
        if (part.storage == EtStorage::OneSector) {
            size_t data = take_data();
            disk_.put_bytes(data, 0, part.data);
            disk_.put8(header, s + 24, 0x11);
            disk_.put16le(header, s + 25, static_cast<uint16_t>(data));
            disk_.put16le(header, s + 28, static_cast<uint16_t>(part.data.size()));
            return;
        }
        disk_.put8(header, s + 24, 0x01);
        size_t list = take();
        disk_.put16le(header, s + 25, static_cast<uint16_t>(list));
        if (part.storage == EtStorage::EmptyList) return;  // kind byte 0
        std::vector<std::pair<size_t, size_t>> extents;  // data sector, count
        for (size_t pos = 0; pos < part.data.size(); pos += part.chunk) {
            std::string piece = part.data.substr(pos, part.chunk);
            size_t data = take_data();
            disk_.put_bytes(data, 0, piece);
            extents.emplace_back(data, piece.size());
        }
        if (part.storage == EtStorage::ListOfLists) {
            size_t n = 0;
            for (size_t i = 0; i < extents.size(); i += 64, ++n) {
                size_t sub = take();
                disk_.put8(list, 8 * n, 0x20);
                disk_.put16le(list, 8 * n + 1, static_cast<uint16_t>(sub));
                fill_extents(sub, extents, i, 1);
            }
        } else {
            fill_extents(list, extents, 0, part.storage == EtStorage::NegativeKind ? 0x90 : 1);
        }
    }

    void fill_extents(size_t sector, const std::vector<std::pair<size_t, size_t>>& extents, size_t from,
                      uint8_t kind) {
        disk_.put8(sector, 0, kind);
        for (size_t i = 0; i < 64 && from + i < extents.size(); ++i) {
            disk_.put16le(sector, 8 * i + 1, static_cast<uint16_t>(extents[from + i].first));
            disk_.put16le(sector, 8 * i + 4, static_cast<uint16_t>(extents[from + i].second));
        }
    }

    SectorDisk disk_;
    bool reversed_;
    size_t next_ = 1;
    size_t last_ = SECTORS;
};

}  // namespace second
