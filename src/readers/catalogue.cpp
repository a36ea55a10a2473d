/*
 * Merges the rows of the reader files into one index of five tables and answers look-ups on it.
 * The first look-up builds the index by calling each function in FILES; later ones share that
 * result. Look-ups by table and entry go through catalogue_row, which gives an empty row for a gap
 * or a number out of range, and format_of turns a code into such a look-up. image_geometries needs
 * no index: it works on the row it is handed.
 */
#include "readers/catalogue.h"

#include <algorithm>
#include <array>
#include <cstring>

// Each reader's file gives its rows; adding a format is its row there (and its file here).
FormatRows alcatel_formats();
FormatRows atari_apricot_formats();
FormatRows backup_formats();
FormatRows bull_ttx_formats();
FormatRows canon_formats();
FormatRows compugraphic_formats();
FormatRows cpm_formats();
FormatRows ctm_formats();
FormatRows ctos_formats();
FormatRows dec_rx33_formats();
FormatRows ericsson_formats();
FormatRows finalyze_formats();
FormatRows gcos6_formats();
FormatRows hp_formats();
FormatRows ibm36_formats();
FormatRows in2_formats();
FormatRows japy_formats();
FormatRows linotron_formats();
FormatRows micromega_formats();
FormatRows mos_formats();
FormatRows msdos_formats();
FormatRows nec_formats();
FormatRows olivetti_et_formats();
FormatRows olivetti_etv_formats();
FormatRows olympia_st_formats();
FormatRows panasonic_brother_formats();
FormatRows philips_formats();
FormatRows pick_formats();
FormatRows prologue_formats();
FormatRows rank_6045_formats();
FormatRows rank_6085_formats();
FormatRows rank_850_formats();
FormatRows raw_copy_formats();
FormatRows sagem_formats();
FormatRows sd380_formats();
FormatRows sej_formats();
FormatRows silver_reed_formats();
FormatRows smo_formats();
FormatRows tanaka_formats();
FormatRows tandy_formats();
FormatRows tar_formats();
FormatRows textor_formats();
FormatRows to97_formats();
FormatRows triumph_adler_formats();
FormatRows visiotexte_formats();
FormatRows walther_formats();
FormatRows wang_formats();

namespace {

using RowsOfFile = FormatRows (*)();
// A function declared above but not listed here still compiles, and its rows never reach the
// index. When two rows have the same code, the one from the later function replaces the earlier.
constexpr RowsOfFile FILES[] = {
    alcatel_formats,
    atari_apricot_formats,
    backup_formats,
    bull_ttx_formats,
    canon_formats,
    compugraphic_formats,
    cpm_formats,
    ctm_formats,
    ctos_formats,
    dec_rx33_formats,
    ericsson_formats,
    finalyze_formats,
    gcos6_formats,
    hp_formats,
    ibm36_formats,
    in2_formats,
    japy_formats,
    linotron_formats,
    micromega_formats,
    mos_formats,
    msdos_formats,
    nec_formats,
    olivetti_et_formats,
    olivetti_etv_formats,
    olympia_st_formats,
    panasonic_brother_formats,
    philips_formats,
    pick_formats,
    prologue_formats,
    rank_6045_formats,
    rank_6085_formats,
    rank_850_formats,
    raw_copy_formats,
    sagem_formats,
    sd380_formats,
    sej_formats,
    silver_reed_formats,
    smo_formats,
    tanaka_formats,
    tandy_formats,
    tar_formats,
    textor_formats,
    to97_formats,
    triumph_adler_formats,
    visiotexte_formats,
    walther_formats,
    wang_formats,
};

// Each table's rows by entry number; a table is as long as its highest entry.
struct Index {
    // Slot 0 of each table stays null, since entries count from 1; code % 100 is at most 99, so
    // 100 slots are enough.
    std::array<std::array<const FormatDefinition*, 100>, TABLE_COUNT> rows{};
    std::array<int16_t, TABLE_COUNT> count{};
};

Index build_index() {
    Index index;
    for (RowsOfFile rows : FILES)
        for (const FormatDefinition& row : rows()) {
            // Code 516 gives t = 4 and k = 16. Codes below 100, from 600 up or ending in 00 have
            // no place and are passed over.
            const int t = row.code / 100 - 1, k = row.code % 100;
            if (t < 0 || t >= TABLE_COUNT || k < 1) continue;
            // The index keeps the row's address, so the rows must live as long as the program, as
            // static arrays do.
            index.rows[t][k] = &row;
            if (k > index.count[t]) index.count[t] = static_cast<int16_t>(k);
        }
    return index;
}

const Index& index() {
    static const Index built = build_index();
    return built;
}

}  // namespace

const char* const TABLE_TITLES[TABLE_COUNT] = {
    " Table #1 - 5,25\" - 96 tpi \x19",
    " Table #2 - 5,25\" - 48 tpi \x17",
    " Table #3 - 3,5\" - 135 tpi \x17",
    " Table #4 - 3,5\" - 40 trks \x17",
    " Table #5 - Diverse others \x18",
};

int16_t table_count(int t) { return t >= 0 && t < TABLE_COUNT ? index().count[t] : 0; }

const FormatDefinition& catalogue_row(int t, int k) {
    static const FormatDefinition empty{};
    if (t < 0 || t >= TABLE_COUNT || k < 1 || k > table_count(t)) return empty;
    const FormatDefinition* row = index().rows[t][k];
    // A gap below the table's highest entry is a null pointer here.
    return row ? *row : empty;
}

std::vector<std::string> image_geometries(const FormatDefinition& format) {
    std::vector<std::string> codes;
    if (format.geometry_from_disk) return codes;
    for (GeometryCode g : format.geometries)
        if (g) codes.emplace_back(g);
    // Without listed geometries, the first seven characters of the description serve if all are
    // digits: "2401161 - 5,25..." gives 2401161. Rewording a description must therefore keep that
    // prefix.
    if (codes.empty() && format.description) {
        const std::string code(format.description, std::min<size_t>(7, std::strlen(format.description)));
        if (code.size() == 7 && code.find_first_not_of("0123456789") == std::string::npos) codes.push_back(code);
    }
    return codes;
}

const FormatDefinition* format_of(int code) {
    const FormatDefinition& row = catalogue_row(code / 100 - 1, code % 100);
    // A row without a read function counts as no format.
    return row.read ? &row : nullptr;
}
