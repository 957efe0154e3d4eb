// The trap process's notification originator.

#include "cairn/snmp/trap/originator.h"

#include <sstream>
#include <vector>

#include "cairn/smdb/cairn_env.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/trap/message_builder.h"
#include "cairn/util/message.h"

namespace cairn {
namespace {

constexpr const char* kSystemEvent = "veycoAppSwitchTrapSystemEvent";

uint64_t mask_of(uint32_t high, uint32_t low) { return uint64_t(high) << 32 | low; }

// The trap user's profile: community model SNMPv2c, noAuthNoPriv, with the
// environment of user "trap" as systemAdmin.
refp<snmpSecProfile> trap_user() {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_SNMPTRAP);
  env->set_profile("trap", "snmp", "community", "default", "systemAdmin");
  return new snmpSecProfile(asnStrObj<unsigned char, 4>(), snmpSecurity::SNMPv2c, snmpSecProfile::noAuthNoPriv,
                            env.get());
}

}  // namespace

void NotificationOriginator::sendTrap(const char* name, uint32_t maskHigh, uint32_t maskLow, uint32_t code) {
  const snmpEventDefinition* definition = Traps::lookup(name);
  if (!definition) return;
  snmpPdu event(TRP2_REQ_MSG);
  sendTrap(*definition, event, mask_of(maskHigh, maskLow), code);
}

void NotificationOriginator::handleRfcTrapEvent(uint32_t eventId, const uint32_t (&arguments)[3], uint32_t code) {
  const snmpEventDefinition* definition = nullptr;
  const refp<snmpPdu> event = rfcTrapPdu(eventId, arguments, definition);
  if (event) sendTrap(*definition, *event, ~uint64_t(0), code);
}

void NotificationOriginator::sendFormattedTrap(const FormattedTrap& line) {
  const snmpEventDefinition* definition = Traps::lookup(kSystemEvent);
  if (!definition) return;
  const refp<snmpPdu> event = systemEventPdu(line.text, line.level);
  sendTrap(*definition, *event, mask_of(line.maskHigh, line.maskLow), uint32_t(line.vSwitch) << 8 | line.vRouter);
}

void NotificationOriginator::sendTrap(const snmpEventDefinition& definition, snmpPdu& event, uint64_t mask,
                                      uint32_t code) {
  const refp<snmpPdu> outgoing = new snmpPdu(TRP2_REQ_MSG);
  resolveBindings(*trap_user(), event, *outgoing);
  std::vector<Oid> names;
  for (auto en = outgoing->varBinds.enumerate(); en.element(); en.next()) {
    const asnObjId& name = en.element()->name;
    std::vector<unsigned int> subids(name.length());
    for (unsigned i = 0; i < name.length(); ++i) subids[i] = name.subId(i);
    names.emplace_back(subids.data(), unsigned(subids.size()));
  }
  validateEvent(definition, mask, names,
                [&](const NotificationTarget& target) { enqueue(target, outgoing, definition, code); });
}

void NotificationOriginator::enqueue(const NotificationTarget& target, const refp<snmpPdu>& pdu,
                                     const snmpEventDefinition& definition, uint32_t code) {
  snmpInformXmit::Enqueue({}, 0, 0, target.mpModel, target.securityModel, target.securityName, target.securityLevel,
                          target.inform, target.address, target.retryCount, target.timeout, pdu, &definition, code);
}

TrapChannel NotificationOriginator::channel() {
  return TrapChannel{process_.engine(), process_.socket().descriptor(), [this] { process_.countTrapSent(); },
                     process_.sendSource()};
}

void NotificationOriginator::sendTrap(const snmpInformQueueElement& element) {
  TrapChannel to = channel();
  cairn::sendTrap(element, to);
}

bool NotificationOriginator::requestReport(const snmpInformQueueElement& element, bool probe) {
  TrapChannel to = channel();
  return sendDiscovery(element, probe, to);
}

bool NotificationOriginator::localEngine(EngineView& view) { return readEngineView(view); }

}  // namespace cairn
