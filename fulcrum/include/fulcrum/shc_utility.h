// Support functions shared by every process of the health checker: the realm
// master, the results database, the configuration tables and the probes.
//
// Time stamps and delays, small formatters and parsers, the builder of the
// HTTP probes' request strings, checksums, digests and random bytes, and the
// environment record `shcEnv` whose debug-level mask gates every trace line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fulcrum/shc_group_record.h"
#include "ose/ose.h"

namespace fulcrum {

// The environment record of the health-check load module: one per module,
// read by all its processes and by the probes, changed by the developer
// command "shc" and by _shc_bmalloc's counters. Processes of one module never
// pre-empt each other, so it needs no lock; its counters are statistics only.
struct ShcEnv {
  uint32_t debugLevel = 0;        // trace mask, the kShcDbg* bits
  uint32_t waitDelay = 3;         // a refused probe asks the scheduler again after this
  uint32_t otwRetry = 0;          // retry setting of probes on the wire
  uint32_t procSharing = 1;       // probe processes shared between service groups
  uint32_t probeListDump = 0;     //
  uint32_t procPriority = 20;     // of the created probe processes, 0 highest to 31 lowest
  uint32_t stagger = 1;           // probes are staggered unless 0
  uint32_t errorStop = 0;         // shcErrorStop holds a failing probe process
  uint32_t ilFailureWgtAdj = 1;   // in-line failure reports count against a server
  uint32_t mallocMode = 2;        // _shc_bmalloc: 1 simple, 2 graceful, 3 stop
  uint32_t mallocRetries = 1000;  // attempts in graceful mode
  uint32_t mallocDelay = 2;       // milliseconds between them
  uint32_t farEndOffset = 0;      // 1 to 255: added to a server's last address byte
  uint32_t rawTcpFragDelay = 0;   // milliseconds
  uint32_t scriptDebugMode = 0;   // 0x01: script processes are not ended
  uint32_t rm_tx_cfg_hc = 0;
  uint32_t rm_tx_cfg_sg = 0;
  uint32_t http_rx_cfg_hc = 0;
  uint32_t http_rx_cfg_sg = 0;
  uint32_t mallocFailures = 0;
  uint32_t mallocRetriesDone = 0;
  uint32_t mallocFatals = 0;
};
extern ShcEnv shcEnv;

// Bits of the debug-level mask.
inline constexpr uint32_t kShcDbgError = 0x1;
inline constexpr uint32_t kShcDbgRxError = 0x2;
inline constexpr uint32_t kShcDbgNmError = 0x4;
inline constexpr uint32_t kShcDbgWarn = 0x8;
inline constexpr uint32_t kShcDbgRxWarn = 0x10;
inline constexpr uint32_t kShcDbgInfo = 0x20;
inline constexpr uint32_t kShcDbgRxInfo = 0x40;
inline constexpr uint32_t kShcDbgTrace = 0x80;
inline constexpr uint32_t kShcDbgRxTrace = 0x100;
inline constexpr uint32_t kShcDbgTimeStamp = 0x200;
inline constexpr uint32_t kShcDbgNmTrace = 0x400;
inline constexpr uint32_t kShcDbgSigTrace = 0x800;
inline constexpr uint32_t kShcDbgRawBytes = 0x4000;
inline constexpr uint32_t kShcDbgProbeTimer = 0x8000;

// Writes one trace line through dbgprintf when `bit` is set in the
// debug-level mask, and then lets the other processes run for a millisecond
// (so a burst of traces cannot starve them). Nothing at all otherwise.
void shcTrace(uint32_t bit, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------
// Time and delay

// {seconds, microseconds}, both signed.
struct ShcTimeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

// *result = b - a, through signed 64-bit microseconds: the quotient by 10^6
// (truncated toward zero) gives the seconds, the remainder the microseconds.
// Nothing happens when an argument is null.
void shc_TimeDiff(const ShcTimeval* a, const ShcTimeval* b, ShcTimeval* result);
// Sets both words to 0; a null argument is ignored.
void shc_TimeClear(ShcTimeval* tv);
// Under the timeStamp bit: a line with the process name, address and port, the
// time value (now when null), the tick count and the message.
void shc_TimeDump(const ShcTimeval* tv, const char* processName, uint32_t address, uint32_t port, const char* message);
// Seconds since 1970, from the card's calendar.
uint32_t shcGetEpochTime();
// Seconds since the kernel started.
uint32_t shcGetOperTime();
// Suspends the caller for `ms` milliseconds.
void shc_delay(uint32_t ms);

// ---------------------------------------------------------------------------
// Memory, signals and processes

// Zero-filled memory of the module heap (bmalloc); on failure counts it, says
// where from (Error trace) and acts by the malloc mode of shcEnv:
//   1 simple   : null
//   2 graceful : tries again every malloc-delay ms; after malloc-retries
//                attempts counts a fatal failure and ends the calling process
//   3 stop     : stops the module's control process and then the caller's
//                block, for a developer to look; null should it run on
//   other      : null
void* _shc_bmalloc(size_t size, const char* file, int line);
#define shc_bmalloc(size) ::fulcrum::_shc_bmalloc((size), __FILE__, __LINE__)

// A new signal of `size` bytes from the caller's pool holding a copy of the
// signal's first `size` bytes (number included; bytes beyond the signal's
// own size are zero). When the pool gives nothing it tries 1000 times, 50 ms
// apart, then raises fulcrumEvtRec_FulcrumWarning and ends the calling
// process.
ose::SIGNAL* shcCopySig(ose::SIGNAL* signal, ose::OSBUFSIZE size);

// Copies the calling process's block variable VAZI_SUBSCRIBER into the
// environment of `processId` (`label` names the caller in the traces).
void shcProcessEnvInit(ose::PROCESS processId, const char* label);

// Creates a process of fulcrum's (not started), as ose::create_process
// does in the caller's block, with the caller's descriptors: it prints where
// its maker does, its shell commands too (a process made without them has
// no standard output, and what it writes on 1 is lost); 0 when the OS heap has
// no room for its stack.
ose::PROCESS shcCreateProcess(const char* name, ose::OSENTRYPOINT entry, ose::OSADDRESS stack,
                              ose::OSPRIORITY priority);

// A supervised process stands once its error handler is made: it tells its
// supervisor (the process in its variable `supervisorVariable`) by setting
// the supervisor's variable `standsVariable` to its own id. One that dies
// before, its module had no OS heap for: made again at once, it would end
// again at once, without end (shcStood tells the supervisor which it was).
void shcTellStands(const char* supervisorVariable, const char* standsVariable);
// Whether the caller's child `child` told it stood (shcTellStands).
bool shcStood(ose::PROCESS child, const char* standsVariable);

// "name(%08x)" of the process (0: the caller) into the buffer, the suffix
// left off when it does not fit in length - 1. A null buffer or a length of
// 20 or less gives no name (a buffer is zero-filled) and an Error trace.
void shcCalculateDebugProcessName(ose::PROCESS processId, char* buffer, int length);

// The number after the first "." of the calling process's name (a probe
// process carries its service group there); 0 without one.
uint32_t shcGetServiceGroupFromName();

// Looks for the script file `name`: as given, in "/ftl0/usr/home/" and in
// "/ftl0/", stopping at the first path that exists. 1 when that is a regular
// file its owner may read, with `directory` set to the directory tried ("" for
// the bare name); 0 otherwise, for an empty name or a name with a ".."
// component (a script probe runs what it finds). Joined paths longer than 79
// characters are not looked up. `directory` must hold 16 bytes.
int shcFindScriptFile(const char* name, char* directory);

// The common part of the probes' error handlers: while error-stop in shcEnv
// is set, holds the caller, printing a line every 12 seconds, until a
// developer clears it. Returns at once when it is not set.
void shcErrorStop(bool userCalled, uint32_t errorCode, uint32_t extra);

// ---------------------------------------------------------------------------
// Names and formatters

// 1 "CREATE-OPER" ... 5 "DEL-RS-OPER", else "Unknown-operation".
const char* shc_CfgOperationToName(uint32_t operation);
// Why a standby real service was activated, as the standby events say it.
const char* shc_StandbyCause_ToString(uint32_t cause);

// The 32-bit probe history (newest result in the most significant bit,
// 1 = success) as a display text: 32 columns, the n = min(samples, 32) newest
// results from column 31 leftwards as "+" or "-", blanks left of them.
//   n  : the buffer is NUL-terminated after the 32 columns; *percentOk (when
//        not null) receives the share of "+" in percent (0 when n < 1)
//   -1 : size below 33 (*percentOk 0, an Error trace)
int shc_FormatHistoryString(uint32_t history, int samples, char* buffer, int size, int* percentOk);

// The first item of a blank-separated profile list equal to `name`, or null
// (also for a null argument, with an Error trace).
const char* shc_searchProfileList(const char* list, const char* name);

// Parses a dotted-quad IPv4 address into *address (first number most
// significant): 1, or -1 leaving *address as it was.
int shc_StringToIp(const char* text, uint32_t* address);

// "rs (sg)" into the zero-filled buffer: 1, or -1 when the real-service name
// is empty, a pointer null, or the text does not fit in length - 1.
int shc_CalculateRSLongName(const char* serviceGroupName, const char* realServiceName, char* buffer, int length);

// ---------------------------------------------------------------------------
// Probe targets

// What the utilities read of a probe's target (the probes own the rest).
struct ShcProbeTarget {
  ShcProbeTarget* next = nullptr;
  uint8_t address[4] = {};   // IPv4, most significant byte first
  uint32_t onTheWire = 0;    // set while a probe to it is outstanding
  uint32_t probeStatus = 0;  // 0 until this cycle's result is known
};

// The number of targets of the list with the on-the-wire flag set; 0 and an
// Error trace for a null list.
int shc_CountTargetsOnTheWire(const ShcProbeTarget* targets);
// The first target with `address` whose status is still 0, or null.
ShcProbeTarget* shc_srcAddressInProbeList(uint32_t address, ShcProbeTarget* targets);

// ---------------------------------------------------------------------------
// Service-group records

// Sorts the real-service entries of the service-group record into ascending
// byte order of their names (neighbours swapped until a pass swaps nothing).
void shcSortRealServices(uint8_t* serviceGroup);

// ---------------------------------------------------------------------------
// HTTP request strings

// A simple request form: a prefix followed by a path, expanded by `format`.
struct shcSimpleRequestEntry {
  const char* prefix;
  uint32_t requestType;
  const char* format;
  size_t prefixLength;
};
// The forms in the order they are tried; the last two entries are empty.
extern const shcSimpleRequestEntry shcSimpleRequestTable[5];

// Whether `text` is a simple request (a buffer of `bufferLength` bytes must
// take its expansion): the entry's type, plus 1000 when the text ends in
// "\r\n\r\n", with *entry set (when not null) to the form; 0 when it is not.
uint32_t shc_RequestString_IsSimple(const char* text, int bufferLength, const shcSimpleRequestEntry** entry);
// Clears the first "\r\n\r\n" of a simple request that ends in one: 1, else 0.
int shc_RequestString_SimpleTypeTranslate(char* text);

// The expansion of a simple request into `buffer`, NUL-terminated: the
// form's format with the path in place of "%s". Returns its length, 0 when
// the text is not simple for a buffer of that length.
int shc_RequestString_Expand(const char* request, char* buffer, int bufferLength);

// The request text of a profile record (its request slot).
inline constexpr size_t kShcProfileRequest = 100;
inline constexpr size_t kShcProfileRequestWidth = 129;

// The bytes the HTTP probe sends to `target` for the profile record: the
// expansion of a simple request, or else the request string with each "$SvrIP"
// replaced by the target's address, cut at bufferLength - 1 characters (with
// an Error trace). The buffer is zero-filled first. Returns the length built,
// 0 for a null argument or a length below 1.
int shc_BuildRequestString(const ShcProbeTarget* target, const uint8_t* profile, char* buffer, int bufferLength);

// ---------------------------------------------------------------------------
// Checksums, digests and random bytes

// The Internet checksum (RFC 1071) of `length` bytes, big-endian words; an odd
// last byte is the high byte of a word.
uint16_t shcLayerThreeIcmpChecksum(const uint8_t* buffer, uint16_t length);
// MD5 of `length` bytes into digest[16]: 1, or 0 (with an Error trace) for a
// null pointer or a length below 1.
int shc_Md5Hash(const uint8_t* data, int length, uint8_t* digest);
// 16 unpredictable bytes (a RADIUS request authenticator) into the buffer,
// which holds the previous ones: the first four of them as a word, 0 for a
// null buffer or when the random source fails.
uint32_t shc_GetRandom(uint8_t* buffer);

// Under the raw-bytes bit: `length` bytes as hex, 20 to a line.
void shc_DumpRawBytes(const char* label, const uint8_t* data, uint8_t length);

}  // namespace fulcrum
