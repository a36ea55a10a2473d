// What a reader's probe sees of an unknown disk image: its bytes in logical sector order
// (a plain image as it is, a container read out at the geometry measured on it), and what
// it tells back: a score and the evidence in a few words.
// Use: Evidence probe_x(const ProbeImage& image) { if (auto s = image.at(off, n)) ...; }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ProbeImage {
    std::vector<uint8_t> bytes;
    // Bytes held elsewhere (the image file as the run reads it), seen in place of bytes.
    const uint8_t* viewed = nullptr;
    uint64_t viewed_size = 0;
    // What viewed points into when the image itself keeps it (a container read out).
    std::shared_ptr<const uint8_t[]> held;
    bool container = false;     // read out of a container image
    std::string measured_code;  // a container's geometry code S tt F ss Z, else empty
    std::string container_kind; // its kind (the driver name: "msa", "imd", ...), else empty

    // length bytes at offset, or null when the image does not hold them all.
    const uint8_t* at(uint64_t offset, size_t length) const {
        return offset <= size() && length <= size() - offset ? data() + offset : nullptr;
    }
    uint64_t size() const { return viewed ? viewed_size : bytes.size(); }
    const uint8_t* data() const { return viewed ? viewed : bytes.data(); }
};

// score: 0 when nothing of the format's structure is found; about 50 for a structure that
// parses (a boot sector, a directory of valid entries), more when several agree.
struct Evidence {
    int score = 0;
    std::string what;
};

using FormatProbe = Evidence (*)(const ProbeImage& image);

// Scores of the usual kinds of evidence, so that probes weigh alike.
constexpr int PROBE_FITS = 30;       // the image is of the size of the format's disk
constexpr int PROBE_MEASURED = 40;   // a container's measured geometry is the format's
constexpr int PROBE_STRUCTURE = 50;  // the format's own table or label parses
constexpr int PROBE_CONFIRMS = 20;   // a second structure agrees (a directory after a boot sector)
constexpr int PROBE_HINT = 10;       // something that fits but could be chance
