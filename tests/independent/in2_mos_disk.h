// Second writers of IN2 diskettes (one stream of documents over the tracks, 500 bytes of
// each sector in a 2:1 order) and of MOS diskettes (a volume sector, directory sectors of
// four 126-byte entries, files in consecutive sectors).
#pragma once

#include <string>
#include <vector>

#include "independent/second_sector_disk.h"

namespace second {

struct In2Document {
    std::string name;  // as stored before its FEh
    std::string text;  // no FBh unless after FFh, not ending in FFh
};

class In2DiskWriter {
public:
    In2DiskWriter() : disk_(512, 78 * 2 * 16) {}

    // Returns the stream as the reader copies it: every track before the EOF track.
    std::string write(const std::string& label, const std::vector<In2Document>& docs, size_t filler_tracks = 0) {
        std::string l = (label + std::string(47, ' ')).substr(0, 47);
        disk_.put_bytes(0, 30, l);
        std::string stream = "\x01\x02";
        for (const auto& d : docs) stream += d.name + '\xFE' + d.text + '\xFB';
        size_t tracks = (stream.size() + 7999) / 8000 + filler_tracks;
        stream.resize(tracks * 8000, '\0');
        if (16 * (tracks + 2) > disk_.sectors()) throw std::out_of_range("fixture disk full");
        static const size_t ORDER[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
        for (size_t t = 0; t < tracks; ++t)
            for (size_t k = 0; k < 16; ++k) {
                size_t lsn = 16 * (t + 1) + ORDER[k];
                disk_.put_bytes(lsn, 0, "HDR" + std::to_string(lsn));  // the sector header, not data
                disk_.put_bytes(lsn, 12, stream.substr(8000 * t + 500 * k, 500));
            }
        disk_.put_bytes(16 * (tracks + 1), 0, "EOF");
        return stream;
    }
    const SectorDisk& disk() const { return disk_; }

private:
    SectorDisk disk_;
};

// Text bytes an IN2 document may hold: no bare FBh, and a final byte that is not FFh.
inline std::string in2_text(std::string t) {
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == '\xFB' && (i == 0 || t[i - 1] != '\xFF')) t[i] = '\xFA';
    if (!t.empty() && t.back() == '\xFF') t.back() = 'x';
    return t;
}

enum class MosSize { Inch144, Inch12, Tracks40 };

struct MosFile {
    std::string name, type;  // space-padded by the writer
    std::string data;
};

class MosDiskWriter {
public:
    explicit MosDiskWriter(MosSize size)
        : disk_(512, size == MosSize::Inch144 ? 2880 : size == MosSize::Inch12 ? 2400 : 800) {}

    // Entries in order over directory sectors; a sector of the list may end early with F6h
    // (short_sectors: that many entries in each sector), the directory ends with F6h.
    SectorDisk write(const std::vector<MosFile>& files, size_t per_sector = 4, size_t directory = 20,
                     const std::string& name = "MOS VOLUME") {
        disk_.put_bytes(1, 4, name);
        disk_.put32be(1, 60, static_cast<uint32_t>(directory));
        size_t next = directory + 16;
        size_t lsn = directory, slot = 0;
        for (const auto& f : files) {
            if (slot == per_sector) {
                if (per_sector < 4) disk_.put8(lsn, 126 * slot + 2, 0xF6);
                ++lsn;
                slot = 0;
            }
            if (lsn >= directory + 16) throw std::out_of_range("fixture directory full");
            size_t e = 126 * slot++;
            disk_.put_bytes(lsn, e + 2, (f.name + "        ").substr(0, 8));
            disk_.put_bytes(lsn, e + 10, (f.type + "   ").substr(0, 3));
            disk_.put32be(lsn, e + 30, static_cast<uint32_t>(f.data.size()));
            disk_.put16le(lsn, e + 40, static_cast<uint16_t>(next));
            // The file's sectors, and one more of other bytes behind it.
            std::string run = f.data;
            run.resize((f.data.size() / 512 + 1) * 512, '\x6D');
            if (next + run.size() / 512 > disk_.sectors()) throw std::out_of_range("fixture disk full");
            disk_.put_run(next, run);
            next += run.size() / 512;
        }
        // The end of the directory.
        if (slot == 4) {
            ++lsn;
            slot = 0;
        }
        if (lsn < directory + 16) disk_.put8(lsn, 126 * slot + 2, 0xF6);
        return disk_;
    }
    // The bytes of the sector run as the writer lays it out, for readers that write whole sectors.
    static std::string run_of(const std::string& data, size_t sectors) {
        std::string run = data;
        run.resize((data.size() / 512 + 1) * 512, '\x6D');
        return run.substr(0, sectors * 512);
    }

private:
    SectorDisk disk_;
};

}  // namespace second
