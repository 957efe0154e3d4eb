// A control-point broadcast flooded in software on a VLAN of n forwarding
// member ports: the VLAN module walks the port table, rewrites the source
// and ARP sender address, tags and sends each copy to the driver (a fake
// that takes the frame at once). Its bare baseline, in the same run, builds
// n frames of the same length and hands them to the same driver call.
// Copies per second for n = 4, 16 and 64.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "hal/agent/anvil_np.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/testing/aso_testing.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "utils/module_reset.h"

namespace {

namespace npdd = hw::np4gs3;
using hw::np4gs3::FakeNpdd;

constexpr uint32_t kVlan = 0x50000010, kRealm = 3, kPortsPerBlade = 48;
constexpr uint32_t kRoom = 40, kCopyBytes = 60;  // a tagged ARP request, padded

// A Vorn device that never starts.
class IdleNp : public hal::NP_Vorn {
 public:
  using NP_Vorn::NP_Vorn;
  void devInit() override {}
  void devCleanup() override {}
};
using Agent = hal::AnvilNP_Board<IdleNp>;

// The agent's VLAN 10 of n forwarding, tagged member ports, realm 3 known.
std::unique_ptr<Agent> vlan_of(uint32_t n) {
  auto agent =
      std::make_unique<Agent>(2, hal::agent_plat_type_t::Vorn, hal::anvil_plat_config_s{}, 4, "/pci.0/np4gs3.0");
  hal::aso_object_key_t key;
  hal::setKey(key, kVlan, 0);
  hal::SvcMod_ASO_Vlan_Object* vlan = agent->vlan.vlanTable.add(key);
  agent->vlan.vlanTable.setVlanId(*vlan, 10);
  for (uint32_t i = 0; i < n; ++i) {
    hal::IfIndexTableEntry& port = *agent->eth.ifIndexTableAdd(0x80000001 + i);
    port.ifHandle = 0x9000 + i;
    port.targetBlade = uint16_t(2 + i / kPortsPerBlade);
    port.targetPort = i % kPortsPerBlade;
    port.routerMac.addr[0] = 0x0A;
    port.routerMac.addr[5] = uint8_t(i);
    vlan->setMember(port.targetBlade, port.targetPort, 1);
    vlan->setForwarding(port.targetBlade, port.targetPort, 1);
  }
  agent->vipr.m_realms[kRealm] = std::make_unique<hal::SvcMod_VIPR_RealmInfo>(kRealm, agent.get());
  return agent;
}

// A broadcast ARP request on the VLAN, as the IP layer sends it.
ose::SIGNAL* broadcast() {
  constexpr uint32_t kArp = 28, size = 52 + kRoom + kArp;
  ose::SIGNAL* sig = ose::alloc(size, 3328);
  auto* s = reinterpret_cast<uint8_t*>(sig);
  std::memset(s + 4, 0, size - 4);
  ose::put32(s, 8, kVlan);
  s[24] = kRealm;
  s[26] = 14;
  s[36] = kRoom;
  ose::put32(s, 48, kRoom + kArp);
  std::memset(s + 52, 0xFF, 6);
  ose::put16(s, 52 + 12, 0x0806);
  ose::put16(s, 52 + kRoom + 6, 1);
  return sig;
}

// The bare copies: n frames of the flood's length built and handed over.
void bare_copies(uint32_t n, const uint8_t* frame) {
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* rbuf = hal::np_ss_get_Rbuf(kCopyBytes);
    std::memcpy(npdd::np_rbuf_payload(rbuf), frame, kCopyBytes);
    ose::put32(rbuf, npdd::np_rbuf::kLength, kCopyBytes);
    uint8_t itf[12] = {};
    ose::put32(itf, 0, 0x9000 + i);
    if (npdd::np_ts_sndData_raw_itf(rbuf, itf) != 0) hal::np_ss_ret_Rbuf(rbuf);
  }
}

void flood(benchmark::State& state, uint32_t n, bool bare) {
  ose::KernelConfig config;
  config.name = "bench";
  config.arena_bytes = 256u << 20;
  ose::run(config, "bench", [&] {
    utils::reset_module_state();
    loadmod::reset_module_state();
    FakeNpdd fake;
    fake.recording = false;
    hal::testing::AsoProcess agentProcess(fake);
    agentProcess.act([&] {
      std::unique_ptr<Agent> agent = vlan_of(n);
      ose::SIGNAL* sig = broadcast();
      uint8_t frame[kCopyBytes] = {};
      for (auto _ : state) {
        if (bare)
          bare_copies(n, frame);
        else
          agent->vlan.sendVlanL2Packet(sig);
      }
      ose::free_buf(&sig);
      agent.reset();
    });
    state.counters["copies"] = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
  });
}

const bool kRegistered = [] {
  for (uint32_t n : {4u, 16u, 64u}) {
    const std::string module = "VlanFlood/" + std::to_string(n), bare = "VlanFloodBare/" + std::to_string(n);
    for (const bool isBare : {false, true}) {
      auto* b = benchmark::RegisterBenchmark((isBare ? bare : module).c_str(),
                                             [n, isBare](benchmark::State& s) { flood(s, n, isBare); });
      b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
      b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
      b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
    }
    bench::report_ratio("a broadcast flooded to " + std::to_string(n) + " ports, the module over the bare copies",
                        module, bare);
  }
  return true;
}();

}  // namespace
