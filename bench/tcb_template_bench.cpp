// A TCB template asked for and answered through the control point's
// template manager on the slice's model (the request 0x807, the 32
// AccessTcb writes of the default row, the answer 0x835 after the last of
// their returns), beside the bare way: the same 32 commands sent back to
// back on the same VI and their returns taken.
//
// The template goes back between the requests outside the timing (its 32
// reset writes drained), so the pool never runs dry.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "bench_main.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr_bm.h"
#include "duza/system/c14m/tcbMgr.h"
#include "duza/system/c14vi.h"
#include "duza/system/c14viprov.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "hw/api/c14_commands.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

namespace {

using duza::c14m::TcbMgr;

constexpr uint32_t kVinum = 1;
constexpr uint8_t kVSwitch = 1;
constexpr uint32_t kRingRecords = 64;

class BenchVi : public duza::C14Vi {
 public:
  using C14Vi::C14Vi;
};

// Runs `body` with a VI loaded on the model as the provider loads one, VI
// kVinum of vSwitch kVSwitch owned by the bench's process.
template <class F>
void with_vi(F body) {
  char dir[] = "/tmp/tcb-template-bench-XXXXXX";
  std::string root = mkdtemp(dir);
  std::filesystem::create_directories(root + "/ftl0");
  ose::KernelConfig config;
  config.root = root;
  config.virtual_clock = true;
  ose::run(config, "bench", [&] {
    hw::c14::C14Model* model = hw::c14::c14_create({9, 2, 1 << 16});
    duza::C14Sys::attach(model);
    const size_t regionBytes = 4096 + 64 * kRingRecords;
    auto* region = static_cast<uint8_t*>(ose::arena::alloc_pages(regionBytes));
    std::memset(region, 0, regionBytes);
    auto* vi = new BenchVi(new (region) duza::C14ViRecord{});
    uint8_t* ring = region + 4096;
    uint8_t* regs = hw::c14::c14_map(model, hw::c14::kCmpVi + 32 * kVinum, 32);
    ose::put32(regs, 0, 6u << 20 | 1u << 9 | 5);
    ose::put32(regs, 24, ose::toWord32(ring));
    ose::put32(regs, 28, ose::toWord32(&vi->respFill));
    duza::Address window = hw::c14::kViWindows + hw::c14::kViWindowBytes * kVinum;
    vi->providerLoad(5, kVinum, hw::c14::c14_map(duza::C14Sys::model(), uint32_t(window), 4096), window, ring,
                     kRingRecords, 0, 1);
    duza::C14ViPVi& entry = duza::C14ViProv::s_vis[kVinum];
    entry = {};
    entry.open = true;
    entry.subscriber = kVSwitch;
    entry.owner = ose::current_process();
    body(vi);
    entry = {};
    delete vi;
    ose::arena::free_pages(region, regionBytes);
    duza::C14Sys::attach(nullptr);
    hw::c14::c14_destroy(model);
  });
  std::filesystem::remove_all(root);
}

// Takes the VI's returns until `done` holds.
template <class Done>
void serve(duza::C14Vi* vi, Done done) {
  while (!done()) vi->respCall();
}

// A request or release as the dispatcher hands it over: sent by the bench's
// process to itself.
ose::SIGNAL* request(ose::SIGSELECT number, uint32_t word2, uint32_t word3, uint32_t word4) {
  ose::SIGNAL* sig = ose::alloc(duza::c14m::kTcbTemplateRequestBytes, number);
  ose::put32(sig, 4, 1);
  ose::put32(sig, 8, word2);
  ose::put32(sig, 12, word3);
  ose::put32(sig, 16, word4);
  ose::send(&sig, ose::current_process());
  const ose::SIGSELECT sel[] = {1, number};
  return ose::receive(sel);
}

void BM_TcbTemplateAllocThroughTheManager(benchmark::State& state) {
  with_vi([&](duza::C14Vi* vi) {
    auto bm = std::make_unique<duza::c14m::BmTable>();
    TcbMgr& mgr = *bm->tcbMgr;
    mgr.phaseTransition(duza::c14m::C14MGR_PRE_PHASE_1);
    mgr.init(bm.get(), vi);
    mgr.setNoProvisioned(TcbMgr::kTemplates, 0x300FF00000, 0xFF000);
    bm->setSubProvisioned(kVSwitch, true);
    mgr.subCreate(kVSwitch);
    const ose::SIGSELECT replySel[] = {1, duza::c14m::kTcbTemplateAllocReply};
    bool failed = false;
    for (auto _ : state) {
      const uint32_t before = vi->respsReceived;
      ose::SIGNAL* ask = request(duza::c14m::kTcbTemplateAlloc, 2, kVinum, 0);
      mgr.alloc_(ask);
      ose::free_buf(&ask);
      // The answer goes out with the last write's return.
      serve(vi, [&] { return vi->respsReceived - before == duza::Tcb::kWords / 2; });
      ose::SIGNAL* reply = ose::receive_w_tmo(0, replySel);
      state.PauseTiming();
      if (reply == nullptr) {
        failed = true;
        state.ResumeTiming();
        break;
      }
      const uint32_t status = ose::get32(reply, 8), handle = ose::get32(reply, 16);
      ose::free_buf(&reply);
      if (status != duza::c14m::VIPROVIDER_SUCCESS) failed = true;
      ose::SIGNAL* release = request(duza::c14m::kTcbTemplateFree, 2, handle, kVinum);
      mgr.free_(release);
      ose::free_buf(&release);
      serve(vi, [&] { return vi->respQueueEmpty() && vi->msgsSent == vi->respsReceived; });
      state.ResumeTiming();
    }
    if (failed) state.SkipWithError("a request was refused");
  });
}
BENCHMARK(BM_TcbTemplateAllocThroughTheManager)->Repetitions(9)->ReportAggregatesOnly(true);

void released(duza::C14Vi* vi, void* user, duza::C14RespWrap* resp, void*) {
  ++*static_cast<uint32_t*>(user);
  vi->respDestroy(resp);
}

void BM_Bare32AccessTcbRoundTrips(benchmark::State& state) {
  with_vi([&](duza::C14Vi* vi) {
    const duza::Tcb image = duza::c14m::tcbDefaults();
    uint32_t answered = 0;
    for (auto _ : state) {
      answered = 0;
      for (uint32_t i = 0; i < duza::Tcb::kWords / 2; ++i) {
        const auto cmd = duza::c14AccessTcb(duza::C14ChipNum::TTE, 2 * i, 0xFF000, ~0u, ~0u, image.word(2 * i),
                                            image.word(2 * i + 1));
        vi->cmdSendGuts(cmd.bytes, duza::AccessTcbCmd::kBytes, released, &answered, nullptr, 0, 0, nullptr);
      }
      serve(vi, [&] { return answered == duza::Tcb::kWords / 2; });
      // The pause the manager's side gives its template back in costs
      // the same here.
      state.PauseTiming();
      state.ResumeTiming();
    }
  });
}
BENCHMARK(BM_Bare32AccessTcbRoundTrips)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a template asked for and answered through the manager against its 32 bare writes",
                      "BM_TcbTemplateAllocThroughTheManager", "BM_Bare32AccessTcbRoundTrips");
  return true;
}();

}  // namespace
