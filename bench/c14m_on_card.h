// What the benchmarks of helm's C14M on the slice's model share: a process
// of the card once C14M is up there, and the provider VI's responses taken
// until no poll read is in flight. The benchmark's process takes them
// itself (processes of one module never run at once, so C14M takes none
// meanwhile).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "c14m_entry.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14viprov.h"

namespace c14m_bench {

// Runs `body` in a process of the card of the world `options` describe
// (helm's entry, the real clock) once helm's C14M is up there.
inline void onCard(duza::c14m::test::C14mWorld::Options options, const std::function<void()>& body) {
  options.realClock = true;
  options.entry = helm::c14m_main;
  duza::c14m::test::C14mWorld::run(options, [&](duza::c14m::test::C14mWorld& world) {
    world.startByLsm();
    world.until(duza::c14m::c14m_boot_done, 5000);
    const ose::PROCESS waiter = ose::current_process();
    ose::test::spawn(
        "bench", 16,
        [&] {
          body();
          ose::test::send_new(0x7E80, waiter);
        },
        world.card());
    ose::test::take(0x7E80);
    helm::c14m_serveStop();
  });
}

// Takes the provider VI's responses until no poll read is in flight; false
// when the model has not answered them within a second.
inline bool answered() {
  duza::C14Vi* vi = duza::C14ViProv::s_provVip;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (duza::c14m::readsInFlight > 0)
    if (!vi->respCall() && std::chrono::steady_clock::now() > deadline) return false;
  return true;
}

// Whether C14M came up (else the benchmark is skipped with the error).
inline bool up(benchmark::State& state) {
  if (duza::C14ViProv::s_provVip != nullptr && duza::c14m::gC14MgrData.state == duza::c14m::C14MGR_UP) return true;
  state.SkipWithError("C14M did not come up");
  return false;
}

}  // namespace c14m_bench
