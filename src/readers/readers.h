// The reader routines that catalogue entries run: one per foreign system or family.
#pragma once

struct ReaderContext;

// MS-DOS floppies
void read_msdos_180(ReaderContext& context);
void read_msdos_360(ReaderContext& context);
void read_msdos_720(ReaderContext& context);
void read_msdos_1200(ReaderContext& context);
void read_msdos_1440(ReaderContext& context);

// Raw copies of disks
void read_raw_360(ReaderContext& context);
void read_raw_800(ReaderContext& context);
void read_raw_1200(ReaderContext& context);
void read_raw_720(ReaderContext& context);
void read_raw_1440(ReaderContext& context);
// The copy with the geometry the floppy analysis measured (its D key).
void dump_tracks_to_file();

// MS-DOS backup sets
void read_backup(ReaderContext& context);

// Unix tar volumes
void read_tar_800(ReaderContext& context);
void read_tar_1200(ReaderContext& context);
void read_tar_720(ReaderContext& context);
void read_tar_1440(ReaderContext& context);

// Textor containers
void read_textor(ReaderContext& context);

// Canon
void read_canon_ap89(ReaderContext& context);
void read_canon_ap4100(ReaderContext& context);
void read_canon_ap150(ReaderContext& context);
void read_canon_ap81(ReaderContext& context);
void read_canwriter(ReaderContext& context);
void read_canon_apxxx(ReaderContext& context);

// Atari and Apricot
void read_atari(ReaderContext& context);
void read_apricot_double_sided(ReaderContext& context);
void read_apricot_single_sided(ReaderContext& context);

// CP/M family
void read_amstrad_pcw(ReaderContext& context);
void read_epson_px8(ReaderContext& context);
void read_epson_qx10(ReaderContext& context);
void read_logystem(ReaderContext& context);
void read_micral_9050(ReaderContext& context);
void read_itt30(ReaderContext& context);
void read_olympia_etx96(ReaderContext& context);
void read_olympia_etx2(ReaderContext& context);
void read_micral_90(ReaderContext& context);

// IBM System/36
void read_ibm36_128(ReaderContext& context);
void read_ibm36_256(ReaderContext& context);
void read_ibm36_512(ReaderContext& context);
void read_ibm36_1024(ReaderContext& context);

// HP
void read_hp150(ReaderContext& context);
void read_hp9122_770(ReaderContext& context);
void read_hp9122_616(ReaderContext& context);
void read_hp9130(ReaderContext& context);

// Olympia ST family
void read_olympia_st(ReaderContext& context);
void read_olympia_emi(ReaderContext& context);

// NEC 1.2 MB
void read_nec(ReaderContext& context);

// Pick
void read_pick_1200(ReaderContext& context);
void read_pick_1440(ReaderContext& context);

// Bull TTX, VisioTexte, Philips and VideoWriter, SD 380/385, SEJ, Silver Reed, Tanaka,
// Tandy, Thomson TO97 and Walther
void read_ttx35(ReaderContext& context);
void read_ttx80(ReaderContext& context);
void read_visiotexte_dsdd(ReaderContext& context);
void read_visiotexte_sssd(ReaderContext& context);
void read_philips_5020(ReaderContext& context);
void read_videowriter(ReaderContext& context);
void read_sd380(ReaderContext& context);
void read_sej(ReaderContext& context);
void read_silver_reed(ReaderContext& context);
void read_tanaka(ReaderContext& context);
void read_tandy(ReaderContext& context);
void read_to97(ReaderContext& context);
void read_walther(ReaderContext& context);

// Ericsson, Alcatel, Compugraphic and Linotron
void read_ericsson(ReaderContext& context);
void read_alcatel_mail(ReaderContext& context);
void read_alcatel_7400(ReaderContext& context);
void read_compugraphic(ReaderContext& context);
void read_linotron(ReaderContext& context);

// IN2, MOS, Japy and Micromega
void read_in2(ReaderContext& context);
void read_mos_144(ReaderContext& context);
void read_mos_12(ReaderContext& context);
void read_mos_40(ReaderContext& context);
void read_japy_61(ReaderContext& context);
void read_japy_top62(ReaderContext& context);
void read_micromega(ReaderContext& context);

// Olivetti ET and ETS (documents of two streams) and ETV/WP (CP/M-like directories)
void read_olivetti_et(ReaderContext& context);
void read_etv300(ReaderContext& context);
void read_etv25(ReaderContext& context);
void read_wp1(ReaderContext& context);
void read_cwp1(ReaderContext& context);
// CTOS, Triumph-Adler and Wang
void read_ctos_525(ReaderContext& context);
void read_ctos_144(ReaderContext& context);
void read_bsm100(ReaderContext& context);
void read_se510(ReaderContext& context);
void read_st2(ReaderContext& context);
void read_wang_ois(ReaderContext& context);
void read_wang_woa(ReaderContext& context);
// Finalyze, Panasonic, Bull GCOS6, Brother EM2000, CTM and DEC RX33
void read_finalyze(ReaderContext& context);
void read_panasonic_kw1000(ReaderContext& context);
void read_panasonic_w1030(ReaderContext& context);
void read_gcos6(ReaderContext& context);
void read_brother_em2000(ReaderContext& context);
void read_ctm(ReaderContext& context);
void read_dec_rx33(ReaderContext& context);
// Rank Xerox and Xerox Piano
void read_rank_850(ReaderContext& context);
void read_rank_6045(ReaderContext& context);
void read_xerox_piano(ReaderContext& context);
void read_rank_6085_525(ReaderContext& context);
void read_rank_6085_35(ReaderContext& context);
void read_rank_6030(ReaderContext& context);
void read_rank_640(ReaderContext& context);

// Prologue
void read_prologue_640(ReaderContext& context);
void read_prologue_1200(ReaderContext& context);
void read_prologue_1440(ReaderContext& context);

// SMO
void read_smo_mf4(ReaderContext& context);
void read_smo_mf2(ReaderContext& context);
void read_smo_wordplex(ReaderContext& context);

// SAGEM
void read_sagem_quadrige(ReaderContext& context);
void read_sagem_ttx2000(ReaderContext& context);
