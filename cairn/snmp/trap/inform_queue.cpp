// The inform retransmission queue and the trap engine's two applications.

#include "cairn/snmp/trap/inform_queue.h"

#include <openssl/rand.h>

#include <chrono>

#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/snmp/snmp/transport.h"
#include "cairn/snmp/trap/trapd.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace cairn {

namespace {

// Takes SNMPv3 informs through engine discovery, clock synchronisation and the wait for a
// Response, and sends other notifications once without queueing them. Enqueue starts with a probe;
// the Report answering it supplies the engine ID, a second exchange supplies boots and time for
// authenticated levels, and sendInform then sends the inform. Answers and timeouts find their
// element in db_ by message ID, so an element must stand there under its current ID while a step
// waits.
constexpr uint32_t kTimerBytes = 8, kTimerMessageId = 4;
constexpr uint32_t kMsPerHundredth = 10;

// The reports of the discovery (RFC 3414): 11 sub-identifiers each.
const asnObjId kUnknownEngineIds{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0};
const asnObjId kNotInTimeWindows{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};

bool sameOid(const asnObjId& a, const asnObjId& b) {
  if (a.length() != b.length()) return false;
  for (unsigned i = 0; i < a.length(); ++i)
    if (a.subId(i) != b.subId(i)) return false;
  return true;
}

UdpAddress senderOf(const snmpTransportMap& transport) {
  const uint32_t a = transport.MsgAddress();
  return UdpAddress(IpAddress{{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}}, transport.MsgPort());
}

}  // namespace

snmpInformQueueElement* InformDB::find(uint32_t messageId) const {
  const auto at = entries_.find(messageId);
  return at == entries_.end() ? nullptr : at->second.get();
}

InformDB snmpInformXmit::db_;
uint32_t snmpInformXmit::msgIdCounter_ = snmpInformXmit::randomMessageIdStart();
InformTransmitter* snmpInformXmit::transmitter_ = nullptr;

// A random start makes it unlikely that an answer to an earlier run's message matches a new ID.
// The clock serves when RAND_bytes does not return 1, its success value.
uint32_t snmpInformXmit::randomMessageIdStart() {
  uint32_t start = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&start), sizeof start) != 1)
    start = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
  return start & kLastMessageId;
}

void snmpInformXmit::Enqueue(const asnStrObj<unsigned char, 4>& engineId, uint32_t engineBoots, uint32_t engineTime,
                             uint32_t mpModel, uint32_t securityModel, const std::string& securityName,
                             uint32_t securityLevel, bool inform, const UdpAddress& destination, uint32_t retryCount,
                             uint32_t timeout, const refp<snmpPdu>& pdu, const snmpEventDefinition* definition,
                             uint32_t code) {
  // Later steps use transmitter_ unchecked and rely on this test, so it has to stay set while
  // elements are queued.
  if (!transmitter_) return;
  const refp<snmpInformQueueElement> element = new snmpInformQueueElement(
      newMessageId(), engineId, engineBoots, engineTime, mpModel, securityModel, securityName, securityLevel, inform,
      destination, retryCount, timeout, pdu, definition, code);
  // With any model but USM, even an element marked inform is sent once and never queued or
  // repeated.
  if (securityModel != snmpSecurity::USM) return transmitter_->sendTrap(*element);
  if (inform) {
    if (db_.full()) return;
    db_.insert(element);
    return probeTimeOut_Handler(*element);
  }
  // The sender of an SNMPv3 trap is the authoritative engine, so local values serve; for an inform
  // it is the receiver, whose values must be discovered.
  EngineView local;
  if (!transmitter_->localEngine(local)) return;
  element->engineId = local.engineId;
  element->engineBoots = local.boots;
  element->engineTime = local.time;
  transmitter_->sendTrap(*element);
}

void snmpInformXmit::Dequeue(uint32_t messageId) {
  snmpInformQueueElement* element = db_.find(messageId);
  if (!element) return;
  cancelTimer(*element);
  db_.remove(messageId);
}

void snmpInformXmit::Dequeue(uint32_t messageId, const asnStrObj<unsigned char, 4>& engineId) {
  snmpInformQueueElement* element = db_.find(messageId);
  if (!element) return;
  element->engineId = engineId;
  cancelTimer(*element);
  // Authenticated messages are checked against the receiver's clock, so these levels fetch boots
  // and time first; noAuthNoPriv sends at once.
  if (element->securityLevel == snmpSecProfile::authNoPriv || element->securityLevel == snmpSecProfile::authPriv)
    return bootsTimeOut_Handler(*element);
  sendInform(*element);
}

void snmpInformXmit::Dequeue(uint32_t messageId, uint32_t engineBoots, uint32_t engineTime) {
  snmpInformQueueElement* element = db_.find(messageId);
  if (!element) return;
  cancelTimer(*element);
  element->engineBoots = engineBoots;
  element->engineTime = engineTime;
  sendInform(*element);
}

void snmpInformXmit::timeoutHandler(uint32_t messageId) {
  snmpInformQueueElement* element = db_.find(messageId);
  if (!element) return;
  // The request has fired, so its reference is cleared to keep cancelTimer from using it again.
  element->timer = 0;
  switch (element->state) {
    case snmpInformQueueElement::kProbing: return probeTimeOut_Handler(*element);
    case snmpInformQueueElement::kSynchronising: return bootsTimeOut_Handler(*element);
    case snmpInformQueueElement::kAwaitingResponse: return msgIdTimeOut_Handler(*element);
    default: db_.remove(messageId);
  }
}

