#include "shell/analysis_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "readers/catalogue.h"
#include "core/report.h"
#include "core/run_state.h"
#include "disk/analysis.h"
#include "disk/bios_diskette.h"
#include "platform/container_model.h"
#include "platform/diskette_service.h"
#include "readers/readers.h"
#include "shell/console.h"
#include "shell/input.h"
#include "shell/identify.h"
#include "shell/screen.h"

namespace {

// Text at a screen position in full-screen use; one plain line each otherwise.
void put_text(int column, int row, const std::string& text) {
    if (full_screen()) {
        put_string(column, row, console_state.normal_attribute, text.c_str());
        refresh_screen();
        return;
    }
    print_line(text);
}

// The candidate area of the main screen: rows 5 to 14 and row 16, columns 2 to 78.
void blank_candidate_area() {
    if (!full_screen()) return;
    const std::string blank(77, ' ');
    for (int row = 5; row <= 16; ++row)
        if (row != 15) put_string(2, row, console_state.normal_attribute, blank.c_str());
}

void show_candidates(const std::string& code, int first_table, int second_table) {
    blank_candidate_area();
    put_text(4, 3, "Possible Candidates  (" + code + ") : ");
    for (int i = 0; i < 2; ++i) {
        const int t = i == 0 ? first_table : second_table;
        std::string title = TABLE_TITLES[t];
        if (title.size() > 26) title.resize(26);
        put_text(i == 0 ? 2 : 42, 5, title);
        list_candidates(t, code.c_str(), i == 0 ? 3 : 43, 6);
    }
}

// The first candidate row and the most rows the candidate area holds.
constexpr int CANDIDATE_ROW = 5;
constexpr int CANDIDATE_ROWS = 10;

// The entries that fit the image, best first, one a row with its score; what ranks below
// the fit or below the area is left out.
std::vector<int> show_ranking(const ProbeImage& image, const std::string& what) {
    blank_candidate_area();
    put_text(4, 3, "Possible Candidates  (" + what + ") : ");
    std::vector<int> shown;
    for (const auto& c : rank_entries(image)) {
        if (c.score < FITS || shown.size() == CANDIDATE_ROWS) break;
        const FormatDefinition& e = catalogue_row(c.code / 100 - 1, c.code % 100);
        char line[96];
        std::snprintf(line, sizeof line, "%d  %-19s  score %3d  ", c.code, e.name, c.score);
        std::string text = line + c.evidence;
        if (text.size() > 76) text.resize(76);
        put_text(3, CANDIDATE_ROW + static_cast<int>(shown.size()), text);
        shown.push_back(c.code);
    }
    if (shown.empty()) put_text(3, CANDIDATE_ROW, "No entry of the catalogue fits this image.");
    return shown;
}

enum class Pick { back, dump };

// The keys of the candidate screen: the arrows move the bar over the candidates, Enter takes
// the one under it (its code is returned), D dumps the floppy where it may, Esc ends the
// program as before, any other key goes back to the menu (0).
int pick_candidate(const std::vector<int>& codes, bool dump_offered, Pick& pick) {
    show_status(dump_offered ? "CR=Take candidate, R=Back to selection, D=Dump floppy to file..."
                             : "CR=Take candidate, R=Back to selection...",
                "Hit a key...");
    size_t bar = 0;
    auto paint = [&](uint8_t attribute) {
        if (full_screen() && !codes.empty())
            paint_attribute(3, CANDIDATE_ROW + static_cast<int>(bar), 76, attribute);
    };
    for (;;) {
        paint(console_state.highlight_attribute);
        if (full_screen()) refresh_screen();
        int key = read_key();
        paint(console_state.normal_attribute);
        if (key == 3 || key == 27) exit_program(0);
        if (key == keys::UP || key == keys::DOWN) {
            if (key == keys::UP && bar > 0) --bar;
            else if (key == keys::DOWN && bar + 1 < codes.size()) ++bar;
            else beep();
            continue;
        }
        if (key == keys::ENTER && !codes.empty()) return codes[bar];
        pick = dump_offered && (key == 'D' || key == 'd') ? Pick::dump : Pick::back;
        return 0;
    }
}

// The candidates of a plain image given with /F, ranked as flox --identify ranks them.
int choose_image_candidate(const std::string& path) {
    ProbeImage image;
    std::string reason;
    if (!load_probe_image(path, image, reason)) {
        show_status("The image cannot be read: " + reason + ".", "Hit a key...");
        read_key();
        return 0;
    }
    const std::vector<int> codes = show_ranking(image, "image");
    beep();
    Pick pick = Pick::back;
    return pick_candidate(codes, false, pick);
}

// The ids of a track: a run as first-last, others one by one.
std::string id_list(const std::vector<uint8_t>& ids) {
    bool run = !ids.empty();
    for (size_t i = 1; i < ids.size(); ++i) run = run && ids[i] == ids[i - 1] + 1;
    if (run && ids.size() > 2) return std::to_string(ids.front()) + "-" + std::to_string(ids.back());
    std::string out;
    for (uint8_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

std::string encoding_of(uint8_t modes) {
    bool fm = modes & (model_mode_bit(0, true) | model_mode_bit(1, true) | model_mode_bit(2, true));
    bool mfm = modes & (model_mode_bit(0, false) | model_mode_bit(1, false) | model_mode_bit(2, false));
    return fm && mfm ? "FM and MFM" : fm ? "FM" : mfm ? "MFM" : "no sector";
}

// What a flux capture showed of each track: a plain line a track; on the screen, the totals
// on the row under the candidates (there is no room for more).
void show_capture() {
    DisketteService* service = diskette_service();
    if (!service) return;
    unsigned tracks = 0, decoded = 0, revolutions = 0;
    std::string encodings;
    for (const TrackLayout& t : service->recorded_layout()) {
        if (t.revolutions == 0) continue;
        ++tracks;
        decoded += t.revolutions_decoded > 0;
        revolutions = std::max<unsigned>(revolutions, t.revolutions);
        std::string encoding = encoding_of(t.modes);
        if (!t.ids.empty() && encodings.find(encoding) == std::string::npos)
            encodings += (encodings.empty() ? "" : ", ") + encoding;
        if (full_screen()) continue;
        char where[32];
        std::snprintf(where, sizeof where, "Track %02u.%u: ", t.cylinder, t.head);
        if (t.ids.empty()) {
            print_line(where + std::string("no sector in ") + std::to_string(t.revolutions) + " revolutions");
            continue;
        }
        std::string sizes;
        for (uint8_t code : t.size_codes) {
            std::string size = std::to_string(128u << code);
            if (sizes.find(size) == std::string::npos) sizes += (sizes.empty() ? "" : "/") + size;
        }
        // FM carries half the data of MFM at the same clock.
        unsigned rate = encoding == "FM" ? t.data_rate / 2u : t.data_rate;
        char line[160];
        std::snprintf(line, sizeof line, "%u kbit/s %s, %zu sectors of %s bytes (ids %s), %u of %u revolutions decoded",
                      rate, encoding.c_str(), t.ids.size(), sizes.c_str(), id_list(t.ids).c_str(),
                      t.revolutions_decoded, t.revolutions);
        print_line(where + std::string(line));
    }
    if (tracks == 0 || !full_screen()) return;
    char line[96];
    std::snprintf(line, sizeof line, "Flux capture: %u tracks, %u decoded (%s), %u revolutions", tracks, decoded,
                  encodings.empty() ? "no sector" : encodings.c_str(), revolutions);
    std::string text = line;
    if (text.size() > 76) text.resize(76);
    put_text(3, 16, text);
}

}  // namespace

void list_candidates(int t, const char* code, int column, int row) {
    for (int k = 1; k <= table_count(t); ++k) {
        const FormatDefinition& e = catalogue_row(t, k);
        if (e.description && std::strncmp(e.description, code, 7) == 0) put_text(column, row++, e.name);
    }
}

int analyse_floppy() {
    // An image given with /F: a container is measured as the floppy it stands for; a plain
    // one holds no geometry to measure. Either gets the entries that fit it, as flox
    // --identify ranks them.
    if (run_state.image_mode && !run_state.image_name.empty() && !use_container_image())
        return choose_image_candidate(run_state.image_name);
    if (run_state.drive == 255) ask_drive("Put the floppy in the drive.");
    if (run_state.image_mode || run_state.drive > 1) return 0;
    uint8_t drive = run_state.drive;
    prepare_drive();
    int drive_type = probe_drive_type(drive);
    install_parameter_table();
    // Before the measure, which ends the run when the disk has no geometry of one kind.
    if (!full_screen()) show_capture();
    std::string code = measure_floppy(drive, drive_type);

    // A container is ranked; a floppy gets the entries of its measured code, as reading it
    // all to rank it would take minutes.
    std::vector<int> codes;
    if (!run_state.container_name.empty()) {
        ProbeImage image;
        std::string reason;
        const std::string container = run_state.container_name;
        if (load_probe_image(container, image, reason)) codes = show_ranking(image, code);
    } else if (drive_type == 5) {
        show_candidates(code, 0, 1);
    } else {
        show_candidates(code, 2, 3);
    }
    if (full_screen()) show_capture();

    beep();
    Pick pick = Pick::back;
    if (int chosen = pick_candidate(codes, true, pick)) return chosen;
    if (pick == Pick::dump) {
        fill_parameter_table();
        dump_tracks_to_file(disk_geometry, run_state.files_made);
        exit_program(0);
    }
    return 0;
}
