// Which targets a notification goes to (RFC 3413's notification
// originator over the agent's target tables, read through the broker for
// every notification):
//
//   each snmpNotify row, in key order, and each snmpTargetAddr row whose
//   tag list holds its tag (a whole element): a system event is sent to a
//   trap destination (notifications) only when its mask has the bit of the
//   destination's filter profile (none: not sent), to other targets
//   unfiltered; the target's parameters row must exist; its filter profile
//   (snmpNotifyFilterProfile), when it has one with filters, must include
//   the notification's identifier by its greatest containing subtree and
//   no variable by its longest
//
// and which of them can be sent: the message and security models must
// match (SNMPv1 0/1, SNMPv2c 1/2, SNMPv3 3/3), and an inform needs SNMPv3;
// otherwise a "snmp trap" line at level 3 and the target is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cairn/snmp/trap/traps.h"
#include "cairn/types/oid.h"
#include "cairn/types/udp_address.h"

namespace cairn {

// One target a notification is handed to the inform queue for.
struct NotificationTarget {
  std::string target, notify;
  uint32_t mpModel = 0, securityModel = 0, securityLevel = 0;
  std::string securityName;
  bool inform = false;
  UdpAddress address;
  uint32_t retryCount = 0, timeout = 0;
};

using NotificationSender = std::function<void(const NotificationTarget&)>;

// Hands every target of the notification `definition` (its filter mask,
// the names of its variable bindings) to `send`; always 0.
uint32_t validateEvent(const snmpEventDefinition& definition, uint64_t mask, const std::vector<Oid>& bindings,
                       const NotificationSender& send);

// Whether the tag list (elements apart by blanks) holds `tag`.
bool holdsTag(const std::string& tagList, const std::string& tag);

}  // namespace cairn
