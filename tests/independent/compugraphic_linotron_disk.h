// Second writers of Compugraphic typesetter diskettes (circular chains of directory and map
// sectors) and of Linotron 202 diskettes (a CP/M-like directory in block 0 at cylinder 4).
#pragma once

#include <string>
#include <vector>

#include "independent/second_sector_disk.h"

namespace second {

// Builds a disk in two stages: add() writes data, map and header sectors at once and remembers the
// name, and disk() then writes the directory from those names. Both draw sectors from one
// used-sector table.
class CompugraphicDiskWriter {
public:
    // One side: the image holds the side-0 tracks only.
    CompugraphicDiskWriter(size_t sides, size_t directory_lsn) : disk_(256, sides * 640), dir_(directory_lsn) {
        disk_.put_bytes(0, 2, "TYPESET1");
        disk_.put8(0, 18, static_cast<uint8_t>(sides));
        disk_.put16le(0, 46, static_cast<uint16_t>(dir_));
        used_.assign(disk_.sectors(), false);
        used_[0] = used_[dir_] = true;
    }

    // A file whose map lists its data sectors in groups of at most group_size, map sectors
    // chained in a circle. Returns the whole sectors the reader must write.
    std::string add(const std::string& name12, const std::string& data, size_t group_size = 50, bool scattered = false) {
        // Rounds up, so one byte takes a whole sector. Empty data takes none, but still gets a
        // header and one map sector with no groups.
        size_t sectors = (data.size() + 255) / 256;
        std::vector<size_t> lsns;
        std::string out;
        for (size_t i = 0; i < sectors; ++i) {
            size_t lsn = take(scattered);
            std::string piece = data.substr(256 * i, 256);
            piece.resize(256, '\0');
            disk_.put_bytes(lsn, 0, piece);
            lsns.push_back(lsn);
            out += piece;
        }
        size_t header = take(false);
        // Map sectors: groups of up to group_size LSNs, as many as fit in 239 bytes.
        std::vector<std::vector<std::vector<size_t>>> maps(1);
        // 239 is what remains of 256 bytes after the 17-byte map header. A group takes 2 + 2n
        // bytes, so group_size must lie between 1 and 118: 118 needs 238 and fits, 119 would need
        // 240. For 150 sectors in groups of 118, the second group of 32 needs 66 bytes with 1
        // left, and so opens a second map sector.
        size_t room = 239;
        for (size_t i = 0; i < lsns.size(); i += group_size) {
            std::vector<size_t> group(lsns.begin() + static_cast<long>(i),
                                      lsns.begin() + static_cast<long>(std::min(lsns.size(), i + group_size)));
            size_t need = 2 + 2 * group.size();
            if (need > room) {
                maps.emplace_back();
                room = 239;
            }
            maps.back().push_back(group);
            room -= need;
        }
        // All map sectors are reserved before any is written, because each stores the number of
        // the next.
        std::vector<size_t> map_lsns;
        for (size_t m = 0; m < maps.size(); ++m) map_lsns.push_back(take(false));
        for (size_t m = 0; m < maps.size(); ++m) {
            size_t lsn = map_lsns[m];
            disk_.put8(lsn, 8, static_cast<uint8_t>(maps[m].size()));
            // The modulo closes the circle: the last map names the first, and a single map names
            // itself.
            disk_.put16le(lsn, 15, static_cast<uint16_t>(map_lsns[(m + 1) % maps.size()]));
            size_t at = 17;
            for (const auto& g : maps[m]) {
                disk_.put8(lsn, at, 0x47);
                disk_.put8(lsn, at + 1, static_cast<uint8_t>(g.size()));
                for (size_t k = 0; k < g.size(); ++k) disk_.put16le(lsn, at + 2 + 2 * k, static_cast<uint16_t>(g[k]));
                at += 2 + 2 * g.size();
            }
        }
        disk_.put16le(header, 22, static_cast<uint16_t>(map_lsns[0]));
        entries_.push_back({name12, header});
        return out;
    }

