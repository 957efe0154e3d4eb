// The processes of the layer's box test modules: a base layer of the
// management-port type with its fixed uplink, which test signals enable,
// disable and end (its module's control process starts it again); and in
// another module the fake broker, an IP layer that a test signal stacks
// over the management port, and a process that asks both layers for their
// status until each change has come, writing what it gets to
// "/ftl0/layer.log". The IP layer runs system-wide (vSwitch 255), as the
// module's own processes do.

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "fake_broker.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/layer_util.h"
#include "strata/layer/lcm.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/fmt.h"

namespace layer_box {
namespace {

using namespace loadmod;
using strata::Layer;
using strata::LayerDescr;

// +4 the admin mode the layer is to take.
constexpr ose::SIGSELECT kSetAdmin = 0x7E40;
constexpr ose::SIGSELECT kFound = 0x7E41;
constexpr ose::SIGSELECT kDie = 0x7E42;
constexpr ose::SIGSELECT kStack = 0x7E43;
constexpr uint32_t kPortIndex = 0x70010000, kPortUplink = 0x70012001;
constexpr uint32_t kIpDownlink = 0x40001001;

class PortLayer : public Layer {
 public:
  PortLayer(uint8_t vSwitch, uint8_t vRouter) : Layer(LayerDescr::ld_find(strata::kEthMgmt), 0x001, vSwitch, vRouter) {
    l_ups[1] = std::make_unique<strata::LayerIf>(*this, strata::kUplink, 1);
  }

  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override {
    const ose::SIGSELECT number = ose::get32(*sig, 0);
    if (number == kDie) ose::kill_proc(ose::current_process());
    if (number != kSetAdmin) return Layer::l_rxSig(sig, sender);
    l_setIfCfg(nullptr, int(ose::get32(*sig, 4)), kKeep, kKeep, nullptr, kKeep, kKeep, kKeep, false, kKeep);
    ose::free_buf(sig);
    return true;
  }
};

// An IP layer whose downlinks are made on demand, which stacks over the
// management port when asked.
class IpLayer : public Layer {
 public:
  using Layer::Layer;

  std::unique_ptr<strata::LayerIf> l_newIf(strata::LayerIfId id) override {
    return std::make_unique<strata::LayerIf>(*this, strata::dirOf(id), strata::idOf(id));
  }
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override {
    if (ose::get32(*sig, 0) != kStack) return Layer::l_rxSig(sig, sender);
    ose::free_buf(sig);
    l_stack(strata::kEthMgmt, 0x001, true, false, nullptr, nullptr);
    return true;
  }
};

void layer_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  Layer::l_getEnv(standalone, vSwitch, vRouter, slot);
  PortLayer layer(vSwitch, vRouter);
  layer.l_main();
}

void ip_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  Layer::l_getEnv(standalone, vSwitch, vRouter, slot);
  IpLayer layer(LayerDescr::ld_find(strata::kIp), 0, vSwitch, vRouter);
  layer.l_main();
}

void broker_main(int, char**) {
  static cairn::test::FakeBroker broker;
  broker.declare("if_cfg", 1, true, 3);
  broker.declare("if_stack_cfg", 2, true, 3);
  broker.run();
}

