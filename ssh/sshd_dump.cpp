// The dumps of the records: one labelled line per field, the label
// right-aligned to 13 characters, a colon, three blanks and the value.

#include <cstdio>
#include <cstring>
#include <string>

#include "ssh/sshd_env.h"
#include "ssh/sshd_log.h"
#include "ssh/sshd_util.h"
#include "utils/text.h"

namespace ssh {
namespace {

constexpr size_t kKeyLine = 70;

void text(int target, const char* label, const char* value) {
  sshd_DumpPrintf(target, "%13s:   %s\n", label, value ? value : "");
}
void number(int target, const char* label, uint32_t value) {
  sshd_DumpPrintf(target, "%13s:   %lu\n", label, static_cast<unsigned long>(value));
}
void hex(int target, const char* label, uint32_t value) {
  sshd_DumpPrintf(target, "%13s:   %08x\n", label, unsigned(value));
}
void heading(int target, const char* line) { sshd_DumpPrintf(target, "%s\n", line); }

void client_keys(int target, const SshdClientKeyData* head) {
  int n = 0;
  for (const SshdClientKeyData* e = head; e; e = e->next) {
    sshd_DumpPrintf(target, "  %d - %s (%08x) - %s (rowstatus %d)\n", ++n, utils::ipAddrToChar(e->hostAddress),
                    unsigned(e->hostAddress), e->userName, int(e->rowStatus));
    const std::string key = e->keyData ? e->keyData : "";
    for (size_t at = 0; at < key.size(); at += kKeyLine)
      sshd_DumpPrintf(target, "     %s\n", key.substr(at, kKeyLine).c_str());
  }
}

bool missing(const void* record, const char* function, const char* name) {
  if (record) return false;
  _sshd_dError("%s: null %s ptr.\n", function, name);
  return true;
}

}  // namespace

void sshd_DumpConfig(int target, const SshdConfig* c, const char* title) {
  if (missing(c, "sshd_DumpConfig", "p_cfg")) return;
  sshd_DumpPrintf(target, "SSHD DumpConfig - %s\n", title ? title : "");
  number(target, "adminSTate", c->adminState);
  number(target, "maxSessions", c->maxSessions);
  number(target, "tcpPort", c->sshdPort);
  number(target, "maxAuthTime", c->maxAuthTime);
  number(target, "idleTimeout", c->idleTimeout);
  number(target, "handleErrors", c->handleErrors);
  number(target, "keepAliveInt", c->clientKeepAliveInterval);
  number(target, "glbEvntIntvl", c->globalEventInterval);
  hex(target, "debug-level", c->debugLevel);
  number(target, "execMonMode", c->executionMonitorMode);
  number(target, "patchVenIds", c->patchVendorIds);
  text(target, "serverKeyID", c->serverKeyId);
  text(target, "auth-banner", c->authenticationBanner);
  text(target, "encrypt", c->confEncryption);
  text(target, "hmacs", c->confHmac);
  text(target, "compress", c->confCompression);
  text(target, "userAuth", c->userAuthentication);
  text(target, "hostAuth", c->hostAuthentication);
  number(target, "HwRngMode", c->confHwRngSslAdminState);
  number(target, "autoCliLog", c->confAutoCliLoginAdminState);
  heading(target, "Configured Client Keys---");
  if (const SshdCKeyConfig* keys = sshd_GetCKeyCfgPtr()) client_keys(target, keys->head);
}

void sshd_DumpOper(int target, const SshdOper* o, const char* title) {
  if (missing(o, "sshd_DumpOper", "p_oper")) return;
  sshd_DumpPrintf(target, "SSHD DumpOperational - %s\n", title ? title : "");
  number(target, "operState", o->operState);
  number(target, "listenState", o->listening);
  number(target, "tcpPort", o->operTcpPort);
  number(target, "totSessions", o->operTotalSessions);
  number(target, "curSessions", sshd_count_open_sessions());
  number(target, "rejTotal", o->operRejectTotal);
  number(target, "rejToMany", o->operRejectTooMany);
  number(target, "rejBadHost", o->operRejectBadHost);
  number(target, "totMemErrs", o->operMemErrorsTotal);
  number(target, "CAIRN-SetErrs", o->configErrors);
  heading(target, " Last Exception Times (ticks)");
  number(target, "daemonTerm", o->operTerminateTimeDaemon);
  number(target, "mainExptn", o->operExceptionTimeMain);
  number(target, "daemonExptn", o->operExceptionTimeDaemon);
  number(target, "spawnExptn", o->operExceptionTimeSpawn);
  number(target, "sftpExptn", o->operExceptionTimeSftp);
  number(target, "loginExptn", o->operExceptionTimeLogin);
  number(target, "cleanupExptn", o->operExceptionTimeCleanup);
  heading(target, " Background");
  number(target, "lastDataChk", o->operBgDataCheck);
  number(target, "lastCKeyChk", o->operBgClientKeyCheck);
  number(target, "lastIdleChk", o->operBgIdleCheck);
  number(target, "lastAuthChk", o->operBgAuthCheck);
  number(target, "lastKillChk", o->operBgKillCheck);
  number(target, "lastLoopMain", o->operLastLoopMain);
  number(target, "lastLoopDemon", o->operLastLoopDaemon);
  number(target, "lastSessionCk", o->operBgSessionCheck);
  heading(target, "  EventTimes");
  number(target, "lastSvrKey", o->operLastTimeEventSvrKey);
  number(target, "lastReject", o->operLastTimeEventReject);
  number(target, "lastMemory", o->operLastTimeEventMemory);
  heading(target, " ConfigTimes");
  number(target, "lastConfig", o->operLastTimeConfigServer);
  number(target, "lastCKeyCfg", o->operLastTimeConfigClientKey);
  heading(target, " Supported Algorithms and Methods");
  text(target, "Encrypt", o->operSupEncryption);
  text(target, "Hmac", o->operSupHmac);
  text(target, "compres", o->operSupCompress);
  text(target, "userAuth", o->operSupUserAuthentication);
  text(target, "hostAuth", o->operSupHostAuthentication);
  heading(target, " Operational Authentication Methods");
  text(target, "hostAuth", o->operHostAuthentication);
  text(target, "userAuthMeth", o->operUserAuthentication);
  heading(target, " Operational Algorithms KEX algorithms");
  text(target, "keyExchange", o->operKeyex);
  text(target, "pubKeyTypes", o->operPublicKey);
  text(target, "encryption", o->operEncryption);
  text(target, "hmacs", o->operHmac);
  text(target, "compression", o->operCompression);
  heading(target, " Random Number Generator");
  number(target, "HwHaveRng", o->haveHwRng);
  number(target, "UseHaveRng", o->useHwRng);
  number(target, "HwRngState", uint32_t(o->rngState));
  number(target, "RngErrors", o->operRngErrors);
}

void sshd_DumpData(int target, const SshdData* d, const char* title) {
  if (missing(d, "sshd_DumpData", "p_data")) return;
  sshd_DumpPrintf(target, "SSHD DumpData: %s\n", title ? title : "");
  hex(target, "MainPID", d->pidMain);
  hex(target, "CleanupPID", d->pidMainCleanup);
  hex(target, "DaemonPID", d->pidDaemon);
  hex(target, "TesseraPID", d->pidTessera);
  text(target, "SvrPublicKey", d->svrPublicKey);
  sshd_DumpPrintf(target, "--Client Keys--  \n");
  client_keys(target, d->clientKeyOper);
}

void sshd_DumpSessions(int target, const SshdSession* first, const char* title) {
  if (missing(first, "sshd_DumpSessions", "p_session")) return;
  sshd_DumpPrintf(target, "SSHD DumpSessions: %s\n", title ? title : "");
  for (int i = 0; i < kSshdSessions; ++i) sshd_DumpSession(target, first + i, "");
}

void sshd_DumpSession(int target, const SshdSession* s, const char* title) {
  if (missing(s, "sshd_DumpSession", "p_session")) return;
  sshd_DumpPrintf(target, "SSHD DumpSession: %s\n", title ? title : "");
  number(target, "index", uint32_t(s->sesIndex));
  number(target, "inUse", s->inUse);
  heading(target, "-----User/Client Info:");
  text(target, "userName", s->userName);
  sshd_DumpPrintf(target, "%13s:   %08x (%s)\n", "clientIpAddr", unsigned(s->clientIp),
                  utils::ipAddrToChar(s->clientIp));
  text(target, "clntAddrStr", s->clientAddrText);
  number(target, "clientPort", s->clientPort);
  text(target, "clientVersion", s->clientVersionString);
  text(target, "userAuthMeth", s->userAuthenticationMethod);
  text(target, "attmptAuthMth", s->attemptedUserAuthenticationMethod);
  text(target, "userService", s->userService);
  heading(target, "    -----Oper:");
  number(target, "OperState", s->operState);
  number(target, "sessionType", s->sesType);
  heading(target, "   -----Names:");
  text(target, "sessionName", s->sesName);
  text(target, "ttyName", s->ttyName);
  text(target, "devName", s->devName);
  text(target, "sftpName", s->sftpName);
  text(target, "sftpBlock", s->sftpBlockName);
  heading(target, "   --LoopChecks:");
  number(target, "sessTime", s->lastLoopTimeSession);
  number(target, "SftpTime", s->lastLoopTimeSftp);
  heading(target, "   --KillInfo:");
  number(target, "killState", s->sesKillCode);
  number(target, "killTime", s->sesKillTime);
  heading(target, "   -----Socks:");
  number(target, "sesSsockID", uint32_t(s->sockId));
  heading(target, "   -----Stats:");
  number(target, "rxPkts", s->packetsReceivedTotal);
  number(target, "txPkts", s->packetsSentTotal);
  number(target, "rxBytes", s->bytesReceivedTotal);
  number(target, "txBytes", s->bytesSentTotal);
  number(target, "cliRxBytes", s->bytesReceivedCli);
  number(target, "cliTxBytes", s->bytesSentCli);
  number(target, "sftpRxBytes", s->bytesReceivedSftp);
  number(target, "sftpTxBytes", s->bytesSentSftp);
  heading(target, "   -----Times:");
  number(target, "startTime", s->sesStartTime);
  number(target, "authBegTime", s->authStartTime);
  number(target, "authEndTime", s->authCompleteTime);
  number(target, "idleTime", s->idleStartTime);
  heading(target, " ------Client-Keep-Alive");
  number(target, "Total", s->keepAlive.total);
  number(target, "lastSent", s->keepAlive.lastSent);
  number(target, "pending", s->keepAlive.pending);
  heading(target, "   ------PIDs:");
  hex(target, "spawnPid", s->spawnPid);
  hex(target, "cleanupPid", s->spawnCleanupPid);
  hex(target, "loginPid", s->loginPid);
  hex(target, "cleanupLPid", s->loginCleanupPid);
  hex(target, "sftpPid", s->sftpPid);
  hex(target, "cleanupFPid", s->sftpCleanupPid);
  hex(target, "oseProxyPid", s->oseProxyPid);
  hex(target, "oseProxyCdPid", s->oseProxyCdPid);
  hex(target, "fmPid", s->formatMgrPid);
  hex(target, "huntFss", s->fssPid);
  hex(target, "loginBid", s->loginBlockId);
  hex(target, "sftpBid", s->sftpBlockId);
  heading(target, "  ------Privs: ");
  text(target, "profileName", s->userProfileName);
  number(target, "privLevel", s->userPrivilegeLevel);
  heading(target, "------PatchInfo: ");
  text(target, "patchSummary", s->sesPatchSummary);
  hex(target, "patchMask", s->sesPatchMask);
  heading(target, "------NegInfo: ");
  text(target, "summary", s->kexNegotiationSummary);
  text(target, "details", s->kexNegotiationDetails);
  heading(target, "--AutoCliInfo: ");
  number(target, "autoLoginState", s->sesAutoCliLoginState);
}

}  // namespace ssh
