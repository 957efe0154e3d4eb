// ViprUplink: the IP layer's one interface toward the layer above it (the
// socket layer), id 1. Through it the upper layer sends locally originated
// packets down, gets the packets delivered locally, registers its protocol
// use and hears which addresses the layer has: every address at each new
// connection, and each change while it stays connected (nothing is queued
// while it is not).
#pragma once

#include <cstdint>

#include "strata/layer/layer_if.h"

namespace strata {

class Vipr;

// 0xf01 protocol registration (upper layer -> IP): +16 the sender's
// ifIndex. 0xf02 its answer, 24 bytes: +8 0, +12 the uplink's remote
// ifIndex, +16 the uplink's own, +20 1. 0xf07 address added and 0xf08
// address removed, 28 bytes: as 0xf02, +24 the address.
struct ViprUplinkSignals {
  static constexpr ose::SIGSELECT kProtoReg = 0xf01, kProtoReged = 0xf02, kAddAddr = 0xf07, kRemAddr = 0xf08;
  static constexpr ose::OSBUFSIZE kProtoRegedSize = 24, kAddrSize = 28;
  static constexpr size_t kRemote = 12, kOwn = 16, kOne = 20, kAddress = 24;
  static constexpr size_t kSender = 16;  // of 0xf01
};

class ViprUplink : public LayerIf {
 public:
  ViprUplink(Vipr& layer, uint16_t id);

  // As LayerIf::LOGEVT, raised as the IP layer's events.
  void LOGEVT(EvtPri priority, const char* format, ...);

  // A locally originated packet from the upper layer: sent on, or freed.
  // Always taken.
  bool lif_rxPdu(ose::SIGNAL** pdu) override;
  // A packet for the upper layer: the common transmit; what it passed
  // counts as outstanding toward the socket layer.
  bool lif_txPdu(ose::SIGNAL** pdu) override;
  // The common handler; a new connection hears every address.
  void lif_connRqst(ose::SIGNAL* req, ose::PROCESS sender) override;

  // The upper layer's protocol registration (the caller frees it): answered
  // when it names the uplink's peer. 0.
  uint32_t vul_protoReg(ose::SIGNAL* sig);
  // An interface gained or lost `address`: the notice, while connected. 0.
  uint32_t vul_addAddr(uint32_t address);
  uint32_t vul_remAddr(uint32_t address);

 private:
  uint32_t vul_addrNotice(ose::SIGSELECT number, uint32_t address);
  // A 0xf02 or 0xf07/0xf08 to the peer, its fields filled from +8 to +20.
  void vul_send(ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t address);

  Vipr& v_ipLayer;
};

}  // namespace strata
