// The notification process's tables (schema/trap.ktc), served by the
// process through its shims:
//
//   trapPersistent  stored: the switches; its change hook applies them to
//                   the process (adminState: the socket on the next pass;
//                   systemEvtTraps: the logger registration); disabling
//                   while notifications are sent asks "This will disable
//                   the sending of traps." first
//   trapStatus      the notifications sent and the state: "up" in run
//                   state 4, "down" in 3, "initializing" before
//   sysevtmsg       read answers success and no field (its variables are
//                   filled when the system-event notification is built)
//   trapConfig      the view of both for "switchServices trap" (the reader's
//                   view iterator over the two)
//   notifications   stored: the trap destinations (notifications.h)
#pragma once

#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/smdb_iterator.h"

namespace utils {
class Dispatcher;
}

namespace cairn {

class trapPersistent_iterator final : public sig_iterator {
 public:
  using sig_iterator::sig_iterator;
  cairn_err notify_imp(op_t op) override;
};

class trapStatus_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
  cairn_err next_imp() override;
};

class sysevtmsg_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
  cairn_err next_imp() override;
};

// Creates the tables and their shims on the process's agent library and
// registers them as their owner; false without memory.
bool makeTrapTables(utils::Dispatcher* dispatcher);
// Asks the broker to replay the stored switches, then the trap
// destinations; the marker (SNMP_REPLAY_MARK to the process itself) comes
// back when both are done. False when a request or the marker cannot be
// made.
bool replayTrapTables();

}  // namespace cairn
