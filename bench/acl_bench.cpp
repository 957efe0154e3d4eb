// The IP layer's access lists, each beside a bare baseline in the same run:
// - the management port's software filter per packet, against a list of 1,
//   16, 64 or 256 rules with the packet matching the last rule or none,
//   beside a bare scan of as many address ranges;
// - a rule added to a list of 255 that no interface carries, beside a bare
//   insert into an ordered map of 255 rules;
// - a rule inserted at index 1 of a list of 255 bound inbound to two data
//   interfaces, the fake agent answering at once, until the download closes
//   (the agent's downloads resumed), with the requests and batches it took,
//   beside as many bare request round trips to a process, ten outstanding.
// The layer is vRouter 5 with the engines' factory over the IP layers 6 and
// 7 and the management port "ethMgmt.1", on a virtual clock so that the
// poll that ends a download takes no time; the steps run in its process.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "bench_main.h"
#include "hal/agent/hal_signals.h"
#include "hal/api/fake_hal_agent.h"
#include "layer_kernel.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_acl.h"
#include "strata/vipr/vipr_acl_tables.h"
#include "strata/vipr/vipr_dnlink.h"
#include "strata/vipr/vipr_engines.h"
#include "vipr_layer.h"

namespace {

using strata::PduSig;
using Clock = std::chrono::steady_clock;

constexpr ose::SIGSELECT kResumed = 0x7E20, kBare = 0x7E21;
constexpr uint16_t kIpLength = 64, kRoom = 14;
// The list of the download benchmark holds the rules 2 to 256. Between the
// suspension and the resume, the insert at 1 takes the 255 rules and the
// implicit one out of each binding and adds the new rule with them again,
// ten requests outstanding; each rule added reads its new counter once, a
// request of its own.
constexpr uint32_t kListed = 255;
constexpr int kBindings = 2;
constexpr int kBatched = kBindings * ((kListed + 1) + (kListed + 2));
constexpr int kSingle = kBindings * (kListed + 2) + 2;
constexpr int kOutstanding = strata::Acl::kBatch;
constexpr uint32_t kMgmtPort = 0x71000000;

// The host every rule `index` of the benchmarks names: 10.0.<index / 256>.
// <index % 256>, so that no rule overlaps another.
uint32_t hostOf(uint32_t index) { return 0x0A000000 | index; }
std::string textOf(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

cairn::cairn_NamedIndex_t nameOf(const char* list) {
  return cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, list);
}

// The row of rule `index` of `list`, permitting everything to its host.
std::unique_ptr<strata::ip_acl_rule_cfgTable> ruleRow(strata::Vipr& layer, const char* list, uint32_t index) {
  auto row = std::make_unique<strata::ip_acl_rule_cfgTable>(layer, cairn::OWNER, cairn::kDefaultSubRealm);
  row->set_IpAclName(nameOf(list));
  row->set_IpAclRuleIndex(index);
  row->set_IpAclRuleAction(2);
  row->set_IpAclRuleDstAddrs(textOf(hostOf(index)));
  return row;
}

// An IPv4 packet of a packet signal from 10.9.0.2 to `dst`.
ose::SIGNAL* packetTo(uint32_t dst) {
  constexpr ose::OSBUFSIZE size = PduSig::kOverhead + kRoom + kIpLength;
  ose::SIGNAL* pdu = ose::alloc(size, PduSig::kNumber);
  uint8_t* b = reinterpret_cast<uint8_t*>(pdu);
  std::memset(b + 4, 0, size - 4);
  ose::put32(pdu, PduSig::kFlags, PduSig::kIpFrame);
  ose::put8(pdu, PduSig::kRoom, kRoom);
  ose::put32(pdu, PduSig::kEnd, kRoom + kIpLength);
  uint8_t* ip = b + PduSig::kData + kRoom;
  ip[0] = 0x45;
  ose::put16(ip, 2, kIpLength);
  ip[8] = 64;
  ip[9] = 17;
  ose::put32(ip, 12, 0x0A090002);
  ose::put32(ip, 16, dst);
  ose::put32(pdu, PduSig::kData + kRoom + kIpLength, PduSig::kGuard);
  return pdu;
}

// The layer of vRouter 5 over "ip.6", "ip.7" and "ethMgmt.1", with the
// fake agent answering at once; the driver is the caller.
struct AclRouter {
  explicit AclRouter(const std::string& root) : driver(ose::current_process()) {
    // The platform's process, which the layer asks for the board.
    static appmgr::Profile profile = *appmgr::parse_profile(appmgr::default_profile_text(), nullptr);
    appmgr::start_platproc(profile, *profile.card(0), root);
    strata::viprInstallShare(&strata::viprEngineFactory());
    tellResumes();
    agent.start();
    ose::delay(5);
    for (const char* lower : {"ip.6", "ip.7", "ethMgmt.1"}) bench::spawnLower(lower);
    vipr = std::make_unique<bench::ViprProcess>(5);
    ose::delay(50);
    act([this] {
      for (uint16_t lower : {6, 7}) layer().l_stack(strata::kIp, lower, false, false, nullptr, nullptr);
      // The management port of slot 1.
      strata::LayerIfIndex hi = layer().l_ifIndex(), lo{kMgmtPort};
      layer().l_stack(hi, lo, false, false, nullptr, nullptr);
    });
    ose::delay(50);
  }

