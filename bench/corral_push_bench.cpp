// The virtual-services layer's road to the HAL agent, on the real clock: a
// layer-4 service created through the fake broker with a group of 25 real
// services, answered once the fake agent has acknowledged the service and the
// group (creates per second), beside the bare round trips of the same
// signals; and the replay of a vSwitch's hundred services, each with a
// group of ten real services of its own (a layer-4 service shares no group),
// to an agent that registers again, a millisecond apart, beside the same
// signals' bare round trips at the same pace.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "bench_main.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "corral_schema.h"
#include "fake_broker.h"
#include "hal/agent/hal_signals.h"
#include "hal/api/fake_hal_agent.h"
#include "layer_kernel.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"
#include "switchProvisioning_schema.h"
#include "vipr_layer.h"

namespace {

using cairn::cairn_SignalBuffer;
using Clock = std::chrono::steady_clock;
using VsAdd = hal::HalCorralVirtualServiceAddSig;
using SgAdd = hal::HalCorralServiceGroupAddSig;

constexpr uint32_t kVSwitch = 3;
constexpr uint32_t kDefault = 4;  // the vRouter "default"
constexpr uint32_t kRealServices = 25;
constexpr uint32_t kReplayed = 100;
constexpr uint32_t kReplayedGroupSize = 10;
constexpr uint32_t kVip = 0x0A000164;
constexpr ose::SIGSELECT kBare = 0x7E40;
// A row request or its answer between two processes of the road.
constexpr ose::OSBUFSIZE kRowSignal = 512;

void key(cairn_SignalBuffer& b, unsigned fx, uint32_t index, const char* name) {
  b.putTag(256 + fx);
  toSignal(cairn::cairn_NamedIndex_t(index, name), b);
}

void word(cairn_SignalBuffer& b, unsigned fx, uint32_t value) {
  b.putTag(256 + fx);
  toSignal(value, b);
}

// A Corral of vSwitch 3 in its process, the fake agent, and the vSwitch, its
// vRouter "default", a host and the group "sg" of 25 real services made
// through the broker.
class Layer4Road {
 public:
  explicit Layer4Road(const std::string& root) : broker_(bench::kernel_broker()) {
    // The platform's process, whose flash volume holds the layer's settings.
    static appmgr::Profile profile = *appmgr::parse_profile(appmgr::default_profile_text(), nullptr);
    appmgr::start_platproc(profile, *profile.card(0), root);
    broker_.declare("subscriberConfig", 1, true);
    for (const char* table : {"realmConfig", "Host_Table", "Real_Svc_Table", "SG_Table", "CORRAL"})
      broker_.declare(table, 1, true, 1);
    agent.start();
    pid_ = ose::create_process(
        ose::OS_PRI_PROC, "corral.3",
        [this] {
          strata::Corral self(kVSwitch);
          corral = &self;
          self.l_main();
        },
        0, 20, 0, 0, nullptr, 0, 0);
    ose::set_env(pid_, "VAZI_SUBSCRIBER", "3");
    ose::set_env(pid_, "VAZI_REALM", "0");
    ose::start(pid_);
    ready = await([this] { return corral && corral->cairnInitComplete; }) && provision() &&
            await([this] { return corral->registeredWithHal(); });
    // No redundancy peer: the vSwitch is the active one.
    if (ready) corral->tandemStateKnown = corral->tandemActive = 1;
  }

  // A request of the table's rows through the broker: its answer.
  uint32_t ask(ose::SIGSELECT op, const char* table, const std::function<void(cairn_SignalBuffer&)>& fill) {
    ose::SIGNAL* answer = cairn::test::ask_rows(
        broker_.pid(), {op, broker_.table(table)->id, kVSwitch << 8, 0, cairn::CAIRN_SIG_VERSION, 1, fill});
    return answer ? cairn::test::decodeRow(&answer).result : 0xFFFFFFFF;
  }

  // The layer-4 service `index` on port `index` of the VIP, served by the
  // group `group` ("sg" or "sg<group>").
  uint32_t service(ose::SIGSELECT op, uint32_t index, uint32_t group = 1) {
    using VS = strata::CORRALBaseTable;
    const std::string name = "vs" + std::to_string(index);
    return ask(op, "CORRAL", [&](cairn_SignalBuffer& b) {
      key(b, VS::name_fx, index, name.c_str());
      if (op != cairn::CAIRN_CREATE) return;
      word(b, VS::appServiceType_fx, strata::kAppL4Fulcrum);
      key(b, VS::vrouter_fx, kVSwitch << 8 | kDefault, "vs3:default");
      word(b, VS::IPaddress_fx, kVip);
      word(b, VS::protocol_fx, strata::kVsProtocolTcp);
      word(b, VS::port_fx, index);
      key(b, VS::serviceGroupName_fx, group, groupName(group).c_str());
    });
  }

