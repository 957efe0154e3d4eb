// A health report's road to the NPs: the results process "shcDatabase.1"
// (real, configured as the realm master would) takes a probe's status
// report of its layer-4 group of three servers, the third alternately down
// and up, so that every report changes the group's target table; it writes
// the table to the master agent (4534), whose virtual-service module over
// NPs 2 and 3 of the NP model rewrites the bins, answers (4535) and writes
// the changed blocks to both NPs. The agent and the results process find
// each other through the name server, as in the box. Timed, from the
// report's sending to the waiting results process: the agent's reply (it
// sends the 4535 before it takes the NPs' first answer, the time taken
// here) and the last NP's answer to the rewritten blocks, over 100
// reports: median and 95th percentile. Beside it, interleaved report by
// report, the bare road of the same signals: a process that turns the
// report into a write of three bins to another, which copies the bins once
// per NP, answers, and takes one answer per NP that it sent itself.
// Wall-clock time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent_nps.h"
#include "appmgr/name_server.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_signals.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_cs.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"
#include "hal/agent/testing/aso_testing.h"
#include "hal/agent/testing/vipr_testing.h"
#include "hal/api/halapi.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "runtime_fixture.h"
#include "utils/ezns.h"

namespace np4 = hw::np4gs3;

namespace {

using Clock = std::chrono::steady_clock;
using Write = hal::HalCorralTargetTableWriteSig;
constexpr uint32_t kReports = 100, kServers = 3;
constexpr uint8_t kSub = 1;
constexpr uint32_t kGroup = 7, kTable = 507, kVs = 9;
constexpr uint32_t kFirstAddress = 0x0A000001;
constexpr uint16_t kPort = 80;
constexpr hal::np_mask_t kNps = 0x3000;  // NPs 2 and 3, the first card's
constexpr uint32_t kNpCount = 2;
constexpr ose::SIGSELECT kBareEnd = 0x7E94, kBareAnswer = 0x7E95;

using bench::fail;

double us(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

ose::SIGNAL* zeroed(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  return sig;
}

// The agent's side of the model, timed: every NP answer the agent takes
// passes here, in the agent's process.
class TimedDriver : public np4::Npdd {
 public:
  explicit TimedDriver(np4::Npdd& model) : model_(model), previous_(np4::install_npdd(this)) {}
  ~TimedDriver() override { np4::install_npdd(previous_); }
  TimedDriver(const TimedDriver&) = delete;
  TimedDriver& operator=(const TimedDriver&) = delete;

  uint32_t call(const np4::NpddRequest& request) override { return model_.call(request); }
  bool deliver(ose::SIGNAL** sig) override {
    if (!model_.deliver(sig)) return false;
    const Clock::time_point now = Clock::now();
    if (answers++ == 0) firstAnswer = now;
    lastAnswer = now;
    return true;
  }
  void restart() { answers = 0; }

  uint32_t answers = 0;
  Clock::time_point firstAnswer, lastAnswer;

 private:
  np4::Npdd& model_;
  np4::Npdd* previous_;
};

// The master agent of NP 2 with its name-service client and virtual-service
// module, over NPs 2 and 3; this process is subscriber 1's corral. Its
// layer-4 service owns table 507, whose bins name real services 1 to 3.
struct Agent {
  hal::testing::AsoProcess& process;
  std::unique_ptr<hal::testing::HeldAnvil> agent;
  utils::EZNS* ezns = nullptr;

  explicit Agent(hal::testing::AsoProcess& p) : process(p) {
    process.act([this] {
      agent = std::make_unique<hal::testing::HeldAnvil>(2, hal::agent_plat_type_t::Vorn);
      agent->dispatcher_ = process.dispatcher;
      utils::ezns_Init(&ezns, process.dispatcher);
      agent->ezns_ = ezns;
      agent->corral.init();
      agent->corral.addNp(kNps);
    });
    using R = hal::HalCorralRegisterSig;
    ose::SIGNAL* reg = zeroed(R::kSize, R::kNumber);
    ose::put8(reg, hal::HalCorralHeader::kSubscriber, kSub);
    const ose::SIGSELECT reply[] = {1, R::kNumber + 1};
    ose::send(&reg, process.pid);
    ose::SIGNAL* got = ose::receive_from(10000, reply, process.pid);
    if (!got || ose::get8(got, hal::HalHeader::kStatus) != 0) fail("registration refused");
    ose::free_buf(&got);
    process.act([this] {
      hal::SvcMod_CORRAL_SubInfo* info = agent->corral.subInfo(kSub);
      hal::SvcMod_CORRAL_CS_VS* vs = info->addL4Vs(kVs);
      if (!vs) fail("no service");
      vs->m_ttId = kTable;
      if (vs->allocTargetTable(16, hal::CorralServiceType::L4FULCRUM) || vs->buildPcb()) fail("no table");
      for (uint32_t k = 0; k < kServers; ++k) {
        hal::SvcMod_CORRAL_CS_RS* rs = info->addRs(k + 1);
        if (!rs) fail("no real service");
        rs->m_serviceType = hal::CorralServiceType::L4FULCRUM;
        rs->m_ttId = kTable;
        rs->m_lowerIp = rs->m_upperIp = kFirstAddress + k;
        rs->m_lowerPort = rs->m_upperPort = kPort;
        rs->m_protocol = 6;
        rs->m_vsId = kVs;
        if (rs->buildPcb()) fail("no real service's PCB");
      }
    });
  }
  ~Agent() {
    process.act([this] {
      agent->corral.cleanup();
      agent.reset();
      utils::ezns_Cleanup(ezns);
    });
  }
  // The results process's writes are taken, and nothing is owed to or by
  // the NPs.
  bool settled() {
    bool done = false;
    process.act([&] {
      const hal::SvcMod_CORRAL_SubInfo* info = agent->corral.subInfo(kSub);
      const hal::SvcMod_CORRAL_TT* tt = info->findTt(kTable, 0);
      done = info->m_resultsPid != 0 && tt && tt->m_numBlocks > 0;
      for (uint32_t b = 0; done && b < tt->m_numBlocks; ++b) {
        const hal::SvcMod_ASO_TT_Object* block = tt->m_blocks[b];
        done = block->installed == kNps && !block->outstanding && !(block->pendingAdd & kNps);
      }
    });
    return done;
  }
  uint32_t bins() {
    uint32_t n = 0;
    process.act([&] { n = agent->corral.subInfo(kSub)->findTt(kTable, 0)->m_bins; });
    return n;
  }
};

// The results process of subscriber 1, which takes its configuration and
// reports from this process (its realm master and probe).
ose::PROCESS start_results() {
  const ose::PROCESS block = ose::create_block("fulcrum", 0, false, 0, false);
  ose::set_env(block, "VAZI_SUBSCRIBER", "1");
  const ose::PROCESS results = ose::create_process(
      ose::OS_PRI_PROC, "shcDatabase.1", fulcrum::shcHealthCheckResultsEntry, 16384, 20, 0, block, nullptr, 0, 0);
  ose::set_envp(results, "RealmMasterProcId", ose::current_process());
  ose::set_envp(ose::current_process(), "HealthCheckResultsProcId", results);
  ose::start(results);
  return results;
}

// The realm master's messages: the profile form (632 bytes, form 0, the
// profile record from 12) and the group form (form 1000: count at 16, type
// 20, id 24, table 28, name 32, profile name 97, the servers from 164, 92
// bytes each: id, address, port at 10, weight 12, name 16, role 88).
void configure(ose::PROCESS results) {
  ose::SIGNAL* profile = zeroed(632, fulcrum::RM_DB_CFG_UPDATE);
  ose::put32(profile, 8, fulcrum::kShcOperCreate);
  ose::put_text(profile, 12 + fulcrum::kShcProfileName, fulcrum::kShcProfileNameWidth, "tcp1");
  ose::put32(profile, 12 + fulcrum::kShcProfileType, fulcrum::kShcTypeTcp);
  ose::put32(profile, 12 + fulcrum::kShcProfileInterval, 2);
  ose::put32(profile, 12 + fulcrum::kShcProfileRetries, 1);  // down at the first failure
  ose::put32(profile, 12 + fulcrum::kShcProfileCount, 1);
  ose::send(&profile, results);
  ose::SIGNAL* group = zeroed(272 + 92 * kServers, fulcrum::RM_DB_CFG_UPDATE);
  ose::put32(group, 4, 1000);
  ose::put32(group, 8, fulcrum::kShcOperCreate);
  ose::put32(group, 16, kServers);
  ose::put32(group, 20, fulcrum::kShcSvcL4);
  ose::put32(group, 24, kGroup);
  ose::put32(group, 28, kTable);
  ose::put_text(group, 32, 65, "sg");
  ose::put_text(group, 97, 64, "tcp1");
  for (uint32_t k = 0; k < kServers; ++k) {
    const size_t at = 164 + 92 * k;
    ose::put32(group, at, k + 1);
    ose::put32(group, at + 4, kFirstAddress + k);
    ose::put16(group, at + 10, kPort);
    ose::put32(group, at + 12, 1);
    ose::put_text(group, at + 16, 68, ("rs" + std::to_string(k + 1)).c_str());
    ose::put32(group, at + 88, fulcrum::kShcRolePrimary);
  }
  ose::send(&group, results);
}

// A probe's report of the group: every server up, the third down when
// `thirdDown`.
ose::SIGNAL* report(bool thirdDown, uint32_t time) {
  using namespace fulcrum;
  ose::SIGNAL* sig = zeroed(ose::OSBUFSIZE(kShcUpdEntries + kShcUpdEntrySize * kServers), SHC_PROBE_DATA_SIG);
  ose::put32(sig, kShcUpdGroup, kGroup);
  ose::put32(sig, kShcUpdFragment, 1);
  ose::put32(sig, kShcUpdFragments, 1);
  ose::put32(sig, kShcUpdCount, kServers);
  for (uint32_t k = 0; k < kServers; ++k) {
    const size_t at = kShcUpdEntries + kShcUpdEntrySize * k;
    ose::put32(sig, at + kShcEntAddress, kFirstAddress + k);
    ose::put32(sig, at + kShcEntPort, kPort);
    ose::put32(sig, at + kShcEntLatency, 100);
    ose::put32(sig, at + kShcEntStatus, thirdDown && k == 2 ? 0 : kShcStatusUp);
    ose::put32(sig, at + kShcEntTime, time);
    ose::put32(sig, at + kShcEntExitCode, 0xFFFFFFFF);
  }
  return sig;
}

// The bare road's times, kept by its agent.
struct BareTimes {
  Clock::time_point replied, lastAnswer;
  bool done = false;
};
BareTimes bareTimes;

// The bare agent: copies a write's bins once per NP, answers the write,
// then takes the answers it sent itself, one per NP.
ose::PROCESS start_bare_agent() {
  return ose::test::spawn("bareAgent", 20, [] {
    static uint8_t bins[kNpCount][16][hal::hal_RSInfo_s::kSize];
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const ose::SIGSELECT number = ose::get32(sig, 0);
      if (number == kBareEnd) {
        ose::free_buf(&sig);
        return;
      }
      const uint32_t count = std::min<uint32_t>(ose::get32(sig, Write::kCount), 16);
      for (auto& np : bins)
        std::memcpy(np, reinterpret_cast<const uint8_t*>(sig) + Write::kEntries, count * hal::hal_RSInfo_s::kSize);
      for (uint32_t np = 0; np < kNpCount; ++np) ose::test::send_new(kBareAnswer, ose::current_process());
      ose::put32(sig, 0, number + 1);
      ose::send(&sig, ose::sender(&sig));
      bareTimes.replied = Clock::now();
      for (uint32_t np = 0; np < kNpCount; ++np) {
        const ose::SIGSELECT answer[] = {1, kBareAnswer};
        ose::SIGNAL* a = ose::receive(answer);
        ose::free_buf(&a);
      }
      bareTimes.lastAnswer = Clock::now();
      bareTimes.done = true;
    }
  });
}

// The bare results process: a report becomes a write of its servers' bins
// to the bare agent; the reply is taken.
ose::PROCESS start_bare_results(ose::PROCESS bareAgent) {
  return ose::test::spawn("bareResults", 20, [bareAgent] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const ose::SIGSELECT number = ose::get32(sig, 0);
      if (number == kBareEnd) {
        ose::free_buf(&sig);
        return;
      }
      if (number == fulcrum::SHC_PROBE_DATA_SIG) {
        ose::SIGNAL* write = zeroed(Write::size(kServers), Write::kNumber);
        ose::put32(write, Write::kCount, ose::get32(sig, fulcrum::kShcUpdCount));
        ose::send(&write, bareAgent);
      }
      ose::free_buf(&sig);
    }
  });
}

