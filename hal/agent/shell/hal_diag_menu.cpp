// The "hal diag" and "hal wrap" menus: the diagnostics module's CAB
// access, trace settings and EPOST on the selected agent, and the wrap,
// port-loopback and DASL tests, which address the agents of other NPs.

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "dbg_leaves.h"
#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"
#include "utils/platinfo.h"

namespace hal {
namespace {

using dbg::rc_of;
using dbg::status_of;
using Cab = HalDiagCabReq;
using Trace = HalDiagTraceReq;
using Wrap = HalDiagWrapReq;
using P = HalWrapParams;
using R = HalWrapResult;

// One exchange of a diagnostics leaf, its failures in the leaf's words
// ("<what>: failed: ..."): the reply when it succeeded, else null.
ose::SIGNAL* diag_exchange(const char* what, ose::SIGNAL* sig) {
  // A null request is accepted here and reported as an allocation error, so callers can pass the
  // result of hal_request or cab_request straight in without checking it first.
  if (!sig) {
    utils::fdprintf(1, "%s: failed: alloc error\n", what);
    return nullptr;
  }
  // The request is handed over by address and must not be used after this call; from here on the
  // reply is the buffer to look after.
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "%s: failed: receive timeout\n", what);
    return nullptr;
  }
  // A nonzero status counts as failure. The reply is freed here, so a caller that gets null has
  // nothing to release, while a caller that gets a reply owns it and must call free_buf.
  if (status_of(reply)) {
    utils::fdprintf(1, "%s: failed: rc = %u\n", what, status_of(reply));
    ose::free_buf(&reply);
    return nullptr;
  }
  return reply;
}

// Reads base 16 with or without a 0x prefix, so "1F" and "0x1F" both give 31. Parsing stops at the
// first character that is not a hex digit, and a word with no digits gives 0.
uint32_t hex_word(const char* word) { return uint32_t(std::strtoul(word, nullptr, 16)); }

// Builds the request shared by the three CAB commands. Here count is the number of fields to fill,
// not the number of words typed: 1 sets the address, 2 adds the data and 3 adds the mask. The
// first word is read unconditionally, so the caller must have checked that enough words exist.
ose::SIGNAL* cab_request(ose::SIGSELECT number, int count, char** words) {
  ose::SIGNAL* sig = hal_request(number, Cab::kSize);
  if (!sig) return nullptr;
  ose::put32(sig, Cab::kAddress, hex_word(words[0]));
  if (count > 1) ose::put32(sig, Cab::kData, hex_word(words[1]));
  if (count > 2) ose::put32(sig, Cab::kMask, hex_word(words[2]));
  return sig;
}

// Like the other handlers in this menu, it reports its outcome as text on descriptor 1 and returns
// 0 even when the operation failed, so the return value cannot be used to detect an error.
int cmd_hal_diag_cab_read(const menu_entry_s*, int count, char** words) {
  if (count < 1) {
    utils::fdprintf(1, "cab read: Invalid number of params %u.\n", unsigned(count));
    return 0;
  }
  // The fixed 1 keeps extra words on the command line out of the request: "read 100 5" sends the
  // address 0x100 and no data.
  ose::SIGNAL* reply = diag_exchange("cab read", cab_request(Cab::kRead, 1, words));
  if (!reply) return 0;
  // Both numbers are taken from the reply, so the line shows the address the agent answered for
  // and not merely the word that was typed.
  utils::fdprintf(1, "cab read success: addr(0x%08X) val(0x%08X)\n", ose::get32(reply, Cab::kAddress),
                  ose::get32(reply, Cab::kData));
  ose::free_buf(&reply);
  return 0;
}

int cmd_hal_diag_cab_write(const menu_entry_s*, int count, char** words) {
  if (count < 2) {
    utils::fdprintf(1, "cab write: Invalid number of params %u.\n", unsigned(count));
    return 0;
  }
  // Two words are guaranteed by the check above, which is what lets cab_request read words[1].
  ose::SIGNAL* reply = diag_exchange("cab write", cab_request(Cab::kWrite, 2, words));
  if (!reply) return 0;
  utils::fdprintf(1, "cab write success: addr(0x%08X) val(0x%08X)\n", ose::get32(reply, Cab::kAddress),
                  ose::get32(reply, Cab::kData));
  ose::free_buf(&reply);
  return 0;
}

