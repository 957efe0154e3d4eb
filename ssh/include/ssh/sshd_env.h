// The records of one SSH server (one vSwitch and vRouter): its
// configuration, its operational state, its server data, its ten session
// slots and its configured client keys, held together in `SshdEnv`.
//
// The service process "sshd" owns the one SshdEnv of its family, a local
// object of its entry for its whole life, and publishes it as the
// pointer-valued variable "SSHD_ENV" of its block; every process the family
// makes in another block gets the variable set by its maker. So each family
// of the module finds its own records, and a process finds its own session
// slot by its process id (sshd_GetPidSessionPtr).
//
// The main process writes the configuration; the others read it and write
// their own fields of the operational, data and session records. All run at
// priority 20 in one module and switch only inside kernel calls, so no
// update is ever interleaved with another: there are no locks.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace ssh {

inline constexpr int kSshdSessions = 10;
// The configuration's adminState of a running server.
inline constexpr uint32_t kSshdAdminEnabled = 1;
// The port without a saved configuration or a card's "port.ssh".
inline constexpr uint16_t kSshdDefaultPort = 22;

// The configuration: one row of the table SshdConfig. Texts are
// NUL-terminated.
struct SshdConfig {
  uint32_t adminState;            // 1 enabled, 2 disabled
  uint32_t executionMonitorMode;  // 1 active (stalled processes are killed), 2 passive
  uint32_t maxSessions;           // 0..10
  uint32_t sshdPort;              // the low 16 bits are used
  uint32_t maxAuthTime;           // seconds, 0: no limit
  uint32_t idleTimeout;           // seconds, 0: no limit
  uint32_t handleErrors;          // 1: the error handlers recover from what they know
  uint32_t clientKeepAliveInterval;
  uint32_t globalEventInterval;  // seconds between two events of one kind
  uint32_t patchVendorIds;       // 1 SSH Communications, 2 F-Secure, 4 VanDyke
  uint32_t debugLevel;           // trace classes and event switches (sshd_util.h)
  char serverKeyId[33];          // a key pair of the key manager, or a path beginning with "/"
  char authenticationBanner[256];
  char confEncryption[81];
  char confHmac[81];
  char confCompression[81];
  char userAuthentication[81];
  char hostAuthentication[256];  // "none" or client address patterns
  char testPatchVersion[81];
  char testPatchValue[81];
  uint32_t confHwRngSslAdminState;      // 1: the hardware generator feeds the library's
  uint32_t confAutoCliLoginAdminState;  // 1: the CLI logs in with the SSH credentials
};

// The values a new environment starts from, before the replay.
extern const SshdConfig kSshdConfigDefaults;

// Operational state. Times are seconds of sshd_GetTicks, 0 meaning never.
struct SshdOper {
  uint32_t restartRequest;  // 0 none, 1 restart the daemon, 2 and end every session
  uint32_t mgmtInitDone;
  uint32_t operState;  // 1 up, 2 listening but no valid server key, 3 down
  uint32_t listening;
  uint32_t operTcpPort;
  uint32_t operTotalSessions;
  uint32_t operTerminateTimeDaemon;
  uint32_t operExceptionTimeMain, operExceptionTimeDaemon, operExceptionTimeSpawn, operExceptionTimeSftp,
      operExceptionTimeLogin, operExceptionTimeCleanup;
  uint32_t operRejectTotal, operRejectBadHost, operRejectTooMany;
  uint32_t operMemErrorsTotal, operSvrKeyErrors;
  uint32_t configErrors;  // the replay brought values that had to be defaulted
  uint32_t operBgDataCheck, operBgClientKeyCheck, operBgIdleCheck, operBgAuthCheck, operBgKillCheck, operBgSessionCheck;
  uint32_t operLastLoopMain, operLastLoopDaemon;
  uint32_t operLastTimeEventReject, operLastTimeEventSvrKey, operLastTimeEventMemory;
  uint32_t operLastTimeConfigServer, operLastTimeConfigClientKey;
  char operKeyex[128];  // the three modern exchanges and the legacy one
  char operPublicKey[80], operEncryption[80], operHmac[80], operCompression[80], operUserAuthentication[80];
  char operHostAuthentication[260];
  char operSupEncryption[80], operSupHmac[80], operSupCompress[80];
  char operSupHostAuthentication[200];
  char operSupUserAuthentication[80];
  char bannerText[256];
  uint32_t haveHwRng, useHwRng;
  int32_t rngState;    // 0 not initialised, 1 seeded, -1 failed
  uint32_t rngSource;  // 'H' the hardware-seeded library, 'S' software
  uint32_t operRngErrors;
};

