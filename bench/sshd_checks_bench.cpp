// The SSH server's supervision: one pass of the service process's six
// periodic checks (daemon data, client keys, idle and authentication time,
// sessions told to end, session health) over ten session slots in use,
// beside the same pass over ten free slots.

#include <benchmark/benchmark.h>

#include <memory>

#include "bench_main.h"
#include "runtime_fixture.h"
#include "ssh/sshd_checks.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_util.h"

namespace {

using namespace ssh;

// Runs `body` in a module of a fresh kernel on a card with its platform
// process (the records read the platform), with the family's records
// published for it. The clock is the kernel's virtual one: every session
// stays as healthy as it was made.
template <class F>
void with_family(F body) {
  loadmod::test::in_module(
      [&] {
        auto env = std::make_unique<SshdEnv>();
        sshd_SetEnvPtr(env.get());
        body(*env);
        sshd_SetEnvPtr(nullptr);
      },
      true);
}

// Every check due again, as after its period.
void make_all_due(SshdOper& o) {
  o.operBgDataCheck = o.operBgClientKeyCheck = o.operBgIdleCheck = o.operBgAuthCheck = o.operBgKillCheck =
      o.operBgSessionCheck = 0;
}

// A session that passes every check: authenticated, active and its loop
// running now.
void take_healthy_slot(uint32_t port) {
  SshdSession* slot = sshd_GetNewSessionPtr();
  const uint32_t now = sshd_GetTicks();
  slot->clientIp = 0x0A000001;
  slot->clientPort = port;
  slot->operState = 1;
  slot->authCompleteTime = now;
  slot->lastLoopTimeSession = now;
}

void run_checks(benchmark::State& state, uint32_t used) {
  with_family([&](SshdEnv& env) {
    for (uint32_t i = 0; i < used; ++i) take_healthy_slot(40000 + i);
    SshdOper& oper = *env.SshdEnvGetOperPtr();
    for (auto _ : state) {
      make_all_due(oper);
      sshd_RunPeriodicChecks();
    }
    // The work is the checks' only while they ended nothing.
    for (uint32_t i = 0; i < kSshdSessions; ++i) {
      const SshdSession* slot = env.SshdEnvGetSessionPtr(i);
      if (slot->inUse && slot->sesKillCode != SSHD_KILL_NONE) state.SkipWithError("a check ended a healthy session");
    }
    if (sshd_count_open_sessions() != used) state.SkipWithError("the slots in use changed");
  });
}

void BM_SshdChecksTenSessions(benchmark::State& state) { run_checks(state, kSshdSessions); }
BENCHMARK(BM_SshdChecksTenSessions)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_SshdChecksNoSession(benchmark::State& state) { run_checks(state, 0); }
BENCHMARK(BM_SshdChecksNoSession)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("the six checks over ten sessions against over ten free slots", "BM_SshdChecksTenSessions",
                      "BM_SshdChecksNoSession");
  return true;
}();

}  // namespace
