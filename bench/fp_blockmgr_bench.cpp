// The fast path's block manager at steady state: an allocBuf/freeBuf pair on
// a guaranteed block that already has buffers in use, beside a bare
// intrusive free list's pop and push of the same buffer size.

#include <benchmark/benchmark.h>

#include <vector>

#include "appmgr/memory_service.h"
#include "bench_main.h"
#include "duza/fastpath/block_mgr.h"
#include "ose/ose.h"
#include "runtime_fixture.h"

namespace {

constexpr uint32_t kBufBytes = 256;
constexpr uint32_t kBufsPerBlock = 64;
constexpr uint32_t kHeldBufs = kBufsPerBlock / 2;  // the block is partly used

// Runs `body` in a module of a card whose memory service hands out the
// manager's regions.
template <class F>
void with_memory_service(F body) {
  loadmod::test::in_module(
      [&] {
        appmgr::RegionTable regions;
        const ose::PROCESS service = appmgr::start_memory_service(regions);
        const ose::PROCESS cleanup = appmgr::start_memory_cleanup(regions);
        body();
        ose::kill_proc(cleanup);
        ose::kill_proc(service);
      },
      true);
}

void BM_FpBlockMgrAllocFreePair(benchmark::State& state) {
  with_memory_service([&] {
    duza::BlockMgr mgr;
    mgr.initialize(kBufBytes, kBufsPerBlock, "bench_blk", false, true, nullptr);
    mgr.setCapacity(1, 1);
    std::vector<void*> held;
    for (uint32_t i = 0; i < kHeldBufs; ++i) held.push_back(mgr.allocBuf());
    if (held.back() == nullptr) {
      state.SkipWithError("the memory service gave no block");
      return;
    }
    for (auto _ : state) {
      void* buf = mgr.allocBuf();
      benchmark::DoNotOptimize(buf);
      mgr.freeBuf(buf);
    }
    for (void* buf : held) mgr.freeBuf(buf);
  });
}
BENCHMARK(BM_FpBlockMgrAllocFreePair)->Repetitions(9)->ReportAggregatesOnly(true);

// The baseline: buffers chained through their first word, popped from and
// pushed back on the head, behind calls as the manager's are (its code lies
// in another unit), so that neither side is folded away.
struct BareBuf {
  BareBuf* next;
  unsigned char payload[kBufBytes - sizeof(void*)];  // the rest of the buffer past its link
};

struct BareFreeList {
  BareBuf* head = nullptr;
  uint32_t inUse = 0;
};

[[gnu::noinline]] BareBuf* bare_pop(BareFreeList& list) {
  BareBuf* buf = list.head;
  if (buf == nullptr) return nullptr;
  list.head = buf->next;
  buf->next = nullptr;
  ++list.inUse;
  return buf;
}

[[gnu::noinline]] void bare_push(BareFreeList& list, BareBuf* buf) {
  buf->next = list.head;
  list.head = buf;
  --list.inUse;
}

void BM_BareFreeListPopPush(benchmark::State& state) {
  std::vector<BareBuf> bufs(kBufsPerBlock);
  BareFreeList list;
  for (auto it = bufs.rbegin(); it != bufs.rend(); ++it) {
    it->next = list.head;
    list.head = &*it;
  }
  for (uint32_t i = 0; i < kHeldBufs; ++i) bare_pop(list);
  for (auto _ : state) {
    BareBuf* buf = bare_pop(list);
    benchmark::DoNotOptimize(buf);
    bare_push(list, buf);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareFreeListPopPush)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a block manager's allocBuf/freeBuf pair against a bare free list's pop and push",
                      "BM_FpBlockMgrAllocFreePair", "BM_BareFreeListPopPush");
  return true;
}();

}  // namespace
