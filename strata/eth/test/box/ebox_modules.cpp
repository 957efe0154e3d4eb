// The processes of the Ethernet module's box test, in one test module beside
// strata: the fake broker; the fake agent in place of anvil, with the 21
// ports of the simulator, which sends a port's link notice to "eth.1" when
// told; an IP layer that a test signal stacks over eth.1.5; and a process
// that drives them and writes what it sees to "/ftl0/eth.log". For the
// management port: a second IP layer stacked over "ethMgmt.1", which logs
// each frame that comes up and answers it with one frame down, and its
// driver, which writes to "/ftl0/mgmt.log".

#include <cstring>
#include <memory>
#include <string>

#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/layer_util.h"
#include "strata/layer/lcm.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "sim_box.h"
#include "utils/fmt.h"

namespace eth_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;
using strata::Layer;
using strata::LayerDescr;
using strata::box_test::agent;

constexpr ose::SIGSELECT kStack = 0x7E43;
constexpr ose::SIGSELECT kStackMgmt = 0x7E45;
constexpr uint32_t kPort5 = 0x81050000;
constexpr uint32_t kIpDownlink = 0x40001001;
constexpr uint32_t kMgmtIpDownlink = 0x40011001;  // ip.1's downlink 1
constexpr uint16_t kEthMgmtInstance = 0x100;      // ethMgmt.1

void anvil_main(int, char**) { box_test::runAgent(); }

void broker_main(int, char**) {
  cairn::test::FakeBroker& broker = box_test::broker();
  box_test::declarePortTables(broker);
  broker.declare("ethMgmtConfig", 0, true);
  broker.run();
}

void log(const std::string& line, const char* file = "/ftl0/eth.log") { box_test::log(line, file); }

// An IP layer whose downlinks are made on demand, which stacks over eth.1.5
// when asked.
class IpLayer : public Layer {
 public:
  using Layer::Layer;

  std::unique_ptr<strata::LayerIf> l_newIf(strata::LayerIfId id) override {
    return std::make_unique<strata::LayerIf>(*this, strata::dirOf(id), strata::idOf(id));
  }
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override {
    if (ose::get32(*sig, 0) != kStack) return Layer::l_rxSig(sig, sender);
    ose::free_buf(sig);
    l_stack(strata::kEth, 0x105, true, false, nullptr, nullptr);
    return true;
  }
};

// The downlink of the IP layer over the management port: each frame that
// comes up is logged with its flags and answered with one frame down, to
// 02:11:22:33:44:55 from no source (the port puts its own).
class MgmtDownlink : public strata::LayerIf {
 public:
  using LayerIf::LayerIf;

  bool lif_rxPdu(ose::SIGNAL** pdu) override {
    if (!lif_rxPduCheck(pdu)) return true;
    char text[40];
    utils::snprintf(text, sizeof text, "frame up 0x%x\n", ose::get32(*pdu, strata::PduSig::kFlags));
    log(text, "/ftl0/mgmt.log");
    ose::free_buf(pdu);
    uint8_t frame[60] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0, 0, 0, 0, 0x08, 0x00};
    std::memset(frame + 14, 0x5A, sizeof frame - 14);
    ose::SIGNAL* down = lif_allocPdu(sizeof frame, 0);
    if (!down) return true;
    std::memcpy(reinterpret_cast<uint8_t*>(down) + strata::PduSig::kData, frame, sizeof frame);
    if (!lif_txPdu(&down)) ose::free_buf(&down);
    return true;
  }
};

// The IP layer over the management port, stacked when asked.
class MgmtIpLayer : public Layer {
 public:
  using Layer::Layer;

  std::unique_ptr<strata::LayerIf> l_newIf(strata::LayerIfId id) override {
    return std::make_unique<MgmtDownlink>(*this, strata::dirOf(id), strata::idOf(id));
  }
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override {
    if (ose::get32(*sig, 0) != kStackMgmt) return Layer::l_rxSig(sig, sender);
    ose::free_buf(sig);
    l_stack(strata::kEthMgmt, kEthMgmtInstance, true, false, nullptr, nullptr);
    return true;
  }
};

void ip_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  Layer::l_getEnv(standalone, vSwitch, vRouter, slot);
  IpLayer layer(LayerDescr::ld_find(strata::kIp), 0, vSwitch, vRouter);
  layer.l_main();
}