  // The driver hears of each resume while `resumesTold`, and the number of
  // requests the agent got until then.
  void tellResumes() {
    auto& manage = agent.handlers[hal::HalPolicyManageDownloadReq::kNumber];
    manage.handle = [this, serve = manage.handle](ose::SIGNAL** sig, ose::PROCESS from) {
      const bool resume = ose::get8(*sig, hal::HalPolicyManageDownloadReq::kSuspend) == 0;
      auto outcome = serve(sig, from);
      if (resume && resumesTold) {
        requestsAtResume = agent.requests.size();
        bench::send_new(kResumed, driver);
      }
      return outcome;
    };
  }

  void act(std::function<void()> what) { vipr->act(std::move(what)); }
  bench::BenchVipr& layer() const { return *vipr->layer; }
  strata::AclTblImpl& lists() const { return static_cast<strata::AclTblImpl&>(layer().aclTbl()); }

  // The interface over the lower layer `layerId`, if it is up.
  strata::ViprDnlink* over(uint32_t layerId) const {
    for (auto& [id, lif] : layer().l_dnlinks()) {
      auto& dn = static_cast<strata::ViprDnlink&>(*lif);
      if (dn.lif_remIfIndex().layerId() == layerId && dn.lif_getState() == strata::kUp) return &dn;
    }
    return nullptr;
  }

  // The list `name` with the rules `first` to `last` (in the layer's
  // process).
  strata::Acl& makeList(const char* name, uint32_t first, uint32_t last) {
    lists().addAcl(name, nullptr, true);
    strata::Acl& acl = *lists().getAcl(name);
    for (uint32_t index = first; index <= last; ++index) acl.addRule(*ruleRow(layer(), name, index));
    return acl;
  }
  // Binds `name` inbound to `intf` (in the layer's process).
  uint32_t bind(strata::ViprDnlink& intf, const char* name) {
    strata::ip_if_acl_cfgTable row(layer(), cairn::OWNER, cairn::kDefaultSubRealm);
    row.set_IpIfAclDir(1);
    row.set_IpIfAclName(nameOf(name));
    return intf.vdl_setIfAcl(row, true);
  }

  // Waits, on the virtual clock, until the layer's download has ended.
  bool settle() {
    for (int polls = 0; polls <= int(strata::AclTblImpl::kPollLimit); ++polls) {
      bool running = false;
      act([&] { running = layer().policyDownload().aclDownloading; });
      if (!running) return true;
      ose::delay(strata::AclTblImpl::kPollPeriod);
    }
    return false;
  }

