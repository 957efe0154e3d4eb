// What the tests of the layer's services share: the layer of vRouter 5
// over Ethernet ports with the agent, interfaces and addresses made
// through the broker, and control signals sent in a peer's name.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/api/hal_policy_api.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr_lcm.h"
#include "vipr_fixture.h"

namespace strata::test {

// An ARP cache that answers for every application address it is given and
// records what it is asked.
struct RecordingArp : ArpCache {
  explicit RecordingArp(std::vector<std::string>& log) : log_(log) {}
  uint32_t arp_flush(uint32_t) override { return 0; }
  void arp_sendGratuitous(uint32_t address, const uint8_t* mac) override {
    log_.push_back("garp " + std::to_string(address) + " " + std::to_string(mac[5]));
  }
  void arp_halInit() override {}
  void arp_halPurge() override {}
  bool arp_rxTmo(ose::SIGNAL**) override { return false; }
  int arp_addAppEntry(uint32_t address) override {
    log_.push_back("add " + std::to_string(address));
    return 0;
  }
  void arp_delAppEntry(uint32_t address, bool) override { log_.push_back("del " + std::to_string(address)); }
  // Takes no frame and resolves nothing.
  void arp_rxPdu(ose::SIGNAL** pdu) override { ose::free_buf(pdu); }
  int arp_resolve(ose::SIGNAL**, uint32_t, bool) override { return kNoEntry; }

 private:
  std::vector<std::string>& log_;
};

// The access-list table as far as its policy downloads go: a created list
// waits for the agent's download, which it resumes.
class DownloadingTable : public cairn::em_Table {
 public:
  DownloadingTable(Vipr& layer, const cairn::em_TableProps_t* props, cairn::em_RegType_t type, uint32_t subRealm)
      : em_Table(layer.l_agent(), props, type, subRealm), layer_(layer) {}
  bool toSignal_(cairn::cairn_SignalBuffer&) override { return true; }
  bool fromSignal_(cairn::cairn_SignalBuffer&) override { return true; }

 protected:
  cairn::cairn_err create_imp() override {
    ViprPolicyDownload& download = layer_.policyDownload();
    download = {};
    download.aclDownloading = true;
    download.aclOp = ViprPolicyDownload::kAcl;
    download.aclRequest = std::exchange(currentRequest_, nullptr);
    hal::halapi_policy_manage_download(layer_.l_vSwitch(), layer_.l_vRouter(), 0, layer_.policyPid(), 0);
    return cairn::CAIRN_PENDING_RESPONSE;
  }

 private:
  Vipr& layer_;
};

struct ServiceShare : StandInShare {
  std::unique_ptr<ArpCache> makeArpCache(ViprDnlink&) override { return std::make_unique<RecordingArp>(arp); }
  std::unique_ptr<cairn::em_Table> makeTable(Vipr& layer, ShareTable which, cairn::em_RegType_t type,
                                             uint32_t subRealm) override {
    std::unique_ptr<cairn::em_Table> table = StandInShare::makeTable(layer, which, type, subRealm);
    if (which != ShareTable::ip_acl_cfg) return table;
    const cairn::em_TableProps_t* props = table->props();
    table.reset();
    return std::make_unique<DownloadingTable>(layer, props, type, subRealm);
  }
  std::vector<std::string> arp;  // what every interface's cache was asked, in order
};

class ServiceTest : public ViprTest {
 protected:
  static constexpr uint8_t kVRouter = 5;
  static constexpr uint32_t kLayer = uint32_t(0x4000 | kVRouter) << 16;

  void start() {
    viprInstallShare(&services);
    startBroker();
    startAgent();
    lower("eth.1");
    startIp(kVRouter);
    pass(50);
  }
  uint32_t addAddress(uint32_t lower, uint32_t address, uint32_t mask) {
    return viaBroker(cairn::CAIRN_CREATE, "ipIfAddr", addrRow(lower, address, mask)).result;
  }
  // An IP-layer control signal of `size` bytes to the layer in `from`'s
  // name, to `dest` (the layer by default); `fill` writes the body.
  void sendLcm(ose::PROCESS from, ose::SIGSELECT number, size_t size,
               const std::function<void(ose::SIGNAL*)>& fill = {}, uint32_t dest = kLayer, uint32_t source = 0) {
    ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(size), number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    ose::put32(sig, VIPR_LCM::kDest, dest);
    ose::put32(sig, VIPR_LCM::kSource, source);
    if (fill) fill(sig);
    ose::send_w_s(&sig, from, ipPid);
    pass(5);
  }
  // The virtual-services layer connects to a new downlink of the layer:
  // the downlink's index (0: refused).
  LayerIfIndex connectCorral() {
    corral = std::make_unique<FakePeer>("corral.5", [](ose::SIGNAL** sig) { ose::free_buf(sig); });
    ose::SIGNAL* req = LCM_connRqst::make(makeIfIndex(LayerIfIndex{kLayer}.layerId(), makeLayerIfId(kDownlink, 0)),
                                          kCorralDnlink, corral->pid, 0);
    ose::send_w_s(&req, corral->pid, ipPid);
    pass(20);
    const auto* resp = corral->last(LCM_connResp::kNumber);
    if (!resp || ose::get32(resp->data(), LCM_connResp::kResult) != 0) return {};
    return {ose::get32(resp->data(), LCM_connResp::kResponder)};
  }
  // The virtual-services layer's downlink 1.
  static constexpr LayerIfIndex kCorralDnlink =
      makeIfIndex(makeLayerId(kCorral, kVRouter), makeLayerIfId(kDownlink, 1));

  // The 64-bit field of tag `tag` of an answer (0 when absent).
  static uint64_t u64(const RowAnswer& a, uint32_t tag) {
    auto it = a.fields.find(tag);
    return it == a.fields.end() || it->second.size() < 8 ? 0 : ose::get64(it->second.data(), 0);
  }

  ServiceShare services;
  std::unique_ptr<FakePeer> corral;
};

}  // namespace strata::test
