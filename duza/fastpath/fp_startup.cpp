// The fast path's start-up settings.
#include "duza/fastpath/fp_startup.h"

// Must stand before the include of pcre2.h: it makes the generic names such as pcre2_compile stand
// for the 8-bit functions, which take plain char text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/pip_mgr_agent.h"
#include "duza/mgmt/duza_events.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"

namespace duza {
namespace {

// Group 1 is the text up to the numbers, 2 the verb or reply code, 3 the six numbers together, 4
// to 9 each number alone, and 10 the rest with its line end. fp_ftpAddressFields relies on this
// numbering, so another bracket ahead of group 9 would shift its fields. Without a CR or LF the
// line does not match.
constexpr char kFtpPattern[] =
    "^(([pP][oO][rR][tT]|227).*?)(([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3}),([0-9]{1,3}))(.*["
    "\\r\\n]+)";

// The key's text into `value` (`bytes` long); the reader's code.
int read_key(const char* key, char* value, uint32_t bytes) {
  // The reader takes the buffer size through this pointer. A local copy keeps the caller's size
  // out of its reach.
  uint32_t length = bytes;
  return utils::cfgUtilGetField(nullptr, key, value, &length);
}

// A key read as a decimal number (atoi of a `Bytes`-byte value); `fallback`
// when it cannot be read.
template <uint32_t Bytes>
uint32_t decimal_key(const char* key, uint32_t fallback) {
  // The fallback covers a failed read only. A key that is present but holds no number gives 0,
  // which is why fp_readEngineKeys tests the session count again.
  char value[Bytes];
  return read_key(key, value, Bytes) == utils::CFG_UTIL_SUCCESS ? uint32_t(std::atoi(value)) : fallback;
}

// A hexadecimal key (100 bytes); false when it cannot be read.
bool hex_key(const char* key, uint32_t& out) {
  char value[100];
  if (read_key(key, value, sizeof value) != utils::CFG_UTIL_SUCCESS) return false;
  // Base 16 with or without a leading 0x, so "100" means 256. When the read fails `out` keeps what
  // it had, and the caller's default stands.
  out = uint32_t(std::strtoul(value, nullptr, 16));
  return true;
}

// Stops the failing process in place and does not kill it, so its state stays there to be looked
// at.
ose::OSADDRESS stop_on_error(bool /*userCalled*/, ose::OSERRCODE /*code*/, ose::OSERRCODE /*extra*/) {
  // The text begins with a percent sign, so it is passed as an argument; as the format itself,
  // "%E" would be taken for a conversion.
  utils::dbgprintf("%s", "%Error: RD stopped by error handler\n");
  ose::stop(ose::current_process());
  return 1;
}

}  // namespace

// Installs the handler only if FP_STOP is a number other than 0. It answers the reader's code when
// the key cannot be read and 0 otherwise, so a 0 alone does not tell whether a handler exists:
// installed_ does.
int ErrorHandler::init(ose::PROCESS process) {
  char value[80];
  const int rc = read_key("FP_STOP", value, sizeof value);
  if (rc != utils::CFG_UTIL_SUCCESS) return rc;
  if (std::atoi(value) == 0) return 0;
  loadmod::genevent(&duza_rd_errhnd_init);
  ose::create_error_handler(process, stop_on_error, 200);
  installed_ = true;
  return 0;
}

void fp_readEngineKeys(fp_Settings& s, bool& killOnFatal, C14BootDleSpe& dle) {
  killOnFatal = decimal_key<10>("errorReboot", 1) != 0;
  s.srvflood = decimal_key<10>("srvflood", 0) != 0;
  s.srvfloodSessions = decimal_key<20>("srvflood_sessions", 300);
  // Catches a key given as 0 or as text without a number; the fallback above applies only when the
  // key cannot be read.
  if (s.srvfloodSessions == 0) s.srvfloodSessions = 300;
  s.useDle = decimal_key<10>("useDle", 0);
  // Only the value 1 loads the policy files and selects the larger buffers; a value such as 2 is
  // stored but gets 4096 bytes.
  if (s.useDle == 1) dle.getPolicyFiles(8192);
  s.gorBufferBytes = s.useDle == 1 ? 5120 : 4096;
  s.c14TriggerMask = utils::cfgUtilGetFieldLong(nullptr, "c14TriggerMask", 0);
  // The place in the list is the bit number: the first key governs bit 0, the last bit 8.
  static const char* const kTriggerKeys[] = {"c14TriggerSorry",       "c14TriggerNoConn",       "c14TriggerObjScanErr",
                                             "c14TriggerObjProcErr",  "c14TriggerDfaOther",     "c14TriggerNoStreamId",
                                             "c14TriggerNoSessionId", "c14TriggerInvTrgtState", "c14TriggerNoPktDesc"};
  // The single keys are laid over the mask read above. The bit's present value serves as the
  // default, so an absent key changes nothing. From mask 5, c14TriggerNoConn=1 gives 7, and
  // c14TriggerObjScanErr=0 then clears bit 2 and leaves 3.
  for (uint32_t bit = 0; bit < 9; ++bit) {
    const uint32_t mask = 1u << bit;
    const uint32_t current = (s.c14TriggerMask & mask) != 0;
    const uint32_t value = utils::cfgUtilGetFieldLong(nullptr, kTriggerKeys[bit], current);
    s.c14TriggerMask = value != 0 ? s.c14TriggerMask | mask : s.c14TriggerMask & ~mask;
  }
  s.orRedirectSvr = utils::cfgUtilGetFieldLong(nullptr, "orRedirectSvr", 0) != 0;
}

void fp_readDebugKeys(fp_Settings& s) {
  if (hex_key("FPTRACE_DEBUG_MASK", s.debugBits)) {
    utils::dbgprintf("\n%s:%d FP [%08x]: Found cfgUtil, setting fpGlobalData_p->debugBits to 0x%08x\n",
                     fp::fp_sourceName(__FILE__), __LINE__, unsigned(ose::current_process()), unsigned(s.debugBits));
  }
  // Follows bit 0 of the mask whether the key was found or not, so it must come after the read.
  fp::g_debug = (s.debugBits & 1) != 0 ? 999 : 0;
  s.viDebugLevel = utils::cfgUtilGetFieldLong(nullptr, "FPTRACE_VI_DEBUG_LEVEL", 0);
  if (hex_key("PIP_PORT_COUNT", s.pipPortCount)) {
    utils::dbgprintf("\n%s:%d FP [%08x]: Found cfgUtil, setting portCount to 0x%08x\n", fp::fp_sourceName(__FILE__),
                     __LINE__, unsigned(ose::current_process()), unsigned(s.pipPortCount));
  }
  // Every address's port queue holds 32256 ports; more would circulate
  // ports the queue never held.
  if (s.pipPortCount > PIPMgr_Agent::kMaxPortCount) {
    utils::dbgprintf("%%Warning: PIP_PORT_COUNT 0x%08x above the %u ports of an address, using %u\n",
                     unsigned(s.pipPortCount), unsigned(PIPMgr_Agent::kMaxPortCount),
                     unsigned(PIPMgr_Agent::kMaxPortCount));
    s.pipPortCount = PIPMgr_Agent::kMaxPortCount;
  }
}

// The caller owns the pattern and returns it through fp_freeFtpPattern. A failure is reported as
// fatal to the subscriber before the null is handed on.
pcre2_code* fp_compileFtpPattern() {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* pattern = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kFtpPattern), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS,
                                      &error, &offset, nullptr);
  if (pattern == nullptr) {
    fp::fp_warnLine("fp", __LINE__, "Couldn't compile FTP Regular Expression!");
    fp::fpErrHandler::errSubscriberFatal(&duza_ftp_regex_init_failure);
  }
  return pattern;
}

