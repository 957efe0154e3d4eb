// EthMgmt: the management port, the box's out-of-band Ethernet port, a
// layer of type 7 named ethMgmt.<slot> in a process "ethMgmt" of its own.
// The port's frames pass through the platform's device process
// "ethMgmtLink" (appmgr/signals/eth_mgmt_signals.h), not through the
// network processors.
//
// The layer carries frames between the device and the IP layer stacked on
// its one uplink: received frames are filtered by destination MAC and
// passed up as IP or ARP, frames from above go to the device with the
// port's MAC as source when they carry none. A credit scheme holds both
// neighbours back: the device gets a token of 20 after every 20 frames the
// layer took from it (and whenever the self test finds the layer up); the
// IP layer's credit starts at 21 when it connects, falls by one per frame
// passed up and grows by the tokens it returns. A burst outruns the IP
// layer, which asks the routing daemon the way of each answer: frames
// beyond its credit wait, at most kMostWaiting of them, for its next token,
// and are taken (counted toward the device's token) only as they go up, so
// that the device holds the rest in its link. Frames beyond those that wait
// are counted and dropped.
//
// Its state: uninitialized until the device has been found and the replay
// of ethMgmtConfig has ended (the MAC then goes to the device); down while
// the device reports the link down; then up.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "strata/eth/eth_mac.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"

namespace strata {

class ethMgmtConfigTable;
class ethMgmtOperTable;

// The layer's one upward interface (id 1), toward the IP layer.
class EthMgmtUplink : public LayerIf {
 public:
  explicit EthMgmtUplink(Layer& owner) : LayerIf(owner, kUplink, 1) {}
  void setMac1(const EthMac& mac) { lif_mac1 = mac.lcm(); }
};

class EthMgmt : public Layer {
 public:
  // The IP layer's credit when its uplink connects.
  static constexpr int32_t kFirstUpCredit = 21;
  // Frames from the device between two tokens.
  static constexpr uint32_t kTokenBatch = 20;
  // The frames that wait for the IP layer's credit.
  static constexpr size_t kMostWaiting = 64;

  // Builds the layer `id` for (vSwitch, vRouter) with `mac` as its default
  // and operational MAC; finds the device process (at once, or never) and
  // fills the pool with packet buffers.
  EthMgmt(LayerId id, uint8_t vSwitch, uint8_t vRouter, const EthMac& mac);
  // Answers every held status request with 37 (entry doesn't exist).
  ~EthMgmt() override;

  // As Layer::LOGEVT, raised as the Ethernet events.
  void LOGEVT(EvtPri priority, const char* format, ...);

  void l_initMgt() override;
  uint32_t l_getIfStats(if_statTable& row) override;
  LayerState l_selfTest() override;
  void l_connStateChanged(LayerIf* lif) override;
  // Frames from the device; other packets as the base takes them.
  bool l_rxPdu(ose::SIGNAL** pdu) override;
  // A frame from the IP layer: to the device.
  bool l_rxUplinkPdu(LayerIf* lif, ose::SIGNAL** pdu) override;
  // The Ethernet control signals (0xe01-0xeff); the others as a layer.
  int l_rxCtl(ose::SIGNAL** sig) override;
  int l_cairnInited(ose::SIGNAL* sig, ose::PROCESS sender) override;

  // --- What the management-port tables call

  // Makes `mac` (zero: the default MAC) the operational MAC: the uplink
  // takes it, the layer goes down and up again, the device is told.
  void setOperMac(const EthMac& mac);
  // Sends the speed settings to the device (0xe08).
  void sendSpeedSettings();
  // Asks the device for the port status under `requestId`, holding
  // `request` (the management request, relinquished) until the answer:
  // false when the device is unknown (the request is left to the caller).
  bool queryStatus(ose::SIGNAL** request, uint32_t requestId);
  // The status of platform type 3, which has no device to ask: the link is
  // up while the process variable "ethMgmt.1" exists.
  void zodLinkTesting(ethMgmtOperTable& row) const;

