/*
 * Passes what the layers say or ask to the one installed Reporter, so install_reporter must come
 * before the first such call. Line prompts, key reads, the write-error question and the damage
 * list first raise a counter that outlives the run; user_answers returns it, so a cache can tell
 * whether the user was asked something since it was filled. fatal_error and write_failed work
 * without a reporter.
 */
#include "core/report.h"

#include "core/process_state.h"
#include "core/run_state.h"

namespace {
// An alias, not a copy: installing through it changes core_process, which a fresh run leaves
// alone.
Reporter*& installed = core_process.reporter;
}

const char FILE_NAME_CHARACTERS[] =
    "\"!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\^_`abcdefghijklmnopqrstuvwxyz{}~";
// The blank after \x15 also ends the hex escape: a hex digit placed there would be read as part of
// it.
const char PATH_CHARACTERS[] =
    "\x15 ,.;/\"!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\^_`abcdefghijklmnopqrstuvwxyz{}~";

void install_reporter(Reporter* reporter) { installed = reporter; }

Reporter& reporter() {
    // Nothing can be said before the shell has installed its reporter: a fault of start-up.
    if (!installed) throw FatalError{"No reporter installed."};
    return *installed;
}

void show_status(const char* text, const char* second) { reporter().status(text, second); }
// A null text becomes an empty message, since a std::string cannot be built from null.
void fatal_error(const char* text) { throw FatalError{text ? text : ""}; }
void beep() { reporter().beep(); }
void open_work_window(const char* title, const char* subtitle, const char* third) {
    reporter().open_work_window(title, subtitle, third);
}
void close_work_window() { reporter().close_work_window(); }
void show_disk_name(const char* label, const char* name) { reporter().show_disk_name(label, name); }
void show_output_name(const std::string& name, int number) { reporter().show_output_name(name, number); }
namespace {
uint32_t& answers = core_process.answers;
}  // namespace

uint32_t user_answers() { return answers; }

int edit_line(const char* prompt, std::string& buffer, int width, const char* allowed) {
    // Raised before the prompt, so a cancelled line or one left by an exception counts too.
    ++answers;
    return reporter().edit_line(prompt, buffer, width, allowed);
}
bool ask_source_name(std::string& name) {
    if (edit_line("Fichier d'origine      : ", name, 79, PATH_CHARACTERS) == 0) return false;
    // Kept as typed ("A:..." names a file on the floppy): a relative name is resolved where
    // the file is opened, as every input name is.
    return true;
}
int read_key() {
    ++answers;
    return reporter().read_key();
}
void print_line(std::string_view text) { reporter().print_line(text); }
bool report_write_error(const std::string& name, int error) {
    ++answers;
    return reporter().report_write_error(name, error);
}
bool write_failed() { return run_state.write_error != 0; }
int show_damage_report(const std::vector<std::string>& lines, const std::string& note, const std::string& report) {
    ++answers;
    return reporter().show_damage_report(lines, note, report);
}
void poll_break() { reporter().poll_break(); }
bool reports_closed_files() { return reporter().wants_closed_files(); }
void report_output_closed(const std::string& name, uint64_t size) { reporter().output_closed(name, size); }