    // The directory chain, `per_sector` entries in each sector (at most 11).
    SectorDisk disk(size_t per_sector = 11) {
        // The first directory sector is the one the label points to, reserved in the constructor.
        // Further ones are taken here, so a second call with a long directory uses up more
        // sectors.
        std::vector<size_t> sectors = {dir_};
        for (size_t i = per_sector; i < entries_.size(); i += per_sector) sectors.push_back(take(true));
        for (size_t s = 0; s < sectors.size(); ++s) {
            // The last sector takes the remainder: 25 entries at 11 a sector give 11, 11 and 3.
            // With no entries the count is 0 and the sector names itself.
            size_t lsn = sectors[s], n = std::min(per_sector, entries_.size() - s * per_sector);
            disk_.put8(lsn, 2, static_cast<uint8_t>(n));
            disk_.put16le(lsn, 13, static_cast<uint16_t>(sectors[(s + 1) % sectors.size()]));
            for (size_t i = 0; i < n; ++i) {
                const auto& [name, header] = entries_[s * per_sector + i];
                // Entries are 21 bytes, the name at 0 and the header sector at 19. Eleven end at
                // byte 248, while a twelfth would run past the sector.
                disk_.put_bytes(lsn, 17 + 21 * i, name.substr(0, 12));
                disk_.put16le(lsn, 17 + 21 * i + 19, static_cast<uint16_t>(header));
            }
        }
        return disk_;
    }

private:
    // Searches from the top down or from the bottom up. Both loops stop short of sector 0, the
    // label, and a full disk throws.
    size_t take(bool from_end) {
        if (from_end) {
            for (size_t i = used_.size(); i-- > 1;)
                if (!used_[i]) return mark(i);
        } else {
            for (size_t i = 1; i < used_.size(); ++i)
                if (!used_[i]) return mark(i);
        }
        throw std::out_of_range("fixture disk full");
    }
    size_t mark(size_t i) {
        used_[i] = true;
        return i;
    }
    SectorDisk disk_;
    size_t dir_;
    std::vector<bool> used_;
    std::vector<std::pair<std::string, size_t>> entries_;
};

// Keeps the directory in memory while add() writes the data blocks straight to the disk; disk()
// puts the directory in place, so it has to come after every add() and deleted().
class LinotronDiskWriter {
public:
    LinotronDiskWriter() : disk_(256, 1280) {
        // 0xE5 in the first byte marks a CP/M entry as unused, so each of the 64 slots starts out
        // free.
        for (size_t i = 0; i < 2048; ++i) dir_[i] = 0xE5;
    }

    // A file in extents of 16 blocks at the given directory slots (empty: the next ones);
    // returns the blocks of each extent as the reader writes them.
    std::vector<std::string> add(const std::string& name, const std::string& type, const std::string& data,
                                 std::vector<size_t> slots = {}, bool scattered = false) {
        size_t nblocks = (data.size() + 2047) / 2048;
        std::vector<size_t> blocks;
        for (size_t i = 0; i < nblocks; ++i) {
            // Taking the second free block leaves a gap: from 1, 2, 3, 4 a scattered file gets 2,
            // 3, 4, and the next file starts at 1 and then jumps.
            size_t pick = scattered && free_.size() > 1 ? 1 : 0;
            if (free_.empty()) throw std::out_of_range("fixture disk full");
            blocks.push_back(free_[pick]);
            free_.erase(free_.begin() + static_cast<long>(pick));
        }
        // At least one extent, so that an empty file still has a directory entry.
        size_t extents = std::max<size_t>(1, (nblocks + 15) / 16);
        std::vector<std::string> out(extents);
        for (size_t x = 0; x < extents; ++x) {
            // Slots given by the caller do not advance next_slot_, so they must be kept clear of
            // the automatic ones, and below 64.
            size_t slot = x < slots.size() ? slots[x] : next_slot_++;
            uint8_t* e = dir_ + 32 * slot;
            std::fill(e, e + 32, 0);
            std::string nt = (name + "        ").substr(0, 8) + (type + "   ").substr(0, 3);
            std::copy(nt.begin(), nt.end(), e + 1);
            e[12] = static_cast<uint8_t>(x);
            size_t first = 16 * x, count = std::min<size_t>(16, nblocks - std::min(nblocks, first));
            size_t bytes = std::min(data.size() - std::min(data.size(), first * 2048), size_t{16384});
            // 0x80 says that another extent follows. The last extent counts 128-byte records and
            // is capped at 0x7F, so that a large one does not look continued. For 40951 bytes,
            // extent 0 gets 0x80 and extent 1, with 8183 bytes left, gets 64.
            e[15] = static_cast<uint8_t>(x + 1 < extents ? 0x80 : std::min<size_t>(0x7F, (bytes + 127) / 128));
            for (size_t i = 0; i < count; ++i) {
                size_t b = blocks[first + i];
                e[16 + i] = static_cast<uint8_t>(b);
                std::string piece = data.substr(2048 * (first + i), 2048);
                piece.resize(2048, '\x1A');
                // Block 0 starts at sector 128 and a block is 8 sectors, so block 1 starts at 136.
                disk_.put_run(8 * b + 128, piece);
                out[x] += piece;
            }
        }
        return out;
    }
    // Changes only the mark, the name and the first block number. Used on a live slot, it removes
    // that extent from the directory while its blocks stay taken.
    void deleted(size_t slot, const std::string& name) {
        dir_[32 * slot] = 0xE5;
        std::copy(name.begin(), name.end(), dir_ + 32 * slot + 1);
        dir_[32 * slot + 16] = 1;
    }
    SectorDisk disk() {
        disk_.put_run(128, std::string(dir_, dir_ + 2048));
        return disk_;
    }

private:
    SectorDisk disk_;
    uint8_t dir_[2048];
    size_t next_slot_ = 0;
    // Block 0 is the directory. Block 143 covers sectors 1272 to 1279, the last of the disk, and
    // each number fits the single byte an entry has for it.
    std::vector<size_t> free_ = [] {
        std::vector<size_t> v;
        for (size_t b = 1; b < 144; ++b) v.push_back(b);
        return v;
    }();
};

}  // namespace second
