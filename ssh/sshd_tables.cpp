// The SSH server's tables: the operations their owner serves.

#include "ssh/sshd_tables.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/sshd_env.h"
#include "ssh/sshd_util.h"

namespace ssh {

namespace {

// The enumerations' values for what the records hold.
constexpr uint32_t kOperUp = 1, kOperNoKey = 2, kOperDown = 3;
constexpr uint32_t kKeyValid = 1, kKeyInvalid = 2;
constexpr uint32_t kSesUnknown = 1, kSesCli = 2, kSesSftp = 3;
constexpr uint32_t kPrivNone = 1, kPrivHighest = 4;
constexpr uint32_t kRowActive = 1, kRowDestroy = 6;
constexpr uint8_t kMsgSessionRowStatus = 2;

uint32_t oper_state_of(uint32_t state) { return state == kOperUp || state == kOperNoKey ? state : kOperDown; }

// now - since, 0 when now is not later.
uint32_t seconds_since(uint32_t now, uint32_t since) { return now > since ? now - since : 0; }

}  // namespace

void sshd_RngSummaryString(const SshdData* data, const SshdOper* oper, char* buf, int size) {
  if (!data || !oper || !buf || size < 1) {
    _sshd_dError("sshd_RngSummaryString: bad params: data: %08x, oper: %08x  buf: %08x, len: %d\n",
                 unsigned(reinterpret_cast<uintptr_t>(data)), unsigned(reinterpret_cast<uintptr_t>(oper)),
                 unsigned(reinterpret_cast<uintptr_t>(buf)), size);
    return;
  }
  std::string text;
  const auto append = [&](const std::string& piece) {
    if (text.size() + piece.size() < size_t(size - 1)) text += piece;
  };
  const auto yes_no = [](uint32_t v) { return v == 1 ? "yes, " : "no, "; };
  append("Have HW/SSL: ");
  append(yes_no(oper->haveHwRng));
  append("Use HW/SSL: ");
  append(yes_no(oper->useHwRng));
  append("FSM HW/SSL: ");
  switch (oper->rngState) {
    case 0: append("unininitialized, "); break;
    case 1: append("ready, "); break;
    case -1: append("error, "); break;
    default: append("unknown, "); break;
  }
  append("LastRandomUsed: ");
  switch (oper->rngSource) {
    case 0: append("none, "); break;
    case 'H': append("HW/SSL, "); break;
    case 'S': append("SW, "); break;
    default: append("unknown, "); break;
  }
  append("RNG Errors: ");
  append(std::to_string(oper->operRngErrors));
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
}

namespace {

// The names of a comma list, empty ones left out.
std::vector<std::string_view> names_of(std::string_view list) {
  std::vector<std::string_view> names;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (!name.empty()) names.push_back(name);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

// An element is looked at over this many characters at most.
constexpr size_t kListElementChars = 199;

}  // namespace

std::string sshd_match_list(std::string_view client, std::string_view server) {
  const std::vector<std::string_view> offered = names_of(server);
  for (std::string_view name : names_of(client))
    if (std::find(offered.begin(), offered.end(), name) != offered.end()) return std::string(name);
  return "";
}

int sshd_config_TestListInput(const char* input, const char* supported) {
  if (!input || !supported) return -1;
  if (sshd_match_list(input, supported).empty()) return 0;
  int failed = 0;
  for (std::string_view element : names_of(input)) {
    const std::string_view cut = element.substr(0, kListElementChars);
    if (!sshd_match_list(cut, supported).empty()) continue;
    _sshd_dNMgmt("sshd_config_TestListInput: bad comp: %.*s, for Suplist: %s\n", int(cut.size()), cut.data(),
                 supported);
    ++failed;
  }
  return failed ? -1 : 1;
}

::cairn::cairn_err SshdStatusTable::get_imp() {
  const SshdOper* oper = sshd_GetOperPtr();
  const SshdData* data = sshd_GetDataPtr();
  if (!oper || !data) {
    _sshd_dError("SshdStatusTable: null ptr oper: %08x, data: %08x\n", unsigned(reinterpret_cast<uintptr_t>(oper)),
                 unsigned(reinterpret_cast<uintptr_t>(data)));
    return ::cairn::CAIRN_SUCCESS;
  }
  set_operState(oper_state_of(oper->operState));
  set_operTcpPort(int32_t(oper->operTcpPort));
  set_operCurrentSessions(sshd_count_open_sessions());
  set_operTotalSessions(oper->operTotalSessions);
  set_operKeyex(oper->operKeyex);
  set_operPublicKey(oper->operPublicKey);
  set_operEncryption(oper->operEncryption);
  set_operHmac(oper->operHmac);
  set_operCompression(oper->operCompression);
  set_operUserAuthentication(oper->operUserAuthentication);
  set_operHostAuthentication(oper->operHostAuthentication);
  set_operSupEncryption(oper->operSupEncryption);
  set_operSupHmac(oper->operSupHmac);
  set_operSupCompress(oper->operSupCompress);
  set_operSupUserAuthentication(oper->operSupUserAuthentication);
  set_operSupHostAuthentication(oper->operSupHostAuthentication);
  set_operRejectTotal(oper->operRejectTotal);
  set_operRejectBadHost(oper->operRejectBadHost);
  set_operRejectTooMany(oper->operRejectTooMany);
  set_operMemErrorsTotal(oper->operMemErrorsTotal);
  set_operSvrKeyErrors(oper->operSvrKeyErrors);
  set_operLastTimeEventReject(oper->operLastTimeEventReject);
  set_operLastTimeEventSvrKey(oper->operLastTimeEventSvrKey);
  set_operLastTimeEventMemory(oper->operLastTimeEventMemory);
  set_operLastTimeConfigServer(oper->operLastTimeConfigServer);
  set_operLastTimeConfigClientKey(oper->operLastTimeConfigClientKey);
  set_operBgDataCheck(oper->operBgDataCheck);
  set_operBgClientKeyCheck(oper->operBgClientKeyCheck);
  set_operBgIdleCheck(oper->operBgIdleCheck);
  set_operBgAuthCheck(oper->operBgAuthCheck);
  set_operBgKillCheck(oper->operBgKillCheck);
  set_operBgSessionCheck(oper->operBgSessionCheck);
  set_operLastLoopMain(oper->operLastLoopMain);
  set_operLastLoopDaemon(oper->operLastLoopDaemon);
  set_operTerminateTimeDaemon(oper->operTerminateTimeDaemon);
  set_operExceptionTimeMain(oper->operExceptionTimeMain);
  set_operExceptionTimeDaemon(oper->operExceptionTimeDaemon);
  set_operExceptionTimeSpawn(oper->operExceptionTimeSpawn);
  set_operExceptionTimeSftp(oper->operExceptionTimeSftp);
  set_operExceptionTimeLogin(oper->operExceptionTimeLogin);
  set_operExceptionTimeCleanup(oper->operExceptionTimeCleanup);
  set_operPidMainTask(data->pidMain);
  set_operPidMainCleanupTask(data->pidMainCleanup);
  set_operPidDaemonTask(data->pidDaemon);
  set_operPidTesseraTask(data->pidTessera);
  set_operServerKeyState(data->serverKey ? kKeyValid : kKeyInvalid);
  set_operTestPatchVersion(data->testPatchVersion);
  set_operTestPatchValue(data->testPatchValue);
  set_operTestPatchSummary(data->testPatchSummary);
  set_operTestPatchBitVal(data->testPatchBits);
  char rng[120];
  rng[0] = '\0';
  sshd_RngSummaryString(data, oper, rng, sizeof rng);
  set_operRngSslSummary(rng);
  set_operRngErrors(oper->operRngErrors);
  if (!data->serverKey && data->keyDiag[0]) set_operKeyDiagInfo(data->keyDiag);
  set_operSvrPublicKey(data->svrPublicKey);
  return ::cairn::CAIRN_SUCCESS;
}

::cairn::cairn_err SshdSessionTable::get_values(const SshdSession* slot) {
  if (!slot) return ::cairn::CAIRN_NO_ENTRY;
  const uint32_t now = sshd_GetTicks();
  set_clientIp(slot->clientIp);
  set_clientPort(slot->clientPort);
  set_operState(oper_state_of(slot->operState));
  set_sesType(slot->sesType == kSesCli || slot->sesType == kSesSftp ? slot->sesType : kSesUnknown);
  set_userName(slot->userName);
  set_userPrivilegeLevel(slot->userPrivilegeLevel >= kPrivNone && slot->userPrivilegeLevel <= kPrivHighest
                             ? slot->userPrivilegeLevel
                             : kPrivNone);
  set_userProfileName(slot->userProfileName);
  set_userService(slot->userService);
  set_packetsReceivedTotal(slot->packetsReceivedTotal);
  set_packetsSentTotal(slot->packetsSentTotal);
  set_bytesReceivedTotal(slot->bytesReceivedTotal);
  set_bytesSentTotal(slot->bytesSentTotal);
  set_bytesReceivedCli(slot->bytesReceivedCli);
  set_bytesSentCli(slot->bytesSentCli);
  set_bytesReceivedSftp(slot->bytesReceivedSftp);
  set_bytesSentSftp(slot->bytesSentSftp);
  set_userAuthenticationMethod(slot->userAuthenticationMethod);
  set_attemptedUserAuthenticationMethod(slot->attemptedUserAuthenticationMethod);
  set_kexNegotiationSummary(slot->kexNegotiationSummary);
  set_kexNegotiationDetails(slot->kexNegotiationDetails ? slot->kexNegotiationDetails : "");
  set_clientVersionString(slot->clientVersionString);
  set_sesIndex(slot->sesIndex);
  set_sesName(slot->sesName);
  set_ttyName(slot->ttyName);
  set_devName(slot->devName);
  set_sftpName(slot->sftpName);
  set_sftpBlockName(slot->sftpBlockName);
  set_sockId(slot->sockId);
  set_spawnPid(slot->spawnPid);
  set_spawnCleanupPid(slot->spawnCleanupPid);
  set_loginPid(slot->loginPid);
  set_loginCleanupPid(slot->loginCleanupPid);
  set_sftpPid(slot->sftpPid);
  set_sftpCleanupPid(slot->sftpCleanupPid);
  set_formatMgrPid(slot->formatMgrPid);
  set_fssPid(slot->fssPid);
  set_loginBlockId(slot->loginBlockId);
  set_sftpBlockId(slot->sftpBlockId);
  set_sesStartTime(slot->sesStartTime);
  set_sesDuration(seconds_since(now, slot->sesStartTime));
  set_authStartTime(slot->authStartTime);
  set_authCompleteTime(slot->authCompleteTime);
  set_idleStartTime(slot->idleStartTime);
  set_idleDuration(seconds_since(now, slot->idleStartTime));
  set_lastLoopTimeSession(slot->lastLoopTimeSession);
  set_lastLoopTimeSftp(slot->lastLoopTimeSftp);
  set_sesKillTime(slot->sesKillTime);
  set_sesKillCode(slot->sesKillCode >= SSHD_KILL_NONE && slot->sesKillCode <= SSHD_KILL_KEEPALIVE ? slot->sesKillCode
                                                                                                  : SSHD_KILL_NONE);
  set_sesTermCause(slot->sesTermCause);
  set_sesStatus(kRowActive);
  set_sesPatchMask(slot->sesPatchMask);
  set_sesPatchSummary(slot->sesPatchSummary);
  set_sesAutoCliLoginState(slot->sesAutoCliLoginState);
  return ::cairn::CAIRN_SUCCESS;
}

::cairn::cairn_err SshdSessionTable::get_imp() { return get_values(sshd_FindSessionEntry(clientIp, clientPort)); }

// The agent's decoding refuses a request without both keys: a first next
// carries (0, 0).
::cairn::cairn_err SshdSessionTable::next_imp() { return get_values(sshd_FindNextSessionEntry(clientIp, clientPort)); }

::cairn::cairn_err SshdSessionTable::modify_imp() {
  SshdSession* slot = sshd_FindSessionEntry(clientIp, clientPort);
  if (!slot) return ::cairn::CAIRN_NO_ENTRY;
  if (!isPresent(sesStatus_fx)) {
    _sshd_dNMgmt("sshdSessionTable-set: called, but no 'rowStatus'\n");
    return ::cairn::CAIRN_INVALID_FIELD;
  }
  if (sesStatus != kRowDestroy) {
    message(kMsgSessionRowStatus);
    flagField(sesStatus_fx);
    return ::cairn::CAIRN_INVALID_FIELD;
  }
  sshd_SetKillState(slot, SSHD_KILL_ADMIN);
  return ::cairn::CAIRN_SUCCESS;
}

namespace {

constexpr uint8_t kMsgKeyStatus = 2, kMsgKeyUser = 3, kMsgKeyData = 4;
constexpr size_t kKeyUserChars = 64, kKeyDataBytes = 2048;

void stamp_client_keys(SshdOper* oper) { oper->operLastTimeConfigClientKey = sshd_GetTicks(); }

}  // namespace

::cairn::cairn_err SshdClientKeyConfigTable::test_values() {
  uint32_t errors = 0;
  const auto refuse = [&](unsigned fx, bool refused, uint8_t msg) {
    if (!isPresent(fx) || !refused) return;
    flagField(fx);
    message(msg);
    ++errors;
  };
  refuse(userName_fx, userName.size() > kKeyUserChars, kMsgKeyUser);
  refuse(keyStatus_fx, keyStatus == 0 || keyStatus > 2, kMsgKeyStatus);
  refuse(keyData_fx, keyData.size() > kKeyDataBytes, kMsgKeyData);
  if (!errors) return ::cairn::CAIRN_SUCCESS;
  if (SshdOper* oper = sshd_GetOperPtr()) oper->configErrors += errors;
  return ::cairn::CAIRN_INVALID_FIELD;
}

::cairn::cairn_err SshdClientKeyConfigTable::set_values(SshdClientKeyData* entry) {
  SshdOper* oper = sshd_GetOperPtr();
  if (!entry || !oper) {
    _sshd_dError("sshdClientKeyConfigTable: bad ptrs key: %08x, oper: %08x",
                 unsigned(reinterpret_cast<uintptr_t>(entry)), unsigned(reinterpret_cast<uintptr_t>(oper)));
    return ::cairn::CAIRN_NO_ENTRY;
  }
  const uint32_t status = isPresent(keyStatus_fx) ? keyStatus : entry->rowStatus;
  if (isPresent(keyData_fx) && keyData.size() > std::strlen(entry->keyData)) {
    // An entry is sized to its text: a longer one needs a new entry.
    const uint32_t host = entry->hostAddress;
    const std::string user = entry->userName;
    sshd_RemoveClientKeyConfEntry(host, user.c_str());
    sshd_CreateClientKeyConfEntry(host, user.c_str(), keyData.c_str(), status);
  } else {
    entry->rowStatus = uint8_t(status);
    if (isPresent(keyData_fx)) std::strcpy(entry->keyData, keyData.c_str());
  }
  stamp_client_keys(oper);
  return ::cairn::CAIRN_SUCCESS;
}

// A request without keys names host 0 and the empty user.
::cairn::cairn_err SshdClientKeyConfigTable::create_imp() {
  if (!isPresent(hostAddress_fx)) hostAddress = 0;
  if (!isPresent(userName_fx)) userName.clear();
  if (sshd_FindClientKeyConfEntry(hostAddress, userName.c_str())) return ::cairn::CAIRN_DUPLICATE_ENTRY;
  if (const ::cairn::cairn_err tested = test_values(); tested != ::cairn::CAIRN_SUCCESS) return tested;
  sshd_CreateClientKeyConfEntry(hostAddress, userName.c_str(), isPresent(keyData_fx) ? keyData.c_str() : "",
                                isPresent(keyStatus_fx) ? keyStatus : kRowActive);
  return modify_imp();
}

::cairn::cairn_err SshdClientKeyConfigTable::modify_imp() {
  SshdClientKeyData* entry = sshd_FindClientKeyConfEntry(hostAddress, userName.c_str());
  if (!entry) return ::cairn::CAIRN_NO_ENTRY;
  if (test_values() != ::cairn::CAIRN_SUCCESS) return ::cairn::CAIRN_INVALID_FIELD;
  return set_values(entry);
}

::cairn::cairn_err SshdClientKeyConfigTable::remove_imp() {
  if (!sshd_FindClientKeyConfEntry(hostAddress, userName.c_str())) return ::cairn::CAIRN_NO_ENTRY;
  if (sshd_RemoveClientKeyConfEntry(hostAddress, userName.c_str())) return ::cairn::CAIRN_CONTINUE_QUERY;
  if (SshdOper* oper = sshd_GetOperPtr()) stamp_client_keys(oper);
  return ::cairn::CAIRN_SUCCESS;
}

::cairn::cairn_err SshdClientKeyOperTable::get_values(const SshdClientKeyData* entry) {
  if (!entry) return ::cairn::CAIRN_NO_ENTRY;
  set_hostAddress(entry->hostAddress);
  set_userName(entry->userName);
  set_keyStatus(entry->rowStatus);
  set_keyData(entry->keyData);
  return ::cairn::CAIRN_SUCCESS;
}

::cairn::cairn_err SshdClientKeyOperTable::get_imp() {
  return get_values(sshd_FindClientKeyOperEntry(isPresent(hostAddress_fx) ? hostAddress : 0,
                                                isPresent(userName_fx) ? userName.c_str() : ""));
}

::cairn::cairn_err SshdClientKeyOperTable::next_imp() {
  return get_values(sshd_FindNextClientKeyOperEntry(isPresent(hostAddress_fx) ? hostAddress : 0,
                                                    isPresent(userName_fx) ? userName.c_str() : ""));
}

}  // namespace ssh