int cmd_hal_diag_cab_masked_write(const menu_entry_s*, int count, char** words) {
  if (count < 3) {
    utils::fdprintf(1, "cab masked write: Invalid number of params %u.\n", unsigned(count));
    return 0;
  }
  // The count of 3 makes cab_request add the mask; the order on the command line is address,
  // value, mask.
  ose::SIGNAL* reply = diag_exchange("cab masked write", cab_request(Cab::kMaskedWrite, 3, words));
  if (!reply) return 0;
  utils::fdprintf(1, "cab write success: addr(0x%08X) val(0x%08X) mask(0x%08X)\n", ose::get32(reply, Cab::kAddress),
                  ose::get32(reply, Cab::kData), ose::get32(reply, Cab::kMask));
  ose::free_buf(&reply);
  return 0;
}

int cmd_hal_diag_trace_component(const menu_entry_s*, int count, char** words) {
  if (count < 1) {
    utils::fdprintf(1, "trace component: <comp-mask:hex>\n");
    return 0;
  }
  ose::SIGNAL* sig = hal_request(Trace::kComponent, Trace::kSize);
  // The value is stored only if the allocation worked; a null request still goes on to
  // diag_exchange, which prints the error.
  if (sig) ose::put32(sig, Trace::kValue, hex_word(words[0]));
  ose::SIGNAL* reply = diag_exchange("trace component", sig);
  if (!reply) return 0;
  utils::fdprintf(1, "trace component success\n");
  ose::free_buf(&reply);
  return 0;
}

int cmd_hal_diag_trace_tsformat(const menu_entry_s*, int count, char** words) {
  // One more than the highest format in the usage text, so 0 to 3 are accepted. A new format needs
  // both this bound and that text changed.
  constexpr uint32_t kFormats = 4;
  if (count < 1) {
    utils::fdprintf(1,
                    "trace tsformat: <tsformat:int> (0 = no trace, 1 = hex dump only, 2 = decode only, 3 = hex dump "
                    "and decode)\n");
    return 0;
  }
  const uint32_t format = uint32_t(std::strtoul(words[0], nullptr, 10));
  // Checked before a request is allocated, so this return has no buffer to free. An input of "-1"
  // wraps to a very large unsigned number and is rejected here too.
  if (format >= kFormats) {
    utils::fdprintf(1, "trace tsformat: invalid format %u\n", format);
    return 0;
  }
  ose::SIGNAL* sig = hal_request(Trace::kTsFormat, Trace::kSize);
  if (sig) ose::put32(sig, Trace::kValue, format);
  ose::SIGNAL* reply = diag_exchange("trace tsformat", sig);
  if (!reply) return 0;
  utils::fdprintf(1, "trace tsformat success\n");
  ose::free_buf(&reply);
  return 0;
}

int cmd_hal_diag_epost(const menu_entry_s*, int, char**) {
  // The request is a bare header because EPOST takes no parameters. A successful reply is reported
  // as the start of the run, not its outcome, which the message sends the operator to look for in
  // the udp log.
  ose::SIGNAL* reply = diag_exchange("EPOST", hal_request(kHalDiagEpost, HalHeader::kSize));
  if (!reply) return 0;
  utils::fdprintf(1, "EPOST Started - Please check udp log for results\n");
  ose::free_buf(&reply);
  return 0;
}

// An entry holds a name, a submenu, a help text and a handler, with either the submenu or the
// handler null. The all-null entry marks the end of the table, so new commands go before it.
const menu_entry_s diagCabMenu[] = {
    {"read", nullptr, "<addr:hex> Read CAB Address", cmd_hal_diag_cab_read},
    {"write", nullptr, "<addr:hex> <value:hex> Write CAB Address", cmd_hal_diag_cab_write},
    {"masked-write", nullptr, "<addr:hex> <value:hex> <mask:hex> Masked Write CAB Address",
     cmd_hal_diag_cab_masked_write},
    {nullptr, nullptr, nullptr, nullptr},
};

