// The loopback layer of a vRouter and its uplink.

#include "strata/vipr/vipr_loopback.h"

#include <cstdarg>

#include "strata/layer/layer_evt.h"
#include "strata/layer/layer_util.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_evt.h"

namespace strata {
namespace {

void logAsIp(const Vipr& ip, EvtPri priority, const char* format, va_list args) {
  raiseText(kViprTextEvents, priority, ip.l_getPrintLevel(), ip.l_packetTrace() != 0, format, args);
}

}  // namespace

LoopbackLayer::LoopbackLayer(uint8_t vSwitch, uint8_t vRouter, Vipr& ipLayer, utils::Dispatcher* dispatcher,
                             utils::EZNS* ezns)
    : Layer(LayerDescr::ld_find(kLoopback), vRouter, vSwitch, vRouter, dispatcher, ezns), v_ip(ipLayer) {
  auto uplink = std::make_unique<LoopbackUplink>(*this);
  v_uplink = uplink.get();
  l_ups[1] = std::move(uplink);
}

void LoopbackLayer::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logAsIp(v_ip, priority, format, args);
  va_end(args);
}

void LoopbackLayer::l_initMgt(uint32_t agentHandle) {
  l_em = agentHandle;
  Layer::l_initMgt();
}

LayerState LoopbackLayer::l_selfTest() {
  for (auto& [id, up] : l_ups)
    if (up->lif_getState() == kUp) return Layer::l_selfTest();
  return kDown;
}

void LoopbackLayer::l_connStateChanged(LayerIf* lif) {
  l_updateState(lif->lif_connState() == kConnected ? kUp : kDown);
}

LoopbackUplink::LoopbackUplink(LoopbackLayer& layer) : LayerIf(layer, kUplink, 1), v_loopback(layer) {}

void LoopbackUplink::LOGEVT(EvtPri priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logAsIp(v_loopback.ipLayer(), priority, format, args);
  va_end(args);
}

LayerIfState LoopbackUplink::lif_selfTest() {
  if (lif_conn != kConnected) {
    LOGEVT(7, "%s IfState Down: not connected", lif_nameStr());
    return kDown;
  }
  return v_linkState;
}

void LoopbackUplink::lif_rxLinkState(ose::SIGNAL* notice, ose::PROCESS sender) {
  const LayerIfIndex from{ose::get32(notice, LCM_linkState::kSender)};
  if (lif_conn != kConnected || !(from == lif_remIndex) || sender != lif_remPid) return;
  const uint32_t state = ose::get32(notice, LCM_linkState::kState);
  LOGEVT(7, "LayerIf %s rxd linkState <%s> from %s", lif_nameStr(), layerStateStr(state), lif_remName.c_str());
  if (state > kUp) return;  // no state of an interface
  v_linkState = LayerIfState(state);
  lif_updateState(v_linkState);
  if (state == kUp)
    v_loopback.l_updateState(kUp);
  else if (state == kDown)
    v_loopback.l_updateState(kDown);
}

}  // namespace strata
