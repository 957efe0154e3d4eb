// The loopback layer of a vRouter (layer type 10, "loopback"): a layer
// without downlinks and with one uplink toward the IP layer, built inside
// the IP layer's process (its dispatcher, name-service client and
// management agent; it reaches it as Loopback of vipr_share.h). It carries
// no packets: it exists so that the IP layer can stack an interface on it,
// and its uplink's state follows the link state that the IP interface over
// it reports. Its texts are the IP layer's events, under the IP layer's
// print level and packet trace.
#pragma once

#include <cstdint>

#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"
#include "strata/vipr/vipr_share.h"

namespace strata {

class LoopbackLayer;

// The uplink (id 1) toward the IP layer.
class LoopbackUplink : public LayerIf {
 public:
  explicit LoopbackUplink(LoopbackLayer& layer);

  // As the IP layer's LOGEVT.
  void LOGEVT(EvtPri priority, const char* format, ...);

  // Not connected: down; connected: the last link state the peer reported.
  LayerIfState lif_selfTest() override;
  // The IP interface's link state: taken only while connected and only
  // from the peer; the uplink and the layer follow it.
  void lif_rxLinkState(ose::SIGNAL* notice, ose::PROCESS sender) override;

  LayerIfState lastLinkState() const { return v_linkState; }

 private:
  LoopbackLayer& v_loopback;
  LayerIfState v_linkState = kDown;
};

class LoopbackLayer : public Layer, public Loopback {
 public:
  LoopbackLayer(uint8_t vSwitch, uint8_t vRouter, Vipr& ipLayer, utils::Dispatcher* dispatcher, utils::EZNS* ezns);

  // As the IP layer's LOGEVT.
  void LOGEVT(EvtPri priority, const char* format, ...);

  // The layer's rows on the IP layer's agent `agentHandle` (it owns no
  // tables of its own).
  void l_initMgt(uint32_t agentHandle) override;
  using Layer::l_initMgt;
  int l_rxCtl(ose::SIGNAL** sig) override { return Layer::l_rxCtl(sig); }
  // Down unless an uplink is up.
  LayerState l_selfTest() override;
  // Up while the uplink is connected, down otherwise.
  void l_connStateChanged(LayerIf* lif) override;

  Vipr& ipLayer() const { return v_ip; }
  LoopbackUplink& uplink() const { return *v_uplink; }

 private:
  Vipr& v_ip;
  LoopbackUplink* v_uplink;  // the one in l_ups
};

}  // namespace strata