// Both commands send the same kind of request with one 32-bit value; they differ in the signal
// number and in how the word is read, hex for the mask and decimal for the format.
const menu_entry_s diagTraceMenu[] = {
    {"component", nullptr, "<comp-mask:hex> Set Tracing Component Mask", cmd_hal_diag_trace_component},
    {"tsformat", nullptr, "<format:int> Set TS Frame Tracing Format", cmd_hal_diag_trace_tsformat},
    {nullptr, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// The wrap tests

uint8_t wrapParams[P::kBytes];
// Tells whether the defaults have been put into wrapParams. It goes from false to true once, on
// the first "set" or "start", and is not cleared again in this menu.
bool wrapParamsSet = false;

// Fills the shared block with defaults on the first call and does nothing later, so "start" can
// call it after "set" without losing what the operator chose.
void initWrapParams() {
  if (wrapParamsSet) return;
  wrapParamsSet = true;
  // Clearing comes first, so every attribute without a default below, such as tx, rx and incsz,
  // begins at 0.
  std::memset(wrapParams, 0, sizeof wrapParams);
  ose::put16(wrapParams, P::kMinsz, 64);
  ose::put16(wrapParams, P::kMaxsz, 64);
  ose::put16(wrapParams, P::kDelay, 10);
  ose::put16(wrapParams, P::kTmo, 1000);
  ose::put16(wrapParams, P::kLoop, 10);
}

// Prints the block that "start" copies into its request. The dasl flag reads the other way round
// from its name: nonzero means that the DASL is not used.
int cmd_hal_wrap_show(const menu_entry_s*, int, char**) {
  const uint8_t* p = wrapParams;
  utils::fdprintf(
      1,
      "current wrap test parameters: \n dmu:   %s\n tx:    %d\n rx:    %d\n dasl:  %s\n stop:  %s\n tb:    "
      "%d\n psz:   %d\n patt:  %d\n minsz: %d\n maxsz: %d\n incsz: %d\n delay: %d\n tmo:   %d\n loop:  %d\n "
      "ocrc:  %d\n",
      p[P::kDmu] ? "internal" : "external", p[P::kTx], p[P::kRx],
      p[P::kDasl] ? "no-wrap, dasl is not used" : "wrap, dasl is used", p[P::kStop] ? "stop" : "no-stop",
      ose::get16(p, P::kTb), p[P::kPsz], int(ose::get32(p, P::kPatt)), ose::get16(p, P::kMinsz),
      ose::get16(p, P::kMaxsz), ose::get16(p, P::kIncsz), ose::get16(p, P::kDelay), ose::get16(p, P::kTmo),
      ose::get16(p, P::kLoop), p[P::kOcrc]);
  return 0;
}

// A frame size within 64 and 9018.
uint16_t frame_size(const char* word) {
  // The limits are applied to the full number before it is narrowed to 16 bits. 70000 therefore
  // becomes 9018; narrowing first would have turned it into 4464. "20" and a word without digits
  // both give 64.
  const unsigned long n = std::strtoul(word, nullptr, 10);
  return uint16_t(n < 64 ? 64 : n > 9018 ? 9018 : n);
}

// Sets attribute `name` from `value`; false for a name it does not know.
bool set_wrap_attribute(const char* name, const char* value) {
  // The value word is parsed only by the branch that needs a number, since number is a lambda; the
  // flag attributes compare the word as text instead.
  const auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
  const auto number = [value] { return std::strtoul(value, nullptr, 10); };
  // These attributes are plain 16-bit numbers that need no limits or keywords, so one loop at the
  // end of the chain stores them all. Another attribute of this kind needs just a row here.
  const struct {
    const char* name;
    size_t at;
  } words16[] = {{"incsz", P::kIncsz}, {"delay", P::kDelay}, {"tmo", P::kTmo}, {"loop", P::kLoop}, {"tb", P::kTb}};
  // For the keyword attributes exactly one word sets the flag and any other word clears it: "dmu
  // internal" stores 1, while "dmu external" and a misspelt value both store 0.
  if (is("dmu"))
    wrapParams[P::kDmu] = std::strcmp(value, "internal") == 0;
  else if (is("tx"))
    wrapParams[P::kTx] = uint8_t(number());
  else if (is("rx"))
    wrapParams[P::kRx] = uint8_t(number());
  else if (is("dasl"))
    wrapParams[P::kDasl] = std::strcmp(value, "no-wrap") == 0;
  else if (is("stop"))
    wrapParams[P::kStop] = std::strcmp(value, "stop") == 0;
  else if (is("psz"))
    wrapParams[P::kPsz] = uint8_t(number() < 64 ? 64 : number());
  else if (is("patt"))
    return true;  // the agent uses its own pattern
  else if (is("minsz"))
    ose::put16(wrapParams, P::kMinsz, frame_size(value));
  else if (is("maxsz"))
    ose::put16(wrapParams, P::kMaxsz, frame_size(value));
  else if (is("ocrc"))
    wrapParams[P::kOcrc] = std::strcmp(value, "crc") == 0;
  else {
    // Reached when no branch above matched. A name that is not in this table either makes the
    // function return false, which tells cmd_hal_wrap_set that no value was consumed.
    for (const auto& w : words16)
      if (is(w.name)) {
        ose::put16(wrapParams, w.at, uint16_t(number()));
        return true;
      }
    return false;
  }
  return true;
}

int cmd_hal_wrap_set(const menu_entry_s* entry, int count, char** words) {
  if (count < 2) {
    utils::fdprintf(1, "hal wrap set <attrib> <value> [<attrib> <value> ...]\n");
    return 0;
  }
  // The defaults must be in place before the first attribute is stored. Otherwise the first
  // "start" would run the initialisation and wipe the values set here.
  initWrapParams();
  // A known name consumes itself and its value; an unknown word is skipped alone, so parsing can
  // pick up again at the next word. With "foo tx 3", foo is skipped at 0, then tx takes 3 at 1. A
  // last name without a value is left out.
  for (int i = 0; i + 1 < count;) i += set_wrap_attribute(words[i], words[i + 1]) ? 2 : 1;
  // Shows the complete block after the change, which is also how the operator can see that a
  // misspelt attribute had no effect.
  return cmd_hal_wrap_show(entry, 0, nullptr);
}

// The caller must have checked holds_result first, because these reads go up to the end of the
// result record. The three lambdas add the record's offset and differ in the width they read: 1, 2
// or 4 bytes.
void displayResults(ose::SIGNAL* reply) {
  const auto byte = [reply](size_t at) { return int(ose::get8(reply, Wrap::kResult + at)); };
  const auto half = [reply](size_t at) { return int(ose::get16(reply, Wrap::kResult + at)); };
  const auto word = [reply](size_t at) { return int(ose::get32(reply, Wrap::kResult + at)); };
  utils::fdprintf(1, "wrap test results:\n");
  utils::fdprintf(1, "               Ok: %d\n", byte(R::kOk));
  utils::fdprintf(1, "      return_code: %d\n", word(R::kReturnCode));
  utils::fdprintf(1, "  completion_code: %d\n", byte(R::kCompletion));
  utils::fdprintf(1, "       loop_count: %d\n", half(R::kLoopCount));
  utils::fdprintf(1, "       frame_size: %d\n", half(R::kFrameSize));
  utils::fdprintf(1, " corrupted_offset: %d\n", half(R::kCorruptedOffset));
  utils::fdprintf(1, "    expected_data: %d\n", byte(R::kExpected));
  utils::fdprintf(1, "      actual_data: %d\n", byte(R::kActual));
  utils::fdprintf(1, "    port_frm_lost: %d\n", word(R::kPortLost));
  utils::fdprintf(1, "    dasl_frm_lost: %d\n", word(R::kDaslLost));
  utils::fdprintf(1, "   port_frm_error: %d\n", word(R::kPortErrors));
  utils::fdprintf(1, "   dasl_frm_error: %d\n", word(R::kDaslErrors));
}

// Whether the reply holds the result record.
bool holds_result(ose::SIGNAL* reply) { return ose::sigsize(&reply) >= Wrap::kReplySize; }

int cmd_hal_wrap_start(const menu_entry_s*, int, char**) {
  // Lets "start" work without an earlier "set": the defaults are then what is sent.
  initWrapParams();
  ose::SIGNAL* sig = hal_request(Wrap::kStart, Wrap::kSize);
  if (!sig) return 0;
  // The stored block has the same layout as the parameters inside the request, and its wider
  // fields were written with the put functions, so it can be copied as raw bytes with no
  // conversion.
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + Wrap::kParams, wrapParams, P::kBytes);
  utils::fdprintf(1, "hal wrap start: sending request to HAL Agent\n");
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "hal wrap test failed: receive timeout\n");
    return 0;
  }
  // The record is displayed only when the status is zero and the reply is long enough to hold it.
  // A short reply with a zero status takes the failure line as well.
  if (status_of(reply) || !holds_result(reply))
    utils::fdprintf(1, "hal wrap test failed: status extra1: 0x%08X\n extra2: 0x%08X\n", rc_of(reply),
                    dbg::detail_of(reply));
  else
    displayResults(reply);
  ose::free_buf(&reply);
  return 0;
}

