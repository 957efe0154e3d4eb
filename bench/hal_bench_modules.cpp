// The load modules of the agent's request benchmarks. The agent module runs
// an agent whose test module answers one request at once, an echo, and a
// shell process (a process of the agent's module, as the box's "hal"
// command processes are) that times "hal dbg rdmem"'s round trips to the
// agent's debug module over the card's NP model; the client modules time
// round trips to it from another module.
//
// hal_bench_client: a bare signal of the request's size to the echo and back,
// and the HAL request through the agent's receive loop, dispatcher and
// module and back, interleaved; the medians into "/ftl0/hal_bench.txt".
//
// hal_shell_bench_client: the same two with rdmem's request size, a block
// of the shell's rdmem round trips, and a block of the same rdmem sent from
// the client's own module (reads are served to any process), interleaved;
// the medians into "/ftl0/hal_shell_bench.txt" (-1 for the rdmem figures
// when a round trip failed).

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "board/np_devices.h"
#include "hal/agent/anvil_np.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/shell/hal_shell.h"
#include "hw/np4gs3/np_model_driver.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "hal_memory_requests.h"
#include "round_trips.h"

namespace hal_bench {
namespace {

using namespace loadmod;
using Mem = hal::HalDbgMemReq;

constexpr ose::SIGSELECT kRequest = 0x7E80, kBare = 0x7E82, kFound = 0x7E83, kShellBlock = 0x7E84;
constexpr ose::OSBUFSIZE kSize = 64;
// The shell's block: the client's ask, answered with whether every round
// trip was answered as expected and the block's microseconds a round trip.
constexpr size_t kBlockOk = 4, kBlockMicros = 8;
constexpr ose::OSBUFSIZE kBlockSize = 16;

// The test module: it answers its request at once, as a module answers.
class Answerer : public hal::SvcMod_NP {
 public:
  explicit Answerer(hal::AnvilNP* agent) : SvcMod_NP(hal::svcmod_id_t(12), agent) {}
  const utils::dispatch_map_s* getDispatchMap() const override {
    static const utils::dispatch_map_s kMap[] = {{kRequest, hal::svcmod_dispatch<Answerer, &Answerer::serve>}};
    return kMap;
  }
  uint32_t getDispatchMapSize() const override { return 1; }
  bool serve(ose::SIGNAL** sig) {
    ose::put32(*sig, 0, kRequest + 1);
    if (!assertSigVersion(sig, 0)) return true;
    returnToSender(sig, hal::HalHeader::kStatusOk, 0, 0);
    return true;
  }
};

class BenchAgent : public hal::AnvilNP_Board<hal::NP_Vorn> {
 public:
  BenchAgent()
      : AnvilNP_Board(2, hal::agent_plat_type_t::Vorn, hal::anvil_plat_config_s{}, 4, "/pci.0/np4gs3.0"),
        answerer(this) {}
  void initSvcMods() override {
    AnvilNP::initSvcMods();
    answerer.init();
  }
  void cleanupSvcMods() override {
    AnvilNP::cleanupSvcMods();
    answerer.cleanup();
  }
  Answerer answerer;
};

// The module's driver over its card's NPs, as the agents' module makes it
// (none on a card without NPs).
void install_model_driver() {
  static std::unique_ptr<hw::np4gs3::NpModelDriver> driver;
  if (auto byBlade = board::card_nps_by_target_blade(); !byBlade.empty())
    driver = std::make_unique<hw::np4gs3::NpModelDriver>(std::move(byBlade));
}

void agent_main(int, char**) {
  install_model_driver();
  auto* agent = new BenchAgent;
  agent->init();
  agent->receiveLoop();
}

void echo_main(int, char**) { bench::echo(); }

// One exchange of the shell with the agent; whether it was answered status
// 0 (and, for a read, with the written word).
bool memory_exchange(ose::SIGSELECT number, ose::OSBUFSIZE size) {
  ose::SIGNAL* sig = bench::memory_request(number, size, "D0");
  if (!sig) return false;
  ose::SIGNAL* reply = hal::hal_exchange(&sig);
  if (!reply) return false;
  const bool ok = ose::get8(reply, hal::HalHeader::kStatus) == 0 &&
                  (number != Mem::kRead || (ose::get16(reply, Mem::kReplyLength) == bench::kMemBytes &&
                                            ose::get32(reply, Mem::kReplyData) == bench::kMemWord));
  ose::free_buf(&reply);
  return ok;
}

// The shell: at the first ask "hal dbg wrmem" of the word, then for each
// ask a block of "hal dbg rdmem" round trips.
void shell_main(int, char**) {
  hal::hal_pid = bench::find("benchAgent", kFound);
  const ose::SIGSELECT ask[] = {1, kShellBlock};
  ose::SIGNAL* sig = ose::receive(ask);
  bool ok = memory_exchange(Mem::kWrite, Mem::kSize + 4);
  for (;; sig = ose::receive(ask)) {
    const double us = bench::round_trip_us([&] { ok = memory_exchange(Mem::kRead, Mem::kReadSize) && ok; });
    ose::put32(sig, kBlockOk, ok);
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + kBlockMicros, &us, sizeof us);
    ose::send(&sig, ose::sender(&sig));
  }
}

// A signal `number` of `size` bytes to `to` and its answer back.
void exchange(ose::PROCESS to, ose::SIGSELECT number, ose::OSBUFSIZE size) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::send(&sig, to);
  const ose::SIGSELECT back[] = {2, number, number + 1};
  sig = ose::receive(back);
  ose::free_buf(&sig);
}

