#include <gtest/gtest.h>

#include <cstring>

#include "support.h"

namespace {

struct PickFile {
    std::string name;  // the 11-byte header field
    std::string data;  // a multiple of 500 bytes
};

std::vector<uint8_t> eof_sector() {
    std::vector<uint8_t> s(512, 0xE5);
    std::memcpy(s.data(), "EOF", 3);
    return s;
}

// Files one after the other from sector 0: header, data sectors, "EOF" sector.
std::vector<uint8_t> write_pick(const std::vector<PickFile>& files, size_t sectors, bool end_mark = true) {
    std::vector<uint8_t> image(sectors * 512, 0x6C);
    size_t n = 0;
    auto put = [&](const std::vector<uint8_t>& s) {
        if (n < sectors) std::copy(s.begin(), s.end(), image.begin() + static_cast<long>(n * 512));
        ++n;
    };
    for (const auto& f : files) {
        std::vector<uint8_t> header(512, 0x20);
        std::memset(header.data() + 42, 0, 11);
        std::memcpy(header.data() + 42, f.name.data(), std::min<size_t>(f.name.size(), 11));
        put(header);
        for (size_t at = 0; at < f.data.size(); at += 500) {
            std::vector<uint8_t> s(512, 0x11);
            std::memcpy(s.data() + 12, f.data.data() + at, 500);
            put(s);
        }
        put(eof_sector());
    }
    if (end_mark) put(eof_sector());
    return image;
}

TEST(Pick, FilesAndNames) {
    for (int entry : {112, 326}) {
        SCOPED_TRACE(entry);
        test::TempDir dir;
        size_t sectors = entry == 112 ? 2400 : 2880;
        std::vector<PickFile> files = {
            {"CUSTOMERS.DAT", test::pattern_bytes(1500, 1)},
            {"A.B.C", test::pattern_bytes(500, 2)},
            {"EMPTY", ""},
            {"NO/SL\x01", test::pattern_bytes(500, 3)},
        };
        test::write_file("P.IMG", write_pick(files, sectors));
        auto r = test::run_flox({"--image=P.IMG", "--format=" + std::to_string(entry)});
        EXPECT_EQ(r.code, 0) << r.output;
        auto out = test::files_in(dir.path());
        EXPECT_EQ(out.size(), 5u);
        EXPECT_EQ(out["CUSTOMERS.pck"], files[0].data);
        EXPECT_EQ(out["A.pck"], files[1].data);
        EXPECT_EQ(out["EMPTY.pck"], "");
        EXPECT_EQ(out["NOSL.pck"], files[3].data);
    }
}

TEST(Pick, EndsOfTheDisk) {
    test::TempDir dir;
    // Sector 0 marks the end: no file.
    test::write_file("P.IMG", write_pick({}, 2880));
    auto r = test::run_flox({"--image=P.IMG", "--format=326"});
    EXPECT_PRED1(test::ended_cleanly, r.code);
    EXPECT_EQ(test::files_in(dir.path()).size(), 1u);
    // A file without its end mark runs to the last sector of the disk, and no further.
    auto image = write_pick({{"BIG", std::string(2879 * 500, 'x')}}, 2880, false);
    test::write_file("P.IMG", image);
    r = test::run_flox({"--image=P.IMG", "--format=326"});
    EXPECT_PRED1(test::ended_cleanly, r.code);
    EXPECT_EQ(test::read_file("BIG.pck").size(), 2879u * 500);
    // A short image: what lies beyond it reads as empty sectors until the disk's end.
    image.resize(512 * 3);
    test::write_file("P.IMG", image);
    r = test::run_flox({"--image=P.IMG", "--format=326"});
    EXPECT_PRED1(test::ended_cleanly, r.code);
}

}  // namespace
