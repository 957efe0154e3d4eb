// The load modules of the agent's request benchmark. The agent module runs
// an agent whose test module answers one request at once, and an echo; the
// client module times round trips to it from another module: a bare signal
// of the request's size to the echo and back, and the HAL request through
// the agent's receive loop, dispatcher and module and back, interleaved. It
// writes the medians to "/ftl0/hal_bench.txt".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hal/agent/anvil_np.h"
#include "hal/agent/hal_signals.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace hal_bench {
namespace {

using namespace loadmod;

constexpr ose::SIGSELECT kRequest = 0x7E80, kBare = 0x7E82, kFound = 0x7E83;
constexpr ose::OSBUFSIZE kSize = 64;
constexpr int kRounds = 2000;
constexpr int kRepetitions = 9;

const ose::SIGSELECT kAny[] = {0};

ose::PROCESS find(const char* name) {
  ose::SIGNAL* hunt = ose::alloc(4, kFound);
  ose::hunt(name, 0, nullptr, &hunt);
  const ose::SIGSELECT found[] = {1, kFound};
  hunt = ose::receive(found);
  const ose::PROCESS pid = ose::sender(&hunt);
  ose::free_buf(&hunt);
  return pid;
}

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

void agent_main(int, char**) {
  auto* agent = new BenchAgent;
  agent->init();
  agent->receiveLoop();
}

void echo_main(int, char**) {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(kAny);
    ose::send(&sig, ose::sender(&sig));
  }
}

// Microseconds per round trip of `once`, over one repetition.
template <class F>
double round_trip_us(F once) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) once();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kRounds;
}

double median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void client_main(int, char**) {
  const ose::PROCESS agent = find("benchAgent"), echo = find("benchEcho");
  const auto exchange = [](ose::PROCESS to, ose::SIGSELECT number) {
    ose::SIGNAL* sig = ose::alloc(kSize, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kSize - 4);
    ose::send(&sig, to);
    const ose::SIGSELECT back[] = {2, number, number + 1};
    sig = ose::receive(back);
    ose::free_buf(&sig);
  };
  // Repetitions of the two alternate, so that both see the same machine.
  std::vector<double> bare, request;
  for (int r = 0; r <= kRepetitions; ++r) {
    const double b = round_trip_us([&] { exchange(echo, kBare); });
    const double q = round_trip_us([&] { exchange(agent, kRequest); });
    if (r == 0) continue;  // a warm-up
    bare.push_back(b);
    request.push_back(q);
  }
  char text[96];
  const int n = std::snprintf(text, sizeof text, "bare %.2f\nrequest %.2f\n", median(bare), median(request));
  const int fd = ose::open("/ftl0/hal_bench.txt", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
  ose::write(fd, text, size_t(n));
  ose::close(fd);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(kAny);
    ose::free_buf(&sig);
  }
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(agent_main, At(1), "agent", "1.0", 0, agent_main, 16384, 20, 0, 1048576, vazi_default_sigsizes, 262144, 0,
            "benchAgent");
VAZI_POCDEF(echo_main, At(2), "echo", "1.0", 0, echo_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "benchEcho");
VAZI_POCDEF(client_main, At(3), "client", "1.0", 0, client_main, 16384, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "%p");

}  // namespace hal_bench
