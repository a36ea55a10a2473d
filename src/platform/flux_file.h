// Reading flux and bit-cell captures: a file read piece by piece (a capture of a whole disk
// may be far larger than what one track needs), and the model built track by track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/container_model.h"
#include "platform/own_containers.h"

// A file opened for reading, closed once by its owner.
class FluxInputFile {
public:
    explicit FluxInputFile(const std::string& name);
    ~FluxInputFile();
    FluxInputFile(const FluxInputFile&) = delete;
    FluxInputFile& operator=(const FluxInputFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    // length bytes at offset into out; false unless all of them lie inside the file.
    bool read(uint64_t offset, size_t length, std::vector<uint8_t>& out) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The largest capture taken: a 5-revolution SCP of an ED disk is about 150 MB.
constexpr uint64_t FLUX_MAX_FILE = 512ull << 20;

// Whether the name ends in NN.S.raw (a KryoFlux stream of track NN, side S).
bool kryoflux_stream_name(const std::string& name, unsigned* track = nullptr, unsigned* side = nullptr);

// The parsers of the table of own container kinds.
bool scp_recognise(const ContainerFileHead& head);
std::optional<ContainerModel> scp_parse(const std::string& name, std::string& error);
bool hfe_recognise(const ContainerFileHead& head);
std::optional<ContainerModel> hfe_parse(const std::string& name, std::string& error);
bool mfi_recognise(const ContainerFileHead& head);
std::optional<ContainerModel> mfi_parse(const std::string& name, std::string& error);
bool kryoflux_recognise(const ContainerFileHead& head);
std::optional<ContainerModel> kryoflux_parse(const std::string& name, std::string& error);
