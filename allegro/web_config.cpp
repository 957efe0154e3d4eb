// The web server's tables: the configuration row's changes against the
// control block, the status row, the sessions and the log-out action.

#include "allegro/web_config.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>
#include <string>

#include "allegro/server_key.h"
#include "allegro/sessions.h"
#include "cairn/cairn/cairnaudit.h"
#include "cairn/smdb/named_index_value.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/types/datetime.h"
#include "www_tables.h"

namespace allegro {
namespace {

using cairn::cairn_err;

// wwwConfig's fields.
constexpr unsigned kAdminState = 0, kHttpPort = 1, kHttpsPort = 2, kSessionTimeout = 3, kAuditLogging = 4,
                   kAccessMode = 5, kServerKeyId = 6;
constexpr uint32_t kStoredOn = 2;
// Its messages.
constexpr unsigned kSamePortMessage = 1, kKeyChangeMessage = 2, kDisableMessage = 3;
// wwwStatus's fields.
constexpr unsigned kOperState = 0, kBytesRcvd = 1, kBytesXmit = 2, kTotalSessions = 3, kCurrentSessions = 4,
                   kServerKeyState = 5;
// wwwSessions's fields.
constexpr unsigned kUserName = 0, kSessionId = 1, kIpAddress = 2, kStartTime = 3, kTimeout = 4, kSessionType = 5;
// wwwLogout's message.
constexpr unsigned kLogoutDirectMessage = 2;

// The row hands out an untyped pointer, so T must be the type the field really stores, or the
// write has the wrong size. That is why callers spell out uint32_t where the argument may have
// another type.
template <class T>
void put(cairn::smdb_row& row, unsigned fx, const T& value) {
  *static_cast<T*>(row.value(fx)) = value;
  row.markField(fx);
}

// True in every state but kStarting, so also while the server is down. Changes then go through the
// flags instead of straight into the block.
bool running(const ServerControlBlock& block) { return block.loopState != kStarting; }

// The session fields of a row of wwwSessions.
void fill_session(cairn::smdb_row& row, const SessionInfo& info) {
  // An IpAddress keeps its octets in network order.
  put<uint32_t>(row, kIpAddress, htonl(info.remoteAddress));
  put(row, kStartTime, cairn::DateAndTime(info.startTime));
  put<uint32_t>(row, kTimeout, info.secondsLeft);
  // Session type 1 is kept, and any other value is shown as 2.
  put<uint32_t>(row, kSessionType, info.sessionType == 1 ? 1 : 2);
}

// Null means that the row does not carry the field. A field that is present but empty gives a
// pointer to an empty string, so callers can tell the two apart.
const std::string* text_of(const cairn::smdb_row& row, unsigned fx) {
  return row.haveField(fx) ? static_cast<const std::string*>(row.value(fx)) : nullptr;
}

}  // namespace

// Returns false and leaves out untouched when the row lacks the field. Otherwise out is in the
// block's terms: a stored 2 in kAdminState becomes kAdminEnabled and any other value
// kAdminDisabled, while other numbers pass as they are.
bool wwwConfig_iterator::number(unsigned fx, uint32_t& out) const {
  if (!row().haveField(fx)) return false;
  out = *static_cast<const uint32_t*>(row().value(fx));
  // "enable" and "OnOff" store 2 for enabled and on, 1 for disabled and
  // off; the block counts 1 up, 2 down.
  if (fx == kAdminState) out = out == kStoredOn ? kAdminEnabled : kAdminDisabled;
  if (fx == kAuditLogging) out = out == kStoredOn;
  return true;
}

// An absent field is no change, so a row that sets one column does not disturb the others.
bool wwwConfig_iterator::changes(unsigned fx, uint32_t current) const {
  uint32_t v = 0;
  return number(fx, v) && v != current;
}

cairn_err wwwConfig_iterator::samePort(unsigned fx) {
  setInvalidField(fx);
  setMessage(kSamePortMessage);
  return cairn::CAIRN_INVALID_FIELD;
}

// Checks one port of the row against the block. With 80 and 443 in the block, a row with only HTTP
// port 443 is refused. A row that swaps both passes, because the other field is present and
// notify_imp has already refused equal pairs.
cairn_err wwwConfig_iterator::portChange(ServerControlBlock& block, unsigned fx, uint32_t& changed, bool run) {
  uint32_t port = 0;
  const uint16_t own = fx == kHttpPort ? block.httpPort : block.httpsPort;
  const uint16_t other = fx == kHttpPort ? block.httpsPort : block.httpPort;
  const unsigned otherField = fx == kHttpPort ? kHttpsPort : kHttpPort;
  if (!number(fx, port) || port == own) return cairn::CAIRN_SUCCESS;
  if (port == other && !row().haveField(otherField)) {
    block.loopEvent = kPolled;
    return samePort(fx);
  }
  // While the loop runs, only the flag is set. The block keeps the old port, as transition may
  // still ask for a confirmation and return before anything is applied.
  if (run)
    changed = 1;
  else
    (fx == kHttpPort ? block.httpPort : block.httpsPort) = uint16_t(port);
  return cairn::CAIRN_SUCCESS;
}

// Reports whether the row names another key than the block. The outputs are set only if the field
// is present; name then points into the row's value and is not a copy. A key without a name or
// without an index gets index -1.
bool wwwConfig_iterator::keyChange(const ServerControlBlock& block, int32_t& index, const char*& name) const {
  if (!row().haveField(kServerKeyId)) return false;
  const auto& key = *static_cast<const cairn::NamedIndex*>(row().value(kServerKeyId));
  const bool none = !*key.name();
  index = none || !key.hasIndex() ? -1 : int32_t(key.index());
  name = key.name();
  return index != block.serverKeyIndex || std::strcmp(name, block.serverKeyName) != 0;
}

// Index and name are stored together, because keyChange compares both. strncpy leaves no
// terminator when the name fills the buffer, so the last byte is set by hand and a longer name is
// cut.
void wwwConfig_iterator::writeKey(ServerControlBlock& block, int32_t index, const char* name) const {
  block.serverKeyIndex = index;
  std::strncpy(block.serverKeyName, name, sizeof block.serverKeyName - 1);
  block.serverKeyName[sizeof block.serverKeyName - 1] = '\0';
}

// Takes the first case that fits: disable, enable, or a change that leaves the administrative
// state alone. The first two move the loop by kGoDown or kGoUp; only the last can post
// kReconfigure. oldMode is the access mode from before notify_imp touched the block.
cairn_err wwwConfig_iterator::transition(ServerControlBlock& block, bool run, uint32_t oldMode) {
  int32_t keyIndex = -1;
  const char* keyName = "";
  const bool keyChanged = keyChange(block, keyIndex, keyName);
  uint32_t admin = 0;
  const bool hasAdmin = number(kAdminState, admin);
  // Both sides are compared, so a row that repeats the current state falls through to the ordinary
  // changes below.
  if (hasAdmin && admin == kAdminDisabled && block.adminState == kAdminEnabled) {
    if (run) {
      // Asked before the block's settings are written, so an unconfirmed disable leaves the state,
      // key and ports as they were.
      if (!confirm(kDisableMessage)) {
        block.loopEvent = kPolled;
        return cairn::CAIRN_CONFIRM_NEEDED;
      }
      block.loopEvent = kGoDown;
    }
    block.adminState = kAdminDisabled;
    if (keyChanged) {
      writeKey(block, keyIndex, keyName);
      block.certState = kCertNotApplicable;
    }
    // The result is not needed here: the new values are stored, and the loop already has kGoDown
    // instead of kReconfigure.
    copy_config_to_local_datastore(block);
    return cairn::CAIRN_SUCCESS;
  }
  if (hasAdmin && admin == kAdminEnabled && block.adminState == kAdminDisabled) {
    if (run) block.loopEvent = kGoUp;
    if (keyChanged) {
      writeKey(block, keyIndex, keyName);
      block.certState = kCertInvalid;
    }
    copy_config_to_local_datastore(block);
    block.adminState = kAdminEnabled;
    return cairn::CAIRN_SUCCESS;
  }
  if (keyChanged) {
    // The question is asked only if a valid key is in use on an enabled server and HTTPS is on
    // both before and after. The two modes can differ only during start-up, when notify_imp has
    // already written the new one. confirm stands last, so it runs only when the rest holds.
    if (block.adminState == kAdminEnabled && block.accessMode != kModeHttp && oldMode != kModeHttp &&
        block.certState == kCertValid && !confirm(kKeyChangeMessage)) {
      block.loopEvent = kPolled;
      return cairn::CAIRN_CONFIRM_NEEDED;
    }
    writeKey(block, keyIndex, keyName);
    // A running server drops the old key, then installs the new one.
    if (block.adminState == kAdminEnabled && run) {
      block.certState = kCertInvalid;
      tqResetSslKey();
      tqImportCertAndKey();
    }
  }
  // Posts kReconfigure only if a port, the mode or the time-out was flagged; a row that changes
  // just the key or the audit switch leaves the event alone. During start-up no flag is set, so
  // the copy changes nothing.
  if (copy_config_to_local_datastore(block) && run) block.loopEvent = kReconfigure;
  return cairn::CAIRN_SUCCESS;
}

// One column drives two global switches, the audit of HTTP sets and that of XML sets. Without the
// column both keep their values.
void wwwConfig_iterator::followAudit() const {
  uint32_t on = 0;
  if (!number(kAuditLogging, on)) return;
  cairn::httpset_audit = cairn::xmlset_audit = on != 0;
}

// Applies a created or modified row in steps: clear the flags, note the mode, ports and time-out,
// then let transition commit them. Any refusal returns before the audit switches are touched.
cairn_err wwwConfig_iterator::notify_imp(op_t op) {
  if (op != op_create && op != op_modify) return cairn::CAIRN_SUCCESS;
  ServerControlBlock* found = ktcsDataPtr();
  if (!found) {
    followAudit();
    return cairn::CAIRN_SUCCESS;
  }
  ServerControlBlock& block = *found;
  const bool run = running(block);
  // The flags start from zero for each row, since copy_config_to_local_datastore applies whatever
  // is flagged and returns whether anything was.
  block.modeChanged = block.httpPortChanged = block.httpsPortChanged = block.timeoutChanged = 0;
  // Saved first, because during start-up the new mode is written into the block a few lines below.
  const uint32_t oldMode = block.accessMode;
  uint32_t mode = 0;
  if (number(kAccessMode, mode) && mode != block.accessMode) {
    if (run)
      block.modeChanged = 1;
    else if (mode >= kModeHttp && mode <= kModeBoth)
      block.accessMode = mode;
  }
  uint32_t http = 0, https = 0;
  // Equal ports within one row must be caught here: portChange skips its comparison when the row
  // carries the other port too.
  if (number(kHttpPort, http) && number(kHttpsPort, https) && http == https) return samePort(kHttpPort);
  // The short form relies on CAIRN_SUCCESS being zero, so only a refusal returns.
  if (cairn_err r = portChange(block, kHttpPort, block.httpPortChanged, run)) return r;
  if (cairn_err r = portChange(block, kHttpsPort, block.httpsPortChanged, run)) return r;
  uint32_t timeout = 0;
  if (number(kSessionTimeout, timeout) && timeout != block.sessionTimeout) {
    if (run)
      block.timeoutChanged = 1;
    else
      block.sessionTimeout = timeout;
  }
  if (cairn_err r = transition(block, run, oldMode)) return r;
  followAudit();
  return cairn::CAIRN_SUCCESS;
}

// Moves the flagged values from the row into the block and returns whether any flag was set. The
// flags stay set, for the loop to see which parts changed.
int wwwConfig_iterator::copy_config_to_local_datastore(ServerControlBlock& block) {
  uint32_t v = 0;
  // Sessions of the protocol are removed before its port is overwritten.
  if (block.httpPortChanged && number(kHttpPort, v)) {
    tqRemoveSessions(kModeHttp);
    block.httpPort = uint16_t(v);
  }
  if (block.httpsPortChanged && number(kHttpsPort, v)) {
    tqRemoveSessions(kModeHttps);
    block.httpsPort = uint16_t(v);
  }
  if (block.modeChanged && number(kAccessMode, v)) {
    // A mode that drops a protocol ends that protocol's sessions.
    if (v == kModeHttp && block.accessMode != kModeHttp) tqRemoveSessions(kModeHttps);
    // Both tests read the block's old mode, so it must be overwritten after them. From both to
    // HTTPS ends the HTTP sessions; from HTTP to both ends none.
    if (v == kModeHttps && block.accessMode != kModeHttps) tqRemoveSessions(kModeHttp);
    if (v >= kModeHttp && v <= kModeBoth) block.accessMode = v;
  }
  if (block.timeoutChanged && number(kSessionTimeout, v)) block.sessionTimeout = v;
  return block.httpPortChanged || block.httpsPortChanged || block.modeChanged || block.timeoutChanged;
}

cairn_err wwwStatus_iterator::get_imp() {
  const ServerControlBlock* block = ktcsDataPtr();
  // Without a control block the call still succeeds, with the row left unfilled.
  if (!block) return cairn::CAIRN_SUCCESS;
  put<uint32_t>(row(), kOperState, block->operState == kOperUp ? kOperUp : kOperDown);
  put<uint32_t>(row(), kBytesRcvd, block->bytesReceived);
  put<uint32_t>(row(), kBytesXmit, block->bytesSent);
  put<uint32_t>(row(), kTotalSessions, block->sessionsStarted);
  put<uint32_t>(row(), kCurrentSessions, tqGetUserCount());
  // A state outside this range is not written, so the field stays unset instead of showing a value
  // the column does not know.
  if (block->certState >= kCertValid && block->certState <= kCertNotApplicable)
    put<uint32_t>(row(), kServerKeyState, block->certState);
  return cairn::CAIRN_SUCCESS;
}

cairn_err wwwStatus_iterator::next_imp() { return get_imp(); }

// Needs both keys. The tests run left to right, so a missing key ends in CAIRN_NO_ENTRY before
// either pointer is used.
cairn_err wwwSessions_iterator::get_imp() {
  const std::string* login = text_of(row(), kUserName);
  const std::string* session = text_of(row(), kSessionId);
  SessionInfo info;
  if (!login || !session || !tqFindSession(login->c_str(), session->c_str(), &info)) return cairn::CAIRN_NO_ENTRY;
  fill_session(row(), info);
  return cairn::CAIRN_SUCCESS;
}

cairn_err wwwSessions_iterator::next_imp() {
  unsigned entries = 0, nameBytes = 0;
  tqGetUserStructInfo(&entries, &nameBytes);
  if (!entries) return cairn::CAIRN_NO_ENTRY;
  char login[httpd::kRpUserNameBytes] = {}, session[httpd::kRpUserNameBytes] = {};
  // The row's keys are the position; absent or empty ones start the walk.
  if (const std::string* at = text_of(row(), kUserName)) std::strncpy(login, at->c_str(), sizeof login - 1);
  // The buffers begin as zeros and at most all but the last byte is copied, so both strings stay
  // terminated even when a key is too long.
  if (const std::string* at = text_of(row(), kSessionId)) std::strncpy(session, at->c_str(), sizeof session - 1);
  SessionInfo info;
  // login and session work both ways: they hold the current position on entry and the keys of the
  // session found on return.
  if (!tqGetNextSession(login, session, &info)) return cairn::CAIRN_NO_ENTRY;
  // The keys go back into the row, which makes them the starting point of the next call.
  put(row(), kUserName, std::string(login));
  put(row(), kSessionId, std::string(session));
  fill_session(row(), info);
  return cairn::CAIRN_SUCCESS;
}

cairn_err wwwSessions_iterator::create_imp() { return cairn::CAIRN_CMD_FAILED; }

// Succeeds also when a key is missing, in which case no session is removed.
cairn_err wwwSessions_iterator::remove_imp() {
  const std::string* login = text_of(row(), kUserName);
  const std::string* session = text_of(row(), kSessionId);
  if (login && session) tqRemoveSession(login->c_str(), session->c_str());
  return cairn::CAIRN_SUCCESS;
}

// Creating a row does not log anyone out; the message is set before the refusal so that it goes
// with the error.
cairn_err wwwLogout_iterator::create_imp() {
  setMessage(kLogoutDirectMessage);
  return cairn::CAIRN_NOT_AUTHORIZED;
}

// With nothrow, a lack of memory gives a null pointer instead of an exception, here and in the
// three functions below. The caller receives the new iterator.
cairn::smdb_iterator* makeWwwConfigIterator(cairn::cairn_env* env) {
  return new (std::nothrow) wwwConfig_iterator(smdb_table__wwwConfig, env);
}
cairn::smdb_iterator* makeWwwStatusIterator(cairn::cairn_env* env) {
  return new (std::nothrow) wwwStatus_iterator(smdb_table__wwwStatus, env);
}
cairn::smdb_iterator* makeWwwSessionsIterator(cairn::cairn_env* env) {
  return new (std::nothrow) wwwSessions_iterator(smdb_table__wwwSessions, env);
}
cairn::smdb_iterator* makeWwwLogoutIterator(cairn::cairn_env* env) {
  return new (std::nothrow) wwwLogout_iterator(smdb_table__wwwLogout, env);
}

}  // namespace allegro
