// A second writer of Canon AP index and container files, made from the format's
// description alone: 64-byte index records naming a document, its container file and its
// first record; container records of 512 (AP 89) or 128 bytes (AP 4100, AP 150, AP81)
// marked "TX" when they hold text, each naming the next.
// Extensions given by a format come out in small letters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace canon_files {

struct Record {
    bool text = true;   // "TX"
    size_t count = 10;  // text bytes
};
struct Document {
    std::string name;    // 10 bytes (AP 150: the title, shared by the pages of a document)
    size_t container = 0;
    std::vector<Record> records;
    uint32_t seed = 1;
};

struct Files {
    std::string index;
    std::map<std::string, std::string> containers;  // file name to contents
    std::map<std::string, std::string> expected;
};

const std::vector<std::pair<std::string, std::string>> CONTAINER_NAMES = {{"AP89    DOC", "AP89.DOC"}, {"OTHER-1 TX ", "OTHER1.TX"}};

inline std::string kept_name(const std::string& s) {
    std::string out;
    for (char c : s.substr(0, 10))
        if (out.size() < 8 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) out += c;
    return out;
}

// `pages`: AP 150, where the documents of one title are joined in index order into one file.
inline Files canon(const std::vector<Document>& docs, size_t record_size, bool scattered, bool pages = false) {
    Files f;
    std::vector<std::string> containers(CONTAINER_NAMES.size());
    std::vector<size_t> counts(CONTAINER_NAMES.size(), 0);
    for (const auto& d : docs) counts.at(d.container) += d.records.size();
    std::vector<std::vector<size_t>> free(CONTAINER_NAMES.size());
    for (size_t c = 0; c < counts.size(); ++c) {
        containers[c] = test::pattern_bytes(counts[c] * record_size, 500 + static_cast<uint32_t>(c));
        for (size_t r = 1; r <= counts[c]; ++r) free[c].push_back(r);
        if (scattered) std::reverse(free[c].begin(), free[c].end());
    }
    std::vector<size_t> used(CONTAINER_NAMES.size(), 0);
    std::vector<std::string> order;  // output names in the order made
    for (const auto& d : docs) {
        std::string slot(64, ' ');
        std::string name = d.name;
        name.resize(10, ' ');
        slot[0] = '\x01';
        std::copy(name.begin(), name.end(), slot.begin() + (pages ? 1 : 11));
        std::copy(CONTAINER_NAMES[d.container].first.begin(), CONTAINER_NAMES[d.container].first.end(), slot.begin() + 51);
        if (d.records.empty()) throw std::runtime_error("a document has a record");
        size_t c = d.container;
        std::vector<size_t> numbers(free[c].begin() + static_cast<long>(used[c]), free[c].begin() + static_cast<long>(used[c] + d.records.size()));
        used[c] += d.records.size();
        slot[62] = static_cast<char>(numbers[0]);
        slot[63] = static_cast<char>(numbers[0] >> 8);
        f.index += slot;
        std::string out;
        uint32_t seed = d.seed;
        for (size_t k = 0; k < d.records.size(); ++k) {
            const Record& r = d.records[k];
            if (r.count > record_size - 8) throw std::runtime_error("text larger than a record");
            std::string rec = test::pattern_bytes(record_size, seed++);
            if (r.text) {
                rec[0] = 'T';
                rec[1] = 'X';
                out += rec.substr(8, r.count);
            } else {
                rec[0] = 'N';
            }
            if (record_size == 512) {
                rec[2] = static_cast<char>(r.count);
                rec[3] = static_cast<char>(r.count >> 8);
            } else {
                rec[3] = static_cast<char>(r.count);
            }
            uint16_t next = k + 1 < d.records.size() ? static_cast<uint16_t>(numbers[k + 1]) : 0xFFFF;
            rec[6] = static_cast<char>(next);
            rec[7] = static_cast<char>(next >> 8);
            std::copy(rec.begin(), rec.end(), containers[c].begin() + static_cast<long>((numbers[k] - 1) * record_size));
        }
        std::string file = kept_name(d.name) + ".can";
        if (pages && f.expected.count(file)) {
            f.expected[file] += out;
            continue;
        }
        if (f.expected.count(file)) throw std::runtime_error("use distinct names");
        f.expected[file] = out;
    }
    if (pages) f.index += std::string(64, '\0');  // byte 1 zero: the end of the index
    for (size_t c = 0; c < containers.size(); ++c)
        if (counts[c]) f.containers[CONTAINER_NAMES[c].second] = containers[c];
    return f;
}

}  // namespace canon_files
