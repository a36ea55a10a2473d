#include "shell/messages.h"

#include <cstring>
#include <iostream>

#include "platform/cp437.h"
#include "shell/run_state.h"

namespace {

std::istream* input_stream = &std::cin;
std::ostream* output_stream = &std::cout;

}  // namespace

const char FILE_NAME_CHARACTERS[] =
    "\"!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\^_`abcdefghijklmnopqrstuvwxyz{}~";
const char PATH_CHARACTERS[] =
    "\x15 ,.;/\"!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ\\^_`abcdefghijklmnopqrstuvwxyz{}~";

void set_plain_streams(std::istream* in, std::ostream* out) {
    input_stream = in ? in : &std::cin;
    output_stream = out ? out : &std::cout;
}

std::istream& plain_input() { return *input_stream; }
std::ostream& plain_output() { return *output_stream; }

bool read_input_line(std::string& line) {
    plain_output().flush();
    if (!std::getline(*input_stream, line)) {
        line.clear();
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void print_line(std::string_view text) { plain_output() << cp437_to_utf8(text) << '\n'; }

void show_status(const char* text, const char* second) {
    if (text) print_line(text);
    if (second) print_line(second);
}

void fatal_error(const char* text) {
    show_status(text, "Hit a key...");
    read_key();
    exit_program(1);
}

void beep() {}

void open_work_window(const char* title, const char* subtitle, const char* third) {
    if (subtitle) {
        print_line(title ? title : "");
        print_line(subtitle);
    }
    print_line(third ? third : "");
}

void close_work_window() {}

void show_disk_name(const char* label, const char* name) {
    print_line(label ? label : "");
    print_line(name ? name : "");
}

void show_output_name(const std::string& name, int number) {
    char digits[4] = {static_cast<char>('0' + number / 100 % 10), static_cast<char>('0' + number / 10 % 10),
                      static_cast<char>('0' + number % 10), 0};
    std::string line = digits;
    line += " : ";
    line += name;
    print_line(line);
}

int edit_line(const char* prompt, std::string& buffer, int width, const char* allowed) {
    (void)allowed;
    if (prompt) plain_output() << cp437_to_utf8(prompt);
    std::string line;
    if (!read_input_line(line)) {
        plain_output() << '\n';
        buffer.clear();
        return 0;
    }
    int text_width = width - (prompt ? static_cast<int>(std::strlen(prompt)) : 0);
    if (text_width < 0) text_width = 0;
    if (static_cast<int>(line.size()) > text_width) line.resize(static_cast<size_t>(text_width));
    buffer = line;
    return 1;
}

int read_key() {
    std::string line;
    if (!read_input_line(line)) return 27;
    if (line.empty()) return 13;
    return static_cast<uint8_t>(line[0]);
}

bool report_write_error(const std::string& name, int error) {
    print_line("Disk error (0 : Back to DOS, 1 : Retry, 2 : Back to program) ?");
    std::string answer;
    bool have = read_input_line(answer);
    if (have && !answer.empty() && answer[0] == '1') return true;
    run_state.write_error = 1;
    print_line("Writing error on " + name + ": " + std::strerror(error));
    if (have && !answer.empty() && answer[0] == '0') exit_program(1);
    return false;
}

bool write_failed() { return run_state.write_error != 0; }

void show_damage_report(const std::vector<std::string>& lines) {
    for (const auto& line : lines) print_line(line);
}

void poll_break() {}
