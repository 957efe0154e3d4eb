// A vSwitch's policy-memory block asked for and answered through the
// control point's block service on the slice's model (the request 0x88e,
// the DLE memory register written, five zeroing commands, the PR block
// written, each step after the returns of the one before, the answer 0x88f
// after the last), beside the bare way: the same block cut by the bare
// AddressAllocator and the same C14 writes in the same steps on the same
// VI.
//
// The block goes back between the requests outside the timing (the
// register's clear drained), so the pool never runs dry.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_main.h"
#include "c14_model_vi.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/c14m/c14mgr_sblock_service.h"
#include "duza/system/util/address_allocator.h"
#include "hw/api/c14_message.h"
#include "ose/bytes.h"

namespace {

using duza::c14m::SBlockService;

constexpr uint8_t kVSwitch = 5;  // the bench VI's subscriber
constexpr uint32_t kVinum = 1;
constexpr uint32_t kDleBytes = 2u << 20;
// The pool: the DLE memory's upper MiB, four pages; the default block takes
// all of it.
constexpr uint32_t kPoolStart = 1u << 20, kPoolBytes = 1u << 20;

SBlockService::Config config() {
  SBlockService::Config c;
  c.enabled.set(kVSwitch);
  c.maxUnits[kVSwitch] = 4;
  c.regionStart = kPoolStart;
  c.regionBytes = kPoolBytes;
  return c;
}

// Runs `body` on the bench's VI, which the provider's table gives to the
// bench's process as an owner of the vSwitch's VI (the service takes
// requests from those only).
template <class F>
void with_owned_vi(F body) {
  bench::with_vi(
      [&](duza::C14Vi* vi, hw::c14::C14Model*) {
        duza::C14ViPVi& entry = duza::C14ViProv::s_vis[kVinum];
        entry = {};
        entry.open = true;
        entry.subscriber = kVSwitch;
        entry.owner = ose::current_process();
        body(vi);
        entry = {};
      },
      {.dleBytes = kDleBytes});
}

// A request of `bytes` as the forwarding process sends it, received by the
// bench's process as the dispatcher hands it over.
ose::SIGNAL* request(ose::SIGSELECT number, ose::OSBUFSIZE bytes) {
  ose::SIGNAL* sig = ose::alloc(bytes, number);
  for (ose::OSBUFSIZE at = 4; at < bytes; at += 4) ose::put32(sig, at, 0);
  ose::put32(sig, 4, 1);
  ose::put32(sig, 8, kVSwitch);
  ose::send(&sig, ose::current_process());
  const ose::SIGSELECT sel[] = {1, number};
  return ose::receive(sel);
}

// The service's answer `number` once the VI's returns it waits for came.
ose::SIGNAL* answered(SBlockService& table, duza::C14Vi* vi, ose::SIGSELECT number) {
  while (table.waiting()) vi->respCall();
  const ose::SIGSELECT sel[] = {1, number};
  return ose::receive_w_tmo(0, sel);
}

// Frees `answer` and tells whether its status word at `at` is 0.
bool fine(ose::SIGNAL* answer, uint32_t at) {
  if (answer == nullptr) return false;
  const bool ok = ose::get32(answer, at) == 0;
  ose::free_buf(&answer);
  return ok;
}

void BM_SBlockThroughTheService(benchmark::State& state) {
  with_owned_vi([&](duza::C14Vi* vi) {
    SBlockService table(vi, config());
    bool failed = false;
    for (auto _ : state) {
      ose::SIGNAL* ask = request(duza::vi_signals::kAllocSBlock, 24);
      table.serve(&ask);
      const bool allocated = fine(answered(table, vi, duza::vi_signals::kAllocSBlockAnswer), 20);
      state.PauseTiming();
      ose::SIGNAL* release = request(duza::vi_signals::kFreeSBlock, 16);
      table.serve(&release);
      failed = failed || !allocated || !fine(answered(table, vi, duza::vi_signals::kFreeSBlockAnswer), 12);
      state.ResumeTiming();
      if (failed) break;
    }
    if (failed) state.SkipWithError("a request was refused");
  });
}
BENCHMARK(BM_SBlockThroughTheService)->Repetitions(9)->ReportAggregatesOnly(true);

void returned(duza::C14Vi* vi, void* user, duza::C14RespWrap*, void*) {
  ++*static_cast<uint32_t*>(user);
  vi->respRelease();
}

// One step's writes sent back to back, then their returns taken.
void step(duza::C14Vi* vi, uint32_t code, duza::Address address, const uint8_t* data, uint32_t bytes, uint32_t times,
          uint32_t stride) {
  uint32_t back = 0;
  for (uint32_t i = 0; i < times; ++i) {
    uint8_t msg[16];
    duza::memCmd(msg, code, address + i * stride, bytes, 0, false);
    vi->cmdSendGuts(msg, sizeof msg, returned, &back, data, code == duza::C14CmdCode::WRMEMC ? bytes : 0, 0, nullptr);
  }
  while (back != times) vi->respCall();
}

void BM_BareAllocateAndTheSameWrites(benchmark::State& state) {
  with_owned_vi([&](duza::C14Vi* vi) {
    duza::AddressAllocator pool(kPoolStart, kPoolBytes, SBlockService::kUnit, [](duza::duzaOstringstream&) {});
    const duza::Address subscr = SBlockService::kDleMemSubscr + SBlockService::kDleMemSubscrBytes * kVSwitch;
    bool failed = false;
    for (auto _ : state) {
      duza::AddressBlock* block = pool.allocate(SBlockService::kDefaultBytes);
      if (block == nullptr) {
        failed = true;
        break;
      }
      uint8_t reg[SBlockService::kDleMemSubscrBytes] = {};
      ose::put32(reg, 0, SBlockService::memSubscrWord(block->offset, block->length));
      step(vi, duza::C14CmdCode::WRMEMC, subscr, reg, sizeof reg, 1, 0);
      const duza::Address at = duza::SBlockPartition::kPolicyWindow + block->offset;
      step(vi, duza::C14CmdCode::WRMEMZC, at, nullptr, SBlockService::kZeroPieceBytes, SBlockService::kZeroPieces,
           SBlockService::kZeroPieceBytes);
      uint8_t pr[SBlockService::kPrBlockBytes] = {};
      ose::put32(pr, 0, SBlockService::kPrBlockMagic);
      step(vi, duza::C14CmdCode::WRMEMC, at + SBlockService::kPeBlocksBytes, pr, sizeof pr, 1, 0);
      state.PauseTiming();
      pool.free(block);
      uint8_t cleared[SBlockService::kDleMemSubscrBytes] = {};
      step(vi, duza::C14CmdCode::WRMEMC, subscr, cleared, sizeof cleared, 1, 0);
      state.ResumeTiming();
    }
    if (failed) state.SkipWithError("the pool ran dry");
  });
}
BENCHMARK(BM_BareAllocateAndTheSameWrites)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a block asked for and answered through the service against the bare allocation and its writes",
                      "BM_SBlockThroughTheService", "BM_BareAllocateAndTheSameWrites");
  return true;
}();

}  // namespace
