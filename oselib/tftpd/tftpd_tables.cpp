// The TFTP server's tables over its records.

#include "oselib/tftpd/tftpd_tables.h"

#include "oselib/tftpd/tftpd_main.h"
#include "tftpd_events.h"

namespace oselib::tftpd {

namespace {

constexpr uint8_t kConfirmDisable = 1;  // also asked for a port change
constexpr uint32_t kMaxSessionsLimit = 10;
constexpr uint32_t kPortLimit = 65535;

// What a configuration change does to the daemon: stops it when the server
// is disabled or its port changes (its end makes the main process bring a
// new one), starts it when the server is enabled.
struct Change {
  bool was_enabled;
  uint16_t old_port;
};

void kill_daemon(ose::PROCESS daemon) {
  loadmod::genevent(&tftpd_evt_stopped_msg);
  ose::kill_proc(daemon);
  tftpd_set_oper_state_down();
}

// Applies the change after the records took the new values; `end_sessions`
// ends every session of a disabled server.
void apply(const Change& change, bool end_sessions) {
  const auto daemon = ose::PROCESS(tftpd_get_tftpd_pid());
  const bool enabled = tftpd_get_conf_admin_state() != 0;
  if (change.was_enabled && !enabled && daemon) {
    kill_daemon(daemon);
    if (end_sessions) tftpd_kill_all_sessions();
  }
  if (!change.was_enabled && enabled && daemon) ose::start(daemon);
  if (change.old_port != tftpd_get_conf_port() && daemon) kill_daemon(daemon);
}

Change current() { return {tftpd_get_conf_admin_state() != 0, tftpd_get_conf_port()}; }

}  // namespace

bool TftpdConfigTable::values_in_range() {
  bool in_range = true;
  const auto refuse = [&](unsigned fx, bool refused) {
    if (!isPresent(fx) || !refused) return;
    flagField(fx);
    in_range = false;
  };
  refuse(maxSessions_fx, maxSessions > kMaxSessionsLimit);
  refuse(tftpdPort_fx, tftpdPort > kPortLimit);
  return in_range;
}

void TftpdConfigTable::store_present_values() {
  if (isPresent(adminState_fx)) tftpd_set_conf_admin_state(adminState ? 1 : 0);
  if (isPresent(maxSessions_fx)) tftpd_set_conf_max_sessions(maxSessions);
  if (isPresent(tftpdPort_fx)) tftpd_set_conf_port(tftpdPort);
}

::cairn::cairn_err TftpdConfigTable::create_imp() {
  if (!values_in_range()) return ::cairn::CAIRN_INVALID_FIELD;
  const Change change = current();
  store_present_values();
  apply(change, false);
  return ::cairn::CAIRN_SUCCESS;
}

::cairn::cairn_err TftpdConfigTable::modify_imp() {
  if (!values_in_range()) return ::cairn::CAIRN_INVALID_FIELD;
  const Change change = current();
  // Both questions are asked before anything is stored: a request the user
  // has not confirmed changes nothing.
  const bool disabling = isPresent(adminState_fx) && change.was_enabled && !adminState;
  const bool port_change = isPresent(tftpdPort_fx) && tftpdPort != change.old_port;
  if ((disabling || port_change) && !confirm(kConfirmDisable)) return ::cairn::CAIRN_CONFIRM_NEEDED;
  store_present_values();
  apply(change, true);
  return ::cairn::CAIRN_SUCCESS;
}

::cairn::cairn_err TftpdStatusTable::get_imp() {
  set_operState(tftpd_oper_state_up() ? kTftpdOperUp : kTftpdOperDown);
  set_currentOpenedSessions(tftpd_get_current_opened_sessions());
  set_totalOpenedSessions(tftpd_get_total_opened_sessions());
  return ::cairn::CAIRN_SUCCESS;
}

::cairn::cairn_err TftpdSessionTable::fill(const TftpdSessionEntry* entry) {
  if (!entry) return ::cairn::CAIRN_NO_ENTRY;
  set_clientIp(entry->clientAddress);
  set_clientPort(entry->clientPort);
  set_operState(entry->state);
  set_bytesSent(entry->bytesSent);
  set_bytesReceived(entry->bytesReceived);
  return ::cairn::CAIRN_SUCCESS;
}

::cairn::cairn_err TftpdSessionTable::get_imp() {
  if (clientPort > 0xFFFF) return ::cairn::CAIRN_NO_ENTRY;
  return fill(tftpd_find_session_entry(clientIp, uint16_t(clientPort)));
}

// A row without keys asks for the first session: no client has address and
// port 0. A port beyond 16 bits asks for the next address.
::cairn::cairn_err TftpdSessionTable::next_imp() {
  const uint16_t port = clientPort > 0xFFFF ? 0xFFFF : uint16_t(clientPort);
  return fill(tftpd_find_next_session_entry(clientIp, port));
}

}  // namespace oselib::tftpd
