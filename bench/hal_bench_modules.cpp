// The load modules of the agent's request benchmark. The agent module runs
// an agent whose test module answers one request at once, and an echo; the
// client module times round trips to it from another module: a bare signal
// of the request's size to the echo and back, and the HAL request through
// the agent's receive loop, dispatcher and module and back, interleaved. It
// writes the medians to "/ftl0/hal_bench.txt".

#include <cstdio>
#include <cstring>

#include "hal/agent/anvil_np.h"
#include "hal/agent/hal_signals.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "round_trips.h"

namespace hal_bench {
namespace {

using namespace loadmod;

constexpr ose::SIGSELECT kRequest = 0x7E80, kBare = 0x7E82, kFound = 0x7E83;
constexpr ose::OSBUFSIZE kSize = 64;

const ose::SIGSELECT kAny[] = {0};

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

void client_main(int, char**) {
  const ose::PROCESS agent = bench::find("benchAgent", kFound), echo = bench::find("benchEcho", kFound);
  const auto exchange = [](ose::PROCESS to, ose::SIGSELECT number) {
    ose::SIGNAL* sig = ose::alloc(kSize, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kSize - 4);
    ose::send(&sig, to);
    const ose::SIGSELECT back[] = {2, number, number + 1};
    sig = ose::receive(back);
    ose::free_buf(&sig);
  };
  const auto [bare, request] =
      bench::interleaved_medians([&] { exchange(echo, kBare); }, [&] { exchange(agent, kRequest); });
  char text[96];
  std::snprintf(text, sizeof text, "bare %.2f\nrequest %.2f\n", bare, request);
  bench::write_figures("/ftl0/hal_bench.txt", text);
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
