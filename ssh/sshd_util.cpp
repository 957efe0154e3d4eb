// The trace classes, session lookups, kill state, event bookkeeping, the
// operational update, negotiation texts, the client address check,
// working directories, flow control and the wake-up signal.

#include "ssh/sshd_util.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ssh/sshd_auth.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_hostkey.h"
#include "ssh/sshd_kex.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_log.h"
#include "ssh/sshd_patches.h"
#include "ssh/sshd_signals.h"
#include "utils/kalloc.h"
#include "utils/text.h"

namespace ssh {
namespace {

constexpr uint32_t kNoConfigLevel = SSHD_DBG_ERROR;

void trace_class(uint32_t bit, const char* format, va_list args) {
  const uint32_t level = sshd_DebugLevel();
  if (level & bit) _sshd_dPrint(level, bit, format, args);
}

// How ending a session with each kill code shows: in traces, in the
// session's termination cause and to the client.
struct KillText {
  const char* name;
  const char* cause;
  const char* reason;
};
constexpr KillText kKillTexts[] = {
    {"'idle'", "idle-timeout", "'idle-timeout' exceeded."},
    {"'auth'", "max-auth-time", "'max-auth-time' exceeded."},
    {"'admin'", "administratively-killed", "session was 'administratively killed'."},
    {"'signal'", "internal-process-error", "'application termination'."},
    {"'privLev'", "insufficient privileges", "user-privileges are 'insufficient'."},
    {"'loopHangSess'", "session-hang", "'session hang' process terminated."},
    {"'loopHangSftp'", "sftp-hang", "'sftp hang' process terminated."},
    {"'clientKeepAlive'", "clientKeepAlive-failure", "'clientKeepAlive' did not received response."},
};
constexpr KillText kUnknownKill = {nullptr, "unknown-kill-code", "'unknown kill code'."};

// The texts of a code from 2 up; kUnknownKill (no name) for any other.
const KillText& kill_text(uint32_t code) {
  return code >= SSHD_KILL_IDLE && code <= SSHD_KILL_KEEPALIVE ? kKillTexts[code - SSHD_KILL_IDLE] : kUnknownKill;
}

SshdDisconnectHook gDisconnect = nullptr;

SshdSession* slot_or_own(SshdSession* slot) { return slot ? slot : sshd_GetPidSessionPtr(); }

template <size_t N>
void copy_field(char (&to)[N], const char* text) {
  utils::strlcpy(to, text, N);
}

// Whether `text` matches the shell-like `pattern` ('*' any run, '?' one).
bool match_pattern(const char* text, const char* pattern) {
  for (;;) {
    if (!*pattern) return !*text;
    if (*pattern == '*') {
      while (*pattern == '*') ++pattern;
      if (!*pattern) return true;
      for (; *text; ++text)
        if (match_pattern(text, pattern)) return true;
      return false;
    }
    if (!*text || (*pattern != '?' && *pattern != *text)) return false;
    ++text;
    ++pattern;
  }
}

bool pattern_separator(char c) { return c == ',' || c == '{' || c == '}' || std::isspace(uint8_t(c)); }

const char* const kRootDirectories[] = {"/ftl0/", "/ram/", "//"};

}  // namespace

uint32_t sshd_DebugLevel() {
  const SshdConfig* config = sshd_GetCfgPtr();
  return config ? config->debugLevel : kNoConfigLevel;
}

#define SSHD_TRACE_CLASS(name, bit)    \
  void name(const char* format, ...) { \
    va_list args;                      \
    va_start(args, format);            \
    trace_class((bit), format, args);  \
    va_end(args);                      \
  }
SSHD_TRACE_CLASS(_sshd_dError, SSHD_DBG_ERROR)
SSHD_TRACE_CLASS(_sshd_dWarn, SSHD_DBG_WARN)
SSHD_TRACE_CLASS(_sshd_dAuth, SSHD_DBG_AUTH)
SSHD_TRACE_CLASS(_sshd_dInfo, SSHD_DBG_INFO)
SSHD_TRACE_CLASS(_sshd_dFtrace, SSHD_DBG_FTRACE)
SSHD_TRACE_CLASS(_sshd_dTrace, SSHD_DBG_TRACE)
SSHD_TRACE_CLASS(_sshd_dKex, SSHD_DBG_KEX)
SSHD_TRACE_CLASS(_sshd_dSignal, SSHD_DBG_SIGNAL)
SSHD_TRACE_CLASS(_sshd_dSftp, SSHD_DBG_SFTP)
SSHD_TRACE_CLASS(_sshd_dBGtrace, SSHD_DBG_BGTRACE)
SSHD_TRACE_CLASS(_sshd_dData, SSHD_DBG_DATA)
SSHD_TRACE_CLASS(_sshd_dNoisy, SSHD_DBG_NOISY)
SSHD_TRACE_CLASS(_sshd_dNMgmt, SSHD_DBG_NMGMT)
#undef SSHD_TRACE_CLASS

bool sshd_dKexIsON() { return (sshd_DebugLevel() & SSHD_DBG_KEX) != 0; }

void _sshd_dDData(int direction, const char* label, const uint8_t* data, uint32_t length) {
  const SshdConfig* config = sshd_GetCfgPtr();
  if (!config || !(config->debugLevel & SSHD_DBG_DATA)) return;
  static const char* const kDirections[] = {"unknown", "sshRX", "sshTX", "cliRX", "cliTX", "sftpRX", "sftpTX"};
  const char* name = direction >= SSHD_SSH_RX && direction <= SSHD_SFTP_TX ? kDirections[direction] : kDirections[0];
  const std::string text = data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
  uint8_t first[10] = {};
  if (data) std::memcpy(first, data, std::min<size_t>(length, sizeof first));
  _sshd_dTrace("SSHD-Data: %s(%d bytes), %s, str: %s\n", name, int(length), label ? label : "", text.c_str());
  _sshd_dTrace("SSHD-Data: %s(%d bytes), %s, raw: %02x%02x%02x%02x%02x%02x%02x%02x\r\n", name, int(length),
               label ? label : "", first[0], first[1], first[2], first[3], first[4], first[5], first[6], first[7]);
}

void sshd_SetKillState(SshdSession* slot, uint32_t code) {
  slot = slot_or_own(slot);
  if (!slot) {
    _sshd_dError("sshd_SetKillState: error! null session ptr\n");
    return;
  }
  if (slot->sesKillTime) {
    _sshd_dError("sshd_SetKillState: error! kill state already set\n");
    return;
  }
  slot->sesKillTime = sshd_GetTicks();
  if (code == SSHD_KILL_NONE) {
    slot->sesKillTime = 0;
  } else {
    slot->sesKillCode = code;
    if (const char* name = kill_text(code).name)
      _sshd_dWarn("sshd_SetKillState: %s set\n", name);
    else
      _sshd_dError("sshd_SetKillState: default kill code %d\n", int(code));
  }
  if (!slot->spawnPid) return;
  ose::SIGNAL* wake = utils::kalloc(wakeup::kShortBytes, SSHD_WAKEUP);
  if (wake) ose::send(&wake, slot->spawnPid);
}

const char* sshd_CheckKillState(SshdSession* slot) {
  slot = slot_or_own(slot);
  if (!slot) {
    _sshd_dError("sshd_CheckKillState: error! null session ptr\n");
    return nullptr;
  }
  if (slot->sesKillCode == 0 || slot->sesKillCode == SSHD_KILL_NONE) return nullptr;
  const KillText& text = kill_text(slot->sesKillCode);
  if (text.name)
    _sshd_dWarn("sshd_CheckKillState: %s set\n", text.name);
  else
    _sshd_dError("sshd_CheckKillState: default kill code %d\n", int(slot->sesKillCode));
  sshd_LogTermInfo(slot, text.cause);
  if (gDisconnect) gDisconnect(slot, text.reason);
  return text.reason;
}

void sshd_SetDisconnectHook(SshdDisconnectHook hook) { gDisconnect = hook; }

const char* sshd_PrivLevel_to_Name(uint32_t level) {
  static const char* const kNames[] = {"unspecified", "none", "sessionAccess", "sftpRead", "sftpWrite"};
  return level < 5 ? kNames[level] : "unknown";
}

uint32_t sshd_count_open_sessions() {
  uint32_t open = 0;
  for (uint32_t i = 0; i < kSshdSessions; ++i)
    if (const SshdSession* s = sshd_GetSessionPtr(i); s && s->inUse) ++open;
  return open;
}

SshdSession* sshd_FindSessionEntry(uint32_t address, uint32_t port) {
  for (uint32_t i = 0; i < kSshdSessions; ++i) {
    SshdSession* s = sshd_GetSessionPtr(i);
    if (s && s->inUse && s->clientIp == address && s->clientPort == port) return s;
  }
  return nullptr;
}

SshdSession* sshd_FindNextSessionEntry(uint32_t address, uint32_t port) {
  SshdSession* best = nullptr;
  const auto key = [](uint32_t a, uint32_t p) { return uint64_t(a) << 32 | p; };
  for (uint32_t i = 0; i < kSshdSessions; ++i) {
    SshdSession* s = sshd_GetSessionPtr(i);
    if (!s || !s->inUse || key(s->clientIp, s->clientPort) <= key(address, port)) continue;
    if (!best || key(s->clientIp, s->clientPort) < key(best->clientIp, best->clientPort)) best = s;
  }
  return best;
}

void sshd_AuthFailed(SshdSession* slot) {
  if (!slot) {
    _sshd_dError("sshd_AuthFailed: null session ptr\n");
    return;
  }
  _sshd_dWarn("sshd_AuthFailed: host: %s, user: %s, service: %s, auth-method: %s\n", slot->clientAddrText,
              slot->userName, slot->userService, slot->attemptedUserAuthenticationMethod);
  if (std::strcmp(slot->attemptedUserAuthenticationMethod, "none") != 0) sshd_evt_SessionAuthFail(slot);
}

void sshd_AuthSuccess(SshdSession* slot) {
  if (!slot) {
    _sshd_dError("sshd_AuthSuccess: null session ptr\n");
    return;
  }
  slot->authCompleteTime = sshd_GetTicks();
  const std::string text = std::string("auth-method: ") + slot->userAuthenticationMethod;
  sshd_LogNegInfo(slot, text.c_str());
  sshd_LogNegInfoDetails(slot, text.c_str(), 1);
  sshd_evt_SessionAuthSuccess(slot);
  _sshd_dInfo("sshd_AuthSuccess: auth-success host: %s, user: %s, service: %s  time: %lu\n", slot->clientAddrText,
              slot->userName, slot->userService, static_cast<unsigned long>(slot->authCompleteTime));
}

void sshd_SessionEnd(SshdSession* slot) {
  sshd_evt_SessionEnd(slot);
  if (slot)
    _sshd_dInfo("sshd_SessionEnd: host: %s, user: %s, host: %s\n", slot->clientAddrText, slot->userName,
                slot->clientAddrText);
}

bool sshd_EventRateAllows(uint32_t* last) {
  const SshdConfig* config = sshd_GetCfgPtr();
  const uint32_t interval = config ? config->globalEventInterval : 0;
  const uint32_t now = sshd_GetTicks();
  const uint32_t since = *last ? now - *last : interval;
  if (since < interval) return false;
  *last = now;
  return true;
}

void sshd_SessionRejectReq(const char* host, uint32_t kind) {
  SshdOper* oper = sshd_GetOperPtr();
  if (!oper) {
    _sshd_dError("sshd_SessionRejectReq: null oper ptr\n");
    sshd_evt_SessionRejectReq(0, host, kind);
    return;
  }
  ++oper->operRejectTotal;
  if (kind == kSshdRejectBadHost)
    ++oper->operRejectBadHost;
  else if (kind == kSshdRejectTooMany)
    ++oper->operRejectTooMany;
  else
    _sshd_dError("sshd_SessionRejectReq: unknown type %d\n", int(kind));
  if (sshd_EventRateAllows(&oper->operLastTimeEventReject))
    sshd_evt_SessionRejectReq(oper->operRejectTotal, host, kind);
}

void sshd_MemoryFailure(const char* text, uint32_t size) {
  SshdOper* oper = sshd_GetOperPtr();
  if (!oper) {
    sshd_evt_MemoryFailure(0, size);
    return;
  }
  ++oper->operMemErrorsTotal;
  const uint32_t last = oper->operLastTimeEventMemory;
  if (sshd_EventRateAllows(&oper->operLastTimeEventMemory)) {
    _sshd_dError("sshd_MemoryFailure: sending event last %lu, curr %lu\n", static_cast<unsigned long>(last),
                 static_cast<unsigned long>(sshd_GetTicks()));
    sshd_evt_MemoryFailure(oper->operMemErrorsTotal, size);
  } else {
    _sshd_dTrace("sshd_MemoryFailure: skipping event last %lu, curr %lu\n", static_cast<unsigned long>(last),
                 static_cast<unsigned long>(sshd_GetTicks()));
  }
  _sshd_dTrace("sshd_MemoryFailure: %s\n", text ? text : "");
}

void sshd_SvrKeyError() {
  SshdOper* oper = sshd_GetOperPtr();
  if (!oper) {
    sshd_evt_SessionSvrKeyError(0, nullptr);
    return;
  }
  ++oper->operSvrKeyErrors;
  if (sshd_EventRateAllows(&oper->operLastTimeEventSvrKey))
    sshd_evt_SessionSvrKeyError(oper->operSvrKeyErrors, sshd_FindPidSessionPtr(ose::current_process()));
}

void sshd_UnAuthUser_Granted(SshdSession* slot, const char* text) {
  _sshd_dFtrace("sshd_UnAuthUser_Granted: slot %s, text %s\n", slot ? "given" : "missing", text ? "given" : "missing");
  sshd_evt_UnAuthUser_Granted(slot, text);
}

void sshd_InsufficientPrivs(SshdSession* slot, uint32_t requestedLevel) {
  sshd_evt_InsufficientPrivs(slot, sshd_PrivLevel_to_Name(slot ? slot->userPrivilegeLevel : 0),
                             sshd_PrivLevel_to_Name(requestedLevel));
  ose::delay(100);
}

void sshd_OperUpdate() {
  sshd_OperUpdate(sshd_GetCfgPtr(), sshd_GetOperPtr(), sshd_GetDataPtr(), sshd_LegacyKexAllowed());
}

void sshd_OperUpdate(const SshdConfig* config, SshdOper* oper, SshdData* data, bool legacyKex) {
  if (!config || !oper || !data) {
    _sshd_dError("sshd_OperUpdate: null ptrs oper: %08x cfg: %08x\n data: %08x",
                 unsigned(reinterpret_cast<uintptr_t>(oper)), unsigned(reinterpret_cast<uintptr_t>(config)),
                 unsigned(reinterpret_cast<uintptr_t>(data)));
    return;
  }
  copy_field(oper->operSupEncryption, sshd_supported_Encrypt().c_str());
  copy_field(oper->operSupHmac, sshd_supported_Hmac().c_str());
  copy_field(oper->operSupCompress, sshd_supported_Compress().c_str());
  copy_field(oper->operSupHostAuthentication, sshd_supported_HostAuthentication().c_str());
  copy_field(oper->operSupUserAuthentication, sshd_supported_UserAuthentication().c_str());
  // Host-key algorithms are those of the loaded key.
  copy_field(oper->operKeyex, sshd_offered_Keyex(legacyKex).c_str());
  copy_field(oper->operPublicKey, !data->serverKey       ? ""
                                  : data->serverKey->rsa ? "rsa-sha2-512,rsa-sha2-256"
                                                         : "ssh-dss");
  copy_field(oper->operEncryption, config->confEncryption);
  copy_field(oper->operHmac, config->confHmac);
  copy_field(oper->operCompression, config->confCompression);
  copy_field(oper->operHostAuthentication, config->hostAuthentication);
  copy_field(oper->bannerText, config->authenticationBanner);
  utils::translateEscapeSequences(oper->bannerText);
  sshdD_AuthMethod_OperUpdate(config, oper);
  if (config->testPatchVersion[0]) {
    sshd_SetTestPatch(0, data, config->testPatchVersion, config->testPatchValue);
  } else {
    data->testPatchVersion[0] = data->testPatchValue[0] = data->testPatchSummary[0] = '\0';
    data->testPatchBits = 0;
  }
}

void sshd_LogNegInfo(SshdSession* slot, const char* text) {
  if (!slot || !text) return;
  constexpr size_t kSummaryLimit = 195;
  const size_t used = std::strlen(slot->kexNegotiationSummary);
  if (used >= kSummaryLimit) return;
  const size_t room = kSummaryLimit - used;
  const size_t add = std::min(room, std::strlen(text));
  std::memcpy(slot->kexNegotiationSummary + used, text, add);
  std::memcpy(slot->kexNegotiationSummary + used + add, "; ", 3);
}

void sshd_LogNegInfoDetails(SshdSession* slot, const char* text, int last) {
  if (!slot || !text) return;
  const size_t used = slot->kexNegotiationDetails ? std::strlen(slot->kexNegotiationDetails) : 0;
  const size_t length = std::strlen(text);
  auto* grown = static_cast<char*>(loadmod::realloc(slot->kexNegotiationDetails, used + length + 10));
  if (!grown) {
    _sshd_dError("sshd_LogNegInfoDetails: alloc failed, len %d", int(used + length + 10));
    return;
  }
  std::memcpy(grown + used, text, length);
  std::memcpy(grown + used + length, last == 1 ? " ; " : "  ", last == 1 ? 4 : 3);
  slot->kexNegotiationDetails = grown;
}

int sshd_match_host_patterns(const char* text, const char* patterns) {
  int positive = 0;
  for (const char* p = patterns; *p;) {
    while (*p && pattern_separator(*p)) ++p;
    const char* end = p;
    while (*end && !pattern_separator(*end)) ++end;
    if (end == p) break;
    const bool negated = *p == '!';
    const std::string pattern(negated ? p + 1 : p, end);
    if (match_pattern(text, pattern.c_str())) {
      if (negated) return -1;
      positive = 1;
    }
    p = end;
  }
  return positive;
}

int sshd_allowed_host(const char* address) {
  const SshdOper* oper = sshd_GetOperPtr();
  if (!oper || !address) {
    _sshd_dError("sshd_allowed_host: null ptr\n");
    return 0;
  }
  const char* patterns = oper->operHostAuthentication;
  const bool everyone = !*patterns || std::strcmp(patterns, "none") == 0;
  const int found = everyone ? 1 : sshd_match_host_patterns(address, patterns);
  const int allowed = found == 1 ? 1 : 0;
  _sshd_dFtrace("sshd_allowed_host: ipAddr: %s, found: %d, ret: %d\n", address, found, allowed);
  return allowed;
}

const char* sshd_SetRootDirectory(uint32_t type) {
  const char* candidate = type == 3 ? "/ftl0/dist/" : "/ftl0/usr/home/";
  for (int attempt = 0;; ++attempt) {
    if (ose::chdir(candidate) == 0) {
      ose::set_env(ose::current_process(), "CWD", candidate);
      return candidate;
    }
    _sshd_dError("sshd_SetDirectory: ERROR! setting dir-%d to: '%s'\n", attempt + 1, candidate);
    if (attempt == 3) return nullptr;
    candidate = kRootDirectories[attempt];
  }
}

int sshd_FlowControlSession(const SshdSession* slot) {
  if (!slot || slot->sesType != 3) return 0;
  const uint32_t queued = slot->sftpForwardedBytes - slot->bytesReceivedSftp;  // both wrap alike
  return uint64_t(slot->sftpInputBytes) + queued >= kSshdFlowControlBytes ? 1 : 0;
}

int sshd_WakeUpProcess(ose::PROCESS pid, uint32_t command, const void* data, uint32_t length) {
  if (!pid) return -1;
  ose::SIGNAL* sig = utils::kalloc(wakeup::kBytes, SSHD_WAKEUP);
  if (!sig) return -1;
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, wakeup::kBytes - 4);
  ose::put32(sig, wakeup::kCommand, command);
  if (data && length > 0 && length < wakeup::kDataBytes) {
    ose::put32(sig, wakeup::kLength, length);
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + wakeup::kData, data, length);
  }
  ose::send(&sig, pid);
  return 1;
}

}  // namespace ssh
