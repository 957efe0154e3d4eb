// The SNMP agent's own tables (schema/snmp.ktc), served by the agent
// process through its shims:
//
//   snmpConfGroup   stored: whether the agent serves, its port and the audit
//                   of SNMP sets; its change hook moves the agent
//   engineBoots     the boot count (SnmpPersistentData)
//   engineConf      the engine's ID, time since start and message size
//   engineID_CDB    stored: the factory engine ID; every change is taken
#pragma once

#include <cstdint>

#include "cairn/smdb/smdb_iterator.h"

namespace cairn {

// The change hook of the stored configuration row, run before the broker
// stores a change and for the replayed row. A disable of a serving agent
// asks "This will disable SNMP access to the switch." first (1 unless
// confirmed, nothing changed). A port of 0 or 65536 (the field's range
// admits both, no socket can be bound to either) is refused with 35 on
// snmpPort. Otherwise the agent takes the values the change sets: its
// admin state, its port (a new one makes the main loop reopen the socket)
// and the audit of SNMP sets; 0.
class snmpConfGroup_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err notify_imp(op_t op) override;

 private:
  bool number(unsigned fx, uint32_t& out) const;
};

// The one row of engineBoots and engineConf; never fail.
class engineBoots_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
  cairn_err next_imp() override;
};

class engineConf_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
  cairn_err next_imp() override;
};

// Before a row is created the MAC field is given the empty value when the
// request left it out; the change hook takes every change.
class engineID_CDB_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  void default_imp() override;
};

// The largest message the engine takes and sends.
inline constexpr uint32_t kSnmpMaxMessageSize = 1450;

}  // namespace cairn
