#include "shell/run_loop.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/bios_diskette.h"
#include "disk/process_state.h"
#include "disk/damage.h"
#include "files/damage_report.h"
#include "disk/sector_map.h"
#include "disk/sectors.h"
#include "files/dos_drive.h"
#include "files/output_files.h"
#include "files/output_log.h"
#include "files/process_state.h"
#include "files/util.h"
#include "platform/container_model.h"
#include "platform/cp437.h"
#include "readers/catalogue.h"
#include "readers/reader_context.h"
#include "readers/readers.h"
#include "shell/collections.h"
#include "shell/console.h"
#include "shell/identify.h"
#include "shell/messages.h"
#include "core/process_state.h"
#include "core/run_state.h"
#include "shell/screen.h"

namespace {

const char RELEASE[] = "Release 4.1";

struct Arguments {
    int table = -1;
    int entry = -1;
    std::string output_dir;
    std::string map;  // the picture of the disk, written after it
    bool help = false, version = false, list = false;
    bool have_image = false;
    std::string image;
    bool identify = false;
    // The words that are not options, in order, and every --image: the images of --identify.
    std::vector<std::string> operands;
    // Collections: several images, a listing, a manifest (GNU form only).
    std::vector<std::string> images;
    bool list_files = false;
    std::string manifest;
    bool auto_format = false;  // --format=auto: each image's entry is found by identification
    bool strict = false;       // an image that does not look like its entry is refused
    int jobs = 1;
    std::vector<std::string> only;  // --only: the files taken, by shell patterns of their paths
    bool to_stdout = false;         // -O: their bytes on standard output
    bool collection() const {
        return !images.empty() || list_files || !manifest.empty() || auto_format || !only.empty() || to_stdout;
    }
};

// "A", "a:", "C:": a drive as the DOS command line gives it.
bool is_drive_argument(std::string_view a) {
    return (a.size() == 1 || (a.size() == 2 && a[1] == ':')) && std::isalpha(static_cast<unsigned char>(a[0]));
}

// A command line the program cannot run: told on standard error, exit code 2.
struct UsageError {
    std::string text;
    bool about_formats = false;  // points to flox --list rather than flox --help
};

void select(Arguments& args, unsigned long n) {
    int t = static_cast<int>(n / 100) - 1;
    int k = static_cast<int>(n % 100);
    if (t >= 0 && t < TABLE_COUNT && k <= table_count(t)) {
        args.table = t;
        args.entry = k;
        if (t == 4) run_state.image_name.clear();
    } else {
        args.table = args.entry = -1;
    }
}

unsigned long leading_number(const char* digits) {
    unsigned long n = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        n = n * 10 + static_cast<unsigned long>(*digits - '0');
        if (n > 100000) n = 100000;  // out of range either way
    }
    return n;
}

// --format takes only a code of the catalogue: a mistyped one must not fall back to the menu.
void select_format(Arguments& args, const std::string& value) {
    if (value == "auto") {
        args.auto_format = true;
        args.table = args.entry = -1;
        run_state.drive = 0;
        return;
    }
    args.auto_format = false;
    bool digits = !value.empty() && value.size() <= 5 &&
                  value.find_first_not_of("0123456789") == std::string::npos;
    unsigned long n = digits ? leading_number(value.c_str()) : 0;
    if (!digits || !format_of(static_cast<int>(n)))
        throw UsageError{"unknown format '" + value + "'", true};
    run_state.drive = 0;
    select(args, n);
}

// The GNU options, one row each. A value is given as --name=value or --name value.
struct Option {
    const char* name;
    char short_name;  // 0: none
    bool takes_value;
    void (*apply)(Arguments&, const std::string&);
};

