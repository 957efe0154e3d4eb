// The developer command "sshd" (see sshd_devapi.h).

#include "ssh/sshd_devapi.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ose/ose.h"
#include "ose/services.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_hostkey.h"
#include "ssh/sshd_kex.h"
#include "ssh/sshd_log.h"
#include "ssh/sshd_patches.h"
#include "ssh/sshd_util.h"
#include "utils/shell.h"
#include "utils/text.h"

namespace ssh {
namespace {

constexpr int kConsole = SSHD_DUMP_CONSOLE;
constexpr size_t kWordChars = 80;
constexpr uint32_t kMaxRandomWords = 500;
constexpr uint32_t kKeyPairWaitMs = 5000;

// The subcommand and its three arguments, each cut to 80 characters; a
// missing word is empty.
struct Words {
  int argc = 0;
  char w[4][kWordChars + 1] = {};
  const char* arg(int n) const { return w[n]; }
  bool has(int n) const { return w[n][0] != '\0'; }
  // The word as a decimal number (0 for a text that is not one), clamped
  // to an int.
  int number(int n) const {
    const long value = std::strtol(w[n], nullptr, 10);
    return int(std::clamp<long>(value, INT_MIN, INT_MAX));
  }
};

// Developer flags and a character that nothing else of the server reads.
struct DevFlags {
  int handleErrors = 0;
  int execLevel = 0;
  char vdFileFormat = '?';
};
DevFlags gDevFlags;

const char* const kHelp[] = {
    " ",
    "   SSHD  Development API (the Secure Shell server)",
    " ",
    "      sshd: <cmd> <val>",
    " ",
    " DumpData:",
    "      dump:config",
    "      dump:oper",
    "      dump:session <index>",
    "      dump:sessions",
    " ",
    " Configuration:",
    "      config:admin-mode  <val> sets sshd admin state",
    "      config:max-sessions <val> max sessions 0-10",
    "      config:key-id      <name> server key id",
    "      config:tcp-port    <val> tcp port (the daemon keeps its socket until restarted)",
    "      config:glb-evt-int <val> global event interval",
    "      config:debug-level <val> debug level, 'help' lists the bits",
    "      config:handle-errors <val> error handlers: 1-handle, 2-not",
    "      config:keepalive-int <val> keep alive interval 0, or 10-3600",
    "      config:patch-vendors <val> vendor ids of the built-in patches",
    "      config:exec-monitor <val> execution monitor: 1-active, 2-passive",
    "      config:auth-banner <text> authentication banner",
    "      config:encrypt     <list> ciphers",
    "      config:hmac        <list> macs",
    "      config:compress    <list> compression",
    "      config:user-auth   <list> user authentication methods",
    "      config:host-auth   <list> allowed host patterns",
    "      config:idle-time   <val> idle timeout",
    "      config:auth-time   <val> max authentication time",
    "      config:test-patch  <ver> <val> set up test patch with version, bit-value",
    "      config:autoCliLogin <1|2> automatic cli login: 1-on, 2-off",
    " ",
    " Actions:",
    "      act:kill-session <index>",
    "      act:reset-client-keys [<val>] 0-config, 1-oper",
    "      act:internal-events",
    "      act:dbg-printfs",
    "      act:time [check|details]",
    "      act:mode-bits",
    "      act:hostcheck <host> [<host-list>]",
    "           wildcards: multi-char: '*', single char: '?' (ie unix's * ?)",
    "           If list isn't specified, it uses the operHostList",
    "      act:get-keypair <key>",
    "      act:rng-config [<val>] set operational switch, 0-disable it, 1-enable it's",
    "      act:rng-bytes [<count>] up to 500 random words",
    " ",
    " Actions:",
    "      patch:set <client version> <bits>",
    "      patch:see",
    "      patch:dump",
    " ",
    " Debug Handlers:",
    "      dbg:handle-errors <val>  developer flag word",
    "      dbg:exec-level  <val>     used to limit processing based on flag value",
    " ",
    " Debug BugFixes:",
    " ",
    " MEMORY Info",
    "      mem:monitor",
    "      mem:clear",
    "      mem:dump",
    "      mem:check",
    "      mem:watch-size <val> specify a 'malloc size' to watch, allows easy breakpoint",
    " ",
};

const char* const kDebugLevelHelp[] = {
    "Debug Level Help:",
    "common values: 0x7fffffff = 2147483647, 0x00ffffff = 16777215",
    "Message-Output:",
    "      error         0x00000001",
    "      warn          0x00000002",
    "      auth          0x00000004",
    "      info          0x00000008",
    "      ftrace        0x00000010",
    "      trace         0x00000020",
    "      kex           0x00000040",
    "      signal        0x00000080",
    "      sftp          0x00000100",
    "      bgtrace       0x00000200",
    "      data          0x00000400",
    "      noisy         0x00000800",
    "      ddata         0x00001000",
    "      nmanagement   0x00002000",
    "Event-Output:",
    "      skipAllEvents 0x01000000",
    "      skipGlobal    0x02000000",
    "      skipSession   0x04000000",
    "      skipError     0x08000000",
    "      skipWarning   0x10000000",
    "      sendDebug     0x20000000",
    "      sendTrace     0x40000000",
};

template <size_t N>
void print_lines(const char* const (&lines)[N]) {
  for (const char* line : lines) sshd_DumpPrintf(kConsole, "%s\n", line);
}

// --- dump:

void dump_config(const Words&) {
  if (const SshdConfig* config = sshd_GetCfgPtr())
    sshd_DumpConfig(kConsole, config, "SSHD Config");
  else
    sshd_DumpPrintf(kConsole, "dump-config...null cfg pointer\n");
}

void dump_oper(const Words&) {
  if (const SshdOper* oper = sshd_GetOperPtr())
    sshd_DumpOper(kConsole, oper, "SSHD Operational");
  else
    sshd_DumpPrintf(kConsole, "...null operational pointer\n");
  if (const SshdData* data = sshd_GetDataPtr())
    sshd_DumpData(kConsole, data, "SSHD Data");
  else
    sshd_DumpPrintf(kConsole, "...null data pointer\n");
}

void dump_sessions(const Words&) {
  if (const SshdSession* first = sshd_GetSessionPtr(0))
    sshd_DumpSessions(kConsole, first, "SSHD Session Info");
  else
    sshd_DumpPrintf(kConsole, "...null session pointer\n");
}

// The slot an index argument names; null for a missing word or no slot.
SshdSession* slot_of(const Words& in, int n) {
  return in.has(n) ? sshd_GetSessionPtr(uint32_t(in.number(n))) : nullptr;
}

void dump_session(const Words& in) {
  if (const SshdSession* slot = slot_of(in, 1))
    sshd_DumpSession(kConsole, slot, "SSHD Session");
  else
    sshd_DumpPrintf(kConsole, "...null session pointer\n");
}

// --- config: each stores its value when one is given, then prints the
// field.

struct NumberField {
  const char* command;
  const char* label;
  uint32_t SshdConfig::*field;
};
constexpr NumberField kNumberFields[] = {
    {"config:admin-mode", "admin-state", &SshdConfig::adminState},
    {"config:max-sessions", "max-sessions", &SshdConfig::maxSessions},
    {"config:tcp-port", "tcp-port", &SshdConfig::sshdPort},
    {"config:glb-evt-int", "glb-evt-int", &SshdConfig::globalEventInterval},
    {"config:debug-level", "debug-level", &SshdConfig::debugLevel},
    {"config:handle-errors", "handle-errors", &SshdConfig::handleErrors},
    {"config:keepalive-int", "keepalive-int", &SshdConfig::clientKeepAliveInterval},
    {"config:patch-vendors", "patch-vendors", &SshdConfig::patchVendorIds},
    {"config:exec-monitor", "exec-monitor", &SshdConfig::executionMonitorMode},
    {"config:idle-time", "idle-time", &SshdConfig::idleTimeout},
    {"config:auth-time", "auth-time", &SshdConfig::maxAuthTime},
};

void config_number(const NumberField& f, const Words& in) {
  SshdConfig* config = sshd_GetCfgPtr();
  if (!config) {
    sshd_DumpPrintf(kConsole, "%s...null cfg pointer\n", f.label);
    return;
  }
  if (f.field == &SshdConfig::debugLevel && std::strcmp(in.arg(1), "help") == 0) {
    print_lines(kDebugLevelHelp);
    return;
  }
  if (in.has(1)) config->*f.field = uint32_t(in.number(1));
  const uint32_t value = config->*f.field;
  sshd_DumpPrintf(kConsole, "...%s is: %lu (0x%08x)\n", f.label, static_cast<unsigned long>(value), unsigned(value));
}

struct TextField {
  const char* command;
  const char* label;
  char* (*field)(SshdConfig&);
  size_t chars;  // kept of a new value
  bool update;   // the offered lists follow it (the operational update)
};
constexpr TextField kTextFields[] = {
    {"config:key-id", "key-id", [](SshdConfig& c) -> char* { return c.serverKeyId; }, 32, false},
    {"config:auth-banner", "auth-banner", [](SshdConfig& c) -> char* { return c.authenticationBanner; }, 255, false},
    {"config:encrypt", "encrypt", [](SshdConfig& c) -> char* { return c.confEncryption; }, 80, true},
    {"config:hmac", "hmac", [](SshdConfig& c) -> char* { return c.confHmac; }, 80, true},
    {"config:compress", "compress", [](SshdConfig& c) -> char* { return c.confCompression; }, 80, true},
    {"config:user-auth", "user-auth", [](SshdConfig& c) -> char* { return c.userAuthentication; }, 80, true},
    {"config:host-auth", "host-auth", [](SshdConfig& c) -> char* { return c.hostAuthentication; }, 255, true},
};

void config_text(const TextField& f, const Words& in) {
  SshdConfig* config = sshd_GetCfgPtr();
  if (!config) {
    sshd_DumpPrintf(kConsole, "%s...null cfg pointer\n", f.label);
    return;
  }
  if (in.has(1)) {
    utils::strlcpy(f.field(*config), in.arg(1), f.chars + 1);
    if (f.update) sshd_OperUpdate();
  }
  sshd_DumpPrintf(kConsole, "...%s is: '%s'\n", f.label, f.field(*config));
}

void config_test_patch(const Words& in) {
  SshdConfig* config = sshd_GetCfgPtr();
  const SshdData* data = sshd_GetDataPtr();
  if (!config || !data) {
    sshd_DumpPrintf(kConsole, "test-patch...null cfg pointer\n");
    return;
  }
  if (!in.has(1) || !in.has(2)) {
    sshd_DumpPrintf(kConsole, "test-patch requires 2xargs: <version> <value>\n");
    return;
  }
  utils::strlcpy(config->testPatchVersion, in.arg(1), sizeof config->testPatchVersion);
  utils::strlcpy(config->testPatchValue, in.arg(2), sizeof config->testPatchValue);
  sshd_OperUpdate();
  sshd_DumpPrintf(kConsole, "...test-patch set: %d\n", int(data->testPatchBits));
}

void config_auto_cli_login(const Words& in) {
  SshdConfig* config = sshd_GetCfgPtr();
  if (!config) {
    sshd_DumpPrintf(kConsole, "auto-cli-mode...null cfg pointer\n");
    return;
  }
  if (in.has(1)) {
    const int mode = in.number(1);
    if (mode == 1 || mode == 2) {
      config->confAutoCliLoginAdminState = uint32_t(mode);
      sshd_DumpPrintf(kConsole, mode == 1 ? "...mode to ON\n" : "...mode to OFF\n");
    } else {
      sshd_DumpPrintf(kConsole, "...Unexpected mode value, not set\n");
    }
  }
  sshd_DumpPrintf(kConsole, "...auto-cli-mode is: %d\n", int(config->confAutoCliLoginAdminState));
}

// --- act:

void kill_session(const Words& in) {
  SshdSession* slot = slot_of(in, 1);
  if (!slot) {
    sshd_DumpPrintf(kConsole, "...kell-session: null session pointer\n");
    return;
  }
  sshd_DumpPrintf(kConsole, "...kill-session:  # %d\n", in.number(1));
  // A free slot has no session process to tell, and a kill code there
  // would only wait for the slot's next session.
  if (slot->inUse) sshd_SetKillState(slot, SSHD_KILL_ADMIN);
}

void reset_client_keys(const Words& in) {
  SshdOper* oper = sshd_GetOperPtr();
  if (!oper) {
    sshd_DumpPrintf(kConsole, "reset-ClientKeys...null oper pointer\n");
    return;
  }
  oper->operBgClientKeyCheck = in.has(1) ? uint32_t(in.number(1)) : 1;
  sshd_DumpPrintf(kConsole, "reset-ClientKeys...clock (0-config, 1-oper) reset to %d\n",
                  int(oper->operBgClientKeyCheck));
}

void internal_events(const Words&) {
  sshd_DumpPrintf(kConsole, "act:internal-events...\n");
  sshd_api_TestGenEvents();
}

void dbg_printfs(const Words&) {
  sshd_DumpPrintf(kConsole, "act:dbg-printfs...\n");
  _sshd_dError("act:dbg-printfs: 'Error' num %d\n", 100);
  _sshd_dFtrace("act:dbg-printfs: 'Ftrace'num %d, num %d\n", 101, 102);
  _sshd_dSignal("act:dbg-printfs: 'Signal' str '%s'\n", "string1");
  _sshd_dWarn("act:dbg-printfs: 'Warn' str '%s' str '%s'\n", "string1", "string2");
  _sshd_dInfo("act:dbg-printfs: 'Info'\n");
  _sshd_dKex("act:dbg-printfs: 'Kex'\n");
  _sshd_dAuth("act:dbg-printfs: 'Auth'\n");
  _sshd_dSftp("act:dbg-printfs: 'Sftp'\n");
  _sshd_dBGtrace("act:dbg-printfs: 'BackGround'\n");
}

unsigned long seconds_now() { return sshd_GetTicks(); }
unsigned long ticks_now() { return sshd_GetSystemTicks(); }
unsigned long micro_per_tick() { return ose::system_tick(); }

void time_check() {
  for (const unsigned seconds : {1u, 5u, 10u, 15u, 20u, 30u, 40u, 50u, 60u}) {
    const unsigned long before = ticks_now();
    sshd_DumpPrintf(kConsole, "\nSSHD-TIME-TICKS: checking %02d seconds, %lu (raw %lu, micro: %lu)\n", int(seconds),
                    seconds_now(), before, micro_per_tick());
    ose::delay(seconds * 1000);
    const unsigned long after = ticks_now();
    sshd_DumpPrintf(kConsole, "\nSSHD-TIME-TICKS: checked  %02d seconds, %lu (raw %lu, micro: %lu, diff-ticks: %lu)\n",
                    int(seconds), seconds_now(), after, micro_per_tick(), after - before);
  }
}

void act_time(const Words& in) {
  const std::string_view how = in.arg(1);
  if (how == "check") {
    if (!in.has(2)) time_check();
  } else if (how == "details") {
    sshd_DumpPrintf(kConsole, "\nSSHD-TIME-TICKS: %lu (raw %lu, micro: %lu\n", seconds_now(), ticks_now(),
                    micro_per_tick());
  } else {
    sshd_DumpPrintf(kConsole, "\nSSHD-TIME-TICKS: %lu\n", seconds_now());
  }
}

// The file-type bits this platform's file calls report (ose/files.h: those
// of <sys/stat.h>).
void mode_bits(const Words&) {
  const struct {
    const char* name;
    unsigned bits;
  } kinds[] = {{"REG", S_IFREG}, {"DIR", S_IFDIR}, {"BLK", S_IFBLK},
               {"LNK", S_IFLNK}, {"CHR", S_IFCHR}, {"FIFO", S_IFIFO}};
  for (const auto& k : kinds) sshd_DumpPrintf(kConsole, "  mode_t Bits: %-4s %08x\n", k.name, k.bits);
}

void host_check(const Words& in) {
  if (!in.has(1)) {
    sshd_DumpPrintf(kConsole, "\nSSHD-HostCheck: requires 1xArgs: <host> [<host-list>]\n");
    return;
  }
  const SshdOper* oper = sshd_GetOperPtr();
  const char* list = in.has(2) ? in.arg(2) : oper ? oper->operHostAuthentication : "error getting p_oper ptr";
  sshd_DumpPrintf(kConsole, "\nSSHD-HostCheck: HostIP   %s\n", in.arg(1));
  sshd_DumpPrintf(kConsole, "         (%s) HostList %s\n", in.has(2) ? "arg2" : "oper", list);
  sshd_DumpPrintf(kConsole, "                return   %i\n\n", sshd_match_host_patterns(in.arg(1), list));
}

void get_keypair(const Words& in) {
  if (!in.has(1)) {
    sshd_DumpPrintf(kConsole, "\nSSHD-get-keypair: requires an Argument. It could be a simple index\n");
    sshd_DumpPrintf(kConsole, "       value, or a parsable string specifying tessera name, subscriber, and\n");
    sshd_DumpPrintf(kConsole, "       an index, like: \n");
    sshd_DumpPrintf(kConsole, "\n                     tessera:255.0;sub:3;1 (hunt-name, subscriberID, keyIndex \n");
    return;
  }
  sshd_DumpPrintf(kConsole, "\nSSHD-get-keypair: getting keyInfo: %s\n", in.arg(1));
  // The request's reasons are the developer's: the server's own diagnosis
  // of its host key stays.
  SshdData* data = sshd_GetDataPtr();
  char keyDiag[sizeof data->keyDiag] = {};
  if (data) std::memcpy(keyDiag, data->keyDiag, sizeof keyDiag);
  EVP_PKEY* key = sshd_tessera_GetDsaKey(in.arg(1), kKeyPairWaitMs);
  if (data) std::memcpy(data->keyDiag, keyDiag, sizeof keyDiag);
  if (key) {
    sshd_DumpPrintf(kConsole, "...GOOD key data ptr returned, %08x\n", unsigned(reinterpret_cast<uintptr_t>(key)));
    EVP_PKEY_free(key);
  } else {
    sshd_DumpPrintf(kConsole, "...NULL key data ptr returned\n");
  }
}

void rng_config(const Words& in) {
  SshdOper* oper = sshd_GetOperPtr();
  if (!oper) {
    sshd_DumpPrintf(kConsole, "...set-rng-config: NULL oper ptr\n");
    return;
  }
  if (in.has(1)) oper->useHwRng = uint32_t(in.number(1));
  const char source = oper->rngSource >= 0x20 && oper->rngSource < 0x7F ? char(oper->rngSource) : '?';
  sshd_DumpPrintf(kConsole,
                  "...rng-config: haveHwRng: %d, (oper)UseHwRng: %d, FSM-StateOfHwRngSsl: %d, lastUsed: %d ('%c')\n",
                  int(oper->haveHwRng), int(oper->useHwRng), int(oper->rngState), int(oper->rngSource), source);
}

void rng_bytes(const Words& in) {
  uint32_t count = in.has(1) ? uint32_t(in.number(1)) : 1;
  if (count > kMaxRandomWords) {
    sshd_DumpPrintf(kConsole, "...rng-bytes: max is %u words\n", unsigned(kMaxRandomWords));
    count = kMaxRandomWords;
  }
  std::vector<uint32_t> values(count);
  const unsigned long start = ticks_now();
  for (uint32_t i = 0; i < count; ++i) values[i] = sshd_Random();
  const unsigned long end = ticks_now();
  sshd_DumpPrintf(kConsole, "...rng-bytes: got %lu randomLongs, start: %lu, end: %lu, dur: %lu\n",
                  static_cast<unsigned long>(count), start, end, end - start);
  for (uint32_t i = 0; i < count; ++i)
    sshd_DumpPrintf(kConsole, (i + 1) % 6 == 0 || i + 1 == count ? " %08x\n" : " %08x", unsigned(values[i]));
  sshd_DumpPrintf(kConsole, "\n");
}

// --- patch:

void patch_set(const Words& in) {
  if (!in.has(1) || !in.has(2)) {
    sshd_DumpPrintf(kConsole, "...error, patch:set requires 2xargs, clientstring, bits\n");
    return;
  }
  sshd_SetTestPatch(kConsole, sshd_GetDataPtr(), in.arg(1), in.arg(2));
  sshd_DumpPrintf(kConsole, "\n   ...patch:set\n");
}

void patch_see(const Words&) {
  sshd_SetTestPatch(kConsole, sshd_GetDataPtr(), nullptr, nullptr);
  sshd_DumpPrintf(kConsole, "\n   ...patch:see\n");
}

void patch_dump(const Words&) {
  sshd_SetTestPatch(kConsole, sshd_GetDataPtr(), nullptr, nullptr);
  sshd_DumpIntPatches(kConsole, "patch:dump");
  sshd_DumpPrintf(kConsole, "\n   ...patch:dump\n");
}

// --- dbg:, bug:

void dbg_handle_errors(const Words& in) {
  if (in.has(1)) gDevFlags.handleErrors = in.number(1);
  sshd_DumpPrintf(kConsole, "...handle-errors is: %d\n", gDevFlags.handleErrors);
}

void dbg_exec_level(const Words& in) {
  if (in.has(1)) gDevFlags.execLevel = in.number(1);
  sshd_DumpPrintf(kConsole, "...exec-level is: %d\n", gDevFlags.execLevel);
}

void bug_vd_fmode(const Words& in) {
  if (std::strlen(in.arg(1)) != 1) {
    sshd_DumpPrintf(kConsole, "...vdffcf - VanDyke FileFormatCharFix takes a single character as an arg\n");
    return;
  }
  gDevFlags.vdFileFormat = in.arg(1)[0];
  sshd_DumpPrintf(kConsole, "...vdffcf - VanDyke FileFormatCharFix is: '%c'\n", gDevFlags.vdFileFormat);
}

// --- mem:

void mem_watch_size(const Words& in) {
  if (!in.has(1)) {
    sshd_DumpPrintf(kConsole, "mem:watch-size requires 1xArgs: <size>\n");
    return;
  }
  xmm_MonWatchSize(uint32_t(in.number(1)));
  sshd_DumpPrintf(kConsole, "...watch-size set to %d\n", in.number(1));
}

void mem_check(const Words&) {
  const int errors = xmm_ErrorCount();
  sshd_DumpPrintf(kConsole, errors == 0 ? "\nbuffers look OK, errors %d\n" : "\nbuffers look NG, errors %d\n", errors);
}

struct Subcommand {
  const char* name;
  void (*run)(const Words&);
};
constexpr Subcommand kSubcommands[] = {
    {"help", [](const Words&) { print_lines(kHelp); }},
    {"dump:config", dump_config},
    {"dump:oper", dump_oper},
    {"dump:sessions", dump_sessions},
    {"dump:session", dump_session},
    {"config:test-patch", config_test_patch},
    {"config:autoCliLogin", config_auto_cli_login},
    {"act:kill-session", kill_session},
    {"act:reset-client-keys", reset_client_keys},
    {"act:internal-events", internal_events},
    {"act:dbg-printfs", dbg_printfs},
    {"act:time", act_time},
    {"act:mode-bits", mode_bits},
    {"act:hostcheck", host_check},
    {"act:get-keypair", get_keypair},
    {"act:rng-config", rng_config},
    {"act:rng-bytes", rng_bytes},
    {"patch:set", patch_set},
    {"patch:see", patch_see},
    {"patch:dump", patch_dump},
    {"dbg:handle-errors", dbg_handle_errors},
    {"dbg:exec-level", dbg_exec_level},
    {"bug:VDfmode", bug_vd_fmode},
    {"mem:monitor", [](const Words&) { xmm_Monitor(); }},
    {"mem:clear", [](const Words&) { xmm_Clear(); }},
    {"mem:dump", [](const Words&) { xmm_Dump(kConsole); }},
    {"mem:watch-size", mem_watch_size},
    {"mem:check", mem_check},
};

// Runs the subcommand `in` names; false when none is.
bool run_subcommand(const Words& in) {
  const std::string_view name = in.arg(0);
  for (const Subcommand& s : kSubcommands)
    if (name == s.name) {
      s.run(in);
      return true;
    }
  for (const NumberField& f : kNumberFields)
    if (name == f.command) {
      config_number(f, in);
      return true;
    }
  for (const TextField& f : kTextFields)
    if (name == f.command) {
      config_text(f, in);
      return true;
    }
  return false;
}

}  // namespace

int sshd_api(int argc, char** argv) {
  Words in;
  in.argc = argc;
  for (int n = 0; n < 4 && n + 1 < argc; ++n)
    if (argv[n + 1]) utils::strlcpy(in.w[n], argv[n + 1], sizeof in.w[n]);
  if (!in.has(0)) utils::strlcpy(in.w[0], "help", sizeof in.w[0]);
  sshd_DumpPrintf(kConsole, "...sshd called...(thread pid is %08x), argc %d, cmd: %s, arg1 %s, arg2 %s, arg3 %s\n",
                  unsigned(ose::current_process()), argc, in.arg(0), in.arg(1), in.arg(2), in.arg(3));
  if (!run_subcommand(in))
    sshd_DumpPrintf(kConsole, "\nfell through the command case: val-args: 1-%d, 2-%d, 3-%d\n", int(in.has(1)),
                    int(in.has(2)), int(in.has(3)));
  return 0;
}

int sshd_DevApi_Init() {
  constexpr const char* kName = "sshd";
  constexpr const char* kHelpLine = "Development interface for sshd";
  if (!utils::shell_daemon_present()) {
    ose::shell_add_cmd(kName, kName, kHelpLine, sshd_api, 0, 0, 0);
  } else if (utils::shell_add_cmd_bindProxy(kName, kName, kHelpLine, sshd_api, "bid", 0, 0, 0) != 1) {
    _sshd_dError("sshd_DevApi_Init: the command was not registered\n");
  }
  return 0;
}

}  // namespace ssh