// A client public key of the configured list (SshdCKeyConfig) or of the
// one in force (SshdData::clientKeyOper). The key data follows the entry
// in the same block.
struct SshdClientKeyData {
  SshdClientKeyData* next;
  uint32_t hostAddress;  // IPv4 as a number; 0: any host
  char userName[65];
  uint8_t rowStatus;  // 1 active, 2 not in service, 3 not ready
  char* keyData;      // NUL-terminated
};

struct SshdServerKey;

struct SshdData {
  uint32_t pidMain, pidMainCleanup, pidDaemon, pidTessera;
  uint32_t emHandle;         // the main process's management agent (its broker resolves key names)
  SshdServerKey* serverKey;  // the loaded host key; null while none
  char keyDiag[120];         // why the host key is unusable, in words
  char svrPublicKey[1024];   // Base64 of the public host-key blob
  SshdClientKeyData* clientKeyOper;
  uint8_t swRngState[16];
  uint32_t lastRandom;
  char testPatchVersion[81];
  char testPatchValue[81];
  char testPatchSummary[162];
  uint32_t testPatchBits;
};

struct SshdCKeyConfig {
  SshdClientKeyData* head;
};

// The fatal-cleanup list of a session's processes (sshd_log.h).
struct SshdFatalState;
// A session's SFTP state (sshd_sftp.h).
struct SftpInfo;

// The server loop's keep-alive requests to the client: sent in all, the
// time of the last, and those still unanswered.
struct SshdKeepAlive {
  uint32_t total;
  uint32_t lastSent;
  uint32_t pending;
};

// One session slot; free while inUse is 0.
struct SshdSession {
  int32_t sesIndex;
  uint32_t inUse;
  uint32_t sesType;      // 1 unknown, 2 CLI, 3 SFTP
  uint32_t sesKillCode;  // 1 none, 2..9 (sshd_util.h)
  uint32_t sesKillTime;  // 0: not set
  uint32_t lastLoopTimeSession, lastLoopTimeSftp;
  uint32_t spawnPid, spawnCleanupPid, loginPid, loginCleanupPid, sftpPid, sftpCleanupPid;
  uint32_t oseProxyPid, oseProxyCdPid;
  uint32_t formatMgrPid, fssPid;
  uint32_t loginBlockId, sftpBlockId;
  char sesPatchSummary[160];
  uint32_t sesPatchMask;
  char sesName[50], ttyName[50], devName[50], sftpName[50];
  char sftpBlockName[52];
  int32_t sockId;
  char userName[64];
  // For the automatic CLI login only: never reported or traced, zeroed
  // once that login completed or was aborted, and with the slot.
  char autoLoginPassword[64];
  char userService[32];
  char userAuthenticationMethod[20], attemptedUserAuthenticationMethod[20];
  char clientAddrText[20];
  char clientVersionString[100];
  uint32_t clientIp, clientPort;
  uint32_t operState;  // 1 up (authenticated), 2 negotiating, 3 down
  uint32_t packetsReceivedTotal, packetsSentTotal, bytesReceivedTotal, bytesSentTotal, bytesReceivedCli, bytesSentCli,
      bytesReceivedSftp, bytesSentSftp;
  uint32_t sftpInputBytes;  // taken by the SFTP process, not yet handled
  // Client bytes the session sent the SFTP process; those still in its
  // queue are the part bytesReceivedSftp (what it took) does not count.
  uint32_t sftpForwardedBytes;
  SftpInfo* sftpInfo;  // the SFTP state (sshd_sftp.h), null without
  uint32_t sesStartTime, authStartTime, authCompleteTime, idleStartTime;
  SshdFatalState* fatal;
  SshdKeepAlive keepAlive;
  char kexNegotiationSummary[200];
  char* kexNegotiationDetails;  // module heap
  char sesTermCause[120];
  char userProfileName[64];
  uint32_t userPrivilegeLevel;  // 0 not yet known, 1 none, 2 session, 3 SFTP read, 4 SFTP read/write
  uint32_t sesAutoCliLoginState;
};

