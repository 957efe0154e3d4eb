// The packet path of the protocol layers in one module: 1500-byte frames
// from a bottom layer (a port) through a middle layer (a LAG, the base
// l_rxDnlinkPdu) to a top layer (an IP layer) that frees them, beside a bare
// send and receive of signals of the same size between two processes, in
// the same run. Each iteration is a batch of frames sent back to back (16,
// or 1000: a flood, whose queue every receive searches for control signals
// first); a frame makes two hops, each with its allocation or forwarding,
// send, dispatch, checks and, at the top, free.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "bench_main.h"
#include "layer_kernel.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/lcm.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace {

using strata::Layer;
using strata::LayerDescr;
using strata::LayerIf;

constexpr ose::SIGSELECT kStep = 0x7E10, kBatchDone = 0x7E11, kBare = 0x7E12;
constexpr uint16_t kPayload = 1500, kRoom = 40;  // a 1600-byte packet signal
constexpr ose::OSBUFSIZE kSignalBytes = 1600;

// A layer of the benchmark: interfaces on demand; steps run in its process;
// as the top layer it frees what comes up and tells the driver of each
// batch.
class BenchLayer : public Layer {
 public:
  using Layer::Layer;

  std::unique_ptr<LayerIf> l_newIf(strata::LayerIfId id) override {
    return std::make_unique<LayerIf>(*this, strata::dirOf(id), strata::idOf(id));
  }
  bool l_rxSig(ose::SIGNAL** sig, ose::PROCESS sender) override {
    if (ose::get32(*sig, 0) != kStep) return Layer::l_rxSig(sig, sender);
    ose::free_buf(sig);
    step();
    return true;
  }
  bool l_rxDnlinkPdu(LayerIf* lif, ose::SIGNAL** pdu) override {
    if (!driver) return Layer::l_rxDnlinkPdu(lif, pdu);
    ose::free_buf(pdu);
    if (++received == batch) {
      received = 0;
      bench::send_new(kBatchDone, driver);
    }
    return true;
  }

  std::function<void()> step;
  ose::PROCESS driver = 0;  // set in the top layer
  int batch = 0, received = 0;
};

// A layer of `type` and `instance` in a process of its own.
struct LayerProcess {
  LayerProcess(const char* name, strata::LayerType type, uint16_t instance) {
    pid = ose::create_process(
        ose::OS_PRI_PROC, name,
        [this, type, instance] {
          BenchLayer self(LayerDescr::ld_find(type), instance, 0, 0);
          layer = &self;
          self.l_main();
        },
        0, 16, 0, 0, nullptr, 0, 0);
    ose::start(pid);
  }
  // Runs `what` in the layer's process.
  void act(std::function<void()> what) {
    layer->step = std::move(what);
    bench::send_new(kStep, pid);
  }
  ose::PROCESS pid = 0;
  BenchLayer* layer = nullptr;
};

void BM_LayerTwoHops(benchmark::State& state, int frames) {
  bench::in_layer_kernel([&] {
    LayerProcess port("eth.1", strata::kEth, 0x101), lag("lag.3", strata::kLag, 3), ip("ip.0", strata::kIp, 0);
    ose::delay(50);
    lag.act([&] { lag.layer->l_stack(strata::kEth, 0x101, false, false, nullptr, nullptr); });
    ip.act([&] { ip.layer->l_stack(strata::kLag, 3, false, false, nullptr, nullptr); });
    ose::delay(50);
    ip.layer->driver = ose::current_process();
    ip.layer->batch = frames;
    LayerIf* up = port.layer->l_uplinks().begin()->second.get();
    if (ip.layer->l_dnlinks().begin()->second->lif_getState() != strata::kUp) {
      state.SkipWithError("the layers are not up");
      return;
    }
    const auto batch = [up, frames] {
      for (int i = 0; i < frames; ++i) {
        ose::SIGNAL* pdu = up->lif_allocPdu(kPayload, kRoom);
        if (!up->lif_txPdu(&pdu)) ose::free_buf(&pdu);
      }
    };
    for (auto _ : state) {
      port.act(batch);
      bench::take(kBatchDone);
    }
    state.SetItemsProcessed(state.iterations() * frames);
  });
}
BENCHMARK_CAPTURE(BM_LayerTwoHops, 16, 16)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LayerTwoHops, 1000, 1000)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareSendReceive(benchmark::State& state, int frames) {
  bench::in_layer_kernel([&] {
    const ose::PROCESS driver = ose::current_process();
    ose::PROCESS sink = ose::create_process(
        ose::OS_PRI_PROC, "sink",
        [driver, frames] {
          const ose::SIGSELECT bare[] = {1, kBare};
          for (int n = 1;; ++n) {
            ose::SIGNAL* sig = ose::receive(bare);
            ose::free_buf(&sig);
            if (n % frames == 0) bench::send_new(kBatchDone, driver);
          }
        },
        0, 16, 0, 0, nullptr, 0, 0);
    ose::start(sink);
    for (auto _ : state) {
      for (int i = 0; i < frames; ++i) {
        ose::SIGNAL* sig = ose::alloc(kSignalBytes, kBare);
        ose::send(&sig, sink);
      }
      bench::take(kBatchDone);
    }
    state.SetItemsProcessed(state.iterations() * frames);
  });
}
BENCHMARK_CAPTURE(BM_BareSendReceive, 16, 16)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_BareSendReceive, 1000, 1000)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  for (const char* batch : {"16", "1000"})
    bench::report_ratio(std::string("a frame's two layer hops against a bare send and receive, batches of ") + batch,
                        std::string("BM_LayerTwoHops/") + batch, std::string("BM_BareSendReceive/") + batch);
  bench::report_ratio("a frame's two layer hops in batches of 1000 against batches of 16, per frame",
                      "BM_LayerTwoHops/1000", "BM_LayerTwoHops/16", 16.0 / 1000);
  return true;
}();

}  // namespace
