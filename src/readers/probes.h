// The probes of the readers: each looks at an unknown image where its reader would, and
// says how much of its format it finds there (see disk/probe.h). A reader's probe sits
// beside its code; the identification lists them by reader.
#pragma once

#include "disk/probe.h"

// MS-DOS floppies
Evidence probe_msdos_180(const ProbeImage& image);
Evidence probe_msdos_360(const ProbeImage& image);
Evidence probe_msdos_720(const ProbeImage& image);
Evidence probe_msdos_1200(const ProbeImage& image);
Evidence probe_msdos_1440(const ProbeImage& image);

// Unix tar volumes (one probe for the four entries)
Evidence probe_tar(const ProbeImage& image);

// Atari and Apricot
Evidence probe_atari(const ProbeImage& image);
Evidence probe_apricot_double_sided(const ProbeImage& image);
Evidence probe_apricot_single_sided(const ProbeImage& image);

// CP/M family
Evidence probe_amstrad_pcw(const ProbeImage& image);
Evidence probe_epson_px8(const ProbeImage& image);
Evidence probe_epson_qx10(const ProbeImage& image);
Evidence probe_logystem(const ProbeImage& image);
Evidence probe_micral_9050(const ProbeImage& image);
Evidence probe_micral_90(const ProbeImage& image);
Evidence probe_itt30(const ProbeImage& image);
Evidence probe_olympia_etx96(const ProbeImage& image);
Evidence probe_olympia_etx2(const ProbeImage& image);

// IBM System/36
Evidence probe_ibm36_128(const ProbeImage& image);
Evidence probe_ibm36_256(const ProbeImage& image);
Evidence probe_ibm36_512(const ProbeImage& image);
Evidence probe_ibm36_1024(const ProbeImage& image);

// HP
Evidence probe_hp150(const ProbeImage& image);
Evidence probe_hp9122_770(const ProbeImage& image);
Evidence probe_hp9122_616(const ProbeImage& image);
Evidence probe_hp9130(const ProbeImage& image);

// NEC 1.2 MB
Evidence probe_nec(const ProbeImage& image);

// Pick (one probe for both entries)
Evidence probe_pick(const ProbeImage& image);

// Olympia ST family and Brother Viewtxt
Evidence probe_olympia_st(const ProbeImage& image);

// Canon
Evidence probe_canon_ap81(const ProbeImage& image);
Evidence probe_canwriter(const ProbeImage& image);
Evidence probe_textor(const ProbeImage& image);

// MS-DOS backup sets
Evidence probe_backup(const ProbeImage& image);

// Tandy
Evidence probe_tandy(const ProbeImage& image);

// Alcatel Mail and Linotron 202 (CP/M-style directories)
Evidence probe_alcatel_mail(const ProbeImage& image);
Evidence probe_linotron(const ProbeImage& image);

// Office and typesetting systems

// What a table of entries says, valid ones counted against the others: all valid, the
// format's structure; more valid than not (a damaged disk), less; else nothing. what names
// the valid entries.
inline Evidence entries_evidence(int valid, int invalid, const std::string& what) {
    if (valid == 0 || valid <= invalid) return {};
    if (invalid == 0) return {PROBE_STRUCTURE, what};
    return {PROBE_STRUCTURE - 2 * PROBE_HINT, what + " and " + std::to_string(invalid) + " damaged"};
}
// "3 files", "1 file"
inline std::string counted(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

Evidence probe_ttx35(const ProbeImage& image);
Evidence probe_ttx80(const ProbeImage& image);
Evidence probe_visiotexte_dsdd(const ProbeImage& image);
Evidence probe_visiotexte_sssd(const ProbeImage& image);
Evidence probe_philips_5020(const ProbeImage& image);
Evidence probe_videowriter(const ProbeImage& image);
Evidence probe_sd380(const ProbeImage& image);
Evidence probe_sej(const ProbeImage& image);
Evidence probe_silver_reed(const ProbeImage& image);
Evidence probe_tanaka(const ProbeImage& image);
Evidence probe_to97(const ProbeImage& image);
Evidence probe_walther(const ProbeImage& image);
Evidence probe_ericsson(const ProbeImage& image);
Evidence probe_alcatel_7400(const ProbeImage& image);
Evidence probe_compugraphic(const ProbeImage& image);
Evidence probe_in2(const ProbeImage& image);
Evidence probe_mos_144(const ProbeImage& image);
Evidence probe_mos_12(const ProbeImage& image);
Evidence probe_mos_40(const ProbeImage& image);
Evidence probe_japy_61(const ProbeImage& image);
Evidence probe_japy_top62(const ProbeImage& image);
Evidence probe_micromega(const ProbeImage& image);

// Word processors with FAT disks at fixed places, and CP/M-style rows (Olivetti, Triumph-Adler)
Evidence probe_panasonic_w1030(const ProbeImage& image);
Evidence probe_panasonic_kw1000(const ProbeImage& image);
Evidence probe_brother_em2000(const ProbeImage& image);
Evidence probe_rank_6045(const ProbeImage& image);
Evidence probe_xerox_piano(const ProbeImage& image);
Evidence probe_etv25(const ProbeImage& image);
Evidence probe_wp1(const ProbeImage& image);
Evidence probe_se510(const ProbeImage& image);
Evidence probe_st2(const ProbeImage& image);

// CTM, GCOS6, Finalyze, SMO and Prologue
Evidence probe_ctm(const ProbeImage& image);
Evidence probe_gcos6(const ProbeImage& image);
Evidence probe_finalyze(const ProbeImage& image);
Evidence probe_smo_mf4(const ProbeImage& image);
Evidence probe_smo_mf2(const ProbeImage& image);
Evidence probe_smo_wordplex(const ProbeImage& image);
Evidence probe_prologue_640(const ProbeImage& image);
Evidence probe_prologue_1200(const ProbeImage& image);
Evidence probe_prologue_1440(const ProbeImage& image);

// CTOS, BSM100, Wang, Olivetti ET and the ETV 300 and CWP1 in their own sector order
Evidence probe_etv300(const ProbeImage& image);
Evidence probe_cwp1(const ProbeImage& image);
Evidence probe_bsm100(const ProbeImage& image);
Evidence probe_ctos_525(const ProbeImage& image);
Evidence probe_ctos_144(const ProbeImage& image);
Evidence probe_wang_ois(const ProbeImage& image);
Evidence probe_wang_woa(const ProbeImage& image);
Evidence probe_olivetti_et(const ProbeImage& image);
// Rank Xerox and SAGEM
Evidence probe_rank_850(const ProbeImage& image);
Evidence probe_rank_6085_525(const ProbeImage& image);
Evidence probe_rank_6085_35(const ProbeImage& image);
Evidence probe_rank_6030(const ProbeImage& image);
Evidence probe_rank_640(const ProbeImage& image);
Evidence probe_sagem_quadrige(const ProbeImage& image);
Evidence probe_sagem_ttx2000(const ProbeImage& image);
