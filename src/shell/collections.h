// Runs over collections of disks: several images in one run, each into a folder of its
// own; listing what a disk holds without writing it; a manifest of what came from where.
#pragma once

#include <string>
#include <vector>

struct CollectionRun {
    int table = -1;
    int entry = -1;
    std::string output_dir;           // empty: the current directory
    std::vector<std::string> images;  // each read into output_dir/<image name>/
    bool list_files = false;
    std::string manifest;  // empty: none; "-": standard output
    bool auto_format = false;  // each image read as the entry identification chooses
    bool strict = false;       // an image that does not look like its entry is refused
    int jobs = 1;              // worker processes that read the images
    std::vector<std::string> only;  // shell patterns of the files taken; none: all
    bool to_stdout = false;         // the files' bytes on standard output, no file made
};

// --strict: true when the plain image at path would be warned about as not fitting entry
// (t, k) (the warning is given); a container, or an image the reader will refuse, is not.
bool refused_as_misfit(const std::string& path, int t, int k);

// Why an image cannot be read, or empty when it can: missing, unreadable, empty, or a
// folder where the format reads no set of disks (folder_allowed false).
std::string image_refusal(const std::string& path, bool folder_allowed);

// Reads every disk of the run (the images, or the one source the command line chose) and
// returns the exit code: 1 when any of them failed, after all were tried; 130 when the
// user ended the run; 3 when some output came out damaged, short or not at all.
int run_collection(const CollectionRun& run);