// On success the six numbers are in `fields`, in the order of the line; otherwise `fields` is left
// untouched.
bool fp_ftpAddressFields(const pcre2_code* pattern, const char* text, uint32_t (&fields)[6]) {
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern, nullptr);
  if (match == nullptr) return false;
  const int groups = pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(text), std::strlen(text), 0, 0, match, nullptr);
  // pcre2_match answers the highest group set plus one, so 10 or more means that group 9, the last
  // number, is there. No match and errors are negative.
  const bool found = groups >= 10;
  if (found) {
    const PCRE2_SIZE* at = pcre2_get_ovector_pointer(match);
    for (int i = 0; i < 6; ++i) {
      // The offsets come in pairs, group g at 2g and 2g+1: the first number, group 4, lies at 8
      // and 9. They belong to the match data, which must live until the loop is done.
      const PCRE2_SIZE begin = at[2 * (4 + i)];
      const PCRE2_SIZE end = at[2 * (4 + i) + 1];
      fields[i] = uint32_t(std::strtoul(std::string(text + begin, text + end).c_str(), nullptr, 10));
    }
  }
  pcre2_match_data_free(match);
  return found;
}

void fp_freeFtpPattern(pcre2_code* pattern) { pcre2_code_free(pattern); }

}  // namespace duza
