// The IP address database of the virtual-services layer: one check of a
// virtual service's address (half of them) or of a 16-address range (the
// other half) among 1,000, 10,000 and 100,000 records of four vRouters, by
// the database's index, beside the walk over every record in key order
// that the checks are defined as, over the same records and questions.
// The index's cost stays flat as the records grow; the walk's grows with
// them. Then a host's real services found by their host's name, as a host
// made or changed after them finds them, in the module's database of a
// hundred vSwitches of 1,000 real services on 1,000 hosts: the walk over the
// vSwitch's real services, beside one record found by its key.

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "strata/corral/addr_walk.h"
#include "strata/corral/corral_ipaddr_db.h"
#include "strata/corral/corral_types.h"

namespace {

using strata::corralIpAddrMgmtStruct;

const char* const kVrouters[] = {"vs1:default", "vs2:default", "vs3:default", "system:shared"};

struct Question {
  corralIpAddrMgmtStruct asker;
};

struct Set {
  strata::CorralIpAddressDb db;
  strata::test::AddrWalk walk;
  std::vector<Question> questions;
};

// `n` records spread over 10.0.0.0/8: virtual services, hosts, real
// services, static NAT and proxy-IP ranges; and 4096 questions.
const Set& set(size_t n) {
  static std::map<size_t, Set> sets;
  Set& s = sets[n];
  if (!s.questions.empty()) return s;
  std::mt19937 random{uint32_t(n)};
  auto address = [&] { return 0x0A000000u | (uint32_t(random()) & 0xFFFFFF); };
  auto record = [&](uint16_t index) {
    static const uint8_t kinds[] = {strata::kCorralVirtualService, strata::kCorralVirtualService,
                                    strata::kCorralHost,           strata::kCorralRealService,
                                    strata::kCorralStaticNat,      strata::kCorralProxyIpPool};
    corralIpAddrMgmtStruct r;
    r.subscriber = uint8_t(random() % 250);
    r.kind = kinds[random() % 6];
    r.index = index;
    r.vrouter = kVrouters[random() % 4];
    if (r.kind == strata::kCorralStaticNat || r.kind == strata::kCorralProxyIpPool) {
      const uint32_t lower = address();
      r.ranges = {{lower, lower + uint32_t(random() % 16), 0}};
    } else {
      r.address = address();
      r.port = uint16_t(80 + random() % 4);
      r.protocol = 1;
    }
    return r;
  };
  for (size_t i = 0; i < n; ++i) {
    const corralIpAddrMgmtStruct r = record(uint16_t(i));
    strata::test::AddrWalk::addTo(s.db, r);
    s.walk.add(r);
  }
  for (int i = 0; i < 4096; ++i) {
    corralIpAddrMgmtStruct q = record(uint16_t(0xFFFF));
    q.kind = i % 2 ? strata::kCorralVirtualService : strata::kCorralProxyIpPool;
    q.ranges.clear();
    if (q.kind == strata::kCorralProxyIpPool) q.ranges = {{q.address, q.address + 15, 0}};
    s.questions.push_back({q});
  }
  return s;
}

template <class Checks>
bool ask(const Checks& checks, const corralIpAddrMgmtStruct& q) {
  uint8_t kind = 0;
  const char* vrouter = q.vrouter->c_str();
  if (!q.ranges.empty())
    return checks.ipAddressRangeInUse(q.subscriber, q.index, q.kind, q.ranges.data(), q.rangeCount(), vrouter, &kind);
  return checks.ipAddressInUse(q.subscriber, q.index, q.address, q.kind, q.port, vrouter, q.protocol, &kind);
}

// Asks the questions in turn of the database (&Set::db) or of the walk
// (&Set::walk).
template <auto kChecks>
void BM_Ask(benchmark::State& state, size_t n) {
  const Set& s = set(n);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ask(s.*kChecks, s.questions[i].asker));
    i = (i + 1) & 4095;
  }
}

// A hundred vSwitches of 1,000 real services, each on a host of its own.
const strata::CorralIpAddressDb& hundredVSwitches() {
  static const strata::CorralIpAddressDb db = [] {
    strata::CorralIpAddressDb made;
    for (uint8_t vSwitch = 1; vSwitch <= 100; ++vSwitch)
      for (uint16_t index = 1; index <= 1000; ++index)
        made.addToIpAddressDatabase(vSwitch, strata::kCorralRealService, index, 0x0A000000u | index, 80, 1,
                                    "vs:default", {}, ("h" + std::to_string(index)).c_str());
    return made;
  }();
  return db;
}

// The real services of host h<n> of vSwitch 50, by the walk (`byName`) or
// the one record by its key.
template <bool byName>
void BM_HostsRealServices(benchmark::State& state) {
  const strata::CorralIpAddressDb& db = hundredVSwitches();
  std::vector<std::string> hosts;
  for (int i = 1; i <= 1000; ++i) hosts.push_back("h" + std::to_string(i));
  size_t i = 0;
  for (auto _ : state) {
    if constexpr (byName) {
      for (const corralIpAddrMgmtStruct* rs = nullptr;
           (rs = db.getNextIpAddressDbEntryFromHostName(rs, 50, strata::kCorralRealService, hosts[i].c_str()));)
        benchmark::DoNotOptimize(rs);
    } else {
      benchmark::DoNotOptimize(db.getIpAddressDbEntry(50, strata::kCorralRealService, uint16_t(i + 1)));
    }
    i = (i + 1) % hosts.size();
  }
}

const bool registered = [] {
  for (size_t n : {1000, 10000, 100000}) {
    const std::string check = "BM_Check" + std::to_string(n), walk = "BM_Walk" + std::to_string(n);
    benchmark::RegisterBenchmark(check.c_str(), BM_Ask<&Set::db>, n)->Repetitions(5)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(walk.c_str(), BM_Ask<&Set::walk>, n)->Repetitions(5)->ReportAggregatesOnly(true);
    bench::report_ratio("the walk over " + std::to_string(n) + " records against a check", walk, check);
  }
  bench::report_ratio("a check among 100000 records against one among 1000", "BM_Check100000", "BM_Check1000");
  benchmark::RegisterBenchmark("BM_HostsRealServicesByName", BM_HostsRealServices<true>)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_RealServiceByKey", BM_HostsRealServices<false>)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  bench::report_ratio("a host's real services by its name against one record by its key", "BM_HostsRealServicesByName",
                      "BM_RealServiceByKey");
  return true;
}();

}  // namespace
