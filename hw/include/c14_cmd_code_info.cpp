// The command-code table, filled by static construction.
#include "hw/include/c14_cmd_code_info.h"

namespace duza {

// Every code not listed is undefined: length 0, not sendable.
const C14CmdCodeEntry c14_cmd_code_info[kC14CmdCodes] = {
    {12, 0, 0, 1, 32},   // 0 NULLC
    {0, 0, 0, 1, 0},     // 1
    {0, 0, 0, 1, 0},     // 2
    {20, 0, 0, 0, 35},   // 3 COPYMEMC
    {12, 0, 0, 0, 36},   // 4 CRSTRC
    {0, 0, 0, 1, 0},     // 5
    {16, 0, 0, 0, 102},  // 6 RDSTRC
    {16, 0, 0, 0, 39},   // 7 FRMEMC
    {12, 0, 0, 0, 40},   // 8 USESTRC
    {0, 0, 0, 1, 0},     // 9
    {20, 0, 0, 0, 42},   // 10 GLOBC
    {24, 0, 0, 0, 43},   // 11 SENDSTRC
    {0, 0, 0, 1, 0},     // 12
    {24, 0, 0, 0, 45},   // 13 AUTOSTRC
    {16, 0, 0, 0, 46},   // 14 WMUC
    {12, 0, 0, 0, 47},   // 15 SESC
    {36, 0, 0, 0, 112},  // 16 CRSES2C
    {28, 0, 0, 0, 49},   // 17 ACCTCBC
    {44, 0, 0, 0, 50},   // 18 INITPARSC
    {20, 0, 0, 0, 51},   // 19 RPARSC
    {12, 0, 0, 0, 52},   // 20 BARRIERC
    {12, 0, 0, 0, 117},  // 21 GETOBJC
    {24, 0, 0, 0, 54},   // 22 SETSTATEC
    {20, 0, 0, 0, 55},   // 23 MODSTRC
    {20, 0, 0, 0, 0},    // 24 SESSE
    {16, 0, 0, 0, 0},    // 25 VIINTE
    {0, 0, 0, 1, 0},     // 26
    {0, 0, 0, 1, 0},     // 27
    {0, 0, 0, 1, 0},     // 28
    {0, 0, 0, 1, 0},     // 29
    {12, 0, 0, 0, 62},   // 30 CRSTR2C
    {0, 0, 0, 1, 0},     // 31
    {12, 0, 0, 1, 0},    // 32 NULLR
    {0, 0, 0, 1, 0},     // 33
    {0, 0, 0, 1, 0},     // 34
    {12, 0, 0, 1, 0},    // 35 COPYMEMR
    {16, 0, 0, 1, 0},    // 36 CRSTRR
    {20, 0, 0, 1, 0},    // 37 WRSTRR
    {0, 0, 0, 1, 0},     // 38
    {12, 0, 0, 1, 0},    // 39 FRMEMR
    {12, 0, 0, 1, 0},    // 40 USESTRR
    {12, 0, 0, 1, 0},    // 41 SPLTSTRR
    {12, 0, 0, 1, 0},    // 42 GLOBR
    {12, 0, 1, 1, 0},    // 43 SENDSTRR
    {0, 0, 0, 1, 0},     // 44
    {12, 0, 1, 1, 0},    // 45 AUTOSTRR
    {20, 0, 0, 1, 0},    // 46 WMUR
    {12, 0, 1, 1, 0},    // 47 SESR
    {0, 0, 0, 1, 0},     // 48
    {44, 0, 0, 1, 0},    // 49 ACCTCBR
    {12, 0, 0, 1, 0},    // 50 INITPARSR
    {24, 0, 1, 1, 0},    // 51 RPARSR
    {12, 0, 0, 1, 0},    // 52 BARRIERR
    {0, 0, 0, 1, 0},     // 53
    {12, 0, 0, 0, 0},    // 54 SETSTATER
    {20, 0, 1, 1, 0},    // 55 MODSTRR
    {0, 0, 0, 1, 0},     // 56
    {0, 0, 0, 1, 0},     // 57
    {12, 0, 1, 1, 0},    // 58 ERRORR
    {0, 0, 0, 1, 0},     // 59
    {0, 0, 0, 1, 0},     // 60
    {24, 0, 0, 1, 0},    // 61 WRSTR2R
    {12, 0, 0, 1, 0},    // 62 CRSTR2R
    {12, 0, 0, 1, 0},    // 63 MACROR
    {0, 0, 0, 1, 0},     // 64
    {16, 0, 0, 0, 97},   // 65 RDMEMC
    {16, 1, 0, 0, 98},   // 66 WRMEMC
    {16, 0, 0, 0, 99},   // 67 WRMEMZC
    {0, 0, 0, 1, 0},     // 68
    {20, 1, 0, 0, 37},   // 69 WRSTRC
    {0, 0, 0, 1, 0},     // 70
    {0, 0, 0, 1, 0},     // 71
    {0, 0, 0, 1, 0},     // 72
    {20, 0, 0, 0, 41},   // 73 SPLTSTRC
    {0, 0, 0, 1, 0},     // 74
    {0, 0, 0, 1, 0},     // 75
    {0, 0, 0, 1, 0},     // 76
    {0, 0, 0, 1, 0},     // 77
    {0, 0, 0, 1, 0},     // 78
    {0, 0, 0, 1, 0},     // 79
    {0, 0, 0, 1, 0},     // 80
    {0, 0, 0, 1, 0},     // 81
    {0, 0, 0, 1, 0},     // 82
    {0, 0, 0, 1, 0},     // 83
    {0, 0, 0, 1, 0},     // 84
    {0, 0, 0, 1, 0},     // 85
    {0, 0, 0, 1, 0},     // 86
    {0, 0, 0, 1, 0},     // 87
    {0, 0, 0, 1, 0},     // 88
    {0, 0, 0, 1, 0},     // 89
    {0, 0, 0, 1, 0},     // 90
    {0, 0, 0, 1, 0},     // 91
    {12, 0, 0, 0, 0},    // 92 SRPE
    {16, 1, 0, 0, 61},   // 93 WRSTR2C
    {0, 0, 0, 1, 0},     // 94
    {0, 0, 0, 1, 0},     // 95
    {16, 1, 0, 1, 0},    // 96 PARTDMAR
    {12, 1, 0, 1, 0},    // 97 RDMEMR
    {12, 0, 1, 1, 0},    // 98 WRMEMR
    {12, 0, 0, 1, 0},    // 99 WRMEMZR
    {0, 0, 0, 1, 0},     // 100
    {0, 0, 0, 1, 0},     // 101
    {16, 1, 0, 1, 0},    // 102 RDSTRR
    {0, 0, 0, 1, 0},     // 103
    {0, 0, 0, 1, 0},     // 104
    {0, 0, 0, 1, 0},     // 105
    {0, 0, 0, 1, 0},     // 106
    {0, 0, 0, 1, 0},     // 107
    {0, 0, 0, 1, 0},     // 108
    {0, 0, 0, 1, 0},     // 109
    {0, 0, 0, 1, 0},     // 110
    {0, 0, 0, 1, 0},     // 111
    {44, 0, 0, 1, 0},    // 112 CRSES2R
    {0, 0, 0, 1, 0},     // 113
    {0, 0, 0, 1, 0},     // 114
    {0, 0, 0, 1, 0},     // 115
    {0, 0, 0, 1, 0},     // 116
    {40, 1, 0, 1, 0},    // 117 GETOBJR
    {0, 0, 0, 1, 0},     // 118
    {0, 0, 0, 1, 0},     // 119
    {0, 0, 0, 1, 0},     // 120
    {0, 0, 0, 1, 0},     // 121
    {0, 0, 0, 1, 0},     // 122
    {0, 0, 0, 1, 0},     // 123
    {0, 0, 0, 1, 0},     // 124
    {0, 0, 0, 1, 0},     // 125
    {0, 0, 0, 1, 0},     // 126
    {0, 0, 0, 1, 0},     // 127
};

const char* C14CmdCode::ascii(uint32_t code) {
  switch (code) {
    case 0: return "NULLC";
    case 3: return "COPYMEMC";
    case 4: return "CRSTRC";
    case 6: return "RDSTRC";
    case 7: return "FRMEMC";
    case 8: return "USESTRC";
    case 10: return "GLOBC";
    case 11: return "SENDSTRC";
    case 13: return "AUTOSTRC";
    case 14: return "WMUC";
    case 15: return "SESC";
    case 16: return "CRSES2C";
    case 17: return "ACCTCBC";
    case 18: return "INITPARSC";
    case 19: return "RPARSC";
    case 20: return "BARRIERC";
    case 21: return "GETOBJC";
    case 22: return "SETSTATEC";
    case 23: return "MODSTRC";
    case 24: return "SESSE";
    case 25: return "VIINTE";
    case 30: return "CRSTR2C";
    case 32: return "NULLR";
    case 35: return "COPYMEMR";
    case 36: return "CRSTRR";
    case 37: return "WRSTRR";
    case 39: return "FRMEMR";
    case 40: return "USESTRR";
    case 41: return "SPLTSTRR";
    case 42: return "GLOBR";
    case 43: return "SENDSTRR";
    case 45: return "AUTOSTRR";
    case 46: return "WMUR";
    case 47: return "SESR";
    case 49: return "ACCTCBR";
    case 50: return "INITPARSR";
    case 51: return "RPARSR";
    case 52: return "BARRIERR";
    case 54: return "SETSTATER";
    case 55: return "MODSTRR";
    case 58: return "ERRORR";
    case 61: return "WRSTR2R";
    case 62: return "CRSTR2R";
    case 63: return "MACROR";
    case 65: return "RDMEMC";
    case 66: return "WRMEMC";
    case 67: return "WRMEMZC";
    case 69: return "WRSTRC";
    case 73: return "SPLTSTRC";
    case 92: return "SRPE";
    case 93: return "WRSTR2C";
    case 96: return "PARTDMAR";
    case 97: return "RDMEMR";
    case 98: return "WRMEMR";
    case 99: return "WRMEMZR";
    case 102: return "RDSTRR";
    case 112: return "CRSES2R";
    case 117: return "GETOBJR";
    default: return "?E";
  }
}

const char* C14StatCode::ascii(uint32_t stat) {
  switch (stat) {
    case 0: return "OK";
    case 2: return "NOBUFF";
    case 3: return "NOSTREAMID";
    case 4: return "NOSESSIONID";
    case 5: return "NOPKTDESC";
    case 17: return "NOCONNECT";
    case 18: return "OBJPROCERR";
    case 20: return "INVALIDTRGTSESSIONSTATE";
    case 22: return "OBJSCANERR";
    case 23: return "RCVLIMIT";
    default: return "?E";
  }
}

}  // namespace duza