  uint8_t autoNeg() const { return e_autoNeg; }
  uint8_t speed() const { return e_speed; }
  uint8_t duplex() const { return e_duplex; }
  uint8_t advSpeed() const { return e_advSpeed; }
  uint8_t advDuplex() const { return e_advDuplex; }
  void setAutoNeg(uint8_t on) { e_autoNeg = on; }
  void setSpeed(uint8_t code) { e_speed = code; }
  void setDuplex(uint8_t duplex) { e_duplex = duplex; }

  // --- What the tests read

  const EthMac& operMac() const { return e_operMac; }
  const EthMac& defaultMac() const { return e_defaultMac; }
  int32_t upCredit() const { return e_upCredit; }
  uint32_t framesSinceToken() const { return e_rxSinceToken; }
  uint32_t droppedFrames() const { return e_dropped; }
  size_t waitingFrames() const { return e_waiting.size(); }
  uint32_t badFrames() const { return e_badFrames; }
  bool linkIsUp() const { return e_link != 0; }
  bool inited() const { return e_inited != 0; }
  ose::PROCESS devicePid() const { return e_ctlPid; }
  size_t heldRequests() const { return e_held.size(); }

 private:
  // A frame from the device that the IP layer has credit for.
  void rxPduFromDrv(ose::SIGNAL** pdu);
  // A frame from the device beyond the IP layer's credit: it waits, or is
  // dropped when kMostWaiting wait already.
  void holdFrame(ose::SIGNAL** pdu);
  // The waiting frames, as far as the IP layer's credit goes; then the
  // device's token when it is due.
  void passWaiting();
  // The frame's protocol, from its type field or its SNAP header: 0 when
  // it has none, -1 when the frame is too short for what it claims.
  static int32_t frameProtocol(const uint8_t* frame, uint32_t length);
  // Passes a classified frame up: false when the uplink refused it.
  bool passUp(ose::SIGNAL** pdu, uint32_t kind, const char* what);
  // A token already queued from the IP layer, taken without waiting.
  void takeQueuedToken();
  void sendEthMgmtPktToken();
  void sendMac();
  void handleLinkChange(ose::SIGNAL* sig);
  void fillInPortConfigOper(ose::SIGNAL* reply);
  void linkUp();
  void linkDown();
  // Whether `sender` may send the IP layer's tokens: the uplink's peer.
  bool fromIpLayer(ose::PROCESS sender) const;

  EthMac e_operMac, e_defaultMac;
  ose::PROCESS e_ctlPid = 0;    // the device, for control signals
  ose::PROCESS e_framePid = 0;  // the device, for frames
  int32_t e_upCredit = 0;
  uint32_t e_rxSinceToken = 0;
  uint32_t e_dropped = 0;              // for lack of up credit, with kMostWaiting waiting
  std::deque<ose::SIGNAL*> e_waiting;  // frames for the IP layer's next credit, oldest first
  uint32_t e_badFrames = 0;            // shorter than the headers they claim
  uint8_t e_link = 0;
  uint8_t e_inited = 0;
  EthMgmtUplink* e_uplink;
  // The configuration, in the codes of the ports' configuration record.
  uint8_t e_autoNeg = 1, e_speed = 1, e_duplex = 0, e_advSpeed = 3, e_advDuplex = 2;
  std::unique_ptr<ethMgmtConfigTable> e_config;
  std::unique_ptr<ethMgmtOperTable> e_oper;
  std::map<uint32_t, ose::SIGNAL*> e_held;  // status requests by id
};

// The process entry of "ethMgmt": the layer of the process's slot, with the
// platform's MAC, or 02-1B-BB-00-t-u (t the low byte of the tick counter, u
// its complement) when the platform gives none.
void ethMgmt_main(int argc, char** argv);

}  // namespace strata
