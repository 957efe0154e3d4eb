// The load modules of the agent's round-trip benchmark: "owner" serves the
// rows of the 50-field table; "client" reads one row through the broker over
// and over and writes the median microseconds of a get to
// /ftl0/agent_bench.txt.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_row.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "loadmod/lmdef.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "utils/dispatch.h"

namespace {

constexpr int kRounds = 2000;
constexpr int kRepetitions = 9;

// The receive loop of every process: dispatch, free what nobody took; for
// `ms` milliseconds, or for ever.
void serve(utils::Dispatcher* dispatcher, ose::OSTIME ms = ose::OS_NO_TIMEOUT) {
  for (;;) {
    ose::SIGNAL* sig =
        ms == ose::OS_NO_TIMEOUT ? ose::receive(ose::kAnySignal) : ose::receive_w_tmo(ms, ose::kAnySignal);
    if (!sig) return;
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
  }
}

void owner_main(int, char**) {
  utils::Dispatcher* dispatcher = nullptr;
  utils::dispatch_Init(&dispatcher);
  uint32_t agent = cairn::em_Init(dispatcher, 0, nullptr);
  bench::BenchRowTable rows(cairn::em_Lib::fromHandle(agent));
  rows.registerRows();
  serve(dispatcher);
}

double get_us(bench::BenchRowTable& row) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    row.set_name("row-of-fifty");
    if (row.get() != cairn::CAIRN_SUCCESS) return -1;
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kRounds;
}

void client_main(int, char**) {
  utils::Dispatcher* dispatcher = nullptr;
  utils::dispatch_Init(&dispatcher);
  uint32_t agent = cairn::em_Init(dispatcher, 0, nullptr);
  cairn::em_Lib& lib = *cairn::em_Lib::fromHandle(agent);
  // An observer's registration tells the client the table's id.
  bench::BenchRowTable row(&lib, cairn::OBSERVER);
  row.registerRows();
  while (lib.getTableId(row.tableIndex()) == cairn::em_Lib::kNoTableId) serve(dispatcher, 10);
  ose::delay(200);  // the owner registered too
  get_us(row);      // warm-up
  std::vector<double> runs;
  for (int r = 0; r < kRepetitions; ++r) runs.push_back(get_us(row));
  std::sort(runs.begin(), runs.end());
  char line[64];
  int n = std::snprintf(line, sizeof line, "%.2f\n", runs[kRepetitions / 2]);
  int fd = ose::open("/ftl0/agent_bench.txt", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
  ose::write(fd, line, size_t(n));
  ose::close(fd);
  serve(dispatcher);
}

constexpr uint32_t At(uint32_t i) { return loadmod::VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(owner_main, At(1), "owner_main", "1.0", 0, owner_main, 16384, 20, 0, 65536, loadmod::vazi_default_sigsizes,
            65536, 0, "%p");
VAZI_POCDEF(client_main, At(2), "client_main", "1.0", 0, client_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
