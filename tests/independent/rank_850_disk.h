// A second writer of Rank Xerox 850/860 disk images (tracks 1 to 76 of side 0, 8 sectors
// of 512 bytes), made from the format's description alone: a header sector with the
// directory chain, directory blocks of text records, and per document a block map (or a
// map of maps) naming text blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rank_850_disk {

constexpr size_t SECTOR = 512;
constexpr int TRACKS = 76;
constexpr int PER_TRACK = 8;

struct Place {
    uint8_t track = 1;  // 1..76
    uint8_t sector = 1;  // 1..8
};

struct Document {
    std::string name;                 // field 1 of its directory record
    std::vector<std::string> blocks;  // the text of each text block, without zero bytes
    bool map_of_maps = false;         // type 2: the first map names maps of text blocks
    bool foreign_block = false;       // one more block of another kind, which adds nothing
    bool empty_cell = false;          // one map cell with sector byte 0, passed over
};

struct Disk {
    std::vector<uint8_t> image = std::vector<uint8_t>(TRACKS * PER_TRACK * SECTOR, 0);
    std::map<std::string, std::string> expected;
};

// Cells of a chain: cell n takes bytes 2n - 1 (next), 2n (track), 2n + 1 (sector), so
// neighbouring numbers overlap; every other number is used, from `first` up.
inline void write_chain(uint8_t* sector, uint8_t first, uint8_t end, const std::vector<Place>& places) {
    for (size_t i = 0; i < places.size(); ++i) {
        size_t n = first + 2 * i;
        if (2 * n + 1 >= SECTOR) throw std::runtime_error("chain too long");
        sector[2 * n - 1] = i + 1 < places.size() ? static_cast<uint8_t>(n + 2) : end;
        sector[2 * n] = places[i].track;
        sector[2 * n + 1] = places[i].sector;
    }
}

class Writer {
public:
    Disk disk;

    // The next free sector, from track 2 on (track 1 sector 1 is the header).
    Place take() {
        if (next_ >= TRACKS * PER_TRACK) throw std::runtime_error("Rank disk full");
        Place p{static_cast<uint8_t>(next_ / PER_TRACK + 1), static_cast<uint8_t>(next_ % PER_TRACK + 1)};
        ++next_;
        return p;
    }
    uint8_t* at(Place p) { return &disk.image[((p.track - 1) * PER_TRACK + (p.sector - 1)) * SECTOR]; }

    // Directory text split into blocks of `block_text` characters (at most 504).
    void write(const std::vector<Document>& docs, size_t block_text = 504) {
        std::string text;
        for (const auto& d : docs) {
            Place map = write_document(d);
            text += d.name + '\xFD';
            text += "F2\xFD" "F3\xFD" "F4\xFD" "F5\xFD" "F6\xFD";
            // location: c0 * 16 + c1 / 4 = track, c2 = sector, c4 = type (each minus 40h)
            text += static_cast<char>(0x40 + map.track / 16);
            text += static_cast<char>(0x40 + (map.track % 16) * 4 + 3);  // low bits not used
            text += static_cast<char>(0x40 + map.sector);
            text += '\x40';
            text += static_cast<char>(0x40 + (d.map_of_maps ? 2 : 1));
            text += '\xFE';
        }
        std::vector<Place> dir;
        for (size_t at_text = 0; at_text < text.size(); at_text += block_text) {
            Place p = take();
            std::string part = text.substr(at_text, block_text);
            std::copy(part.begin(), part.end(), at(p) + 8);
            dir.push_back(p);
        }
        uint8_t* header = &disk.image[0];
        header[7] = static_cast<uint8_t>(docs.size());
        header[317] = 10;
        write_chain(header, 10, 0x9F, dir);
    }

private:
    int next_ = PER_TRACK;

    Place text_block(const std::string& text, uint8_t kind = 4) {
        if (text.size() > 504 || text.find('\0') != std::string::npos) throw std::runtime_error("bad text block");
        Place p = take();
        at(p)[0] = kind;
        std::copy(text.begin(), text.end(), at(p) + 8);
        return p;
    }

    Place block_map(const std::vector<Place>& blocks) {
        Place p = take();
        uint8_t* m = at(p);
        m[13] = 8;
        write_chain(m, 8, 7, blocks);
        return p;
    }

    Place write_document(const Document& d) {
        std::string name19 = d.name.substr(0, 19);
        std::string out;
        out += '\x5C';
        out += '\xFF';
        out += static_cast<char>(name19.size());
        out += name19;
        out += std::string(253 - name19.size(), '\0');
        std::vector<Place> texts;
        for (size_t i = 0; i < d.blocks.size(); ++i) {
            texts.push_back(text_block(d.blocks[i]));
            out += d.blocks[i];
            if (i == 0 && d.foreign_block) texts.push_back(text_block("NOT TEXT", 3));
            if (i == 0 && d.empty_cell) texts.push_back(Place{5, 0});
        }
        std::string file;
        for (char c : d.name)
            if (file.size() < 8 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) file += c;
        if (file.empty()) file = "_";
        file += ".860";
        if (disk.expected.count(file)) throw std::runtime_error("use distinct names");
        disk.expected[file] = out;
        if (texts.empty()) texts.push_back(Place{1, 0});  // an empty map: one cell that names nothing
        if (!d.map_of_maps) return block_map(texts);
        if (texts.size() < 2) throw std::runtime_error("a map of maps needs two blocks");
        // Two maps of text blocks, named by a map of maps.
        size_t half = texts.size() / 2;
        Place a = block_map({texts.begin(), texts.begin() + static_cast<long>(half)});
        Place b = block_map({texts.begin() + static_cast<long>(half), texts.end()});
        return block_map({a, b});
    }
};

}  // namespace rank_850_disk