// Printed by run_loop_test when the agent refuses a port or DASL test with return code 2.
void displayNotInDiagsModeMsg() {
  utils::fdprintf(1, "\n");
  utils::fdprintf(1, "Anvil receiving the port or dasl test request is not in ACTIVE_DIAGS mode.\n");
  utils::fdprintf(1, "Create or edit \"anvil.parms\" to contain an entry such as \n");
  utils::fdprintf(1, "\"np2-boot=diag-test\" for each NP in the system (e.g., np2, np3, np4)\n");
  utils::fdprintf(1, "and reboot the switch.\n");
}

void displayPortTestResults(ose::SIGNAL* reply) {
  const auto at = [](size_t field) { return Wrap::kResult + field; };
  // A set Ok flag decides the outcome alone; the completion code is looked at only when the flag
  // is clear.
  if (ose::get8(reply, at(R::kOk))) {
    utils::fdprintf(1, "PASSED\n");
    return;
  }
  const uint8_t code = ose::get8(reply, at(R::kCompletion));
  // Codes 1 and 3 concern the DASL, 2 and 4 the DMU. The first pair are timeouts with no frame to
  // describe; 3 and 4 are corrupted frames and share the dump of the loop, size, offset and
  // differing byte.
  switch (code) {
    case 2: utils::fdprintf(1, "FAILED\nDMU timeout on reception of looped test frame\n"); break;
    case 1: utils::fdprintf(1, "FAILED\nDASL timeout on reception of looped test frame\n"); break;
    case 6: utils::fdprintf(1, "FAILED\nInterfaces selected have an incorrect DMU bus mode \n"); break;
    case 3:
    case 4:
      utils::fdprintf(1, "FAILED\n");
      utils::fdprintf(1, "       loop count: %d\n", ose::get16(reply, at(R::kLoopCount)));
      utils::fdprintf(1, "       frame size: %d\n", ose::get16(reply, at(R::kFrameSize)));
      utils::fdprintf(1, " corrupted offset: %d\n", ose::get16(reply, at(R::kCorruptedOffset)));
      utils::fdprintf(1, "    expected data: 0x%x\n", ose::get8(reply, at(R::kExpected)));
      utils::fdprintf(1, "      actual data: 0x%x\n", ose::get8(reply, at(R::kActual)));
      // Only 3 and 4 get here, so testing for 4 is enough to choose between the two texts.
      utils::fdprintf(1, code == 4 ? "Return code is corrupt DMU \n" : "Return code is corrupt DASL \n");
      break;
    default: utils::fdprintf(1, "TEST ERROR\nUnexpected completion code: %d\n", code); break;
  }
}