  ose::PROCESS driver;
  hal::test::FakeHalAgent agent;
  bool resumesTold = false;
  size_t requestsAtResume = 0;
  std::unique_ptr<bench::ViprProcess> vipr;
};

// Runs `body` with the router in a fresh kernel on a virtual clock.
void withRouter(benchmark::State& state, const std::function<void(AclRouter&)>& body) {
  char root[] = "/tmp/acl_bench.XXXXXX";
  if (!mkdtemp(root)) {
    state.SkipWithError("no box root");
    return;
  }
  bench::in_layer_kernel(
      [&] {
        AclRouter router(root);
        body(router);
      },
      {{"ipCfg", 0}, {"ipIfAdd", 1}, {"ipIfCfg", 1}, {"ipIfAddr", 2}, {"ipRedirectTraffic", 1}}, root, true);
  std::filesystem::remove_all(root);
}

// ---------------------------------------------------------------------------
// The management port's filter

void BM_AclFilter(benchmark::State& state, uint32_t rules, bool last) {
  withRouter(state, [&](AclRouter& router) {
    router.act([&] {
      strata::ViprDnlink* mgmt = router.over(strata::LayerIfIndex{kMgmtPort}.layerId());
      if (!mgmt) return state.SkipWithError("the management interface is not up");
      router.makeList("mgmt", 1, rules);
      if (router.bind(*mgmt, "mgmt") != 0) return state.SkipWithError("the list is not bound");
      const uint32_t src = 0x0A090002, dst = last ? hostOf(rules) : 0x0A090001;
      ose::SIGNAL* pdu = packetTo(dst);
      // The last rule permits; a packet that none matches is denied.
      if (mgmt->vdl_filterPdu(pdu, src, dst, true) == last) state.SkipWithError("the filter decides otherwise");
      for (auto _ : state) benchmark::DoNotOptimize(mgmt->vdl_filterPdu(pdu, src, dst, true));
      ose::free_buf(&pdu);
    });
  });
}

// The least a filter does: the first of `rules` address ranges that holds
// the destination.
void BM_BareRangeScan(benchmark::State& state, uint32_t rules) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (uint32_t index = 1; index <= rules; ++index) ranges.emplace_back(hostOf(index), hostOf(index));
  uint32_t dst = hostOf(rules);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dst);
    const auto* found = &ranges.front();
    for (const auto& range : ranges)
      if (dst >= range.first && dst <= range.second) {
        found = &range;
        break;
      }
    benchmark::DoNotOptimize(found);
  }
}

// ---------------------------------------------------------------------------
// A rule added to a list of 255

void BM_AclAddRule(benchmark::State& state) {
  withRouter(state, [&](AclRouter& router) {
    router.act([&] {
      strata::Acl& acl = router.makeList("lone", 1, kListed);
      for (auto _ : state) {
        auto row = ruleRow(router.layer(), "lone", kListed + 1);
        const auto start = Clock::now();
        const uint32_t result = acl.addRule(*row);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (result != 0) return state.SkipWithError("the rule is refused");
        acl.delRule(*row);
      }
    });
  });
}

// The same into a bare ordered map of rules' descriptors.
void BM_BareMapInsert(benchmark::State& state) {
  using Descriptor = std::array<uint8_t, strata::AclRuleDescr::kSize>;
  std::map<uint32_t, std::unique_ptr<Descriptor>> rules;
  for (uint32_t index = 1; index <= kListed; ++index) rules.emplace(index, std::make_unique<Descriptor>());
  for (auto _ : state) {
    const auto start = Clock::now();
    rules.emplace(kListed + 1, std::make_unique<Descriptor>());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    rules.erase(kListed + 1);
  }
}

// ---------------------------------------------------------------------------
// An insert at the head of a list on two bindings

