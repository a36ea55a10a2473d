// libFuzzer target: a catalogue selection and a disk image from the input; the entry's reader
// runs in plain mode on the image inside a fresh folder, every prompt answered by end of
// input. Afterwards nothing may have been written outside that folder, and no more than
// 64 MB in all, and the input file is as it was.
//
// With FLOX_FUZZ_CONTAINERS=1 in the environment the input is a container instead: its first
// byte chooses the kind, the second the catalogue entry, the rest is the file, read as the
// floppy in drive A (through the child process that runs libdsk, or by our own parser of the
// kind). The last kind is the disk model's reply itself: decoded here and, when it is
// accepted, served as the drive.
//
// With FLOX_FUZZ_PARSE=CODE the input is an image in logical sector order for that one
// entry, given straight to its probe and its parse, without a run around them: each entry
// gets a share of its own (make fuzz-parse runs them one by one). A listing's pieces must
// add up to each file's size and start on the disk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "readers/catalogue.h"
#include "disk/bios_diskette.h"
#include "disk/disk_view.h"
#include "files/listing.h"
#include "platform/container_drive.h"
#include "platform/container_model.h"
#include "shell/messages.h"
#include "shell/run_loop.h"
#include "core/run_state.h"

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t MAX_OUTPUT = 64u * 1024 * 1024;

// Every entry of the catalogue, in order: new readers join the walk by themselves.
std::vector<int> all_codes() {
    std::vector<int> codes;
    for (int t = 0; t < TABLE_COUNT; ++t)
        for (int k = 1; k <= table_count(t); ++k) codes.push_back((t + 1) * 100 + k);
    return codes;
}