void client_main(int, char**) {
  const ose::PROCESS agent = bench::find("benchAgent", kFound), echo = bench::find("benchEcho", kFound);
  const auto [bare, request] =
      bench::interleaved_medians([&] { exchange(echo, kBare, kSize); }, [&] { exchange(agent, kRequest, kSize); });
  char text[96];
  std::snprintf(text, sizeof text, "bare %.2f\nrequest %.2f\n", bare, request);
  bench::write_figures("/ftl0/hal_bench.txt", text);
  bench::idle();
}

// The shell's block of rdmem round trips: its microseconds a round trip,
// or a negative figure when one failed.
double shell_block(ose::PROCESS shell) {
  ose::SIGNAL* sig = ose::alloc(kBlockSize, kShellBlock);
  ose::send(&sig, shell);
  const ose::SIGSELECT back[] = {1, kShellBlock};
  sig = ose::receive(back);
  double us = -1;
  if (ose::get32(sig, kBlockOk)) std::memcpy(&us, reinterpret_cast<uint8_t*>(sig) + kBlockMicros, sizeof us);
  ose::free_buf(&sig);
  return us;
}

void shell_client_main(int, char**) {
  const ose::PROCESS agent = bench::find("benchAgent", kFound), echo = bench::find("benchEcho", kFound),
                     shell = bench::find("benchShell", kFound);
  hal::hal_pid = agent;
  std::vector<double> bare, request, rdmem, rdmemBetween;
  bool failed = false;
  for (int r = 0; r <= bench::kRepetitions && !failed; ++r) {
    const double b = bench::round_trip_us([&] { exchange(echo, kBare, Mem::kReadSize); });
    const double q = bench::round_trip_us([&] { exchange(agent, kRequest, Mem::kReadSize); });
    const double m = shell_block(shell);
    // The shell's first block wrote the word.
    const double o = bench::round_trip_us([&] { failed = !memory_exchange(Mem::kRead, Mem::kReadSize) || failed; });
    failed = failed || m < 0;
    if (r == 0) continue;
    bare.push_back(b);
    request.push_back(q);
    rdmem.push_back(m);
    rdmemBetween.push_back(o);
  }
  char text[160];
  if (failed)
    std::snprintf(text, sizeof text, "bare 0\nrequest 0\nrdmem -1\nrdmem_between -1\n");
  else
    std::snprintf(text, sizeof text, "bare %.3f\nrequest %.3f\nrdmem %.3f\nrdmem_between %.3f\n", bench::median(bare),
                  bench::median(request), bench::median(rdmem), bench::median(rdmemBetween));
  bench::write_figures("/ftl0/hal_shell_bench.txt", text);
  bench::idle();
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(agent_main, At(1), "agent", "1.0", 0, agent_main, 16384, 20, 0, 1048576, vazi_default_sigsizes, 262144, 0,
            "benchAgent");
VAZI_POCDEF(echo_main, At(2), "echo", "1.0", 0, echo_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "benchEcho");
VAZI_POCDEF(client_main, At(3), "client", "1.0", 0, client_main, 16384, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "%p");
VAZI_POCDEF(shell_main, At(4), "shell", "1.0", 0, shell_main, 16384, 20, 0, 262144, vazi_default_sigsizes, 262144, 0,
            "benchShell");
VAZI_POCDEF(shell_client_main, At(5), "shellClient", "1.0", 0, shell_client_main, 16384, 20, 0, 262144,
            vazi_default_sigsizes, 262144, 0, "%p");

}  // namespace hal_bench
