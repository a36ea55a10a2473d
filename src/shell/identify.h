// Which catalogue entries fit an unknown disk image: the image's size (or a container's
// measured geometry) against each entry's geometry, and each reader's probe of the places
// it would read. Nothing is extracted.
#pragma once

#include <string>
#include <vector>

#include "disk/probe.h"

struct Candidate {
    int code;  // table × 100 + entry, as the command line writes it
    int score;
    std::string evidence;
};

// A score from which an entry is said to fit (a matching size alone reaches it).
constexpr int FITS = PROBE_FITS;

// Reads the image at path for probing: a plain image as it is, a container read out at its
// measured geometry (it is mounted as the floppy for that). False, with the reason, when it
// cannot be read.
bool load_probe_image(const std::string& path, ProbeImage& image, std::string& reason);

// The entries with any evidence, best first; ties keep catalogue order.
std::vector<Candidate> rank_entries(const ProbeImage& image);

// The evidence for one entry (table index t, entry k).
Candidate judge_entry(const ProbeImage& image, int t, int k);

// flox --identify IMAGE...: the ranked entries of each image. 0 when something fits every
// image, 1 otherwise.
int run_identify(const std::vector<std::string>& images);

// --format=auto: the code of the entry to read the image as, when one entry alone ranks first
// and its reader's probe found the format's structure there (not the size alone); 0 when
// none can be chosen, with the candidates or the reason in why.
int choose_entry(const std::string& path, std::string& why);

// Before a plain image is extracted as entry (t, k): a warning on standard error when its
// size does not fit the entry or the entry's probe finds nothing, naming the entries that fit.
// True when it warned.
bool warn_when_image_does_not_fit(const std::string& path, int t, int k);
// The same for a container image, already mounted as the floppy: its measured geometry
// against the entry's, and the entry's probe of its sectors. True when it warned.
bool warn_when_container_does_not_fit(const std::string& path, int t, int k);