const Option OPTIONS[] = {
    {"help", 'h', false, [](Arguments& a, const std::string&) { a.help = true; }},
    {"version", 'V', false, [](Arguments& a, const std::string&) { a.version = true; }},
    {"list", 0, false, [](Arguments& a, const std::string&) { a.list = true; }},
    {"image", 0, true,
     [](Arguments& a, const std::string& v) {
         // Given again: several dumps of one disk, read together.
         a.image += (a.have_image ? "+" : "") + v;
         a.have_image = true;
         a.operands.push_back(v);
     }},
    {"identify", 0, false, [](Arguments& a, const std::string&) { a.identify = true; }},
    {"format", 0, true, select_format},
    {"output", 0, true, [](Arguments& a, const std::string& v) { a.output_dir = v; }},
    {"list-files", 0, false, [](Arguments& a, const std::string&) { a.list_files = true; }},
    {"manifest", 0, true, [](Arguments& a, const std::string& v) { a.manifest = v; }},
    {"map", 0, true, [](Arguments& a, const std::string& v) { a.map = v; }},
    {"flat", 0, false, [](Arguments&, const std::string&) { run_state.flat_names = 1; }},
    {"strict", 0, false, [](Arguments& a, const std::string&) { a.strict = true; }},
    {"only", 0, true, [](Arguments& a, const std::string& v) { a.only.push_back(v); }},
    {"to-stdout", 'O', false, [](Arguments& a, const std::string&) { a.to_stdout = true; }},
    {"jobs", 'j', true,
     [](Arguments& a, const std::string& v) {
         bool digits = !v.empty() && v.size() <= 3 && v.find_first_not_of("0123456789") == std::string::npos;
         a.jobs = digits ? std::stoi(v) : 0;
         if (a.jobs < 1 || a.jobs > 256) throw UsageError{"invalid number of jobs '" + v + "'"};
     }},
    {"quiet", 'q', false, [](Arguments&, const std::string&) { set_verbosity(Verbosity::quiet); }},
    {"verbose", 'v', false, [](Arguments&, const std::string&) { set_verbosity(Verbosity::verbose); }},
};

// The row of a long option: its full name, or a beginning that only one name has.
const Option& long_option(const std::string& name) {
    const Option* found = nullptr;
    std::string candidates;
    int matches = 0;
    for (const Option& o : OPTIONS) {
        std::string_view full = o.name;
        if (full == name) return o;
        if (full.rfind(name, 0) == 0) {
            found = &o;
            ++matches;
            candidates += std::string(" '--") + o.name + "'";
        }
    }
    if (matches == 1) return *found;
    if (matches > 1) throw UsageError{"option '--" + name + "' is ambiguous; possibilities:" + candidates};
    throw UsageError{"unrecognized option '--" + name + "'"};
}

// Takes the value of option o from the argument itself or from the next one.
std::string option_value(const Option& o, const std::string& shown, const std::string* attached, int& i, int argc,
                         char** argv) {
    std::string value;
    if (attached) {
        value = *attached;
    } else {
        if (i + 1 >= argc) throw UsageError{"option '" + shown + "' requires an argument"};
        value = argv[++i];
    }
    // An empty name or format cannot be meant; an empty format is told as a wrong format.
    if (value.empty() && o.apply != select_format) throw UsageError{"option '" + shown + "' requires an argument"};
    return value;
}

// Reads argument i as GNU options ("--name[=value]", "-x"); false when it is a DOS argument.
bool gnu_option(Arguments& args, int& i, int argc, char** argv) {
    std::string a = argv[i];
    if (a.size() < 2 || a[0] != '-') return false;
    if (a[1] == '-') {
        auto equals = a.find('=');
        std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const Option& o = long_option(name);
        std::string shown = std::string("--") + o.name;
        if (!o.takes_value) {
            if (equals != std::string::npos) throw UsageError{"option '" + shown + "' doesn't allow an argument"};
            o.apply(args, {});
            return true;
        }
        std::string attached = equals == std::string::npos ? std::string() : a.substr(equals + 1);
        o.apply(args, option_value(o, shown, equals == std::string::npos ? nullptr : &attached, i, argc, argv));
        return true;
    }
    for (size_t at = 1; at < a.size(); ++at) {
        const Option* o = nullptr;
        for (const Option& row : OPTIONS)
            if (row.short_name && row.short_name == a[at]) o = &row;
        if (!o) throw UsageError{std::string("invalid option -- '") + a[at] + "'"};
        if (!o->takes_value) {
            o->apply(args, {});
            continue;
        }
        std::string shown = std::string("-") + a[at];
        std::string rest = a.substr(at + 1);
        o->apply(args, option_value(*o, shown, rest.empty() ? nullptr : &rest, i, argc, argv));
        break;
    }
    return true;
}

