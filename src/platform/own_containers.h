// Container kinds this process parses itself, each with a bounded parser of its own (the
// file is hostile input: every count and offset is checked against the file). libdsk
// reads the other kinds in a limited child (container_model.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/container_model.h"

// What the recognisers see of a file: its first bytes, its name as given, its size.
struct ContainerFileHead {
    const uint8_t* bytes = nullptr;
    size_t size = 0;  // at most OWN_CONTAINER_HEAD; 0 for a folder
    const std::string* name = nullptr;
    uint64_t file_size = 0;
    bool is_folder = false;  // a set of files named by their folder (flux streams)
};
constexpr size_t OWN_CONTAINER_HEAD = 4096;

struct OwnContainerKind {
    const char* driver;  // a short name, in the same name space as libdsk's drivers
    const char* name;    // the kind as users know it, for messages
    bool (*recognise)(const ContainerFileHead& head);
    // The disk's model, or nothing with the reason in error. The parser opens and reads
    // the file itself, so that large files can be streamed.
    std::optional<ContainerModel> (*parse)(const std::string& name, std::string& error);
};

// The kind the file (or folder) is of, or null; kinds are tried in their table's order.
const OwnContainerKind* own_container_kind_of(const ContainerFileHead& head);
// The kind of a driver name, or null when libdsk reads it.
const OwnContainerKind* own_container_kind(const char* driver);
