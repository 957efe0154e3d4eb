// The notification message builder.

#include "cairn/snmp/trap/message_builder.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cairn/snmp/agent/address_map.h"
#include "cairn/snmp/msgprocessing/mp_v3.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/snmp/snmp/resolvers.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "cairn/snmp/snmp/snmp_glue.h"
#include "cairn/snmp/snmp/transport.h"
#include "cairn/util/message.h"
#include "kosInetApi/ksl.h"

namespace cairn {
namespace {

// Turns a queue element into an SNMP message and hands it to the socket. sendTrap builds the start
// of the PDU for the element's version and the security profile, appends the resolved bindings,
// encodes the whole and sends it. sendDiscovery encodes the two SNMPv3 requests that precede an
// inform, under the element's message ID, so that their Reports lead back to it. Both use the
// channel's engine and socket, and both return false only when no message could be built, not when
// the socket refuses one.
constexpr uint32_t udpMaxSize = 1450;
// Every inform carries this same request ID, so answers are told apart by message ID, which the
// queue renews for each repeat.
constexpr uint32_t kInformRequestId = 3;
constexpr uint32_t kEnterpriseSpecific = 6;

uint32_t host_address(const UdpAddress& destination) {
  const IpAddress ip = destination.address();
  // The first octet lands in the top byte: octets 1, 2, 3, 4 give 0x01020304. Without the cast, a
  // first octet of 128 or more would be shifted into the sign bit of an int.
  return uint32_t(ip.octet[0]) << 24 | uint32_t(ip.octet[1]) << 16 | uint32_t(ip.octet[2]) << 8 | ip.octet[3];
}

void dropped(const char* why) { message_fmt(3, "snmp trap", "%s", why); }

const char* version_name(uint32_t mpModel) { return mpModel == 0 ? "SNMPv1" : mpModel == 1 ? "SNMPv2c" : "SNMPv3"; }

// The box log tells the first messages the process hands to its socket and
// the first refusals (then one in a thousand), so that a receiver that gets
// nothing tells a box that sent nothing from a send the socket refused,
// without a line per notification at full rate. `step`: the notification
// itself (empty) or an inform's "probe" or "synchronisation".
void tell_box_log(const snmpInformQueueElement& element, int32_t sent, const char* step = "") {
  constexpr uint32_t kFirst = 32, kEvery = 1000;
  static uint32_t sends = 0, refusals = 0;
  // Sends and refusals are counted apart. Past 32, sends are silent and refusals are told only at
  // 1000, 2000 and so on.
  const uint32_t count = sent < 0 ? ++refusals : ++sends;
  if (count > kFirst && (sent >= 0 || count % kEvery != 0)) return;
  std::ostringstream to;
  to << element.destination;
  const std::string what = std::string(element.definition->name) + (*step ? std::string("'s ") + step : "");
  if (sent < 0)
    std::fprintf(stderr, "[trap] %s to %s as %s: the socket refused it (error %d, refusal %u)\n", what.c_str(),
                 to.str().c_str(), version_name(element.mpModel), *kosInetApi::ksl_errno(), unsigned(count));
  else
    std::fprintf(stderr, "[trap] %s to %s as %s: %d bytes sent\n", what.c_str(), to.str().c_str(),
                 version_name(element.mpModel), int(sent));
}

}  // namespace

// A timeout of 0 becomes the default, since it would otherwise give timers of 0 ms that use up the
// retries without waiting.
snmpInformQueueElement::snmpInformQueueElement(uint32_t messageId, const asnStrObj<unsigned char, 4>& engineId,
                                               uint32_t engineBoots, uint32_t engineTime, uint32_t mpModel,
                                               uint32_t securityModel, const std::string& securityName,
                                               uint32_t securityLevel, bool inform, const UdpAddress& destination,
                                               uint32_t retryCount, uint32_t timeout, const refp<snmpPdu>& pdu,
                                               const snmpEventDefinition* definition, uint32_t code)
    : messageId(messageId),
      inform(inform),
      engineId(engineId),
      engineBoots(engineBoots),
      engineTime(engineTime),
      mpModel(mpModel),
      securityModel(securityModel),
      securityName(securityName),
      securityLevel(securityLevel),
      destination(destination),
      retryCount(retryCount),
      timeout(timeout ? timeout : defaultProbeTimeoutValue),
      pdu(pdu),
      definition(definition),
      code(code) {}

refp<snmpPdu> messagePdu(const snmpInformQueueElement& element, uint32_t stamp) {
  const snmpEventDefinition& definition = *element.definition;
  if (element.securityModel == snmpSecurity::SNMPv1) {
    // linkDown, number 3 in the SNMPv2 group, becomes generic trap 2. Form 0 needs a number of at
    // least 1, because 0 would wrap round.
    const uint32_t generic = definition.form == 1 ? kEnterpriseSpecific : definition.number - 1;
    return new snmpV1TrapPdu(definition.base, definition.baseBytes,
                             snmpGetRouteIpAddr(host_address(element.destination)), generic, definition.number, stamp);
  }
  // An element marked inform under SNMPv2c still goes out as a trap PDU.
  const bool inform = element.securityModel == snmpSecurity::USM && element.inform;
  refp<snmpPdu> pdu = new snmpRRPdu(inform ? INFORM_REQ_MSG : TRP2_REQ_MSG, inform ? kInformRequestId : 0);
  asnObj upTime;
  upTime.setUnsigned(stamp, TIMETICKS);
  // An SNMPv2 notification must begin with sysUpTime.0 and snmpTrapOID.0, in this order; sendTrap
  // appends the event's own bindings after them.
  pdu->append(new snmpVarBind(asnObjId{1, 3, 6, 1, 2, 1, 1, 3, 0}, upTime));
  pdu->append(new snmpVarBind(asnObjId{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}, asnOid(notificationOid(definition))));
  return pdu;
}

uint8_t messageFlags(const snmpInformQueueElement& element) {
  const uint8_t level = element.securityLevel == snmpSecProfile::authNoPriv ? snmpMP::authNoPriv
                        : element.securityLevel == snmpSecProfile::authPriv ? snmpMP::authPriv
                                                                            : 0;
  // The Report flag asks the receiver to answer with Reports, which the queue needs to learn its
  // engine ID and clock.
  return element.inform ? uint8_t(level | snmpMP::ReportMask) : level;
}

refp<snmpSecProfile> messageSecurity(const snmpInformQueueElement& element) {
  const asnStrObj<unsigned char, 4> name(reinterpret_cast<const unsigned char*>(element.securityName.data()),
                                         unsigned(element.securityName.size()));
  // Without USM the profile is noAuthNoPriv, whatever level the element holds.
  if (element.securityModel != snmpSecurity::USM)
    return new snmpSecProfile(name, element.securityModel, snmpSecProfile::noAuthNoPriv, nullptr);
  refp<snmpSecProfile> profile = new snmpSecProfile(
      element.engineId, asnIntObj<int, 2>(int(element.engineBoots)), asnIntObj<int, 2>(int(element.engineTime)), name,
      asnStrObj<unsigned char, 4>(), asnStrObj<unsigned char, 4>(), messageFlags(element), snmpSecurity::USM,
      element.securityLevel, nullptr);
  // USM users belong to an engine ID, so the element's must be set by now: from the local engine
  // for a trap, from the probe's Report for an inform. Null makes sendTrap give up.
  if (!snmpV3SecModel::findUser(*profile)) {
    dropped("unknown engineID - this trap will not be sent");
    return nullptr;
  }
  return profile;
}

bool resolveBindings(const snmpSecProfile& security, snmpPdu& from, snmpPdu& to) {
  const refp<Resolver> resolver = mkResolver("", from.type);
  if (!resolver) return false;
  // The bindings are resolved into a separate PDU, so a failure leaves `to` as it was; on success
  // they are moved over one by one until the list is empty.
  snmpRRPdu resolved(from.type, 0);
  snmpContext context;
  snmpStats::Type outcome = snmpStats::noError;
  resolver->ProcessPdu(outcome, security, &context, &from, &resolved);
  if (outcome != snmpStats::noError) return false;
  while (snmpVarBind* binding = resolved.varBinds.get()) to.append(binding);
  return true;
}

bool sendTrap(const snmpInformQueueElement& element, TrapChannel& channel) {
  const refp<snmpMsgProfile> msg = new snmpMsgProfile(element.mpModel, element.messageId, udpMaxSize, 0);
  const refp<snmpPdu> pdu = messagePdu(element, snmp_sysUpTime());
  const refp<snmpSecProfile> security = messageSecurity(element);
  if (!security) return false;
  if (!resolveBindings(*security, *element.pdu, *pdu)) {
    dropped("unable to resolve variables in trap - this trap will not be sent");
    return false;
  }
  snmpMPModel* model = channel.engine.mp.GetModel(element.mpModel);
  std::vector<unsigned char> buffer(udpMaxSize);
  asn1ostream out(buffer.data(), unsigned(buffer.size()));
  snmpStats::Type outcome = snmpStats::noError;
  snmpContext context;
  if (model) model->Process(outcome, msg.get(), security.get(), &context, pdu.get(), out);
  if (!model || outcome != snmpStats::noError) {
    message_fmt(3, "snmp trapxmitd", "unable to serialize trap pdu - this trap will not be sent.");
    return false;
  }
  snmpUdpTransportMap transport(channel.socket, udpMaxSize, host_address(element.destination),
                                element.destination.port());
  const uint32_t source = snmpAddressMap().sourceFor(element.code);
  // The socket keeps its source address between messages, so it is set only on a change.
  // channel.source follows only a successful call, so a failed one is tried again with the next
  // message; 0 leaves the socket as it is.
  if (source != 0 && source != channel.source && transport.SetSendSource(source)) channel.source = source;
  tell_box_log(element, sendMessage(transport, out));
  // Called for each message handed to the socket, a refused one included.
  if (channel.sent) channel.sent();
  return true;
}

bool sendDiscovery(const snmpInformQueueElement& element, bool probe, TrapChannel& channel) {
  // The cast gives null both for a missing model and for one of another class.
  auto* v3 = dynamic_cast<snmpMPv3*>(channel.engine.mp.GetModel(snmpMP::snmpV3));
  if (!v3) return false;
  const uint8_t flags = probe ? uint8_t(snmpMP::ReportMask) : messageFlags(element);
  const refp<snmpMsgProfile> msg = new snmpMsgProfile(snmpMP::snmpV3, element.messageId, udpMaxSize, flags);
  const asnStrObj<unsigned char, 4> none;
  const asnStrObj<unsigned char, 4> user(reinterpret_cast<const unsigned char*>(element.securityName.data()),
                                         unsigned(element.securityName.size()));
  // The probe names no engine or user and uses noAuthNoPriv, so the receiver reports an unknown
  // engine ID and gives its own. The synchronisation names both, with boots and time 0, so the
  // receiver reports a message outside its time window and gives its real values.
  const refp<snmpSecProfile> security = new snmpSecProfile(
      probe ? none : element.engineId, asnIntObj<int, 2>(0), asnIntObj<int, 2>(0), probe ? none : user, none, none,
      flags, snmpSecurity::USM, probe ? uint32_t(snmpSecProfile::noAuthNoPriv) : element.securityLevel, nullptr);
  std::vector<unsigned char> buffer(udpMaxSize);
  asn1ostream out(buffer.data(), unsigned(buffer.size()));
  snmpStats::Type outcome = snmpStats::noError;
  v3->RequestReport(outcome, msg.get(), security.get(), out);
  if (outcome != snmpStats::noError || out.fail()) return false;
  snmpUdpTransportMap transport(channel.socket, udpMaxSize, host_address(element.destination),
                                element.destination.port());
  tell_box_log(element, sendMessage(transport, out), probe ? "probe" : "synchronisation");
  return true;
}

}  // namespace cairn
