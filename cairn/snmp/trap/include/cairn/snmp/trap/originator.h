// The notification originator of the trap process: an event or a log line
// becomes its notification's event PDU, resolved under the trap user's
// environment (user "trap", profile systemAdmin) and handed with every
// target the selection finds to the inform queue, whose messages it builds
// and sends from the trap socket through the process's engine.
#pragma once

#include <cstdint>

#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "cairn/snmp/trap/inform_queue.h"
#include "cairn/snmp/trap/target_selection.h"
#include "cairn/snmp/trap/trapd.h"
#include "cairn/snmp/trap/traps.h"

namespace cairn {

class NotificationOriginator : public TrapOriginator, public InformTransmitter {
 public:
  explicit NotificationOriginator(trapd& process) : process_(process) { snmpInformXmit::setTransmitter(this); }

  void sendTrap(const char* name, uint32_t maskHigh, uint32_t maskLow, uint32_t code) override;
  void handleRfcTrapEvent(uint32_t eventId, const uint32_t (&arguments)[3], uint32_t code) override;
  void sendFormattedTrap(const FormattedTrap& line) override;

  // The notification `definition` of the event PDU `event`, raised in the
  // vSwitch/vRouter `code` under the filter mask `mask`, to its targets.
  void sendTrap(const snmpEventDefinition& definition, snmpPdu& event, uint64_t mask, uint32_t code);

  // The inform queue's messages.
  void sendTrap(const snmpInformQueueElement& element) override;
  bool requestReport(const snmpInformQueueElement& element, bool probe) override;
  bool localEngine(EngineView& view) override;

 private:
  TrapChannel channel();
  void enqueue(const NotificationTarget& target, const refp<snmpPdu>& pdu, const snmpEventDefinition& definition,
               uint32_t code);

  trapd& process_;
};

}  // namespace cairn