bool names_existing_file(const char* arg) {
    struct stat st {};
    return *arg && ::lstat(arg, &st) == 0;
}

// "/516", "/B", "/F", "/F:NAME", "/F=NAME", "/X": a DOS switch holds no further "/" before
// its ":" or "=", so "/home/u/A.IMG" is a path; what follows the separator is a name.
bool is_dos_switch(std::string_view a) {
    if (a.size() < 2 || a[0] != '/') return false;
    size_t end = a.find_first_of(":=", 1);
    return a.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1).find('/') ==
           std::string_view::npos;
}

Arguments parse_arguments(int argc, char** argv) {
    Arguments args;
    bool options_ended = false;
    // With GNU options a plain word other than a drive names an image; the DOS form reads it as a drive.
    bool gnu = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_ended) {
            if (std::string_view(arg) == "--") {
                options_ended = true;
                gnu = true;
                continue;
            }
            if (gnu_option(args, i, argc, argv)) {
                gnu = true;
                continue;
            }
        }
        args.operands.emplace_back(arg);
        // An image is never read as a switch: a word after "--", a file that is there, a path
        // such as a shell's glob gives.
        if (options_ended || (arg[0] == '/' && (names_existing_file(arg) || !is_dos_switch(arg)))) {
            words.emplace_back(arg);
            continue;
        }
        if (arg[0] != '/' && !is_drive_argument(arg)) words.emplace_back(arg);
        if (arg[0] != '/') {
            int d = std::toupper(static_cast<unsigned char>(arg[0])) - 'A';
            run_state.drive = (d == 0 || d == 1) ? static_cast<uint8_t>(d) : 255;
            continue;
        }
        char c = arg[1];
        if (c >= '0' && c <= '9') {
            select(args, leading_number(arg + 1));
        } else if (c == 'B' || c == 'b') {
            run_state.monochrome = 1;
        } else if (c == 'F' || c == 'f') {
            run_state.image_mode = 1;
            // A long path is kept whole: a cut one could name another file.
            run_state.image_name = (arg[2] && arg[3]) ? std::string(arg + 3) : std::string();
        }
    }
    // --image names the image after everything else, so no selection empties it again.
    if (args.have_image) {
        run_state.drive = 0;
        run_state.image_mode = 1;
        run_state.image_name = args.image;
    }
    run_state.gnu_form = gnu ? 1 : 0;
    if (gnu && !words.empty()) {
        args.images = words;
        if (args.have_image) args.images.insert(args.images.begin(), args.image);
    }
    // Standard output holds one thing: the files' bytes, a list or a manifest.
    if (args.to_stdout && (args.list_files || args.manifest == "-"))
        throw UsageError{std::string("--to-stdout cannot be given with ") +
                         (args.list_files ? "--list-files" : "--manifest=-")};
    return args;
}

