// The SSH server's configuration row: its checks, confirmations and how a
// change is applied to the records.

#include <algorithm>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ose/ose.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_hostkey.h"
#include "ssh/sshd_log.h"
#include "ssh/sshd_tables.h"
#include "ssh/sshd_util.h"

namespace ssh {

const SshdListName kSshdEncryptionNames[] = {
    {1, "none"},         {2, "des"},        {3, "3des"},       {4, "blowfish"},   {5, "3des-cbc"},
    {6, "blowfish-cbc"}, {7, "aes128-ctr"}, {8, "aes192-ctr"}, {9, "aes256-ctr"}, {0, nullptr}};
const SshdListName kSshdHmacNames[] = {{1, "hmac-sha1"},     {2, "hmac-sha1-96"},  {3, "hmac-md5"}, {4, "hmac-md5-96"},
                                       {5, "hmac-sha2-256"}, {6, "hmac-sha2-512"}, {0, nullptr}};
const SshdListName kSshdUserAuthNames[] = {{1, "none"}, {2, "password"}, {3, "publickey"}, {0, nullptr}};

namespace {

constexpr size_t kMapEntries = 10;

// The messages of the configuration row, by number.
enum ConfigMessage : uint8_t {
  kMsgMaxSessions = 2,
  kMsgMaxAuthTime = 3,
  kMsgTcpPort = 4,
  kMsgIdleTimeout = 5,
  kMsgHandleErrors = 6,
  kMsgEventInterval = 7,
  kMsgMonitorMode = 9,
  kMsgPatchVendor = 10,
  kMsgServerKeyId = 11,
  kMsgBanner = 12,
  kMsgCompression = 15,
  kMsgHostAuth = 17,
  kMsgKeepAlive = 18,
  kMsgBadCompression = 21,
  kMsgBadHostAuth = 23,
  kMsgTestPatchVersion = 24,
  kMsgTestPatchValue = 25,
  kConfirmDisable = 26,
  kConfirmPortChange = 27,
  kWarnNoneEncryption = 28,
  kConfirmServerKeyChange = 29,
};

constexpr uint32_t kEnabled = 1, kDisabled = 2;
constexpr size_t kListChars = 80;  // the record's lists hold fewer characters
constexpr size_t kKeyIdChars = 32;
constexpr size_t kTextChars = 80;
constexpr size_t kLongTextChars = 255;
constexpr char kSupportedCompression[] = "none";
constexpr uint32_t kWakeCheckDaemon = 1;
constexpr uint32_t kEncryptionNone = 1;

// Whether every element of `list` has a name in `map` and the names, each
// with its separator, stay below the record's list size.
bool list_fits(const std::list<uint32_t>& list, const SshdListName* map) {
  size_t chars = 0;
  for (uint32_t value : list) {
    const char* name = sshdMib_MapCairnListEnumToString(map, value);
    if (!name) return false;
    chars += std::strlen(name) + 1;
  }
  return chars < kListChars;
}

// The elements' names joined with ",", each only while the text stays
// below the record's list size.
std::string joined(const std::list<uint32_t>& list, const SshdListName* map) {
  std::string text;
  for (uint32_t value : list) {
    const char* name = sshdMib_MapCairnListEnumToString(map, value);
    if (!name) continue;
    const std::string piece = text.empty() ? std::string(name) : "," + std::string(name);
    if (text.size() + piece.size() < kListChars) text += piece;
  }
  return text;
}

// Copies at most `limit` characters of `text` into the record's field.
template <size_t N>
void store_text(char (&field)[N], std::string_view text, size_t limit = N - 1) {
  std::memset(field, 0, N);
  text.copy(field, std::min(limit, N - 1));
}

// The characters a host-pattern list is written with.
bool host_pattern_char(char c) {
  return c == ' ' || c == '!' || c == '*' || c == ',' || c == '.' || c == '?' || (c >= '0' && c <= '9');
}

// Whether a host-pattern list is written in another form than patterns
// (its message shows braces): such a list is taken as it stands, with a
// warning.
bool host_list_unusual(const std::string& list) {
  if (list.empty() || list == "none") return false;
  for (char c : list)
    if (!host_pattern_char(c)) return true;
  return false;
}

// Every session ends and the daemon restarts at the main loop's next
// daemon check, which is due at once.
void restart_all(SshdOper& oper) {
  oper.restartRequest = 2;
  oper.operBgDataCheck = 0;
}

std::string_view key_name(const ::cairn::cairn_NamedIndex_t& key) { return key.name() ? key.name() : ""; }

}  // namespace

const char* sshdMib_MapCairnListEnumToString(const SshdListName* map, uint32_t value) {
  if (!map) {
    _sshd_dNMgmt("sshdMib_MapSmfListEnumToString: null tbl ptr\n");
    return nullptr;
  }
  for (size_t i = 0; i < kMapEntries && map[i].name; ++i)
    if (map[i].value == value) return map[i].name;
  return nullptr;
}

::cairn::cairn_err SshdConfigTable::create_imp() { return modify_imp(); }

::cairn::cairn_err SshdConfigTable::modify_imp() {
  SshdConfig* config = sshd_GetCfgPtr();
  if (!config) {
    _sshd_dError("SshdConfigTable::modify_imp: null pcfg ptr\n");
    return ::cairn::CAIRN_CONTINUE_QUERY;
  }
  sshd_DumpConfig(SSHD_DUMP_TRACE, config, "Before Modification");
  ::cairn::cairn_err result = test_values();
  if (result == ::cairn::CAIRN_SUCCESS) result = confirm_values(*config);
  if (result == ::cairn::CAIRN_SUCCESS) result = set_values(*config);
  sshd_DumpConfig(SSHD_DUMP_TRACE, config, "After Modification");
  return result;
}

::cairn::cairn_err SshdConfigTable::test_values() {
  SshdOper* oper = sshd_GetOperPtr();
  if (!oper) {
    _sshd_dError("SshdConfigTable::test_values: NULL oper ptr, returning error\n");
    return ::cairn::CAIRN_CONTINUE_QUERY;
  }
  uint32_t errors = 0;
  const auto refuse = [&](unsigned fx, bool refused, uint8_t msg) {
    if (!isPresent(fx) || !refused) return;
    flagField(fx);
    ++errors;
    if (msg) message(msg);
  };
  const auto state_out_of_range = [](uint32_t v) { return v == 0 || v > 2; };
  refuse(adminState_fx, state_out_of_range(adminState), 0);
  refuse(maxAuthTime_fx, (maxAuthTime >= 1 && maxAuthTime <= 9) || maxAuthTime > 180, kMsgMaxAuthTime);
  refuse(maxSessions_fx, int32_t(maxSessions) < 0 || maxSessions > 10, kMsgMaxSessions);
  refuse(sshdPort_fx, sshdPort == 0 || sshdPort > 65535, kMsgTcpPort);
  refuse(idleTimeout_fx, (idleTimeout >= 1 && idleTimeout <= 59) || idleTimeout > 86400, kMsgIdleTimeout);
  refuse(clientKeepAliveInterval_fx,
         (clientKeepAliveInterval >= 1 && clientKeepAliveInterval <= 9) || clientKeepAliveInterval > 3600,
         kMsgKeepAlive);
  // handleErrors is a flag on the wire: it cannot be out of range.
  refuse(globalEventInterval_fx, globalEventInterval == 0 || globalEventInterval > 60, kMsgEventInterval);
  refuse(executionMonitorMode_fx, state_out_of_range(executionMonitorMode), kMsgMonitorMode);
  refuse(patchVendorIds_fx, int32_t(patchVendorIds) < 0 || patchVendorIds > 7, kMsgPatchVendor);
  refuse(testPatchVersion_fx, testPatchVersion.size() > kTextChars, kMsgTestPatchVersion);
  refuse(testPatchValue_fx, testPatchValue.size() > kTextChars, kMsgTestPatchValue);
  refuse(serverKeyId_fx, key_name(serverKeyId).size() > kKeyIdChars, kMsgServerKeyId);
  refuse(authenticationBanner_fx, authenticationBanner.size() > kLongTextChars, kMsgBanner);
  refuse(confEncryption_fx, !list_fits(confEncryption, kSshdEncryptionNames), 0);
  refuse(confHmac_fx, !list_fits(confHmac, kSshdHmacNames), 0);
  refuse(userAuthentication_fx, !list_fits(userAuthentication, kSshdUserAuthNames), 0);
  const bool compressionFits = confCompression.size() <= kTextChars;
  refuse(confCompression_fx, !compressionFits, kMsgCompression);
  refuse(confCompression_fx,
         compressionFits && sshd_config_TestListInput(confCompression.c_str(), kSupportedCompression) != 1,
         kMsgBadCompression);
  refuse(hostAuthentication_fx, hostAuthentication.size() > kLongTextChars, kMsgHostAuth);
  refuse(confHwRngSslAdminState_fx, state_out_of_range(confHwRngSslAdminState), 0);
  refuse(confAutoCliLoginAdminState_fx, state_out_of_range(confAutoCliLoginAdminState), 0);

  if (isPresent(hostAuthentication_fx) && !errors && host_list_unusual(hostAuthentication)) message(kMsgBadHostAuth);
  if (!errors) return ::cairn::CAIRN_SUCCESS;
  oper->configErrors += errors;
  _sshd_dNMgmt("SshdConfigTable::test_values: returning with ERROR, count: %d, ret-err: %d\n", int(errors),
               int(::cairn::CAIRN_INVALID_FIELD));
  return ::cairn::CAIRN_INVALID_FIELD;
}

::cairn::cairn_err SshdConfigTable::confirm_values(const SshdConfig& current) {
  const SshdOper* oper = sshd_GetOperPtr();
  const SshdData* data = sshd_GetDataPtr();
  if (!oper || !data) return ::cairn::CAIRN_CONTINUE_QUERY;
  const bool initialised = oper->mgmtInitDone == 1;
  uint32_t adminStateNow = current.adminState;
  // Per change: it is present, it must be confirmed, it was.
  struct Flags {
    bool have = false, must = false, confirmed = false;
  } admin, port, key;
  bool pending = false;
  const auto pose = [&](Flags& f, bool must, uint8_t question) {
    f.have = true;
    f.must = must;
    f.confirmed = !must || confirm(question);
    if (!f.confirmed) pending = true;
  };
  if (isPresent(adminState_fx)) {
    pose(admin, initialised && current.adminState == kEnabled && adminState == kDisabled, kConfirmDisable);
    if (!pending) adminStateNow = adminState;
  }
  if (isPresent(sshdPort_fx) && !pending)
    pose(port, initialised && adminStateNow == kEnabled && sshdPort != current.sshdPort, kConfirmPortChange);
  if (isPresent(serverKeyId_fx) && !pending) {
    const std::string_view now(current.serverKeyId, strnlen(current.serverKeyId, kKeyIdChars));
    const std::string_view wanted = key_name(serverKeyId).substr(0, kKeyIdChars);
    pose(key, data->serverKey && serverKeyId.name() && wanted != now, kConfirmServerKeyChange);
  }
  _sshd_dNMgmt(
      "sshdConfigTable-confirm_values: Finished! confError %d, (have/must/confirmed) adminStateFlag %d/%d/%d, "
      "tcpPortFlag %d/%d/%d, svrKeyIDFlag %d/%d/%d\n",
      int(pending), admin.have, admin.must, admin.confirmed, port.have, port.must, port.confirmed, key.have, key.must,
      key.confirmed);
  return pending ? ::cairn::CAIRN_CONFIRM_NEEDED : ::cairn::CAIRN_SUCCESS;
}

bool SshdConfigTable::traced(unsigned fx, const char* name, int* count) const {
  if (!isPresent(fx)) return false;
  ++*count;
  _sshd_dNMgmt("sshdConfigTable-set: set (%d:%d) %s\n", *count, int(fx), name);
  return true;
}

namespace {

// The idle time-out that raises the test events when it is set.
constexpr uint32_t kTestEventsIdleTimeout = 22222;

// The test events, raised for an operator from the table: the process's
// own vSwitch and vRouter numbers (or their absence) come back after them,
// so that the server's later events keep their tags.
void raise_test_events() {
  _sshd_dError("sshdConfigTables-set: TEMP calling test Event Code\n");
  const ose::PROCESS self = ose::current_process();
  const std::vector<std::string> own = ose::get_env_list(self);
  std::vector<std::pair<const char*, std::optional<std::string>>> kept;
  for (const char* name : {"VAZI_SUBSCRIBER", "VAZI_REALM"}) {
    std::optional<std::string> value;
    if (std::find(own.begin(), own.end(), name) != own.end())
      if (char* text = ose::get_env(self, name)) {
        value = text;
        ose::free_buf(&text);
      }
    kept.emplace_back(name, value);
  }
  sshd_api_TestGenEvents();
  for (const auto& [name, value] : kept) ose::set_env(self, name, value ? value->c_str() : nullptr);
}

}  // namespace

// A change of the state or of the port while initialised ends every
// session and restarts the daemon; the state's change also wakes the main
// loop for it.
void SshdConfigTable::set_service(SshdConfig& config, SshdOper& oper, int* count) {
  const bool initialised = oper.mgmtInitDone == 1;
  if (traced(adminState_fx, "adminState", count)) {
    const bool changed = config.adminState != adminState;
    config.adminState = adminState;
    if (initialised && changed) {
      restart_all(oper);
      sshd_WakeUpProcess(ose::current_process(), kWakeCheckDaemon, nullptr, 0);
    }
  }
  if (traced(maxAuthTime_fx, "maxAuthTime", count)) config.maxAuthTime = maxAuthTime;
  if (traced(maxSessions_fx, "maxSessions", count)) config.maxSessions = maxSessions;
  if (traced(sshdPort_fx, "sshdPort", count)) {
    const bool changed = config.sshdPort != sshdPort;
    config.sshdPort = sshdPort;
    if (initialised && changed) restart_all(oper);
  }
  if (traced(idleTimeout_fx, "idleTimeout", count)) {
    config.idleTimeout = idleTimeout;
    if (idleTimeout == kTestEventsIdleTimeout) raise_test_events();
  }
  if (traced(clientKeepAliveInterval_fx, "clientKeepAliveInterval", count))
    config.clientKeepAliveInterval = clientKeepAliveInterval;
  if (traced(handleErrors_fx, "handleErrors", count)) config.handleErrors = handleErrors ? kEnabled : kDisabled;
  if (traced(globalEventInterval_fx, "globalEventInterval", count)) config.globalEventInterval = globalEventInterval;
  if (traced(debugLevel_fx, "debugLevel", count)) config.debugLevel = debugLevel;
  if (traced(executionMonitorMode_fx, "executionMonitorMode", count))
    config.executionMonitorMode = executionMonitorMode;
  if (traced(patchVendorIds_fx, "patchVendorIds", count)) config.patchVendorIds = patchVendorIds;
  if (traced(testPatchVersion_fx, "testPatchVersion", count)) store_text(config.testPatchVersion, testPatchVersion);
  if (traced(testPatchValue_fx, "testPatchValue", count)) store_text(config.testPatchValue, testPatchValue);
}

void SshdConfigTable::set_protocol(SshdConfig& config, SshdOper& oper, SshdData& data, int* count) {
  if (traced(serverKeyId_fx, "serverKeyId", count)) {
    const std::string_view now(config.serverKeyId, strnlen(config.serverKeyId, kKeyIdChars));
    const bool changed = data.serverKey && key_name(serverKeyId).substr(0, kKeyIdChars) != now;
    store_text(config.serverKeyId, key_name(serverKeyId));
    data.keyDiag[0] = '\0';
    // The new key is loaded by the daemon check the restart runs.
    if (changed) {
      sshd_clear_KeyInfo();
      restart_all(oper);
    }
  }
  if (traced(authenticationBanner_fx, "authenticationBanner", count))
    store_text(config.authenticationBanner, authenticationBanner);
  if (traced(confEncryption_fx, "confEncryption", count)) {
    store_text(config.confEncryption, joined(confEncryption, kSshdEncryptionNames));
    if (std::find(confEncryption.begin(), confEncryption.end(), kEncryptionNone) != confEncryption.end())
      message(kWarnNoneEncryption);
  }
  if (traced(confHmac_fx, "confHmac", count)) store_text(config.confHmac, joined(confHmac, kSshdHmacNames));
  if (traced(userAuthentication_fx, "userAuthentication", count))
    store_text(config.userAuthentication, joined(userAuthentication, kSshdUserAuthNames));
  if (traced(confCompression_fx, "confCompression", count)) store_text(config.confCompression, confCompression);
  if (traced(hostAuthentication_fx, "hostAuthentication", count))
    store_text(config.hostAuthentication, hostAuthentication);
  if (traced(confHwRngSslAdminState_fx, "confHwRngSslAdminState", count)) {
    config.confHwRngSslAdminState = confHwRngSslAdminState;
    oper.useHwRng = confHwRngSslAdminState == kEnabled ? 1 : 0;
  }
  if (traced(confAutoCliLoginAdminState_fx, "confAutoCliLoginAdminState", count))
    config.confAutoCliLoginAdminState = confAutoCliLoginAdminState == kEnabled ? kEnabled : kDisabled;
}

::cairn::cairn_err SshdConfigTable::set_values(SshdConfig& config) {
  SshdOper* oper = sshd_GetOperPtr();
  SshdData* data = sshd_GetDataPtr();
  if (!oper || !data) return ::cairn::CAIRN_CONTINUE_QUERY;
  int count = 0;
  set_service(config, *oper, &count);
  set_protocol(config, *oper, *data, &count);
  oper->operLastTimeConfigServer = sshd_GetTicks();
  sshd_OperUpdate();
  _sshd_dNMgmt("sshdConfigTable-set: Finished, exp-count: %d, set-count is: %d\n", 20, count);
  return ::cairn::CAIRN_SUCCESS;
}

}  // namespace ssh
