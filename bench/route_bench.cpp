// The IP layer's route lookup with 10, 1,000 and 100,000 active routes and
// random destinations, nanoseconds per lookup: the index by mask value that
// ViprRtTbl::findBestRt answers from (IpRtMaskIndex), beside the walk over
// every route in key order that it replaces (the exact host lookup, then
// the greatest matching mask), over the same routes and destinations.
// Prefixes are /8 to /32 with a default route, as a routing daemon gives
// them; a second set gives a quarter of the routes one of eight
// non-contiguous masks, which the index serves the same way (it costs one
// probe per distinct mask in use).

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "strata/vipr/vipr_route.h"
#include "strata/vipr/vipr_route_index.h"

namespace {

using strata::IpRtKey;
using strata::ltrt;

constexpr uint32_t kHost = 0xFFFFFFFF;

struct Route {
  IpRtKey key;
};

struct Table {
  std::map<IpRtKey, Route, ltrt> routes;
  strata::IpRtMaskIndex<const Route> index;
  std::vector<uint32_t> destinations;  // random, half of them inside a route
};

uint32_t prefixMask(uint32_t length) { return length == 0 ? 0 : ~0u << (32 - length); }

// `n` routes (the default route among them) and 4096 destinations.
const Table& table(size_t n, bool anyMasks) {
  static std::map<std::pair<size_t, bool>, Table> tables;
  Table& t = tables[{n, anyMasks}];
  if (!t.routes.empty()) return t;
  std::mt19937 random(uint32_t(n) * 2 + anyMasks);
  uint32_t odd[8];
  for (uint32_t& m : odd) m = uint32_t(random()) | 0x80000000;
  t.routes[{0, 0}] = {{0, 0}};
  while (t.routes.size() < n) {
    const uint32_t mask = anyMasks && random() % 4 == 0 ? odd[random() % 8] : prefixMask(8 + random() % 25);
    const IpRtKey key{uint32_t(random()) & mask, mask};
    t.routes[key] = {key};
  }
  for (auto& [key, route] : t.routes) t.index.add(key.destination, key.mask, &route);
  std::vector<const Route*> all;
  for (auto& [key, route] : t.routes) all.push_back(&route);
  for (int i = 0; i < 4096; ++i) {
    const Route& near = *all[random() % all.size()];
    t.destinations.push_back(i % 2 ? uint32_t(random()) : near.key.destination | (uint32_t(random()) & ~near.key.mask));
  }
  return t;
}

const Route* walk(const Table& t, uint32_t destination) {
  auto host = t.routes.find({destination, kHost});
  if (host != t.routes.end()) return &host->second;
  const Route* best = nullptr;
  for (auto& [key, route] : t.routes)
    if ((destination & key.mask) == key.destination && (!best || key.mask > best->key.mask)) best = &route;
  return best;
}

template <class Lookup>
void lookups(benchmark::State& state, bool anyMasks, Lookup lookup) {
  const Table& t = table(size_t(state.range(0)), anyMasks);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup(t, t.destinations[i]));
    i = (i + 1) & 4095;
  }
  state.counters["masks"] = double(t.index.masks());
}

void BM_FindBestRt(benchmark::State& state) {
  lookups(state, false, [](const Table& t, uint32_t d) { return t.index.best(d); });
}
void BM_WalkBestRt(benchmark::State& state) { lookups(state, false, walk); }
void BM_FindBestRtAnyMasks(benchmark::State& state) {
  lookups(state, true, [](const Table& t, uint32_t d) { return t.index.best(d); });
}
void BM_WalkBestRtAnyMasks(benchmark::State& state) { lookups(state, true, walk); }

BENCHMARK(BM_FindBestRt)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_WalkBestRt)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FindBestRtAnyMasks)->Arg(1000)->Arg(100000);
BENCHMARK(BM_WalkBestRtAnyMasks)->Arg(1000)->Arg(100000);

}  // namespace
