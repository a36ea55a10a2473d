// Second writer of CTOS diskettes: a volume sector, a file header area (plain, or in groups
// of 12 headers followed by their copies on 5,25" disks) and files as runs of sectors given
// by byte address and byte length.
#pragma once

#include <string>
#include <vector>

#include "independent/second_sector_disk.h"

namespace second {

enum class CtosDisk { Inch525, Inch144 };

struct CtosFile {
    std::string name;
    std::string data;
    std::string second;            // the counted string at offset 68
    size_t runs = 1;               // number of runs the data is cut into
    bool reversed = false;         // runs laid out on the disk last first
    size_t spare_sectors = 0;      // sectors beyond the length that the last run still covers
};

inline CtosFile ctos_file(std::string name, std::string data, std::string second = "", size_t runs = 1,
                          bool reversed = false, size_t spare_sectors = 0) {
    return CtosFile{std::move(name), std::move(data), std::move(second), runs, reversed, spare_sectors};
}

class CtosDiskWriter {
public:
    explicit CtosDiskWriter(CtosDisk kind)
        : kind_(kind), ss_(kind == CtosDisk::Inch525 ? 256 : 512),
          disk_(ss_, kind == CtosDisk::Inch525 ? 77 * 2 * 16 : 80 * 2 * 18) {}

    size_t sector_size() const { return ss_; }

    // search_from: how many 2-sector steps before the marker the volume sector's search starts.
    SectorDisk write(const std::vector<CtosFile>& files, bool grouped = false, size_t search_from = 0,
                     size_t free_slots_first = 0) {
        size_t header_sectors = kind_ == CtosDisk::Inch525 ? 2 : 1;
        size_t first = 10;  // first header LSN
        size_t slots = files.size() + free_slots_first + 1;
        size_t area = slots * header_sectors;
        if (grouped) area = (slots + 11) / 12 * 48;
        next_data_ = first + area + 3;
        if (kind_ == CtosDisk::Inch525) {
            disk_.put16le(0, 3, static_cast<uint16_t>(first - 2 * search_from));
            disk_.put_bytes(0, 21, "VOLUME");
        } else {
            disk_.put32le(1, 96, static_cast<uint32_t>((first - 3) * 512));
        }
        std::vector<std::vector<uint8_t>> headers;
        for (size_t i = 0; i < free_slots_first; ++i) headers.push_back(std::vector<uint8_t>(512, 0));
        for (const auto& f : files) headers.push_back(header_of(f));
        std::vector<uint8_t> end(512, 0);
        end[2] = 1;  // in use, but no name: the end of the area
        headers.push_back(end);
        if (kind_ == CtosDisk::Inch525) {
            headers[0][0] = 0x39;
            headers[0][1] = 0x7B;
        }
        for (size_t i = 0; i < headers.size(); ++i) {
            size_t lsn = grouped ? first + (i / 12) * 48 + (i % 12) * 2 : first + i * header_sectors;
            put_header(lsn, headers[i]);
            if (grouped) put_header(lsn + 24, headers[i]);
        }
        return disk_;
    }

    // What the reader makes of a CTOS name: upper-case letters and digits, accents folded,
    // at 8 characters a dot and the second string.
    static std::string dos_name(const CtosFile& f) {
        static const char ACCENTS[] = "AA_CEEE_I_O_UU____";
        std::string out;
        for (unsigned char c : f.name) {
            if (std::isalnum(c)) out += static_cast<char>(std::toupper(c));
            else if (c >= 0xA0 && c <= 0xB1) out += ACCENTS[c - 0xA0];
            // An empty second string leaves a bare trailing dot, which DOS drops too.
            if (out.size() == 8) return f.second.empty() ? out : out + "." + f.second.substr(0, 12);
        }
        return out;
    }

private:
    std::vector<uint8_t> header_of(const CtosFile& f) {
        std::vector<uint8_t> h(512, 0);
        h[2] = 1;
        h[4] = static_cast<uint8_t>(f.name.size());
        for (size_t i = 0; i < f.name.size(); ++i) h[5 + i] = static_cast<uint8_t>(f.name[i]);
        h[68] = static_cast<uint8_t>(f.second.size());
        for (size_t i = 0; i < f.second.size(); ++i) h[69 + i] = static_cast<uint8_t>(f.second[i]);
        test::put32(h, 111, static_cast<uint32_t>(f.data.size()));
        size_t sectors = (f.data.size() + ss_ - 1) / ss_ + f.spare_sectors;
        size_t runs = std::min(f.runs, std::max<size_t>(sectors, 1));
        // Cut into runs of nearly equal size; lay them out, last first if asked, one sector apart.
        std::vector<size_t> sizes;
        for (size_t r = 0; r < runs; ++r) sizes.push_back(sectors / runs + (r < sectors % runs ? 1 : 0));
        std::vector<size_t> starts(runs);
        for (size_t k = 0; k < runs; ++k) {
            size_t r = f.reversed ? runs - 1 - k : k;
            starts[r] = next_data_;
            next_data_ += sizes[r] + (runs > 1 ? 1 : 0);
        }
        if (next_data_ > disk_.sectors()) throw std::out_of_range("fixture disk full");
        test::put16(h, 119, static_cast<uint16_t>(runs));
        size_t pos = 0;
        for (size_t r = 0; r < runs; ++r) {
            test::put32(h, 121 + 4 * r, static_cast<uint32_t>(starts[r] * ss_));
            test::put32(h, 249 + 4 * r, static_cast<uint32_t>(sizes[r] * ss_));
            std::string piece = pos < f.data.size() ? f.data.substr(pos, sizes[r] * ss_) : "";
            piece.resize(sizes[r] * ss_, '\x55');
            disk_.put_run(starts[r], piece);
            pos += sizes[r] * ss_;
        }
        return h;
    }

    void put_header(size_t lsn, const std::vector<uint8_t>& h) {
        disk_.put_bytes(lsn, 0, std::string(h.begin(), h.begin() + static_cast<long>(ss_)));
        if (ss_ == 256) disk_.put_bytes(lsn + 1, 0, std::string(h.begin() + 256, h.end()));
    }

    CtosDisk kind_;
    size_t ss_;
    SectorDisk disk_;
    size_t next_data_ = 0;
};

}  // namespace second