// The whole environment. Construct it in the main process (see above).
class SshdEnv {
 public:
  // Clears the family's pointer, then sets every record up (SshdEnvInit);
  // the validity word is 1 afterwards.
  SshdEnv();
  ~SshdEnv();
  SshdEnv(const SshdEnv&) = delete;
  SshdEnv& operator=(const SshdEnv&) = delete;

  SshdConfig* SshdEnvGetConfigPtr() { return &config_; }
  SshdOper* SshdEnvGetOperPtr() { return &oper_; }
  SshdData* SshdEnvGetDataPtr() { return &data_; }
  // Null for an index of 10 or more.
  SshdSession* SshdEnvGetSessionPtr(uint32_t index) { return index < kSshdSessions ? &sessions_[index] : nullptr; }
  SshdCKeyConfig* SshdEnvGetCKeyConfigPtr() { return &ckeyConfig_; }
  uint32_t valid() const { return valid_; }

 private:
  friend void SshdEnvInit(SshdEnv* env);

  uint32_t valid_ = 0;
  SshdConfig config_;
  SshdOper oper_;
  SshdData data_;
  SshdSession sessions_[kSshdSessions];
  SshdCKeyConfig ckeyConfig_;
};

// Zeroes every record, copies the default configuration, recomputes the
// operational lists (sshd_OperUpdate), sets operState 3 and debugLevel 1
// and detects the hardware random generator (absent on platform type 3,
// else present when the platform reports feature 2).
void SshdEnvInit(SshdEnv* env);

// The family's environment: the caller's variable "SSHD_ENV" (or its
// block's), null when none.
SshdEnv* sshd_GetEnvPtr();
// Sets the caller's block's variable (null clears it), with a trace.
void sshd_SetEnvPtr(SshdEnv* env);
// Gives process `pid` (of another block) the caller's environment.
void sshd_ShareEnv(ose::PROCESS pid);

// The records through the family's pointer; null without one.
SshdConfig* sshd_GetCfgPtr();
SshdOper* sshd_GetOperPtr();
SshdData* sshd_GetDataPtr();
SshdSession* sshd_GetSessionPtr(uint32_t index);
SshdCKeyConfig* sshd_GetCKeyCfgPtr();

// The in-use slot (the first in index order) one of whose process ids is
// the caller; null, with an error trace, when none is.
SshdSession* sshd_GetPidSessionPtr();
// The same for any process, without a trace.
SshdSession* sshd_FindPidSessionPtr(ose::PROCESS pid);

// Zeroes `slot` and takes it for a new connection at `index`: the start,
// authentication and idle times now, kill code 1, type 1, privilege 0, the
// automatic login state 1 when the configuration asks for it, else 8.
void sshd_InitSession(SshdSession* slot, int32_t index);
// The first free slot, taken (sshd_InitSession) and counted in
// operTotalSessions; null when all ten are in use or there is no
// environment.
SshdSession* sshd_GetNewSessionPtr();
// Zeroes `slot` (the caller's own when null), freeing its negotiation
// details and its SFTP state; nothing when there is none.
void sshd_FreeSessionPtr(SshdSession* slot);

// Seconds since the start: the tick count times the microseconds per tick,
// over 1000000, formed in double precision. And the raw tick count.
uint32_t sshd_GetTicks();
uint32_t sshd_GetSystemTicks();

// The configuration and the family's process ids. Each, without an
// environment, writes "<name>: FATAL! Could not get env config.\n" (or
// "... env data.\n") to the error trace, waits 5000 ms and kills the
// caller's block: it does not return then.
uint32_t get_sshd_conf_admin_state();
uint32_t get_sshd_conf_port();  // the low 16 bits of sshdPort
uint32_t get_sshd_conf_max_sessions();
uint32_t get_sshd_conf_max_authTime();
uint32_t get_sshd_conf_idle_timeout();
uint32_t get_sshd_main_pid();
void set_sshd_main_pid(uint32_t pid);
uint32_t get_sshd_cleanup_pid();
void set_sshd_cleanup_pid(uint32_t pid);
uint32_t get_sshd_pid();
void set_sshd_pid(uint32_t pid);

// The process variable "SSHD_PARENT_PID": set on `child` to the caller;
// read from the caller's (missing: the same fatal end as above).
void set_sshd_parent_pid(ose::PROCESS child);
ose::PROCESS get_sshd_parent_pid();

}  // namespace ssh
