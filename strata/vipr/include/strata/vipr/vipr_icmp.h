// ICMP of one IP layer (Icmp of vipr_share.h, RFC 792): it answers echo and
// address-mask requests for the layer's addresses, hands echo replies to
// the ping sessions and unreachables and time exceededs to the traceroute
// sessions, logs the other messages and passes them up, sends the layer's
// echo requests and the ICMP errors its paths ask for under the flags of
// the icmp_cfg row, and keeps the counters of MIB-II's ICMP group.
//
// It runs in the IP layer's process and sends through the layer
// (Vipr::vipr_sendPdu), which fills in the TTL, the identification and a
// source left 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "strata/vipr/vipr_share.h"

namespace strata {

class IcmpImpl : public Icmp {
 public:
  // The most bytes of the offending packet an error quotes.
  static constexpr size_t kMaxQuoted = 548;

  explicit IcmpImpl(Vipr& layer);
  ~IcmpImpl() override;

  void sendError(ose::SIGNAL* pdu, uint8_t type, uint8_t code, uint32_t source, uint32_t extra) override;
  bool icmp_rxPdu(ose::SIGNAL** pdu, ViprDnlink& lif) override;
  uint32_t icmp_sendEchoRqst(uint32_t source, uint32_t destination, uint16_t size, uint8_t ttl, uint8_t tos,
                             bool dontFragment, uint16_t identifier, uint16_t sequence, const uint8_t* pattern,
                             uint32_t patternLength) override;
  void countOutRouterAdvert() override { ++v_ctrs.outByType[9]; }
  IcmpConfig* icmp_config() override { return &v_cfg; }
  const IcmpCounters* icmp_counters() const override { return &v_ctrs; }

  // The Internet checksum (RFC 1071) of `length` bytes, an odd last byte
  // taken as a word's high byte: 0 over a message whose checksum is right.
  static uint16_t icmp_cksum(const uint8_t* msg, size_t length);

 private:
  // The ICMP length of a packet whose lengths hold and whose checksum is
  // right, 0 (logged) otherwise.
  size_t checkedLength(ose::SIGNAL* pdu);
  // A checked message handled by its type: true when it was consumed.
  bool dispatch(ose::SIGNAL** pdu, ViprDnlink& lif, uint8_t type, size_t icmpLength);
  // An address-mask request: answered with the mask of the sender's subnet,
  // dropped when the replies are off, left for the layers above when the
  // sender is on no local subnet.
  bool answerMaskRequest(ose::SIGNAL** pdu, ViprDnlink& lif, size_t icmpLength);
  // An echo request or an address-mask request turned into its reply (of
  // `mask`) in place and sent: true (the packet is gone either way).
  bool replyInPlace(ose::SIGNAL** pdu, size_t icmpLength, uint8_t replyType, uint32_t mask);
  // The log line of a message the layer only reads.
  void logReceived(ose::SIGNAL* pdu, uint8_t type, size_t icmpLength);
  // Counts a message being sent and sends it: whether it left.
  bool send(ose::SIGNAL** pdu, uint8_t type);

  Vipr& v_layer;
  IcmpConfig v_cfg;
  IcmpCounters v_ctrs;
};

}  // namespace strata
