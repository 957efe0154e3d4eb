// The SSH server's configuration row: a modify of SshdConfig through the
// management agent of the running service process (each value checked,
// the change confirmed, applied and the offered lists computed again),
// beside a get of SshdStatus (computed from the records) through the same
// agent, as a front end asks for them.

#include <benchmark/benchmark.h>

#include <functional>

#include "agent_fixture.h"
#include "bench_main.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "fake_broker.h"
#include "layer_kernel.h"
#include "ose/ose.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_main.h"
#include "ssh/sshd_tables.h"

namespace {

using namespace ssh;

// The daemon's stand-in: the benchmark runs no transport.
void idle_daemon() {
  static const ose::SIGSELECT kAny[] = {0};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(kAny);
    ose::free_buf(&sig);
  }
}

bool alive(ose::PROCESS pid) { return !(ose::get_ptype(pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL)); }

SshdEnv* env_of(ose::PROCESS pid) {
  return alive(pid) ? reinterpret_cast<SshdEnv*>(ose::get_envp(pid, "SSHD_ENV")) : nullptr;
}

// Runs `body` with the service process "sshd:0.0" started (its start-up
// done) in a fresh kernel with the broker; its pid.
void with_server(benchmark::State& state, const std::function<void(ose::PROCESS)>& body) {
  sshd_SetDaemonEntry(idle_daemon);
  bench::in_layer_kernel([&] {
    const ose::PROCESS block = ose::create_block("sshdB", 0, false, 0, false);
    const ose::PROCESS pid = ose::create_process(
        ose::OS_PRI_PROC, "sshd:0.0", [] { sshd_main(0, nullptr); }, 0, 20, 0, block, nullptr, 0, 0);
    ose::start(pid);
    for (int waited = 0; waited < 5000 && !(env_of(pid) && env_of(pid)->SshdEnvGetOperPtr()->mgmtInitDone == 1);
         waited += 10)
      ose::delay(10);
    if (env_of(pid) && env_of(pid)->SshdEnvGetOperPtr()->mgmtInitDone == 1)
      body(pid);
    else
      state.SkipWithError("the service process did not start");
    ose::kill_proc(block);
  });
  sshd_SetDaemonEntry(nullptr);
}

uint32_t table_id(const char* name) {
  const cairn::test::FakeTable* t = bench::kernel_broker().table(name);
  return t ? t->id : 0;
}

// The work counts only while every answer was a success.
void check(benchmark::State& state, const cairn::test::RowAnswer& answer, const char* what) {
  if (!answer.answered || answer.result != 0) state.SkipWithError(what);
}

// Two idle time-outs and keep-alive intervals in turn: every modify is a
// change, none ends a session or asks a question.
void BM_SshdConfigModify(benchmark::State& state) {
  with_server(state, [&](ose::PROCESS pid) {
    const uint32_t id = table_id("SshdConfig");
    uint32_t turn = 0;
    for (auto _ : state) {
      const uint32_t idle = turn & 1 ? 900 : 1200, keepAlive = turn & 1 ? 30 : 60;
      ++turn;
      const cairn::test::RowAnswer answer = cairn::test::askRow(
          pid, {cairn::CAIRN_MODIFY, id, 0, 0, cairn::CAIRN_SIG_VERSION, 5, [&](auto& b) {
                  cairn::test::put_u32(b, 0x100 + SshdConfigBaseTable::idleTimeout_fx, idle);
                  cairn::test::put_u32(b, 0x100 + SshdConfigBaseTable::clientKeepAliveInterval_fx, keepAlive);
                }});
      check(state, answer, "a modify failed");
    }
    if (env_of(pid) && env_of(pid)->SshdEnvGetConfigPtr()->idleTimeout != (turn & 1 ? 1200u : 900u))
      state.SkipWithError("the last value is not the server's");
  });
}
BENCHMARK(BM_SshdConfigModify)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_SshdStatusGet(benchmark::State& state) {
  with_server(state, [&](ose::PROCESS pid) {
    const uint32_t id = table_id("SshdStatus");
    for (auto _ : state) {
      const cairn::test::RowAnswer answer =
          cairn::test::askRow(pid, {cairn::CAIRN_GET, id, 0, 0, cairn::CAIRN_SIG_VERSION, 5, nullptr});
      check(state, answer, "a get failed");
    }
  });
}
BENCHMARK(BM_SshdStatusGet)->Repetitions(9)->ReportAggregatesOnly(true);

const bool kRatios = [] {
  bench::report_ratio("a modify of the configuration against a get of the status", "BM_SshdConfigModify",
                      "BM_SshdStatusGet");
  return true;
}();

}  // namespace
