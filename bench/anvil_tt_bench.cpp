// A full target table through the agent: the master's virtual-service
// module over the NP model's NPs 1, 2 and 3 takes a target-table write of
// 1,024 entries (64 blocks of a layer-5 service's table), answers it, and
// writes every block to the three NPs; timed are the requests per second
// (request sent to reply taken) and the time from the request until every
// NP has answered every block. Beside it, in the same run, the bare
// baseline: the same 12,340-byte request sent to a process that copies its
// entries into 32 KiB of bins once per NP and answers it. Interleaved
// repetitions; min / median / max, wall-clock time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent_nps.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"
#include "hal/agent/testing/aso_testing.h"
#include "hal/agent/testing/vipr_testing.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "runtime_fixture.h"
#include "spread.h"

namespace np4 = hw::np4gs3;

namespace {

using bench::fail;
using bench::seconds_since;

void print(const char* what, const std::vector<double>& rounds) { bench::print_spread(what, rounds, 60, 12, 3); }

using Write = hal::HalCorralTargetTableWriteSig;
constexpr uint32_t kEntries = 1024, kRepetitions = 9, kWritesPerRepetition = 20;
constexpr uint16_t kNps = 0x7000;  // NPs 1, 2 and 3
constexpr uint8_t kSub = 1;
constexpr uint32_t kTable = 40;
constexpr ose::SIGSELECT kBareEnd = 0x7E90;

// The write of every bin, entry k a layer-5 engine of its own; `round`
// changes the handles so that every write changes every bin.
ose::SIGNAL* table_write(uint32_t round) {
  ose::SIGNAL* sig = ose::alloc(Write::size(kEntries), Write::kNumber);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, Write::size(kEntries) - 4);
  ose::put8(sig, hal::HalCorralHeader::kSubscriber, kSub);
  ose::put32(sig, Write::kTableId, kTable);
  ose::put32(sig, Write::kTableSize, kEntries);
  ose::put32(sig, Write::kCount, kEntries);
  for (uint32_t k = 0; k < kEntries; ++k) {
    using T = hal::hal_TTEInfo_s;
    const size_t at = Write::kEntries + k * T::kSize;
    ose::put32(sig, at + T::kNewSessionHandle, round << 16 | k);
    ose::put16(sig, at + T::kTargetBlade, uint16_t(k % 4));
    ose::put16(sig, at + T::kLowerRange, uint16_t(k * 64));
    ose::put16(sig, at + T::kUpperRange, uint16_t(k * 64 + 63));
  }
  return sig;
}

ose::SIGNAL* ask(ose::PROCESS to, ose::SIGNAL* sig) {
  const ose::SIGSELECT reply[] = {1, ose::get32(sig, 0) + 1};
  ose::send(&sig, to);
  return ose::receive_from(10000, reply, to);
}

// The master agent of NP 2 with its virtual-service module in a process of
// its own over the model's driver; this process is subscriber 1's client,
// whose layer-5 service 7 owns table 40 of 1,024 bins.
struct Agent {
  hal::testing::AsoProcess& process;
  std::unique_ptr<hal::testing::HeldAnvil> agent;

