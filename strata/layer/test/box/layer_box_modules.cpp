// The processes of the layer's box test modules: a base layer of the
// management-port type, which a test signal enables and disables; the fake
// broker; and a process of another module that asks the layer for its
// status until each change has come, writing what it gets to
// "/ftl0/layer.log".

#include <cstring>
#include <string>

#include "fake_broker.h"
#include "strata/layer/layer.h"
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
constexpr uint32_t kPortIndex = 0x70010000;

class PortLayer : public Layer {
 public:
  using Layer::Layer;

  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override {
    if (ose::get32(*sig, 0) != kSetAdmin) return Layer::l_rxSig(sig, sender);
    l_setIfCfg(nullptr, int(ose::get32(*sig, 4)), kKeep, kKeep, nullptr, kKeep, kKeep, kKeep, false, kKeep);
    ose::free_buf(sig);
    return true;
  }
};

void layer_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  Layer::l_getEnv(standalone, vSwitch, vRouter, slot);
  PortLayer layer(LayerDescr::ld_find(strata::kEthMgmt), 0x001, vSwitch, vRouter);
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

// Asks the layer for its status until it is `state` (at most 20 s) and logs
// the status it got last.
void awaitState(ose::PROCESS layer, strata::LayerState state) {
  const ose::SIGSELECT answers[] = {1, strata::LCM_layerStatus::kNumber};
  char line[120] = "no status\n";
  for (int i = 0; i < 400; ++i) {
    ose::SIGNAL* ask = ose::alloc(strata::LCM_getStatus::kSize, strata::LCM_getStatus::kNumber);
    ose::put32(ask, strata::LCM_getStatus::kLayer, kPortIndex | 0x1001);
    ose::send(&ask, layer);
    ose::SIGNAL* status = ose::receive_from(1000, answers, layer);
    if (!status) continue;
    const uint32_t got = ose::get32(status, 20);
    utils::snprintf(line, sizeof line, "status 0x%x %s admin %d records %d\n", ose::get32(status, 12),
                    strata::layerStateStr(got), ose::get8(status, 16), ose::get16(status, 32));
    ose::free_buf(&status);
    if (got == state) break;
    ose::delay(50);
  }
  log(line);
}

void setAdmin(ose::PROCESS layer, uint32_t mode) {
  ose::SIGNAL* sig = ose::alloc(8, kSetAdmin);
  ose::put32(sig, 4, mode);
  ose::send(&sig, layer);
}

void asker_main(int, char**) {
  ose::SIGNAL* hunt = ose::alloc(4, kFound);
  ose::hunt("ethMgmt.0", 0, nullptr, &hunt);
  const ose::SIGSELECT found[] = {1, kFound};
  ose::SIGNAL* back = ose::receive_w_tmo(30000, found);
  const bool there = back != nullptr;
  if (there) {
    const ose::PROCESS layer = ose::sender(&back);
    ose::free_buf(&back);
    awaitState(layer, strata::kUp);
    setAdmin(layer, 0);
    awaitState(layer, strata::kDown);
    setAdmin(layer, 1);
    awaitState(layer, strata::kUp);
  }
  log(there ? "done\n" : "no layer\n");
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

}  // namespace layer_box