void BM_AclInsertOnTwoBindings(benchmark::State& state) {
  withRouter(state, [&](AclRouter& router) {
    strata::Acl* acl = nullptr;
    router.act([&] { acl = &router.makeList("data", 2, kListed + 1); });
    for (uint16_t lower : {6, 7}) {
      uint32_t bound = 1;
      router.act([&] {
        if (strata::ViprDnlink* intf = router.over(strata::makeLayerId(strata::kIp, lower)))
          bound = router.bind(*intf, "data");
      });
      if (bound != strata::Acl::kPending || !router.settle()) return state.SkipWithError("the list is not bound");
    }
    uint64_t requests = 0, batches = 0;
    for (auto _ : state) {
      router.agent.requests.clear();
      const uint64_t batchesBefore = router.layer().batches;
      auto row = ruleRow(router.layer(), "data", 1);
      uint32_t result = 0;
      router.resumesTold = true;
      const auto start = Clock::now();
      router.act([&] { result = acl->addRule(*row); });
      bench::take(kResumed);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      router.resumesTold = false;
      requests += router.requestsAtResume;
      batches += router.layer().batches - batchesBefore;
      if (result != strata::Acl::kPending || !router.settle()) return state.SkipWithError("the insert did not run");
      router.act([&] { result = acl->delRule(*row); });
      if (result != strata::Acl::kPending || !router.settle()) return state.SkipWithError("the deletion did not run");
    }
    state.counters["requests"] = benchmark::Counter(double(requests), benchmark::Counter::kAvgIterations);
    state.counters["batches"] = benchmark::Counter(double(batches), benchmark::Counter::kAvgIterations);
  });
}

// As many request round trips to a process that answers each at once: the
// batched ones ten outstanding, the others one at a time.
void BM_BareRequestRoundTrips(benchmark::State& state) {
  bench::in_layer_kernel([&] {
    const ose::PROCESS echo = bench::spawnEcho(kBare);
    const auto trips = [&](int outstanding) {
      bench::roundTrips(echo, kBare, hal::HalPolicyAddRuleReq::kSize, outstanding);
    };
    for (auto _ : state) {
      for (int sent = 0; sent < kBatched; sent += kOutstanding) trips(std::min(kOutstanding, kBatched - sent));
      for (int sent = 0; sent < kSingle; ++sent) trips(1);
    }
    state.counters["requests"] = kBatched + kSingle;
  });
}

// ---------------------------------------------------------------------------

template <class... Args>
void add(const std::string& name, void (*run)(benchmark::State&, Args...), bool manualTime, Args... args) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), [run, args...](benchmark::State& s) { run(s, args...); });
  b->Repetitions(9)->ReportAggregatesOnly(true);
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
  if (manualTime) b->UseManualTime();
}

const bool kRegistered = [] {
  for (uint32_t rules : {1u, 16u, 64u, 256u}) {
    const std::string n = std::to_string(rules);
    add("BM_AclFilter/last/" + n, BM_AclFilter, false, rules, true);
    add("BM_AclFilter/none/" + n, BM_AclFilter, false, rules, false);
    add("BM_BareRangeScan/" + n, BM_BareRangeScan, false, rules);
    bench::report_ratio("the filter with " + n + " rules, the packet matching the last, against a bare scan",
                        "BM_AclFilter/last/" + n, "BM_BareRangeScan/" + n);
  }
  add("BM_AclAddRule", BM_AclAddRule, true);
  add("BM_BareMapInsert", BM_BareMapInsert, true);
  bench::report_ratio("a rule added to a list of 255 against a bare map insert", "BM_AclAddRule", "BM_BareMapInsert");
  add("BM_AclInsertOnTwoBindings", BM_AclInsertOnTwoBindings, true);
  add("BM_BareRequestRoundTrips", BM_BareRequestRoundTrips, false);
  bench::report_ratio("an insert at the head of a list of 255 on two bindings against its requests' bare round trips",
                      "BM_AclInsertOnTwoBindings", "BM_BareRequestRoundTrips");
  return true;
}();

}  // namespace