  explicit Agent(hal::testing::AsoProcess& p) : process(p) {
    process.act([this] {
      agent = std::make_unique<hal::testing::HeldAnvil>(2, hal::agent_plat_type_t::Vorn);
      agent->dispatcher_ = process.dispatcher;
      agent->corral.init();
      agent->corral.addNp(kNps);
    });
    using R = hal::HalCorralRegisterSig;
    ose::SIGNAL* reg = ose::alloc(R::kSize, R::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(reg) + 4, 0, R::kSize - 4);
    ose::put8(reg, hal::HalCorralHeader::kSubscriber, kSub);
    ose::SIGNAL* reply = ask(process.pid, reg);
    if (!reply || ose::get8(reply, hal::HalHeader::kStatus) != 0) fail("registration refused");
    ose::free_buf(&reply);
    process.act([this] {
      hal::SvcMod_CORRAL_CS_VS* vs = agent->corral.subInfo(kSub)->addL5Vs(7);
      if (!vs) fail("no service");
      vs->m_ttId = kTable;
      if (vs->allocTargetTable(kEntries, hal::CorralServiceType::L5FULCRUM)) fail("no table of 64 blocks");
    });
    while (!settled()) ose::delay(1);
  }
  ~Agent() {
    process.act([this] {
      agent->corral.cleanup();
      agent.reset();
    });
  }
  // Whether every block of the table is installed on the three NPs and
  // nothing is owed.
  bool settled() {
    bool done = false;
    process.act([&] {
      const hal::SvcMod_CORRAL_TT* tt = agent->corral.subInfo(kSub)->findTt(kTable, 0);
      done = tt && tt->m_numBlocks == 64;
      for (uint32_t b = 0; done && b < tt->m_numBlocks; ++b) {
        const hal::SvcMod_ASO_TT_Object* block = tt->m_blocks[b];
        done = block->installed == kNps && !block->outstanding && !(block->pendingAdd & kNps);
      }
    });
    return done;
  }
  // Seconds from the request to its reply, and to every block answered.
  std::pair<double, double> write(uint32_t round) {
    const auto t0 = std::chrono::steady_clock::now();
    ose::SIGNAL* reply = ask(process.pid, table_write(round));
    const double answered = seconds_since(t0);
    if (!reply || ose::get8(reply, hal::HalHeader::kStatus) != 0) fail("write refused");
    ose::free_buf(&reply);
    while (!settled()) ose::delay(1);
    return {answered, seconds_since(t0)};
  }
};

// The bare side: a process that copies a write's entries into one bin
// array per NP and answers in the same buffer.
ose::PROCESS start_bare() {
  return ose::test::spawn("bareTt", 20, [] {
    static uint8_t bins[3][kEntries][32];
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      if (ose::get32(sig, 0) == kBareEnd) {
        ose::free_buf(&sig);
        return;
      }
      const auto* entries = reinterpret_cast<const uint8_t*>(sig) + Write::kEntries;
      for (auto& np : bins)
        for (uint32_t k = 0; k < kEntries; ++k) std::memcpy(np[k], entries + 12 * k, 12);
      ose::put32(sig, 0, ose::get32(sig, 0) + 1);
      ose::send(&sig, ose::sender(&sig));
    }
  });
}

double bare_write(ose::PROCESS bare, uint32_t round) {
  const auto t0 = std::chrono::steady_clock::now();
  ose::SIGNAL* reply = ask(bare, table_write(round));
  const double s = seconds_since(t0);
  if (!reply) fail("no bare answer");
  ose::free_buf(&reply);
  return s;
}

}  // namespace

int main() {
  bench::on_agent_card_with_nps("anvil_tt_bench", [](np4::NpModelDriver&, hal::testing::AsoProcess& process) {
    const ose::PROCESS bare = start_bare();
    Agent agent(process);
    std::vector<double> bareRate, agentRate, toNps, ratio;
    uint32_t round = 0;
    for (uint32_t r = 0; r < kRepetitions; ++r) {
      double bareTotal = 0, agentTotal = 0, npsTotal = 0;
      for (uint32_t w = 0; w < kWritesPerRepetition; ++w) {
        bareTotal += bare_write(bare, ++round);
        const auto [answered, installed] = agent.write(++round);
        agentTotal += answered;
        npsTotal += installed;
      }
      bareRate.push_back(kWritesPerRepetition / bareTotal);
      agentRate.push_back(kWritesPerRepetition / agentTotal);
      toNps.push_back(npsTotal / kWritesPerRepetition * 1e3);
      ratio.push_back(bareRate.back() / agentRate.back());
    }
    ose::test::send_new(kBareEnd, bare);
    std::printf("a target-table write of %u layer-5 entries (64 blocks) to NPs 1, 2 and 3 of the model\n", kEntries);
    print("bare: request copied into 3 x 1024 bins, answered (req/s)", bareRate);
    print("agent: request handled and answered (req/s)", agentRate);
    print("agent: request to every block answered by 3 NPs (ms)", toNps);
    print("ratio, bare req/s / agent req/s", ratio);
  });
}
