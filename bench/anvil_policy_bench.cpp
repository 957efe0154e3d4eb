// A full classifier table through the agent: 32,767 access-list rules
// (deny ICMP from one source address each) added one request at a time to
// the master's policy module over the NP model's NPs 1, 2 and 3, then the
// time from the last add until the module's batched download has completed
// on every NP (`lastGoodDownloadId`, read through its statistics request);
// beside it, in the same run, the same rules loaded into a network
// namespace by one `nft -f` batch (root only), the bare baseline. The
// download timer's quiet time runs on the virtual clock; the figures are
// wall-clock time. Interleaved repetitions; min / median / max.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent_nps.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/svcmod/np4gsx/svcmod_policy_np.h"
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

void print(const char* what, const std::vector<double>& rounds) { bench::print_spread(what, rounds, 56, 10, 3); }

constexpr uint32_t kRules = hal::SvcMod_POLICY_NP::kRuleTable, kRepetitions = 3;
constexpr uint16_t kNps = 0x7000;  // NPs 1, 2 and 3

// The source address of rule `i`: 10.0.0.1 on.
uint32_t source_of(uint32_t i) { return 0x0A000001u + i; }

std::string dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." + std::to_string(a >> 8 & 0xFF) + "." +
         std::to_string(a & 0xFF);
}

// The master agent of NP 2 with its port and policy modules in a process of
// its own over the model's driver; this process is the IP layer that adds
// the rules.
struct Agent {
  hal::testing::AsoProcess& process;
  std::unique_ptr<hal::testing::HeldAnvil> agent;

  explicit Agent(hal::testing::AsoProcess& p) : process(p) {
    process.act([this] {
      agent = std::make_unique<hal::testing::HeldAnvil>(2, hal::agent_plat_type_t::Vorn);
      agent->dispatcher_ = process.dispatcher;
      agent->eth.init();
      agent->policy.init();
      agent->policy.addNp(kNps);
    });
  }
  ~Agent() {
    process.act([this] {
      agent->policy.cleanup();
      agent->eth.cleanup();
      agent.reset();
    });
  }

  // The module's answer to `sig`, or null after 10 s.
  ose::SIGNAL* ask(ose::SIGNAL* sig) {
    const ose::SIGSELECT reply[] = {1, ose::get32(sig, 0) + 1};
    ose::send(&sig, process.pid);
    return ose::receive_from(10000, reply, process.pid);
  }
  // Adds the rule denying ICMP from source_of(i): the download id that
  // takes it.
  uint32_t add(uint32_t i) {
    using A = hal::HalPolicyAddRuleReq;
    using F = hal::hal_policy_rule_fields;
    ose::SIGNAL* sig = ose::alloc(A::kSize, A::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, A::kSize - 4);
    ose::put8(sig, A::kSubscriber, 1);
    uint8_t* rule = reinterpret_cast<uint8_t*>(sig) + A::kRule;
    ose::put32(rule, F::kSal, source_of(i));
    ose::put32(rule, F::kSau, source_of(i));
    ose::put32(rule, F::kDau, 0xFFFFFFFF);
    rule[F::kPrl] = rule[F::kPru] = 1;
    rule[F::kFlt] = 1;
    ose::SIGNAL* reply = ask(sig);
    if (!reply || ose::get8(reply, hal::HalHeader::kStatus) != 0) fail("rule " + std::to_string(i) + " refused");
    const uint32_t id = ose::get32(reply, A::kDownloadId);
    ose::free_buf(&reply);
    return id;
  }
  // The last download every NP completed, by the statistics request.
  uint32_t lastCompleted() {
    using S = hal::HalPolicyQueryStatsReq;
    ose::SIGNAL* sig = ose::alloc(S::kSize, S::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, S::kSize - 4);
    ose::SIGNAL* reply = ask(sig);
    if (!reply) fail("no statistics answer");
    const uint32_t id = ose::get32(reply, S::kLastCompleted);
    ose::free_buf(&reply);
    return id;
  }
  // Seconds of the adds, then from the last add until the download that
  // takes it completed on every NP; the model's NPs must hold every rule.
  std::pair<double, double> load(const np4::NpModelDriver& driver) {
    const auto t0 = std::chrono::steady_clock::now();
    uint32_t id = 0;
    for (uint32_t i = 0; i < kRules; ++i) id = add(i);
    const double adds = seconds_since(t0);
    const auto t1 = std::chrono::steady_clock::now();
    while (lastCompleted() < id) ose::delay(10);
    const double download = seconds_since(t1);
    for (uint32_t np = 1; np <= 3; ++np)
      if (driver.clsDownloaded(np).size() != kRules)
        fail("NP " + std::to_string(np) + " holds " + std::to_string(driver.clsDownloaded(np).size()) + " rules");
    return {adds, download};
  }
};

// The kernel's side: a namespace whose input hook takes the same rules
// from one nft batch.
struct Kernel {
  std::string ns = "i109_pb_" + std::to_string(getpid());
  std::string file = "/tmp/" + ns + ".nft";
  bool made = false;

  Kernel() {
    if (geteuid() != 0 || std::system("command -v nft >/dev/null") != 0) return;
    made = std::system(("ip netns add " + ns).c_str()) == 0;
    std::ofstream o(file);
    o << "table ip acl {\n  chain in {\n    type filter hook input priority 0;\n";
    for (uint32_t i = 0; i < kRules; ++i) o << "    ip saddr " << dotted(source_of(i)) << " ip protocol icmp drop\n";
    o << "  }\n}\n";
  }
  ~Kernel() {
    if (made) std::system(("ip netns del " + ns).c_str());
    std::remove(file.c_str());
  }
  // Seconds of one batch that loads every rule; the table goes after.
  double load() {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(("ip netns exec " + ns + " nft -f " + file).c_str()) != 0) fail("nft -f failed");
    const double s = seconds_since(t0);
    std::system(("ip netns exec " + ns + " nft delete table ip acl").c_str());
    return s;
  }
};

}  // namespace

int main() {
  bench::on_agent_card_with_nps("anvil_policy_bench",
                                [](np4::NpModelDriver& driver, hal::testing::AsoProcess& process) {
                                  Kernel kernel;
                                  if (!kernel.made)
                                    std::printf("kernel side skipped: it needs root, a network namespace and nft\n");
                                  std::vector<double> nft, adds, perAdd, download, total, ratio, perRuleNft;
                                  for (uint32_t r = 0; r < kRepetitions; ++r) {
                                    if (kernel.made) nft.push_back(kernel.load());
                                    // A fresh agent each time: the table starts empty.
                                    Agent agent(process);
                                    const auto [a, d] = agent.load(driver);
                                    adds.push_back(a);
                                    perAdd.push_back(a / kRules * 1e6);
                                    download.push_back(d);
                                    total.push_back(a + d);
                                    if (kernel.made) {
                                      perRuleNft.push_back(nft.back() / kRules * 1e6);
                                      ratio.push_back(total.back() / nft.back());
                                    }
                                  }
                                  std::printf("%u rules, each denying ICMP from one source address\n", kRules);
                                  print("kernel: one nft -f batch (s)", nft);
                                  print("kernel: per rule (us)", perRuleNft);
                                  print("agent: 4832 adds, one at a time (s)", adds);
                                  print("agent: per add (us)", perAdd);
                                  print("agent: last add to lastGoodDownloadId, 3 NPs (s)", download);
                                  print("agent: adds and download (s)", total);
                                  print("ratio, agent (adds and download) / nft batch", ratio);
                                });
}
