// The SSH server's events (module 0x27) and the error handlers of its
// processes.
//
// Every raising function asks sshd_evt_SendThisEvent for its class first
// and raises nothing when the configured debugLevel switches the class off.
// A missing text (no session slot, a null argument) is raised as
// "<unknown>". No event carries a password or a key.
#pragma once

#include <cstdint>

#include "loadmod/event.h"
#include "ose/ose.h"

namespace ssh {

struct SshdSession;

inline constexpr uint32_t kSshdEventModule = 0x27;

extern const loadmod::EventRecord sshdEvtRec_Initialized;            // 0x270000
extern const loadmod::EventRecord sshdEvtRec_SessionServerKeyError;  // 0x270001
extern const loadmod::EventRecord sshdEvtRec_SessionRejectReq;       // 0x270002
extern const loadmod::EventRecord sshdEvtRec_SessionAuthFailure;     // 0x270003
extern const loadmod::EventRecord sshdEvtRec_SessionAuthSuccess;     // 0x270004
extern const loadmod::EventRecord sshdEvtRec_SessionEnd;             // 0x270005
extern const loadmod::EventRecord sshdEvtRec_MemoryFailure;          // 0x270006
extern const loadmod::EventRecord sshdEvtRec_UnAuthUserGrant;        // 0x270007
extern const loadmod::EventRecord sshdEvtRec_InsufficientPrivs;      // 0x270008
extern const loadmod::EventRecord sshdEvtRec_InternalError;          // 0x270009
extern const loadmod::EventRecord sshdEvtRec_InternalWarning;        // 0x27000A
extern const loadmod::EventRecord sshdEvtRec_DumpDebug;              // 0x27000B
extern const loadmod::EventRecord sshdEvtRec_DumpTrace;              // 0x27000C
extern const loadmod::EventRecord sshdEvtRec_PatchInfo;              // 0x27000D
extern const loadmod::EventRecord sshdEvtRec_RngError;               // 0x27000E

// The classes of the events, and the debugLevel bits that switch them.
enum SshdEventClass : uint32_t {
  SSHD_EVT_GLOBAL = 1,
  SSHD_EVT_SESSION,
  SSHD_EVT_ERROR,
  SSHD_EVT_WARNING,
  SSHD_EVT_DEBUG,
  SSHD_EVT_TRACE,
};
inline constexpr uint32_t SSHD_EVT_NONE_AT_ALL = 0x01000000;
inline constexpr uint32_t SSHD_EVT_NO_GLOBAL = 0x02000000;
inline constexpr uint32_t SSHD_EVT_NO_SESSION = 0x04000000;
inline constexpr uint32_t SSHD_EVT_NO_ERROR = 0x08000000;
inline constexpr uint32_t SSHD_EVT_NO_WARNING = 0x10000000;
inline constexpr uint32_t SSHD_EVT_SEND_DEBUG = 0x20000000;
inline constexpr uint32_t SSHD_EVT_SEND_TRACE = 0x40000000;

// 1 when an event of the class may be sent now (also without a
// configuration), else 0. Debug and trace events are off unless their bit
// is set, the others on unless theirs is; 0x01000000 silences every one.
int sshd_evt_SendThisEvent(SshdEventClass eventClass);

// The rejection kinds of sshd_evt_SessionRejectReq.
inline constexpr uint32_t kSshdRejectBadHost = 803;
inline constexpr uint32_t kSshdRejectTooMany = 804;

void sshd_evt_DaemonInitialized(const char* text);
void sshd_evt_SessionSvrKeyError(uint32_t count, const SshdSession* slot);
void sshd_evt_SessionRejectReq(uint32_t count, const char* host, uint32_t kind);
void sshd_evt_SessionAuthFail(const SshdSession* slot);
void sshd_evt_SessionAuthSuccess(const SshdSession* slot);
void sshd_evt_SessionEnd(const SshdSession* slot);
void sshd_evt_MemoryFailure(uint32_t count, uint32_t size);
void sshd_evt_UnAuthUser_Granted(const SshdSession* slot, const char* access);
void sshd_evt_InsufficientPrivs(const SshdSession* slot, const char* userLevel, const char* requiredLevel);
// "unspecified msg" for null; cut to 149 characters when 150 or longer.
void sshd_evt_IntError(const char* text);
void sshd_evt_IntWarning(const char* text);
// Cut to 249 characters when 250 or longer.
void sshd_evt_DumpDebug(const char* text);
void sshd_evt_DumpTrace(const char* text);
// Version ("unknown version" for null) and summary cut to 119 characters.
void sshd_evt_PatchInfo(const char* version, uint32_t bits, const char* summary);
// The count is only traced.
void sshd_evt_RngError(uint32_t count);

// The test events: the calling process's VAZI_SUBSCRIBER and VAZI_REALM
// become 255 and 0 (its events are tagged system-wide from then on), then
// the internal-error, internal-warning, debug and trace events are raised
// with a short text each, and again with texts of 300 characters, past
// every event's length limit.
void sshd_api_TestGenEvents();

// The error handlers, one per process kind, installed with a stack of 100
// bytes (the kernel's floor applies). Each writes its exception line to the
// error trace, stores now in the matching operExceptionTime field and
// returns sshd_ErrorHandler_Common's answer.
ose::OSADDRESS sshd_ErrorHandler_Main(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra);
ose::OSADDRESS sshd_ErrorHandler_Daemon(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra);
ose::OSADDRESS sshd_ErrorHandler_Spawn(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra);
ose::OSADDRESS sshd_ErrorHandler_Sftp(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra);
ose::OSADDRESS sshd_ErrorHandler_Login(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra);
ose::OSADDRESS sshd_ErrorHandler_Cleanup(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra);
inline constexpr ose::OSADDRESS kSshdErrorHandlerStack = 100;

// The errors the handlers know, as this kernel reports them:
//   - SSHD_ERR_KERNEL_IGNORED (0x70073) reported by the kernel itself (not
//     user-called) and SSHD_ERR_USER_IGNORED (0x80910008) by a user call:
//     ignored, the process goes on (1);
//   - memory: the OS heap exhausted, OSE_ENO_KERN_SPACE (0x80820105)
//     from the kernel or 0x820105 from a user call (the code without its
//     fatal bit): the failure is counted and reported, and the process ends
//     through the fatal path ("unrecoverable memory exception.").
// Anything else, or handleErrors other than 1, answers 0: the kernel's
// default handling (a fatal error ends the process).
inline constexpr ose::OSERRCODE SSHD_ERR_KERNEL_IGNORED = 0x70073;
inline constexpr ose::OSERRCODE SSHD_ERR_USER_IGNORED = 0x80910008;
inline constexpr ose::OSERRCODE SSHD_ERR_MEMORY = 0x820105;
ose::OSADDRESS sshd_ErrorHandler_Common(bool userCalled, ose::OSERRCODE code, ose::OSERRCODE extra, const char* caller);

}  // namespace ssh
