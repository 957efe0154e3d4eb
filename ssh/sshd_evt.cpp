// The SSH server's events and the error handlers of its processes.

#include "ssh/sshd_evt.h"

#include <cstring>
#include <string>

#include "ose/ose.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_log.h"
#include "ssh/sshd_util.h"
#include "utils/dbg.h"

namespace ssh {
namespace {

using loadmod::evt_arg;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;
// Arguments start right behind the event header, so each offset in the tables below is counted
// from here.
constexpr uint32_t H = loadmod::EVT_HEADER_BYTES;

// Text fields hold one byte more than the characters they carry: the
// session's texts as the slot holds them, and the longest cut texts.
constexpr uint32_t kHost = 20, kUser = 64, kService = 32, kMethod = 20, kCause = 120, kShort = 64;
// These match the limits passed to cut() in the send functions: 150 for errors and warnings, 250
// for dumps, 120 for patch texts. Change a size here and its limit there together.
constexpr uint32_t kErrorText = 150, kDumpText = 250, kPatchText = 120;

// Puts the module in the upper 16 bits and the event's number in the lower 16, so a number must
// stay below 65536 or it would run into the module.
constexpr uint32_t id(uint32_t number) { return kSshdEventModule << 16 | number; }

// Each table lists the arguments of a format in the order of its conversions. An argument's offset
// is the sum of the sizes before it, so inserting or resizing one shifts all that follow.
constexpr loadmod::EventArg kOneText[] = {evt_arg(EVT_KIND_STRING, H, kShort)};
constexpr loadmod::EventArg kCountHost[] = {evt_arg(EVT_KIND_INT, H, 4), evt_arg(EVT_KIND_STRING, H + 4, kHost)};
// The reason takes 64 bytes at H, the count 4 bytes at H + 64, and the host starts at H + 68.
constexpr loadmod::EventArg kReject[] = {evt_arg(EVT_KIND_STRING, H, kShort), evt_arg(EVT_KIND_INT, H + kShort, 4),
                                         evt_arg(EVT_KIND_STRING, H + kShort + 4, kShort)};
// With the sizes above, host is at H, user at H + 20, service at H + 84 and method at H + 116,
// which makes 136 bytes of arguments.
constexpr loadmod::EventArg kAuth[] = {evt_arg(EVT_KIND_STRING, H, kHost), evt_arg(EVT_KIND_STRING, H + kHost, kUser),
                                       evt_arg(EVT_KIND_STRING, H + kHost + kUser, kService),
                                       evt_arg(EVT_KIND_STRING, H + kHost + kUser + kService, kMethod)};
constexpr loadmod::EventArg kEnd[] = {evt_arg(EVT_KIND_STRING, H, kHost), evt_arg(EVT_KIND_STRING, H + kHost, kUser),
                                      evt_arg(EVT_KIND_STRING, H + kHost + kUser, kCause)};
constexpr loadmod::EventArg kTwoCounts[] = {evt_arg(EVT_KIND_INT, H, 4), evt_arg(EVT_KIND_INT, H + 4, 4)};
constexpr loadmod::EventArg kGrant[] = {evt_arg(EVT_KIND_STRING, H, kHost), evt_arg(EVT_KIND_STRING, H + kHost, kUser),
                                        evt_arg(EVT_KIND_STRING, H + kHost + kUser, kShort)};
// The two privilege texts follow the user's name: the user's own level at H + 84 and the required
// one at H + 148.
constexpr loadmod::EventArg kPrivs[] = {evt_arg(EVT_KIND_STRING, H, kHost), evt_arg(EVT_KIND_STRING, H + kHost, kUser),
                                        evt_arg(EVT_KIND_STRING, H + kHost + kUser, kShort),
                                        evt_arg(EVT_KIND_STRING, H + kHost + kUser + kShort, kShort)};
constexpr loadmod::EventArg kErrorArg[] = {evt_arg(EVT_KIND_STRING, H, kErrorText)};
constexpr loadmod::EventArg kDumpArg[] = {evt_arg(EVT_KIND_STRING, H, kDumpText)};
// The client's version fills 120 bytes, the bits follow at H + 120 and the summary at H + 124.
constexpr loadmod::EventArg kPatch[] = {evt_arg(EVT_KIND_STRING, H, kPatchText),
                                        evt_arg(EVT_KIND_INT, H + kPatchText, 4),
                                        evt_arg(EVT_KIND_STRING, H + kPatchText + 4, kPatchText)};

}  // namespace

// In each record, the conversions in the format, the entries of the argument table and the values
// given to genevent must agree in number, order and kind. A change to one means a change to all
// three.
const loadmod::EventRecord sshdEvtRec_Initialized = evt_record(id(0), 7, "Secure Shell Server Start - %s", kOneText);
const loadmod::EventRecord sshdEvtRec_SessionServerKeyError =
    evt_record(id(1), 3, "Secure shell server key failure, count: %lu, host: %s", kCountHost);
const loadmod::EventRecord sshdEvtRec_SessionRejectReq =
    evt_record(id(2), 3, "Secure shell server reject request(%s), count: %lu, host: %s", kReject);
const loadmod::EventRecord sshdEvtRec_SessionAuthFailure = evt_record(
    id(3), 3, "Secure shell server authentication failure, host: %s, user: %s, service: %s, auth-meth: %s", kAuth);
// Shares kAuth with the failure event, as both carry the same four texts. Only the slot field used
// for the method differs between their senders.
const loadmod::EventRecord sshdEvtRec_SessionAuthSuccess = evt_record(
    id(4), 7, "Secure shell server authentication success, host: %s, user: %s, service: %s, method: %s", kAuth);
const loadmod::EventRecord sshdEvtRec_SessionEnd =
    evt_record(id(5), 7, "Secure shell server session end, host: %s, user: %s, info: %s", kEnd);
const loadmod::EventRecord sshdEvtRec_MemoryFailure =
    evt_record(id(6), 3, "Secure shell server memory error, count: %lu, size: %lu", kTwoCounts);
const loadmod::EventRecord sshdEvtRec_UnAuthUserGrant =
    evt_record(id(7), 4, "Secure shell server unauthenticated user grant, host %s, user %s, allowed: %s", kGrant);
const loadmod::EventRecord sshdEvtRec_InsufficientPrivs = evt_record(
    id(8), 4, "Secure shell server privilege violation host: %s, user: %s, user-priv: %s, req-priv: %s", kPrivs);
const loadmod::EventRecord sshdEvtRec_InternalError = evt_record(id(9), 3, "Secure shell server error - %s", kErrorArg);
const loadmod::EventRecord sshdEvtRec_InternalWarning =
    evt_record(id(10), 4, "Secure shell server warning - %s", kErrorArg);
const loadmod::EventRecord sshdEvtRec_DumpDebug = evt_record(id(11), 7, "Secure shell server debug - %s", kDumpArg);
const loadmod::EventRecord sshdEvtRec_DumpTrace = evt_record(id(12), 7, "Secure shell server trace - %s", kDumpArg);
const loadmod::EventRecord sshdEvtRec_PatchInfo =
    evt_record(id(13), 7, "Secure shell server patchInfo for client '%s', bits: %d, %s", kPatch);
// The one record without an argument table. Its count goes to the log in sshd_evt_RngError, not
// into the event.
const loadmod::EventRecord sshdEvtRec_RngError =
    evt_record(id(14), 3, "Secure shell server detected random number error");

namespace {

// The entries stand in the order of their numbers, 0 to 14, and a null pointer closes the list. A
// new record has to be added before that null.
const loadmod::EventRecord* const kSshdEvents[] = {
    &sshdEvtRec_Initialized,        &sshdEvtRec_SessionServerKeyError,
    &sshdEvtRec_SessionRejectReq,   &sshdEvtRec_SessionAuthFailure,
    &sshdEvtRec_SessionAuthSuccess, &sshdEvtRec_SessionEnd,
    &sshdEvtRec_MemoryFailure,      &sshdEvtRec_UnAuthUserGrant,
    &sshdEvtRec_InsufficientPrivs,  &sshdEvtRec_InternalError,
    &sshdEvtRec_InternalWarning,    &sshdEvtRec_DumpDebug,
    &sshdEvtRec_DumpTrace,          &sshdEvtRec_PatchInfo,
    &sshdEvtRec_RngError,           nullptr,
};
// The send functions name their records directly and never go through this table, so it takes
// effect only by being constructed.
const loadmod::EventTable kSshdEventTable(kSshdEvents);

// Replaces a null pointer, which a %s conversion must not be given.
const char* known(const char* text) { return text ? text : "<unknown>"; }

// The text cut to `keep` characters when it has `limit` or more.
std::string cut(const char* text, size_t limit, size_t keep) {
  // The text must not be null here; callers substitute a default before they call.
  std::string s = text;
  // With limit 150 and keep 149, a text of 149 characters passes unchanged and one of 150 loses
  // its last. Either way the text and its NUL fit a field of 150 bytes.
  if (s.size() >= limit) s.resize(keep);
  return s;
}

// A slot's text field, "<unknown>" without a slot.
template <size_t N>
const char* field(const SshdSession* slot, const char (SshdSession::*member)[N]) {
  // The pointer-to-member lets one helper read text fields of different lengths. The result points
  // into the slot itself, so it is good only while the slot keeps its contents.
  return slot ? slot->*member : "<unknown>";
}

// The common body of the six process handlers: it logs the error, stamps the time into the
// SshdOper field chosen by `when`, and leaves the decision to sshd_ErrorHandler_Common, whose
// answer it returns.
ose::OSADDRESS handler(const char* name, uint32_t SshdOper::*when, const char* caller, bool userCalled,
                       ose::OSERRCODE code, ose::OSERRCODE extra) {
  _sshd_dError("sshd: %s: **EXCEPTION** userCalled: %d, ecode: %08x, extra %08x\n", name, int(userCalled),
               unsigned(code), unsigned(extra));
  // Without an environment only the time stamp is skipped; the error is still judged below.
  if (SshdOper* oper = sshd_GetOperPtr()) oper->*when = sshd_GetTicks();
  return sshd_ErrorHandler_Common(userCalled, code, extra, caller);
}

}  // namespace

// Decides from the bits of debugLevel whether a class of event goes out. Global, session, error
// and warning events are sent unless their bit forbids it, while debug and trace events are sent
// only if their bit asks for it.
int sshd_evt_SendThisEvent(SshdEventClass eventClass) {
  const SshdConfig* config = sshd_GetCfgPtr();
  // With no configuration to consult, every class is sent, debug and trace included.
  if (!config) return 1;
  const uint32_t level = config->debugLevel;
  // Tested before the classes, so this bit also overrides the ones that ask for debug and trace
  // events.
  if (level & SSHD_EVT_NONE_AT_ALL) return 0;
  switch (eventClass) {
    case SSHD_EVT_GLOBAL: return (level & SSHD_EVT_NO_GLOBAL) ? 0 : 1;
    case SSHD_EVT_SESSION: return (level & SSHD_EVT_NO_SESSION) ? 0 : 1;
    case SSHD_EVT_ERROR: return (level & SSHD_EVT_NO_ERROR) ? 0 : 1;
    case SSHD_EVT_WARNING: return (level & SSHD_EVT_NO_WARNING) ? 0 : 1;
    case SSHD_EVT_DEBUG: return (level & SSHD_EVT_SEND_DEBUG) ? 1 : 0;
    case SSHD_EVT_TRACE: return (level & SSHD_EVT_SEND_TRACE) ? 1 : 0;
  }
  // Reached only by a value outside the listed classes, which is not sent.
  return 0;
}

void sshd_evt_DaemonInitialized(const char* text) {
  if (sshd_evt_SendThisEvent(SSHD_EVT_GLOBAL)) loadmod::genevent(&sshdEvtRec_Initialized, known(text));
}

// Filtered as a global event although it names a session's host, so the bit that silences session
// events does not silence it. A null slot gives "<unknown>" as the host.
void sshd_evt_SessionSvrKeyError(uint32_t count, const SshdSession* slot) {
  if (sshd_evt_SendThisEvent(SSHD_EVT_GLOBAL))
    loadmod::genevent(&sshdEvtRec_SessionServerKeyError, unsigned(count), field(slot, &SshdSession::clientAddrText));
}

// Takes the host as text rather than a slot, so a connection turned away needs no session of its
// own.
void sshd_evt_SessionRejectReq(uint32_t count, const char* host, uint32_t kind) {
  if (!sshd_evt_SendThisEvent(SSHD_EVT_GLOBAL)) return;
  // Any kind other than the two known ones is still reported, with "<unknown>" as the reason.
  const char* why = kind == kSshdRejectBadHost ? "bad host" : kind == kSshdRejectTooMany ? "max sessions" : "<unknown>";
  loadmod::genevent(&sshdEvtRec_SessionRejectReq, why, unsigned(count), known(host));
}

// Reports the method that was attempted, whereas the success event below reads
// userAuthenticationMethod.
void sshd_evt_SessionAuthFail(const SshdSession* slot) {
  if (sshd_evt_SendThisEvent(SSHD_EVT_SESSION))
    loadmod::genevent(&sshdEvtRec_SessionAuthFailure, field(slot, &SshdSession::clientAddrText),
                      field(slot, &SshdSession::userName), field(slot, &SshdSession::userService),
                      field(slot, &SshdSession::attemptedUserAuthenticationMethod));
}

void sshd_evt_SessionAuthSuccess(const SshdSession* slot) {
  if (sshd_evt_SendThisEvent(SSHD_EVT_SESSION))
    loadmod::genevent(&sshdEvtRec_SessionAuthSuccess, field(slot, &SshdSession::clientAddrText),
                      field(slot, &SshdSession::userName), field(slot, &SshdSession::userService),
                      field(slot, &SshdSession::userAuthenticationMethod));
}

// Must be sent before sshd_FreeSessionPtr wipes the slot, or host, user and cause would all come
// out empty.
void sshd_evt_SessionEnd(const SshdSession* slot) {
  if (sshd_evt_SendThisEvent(SSHD_EVT_SESSION))
    loadmod::genevent(&sshdEvtRec_SessionEnd, field(slot, &SshdSession::clientAddrText),
                      field(slot, &SshdSession::userName), field(slot, &SshdSession::sesTermCause));
}

void sshd_evt_MemoryFailure(uint32_t count, uint32_t size) {
  if (sshd_evt_SendThisEvent(SSHD_EVT_GLOBAL))
    loadmod::genevent(&sshdEvtRec_MemoryFailure, unsigned(count), unsigned(size));
}

// `access` says what the user was allowed to do without authentication; null is shown as
// "<unknown>".
void sshd_evt_UnAuthUser_Granted(const SshdSession* slot, const char* access) {
  if (sshd_evt_SendThisEvent(SSHD_EVT_SESSION))
    loadmod::genevent(&sshdEvtRec_UnAuthUserGrant, field(slot, &SshdSession::clientAddrText),
                      field(slot, &SshdSession::userName), known(access));
}

// The two levels arrive as text from the caller. The slot's own userPrivilegeLevel is not read
// here.
void sshd_evt_InsufficientPrivs(const SshdSession* slot, const char* userLevel, const char* requiredLevel) {
  if (sshd_evt_SendThisEvent(SSHD_EVT_SESSION))
    loadmod::genevent(&sshdEvtRec_InsufficientPrivs, field(slot, &SshdSession::clientAddrText),
                      field(slot, &SshdSession::userName), known(userLevel), known(requiredLevel));
}

void sshd_evt_IntError(const char* text) {
  // The string made by cut() lives until the end of the whole statement, so the pointer from
  // c_str() holds throughout the genevent call.
  if (sshd_evt_SendThisEvent(SSHD_EVT_ERROR))
    loadmod::genevent(&sshdEvtRec_InternalError, cut(text ? text : "unspecified msg", 150, 149).c_str());
}

void sshd_evt_IntWarning(const char* text) {
  if (sshd_evt_SendThisEvent(SSHD_EVT_WARNING))
    loadmod::genevent(&sshdEvtRec_InternalWarning, cut(text ? text : "unspecified msg", 150, 149).c_str());
}

// The filter is asked before the text is copied and cut, so a dump that is switched off costs only
// the test of the level.
void sshd_evt_DumpDebug(const char* text) {
  if (sshd_evt_SendThisEvent(SSHD_EVT_DEBUG))
    loadmod::genevent(&sshdEvtRec_DumpDebug, cut(known(text), 250, 249).c_str());
}

void sshd_evt_DumpTrace(const char* text) {
  if (sshd_evt_SendThisEvent(SSHD_EVT_TRACE))
    loadmod::genevent(&sshdEvtRec_DumpTrace, cut(known(text), 250, 249).c_str());
}

void sshd_evt_PatchInfo(const char* version, uint32_t bits, const char* summary) {
  if (!sshd_evt_SendThisEvent(SSHD_EVT_SESSION)) return;
  // Version and summary are cut separately, each to 119 characters, so a long version cannot take
  // room from the summary.
  const std::string v = cut(version ? version : "unknown version", 120, 119);
  const std::string s = cut(known(summary), 120, 119);
  loadmod::genevent(&sshdEvtRec_PatchInfo, v.c_str(), unsigned(bits), s.c_str());
}

void sshd_evt_RngError(uint32_t count) {
  // Logged ahead of the filter, so the count is passed to the log even when global events are
  // switched off.
  _sshd_dError("sshd_evt_RngError: count %u\n", unsigned(count));
  if (sshd_evt_SendThisEvent(SSHD_EVT_GLOBAL)) loadmod::genevent(&sshdEvtRec_RngError);
}

// Each handler has the signature of an OSE error handler, which carries no argument for the kind
// of process. That is why there is one function per kind, each supplying its own time field and
// caller name.
ose::OSADDRESS sshd_ErrorHandler_Main(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  return handler("sshd_ErrorHandler_Main", &SshdOper::operExceptionTimeMain, "Main", userCalled, code, extra);
}
ose::OSADDRESS sshd_ErrorHandler_Daemon(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  return handler("sshd_ErrorHandler_Daemon", &SshdOper::operExceptionTimeDaemon, "Daemon", userCalled, code, extra);
}
ose::OSADDRESS sshd_ErrorHandler_Spawn(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  return handler("sshd_ErrorHandler_Spawn", &SshdOper::operExceptionTimeSpawn, "spawnedSession", userCalled, code,
                 extra);
}
ose::OSADDRESS sshd_ErrorHandler_Sftp(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  return handler("sshd_ErrorHandler_Sftp", &SshdOper::operExceptionTimeSftp, "spawnedSftp", userCalled, code, extra);
}
ose::OSADDRESS sshd_ErrorHandler_Login(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  return handler("sshd_ErrorHandler_Login", &SshdOper::operExceptionTimeLogin, "spawnedLogin", userCalled, code, extra);
}
// All cleanup processes that use this handler share one time field, so a later exception
// overwrites the time of an earlier one.
ose::OSADDRESS sshd_ErrorHandler_Cleanup(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra) {
  return handler("sshd_ErrorHandler_Cleanup", &SshdOper::operExceptionTimeCleanup, "spawnedCleanup", userCalled, code,
                 extra);
}

// Returns 1 when the error is to be ignored and 0 when it is not handled here. The checks run in
// order: handling enabled, memory errors, then the two codes that may be ignored.
ose::OSADDRESS sshd_ErrorHandler_Common(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra,
                                        const char* caller) {
  utils::dbgprintf(
      "**EXCEPTION**:: sshd_ErrorHandler_Common: userCalled: %d, error: %08x, extra: %08x, called by: %s\n",
      int(userCalled), unsigned(code), unsigned(extra), known(caller));
  const SshdConfig* config = sshd_GetCfgPtr();
  // Only the value 1, which is also the default, enables handling. A missing configuration counts
  // as disabled, so errors before the environment exists are not handled.
  if (!config || config->handleErrors != 1) {
    utils::dbgprintf("sshd_ErrorHandler_Common: not configured to handle errors\n");
    return 0;
  }
  // The fatal flag is masked off, so a memory error is recognised with or without it. The two
  // ignored codes below are compared in full.
  if ((code & ~ose::OSE_FATAL) == SSHD_ERR_MEMORY) {
    sshd_MemoryFailure("OS memory exception");
    ssh_fatal("unrecoverable memory exception.");
  }
  // Each code is ignored only from its own origin: the first when the kernel raised the error, the
  // second when a process reported it itself.
  if ((!userCalled && code == SSHD_ERR_KERNEL_IGNORED) || (userCalled && code == SSHD_ERR_USER_IGNORED)) {
    utils::dbgprintf("sshd_ErrorHandler_Common: default ***ignore-error***\n");
    return 1;
  }
  utils::dbgprintf("sshd_ErrorHandler_Common: not able to handle this error\n");
  return 0;
}

// Sends one short and one oversized text through each of the four text events. The usual filter
// applies, so the debug and trace ones appear only if debugLevel asks for them or there is no
// configuration.
void sshd_api_TestGenEvents() {
  const ose::PROCESS self = ose::current_process();
  // Both variables are set on the calling process and stay set after the test.
  ose::set_env(self, "VAZI_SUBSCRIBER", "255");
  ose::set_env(self, "VAZI_REALM", "0");
  sshd_evt_IntError("sshd-api: testing the ERROR event");
  sshd_evt_IntWarning("sshd-api: testing the WARNING event");
  sshd_evt_DumpDebug("sshd-api: testing the DEBUG event");
  sshd_evt_DumpTrace("sshd-api: testing the TRACE event");
  const auto big = [](std::string head) {
    // Pads the head with dots to 300 characters, beyond both limits: the error and warning texts
    // come out with 149 characters, the debug and trace texts with 249.
    head.resize(300, '.');
    return head;
  };
  sshd_evt_IntError(big("BIG-ERROR").c_str());
  sshd_evt_IntWarning(big("BIG-WARNING").c_str());
  sshd_evt_DumpDebug(big("BIG-DEBUG..").c_str());
  sshd_evt_DumpTrace(big("BIG-TRACE..").c_str());
}

}  // namespace ssh
