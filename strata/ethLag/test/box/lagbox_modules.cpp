// The processes of the LAG's box test, in one test module beside strata and
// the real broker: the fake agent in place of anvil with the simulator's 21
// ports; a test layer of the IP layer's type that stacks over lag.1; and a
// management application that creates the LAG's rows through the broker,
// watches the group in the agent and writes what it sees to
// "/ftl0/lag.log".

#include <cstdio>
#include <memory>
#include <string>

#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "hal/agent/hal_signals.h"
#include "lagbox_tables_tables.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "sim_box.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"

namespace lag_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;
using box_test::agent;
using box_test::find;
using strata::Layer;
using strata::LayerDescr;

constexpr uint32_t kPorts[] = {0x81050000, 0x81060000};
constexpr const char* kPortNames[] = {"eth.1.5", "eth.1.6"};
constexpr uint32_t kLag = 0x60010000;

void anvil_main(int, char**) { box_test::runAgent(); }

// A layer of the IP layer's type: its downlinks are made on demand, and it
// stacks over lag.1 as soon as it has its tables, waiting for it.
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

void log(const std::string& line) { box_test::log(line, "/ftl0/lag.log"); }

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
  for (uint32_t port : kPorts) box_test::linkUp(agent().pid(), port, eth);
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

// A row of `table` with the texts `fields` created through the broker once
// its owner serves it: the answer's code.
cairn::cairn_err create(cairn::smdb_table& table, std::initializer_list<const char*> fields) {
  return box_test::createRow(table, nullptr, fields);
}

void asker_main(int, char**) {
  hal::test::await_clients_built_after_agent({"lag.1"});
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  const ose::PROCESS eth = find("eth.1");
  if (!eth || !find("lag.1") || !await([&] { return portsOf(eth); })) {
    log("no module\n");
  } else {
    linksUp(eth);
    log("lagId " + std::to_string(create(tables::smdb_table__lagId, {"lag1"})) + "\n");
    for (const char* port : kPortNames)
      log("lagAddPort " + std::to_string(create(tables::smdb_table__lagAddPort, {"lag1", port})) + "\n");
    await(active);
    report("first");
    // strata is killed and restarted by the box: the new eth.1 registers its
    // ports again and hears of their links; the new lag.1 re-adds both from
    // the rows the broker replays.
    const size_t adds = size_t(agent().count(hal::HalLagReq::kAdd));
    await([&] { return size_t(agent().count(hal::HalLagReq::kAdd)) > adds; });
    const ose::PROCESS eth2 = find("eth.1");
    if (await([&] { return eth2 != eth && portsOf(eth2); })) linksUp(eth2);
    const size_t enables = size_t(agent().count(hal::HalLagReq::kEnable));
    await([&] { return size_t(agent().count(hal::HalLagReq::kEnable)) > enables && active(); });
    report("again");
  }
  log("done\n");
  box_test::idle();
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(anvil_main, At(3), "anvil", "1.0", 0, anvil_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 262144, 0,
            "%p");
VAZI_POCDEF(ip_main, At(4), "ip", "1.0", 0, ip_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 65536, 0, "ip.0");
VAZI_POCDEF(asker_main, At(5), "asker", "1.0", 0, asker_main, 32768, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "%p");

}  // namespace lag_box
