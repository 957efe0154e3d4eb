// The processes of the LAG's box test, in one test module beside strata:
// the fake broker, which keeps the stored rows while strata restarts; the
// fake agent in place of anvil with the simulator's 21 ports; a test layer
// of the IP layer's type that stacks over lag.1; and a process that drives
// them and writes what it sees to "/ftl0/lag.log".

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "fake_broker.h"
#include "agent_fixture.h"
#include "hal/agent/hal_signals.h"
#include "hal/api/fake_hal_agent.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/lcm.h"

namespace lag_box {
namespace {

using namespace loadmod;
using strata::Layer;
using strata::LayerDescr;

constexpr ose::SIGSELECT kFound = 0x7E41;
// To the agent, a request of its own kind (36 bytes, version 0): +28 the
// port's ifIndex, whose link goes up; +32 the port's module.
constexpr ose::SIGSELECT kLinkUp = 0x7E44;
constexpr uint32_t kPorts[] = {0x81050000, 0x81060000};
constexpr uint32_t kLag = 0x60010000;

hal::test::FakeHalAgent& agent() {
  static hal::test::FakeHalAgent agent;
  return agent;
}

void anvil_main(int, char**) {
  hal::test::FakeHalAgent& a = agent();
  a.services = {hal::kHalL2L3Service, hal::kHalPortServiceSim};
  for (uint32_t id = 1; id <= 21; ++id) a.addPort(id);
  a.handlers[kLinkUp] = {36, [&a](ose::SIGNAL** sig, ose::PROCESS) {
                           a.sendLinkNotice(ose::get32(*sig, 32), ose::get32(*sig, 28), 1, 1, 1);
                           return hal::test::Outcome::none();
                         }};
  a.run();
}

cairn::test::FakeBroker& broker() {
  static cairn::test::FakeBroker broker;
  return broker;
}

void broker_main(int, char**) {
  cairn::test::FakeBroker& b = broker();
  b.declare("if_cfg", 1, true, 3);
  b.declare("if_stack_cfg", 2, true, 3);
  b.declare("dot3PortConfig", 1, true);
  b.declare("PortRtrMACConfig", 1, true);
  b.declare("portBandwidthResource", 1, true, 1);
  b.declare("lagId", 1, true);
  b.declare("lagCfg", 1, true);
  b.declare("lagStatus", 1, false);
  b.declare("lagIfCfg", 2, true);
  b.declare("lagIfStatus", 2, false);
  b.declare("lagAddPort", 2, true);
  b.declare("systemVlan", 1, true);
  b.run();
}

// A layer of the IP layer's type (the IP layer of the box stands in its
// place once it serves lag uplinks): its downlinks are made on demand, and
// it stacks over lag.1 as soon as it has its tables, waiting for it.
class IpLayer : public Layer {
 public:
  using Layer::Layer;
  std::unique_ptr<strata::LayerIf> l_newIf(strata::LayerIfId id) override {
    return std::make_unique<strata::LayerIf>(*this, strata::dirOf(id), strata::idOf(id));
  }
  void l_initMgt() override {
    Layer::l_initMgt();
    l_stack(strata::kLag, 1, true, false, nullptr, nullptr);
  }
};

void ip_main(int, char**) {
  uint8_t standalone = 0, vSwitch = 0, vRouter = 0, slot = 0;
  Layer::l_getEnv(standalone, vSwitch, vRouter, slot);
  IpLayer layer(LayerDescr::ld_find(strata::kIp), 0, vSwitch, vRouter);
  layer.l_main();
}

void log(const std::string& line) {
  int fd = ose::open("/ftl0/lag.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  ose::write(fd, line.data(), line.size());
  ose::close(fd);
}

ose::PROCESS find(const char* name) {
  ose::SIGNAL* hunt = ose::alloc(4, kFound);
  ose::hunt(name, 0, nullptr, &hunt);
  const ose::SIGSELECT found[] = {1, kFound};
  ose::SIGNAL* back = ose::receive_w_tmo(60000, found);
  if (!back) return 0;
  const ose::PROCESS pid = ose::sender(&back);
  ose::free_buf(&back);
  return pid;
}

// Waits (60 s at most) until `done` holds, looking every 50 ms.
template <class Done>
bool await(Done done) {
  for (const ose::OSTICK start = ose::get_ticks(); ose::get_ticks() - start < 60000; ose::delay(50))
    if (done()) return true;
  return done();
}

// Whether the agent's ports 5 and 6 are registered by `eth`.
bool portsOf(ose::PROCESS eth) {
  return agent().ports[2].owner == eth && agent().ports[3].owner == eth && agent().ports[2].ifIndex &&
         agent().ports[3].ifIndex;
}

void linksUp(ose::PROCESS eth) {
  for (uint32_t port : kPorts) {
    ose::SIGNAL* up = ose::alloc(36, kLinkUp);
    std::memset(reinterpret_cast<uint8_t*>(up) + 4, 0, 32);
    ose::put32(up, 28, port);
    ose::put32(up, 32, eth);
    ose::send(&up, find("anvil"));
  }
}

// The group in the agent: enabled with both ports as members.
bool active() {
  auto lag = agent().lags.find(kLag);
  return lag != agent().lags.end() && lag->second.enabled && lag->second.members.size() == 2;
}

void report(const char* what) {
  std::string line = what;
  auto lag = agent().lags.find(kLag);
  if (lag == agent().lags.end()) {
    line += " no group\n";
  } else {
    line += lag->second.enabled ? " enabled" : " disabled";
    for (const auto& [port, member] : lag->second.members) {
      char text[40];
      std::snprintf(text, sizeof text, " 0x%x%s", port, member.floodPort ? "*" : "");
      line += text;
    }
    line += "\n";
  }
  log(line);
}

// A lagAddPort row for `port`, created through the broker.
uint32_t addPort(ose::PROCESS brokerPid, uint32_t port, uint32_t id) {
  cairn::test::FakeTable* t = broker().table("lagAddPort");
  ose::SIGNAL* answer = cairn::test::ask_rows(
      brokerPid,
      {cairn::CAIRN_CREATE, t ? t->id : 0, 0xFF00, 0, cairn::CAIRN_SIG_VERSION, id, [&](cairn::cairn_SignalBuffer& b) {
         b.putTag(256);
         cairn::toSignal(cairn::cairn_NamedIndex_t(1, "lag1"), b);
         cairn::test::put_u32(b, 257, port);
       }});
  if (!answer) return 0xFFFFFFFF;
  const uint32_t result = ose::get32(answer, cairn::kResult);
  ose::free_buf(&answer);
  return result;
}

void asker_main(int, char**) {
  hal::test::await_clients_built_after_agent({"lag.1"});
  const ose::PROCESS eth = find("eth.1");
  const ose::PROCESS brokerPid = find("broker");
  ose::PROCESS lag = find("lag.1");
  if (!eth || !brokerPid || !lag || !await([&] { return portsOf(eth); })) {
    log("no module\n");
  } else {
    linksUp(eth);
    for (uint32_t i = 0; i < 2; ++i) log("lagAddPort " + std::to_string(addPort(brokerPid, kPorts[i], 100 + i)) + "\n");
    await(active);
    report("first");
    // strata is killed and restarted by the box: the new eth.1 registers its
    // ports again and hears of their links; the new lag.1 re-adds both.
    const size_t adds = size_t(agent().count(hal::HalLagReq::kAdd));
    await([&] { return size_t(agent().count(hal::HalLagReq::kAdd)) > adds; });
    const ose::PROCESS eth2 = find("eth.1");
    if (await([&] { return eth2 != eth && portsOf(eth2); })) linksUp(eth2);
    const size_t enables = size_t(agent().count(hal::HalLagReq::kEnable));
    await([&] { return size_t(agent().count(hal::HalLagReq::kEnable)) > enables && active(); });
    report("again");
  }
  log("done\n");
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(broker_main, At(2), "broker", "1.0", 0, broker_main, 16384, 20, 0, 1048576, vazi_default_sigsizes, 262144,
            0, "%p");
VAZI_POCDEF(anvil_main, At(3), "anvil", "1.0", 0, anvil_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 262144, 0,
            "%p");
VAZI_POCDEF(ip_main, At(4), "ip", "1.0", 0, ip_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 65536, 0, "ip.0");
VAZI_POCDEF(asker_main, At(5), "asker", "1.0", 0, asker_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 32768, 0,
            "%p");

}  // namespace lag_box