struct Figures {
  std::vector<double> toReply, toLastAnswer;
};

// One report on the bare road, its times into `bare`.
void bare_round(bool thirdDown, uint32_t time, ose::PROCESS bareResults, Figures& bare) {
  bareTimes.done = false;
  ose::SIGNAL* sig = report(thirdDown, time);
  const Clock::time_point sent = Clock::now();
  ose::send(&sig, bareResults);
  for (int ms = 0; ms < 10000 && !bareTimes.done; ++ms) ose::delay(1);
  if (!bareTimes.done) fail("the bare road did not end");
  bare.toReply.push_back(us(sent, bareTimes.replied));
  bare.toLastAnswer.push_back(us(sent, bareTimes.lastAnswer));
}

// The NPs' answers to report `r`, sent at `sent`, as the agent took them.
void take_answers(hal::testing::AsoProcess& process, TimedDriver& driver, Clock::time_point sent, uint32_t r,
                  Figures& ours) {
  uint32_t answers = 0;
  Clock::time_point first, last;
  process.act([&] {
    answers = driver.answers;
    first = driver.firstAnswer;
    last = driver.lastAnswer;
  });
  if (answers < kNpCount) fail("report " + std::to_string(r) + ": no answer of both NPs");
  ours.toReply.push_back(us(sent, first));
  ours.toLastAnswer.push_back(us(sent, last));
}