bool snmpInformXmit::answersFrom(uint32_t messageId, const UdpAddress& sender) {
  const snmpInformQueueElement* element = db_.find(messageId);
  return element && element->destination == sender;
}

void snmpInformXmit::probeTimeOut_Handler(snmpInformQueueElement& element) {
  // With retryCount 3, counts 0 to 3 still send a probe and 4 drops the element. The count is not
  // reset when an inform is repeated, so all rounds share this allowance.
  if (element.probeAttempts > element.retryCount) return drop(element);
  ++element.probeAttempts;
  discoveryStep(element, true);
}

void snmpInformXmit::bootsTimeOut_Handler(snmpInformQueueElement& element) {
  if (element.syncAttempts > element.retryCount) return drop(element);
  ++element.syncAttempts;
  discoveryStep(element, false);
}

void snmpInformXmit::discoveryStep(snmpInformQueueElement& element, bool probe) {
  // A request that cannot be made drops the element at once. Otherwise the state set below tells
  // timeoutHandler which step to repeat.
  if (!transmitter_->requestReport(element, probe)) return drop(element);
  setTimer(element.timeout * kMsPerHundredth, element);
  element.state = probe ? snmpInformQueueElement::kProbing : snmpInformQueueElement::kSynchronising;
}

void snmpInformXmit::msgIdTimeOut_Handler(snmpInformQueueElement& element) {
  // Removal releases the queue's reference; held keeps the element alive until it is inserted
  // again.
  const refp<snmpInformQueueElement> held = &element;
  db_.remove(element.messageId);
  if (element.informRepeats >= element.retryCount) return;
  ++element.informRepeats;
  // Under a new ID, a late Response to the previous inform no longer finds this element. The round
  // then starts again from the probe.
  element.messageId = newMessageId();
  db_.insert(held);
  probeTimeOut_Handler(element);
}

// The inform of the element's engine, boots and time; waited for while
// repeats are left, else the last.
void snmpInformXmit::sendInform(snmpInformQueueElement& element) {
  const refp<snmpInformQueueElement> held = &element;
  transmitter_->sendTrap(element);
  // With retryCount 2, repeats 0 and 1 wait for a Response; repeat 2 is the last, and its element
  // is removed at once, so a Response to it finds nothing.
  if (element.informRepeats < element.retryCount) {
    setTimer(element.timeout * kMsPerHundredth, element);
    element.state = snmpInformQueueElement::kAwaitingResponse;
  } else {
    db_.remove(element.messageId);
  }
}

void snmpInformXmit::setTimer(uint32_t milliseconds, snmpInformQueueElement& element) {
  ose::SIGNAL* sig = utils::kalloc(kTimerBytes, TRAP_INFORM_TIMEOUT);
  if (!sig) return;
  ose::put32(sig, kTimerMessageId, element.messageId);
  // request_tmo takes over the signal and delivers it to this process on expiry. It carries the
  // message ID, not a pointer, so an element removed meanwhile is simply not found.
  element.timer = ose::request_tmo(milliseconds, &sig);
}

void snmpInformXmit::cancelTimer(snmpInformQueueElement& element) {
  if (!element.timer) return;
  // cancel_tmo hands back the signal, which the caller then owns and must free.
  if (ose::SIGNAL* sig = ose::cancel_tmo(&element.timer)) ose::free_buf(&sig);
  element.timer = 0;
}

void snmpInformXmit::drop(snmpInformQueueElement& element) {
  cancelTimer(element);
  db_.remove(element.messageId);
}

snmpAppInformHandler::snmpAppInformHandler(snmpEngine& e) : snmpApplication(e) { e.app.Register(GET_RSP_MSG, this); }

void snmpAppInformHandler::Process(snmpStats::Type&, snmpMsgProfile* msg, snmpSecProfile*, snmpContext*, snmpPdu*,
                                   snmpTransportMap& transport) {
  if (msg && snmpInformXmit::answersFrom(msg->msgId, senderOf(transport))) snmpInformXmit::Dequeue(msg->msgId);
}

snmpAppReportHandler::snmpAppReportHandler(snmpEngine& e) : snmpApplication(e) { e.app.Register(REPORT_REQ_MSG, this); }

void snmpAppReportHandler::Process(snmpStats::Type&, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext*,
                                   snmpPdu* pdu, snmpTransportMap& transport) {
  // A discovery Report holds one variable, its counter; the test also keeps the read below off an
  // empty list.
  if (!msg || !sec || !pdu || pdu->varBinds.count != 1) return;
  if (!snmpInformXmit::answersFrom(msg->msgId, senderOf(transport))) return;
  const asnObjId& name = pdu->varBinds.enumerate().element()->name;
  if (sameOid(name, kUnknownEngineIds)) {
    snmpInformXmit::Dequeue(msg->msgId, sec->engineId);
  } else if (sameOid(name, kNotInTimeWindows)) {
    snmpInformXmit::Dequeue(msg->msgId, uint32_t(sec->boots.value()), uint32_t(sec->time.value()));
  }
}

}  // namespace cairn