// The agents of NPs 2, 3 and 4, found on first use.
ose::PROCESS diagHalPidArr[3] = {};

ose::PROCESS diag_agent(uint32_t np) {
  // This check also guards the array index below: NP 2 uses slot 0 and NP 4 uses slot 2. The 0 it
  // returns is the same value that callers see when an agent was not found.
  if (np < 2 || np > 4) return 0;
  // A reference, so that hunt writes the process it finds directly into the cache.
  ose::PROCESS& pid = diagHalPidArr[np - 2];
  // Zero means not found yet. A slot that is still 0 after the hunt is hunted again on the next
  // call, whereas a found agent is returned without a new hunt.
  if (!pid) {
    char name[32];
    utils::snprintf(name, sizeof name, "anvil:255.%u", np);
    ose::hunt(name, 0, &pid, nullptr);
  }
  return pid;
}

// Where one front port is reached: the NP whose agent runs the test, and the value loop_request
// puts into both the tx and rx parameters.
struct PortMapEntry {
  uint8_t np, value;
};
// The position in the table is the port number less one, so the order of the rows matters. Port 3
// is at index 2 and gives {3, 0x00}: NP 3, value 0. The number of rows is also the highest port
// number accepted.
constexpr PortMapEntry diagHalPortMapTrelis[] = {
    {2, 0x00}, {2, 0x01}, {3, 0x00}, {3, 0x01}, {2, 0x02}, {2, 0x06}, {2, 0x0a}, {2, 0x0e}, {2, 0x12},
    {2, 0x16}, {2, 0x1a}, {2, 0x1e}, {2, 0x22}, {2, 0x26}, {2, 0x03}, {2, 0x07}, {2, 0x0b}, {2, 0x0f},
    {2, 0x13}, {2, 0x17}, {2, 0x1b}, {2, 0x1f}, {2, 0x23}, {2, 0x27}, {3, 0x02}, {3, 0x06}, {3, 0x0a},
    {3, 0x0e}, {3, 0x12}, {3, 0x16}, {3, 0x1a}, {3, 0x1e}, {3, 0x22}, {3, 0x26}, {3, 0x03}, {3, 0x07},
    {3, 0x0b}, {3, 0x0f}, {3, 0x13}, {3, 0x17}, {3, 0x1b}, {3, 0x1f}, {3, 0x23}, {3, 0x27}};
