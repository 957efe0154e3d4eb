#include "anvil_fixture.h"

#include <filesystem>
#include <fstream>

#include "appmgr/ddal_server.h"
#include "appmgr/swfab_service.h"
#include "board/np_devices.h"
#include "hal/agent/anvil_main.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hw/np4gs3/np_model_driver.h"
#include "utils/cfgutil.h"
#include "utils/ns_suffix.h"

namespace hal::test {

void AnvilTest::runAgents(const std::function<void()>& body, uint32_t platform, bool nps) {
  run(
      [&] {
        startPlatform(
            strata::test::profileWith({{"system.platform = 5", "system.platform = " + std::to_string(platform)}}));
        if (!nps) return body();
        std::unique_ptr<board::CardNps> made = board::CardNps::create(0, 2, board::np_phy_layout(platform));
        ASSERT_NE(made, nullptr);
        appmgr::start_ddal();  // the bring-up needs no interrupts: the clock stays virtual
        appmgr::start_swfab_service(utils::kos_get_namespace_suffix());
        hw::np4gs3::NpModelDriver driver(board::card_nps_by_target_blade());
        card = made.get();
        this->driver = &driver;
        body();
        this->driver = nullptr;
        card = nullptr;
      },
      false);
}

void AnvilTest::writeVolumeFile(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(root.path() + "/ftl0");
  std::ofstream(root.path() + "/ftl0/" + name, std::ios::binary) << text;
  if (name == "cfgUtil") utils::cfgUtilInit();
}

ose::PROCESS AnvilTest::startAgent(uint32_t realm) {
  const std::string name = "anvil:255." + std::to_string(realm);
  ose::PROCESS block = ose::create_block((name + ".blk").c_str(), 0, false, 0, false);
  ose::set_block_card(block, 0);
  return spawn(
      name.c_str(), 20,
      [name, realm] {
        std::string own = name;
        char* argv[] = {own.data(), nullptr, reinterpret_cast<char*>(uintptr_t{255}),
                        reinterpret_cast<char*>(uintptr_t{realm})};
        anvil_main(4, argv);
      },
      block);
}

int AnvilTest::ringCount(const std::string& text) const {
  const std::string all = ring();
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

bool AnvilTest::ringGets(const std::string& text, ose::OSTIME ms) const {
  for (ose::OSTIME waited = 0; waited < ms && !ringCount(text); waited += 10) ose::delay(10);
  return ringCount(text) > 0;
}

bool endsWithin(ose::PROCESS pid, ose::OSTIME ms) {
  constexpr ose::SIGSELECT kEnded = 0x7E32;
  ose::SIGNAL* watch = ose::alloc(4, kEnded);
  ose::attach(&watch, pid);
  ose::SIGNAL* got = ose::receive_w_tmo(ms, Sel{kEnded});
  if (!got) return false;
  ose::free_buf(&got);
  return true;
}

ose::SIGNAL* askAgent(ose::PROCESS to, ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t version, uint8_t flags) {
  return ask(to, number, size, number + 1, [&](ose::SIGNAL* sig) {
    if (size < HalHeader::kSize) return;
    ose::put32(sig, HalHeader::kVersion, version);
    ose::put8(sig, HalHeader::kFlags, flags);
    ose::put8(sig, HalHeader::kSequence, 0xAB);
    ose::put16(sig, HalHeader::kSequence + 1, 0xCDEF);
    ose::put32(sig, HalHeader::kTag, 1234);
  });
}

const utils::dispatch_map_s* Recorder::getDispatchMap() const {
  static const utils::dispatch_map_s kMap[] = {{kStep, svcmod_dispatch<Recorder, &Recorder::serve>},
                                               {kKeep, svcmod_dispatch<Recorder, &Recorder::serve>},
                                               {kAnswer, svcmod_dispatch<Recorder, &Recorder::serve>}};
  return kMap;
}

void Recorder::remoteDeviceUp(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) {
  remoteUps.push_back(np);
  SvcMod_NP::remoteDeviceUp(pid, np, hwType);
}

void Recorder::remoteDeviceDown(ose::PROCESS pid, uint32_t np, agent_hw_type_t hwType) {
  remoteDowns.push_back(np);
  SvcMod_NP::remoteDeviceDown(pid, np, hwType);
}

bool Recorder::serve(ose::SIGNAL** sig) {
  if (ose::get32(*sig, 0) == kAnswer) {
    ose::put32(*sig, 0, kAnswer + 1);
    if (assertSigVersion(sig, 0)) returnToSender(sig, HalHeader::kStatusFailed, NOT_IMPLEMENTED, 0);
    return true;
  }
  if (ose::get32(*sig, 0) == kKeep) {
    kept.push_back(*sig);
    return true;
  }
  const ose::PROCESS from = ose::sender(sig);
  ose::free_buf(sig);
  if (step) step();
  send_new(kStepDone, from, 4);
  return true;
}

TestAnvil::TestAnvil(uint32_t fabricAddr, agent_plat_type_t platType)
    : HeldAnvil(fabricAddr, platType), recorder(this) {}

void TestAnvil::initSvcMods() {
  AnvilNP::initSvcMods();
  recorder.init();
}

void TestAnvil::cleanupSvcMods() {
  AnvilNP::cleanupSvcMods();
  recorder.cleanup();
}

AgentProcess::AgentProcess(const char* name, uint32_t fabricAddr, agent_plat_type_t platType, const char* nsSuffix) {
  constexpr ose::SIGSELECT kBuilt = 0x7E33;
  const ose::PROCESS test = ose::current_process();
  ose::PROCESS block = ose::create_block((std::string(name) + ".blk").c_str(), 0, false, 0, false);
  ose::set_block_card(block, 0);
  if (nsSuffix) ose::set_envp(block, "NS_SUFFIX", reinterpret_cast<ose::OSADDRESS>(nsSuffix));
  pid = spawn(
      name, 20,
      [this, fabricAddr, platType, test] {
        haltrace_own_control();
        haltrace_set_fabric_addr(fabricAddr);
        auto* built = new TestAnvil(fabricAddr, platType);
        agent = built;
        built->init();
        send_new(kBuilt, test, 4);
        built->receiveLoop();
        built->cleanup();
        delete built;
        agent = nullptr;
      },
      block);
  ose::SIGNAL* done = ose::receive_from(1000, Sel{kBuilt}, pid);
  if (done) ose::free_buf(&done);
}

bool AgentProcess::act(const std::function<void(TestAnvil&)>& what) {
  if (!agent) return false;
  agent->recorder.step = [this, what] { what(*agent); };
  send_new(Recorder::kStep, pid, 4);
  ose::SIGNAL* done = ose::receive_from(1000, Sel{Recorder::kStepDone}, pid);
  if (!done) return false;
  ose::free_buf(&done);
  return true;
}

}  // namespace hal::test
