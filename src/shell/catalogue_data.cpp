// The built-in catalogue: one row per format, in menu order.
#include "core/catalogue.h"

#include "readers/readers.h"

namespace {

// Table 1: 5,25-inch drives, 96 tpi.
FormatEntry table_1[] = {
    {},
    // name                      description                                                                     ext     reader               saved forced gap
    {"QUESTAR 400 (CTOS)",       "2771161 - 5,25\" floppy disk under CTOS op. system.",                          "CTS",  read_ctos_525,       0, 0x55, 0x10},  // 1/1
    {"Burroughs (CTOS)",         "2771161 - 5,25\" floppy disk under CTOS (or BTOS).",                           "CTS",  read_ctos_525,       0, 0x55, 0x10},  // 1/2
    {"Philips 5020/40",          "1801161 - 5,25\" floppy disk, SF, dedicated text processor.",                  "PHI",  read_philips_5020,   0, 0x55, 0   },  // 1/3
    {"Bull Ttx 35",              "2771161 - 5,25\" floppy disk",                                                 "TTX",  read_ttx35,          0, 0,    0   },  // 1/4
    {"Bull Micral 90",           "2761161 - 5,25\" floppy disk",                                                 "WST",  read_micral_90,      0, 0x55, 0   },  // 1/5
    {"Bull Micral 9050",         "2801161 - 5,25\" floppy disk under CP/M, capacity 600 KB.",                    "WST",  read_micral_9050,    0, 0x55, 0   },  // 1/6
    {"SEJ",                      "2801092 - 5,25\" floppy disk, Jacquard ??",                                    "",     read_sej,            0, 0,    0   },  // 1/7
    {"Prologue 1,2 Mo",          "2801152 - 5,25\" floppy disk, 1,2 MB, under Prologue",                         "",     read_prologue_1200,  0, 0,    0   },  // 1/8
    {"Prologue 650 Ko",          "2801161 - 5,25\" floppy disk 650 Ko sous Prologue",                            "",     read_prologue_640,   0, 0x55, 0   },  // 1/9
    {"Microm\x82" "ga",          "2800053 - 5,25\" floppy disk Thomson/Alcatel/Fortune",                         "",     read_micromega,      0, 0,    0   },  // 1/10
    {"IN2",                      "2770152 - 5,25\" IN2 floppy disk (Text processor TEXTE2).",                    "IN2",  read_in2,            0, 0,    0   },  // 1/11
    {"Pick sur 1,2 Mo",          "2801152 - 5,25\" floppy disks (1.2 MB).",                                      "PCK",  read_pick_1200,      0, 0,    0   },  // 1/12
    {"DEC RX 33",                "2801152 - 5,25\" DEC RX 33 floppy disks.",                                     "",     read_dec_rx33,       0, 0,    0   },  // 1/13
    {"HP 9130 A",                "2800161 - 5,25\" floppy disks for HP 86B computer.",                           "",     read_hp9130,         0, 0,    0   },  // 1/14
    {"Olivetti ETS 2010S",       "2800102 - 5,25\", 80 tr. floppy disks (see also table 2 for the ETS 2010).",   "OLI",  read_olivetti_et,    0, 0,    0   },  // 1/15
    {"CTM Alcatel",              "2800083 - ",                                                                   "CTM",  read_ctm,            0, 0,    0   },  // 1/16
    {"SMO M-France 4",           "2801161 - 5,25\" floppy disk, 96 tpi with index, see also next table.",        "SMO",  read_smo_mf4,        0, 0,    0   },  // 1/17
    {"Walther",                  "2801161 - 5,25\" floppy disk, 96 tpi.",                                        "WAL",  read_walther,        0, 0x55, 0   },  // 1/18
    {"Bull GCOS6",               "2800151 - 5,25\" floppy disk 96 tpi.",                                         "GCS",  read_gcos6,          0, 0,    0   },  // 1/19
    {"Unix TAR 800 Ko",          "2801092 - Unix tar archive, 96 tpi, 800 KB capacity",                          "TAR",  read_tar_800,        0, 0x55, 0   },  // 1/20
    {"Unix TAR 1,2 Mo",          "2801152 - Unix tar archive, 1.2 MB capacity",                                  "TAR",  read_tar_1200,       0, 0,    0   },  // 1/21
    {"Olympia ETX96",            "2801161 - Olympia = Wordstar word processor under CP/M.",                      "WST",  read_olympia_etx96,  0, 0,    0   },  // 1/22
    {"MOS 1,2 Mo",               "2801152 - MOS floppy disks",                                                   "MOS",  read_mos_12,         0, 0,    0   },  // 1/23
    {"NEC 1,2 Mo",               "2761083 - NEC 1.2 MB floppy disks.",                                           "",     read_nec,            0, 0,    0   },  // 1/24
    {"Tandy",                    "2801092 - 5,25\" floppy disks, 96 tpi, 720 KB.",                               "",     read_tandy,          0, 0x55, 0   },  // 1/25
    {"IBM 36/128",               "2771260 - 5,25\" floppy disks, 96 tpi, 1 MB. 128 bytes/sector.",               "",     read_ibm36_128,      0, 0x15, 0   },  // 1/26
    {"IBM 36/256",               "2771261 -  5,25\" floppy disks, 96 tpi, 1 MB. 256 bytes/sector.",              "",     read_ibm36_256,      0, 0x15, 0   },  // 1/27
    {"IBM 36/512",               "2771262 -  5,25\" floppy disks, 96 tpi, 1 MB. 512 bytes/sector.",              "",     read_ibm36_512,      0, 0x15, 0   },  // 1/28
    {"IBM 36/1024",              "2771083 -  5,25\" floppy disks, 96 tpi, 1 MB. 1024 bytes/sector.",             "",     read_ibm36_1024,     0, 0x15, 0   },  // 1/29
    {},
};

// Table 2: 5,25-inch drives, 48 tpi.
FormatEntry table_2[] = {
    {},
    // name                      description                                                                     ext     reader               saved forced gap
    {"Wang OIS/VS",              "2401092 - 5,25\" floppy disks (360/320 KB), with random/sequential access.",   "WNG",  read_wang_ois,       0, 0,    0   },  // 2/1
    {"Wang WOA 2.2",             "2401092 - 5,25\" floppy disk (360 KB), dedicated word processor.",             "WOA",  read_wang_woa,       0, 0,    0   },  // 2/2
    {"ITT 30",                   "2351161 - 5,25\" floppy disk under CP/M",                                      "",     read_itt30,          0, 0,    0   },  // 2/3
    {"SMO M-France 2",           "2351151 - 5,25\" floppy disk, see also MF4 in the prec. table.",               "SMO",  read_smo_mf2,        0, 0,    0   },  // 2/4
    {"SMO M-France 3",           "2351151 - 5,25\" floppy disk w/index, see also MF4 in the prec. table.",       "SMO",  read_smo_mf2,        0, 0,    0   },  // 2/5
    {"SMO Wordplex S9",          "2351151 - 5,25\" SMO floppy disk SMO used with Wordplex S9.",                  "",     read_smo_wordplex,   0, 0,    0   },  // 2/6
    {"Rank 640/645",             "1401161 - 5,25\" floppy disk",                                                 "645",  read_rank_640,       0, 0,    0   },  // 2/7
    {"Logystem CP/M",            "2401161 - 5,25\" floppy disk",                                                 "",     read_logystem,       0, 0,    0   },  // 2/8
    {"Triumph-Adler ST2",        "2400092 - 5,25\" floppy disk, see also table 3 for 3,5\" (SE510/BSM100).",     "",     read_st2,            0, 0,    0   },  // 2/9
    {"Epson QX10 (CP/M)",        "2401161 - 5,25\" floppy disk under CP/M",                                      "WST",  read_epson_qx10,     0, 0,    0   },  // 2/10
    {"Olympia ST210",            "1401161 - 5,25\" floppy disk, see also table 3 for a 3,5\".",                  "ST2",  read_olympia_st,     0, 0,    0   },  // 2/11
    {"Olivetti ET121",           "2400102 - 5,25\" floppy disk (400 KB), see also tables 3/4 for 3,5\".",        "OLI",  read_olivetti_et,    0, 0,    0   },  // 2/12
    {"Brother Viewtxt",          "1401161 - 5,25\" floppy disk: text processor CE-60/70 or EM-80/85/100/200.",   "VTX",  read_olympia_st,     0, 0,    0   },  // 2/13
    {"Olivetti ETS1010",         "2400092 - 5,25\" floppy disk (ETS 1010 or 2010), see table 1 for ETS 2010S.",  "OLI",  read_olivetti_et,    0, 0,    0   },  // 2/14
    {"Compugraphic",             "2401161 - 5,25\" floppy disk of typesetter.",                                  "CPG",  read_compugraphic,   0, 0,    0   },  // 2/15
    {"Olivetti ETV300",          "1401181 - 5,25\" floppy disk (180 KB).",                                       "OLI",  read_etv300,         0, 0x71, 0x05},  // 2/16
    {"Rank 6085",                "2401092 - 5,25\" floppy disk DS DD.",                                          "VPT",  read_rank_6085_525,  0, 0,    0   },  // 2/17
    {"Olympia ETX 2",            "1401161 - Olympia = Wordstar text processor under CP/M.",                      "WST",  read_olympia_etx2,   0, 0,    0   },  // 2/18
    {"Alcatel Mail",             "1401161 - Addresses dedicated system.",                                        "",     read_alcatel_mail,   0, 0,    0   },  // 2/19
    {"Olivetti ET 115",          "2401181 - 5,25\" floppy, 40 tracks (see also ET 121, 512 bytes/sector).",      "OLI",  read_etv300,         0, 0x71, 0x10},  // 2/20
    {"Linotron 202",             "2401161 - 5,25\" floppy disks, 40 tracks, typesetter.",                        "LIN",  read_linotron,       0, 0,    0   },  // 2/21
    {"MOS 40 pistes",            "2401102 - 5,25\" floppy disks, 40 tracks, 400 KB.",                            "MOS",  read_mos_40,         0, 0,    0   },  // 2/22
    {"Ericsson",                 "2401092 - 5,25\" floppy disks, 40 tracks, 360 KB.",                            "ERI",  read_ericsson,       0, 0,    0   },  // 2/23
    {},
};

// Table 3: 3,5-inch drives, 135 tpi.
FormatEntry table_3[] = {
    {},
    // name                      description                                                                     ext     reader               saved forced gap
    {"Apricot",                  "2801092 - 3,5\" floppy disk. For SS disks, see next table.",                   "",     read_apricot_double_sided, 0, 0,    0   },  // 3/1
    {"Atari",                    "2801092 - 3,5\" floppy disk",                                                  "",     read_atari,          0, 0x61, 0   },  // 3/2
    {"Canon APxxx",              "2801092 - 3,5\" floppy disk. ?????????????****????????????.",                  "CAN",  read_canon_apxxx,    0, 0,    0   },  // 3/3
    {"HP 9122/616 Ko",           "2771161 - 3,5\" floppy disk, 256 bytes/sector.",                               "",     read_hp9122_616,     0, 0,    0   },  // 3/4
    {"HP 9122/770 Ko",           "2771053 - 3,5\" floppy disk, 1024 bytes/sector.",                              "",     read_hp9122_770,     0, 0,    0   },  // 3/5
    {"Olivetti ETV25/35",        "1801161 - 3,5\" floppy disk for dedicated word processor.",                    "",     read_etv25,          0, 0,    0   },  // 3/6
    {"HP 150",                   "1700151 - 3,5\" floppy disk SS.",                                              "WST",  read_hp150,          0, 0,    0   },  // 3/7
    {"VideoWrit. 250/4260",      "1800181 - 3,5\" floppy disk, dedicated word processor.",                       "PHI",  read_videowriter,    0, 0,    0   },  // 3/8
    {"Rank 6030/40",             "2801092 - 3,5\" floppy disk",                                                  "604",  read_rank_6030,      0, 0,    0   },  // 3/9
    {"Xerox Piano 3",            "2801092 - 3,5\" floppy disk, dedicated word processor.",                       "PIA",  read_xerox_piano,    0, 0x97, 0x02},  // 3/10
    {"Japy-Herm\x8A" "s Top62",  "2800102 - 3,5\" floppy disk",                                                  "J62",  read_japy_top62,     0, 0,    0   },  // 3/11
    {"Triumph-Adler SE510",      "2800102 - 3,5\" floppy disk, see also table 2 for 5,25\"",                     "",     read_se510,          0, 0,    0   },  // 3/12
    {"Triumph-Adl. BSM100",      "2800102 - 3,5\" floppy disk, see also table 2 for 5,25\"",                     "BSM",  read_bsm100,         0, 0,    0   },  // 3/13
    {"Alcatel 7400",             "2801092 - 3,5\" floppy disk (720 KB).",                                        "ALC",  read_alcatel_7400,   0, 0,    0   },  // 3/14
    {"Tanaka",                   "2801092 - 3,5\" floppy disk (720 KB) for numerical control.",                  "",     read_tanaka,         0, 0,    0   },  // 3/15
    {"Japy 61/66",               "1801161 - 3,5\" floppy disk, SS, track 0 with 128 bytes/sector",               "JAP",  read_japy_61,        0, 0x97, 0   },  // 3/16
    {"Olympia EMI",              "2801092 - 3,5\" floppy disk, 720 KB DOS, with containers DOCUMxxx.TXT.",       "EMI",  read_olympia_emi,    0, 0,    0   },  // 3/17
    {"Unix TAR 720 Ko",          "2801092 - Unix tar archives, 720 KB capacity",                                 "TAR",  read_tar_720,        0, 0,    0   },  // 3/18
    {"Unix TAR 1,44 Mo",         "2801192 - Unix tar archive, 1.44 MB capacity.",                                "TAR",  read_tar_1440,       0, 0,    0   },  // 3/19
    {"Rank 6085",                "2801182 - 3,5\" floppy disk, 1.44 MB.",                                        "VPT",  read_rank_6085_35,   0, 0,    0   },  // 3/20
    {"Panasonic KW1000",         "1801092 - 3,5\" floppy disk, 360 KB.",                                         "PAN",  read_panasonic_kw1000, 0, 0,    0   },  // 3/21
    {"Olivetti WP1",             "1801161 - 3,5\" floppy disk, SS, dedicated word processor.",                   "",     read_wp1,            0, 0,    0   },  // 3/22
    {"Olivetti CWP1",            "2801161 - 3,5\" floppy disk, DS, dedicated word processor.",                   "",     read_cwp1,           0, 0,    0   },  // 3/23
    {"Amstrad CP/M PCW",         "2801092 - CP/M 3,5\" floppy disks used on PCW computers.",                     "",     read_amstrad_pcw,    0, 0,    0   },  // 3/24
    {"SAGEM TTX 2000",           "2781162 - 3,5\" floppy disks.",                                                "SAG",  read_sagem_ttx2000,  0, 0x55, 0x10},  // 3/25
    {"Pick sur 1,44 Mo",         "2801182 - 3,5\" HD floppy disks, 1.44 MB.",                                    "PCK",  read_pick_1440,      0, 0,    0   },  // 3/26
    {"Rank 6045",                "2801092 - 3,5\" floppy disks, 720 KB. See also 6040",                          "RNK",  read_rank_6045,      0, 0,    0   },  // 3/27
    {"Prologue 1,4 Mo",          "2801182 - 3,5\" floppy disk, 1.44 MB under Prologue",                          "",     read_prologue_1440,  0, 0,    0   },  // 3/28
    {"CTOS 1,4 Mo",              "2801182 - 3,5\" floppy disk, 1,44 MB, under CTOS",                             "",     read_ctos_144,       0, 0,    0   },  // 3/29
    {"Thomson TO97",             "1801161 - 3,5\" floppy disk SS",                                               "",     read_to97,           0, 0,    0   },  // 3/30
    {"SAGEM Quadrige",           "2781161 - 3,5\" floppy disks, capacity 600 KB.",                               "SAG",  read_sagem_quadrige, 0, 0x95, 0   },  // 3/31
    {"MOS sur 1,44 Mo",          "2801182 - MOS 3,5\" floppy disks, 80 tracks, 1.44 MB.",                        "MOS",  read_mos_144,        0, 0,    0   },  // 3/32
    {"Panasonic W 1030",         "2801092 - 3,5\" floppy disk, 720 KB.",                                         "PAN",  read_panasonic_w1030, 0, 0,    0   },  // 3/33
    {},
};

// Table 4: 3,5-inch drives, 40 tracks.
FormatEntry table_4[] = {
    {},
    // name                      description                                                                     ext     reader               saved forced gap
    {"Silver Reed",              "2401053 - 3,5\" floppy disk, 40 tracks",                                       "",     read_silver_reed,    0, 0,    0   },  // 4/1
    {"Olympia ST",               "1401161 - 3,5\" floppy disk, dedicated word processor",                        "ST",   read_olympia_st,     0, 0,    0   },  // 4/2
    {"Apricot 180 Ko",           "1401092 - For DS disks, see preceeding table.",                                "",     read_apricot_single_sided, 0, 0,    0   },  // 4/3
    {"Brother EM2000",           "1401092.",                                                                     "BRO",  read_brother_em2000, 0, 0,    0   },  // 4/4
    {"DOS 180 Ko",               "1401092 - Generic floppy disk reading function",                               "",     read_msdos_180,      0, 0,    0   },  // 4/5
    {"Canon AP81",               "1401082 - 3,5\" DOS floppy disks, SS, 160 KB.",                                "CAN",  read_canon_ap81,     0, 0xB0, 0   },  // 4/6
    {"Olympia ETX 10",           "1401161 - 3,5\" floppy disks, SS, dedicated text processor.",                  "ETX",  read_olympia_st,     0, 0xB0, 0   },  // 4/7
    {"Epson PX-8 (CP/M)",        "2401092 - 3,5\" DD floppy disk under CP/M",                                    "WST",  read_epson_px8,      0, 0xB0, 0   },  // 4/8
    {},
};

// Table 5: diverse others.
FormatEntry table_5[] = {
    {},
    // name                      description                                                                     ext     reader               saved forced gap
    {"Textor 2/3",               "MS-DOS floppy disk with files managed in a container.",                        "TR3",  read_textor,         0, 0,    0   },  // 5/1
    {"Bull Ttx 80/90",           "1770161 - 8\" floppy disks",                                                   "TTX",  read_ttx80,          0, 0,    0   },  // 5/2
    {"Rank 850/860",             "1771082 - 8\" floppy disks, work on a disk image called \"DISK.DSQ\".",        "860",  read_rank_850,       0, 0,    0   },  // 5/3
    {"SD 380/385",               "2801092 - 3,5\" floppy disks with non conformant intersector",                 "",     read_sd380,          0, 0,    0   },  // 5/4
    {"Canon AP 89",              "2801092 - MS-DOS 720 KB floppy disks with file container.",                    "CAN",  read_canon_ap89,     0, 0,    0   },  // 5/5
    {"Canon AP 4100",            "1401092 - MS-DOS 3,5\" 180 KB floppy disks, with file container.",             "CAN",  read_canon_ap4100,   0, 0,    0   },  // 5/6
    {"Canon AP 150",             "1401092 - Idem AP4100, with title/pages ABCD, etc.",                           "CAN",  read_canon_ap150,    0, 0,    0   },  // 5/7
    {"VisioTexte DSDD",          "2771261 - 8\" floppy disks, 985 KB, DS, DD.",                                  "VTX",  read_visiotexte_dsdd, 0, 0,    0   },  // 5/8
    {"VisioTexte SSSD",          "1771151 - 8\" floppy disks, 290 KB, SS, SD.",                                  "VTX",  read_visiotexte_sssd, 0, 0,    0   },  // 5/9
    {"Finalyze",                 "2401161 - 5,25\" floppy disks with faces inversion.",                          "FIN",  read_finalyze,       0, 0,    0   },  // 5/10
    {"Can.Writer 1.05",          "2801152 - 5,25\" 1.2 MB MS-DOS floppy disk with special file managing.",       "CWR",  read_canwriter,      0, 0,    0   },  // 5/11
    {"MS-DOS Backups",           "Reader for MS-DOS backups (all versions).",                                    "",     read_backup,         0, 0,    0   },  // 5/12
    {"DOS 360 Ko",               "2401092 - DOS 360 KB floppy disks.",                                           "",     read_msdos_360,      0, 0,    0   },  // 5/13
    {"DOS 1,2 Mo",               "2801152 - DOS 1.2 MB floppy disks.",                                           "",     read_msdos_1200,     0, 0x05, 0   },  // 5/14
    {"DOS 720 Ko",               "2801092 - DOS 720 KB floppy disks (DD).",                                      "",     read_msdos_720,      0, 0,    0   },  // 5/15
    {"DOS 1,44 Mo",              "2801182 - DOS 1.44 MB floppy disks (HD).",                                     "",     read_msdos_1440,     0, 0,    0   },  // 5/16
    {"5,25\" de 360 Ko",         "2401092 - \"Raw\" copy of disk sectors to a file.",                            "",     read_raw_360,        0, 0,    0   },  // 5/17
    {"5,25\" de 800 Ko",         "2801092 - \"Raw\" copy of disk sectors to a file.",                            "",     read_raw_800,        0, 0x55, 0   },  // 5/18
    {"5,25\" de 1,2 Mo",         "2801152 - \"Raw\" copy of disk sectors to a file.",                            "",     read_raw_1200,       0, 0x15, 0   },  // 5/19
    {"3,5\" de 720 Ko",          "2801092 - \"Raw\" copy of disk sectors to a file.",                            "",     read_raw_720,        0, 0,    0   },  // 5/20
    {"3,5\" de 1,44 Mo",         "2801182 - \"Raw\" copy of disk sectors to a file.",                            "",     read_raw_1440,       0, 0,    0   },  // 5/21
    {},
};

}  // namespace

// The position of a table here is part of each entry's code: the analysis screen takes code / 100
// - 1 as the table and code % 100 as the row, so 218 is table_2, row 18, "Olympia ETX 2". Rows
// count from 1 because an empty entry opens each table; the empty one at the end stops
// list_candidates. The numbers 29, 23, 33, 8 and 21 leave out both empty entries and must change
// with the rows. Order matters too: analyse_floppy matches a measured code against the first two
// tables for drive type 5, otherwise against the third and fourth, never the fifth.
FormatTable format_catalogue[TABLE_COUNT] = {
    {" Table #1 - 5,25\" - 96 tpi \x19", 29, table_1},
    {" Table #2 - 5,25\" - 48 tpi \x17", 23, table_2},
    {" Table #3 - 3,5\" - 135 tpi \x17", 33, table_3},
    {" Table #4 - 3,5\" - 40 trks \x17", 8, table_4},
    {" Table #5 - Diverse others \x18", 21, table_5},
};