// Four ports on each of NPs 2, 3 and 4, so port 5, at index 4, is the first one on NP 3.
constexpr PortMapEntry diagHalPortMapVorn[] = {{2, 0x00}, {2, 0x01}, {2, 0x02}, {2, 0x03}, {3, 0x00}, {3, 0x01},
                                               {3, 0x02}, {3, 0x03}, {4, 0x00}, {4, 0x01}, {4, 0x02}, {4, 0x03}};
// Its 18 ports all belong to NP 3, so a port test with this map contacts one agent.
constexpr PortMapEntry diagHalPortMapDulvex[] = {{3, 0x00}, {3, 0x01}, {3, 0x12}, {3, 0x16}, {3, 0x1a}, {3, 0x1e},
                                                 {3, 0x22}, {3, 0x26}, {3, 0x03}, {3, 0x07}, {3, 0x0b}, {3, 0x0f},
                                                 {3, 0x13}, {3, 0x17}, {3, 0x1b}, {3, 0x1f}, {3, 0x23}, {3, 0x27}};

// A port table with its length. Null entries mean that the platform has no port tests, which the
// port test checks before it parses the list.
struct PortMap {
  const PortMapEntry* entries;
  uint32_t count;
};

PortMap port_map() {
  // Types 1 and 7 share a table. A new platform needs a case here, and its table may have at most
  // 64 rows, since the ports are collected in a 64-bit set.
  switch (utils::platGetPlatType(utils::platGetInfoWait())) {
    case 1:
    case 7: return {diagHalPortMapTrelis, uint32_t(std::size(diagHalPortMapTrelis))};
    case 5: return {diagHalPortMapVorn, uint32_t(std::size(diagHalPortMapVorn))};
    case 10: return {diagHalPortMapDulvex, uint32_t(std::size(diagHalPortMapDulvex))};
    default: return {nullptr, 0};
  }
}

// Sets ports `first` to `last` (1-based) of the set; false after the error.
bool set_ports(uint64_t* set, uint32_t first, uint32_t last, uint32_t ports) {
  // One bit for each port in a uint64_t; a shift by 64 or more would be undefined, so the loop
  // refuses such a port before shifting.
  constexpr uint32_t kMostPorts = 64;
  if (first > last) {
    utils::fdprintf(1, "ERROR: port range begin > end\n");
    return false;
  }
  // A range that runs past the end is shortened with a warning: with 44 ports, "40-50" becomes 40
  // to 44. This also bounds the loop below, however large the typed number was.
  if (last > ports) {
    utils::fdprintf(1, "WARNING: Requested port number exceeds range\n");
    utils::fdprintf(1, "         (truncating to actual range)\n");
    last = ports;
  }
  for (uint32_t port = first; port <= last; ++port) {
    // Port 0 is refused here because ports count from 1 and port - 1 would wrap around. Bits may
    // already have been added when this fails, so the caller must drop the set on false.
    if (port == 0 || port > kMostPorts) {
      utils::fdprintf(1, "ERROR: port number out of range\n");
      return false;
    }
    *set |= uint64_t{1} << (port - 1);
  }
  return true;
}

// The ports a port list names ("5,7,9-12"), one bit each by port index;
// false, nothing to test, after its error line. A missing number, an
// empty element or a range without its end is an error too.
bool portSpecParse(const char* list, uint32_t ports, uint64_t* set) {
  *set = 0;
  // Bits are gathered here and copied to the caller's set only after the complete list has parsed,
  // so an error late in the list leaves the set empty. "5,7,9-12" gives bits 4, 6 and 8 to 11,
  // which is 0xF50.
  uint64_t wanted = 0;
  for (const char* at = list;;) {
    const char* digits = at;
    // strtoul moves at to the first character after the number. If at has not moved there were no
    // digits, which is how an empty element, or the end after a trailing comma as in "5,", is
    // caught.
    const uint32_t first = uint32_t(std::strtoul(at, const_cast<char**>(&at), 10));
    if (at == digits) {
      utils::fdprintf(1, "ERROR: port number out of range\n");
      return false;
    }
    uint32_t last = first;
    // The two forms treat large numbers differently: the end of a range is cut to the last port by
    // set_ports, while a single number above it is an error.
    if (*at == '-') {
      digits = ++at;
      last = uint32_t(std::strtoul(at, const_cast<char**>(&at), 10));
      if (at == digits) {
        utils::fdprintf(1, "ERROR: port number out of range\n");
        return false;
      }
    } else if (first > ports) {
      utils::fdprintf(1, "ERROR: port number out of range\n");
      return false;
    }
    if (!set_ports(&wanted, first, last, ports)) return false;
    if (*at == '\0') break;
    // An element may be followed only by a comma or the end of the text. The increment steps over
    // the comma to the next number.
    if (*at++ != ',') {
      utils::fdprintf(1, "ERROR: port number out of range\n");
      return false;
    }
  }
  *set = wanted;
  return true;
}