  // The group `group` of `size` real services of its own, after the ones
  // made before.
  bool makeGroup(uint32_t group, uint32_t size) {
    using RS = strata::Real_Svc_TableBaseTable;
    using SG = strata::SG_TableBaseTable;
    std::list<cairn::cairn_NamedIndex_t> listed;
    std::vector<std::string> names;
    names.reserve(size);
    bool made = true;
    for (uint32_t i = 0; made && i < size; ++i) {
      const uint32_t index = ++realServices_;
      names.push_back("rs" + std::to_string(index));
      made = ask(cairn::CAIRN_CREATE, "Real_Svc_Table", [&](cairn_SignalBuffer& b) {
               key(b, RS::name_fx, index, names.back().c_str());
               key(b, RS::hostName_fx, 1, "web");
               word(b, RS::port_fx, 1000 + index);
               word(b, RS::weight_fx, i + 1);
             }) == 0;
      listed.emplace_back(index, names.back().c_str());
    }
    const std::string name = groupName(group);
    return made && ask(cairn::CAIRN_CREATE, "SG_Table", [&](cairn_SignalBuffer& b) {
                     key(b, SG::name_fx, group, name.c_str());
                     word(b, SG::loadBalanceType_fx, strata::kLbWeightedHash);
                     b.putTag(256 + SG::cfgRealServices_fx);
                     toSignal(listed, b);
                   }) == 0;
  }

  // How many requests `number` the agent got from the `from`th on.
  size_t got(ose::SIGSELECT number, size_t from = 0) const {
    size_t n = 0;
    for (size_t i = from; i < agent.requests.size(); ++i) n += agent.requests[i].number == number;
    return n;
  }

  // Polls `done` each millisecond, for 10 s at most.
  static bool await(const std::function<bool()>& done) {
    for (int ms = 0; ms < 10000; ++ms) {
      if (done()) return true;
      ose::delay(1);
    }
    return done();
  }

  hal::test::FakeHalAgent agent;
  strata::Corral* corral = nullptr;
  bool ready = false;

 private:
  static std::string groupName(uint32_t group) { return group == 1 ? "sg" : "sg" + std::to_string(group); }

  bool provision() {
    using roster::realmConfigBaseTable;
    using roster::subscriberConfigBaseTable;
    bool made = ask(cairn::CAIRN_CREATE, "subscriberConfig", [](cairn_SignalBuffer& b) {
                  key(b, subscriberConfigBaseTable::subscriberName_fx, kVSwitch, "vs3");
                  word(b, subscriberConfigBaseTable::subscriberID_fx, kVSwitch);
                  word(b, subscriberConfigBaseTable::adminState_fx, 1);
                }) == 0;
    made = made && ask(cairn::CAIRN_CREATE, "realmConfig", [](cairn_SignalBuffer& b) {
                     key(b, realmConfigBaseTable::realmName_fx, kDefault, "default");
                     word(b, realmConfigBaseTable::adminState_fx, 1);
                   }) == 0;
    made = made && ask(cairn::CAIRN_CREATE, "Host_Table", [](cairn_SignalBuffer& b) {
                     key(b, strata::Host_TableBaseTable::name_fx, 1, "web");
                     word(b, strata::Host_TableBaseTable::IPaddress_fx, 0x0A000001);
                   }) == 0;
    return made && makeGroup(1, kRealServices);
  }

