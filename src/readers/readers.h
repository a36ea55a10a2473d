// The reader routines that catalogue entries run: one per foreign system or family.
#pragma once

// MS-DOS floppies
void read_msdos_180();
void read_msdos_360();
void read_msdos_720();
void read_msdos_1200();
void read_msdos_1440();

// Raw copies of disks
void read_raw_360();
void read_raw_800();
void read_raw_1200();
void read_raw_720();
void read_raw_1440();
// The copy with the geometry the floppy analysis measured (its D key).
void dump_tracks_to_file();

// MS-DOS backup sets
void read_backup();

// Unix tar volumes
void read_tar_800();
void read_tar_1200();
void read_tar_720();
void read_tar_1440();

// Textor containers
void read_textor();

// Canon
void read_canon_ap89();
void read_canon_ap4100();
void read_canon_ap150();
void read_canon_ap81();
void read_canwriter();
void read_canon_apxxx();

// Atari and Apricot
void read_atari();
void read_apricot_double_sided();
void read_apricot_single_sided();

// CP/M family
void read_amstrad_pcw();
void read_epson_px8();
void read_epson_qx10();
void read_logystem();
void read_micral_9050();
void read_itt30();
void read_olympia_etx96();
void read_olympia_etx2();
void read_micral_90();

// IBM System/36
void read_ibm36_128();
void read_ibm36_256();
void read_ibm36_512();
void read_ibm36_1024();

// HP
void read_hp150();
void read_hp9122_770();
void read_hp9122_616();
void read_hp9130();

// Olympia ST family
void read_olympia_st();
void read_olympia_emi();

// NEC 1.2 MB
void read_nec();

// Pick
void read_pick_1200();
void read_pick_1440();

// Bull TTX, VisioTexte, Philips and VideoWriter, SD 380/385, SEJ, Silver Reed, Tanaka,
// Tandy, Thomson TO97 and Walther
void read_ttx35();
void read_ttx80();
void read_visiotexte_dsdd();
void read_visiotexte_sssd();
void read_philips_5020();
void read_videowriter();
void read_sd380();
void read_sej();
void read_silver_reed();
void read_tanaka();
void read_tandy();
void read_to97();
void read_walther();

// Ericsson, Alcatel, Compugraphic and Linotron
void read_ericsson();
void read_alcatel_mail();
void read_alcatel_7400();
void read_compugraphic();
void read_linotron();

// IN2, MOS, Japy and Micromega
void read_in2();
void read_mos_144();
void read_mos_12();
void read_mos_40();
void read_japy_61();
void read_japy_top62();
void read_micromega();

// Olivetti ET and ETS (documents of two streams) and ETV/WP (CP/M-like directories)
void read_olivetti_et();
void read_etv300();
void read_etv25();
void read_wp1();
void read_cwp1();
// CTOS, Triumph-Adler and Wang
void read_ctos_525();
void read_ctos_144();
void read_bsm100();
void read_se510();
void read_st2();
void read_wang_ois();
void read_wang_woa();
// Finalyze, Panasonic, Bull GCOS6, Brother EM2000, CTM and DEC RX33
void read_finalyze();
void read_panasonic_kw1000();
void read_panasonic_w1030();
void read_gcos6();
void read_brother_em2000();
void read_ctm();
void read_dec_rx33();
// Rank Xerox and Xerox Piano
void read_rank_850();
void read_rank_6045();
void read_xerox_piano();
void read_rank_6085_525();
void read_rank_6085_35();
void read_rank_6030();
void read_rank_640();

// Prologue
void read_prologue_640();
void read_prologue_1200();
void read_prologue_1440();

// SMO
void read_smo_mf4();
void read_smo_mf2();
void read_smo_wordplex();

// SAGEM
void read_sagem_quadrige();
void read_sagem_ttx2000();