// A port or DASL test's request with the test's parameter block.
ose::SIGNAL* loop_request(uint8_t dmu, uint8_t port, uint8_t dasl, uint16_t tb, uint8_t loopback) {
  ose::SIGNAL* sig = hal_request(Wrap::kPortTest, Wrap::kShellPortTestSize);
  if (!sig) return nullptr;
  // This block is filled from the arguments and fixed values, not from wrapParams, so "hal wrap
  // set" has no influence on the port and DASL tests.
  uint8_t* p = reinterpret_cast<uint8_t*>(sig) + Wrap::kParams;
  p[P::kDmu] = dmu;
  // Sending and receiving use the same port, since the frame is expected to come back where it
  // left.
  p[P::kTx] = p[P::kRx] = port;
  p[P::kDasl] = dasl;
  ose::put16(p, P::kTb, tb);
  p[P::kStop] = 1;
  ose::put16(p, P::kMinsz, 64);
  ose::put16(p, P::kMaxsz, 1518);
  ose::put16(p, P::kIncsz, 160);
  ose::put16(p, P::kDelay, 10);
  ose::put16(p, P::kTmo, 1000);
  ose::put16(p, P::kLoop, 10);
  p[P::kOcrc] = 1;
  // The loopback choice lies outside the parameter block and is therefore written relative to the
  // signal, not to p.
  ose::put8(sig, Wrap::kLoopback, loopback);
  return sig;
}

// One port or DASL test with `agent`: whether it was answered and passed
// on to its result display.
bool run_loop_test(const char* what, ose::PROCESS agent, ose::SIGNAL* sig) {
  // The request goes to the given NP's agent instead of the selected one, and it is given up here
  // whether or not a reply comes.
  ose::SIGNAL* reply = hal_exchange_with(agent, &sig);
  if (!reply) {
    utils::fdprintf(1, "hal wrap %s failed: receive timeout\n", what);
    return false;
  }
  // True means that a complete result arrived, not that the test passed. A port that prints FAILED
  // still returns true, so the port test goes on to the next port.
  const bool answered = !status_of(reply) && holds_result(reply);
  if (answered)
    displayPortTestResults(reply);
  else if (status_of(reply) && rc_of(reply) == 2)
    displayNotInDiagsModeMsg();
  else
    utils::fdprintf(1, "hal wrap %s failed: status extra1: 0x%08X\n extra2: 0x%08X\n", what, rc_of(reply),
                    dbg::detail_of(reply));
  // Freed after the branches above, as each of them still reads the reply.
  ose::free_buf(&reply);
  return answered;
}

int cmd_hal_wrap_port_test(const menu_entry_s*, int count, char** words) {
  if (count < 1) {
    utils::fdprintf(1, "hal wrap port-test [int | ext] ports <port-spec>\n");
    utils::fdprintf(1, "    int - internal loopback at serdes for GigE, Phy for FastE\n");
    utils::fdprintf(1, "          (default)\n");
    utils::fdprintf(1, "    ext - external loopback, requires a plug\n");
    utils::fdprintf(1, "    ports <port-spec> - comma separated port numbers or ranges\n");
    utils::fdprintf(1, "                        e.g., ports 1,2  or  ports 5,7,9-12\n");
    return 0;
  }
  // Looked up before the list is parsed because the number of rows is the upper limit for the port
  // numbers.
  const PortMap map = port_map();
  if (!map.entries) {
    utils::fdprintf(1, "no port tests available");
    return 0;
  }
  uint8_t loopback = 0;
  const char* list = nullptr;
  for (int i = 0; i < count; ++i) {
    // Only the first four letters are compared, so "port" and "ports" both work, and the next word
    // is taken as the list. Words that match nothing are ignored, and the last "int" or "ext"
    // wins.
    if (std::strncmp(words[i], "port", 4) == 0 && i + 1 < count)
      list = words[++i];
    else if (std::strcmp(words[i], "ext") == 0)
      loopback = 1;
    else if (std::strcmp(words[i], "int") == 0)
      loopback = 0;
  }
  uint64_t set = 0;
  // A list that does not parse has already had its error printed by portSpecParse.
  if (!list || !portSpecParse(list, map.count, &set)) return 0;
  // Walks the table, not the typed list, so ports are tested in ascending order and once each:
  // "7,5,5" tests 5 and then 7.
  for (uint32_t index = 0; index < map.count; ++index) {
    if (!(set >> index & 1)) continue;
    const PortMapEntry& port = map.entries[index];
    const ose::PROCESS agent = diag_agent(port.np);
    if (!agent) {
      utils::fdprintf(1, "unable to contact associated anvil");
      return 0;
    }
    // In the terms of "hal wrap show" this is an external DMU with the DASL not used; the
    // operator's int or ext choice goes in as the loopback.
    ose::SIGNAL* sig = loop_request(0, port.value, 1, 0, loopback);
    if (!sig) return 0;
    utils::fdprintf(1, "Port-test on %d initiated...", int(index + 1));
    // An unanswered or refused test ends the whole run, so the remaining ports are not tried; a
    // test that ran and failed does not end it.
    if (!run_loop_test("port-test", agent, sig)) return 0;
  }
  return 0;
}

