#include "shell/run_loop.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

#include "disk/bios_diskette.h"
#include "disk/damage.h"
#include "disk/sectors.h"
#include "files/output_files.h"
#include "files/util.h"
#include "platform/cp437.h"
#include "core/catalogue.h"
#include "shell/console.h"
#include "shell/identify.h"
#include "shell/messages.h"
#include "core/run_state.h"
#include "shell/screen.h"

namespace {

const char RELEASE[] = "Release 4.1";

struct Arguments {
    int table = -1;
    int entry = -1;
    std::string output_dir;
    bool help = false, version = false, list = false;
};

void select(Arguments& args, unsigned long n) {
    int t = static_cast<int>(n / 100) - 1;
    int k = static_cast<int>(n % 100);
    if (t >= 0 && t < TABLE_COUNT && k <= format_catalogue[t].count) {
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

Arguments parse_arguments(int argc, char** argv) {
    Arguments args;
    std::string image;
    bool have_image = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        std::string_view a = arg;
        if (a.rfind("--", 0) == 0) {
            if (a == "--help") args.help = true;
            else if (a == "--version") args.version = true;
            else if (a == "--list") args.list = true;
            else if (a.rfind("--image=", 0) == 0) {
                // Several dumps of one disk are read together.
                image += (have_image ? "+" : "") + std::string(a.substr(8));
                have_image = true;
            }
            else if (a.rfind("--format=", 0) == 0) {
                run_state.drive = 0;
                select(args, leading_number(arg + 9));
            } else if (a.rfind("--output=", 0) == 0) args.output_dir = std::string(a.substr(9));
            else args.help = true;
            continue;
        }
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
    if (have_image) {
        run_state.drive = 0;
        run_state.image_mode = 1;
        run_state.image_name = image;
    }
    return args;
}

void print_usage() {
    std::cout << "Usage: flox [A:|B:] [/NNN] [/B] [/F[:IMAGE]]\n"
                 "       flox --image=IMAGE --format=NNN [--output=DIR]\n"
                 "       flox --identify IMAGE...\n"
                 "Reads foreign floppy disks and disk images and writes their files into the\n"
                 "current directory (or DIR).\n\n"
                 "  A:, B:         the floppy drive to read\n"
                 "  /NNN           the format: table N, entry NN (flox --list shows them)\n"
                 "  /B             monochrome screen attributes\n"
                 "  /F[:IMAGE]     read a disk image file instead of the drive\n"
                 "  --image=IMAGE  read IMAGE with --format=NNN, without the drive prompts\n"
                 "                 (given again, or /F:A.IMD+B.TD0: dumps of one disk read as one)\n"
                 "  --format=NNN   the format, as /NNN\n"
                 "  --output=DIR   write the files into DIR (made when missing)\n"
                 "  --list         list the catalogue of formats\n"
                 "  --identify IMAGE...  list the formats that fit each image, best first\n"
                 "  --version      print the release\n"
                 "  --help         print this text\n"
                 "Without a format the menu is shown.\n";
}

void print_catalogue() {
    for (int t = 0; t < TABLE_COUNT; ++t) {
        const FormatTable& table = format_catalogue[t];
        for (int k = 1; k <= table.count; ++k) {
            const FormatEntry& e = table.entries[k];
            char code[8];
            std::snprintf(code, sizeof code, "%d%02d", t + 1, k);
            std::string name = cp437_to_utf8(e.name);
            std::cout << code << "  " << name;
            // Pad by characters, not bytes, so that accented names line up.
            size_t shown = 0;
            for (unsigned char ch : name) shown += (ch & 0xC0) != 0x80;
            for (; shown < 20; ++shown) std::cout << ' ';
            std::cout << cp437_to_utf8(e.description) << '\n';
        }
    }
}

// Makes relative input names independent of a later change of directory.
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

void enter_output_dir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (::chdir(dir.c_str()) != 0) {
        std::cout << "Cannot use the output folder " << dir << ": " << std::strerror(errno) << '\n';
        exit_program(1);
    }
}

}  // namespace

void reset_program_state() {
    clear_exit_handlers();
    install_console_reporter();
    run_state = RunState{};
    disk_geometry = DiskGeometry{};
    unique_counter = 0;
    reset_diskette_state();
    reset_damage();
    for (auto& table : format_catalogue)
        for (int k = 0; k <= table.count + 1; ++k) table.entries[k].saved_media_state = 0;
}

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

void run_loop(int k, int t) {
    if (k == -1) {
        run_state.interactive = 1;
        int result = choose_format();
        t = result / 100;
        k = result % 100;
    }
    if (t < 4 && run_state.drive == 255 && !run_state.image_mode) ask_drive("Load the disk (or hit F for a file).");
    run_state.disk_counter = 1;
    FormatEntry* entry = catalogue_entry(t, k);
    if (!entry || !entry->reader) return;
    run_state.table = static_cast<int16_t>(t);
    run_state.entry = static_cast<int16_t>(k);
    // A plain image chosen with a format that does not fit it: said, then read all the same.
    // A container is read (or refused) here, before the reader, but the run stays in image
    // mode until the reader reads a disk: a backup set's next disks are files too.
    if (run_state.image_mode && !run_state.interactive && !mount_container_file(run_state.image_name))
        warn_when_image_does_not_fit(run_state.image_name, t, k);
    for (;;) {
        // What the analysis or an earlier disk met is not this disk's damage.
        reset_damage();
        entry->reader();
        report_damage();
        free_block(run_state.transfer_buffer);
        run_state.source.reset();
        // Only what this run made goes; the user's images and files stay.
        delete_work_files();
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
    int code = run_to_end([&] {
        run_state.long_names = detect_long_names(-1);
        // --identify takes every other word as an image; nothing is extracted.
        std::vector<std::string> to_identify;
        bool identify = false;
        for (int i = 1; i < argc; ++i) {
            std::string_view a = argv[i];
            if (a == "--identify") identify = true;
            else if (a.rfind("--image=", 0) == 0) to_identify.emplace_back(a.substr(8));
            else to_identify.emplace_back(a);
        }
        if (identify) exit_program(run_identify(to_identify));
        Arguments args = parse_arguments(argc, argv);
        if (args.help) {
            print_usage();
            return;
        }
        if (args.version) {
            std::cout << "flox " << RELEASE << '\n';
            return;
        }
        if (args.list) {
            print_catalogue();
            return;
        }
        if (!args.output_dir.empty()) {
            anchor_input_name();
            enter_output_dir(args.output_dir);
        }
        init_console();
        run_loop(args.entry, args.table);
        if (full_screen()) clear_screen();
    });
    if (code < 0) code = 0;
    delete_work_files();
    run_exit_handlers();
    plain_output().flush();
    if (code == 0 && write_failed()) code = 1;
    return code;
}