void log(const char* line) {
  int fd = ose::open("/ftl0/layer.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  ose::write(fd, line, std::strlen(line));
  ose::close(fd);
}

// Asks `layer` for its status with the record of `lif` until `done` says
// the status is the one awaited (for 20 s at most); the status, or null.
ose::SIGNAL* awaitStatus(ose::PROCESS layer, uint32_t lif, const std::function<bool(ose::SIGNAL*)>& done) {
  const ose::SIGSELECT answers[] = {1, strata::LCM_layerStatus::kNumber};
  ose::SIGNAL* last = nullptr;
  for (const ose::OSTICK start = ose::get_ticks(); ose::get_ticks() - start < 20000;) {
    ose::SIGNAL* ask = ose::alloc(strata::LCM_getStatus::kSize, strata::LCM_getStatus::kNumber);
    ose::put32(ask, strata::LCM_getStatus::kLayer, lif);
    ose::send(&ask, layer);
    ose::SIGNAL* status = ose::receive_from(1000, answers, layer);
    if (!status) continue;
    if (last) ose::free_buf(&last);
    last = status;
    if (done(status)) break;
    ose::delay(50);
  }
  return last;
}

// Asks the port layer for its status until it is `state` and logs the status
// it got last.
void awaitState(ose::PROCESS layer, strata::LayerState state) {
  ose::SIGNAL* status =
      awaitStatus(layer, kPortIndex | 0x1001, [state](ose::SIGNAL* s) { return ose::get32(s, 20) == state; });
  char line[120] = "no status\n";
  if (status) {
    utils::snprintf(line, sizeof line, "status 0x%x %s admin %d records %d\n", ose::get32(status, 12),
                    strata::layerStateStr(ose::get32(status, 20)), ose::get8(status, 16), ose::get16(status, 32));
    ose::free_buf(&status);
  }
  log(line);
}

// The record of the IP layer's downlink 1: its peer's process, index and
// link state.
constexpr size_t kRecord = 36, kPeerPid = kRecord + 24, kPeer = kRecord + 28, kPeerLink = kRecord + 32;

// Asks the IP layer until its downlink is connected to a peer process
// other than `other` whose link is up, and logs what it got; the peer's
// process.
ose::PROCESS awaitPeer(ose::PROCESS ip, ose::PROCESS other, const char* what) {
  ose::SIGNAL* status = awaitStatus(ip, kIpDownlink, [&](ose::SIGNAL* s) {
    const ose::PROCESS peer = ose::get16(s, 32) ? ose::get32(s, kPeerPid) : 0;
    return peer != 0 && peer != other && ose::get32(s, kPeerLink) == strata::kUp;
  });
  char line[120] = "no status\n";
  ose::PROCESS peer = 0;
  if (status && ose::get16(status, 32)) {
    peer = ose::get32(status, kPeerPid);
    utils::snprintf(line, sizeof line, "ip.0.1 %s: peer 0x%x link %s\n", what, ose::get32(status, kPeer),
                    strata::layerStateStr(ose::get32(status, kPeerLink)));
  }
  if (status) ose::free_buf(&status);
  log(line);
  return peer;
}

ose::PROCESS find(const char* name) {
  ose::SIGNAL* hunt = ose::alloc(4, kFound);
  ose::hunt(name, 0, nullptr, &hunt);
  const ose::SIGSELECT found[] = {1, kFound};
  ose::SIGNAL* back = ose::receive_w_tmo(30000, found);
  if (!back) return 0;
  const ose::PROCESS pid = ose::sender(&back);
  ose::free_buf(&back);
  return pid;
}

void setAdmin(ose::PROCESS layer, uint32_t mode) {
  ose::SIGNAL* sig = ose::alloc(8, kSetAdmin);
  ose::put32(sig, 4, mode);
  ose::send(&sig, layer);
}

void asker_main(int, char**) {
  const ose::PROCESS layer = find("ethMgmt.0");
  const ose::PROCESS ip = find("ip.0");
  if (layer && ip) {
    awaitState(layer, strata::kUp);
    setAdmin(layer, 0);
    awaitState(layer, strata::kDown);
    setAdmin(layer, 1);
    awaitState(layer, strata::kUp);
    // The IP layer stacks over the port in the other module, which then
    // ends and is started again.
    ose::SIGNAL* stack = ose::alloc(4, kStack);
    ose::send(&stack, ip);
    const ose::PROCESS first = awaitPeer(ip, 0, "connected");
    ose::SIGNAL* die = ose::alloc(4, kDie);
    ose::send(&die, layer);
    const ose::PROCESS second = awaitPeer(ip, first, "connected again");
    ose::SIGNAL* status = awaitStatus(
        second, kPortUplink, [](ose::SIGNAL* s) { return ose::get16(s, 32) && ose::get32(s, kPeer) == kIpDownlink; });
    if (status && ose::get16(status, 32))
      log(ose::get32(status, kPeerPid) == ip ? "ethMgmt.0 uplink: peer ip.0.1\n" : "ethMgmt.0 uplink: another peer\n");
    if (status) ose::free_buf(&status);
  }
  log(layer && ip ? "done\n" : "no layer\n");
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(layer_main, At(1), "ethMgmt", "1.0", 0, layer_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 65536, 0,
            "ethMgmt.0");
VAZI_POCDEF(broker_main, At(2), "broker", "1.0", 0, broker_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 65536, 0,
            "%p");
VAZI_POCDEF(asker_main, At(3), "asker", "1.0", 0, asker_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 32768, 0,
            "%p");
VAZI_POCDEF(ip_main, At(4), "ip", "1.0", 0, ip_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 65536, 0, "ip.0");

}  // namespace layer_box