int cmd_hal_wrap_dasl_test(const menu_entry_s*, int count, char** words) {
  if (count < 1) {
    utils::fdprintf(1, "hal wrap dasl-test src-np <2|3|4> dest-np <0|1>\n");
    utils::fdprintf(1, "    src-np  - Mainboard NP (2, 3, or 4 (12 GigE only)\n");
    utils::fdprintf(1, "    dest-np - Daughterboard NP (0 for slot 2 (front), 1 for slot 3(rear)\n");
    return 0;
  }
  // Used for whichever of the two options is not given, so "src-np 3" alone tests from NP 3 to
  // destination 0.
  uint32_t source = 2, destination = 0;
  // The bound leaves room for a value after each name. A word that is neither name is skipped by
  // itself.
  for (int i = 0; i + 1 < count; ++i) {
    if (std::strcmp(words[i], "src-np") == 0)
      source = uint32_t(std::strtoul(words[++i], nullptr, 10));
    else if (std::strcmp(words[i], "dest-np") == 0)
      destination = uint32_t(std::strtoul(words[++i], nullptr, 10));
  }
  if (source < 2 || source > 4) {
    utils::fdprintf(1, "ERROR: src-np can only be 2, 3, or 4\n");
    return 0;
  }
  if (destination > 1) {
    utils::fdprintf(1, "ERROR: dest-np can only be 0 or 1\n");
    return 0;
  }
  // The source was limited to 2, 3 or 4 above, so a 0 here means that the agent was not found.
  const ose::PROCESS agent = diag_agent(source);
  if (!agent) {
    utils::fdprintf(1, "unable to contact associated anvil");
    return 0;
  }
  // The reverse of the port test's settings: internal DMU and the DASL in use. The destination NP
  // travels in the tb parameter, and the tx and rx ports stay 0.
  ose::SIGNAL* sig = loop_request(1, 0, 0, uint16_t(destination), 1);
  if (!sig) return 0;
  utils::fdprintf(1, "DASL test initiated...");
  // The result is not needed because there is no further test to stop; run_loop_test has printed
  // the outcome.
  run_loop_test("dasl-test", agent, sig);
  return 0;
}

}  // namespace

// Top level of "hal diag". It stands outside the unnamed namespace, unlike the submenus it points
// to.
const menu_entry_s diagMenu[] = {
    {"cab", diagCabMenu, "Read/Write CAB Addresses", nullptr},
    {"trace", diagTraceMenu, "Set Tracing Params", nullptr},
    {"epost", nullptr, "Run EPOST", cmd_hal_diag_epost},
    {nullptr, nullptr, nullptr, nullptr},
};

// The first three commands work on the parameter block kept between commands; the last two build
// their own parameters for each run.
const menu_entry_s wrapMenu[] = {
    {"set", nullptr, "Set parameters for wrap test", cmd_hal_wrap_set},
    {"show", nullptr, "Show Current parameters for wrap test", cmd_hal_wrap_show},
    {"start", nullptr, "Start a wrap test", cmd_hal_wrap_start},
    {"port-test", nullptr, "Start a port wrap test on <port>", cmd_hal_wrap_port_test},
    {"dasl-test", nullptr, "DASL and switch fabric circuit test", cmd_hal_wrap_dasl_test},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
