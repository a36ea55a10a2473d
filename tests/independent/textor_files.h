// A second writer of Textor 2/3 index and container files, made from the format's
// description alone: an index of 64-byte slots after a 128-byte header, and a container of
// 128-byte records numbered from 1, each naming the next (negative: the last).
// Extensions given by a format come out in small letters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace textor_files {

struct Document {
    std::string name;  // code page 437, up to 55 bytes
    size_t records = 1;
    uint32_t seed = 1;
    bool empty_slot = false;  // a slot of first record 0 (or, with records > 1, negative)
};

struct Files {
    std::string index;
    std::string container;
    std::map<std::string, std::string> expected;
};

// Records handed out from `first_record` on, in reverse order when scattered; records
// below it are left as filler.
inline Files textor(const std::vector<Document>& docs, bool scattered, size_t first_record = 1) {
    Files f;
    f.index.assign(128, '\x11');
    size_t total = first_record - 1;
    for (const auto& d : docs)
        if (!d.empty_slot) total += d.records;
    f.container = test::pattern_bytes(total * 128, 999);
    std::vector<size_t> numbers;
    for (size_t r = first_record; r <= total; ++r) numbers.push_back(r);
    if (scattered) std::reverse(numbers.begin(), numbers.end());
    size_t used = 0;
    for (const auto& d : docs) {
        std::string slot(64, '\0');
        if (d.name.size() > 55) throw std::runtime_error("names of 55 bytes at most");
        std::copy(d.name.begin(), d.name.end(), slot.begin() + 8);
        if (d.empty_slot) {
            slot[0] = d.records > 1 ? '\xFF' : '\0';
            slot[1] = d.records > 1 ? '\xFF' : '\0';
            f.index += slot;
            continue;
        }
        slot[0] = static_cast<char>(numbers[used]);
        slot[1] = static_cast<char>(numbers[used] >> 8);
        f.index += slot;
        std::string out = std::string("\x5C\xFF", 2) + static_cast<char>(d.name.size()) + d.name + std::string(253 - d.name.size(), '\0');
        for (size_t k = 0; k < d.records; ++k) {
            size_t r = numbers[used + k];
            std::string record = test::pattern_bytes(128, d.seed + static_cast<uint32_t>(k));
            int16_t next = k + 1 < d.records ? static_cast<int16_t>(numbers[used + k + 1]) : static_cast<int16_t>(-1 - static_cast<int>(k % 3));
            record[0] = static_cast<char>(next & 0xFF);
            record[1] = static_cast<char>((next >> 8) & 0xFF);
            std::copy(record.begin(), record.end(), f.container.begin() + static_cast<long>((r - 1) * 128));
            out += record.substr(2);
        }
        used += d.records;
        std::string name;
        for (char c : d.name)
            if (name.size() < 8 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) name += c;
        name += ".tr3";
        if (f.expected.count(name)) throw std::runtime_error("use distinct names");
        f.expected[name] = out;
    }
    return f;
}

}  // namespace textor_files
