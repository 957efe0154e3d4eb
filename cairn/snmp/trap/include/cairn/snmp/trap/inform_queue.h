// The inform retransmission queue: every selected target of a notification
// enters here (snmpInformXmit::Enqueue). A community target and an SNMPv3
// trap are sent once at once; an SNMPv3 inform waits in the inform table
// (InformDB, at most 2000, keyed by its message ID) and goes through the
// discovery of RFC 3414: a probe (no engine, no user, flags 4) that learns
// the receiver's engine ID, for an authenticated user a synchronisation
// (its engine, its user, the flags of its level) that learns its boots and
// time, then the inform itself. Each step is repeated on its time-out (the
// target's time-out in hundredths, 0 as 5) up to the target's retry count;
// an inform whose response does not come starts again with a new message
// ID, the probe and synchronisation counts going on. So at most retry + 1
// probes, syncs and cycles; the last inform sent is not waited for. A drop
// is silent.
//
// The timers are the OS time-out server's TRAP_INFORM_TIMEOUT (word 1 the
// message ID), given back to the trap process (timeoutHandler). The answers
// come through the trap engine's two applications: snmpAppInformHandler
// (Responses) and snmpAppReportHandler (Reports), each taken only from the
// address and port of the inform whose message ID it carries.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/snmp/trap/message_builder.h"
#include "cairn/types/udp_address.h"
#include "cairn/util/refp.h"

namespace cairn {

struct EngineView;

// What the queue's messages go out through: the trap process's message
// builder and socket in the box, a scripted receiver in tests.
class InformTransmitter {
 public:
  virtual ~InformTransmitter() = default;
  // The element's notification (a trap, or the inform of its engine, boots
  // and time) built and sent.
  virtual void sendTrap(const snmpInformQueueElement& element) = 0;
  // A discovery request under the element's message ID: the probe, or the
  // synchronisation of its engine and user. False when it could not be
  // encoded.
  virtual bool requestReport(const snmpInformQueueElement& element, bool probe) = 0;
  // The local engine's ID, boots and time; false when unreadable.
  virtual bool localEngine(EngineView& view) = 0;
};

// The inform table.
class InformDB {
 public:
  static constexpr size_t kMaxInforms = 2000;

  bool full() const { return entries_.size() >= kMaxInforms; }
  size_t size() const { return entries_.size(); }
  void insert(const refp<snmpInformQueueElement>& element) { entries_[element->messageId] = element; }
  snmpInformQueueElement* find(uint32_t messageId) const;
  void remove(uint32_t messageId) { entries_.erase(messageId); }
  void clear() { entries_.clear(); }

 private:
  std::map<uint32_t, refp<snmpInformQueueElement>> entries_;
};

class snmpInformXmit {
 public:
  // Where the messages go (set once by the trap process's originator).
  static void setTransmitter(InformTransmitter* transmitter) { transmitter_ = transmitter; }

  // One selected target of the notification `definition` raised in the
  // vSwitch/vRouter `code`: sent or queued.
  static void Enqueue(const asnStrObj<unsigned char, 4>& engineId, uint32_t engineBoots, uint32_t engineTime,
                      uint32_t mpModel, uint32_t securityModel, const std::string& securityName, uint32_t securityLevel,
                      bool inform, const UdpAddress& destination, uint32_t retryCount, uint32_t timeout,
                      const refp<snmpPdu>& pdu, const snmpEventDefinition* definition, uint32_t code);
  // The response to the inform of `messageId` came: done.
  static void Dequeue(uint32_t messageId);
  // The receiver's engine ID was reported.
  static void Dequeue(uint32_t messageId, const asnStrObj<unsigned char, 4>& engineId);
  // The receiver's boots and time were reported.
  static void Dequeue(uint32_t messageId, uint32_t engineBoots, uint32_t engineTime);
  // The timer of `messageId` ran out.
  static void timeoutHandler(uint32_t messageId);
  // Whether an answer from `sender` may be for the inform of `messageId`:
  // one waits under it for that address and port.
  static bool answersFrom(uint32_t messageId, const UdpAddress& sender);

  static InformDB& db() { return db_; }
  // The next message ID, within msgID's range 0..2147483647 (RFC 3412),
  // 0 again after the last. The counter starts at a random number, another
  // at each start of the process, so that a late answer to an inform sent
  // before a restart matches none sent after it.
  static uint32_t newMessageId() {
    const uint32_t id = msgIdCounter_;
    msgIdCounter_ = (msgIdCounter_ + 1) & kLastMessageId;
    return id;
  }
  static uint32_t randomMessageIdStart();
  // For tests: the counter's next value.
  static void setNextMessageId(uint32_t id) { msgIdCounter_ = id & kLastMessageId; }
  static constexpr uint32_t kLastMessageId = 0x7FFFFFFF;

 private:
  static void probeTimeOut_Handler(snmpInformQueueElement& element);
  static void bootsTimeOut_Handler(snmpInformQueueElement& element);
  static void msgIdTimeOut_Handler(snmpInformQueueElement& element);
  static void discoveryStep(snmpInformQueueElement& element, bool probe);
  static void sendInform(snmpInformQueueElement& element);
  static void setTimer(uint32_t milliseconds, snmpInformQueueElement& element);
  static void cancelTimer(snmpInformQueueElement& element);
  static void drop(snmpInformQueueElement& element);

  static InformDB db_;
  static uint32_t msgIdCounter_;
  static InformTransmitter* transmitter_;
};

// The trap engine's application of Responses: the inform of the message
// ID is done.
class snmpAppInformHandler : public snmpApplication {
 public:
  explicit snmpAppInformHandler(snmpEngine& e);
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context, snmpPdu* pdu,
               snmpTransportMap& transport) override;
};

// The trap engine's application of Reports: a report of exactly one
// binding, usmStatsUnknownEngineIDs.0 (the receiver's engine ID) or
// usmStatsNotInTimeWindows.0 (its boots and time), moves the inform of the
// message ID on; any other changes nothing.
class snmpAppReportHandler : public snmpApplication {
 public:
  explicit snmpAppReportHandler(snmpEngine& e);
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context, snmpPdu* pdu,
               snmpTransportMap& transport) override;
};

}  // namespace cairn
