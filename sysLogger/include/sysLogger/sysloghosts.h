// The remote syslog hosts and the console, configured in two ways: by the
// keys "SYSLOG_HOST_0", "SYSLOG_HOST_1", ... of the card's configuration
// file, read once at start, and by the management table "sysloghosts", which
// the logger owns. Both end in sysLoggerUpdateLoghost. Once the broker has
// replayed the table's stored rows, every host and the console that the
// logger knows are entered into the table, so that the hosts of the file show
// there too (the console as 127.0.0.1, port 1).
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "sysLogger_schema.h"

namespace sysLogger {

class SysLoggerDestination;

// A configuration key's value: "%d %d %d: %d.%d.%d.%d %d %d %s %d": the card
// slot of the source filter (-1: every card) and the filter's two low bytes,
// the IPv4 address, the UDP port, the facility (128 when missing), the filter
// profile's name and number (-1 when missing: no events). 127.0.0.1 is the
// console. Reads the keys from 0 up to the first that is missing; the
// configuration reader's last result (CFG_UTIL_VAL_NOT_PRES at that key).
int parseSysLogConf();

// The platform address filter of a card slot: every card for -1 (and 255,
// the slot the table shows for every card), else that slot.
uint32_t source_filter(int32_t slot);

class sysloghostsTable : public sysloghostsBaseTable {
 public:
  static constexpr int32_t kMaxHosts = 15;  // created through the table
  static constexpr uint8_t kMsgTooManyHosts = 1;
  static constexpr uint8_t kMsgReservedAddress = 3;

  explicit sysloghostsTable(cairn::em_Lib* agent);

  // Reads the configured hosts and asks the broker to replay every table the
  // logger registered; SL_REPLAY_COMPLETE comes back at the end.
  void init();
  // At SL_REPLAY_COMPLETE: enters every visible destination into the table.
  void initComplete();

  // Creates the row of a destination through the broker, system-wide.
  cairn::cairn_err createLogHost(uint32_t address, uint32_t port, uint32_t address_filter, const char* profile_name);

  // The hosts created through the table.
  int32_t hosts() const { return int32_t(created_.size()); }

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override;
  cairn::cairn_err remove_imp() override;

 private:
  // Configures the row's destination from the fields present, the rest
  // as the destination (or a new one) has it.
  void update();
  cairn::cairn_err refuse(uint8_t number);
  // Whether the row's port lies outside 1-65535 (the port field flagged):
  // the destination of such a port would be another's.
  bool portRefused();

  // The rows created through the table: only they count towards the limit,
  // and only their removal frees a place.
  std::set<std::pair<uint32_t, uint32_t>> created_;
};

}  // namespace sysLogger
