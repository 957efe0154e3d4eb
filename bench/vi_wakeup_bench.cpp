// A VI interrupt event on the provider's VI turned by C14M's agent into the
// wake-up 0x834 of the VI's owner, and the owner's answer once it cleared
// its pending flag, beside a bare signal there and back between the same
// two processes.
//
// The control point's provider runs on the slice's model in "C14M.2" (the
// agent's process, where the benchmark loop runs); the owner is a process
// of the same card that opened its VI through the provider's direct
// binding. Both sides are OS processes of one kernel, so the baseline is the
// OS's own cost of a signal each way.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "appmgr/memory_service.h"
#include "bench_main.h"
#include "duza/system/c14m/c14mgr_standins.h"
#include "duza/system/c14m/vipa_events.h"
#include "duza/system/c14vi_prov_call.h"
#include "duza/system/c14viprov.h"
#include "duza/system/testing/c14_double.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "utils/cfgutil.h"

namespace {

using duza::C14ViProv;

constexpr ose::SIGSELECT kBare = 0x7EB0;    // the baseline's signal to the owner
constexpr ose::SIGSELECT kAnswer = 0x7EB1;  // the owner's answer, either way
constexpr ose::SIGSELECT kOpened = 0x7EB2;  // the owner's VI, its number at +4
constexpr ose::SIGSELECT kDone = 0x7EB3;    // the agent's process ended its loop
constexpr uint32_t kSlot = 2;

// Runs `loop(owner, vinum)` in "C14M.2" with the provider opened on a model
// and an owner process that holds a VI of vSwitch 3: the owner answers each
// wake-up (after clearing its VI's pending flag) and each bare signal with
// kAnswer.
void with_owner(const std::function<void(ose::PROCESS owner, uint32_t vinum)>& loop) {
  char dir[] = "/tmp/vi-wakeup-bench-XXXXXX";
  const std::string root = mkdtemp(dir);
  std::filesystem::create_directories(root + "/ftl0");
  ose::KernelConfig config;
  config.root = root;
  config.module_slot = kSlot;
  ose::run(config, "bench", [&] {
    hw::c14::C14Model* model = hw::c14::c14_create({9, 8, 1 << 20});
    duza::C14Sys::attach(model);
    duza::C14Sys::reset();
    C14ViProv::reset();
    C14ViProv::setBaseMbufs(hw::c14::kWaitBuffers);
    appmgr::RegionTable regions;
    const ose::PROCESS block = ose::create_block("card2", 0, false, 0, false);
    ose::set_block_card(block, kSlot);
    const ose::PROCESS bench = ose::current_process();
    const ose::PROCESS c14m = ose::create_process(
        ose::OS_PRI_PROC, "C14M.2",
        [&] {
          utils::cfgUtilInit();
          appmgr::record_card_complex(regions, kSlot, model);
          appmgr::start_memory_service(regions);
          duza::c14ViSetProvider(&duza::C14ViProvCall::kBinding);
          C14ViProv::providerOpen();
          const ose::PROCESS agent = ose::current_process();
          const ose::PROCESS owner = ose::create_process(
              ose::OS_PRI_PROC, "fp.3",
              [agent] {
                duza::C14Vi* vi = duza::C14Vi::open(duza::C14ChipNum::DLE, 3, false);
                ose::SIGNAL* opened = ose::alloc(8, kOpened);
                ose::put32(opened, 4, vi != nullptr ? vi->viIndex : 0);
                ose::send(&opened, agent);
                for (;;) {
                  ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
                  if (ose::get32(sig, 0) == duza::c14m::kViWakeUp && vi != nullptr) vi->notificationPending = false;
                  ose::put32(sig, 0, kAnswer);
                  ose::send(&sig, agent);
                }
              },
              0, 16, 0, block, nullptr, 0, 0);
          ose::start(owner);
          const ose::SIGSELECT sel[] = {1, kOpened};
          ose::SIGNAL* opened = ose::receive(sel);
          const uint32_t vinum = ose::get32(opened, 4);
          ose::free_buf(&opened);
          if (vinum != 0) loop(owner, vinum);
          ose::kill_proc(owner);
          ose::SIGNAL* done = ose::alloc(4, kDone);
          ose::send(&done, bench);
        },
        0, 16, 0, block, nullptr, 0, 0);
    ose::start(c14m);
    const ose::SIGSELECT sel[] = {1, kDone};
    ose::SIGNAL* done = ose::receive(sel);
    ose::free_buf(&done);  // "C14M.2" ends with its entry
    duza::C14Sys::attach(nullptr);
    hw::c14::c14_destroy(model);
  });
  std::filesystem::remove_all(root);
}

// Waits for the owner's answer.
bool answered(ose::PROCESS owner) {
  const ose::SIGSELECT sel[] = {1, kAnswer};
  ose::SIGNAL* answer = ose::receive_from(1000, sel, owner);
  if (answer == nullptr) return false;
  ose::free_buf(&answer);
  return true;
}

void BM_ViInterruptEventToWakeUp(benchmark::State& state) {
  with_owner([&](ose::PROCESS owner, uint32_t vinum) {
    // The VI interrupt event as it lies in the provider's VI ring: the
    // header word of code 25, then the VI number in the third word.
    std::vector<uint8_t> bytes(duza::C14RespWrap::kMsgOffset + 16, 0);
    ose::put32(bytes.data(), duza::C14RespWrap::kMsgOffset, (duza::c14m::kViInterruptEvt + 32) << 21);
    ose::put32(bytes.data(), duza::C14RespWrap::kMsgOffset + 8, vinum);
    duza::test::C14ViDouble providerVi;
    for (auto _ : state) {
      duza::C14RespWrap resp{bytes.data(), uint32_t(bytes.size())};
      duza::c14m::VipaMgr::vipa_ProcessVIInterruptEvent(&providerVi, nullptr, &resp, nullptr);
      if (!answered(owner)) {
        state.SkipWithError("no wake-up reached the owner");
        break;
      }
    }
  });
}
BENCHMARK(BM_ViInterruptEventToWakeUp)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_BareSignalRoundTrip(benchmark::State& state) {
  with_owner([&](ose::PROCESS owner, uint32_t) {
    for (auto _ : state) {
      ose::SIGNAL* sig = ose::alloc(8, kBare);
      ose::put32(sig, 4, 0);
      ose::send(&sig, owner);
      if (!answered(owner)) {
        state.SkipWithError("the owner did not answer");
        break;
      }
    }
  });
}
BENCHMARK(BM_BareSignalRoundTrip)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a VI interrupt event to the owner's wake-up and its answer against a bare signal round trip",
                      "BM_ViInterruptEventToWakeUp", "BM_BareSignalRoundTrip");
  return true;
}();

}  // namespace
