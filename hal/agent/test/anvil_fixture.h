// Running agents in a test: the layers' test kernel (a card with its debug
// ring and platform process, the name server, the event sink, the fake
// broker), agents of anvil_main in blocks of their own, and test agents
// whose steps the test runs inside the agent process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board/np_devices.h"
#include "hal/agent/anvil_np.h"
#include "hal/agent/testing/vipr_testing.h"
#include "hw/np4gs3/np_model_driver.h"
#include "layer_fixture.h"

namespace hal::test {

using namespace ose::test;
using strata::test::settle;

class AnvilTest : public strata::test::LayerTest {
 protected:
  // Runs `body` in a fresh kernel whose card runs on `platform` (the
  // default profile's 5 otherwise). Without `nps` the devices stay in
  // Genesis (no fabric driver: a test sets their state); with them the card
  // has two NPs of the model (the device server, the fabric driver
  // "swFabService" and the model's driver in the module), which the agents
  // bring up.
  void runAgents(const std::function<void()>& body, uint32_t platform = 5, bool nps = false);
  // The card's NPs while `body` runs with them, else null.
  board::CardNps* card = nullptr;
  // The driver over them while `body` runs with them, else null.
  hw::np4gs3::NpModelDriver* driver = nullptr;

  // Writes a file of the volume "/ftl0" (the key file "cfgUtil": the key
  // cache is emptied, so that it is read again).
  void writeVolumeFile(const std::string& name, const std::string& text);

  // Starts anvil_main as "anvil:255.<realm>" in a block of its own.
  ose::PROCESS startAgent(uint32_t realm);

  // How many times the debug ring holds `text`.
  int ringCount(const std::string& text) const;
  // Whether the ring holds `text` within `ms` (virtual).
  bool ringGets(const std::string& text, ose::OSTIME ms = 60000) const;
};

// Whether `pid` ends within `ms` (virtual).
bool endsWithin(ose::PROCESS pid, ose::OSTIME ms = 1000);

// A HAL request of `size` bytes (zero-filled; tag 1234 and 0xABCDEF in
// +9..+11), sent to `to` with `version` and `flags`; its answer numbered
// request + 1 from `to` within a second, or null.
ose::SIGNAL* askAgent(ose::PROCESS to, ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t version = 0,
                      uint8_t flags = 0);

class TestAnvil;

// The test agent's own module: it records what the framework calls, runs
// the test's steps in the agent process (signal kStep), and keeps the
// signals kKeep.
class Recorder : public SvcMod_NP {
 public:
  // kAnswer is a HAL request answered, after the version check, with
  // status 1 and NOT_IMPLEMENTED in its own buffer.
  static constexpr ose::SIGSELECT kStep = 0x7E30, kStepDone = 0x7E31, kKeep = 0x7E34, kAnswer = 0x7E36;
  static constexpr svcmod_id_t kId = svcmod_id_t(12);

  explicit Recorder(AnvilNP* agent) : SvcMod_NP(kId, agent) {}
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return 3; }
  void addNp(np_mask_t mask) override { added.push_back(mask); }
  void removeNp(np_mask_t mask) override { removed.push_back(mask); }
  void remoteDeviceUp(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) override;
  void remoteDeviceDown(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) override;

  bool serve(ose::SIGNAL** sig);

  std::vector<np_mask_t> added, removed;
  std::vector<uint32_t> remoteUps, remoteDowns;  // the NPs
  std::function<void()> step;
  std::vector<ose::SIGNAL*> kept;
};

using hal::testing::HeldNp;

// A held agent with its modules and the recorder.
class TestAnvil : public hal::testing::HeldAnvil {
 public:
  TestAnvil(uint32_t fabricAddr, agent_plat_type_t platType);
  SvcMod* getSvcMod(svcmod_id_t id) override { return id == Recorder::kId ? &recorder : AnvilNP::getSvcMod(id); }
  void initSvcMods() override;
  void cleanupSvcMods() override;

  Recorder recorder;
};

// A process that builds a test agent, initialises it and runs its loop
// (then cleans it up and ends, as anvil_main does).
// Its block may give it a namespace suffix of its own (utils/ns_suffix.h).
struct AgentProcess {
  AgentProcess(const char* name, uint32_t fabricAddr, agent_plat_type_t platType = agent_plat_type_t::Vorn,
               const char* nsSuffix = nullptr);

  // Runs `what` in the agent's process; false when the process ended
  // instead of finishing it.
  bool act(const std::function<void(TestAnvil&)>& what);

  ose::PROCESS pid = 0;
  TestAnvil* agent = nullptr;
};

}  // namespace hal::test