void print_usage() {
    standard_output() << "Usage: flox [A:|B:] [/NNN] [/B] [/F[:IMAGE]]\n"
                 "       flox --image=IMAGE --format=NNN [--output=DIR] [--map=FILE.svg]\n"
                 "       flox --format=NNN|auto [--strict] [-j N] [-q|-v] [--output=DIR]\n"
                 "            [--list-files] [--manifest=FILE] IMAGE...\n"
                 "       flox --identify IMAGE...\n"
                 "Reads foreign floppy disks and disk images and writes their files into the\n"
                 "current directory (or DIR).\n\n"
                 "  A:, B:              the floppy drive to read\n"
                 "  /NNN                the format: table N, entry NN (flox --list shows them)\n"
                 "  /B                  monochrome screen attributes\n"
                 "  /F[:IMAGE]          read a disk image file instead of the drive\n"
                 "  --image=IMAGE       read IMAGE with --format=NNN, without the drive prompts\n"
                 "                      (given again, or /F:A.IMD+B.TD0: dumps of one disk read as one)\n"
                 "  --format=NNN        the format, as /NNN\n"
                 "  --format=auto       each image read as the entry its structure identifies\n"
                 "  --strict            refuse an image that does not look like its format\n"
                 "  --output=DIR        write the files into DIR (made when missing)\n"
                 "  IMAGE...            several images: each is read into DIR/<image name>/\n"
                 "                      (after --, or a / after the first character: an image)\n"
                 "  --list-files        list each file (size, name, damage) and write nothing\n"
                 "  --only=PATTERN      take only the files whose path matches the shell pattern\n"
                 "                      (repeatable), named as a whole extraction names them\n"
                 "  -O, --to-stdout     write the files' bytes to standard output, make no file\n"
                 "  --manifest=FILE     a JSON record of the run: images, files, SHA-256, damage\n"
                 "  --manifest=-        the manifest on standard output, the other lines on standard\n"
                 "                      error\n"
                 "  --map=FILE.svg      draw the disk after the run: every sector read, failed or not read\n"
                 "  --flat              tar volumes: each member a file of its own in DIR,\n"
                 "                      named from its name's letters and digits\n"
                 "  -j N, --jobs=N      read the images of a batch with N worker processes\n"
                 "  -q, --quiet         say nothing but errors and warnings\n"
                 "  -v, --verbose       name each file as it is written, with its size and damage\n"
                 "  --list              list the catalogue of formats\n"
                 "  --identify IMAGE... list the formats that fit each image, best first\n"
                 "  -V, --version       print the release\n"
                 "  -h, --help          print this text\n"
                 "A value may also follow its option as the next argument (--format 516).\n"
                 "Without a format the menu is shown.\n"
                 "Exit codes: 0 done, 1 a failure or the menu left with Esc, 2 a wrong command\n"
                 "line, 3 some output damaged, incomplete or not found, or an image that did not\n"
                 "fit its format, 130 ended by Ctrl-C.\n";
}

void print_catalogue() {
    for (int t = 0; t < TABLE_COUNT; ++t) {
        for (int k = 1; k <= table_count(t); ++k) {
            const FormatDefinition& e = catalogue_row(t, k);
            if (!e.read) continue;  // a number the table leaves free
            char code[8];
            std::snprintf(code, sizeof code, "%d%02d", t + 1, k);
            std::string name = cp437_to_utf8(e.name);
            standard_output() << code << "  " << name;
            // Pad by characters, not bytes, so that accented names line up.
            size_t shown = 0;
            for (unsigned char ch : name) shown += (ch & 0xC0) != 0x80;
            for (; shown < 20; ++shown) standard_output() << ' ';
            standard_output() << cp437_to_utf8(e.description) << '\n';
        }
    }
}

// Makes relative input names independent of the output folder, which relative names typed
// later are taken from.
void anchor_input_name() {
    if (run_state.image_name.empty()) return;
    std::string anchored;
    for (const std::string& name : split_image_names(run_state.image_name)) {
        std::error_code ec;
        auto absolute = name[0] == '/' ? std::filesystem::path(name) : std::filesystem::absolute(name, ec);
        anchored += (anchored.empty() ? "" : "+") + (ec ? name : absolute.string());
    }
    run_state.image_name = anchored;
}

// The folder the disk's files go into: dir (made when missing), or the current directory,
// opened once; the run never changes directory. Whether files can be made in it is found
// out now, not at the first file: the run would otherwise read the whole disk first.
OutputSink open_output_folder(const std::string& dir, const std::string& shown) {
    OutputSink folder;
    if (!OutputSink::open_folder(dir, folder) || ::faccessat(folder.folder(), ".", W_OK | X_OK, 0) != 0)
        fatal_error("Cannot use the output folder " + shown + ": " + std::strerror(errno));
    return folder;
}

// The user's image is looked at before anything is made, the output folder included.
void check_one_image(const std::string& name, bool folder_allowed) {
    if (names_drive_file(name)) return;
    // A folder stands for a set of disks (backup sets) or of a capture's track files
    // (KryoFlux streams): it must be one the user can read.
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (!folder_allowed && !container_driver_of(name)) report_open_error(name, EISDIR);
        if (::access(name.c_str(), R_OK | X_OK) != 0) report_open_error(name, errno);
        return;
    }
    auto image = try_open_input(name);
    if (!image) report_open_error(name, errno);
    // Read as a disk, it would be a disk of unreadable sectors and a damage report.
    if (S_ISREG(st.st_mode) && image->size() == 0) fatal_error("The image " + name + " is empty: it holds no sector.");
}

