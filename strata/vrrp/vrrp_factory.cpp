// The engine bound to its IP layer.

#include "strata/vrrp/vrrp_factory.h"

#include "strata/vipr/vipr.h"
#include "strata/vrrp/vrrp.h"
#include "strata/vrrp/vrrp_host.h"

namespace strata {
namespace {

// The layer's side of the engine.
class ViprVrrpHost : public VrrpHost {
 public:
  explicit ViprVrrpHost(Vipr& layer) : v_layer(layer) {}

  bool l_findIfConn(uint32_t lower) const override { return v_layer.l_findIfConn({lower}) != nullptr; }
  void vipr_vrrpRouterState(uint8_t vrid, uint32_t lower, uint8_t state) override {
    v_layer.vipr_vrrpRouterState(vrid, lower, state);
  }
  void vipr_vrrpAddressUpdate(uint32_t lower, const uint8_t* virtualMac, const std::vector<uint32_t>& added,
                              const std::vector<uint32_t>& removed) override {
    v_layer.vipr_vrrpAddressUpdate(lower, virtualMac, added, removed);
  }
  void vipr_vrrpIcmpState(uint8_t vrid, uint32_t lower, bool on) override {
    v_layer.vipr_vrrpIcmpState(vrid, lower, on);
  }
  bool vipr_vrrpIsIfUp(uint32_t lower) const override { return v_layer.vipr_vrrpIsIfUp(lower); }
  bool vipr_addrValidForIf(uint32_t address, uint32_t lower) const override {
    return v_layer.vipr_addrValidForIf(address, lower);
  }
  uint32_t vipr_getNextIfAddr(uint32_t lower, uint32_t address) const override {
    return v_layer.vipr_getNextIfAddr(lower, address);
  }
  ose::SIGNAL* l_allocPdu(uint16_t length, uint16_t room) override { return v_layer.l_allocPdu(length, room); }
  bool vipr_sendPdu(ose::SIGNAL** pdu) override { return v_layer.vipr_sendPdu(pdu); }
  ose::PROCESS evtMgrPid() const override { return v_layer.evtMgrPid(); }
  ose::PROCESS tandemPid() const override { return v_layer.tandemPid(); }

 private:
  Vipr& v_layer;
};

// The engine and the host it calls, which it outlives by nothing: the host
// is the first base, built first and destroyed last.
class LayerVrrp final : private ViprVrrpHost, public VrrpImpl {
 public:
  explicit LayerVrrp(Vipr& layer) : ViprVrrpHost(layer), VrrpImpl(static_cast<VrrpHost&>(*this)) {}
};

}  // namespace

std::unique_ptr<Vrrp> VrrpEngineFactory::makeVrrp(Vipr& layer) { return std::make_unique<LayerVrrp>(layer); }

VrrpEngineFactory& vrrpEngineFactory() {
  static VrrpEngineFactory factory;
  return factory;
}

}  // namespace strata