  cairn::test::FakeBroker& broker_;
  ose::PROCESS pid_ = 0;
  uint32_t realServices_ = 0;
};

// Runs `body` with the road in a fresh kernel on the real clock.
void withRoad(benchmark::State& state, const std::function<void(Layer4Road&)>& body) {
  char root[] = "/tmp/corral_push_bench.XXXXXX";
  if (!mkdtemp(root)) return state.SkipWithError("no box root");
  bench::in_layer_kernel(
      [&] {
        Layer4Road road(root);
        if (!road.ready) return state.SkipWithError("the Corral is not ready");
        body(road);
      },
      {}, root);
  std::filesystem::remove_all(root);
}

// A service created, timed until its answer, then removed.
void BM_ServiceCreate(benchmark::State& state) {
  withRoad(state, [&](Layer4Road& road) {
    for (auto _ : state) {
      const size_t from = road.agent.requests.size();
      const auto start = Clock::now();
      const uint32_t created = road.service(cairn::CAIRN_CREATE, 1);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      if (created != 0 || road.got(VsAdd::kNumber, from) != 1 || road.got(SgAdd::kNumber, from) != 1)
        return state.SkipWithError("the service did not reach the agent");
      if (road.service(cairn::CAIRN_DELETE, 1) != 0) return state.SkipWithError("the service is not removed");
    }
  });
}

// What a create's road carries, as bare round trips: the row request to the
// broker and to its owner, the service to the agent, its group of 25.
void BM_BareCreateTrips(benchmark::State& state) {
  bench::in_layer_kernel([&] {
    const ose::PROCESS echo = bench::spawnEcho(kBare);
    for (auto _ : state) {
      const auto start = Clock::now();
      bench::roundTrips(echo, kBare, kRowSignal, 1);
      bench::roundTrips(echo, kBare, kRowSignal, 1);
      bench::roundTrips(echo, kBare, VsAdd::kSize, 1);
      bench::roundTrips(echo, kBare, SgAdd::size(kRealServices), 1);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
  });
}

// A hundred services on one VIP, each with its group, sent again to the
// agent started afresh, timed from its start until it has every service and
// group and each service is active.
void BM_HalReplay(benchmark::State& state) {
  withRoad(state, [&](Layer4Road& road) {
    for (uint32_t index = 1; index <= kReplayed; ++index)
      if (!road.makeGroup(index + 1, kReplayedGroupSize) || road.service(cairn::CAIRN_CREATE, index, index + 1) != 0)
        return state.SkipWithError("a service or its group is refused");
    const auto allActive = [&] {
      for (uint32_t index = 1; index <= kReplayed; ++index) {
        const strata::VirtServiceTableStruct* vs = road.corral->virtualServices->entities.findEntity(uint16_t(index));
        if (!vs || !(vs->flags & strata::kEntityActive)) return false;
      }
      return true;
    };
    for (auto _ : state) {
      road.agent.kill();
      if (!Layer4Road::await([&] { return !road.corral->registeredWithHal(); }))
        return state.SkipWithError("the agent's end is not seen");
      const size_t from = road.agent.requests.size();
      const auto start = Clock::now();
      road.agent.start();
      const bool replayed = Layer4Road::await([&] {
        return road.got(SgAdd::kNumber, from) == kReplayed && road.got(VsAdd::kNumber, from) == kReplayed &&
               allActive();
      });
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      if (!replayed) return state.SkipWithError("the replay did not reach the agent");
    }
  });
}

// The replay's signals as bare round trips, a millisecond apart.
void BM_BareReplayTrips(benchmark::State& state) {
  bench::in_layer_kernel([&] {
    const ose::PROCESS echo = bench::spawnEcho(kBare);
    for (auto _ : state) {
      const auto start = Clock::now();
      for (uint32_t i = 0; i < kReplayed; ++i) {
        bench::roundTrips(echo, kBare, VsAdd::kSize, 1);
        bench::roundTrips(echo, kBare, SgAdd::size(kReplayedGroupSize), 1);
        ose::delay(1);
      }
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
  });
}

void add(const char* name, void (*run)(benchmark::State&), int iterations, benchmark::TimeUnit unit) {
  benchmark::RegisterBenchmark(name, run)
      ->Iterations(iterations)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true)
      ->UseManualTime()
      ->Unit(unit);
}

const bool registered = [] {
  add("BM_ServiceCreate", BM_ServiceCreate, 200, benchmark::kMicrosecond);
  add("BM_BareCreateTrips", BM_BareCreateTrips, 200, benchmark::kMicrosecond);
  add("BM_HalReplay", BM_HalReplay, 3, benchmark::kMillisecond);
  add("BM_BareReplayTrips", BM_BareReplayTrips, 3, benchmark::kMillisecond);
  bench::report_ratio("a service's create against the bare round trips of its road", "BM_ServiceCreate",
                      "BM_BareCreateTrips");
  bench::report_ratio("a replay of 100 services against their bare round trips at its pace", "BM_HalReplay",
                      "BM_BareReplayTrips");
  return true;
}();

}  // namespace
