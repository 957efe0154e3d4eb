// The notification originator of the trap process: an event or a log line
// becomes its notification's event PDU, resolved under the trap user's
// environment (user "trap", profile systemAdmin) and sent to every target
// the selection finds, each as one message from the trap socket. Informs
// are not sent: the process keeps no inform queue; each is told by a
// "snmp trap" line at level 3.
#pragma once

#include <cstdint>

#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "cairn/snmp/trap/target_selection.h"
#include "cairn/snmp/trap/trapd.h"
#include "cairn/snmp/trap/traps.h"

namespace cairn {

class NotificationOriginator : public TrapOriginator {
 public:
  explicit NotificationOriginator(trapd& process) : process_(process) {}

  void sendTrap(const char* name, uint32_t maskHigh, uint32_t maskLow, uint32_t code) override;
  void handleRfcTrapEvent(uint32_t eventId, const uint32_t (&arguments)[3], uint32_t code) override;
  void sendFormattedTrap(const FormattedTrap& line) override;

  // The notification `definition` of the event PDU `event`, raised in the
  // vSwitch/vRouter `code` under the filter mask `mask`, to its targets.
  void sendTrap(const snmpEventDefinition& definition, snmpPdu& event, uint64_t mask, uint32_t code);

 private:
  void enqueue(const NotificationTarget& target, const refp<snmpPdu>& pdu, const snmpEventDefinition& definition,
               uint32_t code);

  trapd& process_;
  TrapEngine engine_;
};

}  // namespace cairn