void ipm_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  Layer::l_getEnv(standalone, vSwitch, vRouter, slot);
  MgmtIpLayer layer(LayerDescr::ld_find(strata::kIp), 1, vSwitch, vRouter);
  layer.l_main();
}

// The record of the IP layer's downlink 1 in its layer status: its peer's
// index and link state.
constexpr size_t kRecord = 36, kPeer = kRecord + 28, kPeerLink = kRecord + 32;

// Asks the IP layer for the record of its downlink `downlink` until the
// peer's link is `state` (20 s at most) and logs what it got last (as
// `name`, to `file`).
void awaitPeerLink(ose::PROCESS ip, strata::LayerState state, uint32_t downlink = kIpDownlink,
                   const char* name = "ip.0.1", const char* file = "/ftl0/eth.log") {
  const ose::SIGSELECT answers[] = {1, strata::LCM_layerStatus::kNumber};
  std::string line = "no status\n";
  for (const ose::OSTICK start = ose::get_ticks(); ose::get_ticks() - start < 20000;) {
    ose::SIGNAL* ask = ose::alloc(strata::LCM_getStatus::kSize, strata::LCM_getStatus::kNumber);
    ose::put32(ask, strata::LCM_getStatus::kLayer, downlink);
    ose::send(&ask, ip);
    ose::SIGNAL* status = ose::receive_from(1000, answers, ip);
    if (!status) continue;
    const bool connected = ose::get16(status, 32) && (ose::get32(status, kPeer) & 0xFFF) != 0;
    char text[120];
    utils::snprintf(text, sizeof text, "%s peer 0x%x link %s\n", name, connected ? ose::get32(status, kPeer) : 0,
                    strata::layerStateStr(ose::get32(status, kPeerLink)));
    line = text;
    const bool done = connected && ose::get32(status, kPeerLink) == state;
    ose::free_buf(&status);
    if (done) break;
    ose::delay(50);
  }
  log(line, file);
}

void asker_main(int, char**) {
  const ose::PROCESS eth = box_test::find("eth.1", 30000);
  const ose::PROCESS ip = box_test::find("ip.0", 30000);
  const ose::PROCESS anvil = box_test::find("anvil", 30000);
  if (eth && ip && anvil) {
    // The module registers every port it has with the agent.
    for (const ose::OSTICK start = ose::get_ticks(); ose::get_ticks() - start < 20000; ose::delay(50)) {
      int registered = 0;
      for (const auto& [id, port] : agent().ports) registered += port.ifIndex != 0;
      if (registered == 21) break;
    }
    int registered = 0;
    for (const auto& [id, port] : agent().ports) registered += port.ifIndex != 0;
    log("registered " + std::to_string(registered) + "\n");
    ose::SIGNAL* stack = ose::alloc(4, kStack);
    ose::send(&stack, ip);
    awaitPeerLink(ip, strata::kDown);
    box_test::linkUp(anvil, kPort5, eth);
    awaitPeerLink(ip, strata::kUp);
  }
  log(eth && ip && anvil ? "done\n" : "no module\n");
  box_test::idle();
}

// Stacks ip.1 over the management port and logs when its link is up.
void masker_main(int, char**) {
  const ose::PROCESS mgmt = box_test::find("ethMgmt.1", 30000);
  const ose::PROCESS ip = box_test::find("ip.1", 30000);
  if (mgmt && ip) {
    ose::SIGNAL* stack = ose::alloc(4, kStackMgmt);
    ose::send(&stack, ip);
    awaitPeerLink(ip, strata::kUp, kMgmtIpDownlink, "ip.1.1", "/ftl0/mgmt.log");
  } else {
    log("no management port\n", "/ftl0/mgmt.log");
  }
  box_test::idle();
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(broker_main, At(2), "broker", "1.0", 0, broker_main, 16384, 20, 0, 1048576, vazi_default_sigsizes, 262144,
            0, "%p");
VAZI_POCDEF(anvil_main, At(3), "anvil", "1.0", 0, anvil_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 262144, 0,
            "%p");
VAZI_POCDEF(ip_main, At(4), "ip", "1.0", 0, ip_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 65536, 0, "ip.0");
VAZI_POCDEF(ipm_main, At(6), "ipm", "1.0", 0, ipm_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 65536, 0, "ip.1");
VAZI_POCDEF(masker_main, At(7), "masker", "1.0", 0, masker_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 32768, 0,
            "%p");
VAZI_POCDEF(asker_main, At(5), "asker", "1.0", 0, asker_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 32768, 0,
            "%p");

}  // namespace eth_box
