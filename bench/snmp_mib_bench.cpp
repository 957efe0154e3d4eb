// The SNMP engine's MIB tree: exact and next look-ups in a tree of 100,000
// registrations, beside a std::map keyed by the same identifiers and
// ordered by cmpObjId. The goal: at most 1.5 times the map's time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench_main.h"
#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/mib/mib.h"

namespace {

using cairn::asnObjId;
using cairn::cmpObjId;
using cairn::mibObject;
using cairn::MibTree;

constexpr unsigned kRegistrations = 100000;

struct ByIdentifier {
  bool operator()(const asnObjId& a, const asnObjId& b) const { return cmpObjId(a, b) < 0; }
};

// Registered identifiers: table entries of a private subtree, and the keys
// looked up (every registration once, shuffled).
struct Fixture {
  Fixture() {
    const cairn::snmpGroupProperties* props = &none;
    for (unsigned i = 0; i < kRegistrations; ++i) {
      const unsigned ids[] = {1, 3, 6, 1, 4, 1, 32473, 20 + i / 1000, i % 1000 + 1, 1};
      const asnObjId id(ids, sizeof ids);
      registered.push_back(id);
      tree.Insert(new mibObject(id, nullptr, props, nullptr));
      map.emplace(id, i);
    }
    for (const asnObjId& id : registered) {
      const unsigned ids[] = {id.subId(0), id.subId(1), id.subId(2), id.subId(3), id.subId(4), id.subId(5),
                              id.subId(6), id.subId(7), id.subId(8), id.subId(9), 3,           17};
      instances.emplace_back(ids, sizeof ids);  // a variable inside the entry
    }
    std::mt19937 random(222);
    std::vector<unsigned> order(kRegistrations);
    for (unsigned i = 0; i < kRegistrations; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    this->order = order;
  }
  const cairn::snmpGroupProperties none{};
  MibTree tree;
  std::map<asnObjId, unsigned, ByIdentifier> map;
  std::vector<asnObjId> registered, instances;
  std::vector<unsigned> order;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The MIB's exact look-up of a variable: the registration whose identifier
// begins it.
void BM_MibExact(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    const mibObject* o = f.tree.lookup(f.instances[f.order[i++ % kRegistrations]], 1);
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_MibExact)->Repetitions(9)->ReportAggregatesOnly(true);

// The map's counterpart: the greatest key not after the variable.
void BM_MapExact(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    auto it = f.map.upper_bound(f.instances[f.order[i++ % kRegistrations]]);
    benchmark::DoNotOptimize(--it);
  }
}
BENCHMARK(BM_MapExact)->Repetitions(9)->ReportAggregatesOnly(true);

// The next registration after a variable of a table.
void BM_MibNext(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    const mibObject* o = f.tree.lookup(f.instances[f.order[i++ % kRegistrations]], 0);
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_MibNext)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_MapNext(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = 0;
  for (auto _ : state) {
    auto it = f.map.upper_bound(f.instances[f.order[i++ % kRegistrations]]);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_MapNext)->Repetitions(9)->ReportAggregatesOnly(true);

[[maybe_unused]] const bool ratios =
    (bench::report_ratio("MIB exact look-up against the map (goal: 1.5 at most)", "BM_MibExact", "BM_MapExact"),
     bench::report_ratio("MIB next look-up against the map (goal: 1.5 at most)", "BM_MibNext", "BM_MapNext"), true);

}  // namespace