void print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
  std::printf("%-66s median %9.1f us, p95 %9.1f us (min %.1f, max %.1f)\n", what, at(0.5), at(0.95), v.front(),
              v.back());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  ose::KernelConfig config = ose::test::virtual_config();
  config.name = "shc_report_bench";
  loadmod::test::in_fresh_kernel(
      [](const std::string& root) {
        bench::start_agent_card(root);
        appmgr::NameRegistry names("sys");
        appmgr::start_name_server(names);
        std::unique_ptr<np4::NpModel> model = np4::NpModel::create(4);
        np4::NpModelDriver nps(*model);
        TimedDriver driver(nps);
        hal::testing::AsoProcess process(driver, np4::NpModelDriver::kUpcallSig);
        Agent agent(process);
        const ose::PROCESS results = start_results();
        configure(results);
        const ose::PROCESS bareAgent = start_bare_agent();
        const ose::PROCESS bareResults = start_bare_results(bareAgent);

        // The first table, all three servers up, once the results process
        // and the agent know each other.
        // On the kernel's virtual clock a delay ends once every other
        // process waits: the road has run undisturbed by the checks.
        const auto waitSettled = [&](uint32_t bins) {
          for (int ms = 0; ms < 10000; ++ms) {
            ose::delay(1);
            if (agent.settled() && agent.bins() == bins) return;
          }
          fail("the table of " + std::to_string(bins) + " bins did not reach the NPs");
        };
        uint32_t time = 0;
        for (int tries = 0; tries < 1000 && !(agent.settled() && agent.bins() == kServers); ++tries) {
          ose::SIGNAL* first = report(false, time += 2);
          ose::send(&first, results);
          ose::delay(10);
        }
        waitSettled(kServers);

        Figures ours, bare;
        for (uint32_t r = 0; r < kReports; ++r) {
          const bool thirdDown = r % 2 == 0;
          bare_round(thirdDown, time, bareResults, bare);
          process.act([&] { driver.restart(); });
          ose::SIGNAL* sig = report(thirdDown, time += 2);
          const Clock::time_point sent = Clock::now();
          ose::send(&sig, results);
          waitSettled(thirdDown ? kServers - 1 : kServers);
          take_answers(process, driver, sent, r, ours);
        }
        ose::test::send_new(kBareEnd, bareResults);
        ose::test::send_new(kBareEnd, bareAgent);
        ose::kill_proc(results);

        std::printf(
            "%u health reports of a layer-4 group of 3 servers, the third down and up by turns,\n"
            "each rewriting the group's table on NPs 2 and 3 of the model\n",
            kReports);
        print("bare: report to the write's reply", bare.toReply);
        print("results process and agent: report to the agent's 4535", ours.toReply);
        print("bare: report to the last of the 2 answers", bare.toLastAnswer);
        print("results process and agent: report to the last NP's answer", ours.toLastAnswer);
        std::printf("ratio of the medians, ours / bare: to the reply %.1f, to the last answer %.1f\n",
                    median(ours.toReply) / median(bare.toReply), median(ours.toLastAnswer) / median(bare.toLastAnswer));
      },
      config);
}
