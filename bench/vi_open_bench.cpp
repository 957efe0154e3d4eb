// A forwarding process's VI opened and closed through the control point's
// requests (0x802 answered by 0x833, then 0x804) to helm's C14M on the
// slice's model, against the bare "ose_mms" round trip of a region of the
// same size (created and freed), in one kernel. The open's cost is that
// round trip plus the provider's work: the CMP's register block, the DMA
// registration, the sub-event table.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "appmgr/memory_service.h"
#include "bench_main.h"
#include "board/c14_slice.h"
#include "c14m_stand_in.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/vipa_mgr.h"
#include "hw/api/c14_report.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "utils/cfgutil.h"
#include "utils/mms.h"

namespace {

using namespace duza::vi_signals;

constexpr ose::SIGSELECT kReady = 0x7E80;
constexpr uint32_t kRegionBytes = 8192;  // a VI of 64 records

void quiet(duza::duzaOstringstream& s) { s.clear(); }

// Runs `body` in a process of card 2 beside the card's memory service and,
// when `withC14m`, helm's C14M on a model; `body` gets C14M's id.
void onCard(bool withC14m, const std::function<void(ose::PROCESS)>& body) {
  char dir[] = "/tmp/vi-open-bench-XXXXXX";
  std::string root = mkdtemp(dir);
  std::filesystem::create_directories(root + "/ftl0");
  ose::KernelConfig config;
  config.root = root;
  // The real clock: the slice's thread serves C14M's reads in real time,
  // and a virtual clock would run past their time limit meanwhile.
  config.virtual_clock = false;
  config.module_slot = 2;
  ose::run(config, "bench", [&] {
    duza::C14ReportHandlers previous = duza::c14SetReportHandlers({quiet, quiet, quiet});
    hw::c14::C14Model* model = hw::c14::c14_create({9, 255, 1 << 16});
    board::set_card_c14(ose::toWord32(model));  // as a module of the card installs it
    appmgr::RegionTable regions;
    ose::PROCESS block = ose::create_block("card2", 0, false, 0, false);
    ose::set_block_card(block, 2);
    ose::set_env(block, "SystemName", "bench_2");
    ose::PROCESS waiter = ose::current_process();
    ose::PROCESS c14m = 0;
    ose::PROCESS runner = ose::create_process(
        ose::OS_PRI_PROC, "fp.3",
        [&] {
          utils::cfgUtilInit();
          appmgr::start_memory_service(regions);
          appmgr::start_memory_cleanup(regions);
          if (withC14m) {
            c14m = ose::create_process(
                ose::OS_PRI_PROC, "C14M.2",
                [] {
                  char name[] = "C14M.2";
                  char* argv[] = {name, nullptr};
                  helm::c14m_main(1, argv);
                },
                0, 16, 0, block, nullptr, 0, 0);
            ose::start(c14m);
          }
          body(c14m);
          ose::SIGNAL* done = ose::alloc(4, kReady);
          ose::send(&done, waiter);
        },
        0, 16, 0, block, nullptr, 0, 0);
    ose::start(runner);
    const ose::SIGSELECT sel[] = {1, kReady};
    ose::SIGNAL* done = ose::receive(sel);
    ose::free_buf(&done);
    if (withC14m) {
      helm::c14m_serveStop();
      ose::kill_proc(c14m);
    }
    board::set_card_c14(0);
    hw::c14::c14_destroy(model);
    duza::C14ViProv::reset();
    duza::VipaMgr::reset();
    duza::c14SetReportHandlers(previous);
  });
  std::filesystem::remove_all(root);
}

ose::SIGNAL* request(ose::SIGSELECT number, ose::OSBUFSIZE bytes, uint32_t a, uint32_t b, uint32_t c) {
  ose::SIGNAL* sig = ose::alloc(bytes, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, bytes - 4);
  ose::put32(sig, 4, 1);
  ose::put32(sig, 8, a);
  if (bytes >= 16) ose::put32(sig, 12, b);
  if (bytes >= 20) ose::put32(sig, 16, c);
  return sig;
}

void BM_ViOpenClose(benchmark::State& state) {
  onCard(true, [&](ose::PROCESS c14m) {
    const ose::SIGSELECT sel[] = {1, kViNewAnswer};
    for (auto _ : state) {
      ose::SIGNAL* ask = request(kViNew, kViNewBytes, 0, uint32_t(duza::C14ChipNum::DLE), 3);
      ose::send(&ask, c14m);
      ose::SIGNAL* answer = ose::receive_from(ose::OS_NO_TIMEOUT, sel, c14m);
      const uint32_t word = ose::get32(answer, 12);
      const uint32_t status = ose::get32(answer, 8);
      ose::free_buf(&answer);
      if (word == 0) {
        state.SkipWithError(("no VI: status " + std::to_string(status)).c_str());
        break;
      }
      auto* record = ose::fromWord32<duza::C14ViRecord>(word);
      ose::SIGNAL* close = request(kViCloseFinal, kViCloseFinalBytes, record->vinum, 0, 0);
      ose::send(&close, c14m);
    }
  });
}
BENCHMARK(BM_ViOpenClose)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareMmsRegion(benchmark::State& state) {
  onCard(false, [&](ose::PROCESS) {
    for (auto _ : state) {
      void* region = utils::allocateMmsMemory(kRegionBytes, nullptr, "VIIntf_003", 0, 0);
      utils::freeMmsMemory(region, 0);
    }
  });
}
BENCHMARK(BM_BareMmsRegion)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a VI opened and closed through C14M against a bare ose_mms region round trip", "BM_ViOpenClose",
                      "BM_BareMmsRegion");
  return true;
}();

}  // namespace
