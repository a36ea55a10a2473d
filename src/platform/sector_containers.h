// The sector containers parsed in this process, one file each (imd_file.cpp, msa_file.cpp,
// d88_file.cpp, pc98_files.cpp, dmk_file.cpp): a recogniser that looks at the file's first
// bytes, name and size, and a parser that gives the disk model or the reason it cannot.
#pragma once

#include <optional>
#include <string>

#include "platform/container_model.h"
#include "platform/own_containers.h"

bool recognise_imd(const ContainerFileHead& head);
std::optional<ContainerModel> parse_imd(const std::string& name, std::string& error);

bool recognise_msa(const ContainerFileHead& head);
std::optional<ContainerModel> parse_msa(const std::string& name, std::string& error);

// D88 (also D77, D68, D98, 88D, 1DD): a file of one disk or several end to end; the first is read.
bool recognise_d88(const ContainerFileHead& head);
std::optional<ContainerModel> parse_d88(const std::string& name, std::string& error);

// What a user should know of a container file beyond the disk read from it ("the file holds
// 3 disks; the first is read"), or nothing.
std::string sector_container_remark(const std::string& name);

// The PC-98 raw kinds: FDI (Anex86, a 4096-byte header giving the geometry), HDM (a plain
// dump of the 1.2 MB disk, known by its name and size), NFD revision 0 (T98-Next, an id
// table of every sector) and DIM (DIFC, a header with the media type).
bool recognise_fdi(const ContainerFileHead& head);
std::optional<ContainerModel> parse_fdi(const std::string& name, std::string& error);
bool recognise_hdm(const ContainerFileHead& head);
std::optional<ContainerModel> parse_hdm(const std::string& name, std::string& error);
bool recognise_nfd(const ContainerFileHead& head);
std::optional<ContainerModel> parse_nfd(const std::string& name, std::string& error);
bool recognise_dim(const ContainerFileHead& head);
std::optional<ContainerModel> parse_dim(const std::string& name, std::string& error);

// DMK (TRS-80 and other emulators): raw track bytes with a table of pointers to the ids.
bool recognise_dmk(const ContainerFileHead& head);
std::optional<ContainerModel> parse_dmk(const std::string& name, std::string& error);