fs::path base_dir() {
    static fs::path base = [] {
        std::string pattern = (fs::temp_directory_path() / "flox-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return base;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "flox fuzz: %s\n", why.c_str());
    std::abort();
}

// The container kinds and the bytes that make a file one of them: a signature at an
// offset (put in where the file lacks it), the name alone, or a fixed size.
struct FuzzKind {
    const char* extension;
    std::string signature;
    size_t offset = 0;
    size_t size = 0;  // the file is made this long
};
const FuzzKind FUZZ_KINDS[] = {
    {"imd", "IMD "},
    {"td0", std::string("TD\0", 3)},
    {"cqm", "CQ\x14"},
    {"dsk", "MV - CPC"},
    {"edsk", "EXTENDED CPC DSK"},
    {"dsk", "ACT Apricot disk image\x1a\x04"},
    {"ldbs", "LBS\x01"},
    // Parsed in this process (sector_containers.h).
    {"msa", "\x0E\x0F"},
    {"d88", ""},
    {"fdi", std::string(4, '\0')},
    {"hdm", "", 0, 77u * 2 * 8 * 1024},
    {"nfd", std::string("T98FDDIMAGE.R0\0", 15)},
    {"dim", "DIFC HEADER  ", 0xAB},
    {"dmk", ""},
    // Flux and bit-cell captures; a KryoFlux stream is known by its name (NN.S.raw).
    {"scp", "SCP"},
    {"hfe", "HXCPICFE"},
    {"mfi", std::string("MAMEFLOPPYIMAGE\0", 16)},
    {"00.0.raw", "\x0D"},
};
constexpr size_t FUZZ_KIND_COUNT = sizeof FUZZ_KINDS / sizeof FUZZ_KINDS[0];

bool container_mode() {
    static const bool on = [] {
        const char* v = std::getenv("FLOX_FUZZ_CONTAINERS");
        return v && *v == '1';
    }();
    return on;
}

// The entry of the parse mode, or 0.
int parse_mode_entry() {
    static const int code = [] {
        const char* v = std::getenv("FLOX_FUZZ_PARSE");
        return v ? std::atoi(v) : 0;
    }();
    return code;
}

// Bytes of the largest disk among the entry's geometries (S tt F ss Z codes).
uint64_t largest_disk(const FormatDefinition& format) {
    uint64_t largest = 0;
    for (const std::string& g : image_geometries(format)) {
        const uint64_t sides = static_cast<uint64_t>(g[0] - '0'), tracks = static_cast<uint64_t>((g[1] - '0') * 10 + g[2] - '0');
        const uint64_t sectors = static_cast<uint64_t>((g[4] - '0') * 10 + g[5] - '0');
        largest = std::max(largest, sides * tracks * sectors * (128u << (g[6] - '0')));
    }
    return largest;
}

uint16_t sector_size_of(const FormatDefinition& format) {
    const std::vector<std::string> codes = image_geometries(format);
    return codes.empty() ? 512 : static_cast<uint16_t>(128u << (codes[0][6] - '0'));
}

int parse_one(int code, const uint8_t* data, size_t size) {
    static const FormatDefinition* format = format_of(code);
    if (!format) fail("no entry " + std::to_string(code));
    ProbeImage image;
    image.viewed = data;
    image.viewed_size = size;
    if (format->probe) (void)format->probe(image);
    if (!format->parse) return 0;
    DiskView disk(data, size, sector_size_of(*format));
    const Listing listing = format->parse(disk);
    const uint64_t bound = std::max<uint64_t>(largest_disk(*format), size);
    for (const ListedFile& file : listing.files) {
        uint64_t sum = 0;
        for (const FilePiece& piece : file.pieces) {
            // A piece starts on the disk; its end may run past it where the format's reader
            // reads whole blocks (zeros there), but never by more than a disk.
            if (piece.offset >= bound || piece.length > bound)
                fail("entry " + std::to_string(code) + " lists a piece off the disk");
            sum += piece.length;
        }
        if (sum != file.size) fail("entry " + std::to_string(code) + " lists pieces that are not its file's size");
    }
    return 0;
}

std::string read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (int code = parse_mode_entry()) return parse_one(code, data, size);
    static const std::vector<int> codes = all_codes();
    // A container that hangs libdsk is stopped well inside libFuzzer's time-out.
    static const bool limited = (set_container_child_limits(1, 2), true);
    (void)limited;
    if (size < 2) return 0;
    const bool containers = container_mode();
    int code = containers ? codes[data[1] % codes.size()] : codes[(data[0] | data[1] << 8) % codes.size()];
    size_t kind = containers ? data[0] % (FUZZ_KIND_COUNT + 1) : 0;
    bool reply = containers && kind == FUZZ_KIND_COUNT;

    fs::path run = base_dir() / "run";
    fs::remove_all(run);
    fs::create_directories(run / "out");
    fs::create_directories(run / "tmp");
    std::string file(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string image_name = "in.img";
    std::unique_ptr<DisketteService> drive;
    if (containers && !reply) {
        const FuzzKind& k = FUZZ_KINDS[kind];
        if (k.offset == 0 && file.compare(0, k.signature.size(), k.signature) != 0) file.insert(0, k.signature);
        if (k.offset > 0) {
            if (file.size() < k.offset + k.signature.size()) file.resize(k.offset + k.signature.size(), '\0');
            file.replace(k.offset, k.signature.size(), k.signature);
        }
        if (k.size) file.resize(k.size, '\0');
        image_name = std::string("in.") + k.extension;
    } else if (reply) {
        std::string error;
        auto model = decode_container_model(data + 2, size - 2, error);
        if (!model) return 0;
        drive = make_container_drive(std::make_shared<const ContainerModel>(std::move(*model)));
    }
    {
        std::ofstream image(run / image_name, std::ios::binary);
        image.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    fs::path before = fs::current_path();
    fs::current_path(run / "out");
    // The child's private folder is made in here: it must be gone afterwards.
    ::setenv("TMPDIR", (run / "tmp").c_str(), 1);

    reset_program_state();
    if (drive) set_diskette_service(std::move(drive));
    std::istringstream no_input;
    std::ostringstream output;
    set_plain_streams(&no_input, &output);
    std::string image_arg = "--image=" + (run / image_name).string();
    std::string format_arg = "--format=" + std::to_string(code);
    std::string drive_arg = "A:";
    char name[] = "flox";
    char* argv[] = {name, reply ? drive_arg.data() : image_arg.data(), format_arg.data(), nullptr};
    flox_main(3, argv);
    set_plain_streams(nullptr, nullptr);
    set_diskette_service(nullptr);
    fs::current_path(before);

    for (const auto& e : fs::directory_iterator(base_dir()))
        if (e.path().filename() != "run") fail("wrote outside its folder: " + e.path().string());
    for (const auto& e : fs::directory_iterator(run))
        if (e.path().filename() != "out" && e.path().filename() != "tmp" && e.path().filename() != image_name)
            fail("wrote outside its folder: " + e.path().string());
    if (!fs::is_empty(run / "tmp")) fail("a temporary file stayed: " + fs::begin(fs::directory_iterator(run / "tmp"))->path().string());
    if (read_whole(run / image_name) != file) fail("entry " + std::to_string(code) + " changed its input");
    uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(run / "out"))
        if (e.is_regular_file()) total += e.file_size();
    if (total > MAX_OUTPUT) fail("entry " + std::to_string(code) + " wrote " + std::to_string(total) + " bytes");
    fs::remove_all(run);
    return 0;
}