// Several dumps of one disk: each of them.
void check_image(int t, int k) {
    if (!run_state.image_mode || run_state.image_name.empty()) return;
    const FormatDefinition& entry = catalogue_row(t, k);
    // Only a backup set comes as a folder of disks; the menu's choice is not known yet.
    const bool folder_allowed = !entry.read || entry.folder_disks;
    for (const std::string& name : split_image_names(run_state.image_name)) check_one_image(name, folder_allowed);
}

// A run that ended early still names the files it left short, and the damage met so far:
// plain lines, or after the full screen is gone.
void report_unfinished_files() {
    try {
        std::vector<std::string> lines = write_damage_report();
        for (const auto& line : lines) {
            if (full_screen())
                add_exit_note(line);
            else
                print_warning_line(line);
        }
    } catch (const ProgramExit&) {
    } catch (const FatalError& failure) {
        print_error_line(failure.text);
    }
}

void report_usage_error(const UsageError& error) {
    plain_errors() << "flox: " << error.text << '\n'
                   << (error.about_formats ? "Try 'flox --list' for the formats.\n"
                                           : "Try 'flox --help' for more information.\n");
    plain_errors().flush();
}

}  // namespace

void reset_program_state() {
    // Each layer's state of one run, put back whole (its process_state.h): a field added
    // there is reset with the rest. The run's exit handlers go with the core's.
    core_run = CoreRunState{};
    reset_diskette_state();  // releases the drive the program mounted, which is the process's
    disk_run = DiskRunState{};
    stop_output_log();  // closes the disk's folder the log holds
    files_run = FilesRunState{};
    reset_current_output();
    install_console_reporter();
    install_disk_file_services();
    forget_work_window();
    set_verbosity(Verbosity::normal);
}

void read_disk(const FormatDefinition& format, OutputSink& folder) {
    Disk disk{.controller = format.controller};
    OutputSink output(folder, format.extension);
    CurrentOutput installed(output);
    ReaderContext context{format, disk, output, reporter()};
    format.read(context);
}

void read_disk(const FormatDefinition& format) { read_disk(format, current_output()); }

int run_to_end(const std::function<void()>& part) {
    try {
        part();
    } catch (const ProgramExit& exit) {
        return exit.code;
    } catch (const FatalError& failure) {
        // Shown here, where every file of the run is closed: no destructor waits for a key.
        try {
            reporter().show_fatal(failure.text);
        } catch (const ProgramExit& exit) {
            return exit.code;
        } catch (const FatalError&) {
        }
        return 1;
    }
    return -1;
}

void run_loop(int k, int t) { run_loop(k, t, current_output()); }

void run_loop(int k, int t, OutputSink& folder) {
    // The damage report, the map and the work files of each disk go there too.
    CurrentOutput installed(folder);
    if (k == -1) {
        run_state.interactive = 1;
        int result = choose_format();
        t = result / 100;
        k = result % 100;
    }
    if (t < 4 && run_state.drive == 255 && !run_state.image_mode) ask_drive("Load the disk (or hit F for a file).");
    run_state.disk_counter = 1;
    const FormatDefinition& entry = catalogue_row(t, k);
    if (!entry.read) return;
    run_state.table = static_cast<int16_t>(t);
    run_state.entry = static_cast<int16_t>(k);
    set_controller_settings(entry.controller);
    // An image chosen with a format that does not fit it: said, then read all the same.
    // A container is read (or refused) here, before the reader, but the run stays in image
    // mode until the reader reads a disk: a backup set's next disks are files too.
    if (run_state.image_mode && !run_state.interactive) {
        const bool misfit = mount_container_file(run_state.image_name)
                                ? warn_when_container_does_not_fit(run_state.image_name, t, k)
                                : warn_when_image_does_not_fit(run_state.image_name, t, k);
        if (misfit) run_state.misfit_image = 1;
    }
    for (;;) {
        // What the analysis or an earlier disk met is not this disk's damage.
        reset_damage();
        read_disk(entry, folder);
        report_damage();
        free_block(run_state.transfer_buffer);
        run_state.source.reset();
        run_state.image_bytes.reset();
        // Only what this run made goes; the user's images and files stay.
        folder.delete_work_files();
        if (!run_state.interactive) return;
        show_status("Another floppy (Y/N)?");
        int key = read_key();
        if (key != 'Y' && key != 'y') return;
        close_work_window();
        show_status("Load the disk (or hit F for a file).", "Hit a key...");
        read_key();
        ++run_state.disk_counter;
        if (run_state.image_mode || !run_state.container_name.empty()) {
            // A container read as the floppy is a file too: the next one is asked for.
            run_state.image_mode = 1;
            run_state.image_name.clear();
            run_state.container_name.clear();
        } else {
            run_state.image_name = "DISK.DSQ";
        }
        run_state.file_counter = 0;
    }
}

