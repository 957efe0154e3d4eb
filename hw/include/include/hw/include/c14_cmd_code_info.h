// The table of the C14 command codes (bits 27-21 of a message's first
// word): per code how long its message is, whether it carries a variable
// part, whether it is a multi-return, whether DuZA may send it, and which
// return answers it. The VI's send path checks every command against it;
// the accessors size returns and inline data with it; the printers take
// their annotations from it.
#pragma once

#include <cstdint>

namespace duza {

// One entry, five bytes, as the table lays them out.
struct C14CmdCodeEntry {
  uint8_t fixedLength;  // bytes without the variable part; 0: not defined
  uint8_t varLength;    // the Length field counts a variable part
  uint8_t multiRtn;     // may come several times; bits 15-12 are AckResp bits
  uint8_t notSendable;  // DuZA may not send it
  uint8_t pairedRtn;    // the code of the return answering it; 0: none
};
static_assert(sizeof(C14CmdCodeEntry) == 5);

inline constexpr uint32_t kC14CmdCodes = 128;

// The packed table: 128 entries of five bytes each.
extern const C14CmdCodeEntry c14_cmd_code_info[kC14CmdCodes];

// The command codes the layer names itself.
struct C14CmdCode {
  static constexpr uint32_t NULLC = 0, COPYMEMC = 3, SENDSTRC = 11, AUTOSTRC = 13, WMUC = 14, SESC = 15, CRSES2C = 16,
                            ACCTCBC = 17, INITPARSC = 18, RPARSC = 19, GLOBC = 10, BARRIERC = 20, GLOBR = 42,
                            BARRIERR = 52, MODSTRC = 23, SESSE = 24, VIINTE = 25, ACCTCBR = 49, AUTOSTRR = 45,
                            SENDSTRR = 43, WMUR = 46, MACROR = 63, RDMEMC = 65, WRMEMC = 66, WRMEMZC = 67, SRPE = 92,
                            WRSTR2C = 93, RDMEMR = 97, WRMEMR = 98, WRMEMZR = 99, CRSES2R = 112, GETOBJR = 117;
  // The code's name; "?E" for a code the table does not define.
  static const char* ascii(uint32_t code);
  static bool isReturn(uint32_t code) { return (code & 0x20) != 0; }
  static bool isBulk(uint32_t code) { return (code & 0x40) != 0; }
};

struct C14StatCode {
  static constexpr uint32_t OK = 0, NOBUFF = 2, NOSTREAMID = 3, NOSESSIONID = 4, NOPKTDESC = 5, NOCONNECT = 17,
                            OBJPROCERR = 18, INVALIDTRGTSESSIONSTATE = 20, OBJSCANERR = 22, RCVLIMIT = 23;
  static const char* ascii(uint32_t stat);
};

}  // namespace duza
