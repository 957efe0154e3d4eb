// The small services every process of the SSH server family calls on the
// records of sshd_env.h: the trace classes, session and client-key lookups,
// a session's kill state, the bookkeeping behind the events, the
// operational update of the offered lists, negotiation texts, the client
// address check, working directories, SFTP flow control, the wake-up
// signal and the dumps. None keeps state of its own. Every service
// tolerates missing records: it writes an error trace and does nothing
// (the event services still raise their event, with count 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ose/ose.h"

namespace ssh {

struct SshdSession;
struct SshdClientKeyData;
struct SshdConfig;
struct SshdOper;
struct SshdData;

// --- Trace classes: bits of debugLevel. Each entry prints only when its bit
// is set and hands the line to _sshd_dPrint (sshd_log.h). Without a
// configuration the level is that of a new environment: errors only.
inline constexpr uint32_t SSHD_DBG_ERROR = 0x1;
inline constexpr uint32_t SSHD_DBG_WARN = 0x2;
inline constexpr uint32_t SSHD_DBG_AUTH = 0x4;
inline constexpr uint32_t SSHD_DBG_INFO = 0x8;
inline constexpr uint32_t SSHD_DBG_FTRACE = 0x10;
inline constexpr uint32_t SSHD_DBG_TRACE = 0x20;
inline constexpr uint32_t SSHD_DBG_KEX = 0x40;
inline constexpr uint32_t SSHD_DBG_SIGNAL = 0x80;
inline constexpr uint32_t SSHD_DBG_SFTP = 0x100;
inline constexpr uint32_t SSHD_DBG_BGTRACE = 0x200;
inline constexpr uint32_t SSHD_DBG_DATA = 0x400;
inline constexpr uint32_t SSHD_DBG_NOISY = 0x800;
inline constexpr uint32_t SSHD_DBG_DDATA = 0x1000;  // named by the help text; no entry tests it
inline constexpr uint32_t SSHD_DBG_NMGMT = 0x2000;

// The level the trace classes test: the configured debugLevel, or errors
// only without a configuration.
uint32_t sshd_DebugLevel();

[[gnu::format(printf, 1, 2)]] void _sshd_dError(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dWarn(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dAuth(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dInfo(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dFtrace(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dTrace(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dKex(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dSignal(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dSftp(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dBGtrace(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dData(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dNoisy(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void _sshd_dNMgmt(const char* format, ...);

// Whether the kex class (0x40) is on.
bool sshd_dKexIsON();

// Directions of _sshd_dDData.
enum SshdDataDirection : int { SSHD_SSH_RX = 1, SSHD_SSH_TX, SSHD_CLI_RX, SSHD_CLI_TX, SSHD_SFTP_RX, SSHD_SFTP_TX };
// With bits 0x400 and 0x20 both set, two trace lines: the data as text, and
// its first 8 bytes in hexadecimal. Nothing without a configuration.
void _sshd_dDData(int direction, const char* label, const uint8_t* data, uint32_t length);

// --- Kill codes of a session (sesKillCode).
enum SshdKillCode : uint32_t {
  SSHD_KILL_NONE = 1,
  SSHD_KILL_IDLE = 2,
  SSHD_KILL_AUTH = 3,
  SSHD_KILL_ADMIN = 4,
  SSHD_KILL_SIGNAL = 5,
  SSHD_KILL_PRIVS = 6,
  SSHD_KILL_LOOP_SESSION = 7,
  SSHD_KILL_LOOP_SFTP = 8,
  SSHD_KILL_KEEPALIVE = 9,
};

// Sets the kill code of `slot` (the caller's own when null), once: refused
// with an error trace while a kill time stands. Code 1 clears the kill time
// again. Every call that gets that far wakes the slot's session process (a
// 4-byte SSHD_WAKEUP), so that it looks at its state at once.
void sshd_SetKillState(SshdSession* slot, uint32_t code);

// What the session process does with its kill state (the caller's own slot
// when null): for a code other than 0 and 1 it traces the code, appends
// its termination cause to sesTermCause and closes the connection through
// the disconnect hook with the reason for the client, which it returns;
// null when there is nothing to do.
const char* sshd_CheckKillState(SshdSession* slot);
// The session's disconnect with a reason for the client, which the session
// process installs; none: the reason is only returned.
using SshdDisconnectHook = void (*)(SshdSession* slot, const char* reason);
void sshd_SetDisconnectHook(SshdDisconnectHook hook);

// "unspecified", "none", "sessionAccess", "sftpRead", "sftpWrite",
// "unknown" for levels 0 to 4 and any other.
const char* sshd_PrivLevel_to_Name(uint32_t level);

// --- Lookups (the slots in index order, a slot counting while in use)
uint32_t sshd_count_open_sessions();
SshdSession* sshd_FindSessionEntry(uint32_t address, uint32_t port);
// The slot with the smallest (address, port) above the pair, unsigned,
// address first.
SshdSession* sshd_FindNextSessionEntry(uint32_t address, uint32_t port);

SshdClientKeyData* sshd_FindClientKeyConfEntry(uint32_t host, const char* user);
SshdClientKeyData** sshd_FindClientKeyConfEntryPPtr(const SshdClientKeyData* entry);
// Unlinks and frees the entry; the entry a second lookup still finds (null
// on success).
SshdClientKeyData* sshd_RemoveClientKeyConfEntry(uint32_t host, const char* user);
// Maps the status (0, 4 -> 1; 1, 2 stay; 5 -> 2; 6 stays; else 3) and
// installs a new configured entry, none when one with the keys exists.
void sshd_CreateClientKeyConfEntry(uint32_t host, const char* user, const char* keyData, uint32_t status);
SshdClientKeyData* sshd_FindClientKeyOperEntry(uint32_t host, const char* user);
// 1 or -1 by the hosts as unsigned numbers, equal hosts by the user names'
// bytes; 2 when an entry is null.
int sshd_CompareKeys(const SshdClientKeyData* a, const SshdClientKeyData* b);
SshdClientKeyData* sshd_FindNextClientKeyOperEntry(uint32_t host, const char* user);

// The lists of client keys: the configured one and the one in force.
inline constexpr int SSHD_CKEY_CONFIGURED = 1001;
inline constexpr int SSHD_CKEY_OPERATIONAL = 1002;
// Adds an entry at the head of the list (status 1 or 2 configured, 1 in
// force); -1 for another status or a user name of more than 64
// characters, 0 without memory or records, 1 when inserted.
int sshd_install_CfgClientKeyData(uint32_t host, const char* user, const char* keyData, uint32_t status);
int sshd_install_OperClientKeyData(uint32_t host, const char* user, const char* keyData, uint32_t status);
int sshd_install_ClientKeyData(int list, uint32_t host, const char* user, const char* keyData, uint32_t status);
// Frees every entry of the list; 1, or 0 for another kind.
int sshd_clear_ClientKeys(int list);

// Reads at most `limit` bytes of the key file `path` into *text; false when
// it cannot be read or is one of the box's secret stores (what is read of
// a key file may be shown).
bool sshd_ReadKeyFile(const char* path, size_t limit, std::string* text);
// The Base64 lines of a public-key text (RFC 4716's form): the lines (cut
// at 1033 characters, a CR before the LF dropped) that hold none of '"',
// ':', '-' and blank, joined.
std::string sshd_CleanKeyText(std::string_view text);
// 1 when `text` is the Base64 of an SSH public-key blob of an RSA ("ssh-rsa"
// e n) or DSA ("ssh-dss" p q g y) key that the crypto library takes, with
// nothing after it; 0 otherwise (also past 8096 bytes decoded).
int sshd_CheckKeyData(const char* text);
// Rebuilds the keys in force from the active configured ones: a key text
// is cleaned and checked; a path ("/...") is read (at most 4096 bytes, a
// secret store never) and its text cleaned and checked the same;
// key-manager references ("tessera:", "tesseraIdx:") are traced and left
// out, as is every key that fails its check (its configured entry stays).
void sshd_load_ClientKeys();
// The key text in force for a client: the entry of its address and user,
// else the one of host 0 and the user; null when none.
const char* sshd_get_ClientKeyData(uint32_t address, const char* user);

// --- Event bookkeeping (the events are sshd_evt.h's)
void sshd_AuthFailed(SshdSession* slot);
void sshd_AuthSuccess(SshdSession* slot);
void sshd_SessionEnd(SshdSession* slot);
// Counts the refusal (kSshdRejectBadHost, kSshdRejectTooMany) and raises
// the event at most once a globalEventInterval.
void sshd_SessionRejectReq(const char* host, uint32_t kind);
// Counts an allocation failure of `size` bytes and raises the event at
// most once a globalEventInterval.
void sshd_MemoryFailure(const char* text, uint32_t size = 0);
void sshd_SvrKeyError();
void sshd_UnAuthUser_Granted(SshdSession* slot, const char* text);
void sshd_InsufficientPrivs(SshdSession* slot, uint32_t requestedLevel);

// Whether an event whose kind was last raised at *last may be raised now
// (the interval is globalEventInterval; the first is raised at once), and
// if so *last becomes now.
bool sshd_EventRateAllows(uint32_t* last);

// --- The offered and supported lists, recomputed from the configuration
// (the main process at start, after a change, and the developer command).
void sshd_OperUpdate();
// The same on the given records (a new environment's, before it is
// published), the legacy key exchange offered only with `legacyKex`.
void sshd_OperUpdate(const SshdConfig* config, SshdOper* oper, SshdData* data, bool legacyKex = false);

// --- Negotiation texts of a session
// Appends text and "; " to kexNegotiationSummary while it is 195
// characters or shorter, cut to what is left of 195.
void sshd_LogNegInfo(SshdSession* slot, const char* text);
// Appends text and a blank, then "; " (last 1) or a blank, to the heap text
// kexNegotiationDetails, which grows as needed; an allocation that fails
// leaves it as it was.
void sshd_LogNegInfoDetails(SshdSession* slot, const char* text, int last);

// --- Other services
// 1 when a client at the dotted address may connect: operHostAuthentication
// empty or "none", or the address matches its patterns positively.
int sshd_allowed_host(const char* address);
// Whether `text` matches the comma-separated patterns ('*' any run, '?' one
// character, '!' negates): 1 a positive match, -1 a negated one, 0 none.
int sshd_match_host_patterns(const char* text, const char* patterns);
// Changes the caller's directory to "/ftl0/dist/" (type 3) or
// "/ftl0/usr/home/", falling back to "/ftl0/", "/ram/" and "//"; sets the
// caller's variable "CWD" to the one taken. The directory, or null.
const char* sshd_SetRootDirectory(uint32_t type);
// 1 for an SFTP session with 40960 bytes or more waiting for its SFTP
// process: in the signals sent it and not yet taken, and taken but not yet
// handled.
int sshd_FlowControlSession(const SshdSession* slot);
inline constexpr uint32_t kSshdFlowControlBytes = 40960;
// Sends the 44-byte SSHD_WAKEUP with `command` and the data when
// 0 < length < 32; 1, or -1 for process 0 or no buffer.
int sshd_WakeUpProcess(ose::PROCESS pid, uint32_t command, const void* data, uint32_t length);

// --- Dumps to a target (SSHD_DUMP_TRACE, SSHD_DUMP_CONSOLE): one labelled
// line per field. No password is ever printed.
void sshd_DumpConfig(int target, const SshdConfig* config, const char* title);
void sshd_DumpOper(int target, const SshdOper* oper, const char* title);
void sshd_DumpData(int target, const SshdData* data, const char* title);
void sshd_DumpSessions(int target, const SshdSession* first, const char* title);
void sshd_DumpSession(int target, const SshdSession* slot, const char* title);

}  // namespace ssh