int flox_main(int argc, char** argv) {
    install_console_reporter();
    install_disk_file_services();
    Arguments args;
    bool extracted = false;  // a disk was read to its end in the GNU form
    // Held to the very end: a run ended early still writes its damage report there and
    // deletes its work files.
    std::optional<OutputSink> output;
    std::optional<CurrentOutput> installed;
    try {
        args = parse_arguments(argc, argv);
    } catch (const UsageError& error) {
        report_usage_error(error);
        return 2;
    }
    int code = run_to_end([&] {
        run_state.long_names = detect_long_names(-1);
        // --identify takes the other words as images; nothing is extracted.
        if (args.identify) exit_program(run_identify(args.operands));
        if (args.help) {
            print_usage();
            return;
        }
        if (args.version) {
            std::printf("flox %s\n", RELEASE);
            return;
        }
        if (args.list) {
            print_catalogue();
            return;
        }
        if (args.collection()) {
            // Several images: each map is named after its image, in its folder (A.IMG.svg).
            if (!args.map.empty()) {
                std::error_code ec;
                auto map = std::filesystem::absolute(args.map, ec);
                set_disk_map_name(ec ? args.map : map.string());
            }
            init_console();
            CollectionRun run{args.table,    args.entry,       args.output_dir, args.images, args.list_files,
                              args.manifest, args.auto_format, args.strict, args.jobs,  args.only,
                              args.to_stdout};
            if (int result = run_collection(run); result != 0) exit_program(result);
            return;
        }
        check_image(args.table, args.entry);
        if (!args.map.empty()) {
            // Named from where the user stands, as the image is.
            std::error_code ec;
            auto map = std::filesystem::absolute(args.map, ec);
            set_disk_map_name(ec || args.output_dir.empty() ? args.map : map.string());
        }
        if (args.strict && refused_as_misfit(run_state.image_name, args.table, args.entry)) {
            plain_errors() << "flox: " << run_state.image_name << " is not read (--strict)\n";
            exit_program(SHORT_OUTPUT_EXIT);
        }
        if (!args.output_dir.empty()) {
            anchor_input_name();
            // A container is read (or refused) before its output folder is made.
            if (run_state.image_mode && args.entry > 0) mount_container_file(run_state.image_name);
            output.emplace(open_output_folder(args.output_dir, args.output_dir));
            run_state.input_folder = args.output_dir;
        } else {
            output.emplace(open_output_folder(".", std::filesystem::current_path().string()));
        }
        installed.emplace(*output);
        init_console();
        run_loop(args.entry, args.table, *output);
        if (full_screen()) clear_screen();
        extracted = run_state.gnu_form && !run_state.interactive;
    });
    if (code >= 0) report_unfinished_files();
    if (code < 0) code = 0;
    delete_work_files();
    // Names asked for after the run (none in a process, the next run in a test) start where
    // the user is again.
    run_state.input_folder.clear();
    run_exit_handlers();
    flush_plain_streams();
    if (code == 0 && write_failed()) code = 1;
    if (code == 0 && extracted) {
        if (run_state.files_made == 0) {
            plain_errors() << "flox: no file was found on " << (args.image.empty() ? "the disk" : args.image) << '\n';
            plain_errors().flush();
        }
        if (run_state.files_made == 0 || run_state.damaged_output || run_state.misfit_image) code = SHORT_OUTPUT_EXIT;
    }
    return code;
}
