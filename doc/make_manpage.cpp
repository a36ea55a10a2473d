// Writes the manual page: the template with the five catalogue tables put in, so that the
// page lists exactly the entries this build carries.
// usage: make_manpage TEMPLATE OUTPUT RELEASE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/cp437.h"
#include "readers/catalogue.h"

namespace {

// Text for a troff text line: backslashes escaped, and a leading period or apostrophe
// (a request) neutralised.
std::string troff_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// " Table #1 - 5,25" - 96 tpi ↓" without the frame arrows and the blanks around.
std::string table_heading(const char* title) {
    std::string kept;
    for (const char* p = title; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F) kept += static_cast<char>(c);
    }
    size_t first = kept.find_first_not_of(' ');
    size_t last = kept.find_last_not_of(' ');
    return first == std::string::npos ? "" : kept.substr(first, last - first + 1);
}

std::string formats() {
    std::ostringstream out;
    for (int t = 0; t < TABLE_COUNT; ++t) {
        out << ".SS " << troff_text(table_heading(TABLE_TITLES[t])) << '\n';
        for (int k = 1; k <= table_count(t); ++k) {
            const FormatDefinition& e = catalogue_row(t, k);
            if (!e.read) continue;
            char code[8];
            std::snprintf(code, sizeof code, "%d%02d", t + 1, k);
            out << ".TP\n.B " << code << '\n'
                << troff_text(cp437_to_utf8(e.name)) << " \\(em " << troff_text(cp437_to_utf8(e.description))
                << '\n';
        }
    }
    return out.str();
}

// The notes the catalogue's rows give (troff already), in catalogue order.
std::string format_notes() {
    std::string notes;
    for (int t = 0; t < TABLE_COUNT; ++t)
        for (int k = 1; k <= table_count(t); ++k)
            if (const char* note = catalogue_row(t, k).notes) notes += note;
    return notes;
}

void replace(std::string& text, const std::string& marker, const std::string& with) {
    for (size_t at; (at = text.find(marker)) != std::string::npos;) text.replace(at, marker.size(), with);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_manpage TEMPLATE OUTPUT RELEASE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "make_manpage: cannot read " << argv[1] << '\n';
        return 1;
    }
    std::stringstream page;
    page << in.rdbuf();
    std::string text = page.str();
    replace(text, "@FLOX_RELEASE@", argv[3]);
    // The formats list ends with a newline of its own; the marker's line keeps one.
    std::string list = formats();
    list.pop_back();
    replace(text, "@FLOX_FORMATS@", list);
    std::string notes = format_notes();
    if (!notes.empty()) notes.pop_back();
    replace(text, "@FLOX_FORMAT_NOTES@", notes);
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    return out ? 0 : 1;
}
