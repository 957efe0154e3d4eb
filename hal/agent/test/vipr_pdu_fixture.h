// The IP routing module's packet path under test: the test process is the
// IP layer of the realms it adds with supervision (it receives their packet
// signals), the module's NP senders are recorders, and the NPs' packets
// come in as the port module hands them on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hal/agent/support/np4gsx/aso/npdd/ts/np_ts.h"
#include "vipr_fixture.h"

namespace hal::test {

// A packet the module sent into the NP, as its sender got it.
struct Transmitted {
  std::string via = {};  // "raw_itf", "raw", "prot", "prot_itf"
  Bytes frame = {};      // the buffer's bytes, its length's worth
  uint32_t handle = 0, lookup = 0, source = 0, nextHop = 0;
  uint16_t ifId = 0;
  uint8_t realm = 0, subscriber = 0;
};

// A packet signal of the IP layer: the MAC header (none when empty) at
// `l2Offset` of the data area, the payload at `room`; `end` and `size`
// replace the signal's end offset and size when given.
struct PduLayout {
  uint8_t realm = 3;
  uint32_t dstIf = 0, nextHop = 0, srcIf = 0;
  Bytes mac = {}, payload = {};
  uint8_t l2Offset = 0, room = 40;
  std::optional<uint32_t> end = {}, size = {};
};

// An IPv4 packet of `body` with a correct header checksum; `fragment` is
// its flags and offset field.
Bytes ipv4(uint32_t source, uint32_t destination, uint8_t protocol, const Bytes& body, uint16_t fragment = 0,
           uint16_t id = 7);
// A MAC header: destination, source (…:02) and type.
Bytes macHeader(const Bytes& destination, uint16_t type);
// Redirection data of each type.
np_redirection_data_s toCpData(uint8_t realm, uint16_t context, uint8_t l3stake);
np_redirection_data_s unicastData(uint8_t realm, uint8_t l3stake);
np_redirection_data_s typeData(uint8_t type);

class PduTest : public ViprTest {
 protected:
  // The module's senders replaced by recorders answering `rc`.
  void recordTransmits(uint32_t rc = 0);
  // What the recorders took so far (after the module's steps settled).
  std::vector<Transmitted> transmitted();

  // Sends the packet signal from the test process and lets the module take
  // it.
  void sendPdu(const PduLayout& pdu);
  // A signal the module sent the test process within a second (virtual),
  // or null.
  ose::SIGNAL* takeSignal(ose::SIGSELECT number);
  // A packet as an NP sends it up, handed to the module in its process.
  void upcall(uint32_t ifIndex, const Bytes& packet, uint8_t headerType, uint8_t component, uint8_t reason,
              const np_redirection_data_s& data);
  uint32_t credit(uint32_t realmNo);
  // A credit signal (4445) from `from` (0: the test process, the realm's IP
  // layer).
  void giveCredit(uint32_t realmNo, uint32_t increment, ose::PROCESS from = 0);
};

// The fields of a packet signal sent up.
struct SentUp {
  uint32_t dstIf = 0, srcIf = 0, srcSpecific = 0, flags = 0, end = 0;
  uint8_t realm = 0, realm2 = 0, l2HdrLen = 0, l2HdrOffset = 0, room = 0;
  Bytes mac = {}, packet = {};
  uint32_t guard = 0;
};
SentUp read_sent_up(ose::SIGNAL* pdu);

}  // namespace hal::test
