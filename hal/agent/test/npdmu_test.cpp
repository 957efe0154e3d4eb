// The NP's data mover units against the model's CAB registers: the
// register fields, bring-up, state events, the OC-48 unit's four parts,
// a unit held in reset, the Gigabit registers and the simulator's
// configuration through the diagnostics.
#include "hal/agent/hw/np4gsx/npdmu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "anvil_fixture.h"
#include "hal/agent/testing/dmu_owner.h"
#include "hal/agent/hal_evt.h"
#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"

namespace hal::test {
namespace {

namespace npdd = hw::np4gs3;

// What the DMU calls on its port.
struct TestPort : NPPort {
  explicit TestPort(NPDMU& dmu) : NPPort(0, kNpPortTypeGE, kNpIfTypeEthernet, dmu) {}
  uint32_t init() override { return record("init"); }
  uint32_t cleanup() override { return record("cleanup"); }
  uint32_t initInterface() override { return record("initInterface"); }
  uint32_t portReconfigure() override { return record("portReconfigure"); }
  uint32_t impQueryRxCounters(uint32_t) override { return 0; }
  uint32_t impQueryTxCounters(uint32_t) override { return 0; }
  // Answers 0 to the DMU, so a call counts as successful, and keeps the names in call order so a
  // test can compare the whole sequence at once.
  uint32_t record(const char* call) {
    calls.push_back(call);
    return 0;
  }
  std::vector<std::string> calls;
};

using Owner = testing::TestDmuOwner;

// A Gigabit DMU with one port.
struct PortedDmu : NPDMU_TBI {
  PortedDmu(npdmu_id_t id, NpDmuOwner& np) : NPDMU_TBI(id, np) {}
  NPPort* getPort(uint32_t n) override { return n == 0 ? &port : nullptr; }
  // A walk over the ports starts with null and ends with null: the first call gives the one port,
  // a call with that port gives nothing.
  NPPort* getNextPort(NPPort* previous) override { return previous ? nullptr : &port; }
  // Built after the NPDMU_TBI base, so the reference the port takes is to a base that is already
  // constructed.
  TestPort port{*this};
};

using Change = std::pair<npdmu_state_t, npdmu_state_t>;
constexpr auto kGenesis = npdmu_state_t::Genesis, kDown = npdmu_state_t::Down, kUp = npdmu_state_t::Up;

class NpDmu : public AnvilTest {
 protected:
  // Runs the body with CAB access bound to a fresh model. A failed ASSERT leaves just the lambda,
  // so the body is then skipped. The model is released before the agents' run ends, so `np` must
  // not be used after the body.
  void runModel(const std::function<void()>& body) {
    runAgents([&] {
      model = npdd::NpModel::create(1);
      ASSERT_NE(model, nullptr);
      np = model->device(0);
      ASSERT_EQ(npdd::cab_init(npdd::np_cab_base(np), npdd::np_cab_bus_write, npdd::np_cab_bus_read), 0u);
      body();
      model.reset();
    });
  }
  // An address the model cannot answer fails the test with the address in hex and reads as 0, and
  // the test goes on.
  uint32_t reg(uint32_t address) const {
    uint32_t value = 0;
    EXPECT_TRUE(npdd::np_cab_value(np, address, &value)) << std::hex << address;
    return value;
  }
  std::unique_ptr<npdd::NpModel> model;
  npdd::NpDevice* np = nullptr;
  Owner owner;
};

TEST_F(NpDmu, TheInterfaceModeAndTheFieldSetters) {
  Owner owner;
  // The mode sits in bits 10 to 13 of word 1. Modes 1, 3, 5 and 15 are stored as given, while 0,
  // 10 and 16 all come out as 14.
  for (auto [mode, stored] : {std::pair{1u, 1u}, {3u, 3u}, {5u, 5u}, {10u, 14u}, {0u, 14u}, {15u, 15u}, {16u, 14u}}) {
    NPDMU dmu(npdmu_id_t::DMU_A, owner, mode);
    EXPECT_EQ(dmu.adminConfig(1) >> 10 & 0xF, stored) << mode;
    // Masking out 0x3C00 removes the mode, so the remaining defaults must be the same for all the
    // modes tried. The threshold 3 at bit 14 gives the 0xC000.
    EXPECT_EQ(dmu.adminConfig(1) & ~0x3C00u, 0x00D0C000u) << "Bus_Delay, CRC_Type_32, Etype_Chk_Dis, Tx_Thresh 3";
  }
  NPDMU_TBI dmu(npdmu_id_t::DMU_B, owner);
  const uint32_t before = dmu.adminConfig(1);
  // Port 10 is past the last port, so the word must stay as it was. Port 9 below is accepted.
  dmu.setTX_Ena(10, 1);
  EXPECT_EQ(dmu.adminConfig(1), before);
  dmu.setTX_Ena(9, 1);
  dmu.setRX_Ena(2, 1);
  dmu.setFDX(2, 1);
  dmu.setJumbo(0, 1);
  dmu.setHonor_Pause(9, 1);
  dmu.setIgnore_CRC(2);  // only 1 sets
  dmu.setBus_Delay(0);
  dmu.setTx_Thresh(7);
  // Three changes to word 1: bit 9 for the transmitter of port 9, bit 23 cleared for Bus_Delay,
  // and the threshold. The 7 asked for is stored as 4, so the field goes from 3 << 14 to 4 << 14.
  EXPECT_EQ(dmu.adminConfig(1), (((before | 1u << 9) & ~(1u << 23)) & ~(7u << 14)) | 4u << 14);
  // Word 2 holds three groups of port bits: receive from bit 20, full duplex from bit 10 and jumbo
  // from bit 0. Port 2 therefore gives bits 22 and 12, and port 0 gives bit 0.
  EXPECT_EQ(dmu.adminConfig(2), 1u << 22 | 1u << 12 | 1u);
  EXPECT_EQ(dmu.adminConfig(3), 1u << 9);
}

TEST_F(NpDmu, BringUpWritesTheConfigurationAndComesUpOnce) {
  runModel([&] {
    PortedDmu dmu(npdmu_id_t::DMU_C, owner);
    dmu.setRX_Ena(0, 1);
    dmu.init();
    dmu.initConfig();
    EXPECT_EQ(reg(0xA0010041) >> 10 & 0xF, 3u);
    EXPECT_EQ(reg(0xA0010041), dmu.adminConfig(1));
    EXPECT_EQ(reg(0xA0010042), 1u << 20);
    // The unit's index shifts the bit: DMU C is index 2, so 0x08000000 becomes 0x20000000.
    EXPECT_EQ(reg(0xA0008200), 0x08000000u << 2) << "DMU C initialised";
    EXPECT_EQ(dmu.operConfig(2), dmu.adminConfig(2));
    EXPECT_EQ(owner.changes, (std::vector<Change>{{kGenesis, kUp}}));
    EXPECT_EQ(dmu.port.calls, (std::vector<std::string>{"init", "initInterface"}));
    // A second success changes nothing; a failure takes it down.
    dmu.writeConfigComplete(true, 2);
    EXPECT_EQ(owner.changes.size(), 1u);
    EXPECT_EQ(dmu.port.calls.size(), 2u);
    // Unlike the repeated success above, a failure while Up is a change of state, so it reaches
    // the owner and raises an event.
    dmu.writeConfigComplete(false, 2);
    EXPECT_EQ(owner.changes.back(), Change(kUp, kDown));
    EXPECT_GE(events(hal_event_id(6)), 1) << "hal_dmu_down";
    dmu.reConfigPorts();
    dmu.cleanup();
    EXPECT_EQ(dmu.port.calls, (std::vector<std::string>{"init", "initInterface", "portReconfigure", "cleanup"}));
  });
}

TEST_F(NpDmu, ForTheDiagnosticTestThePortsGetNoInterfaces) {
  runModel([&] {
    // With this option set, initConfig still brings the unit Up but leaves its port uncalled.
    owner.options = 0x40;
    PortedDmu dmu(npdmu_id_t::DMU_A, owner);
    dmu.initConfig();
    EXPECT_EQ(dmu.getState(), kUp);
    EXPECT_TRUE(dmu.port.calls.empty());
  });
}

TEST_F(NpDmu, TheOc48UnitIsUpAfterItsFourParts) {
  runModel([&] {
    NPDMU_OC48 dmu(owner);
    dmu.init();
    dmu.writeConfigComplete(true, 0);
    dmu.writeConfigComplete(true, 1);
    // The parts report out of order, 3 before 2, because the unit must count which parts are up
    // and not wait for the last number.
    dmu.writeConfigComplete(true, 3);
    EXPECT_TRUE(owner.changes.empty());
    dmu.writeConfigComplete(true, 2);
    EXPECT_EQ(owner.changes, (std::vector<Change>{{kGenesis, kUp}}));
    EXPECT_EQ(ringCount("NPDMU_OC48: all sub-dmus are initialized."), 1);
    // One failed part is enough to take the whole unit down.
    dmu.writeConfigComplete(false, 2);
    EXPECT_EQ(dmu.subState(2), kDown);
    EXPECT_EQ(owner.changes.back(), Change(kUp, kDown));
    dmu.writeConfigComplete(true, 2);
    EXPECT_EQ(dmu.subState(2), kUp);
    EXPECT_EQ(owner.changes.size(), 2u) << "a part coming back raises no event";
    // The parts are 0 to 3, so 4 is traced and changes nothing.
    dmu.writeConfigComplete(true, 4);
    EXPECT_EQ(ringCount("extra >= 4"), 1);
    // Brought up for real: every unit initialised and configured.
    NPDMU_OC48 fresh(owner);
    fresh.initConfig();
    EXPECT_EQ(fresh.getState(), kUp);
    // The four units' bits together: 0x08000000 shifted by 0, 1, 2 and 3 gives 0x78000000.
    EXPECT_EQ(reg(0xA0008200), 0x78000000u);
    EXPECT_EQ(reg(0xA0010081) >> 10 & 0xF, 15u);
  });
}

TEST_F(NpDmu, AUnitHeldInResetEndsTheAgentAfterItsWaits) {
  runModel([&] {
    npdd::np_dmu_hold_reset(np, 1, true);
    const ose::OSTICK start = ose::get_ticks();
    // The body does not return, since the timeout is a fatal error that ends the agent. The checks
    // on time and trace therefore stand outside it.
    EXPECT_FALSE(ose::test::returns([&] {
      ASSERT_EQ(npdd::cab_init(npdd::np_cab_base(np), npdd::np_cab_bus_write, npdd::np_cab_bus_read), 0u);
      NPDMU_TBI dmu(npdmu_id_t::DMU_B, owner);
      dmu.initConfig();
    }));
    EXPECT_GE(ose::get_ticks() - start, NPDMU::kMaxResetWaits);
    EXPECT_EQ(ringCount("NPDMU::initDMUById() reset retry timeout: base addr == 0x00000002"), 1);
    EXPECT_EQ(ringCount("level: Fatal, rc: [0x0000000A]"), 1);
  });
}

TEST_F(NpDmu, TheGigabitRegistersAndDmuIdsOfNoUnit) {
  runModel([&] {
    NPDMU_TBI dmu(npdmu_id_t::DMU_B, owner);
    dmu.setGDX(1, 1, 1);
    EXPECT_EQ(reg(0x08110000), 1u << 28 | 1u << 25 | 1u << 24);
    dmu.setGDX(1, 0, 0);
    // The second call replaces the word: bits 28 and 24 are gone, and bit 25 stays set with both
    // arguments 0.
    EXPECT_EQ(reg(0x08110000), 1u << 25);
    // The second argument picks the duplex bits: 0 gives bit 22, 1 gives bit 21, and 2 and 3 both
    // give the two together. A third argument of 1 adds bits 23 and 24.
    dmu.setADX(1, 0, 1);
    EXPECT_EQ(reg(0x08110020), 1u << 22 | 1u << 24 | 1u << 23);
    dmu.setADX(1, 1, 0);
    EXPECT_EQ(reg(0x08110020), 1u << 21);
    dmu.setADX(1, 2, 0);
    EXPECT_EQ(reg(0x08110020), 1u << 22 | 1u << 21);
    dmu.setADX(1, 3, 0);
    EXPECT_EQ(reg(0x08110020), 1u << 22 | 1u << 21);
    npdd::np_cab_define(np, 0x08110010, 0x340000);
    EXPECT_EQ(dmu.readStat(1), 0x340000u);
    dmu.resetDMUaneg(1);
    EXPECT_EQ(reg(0x08110000), 0x80000000u);
    // 4 is the first number past the four units. Each of the four calls below traces the bad id
    // once, hence the counts of 4, and readStat answers 0.
    for (uint32_t id : {4u, 0xFFFFFFFFu}) {
      dmu.setGDX(id, 1, 1);
      dmu.setADX(id, 2, 1);
      EXPECT_EQ(dmu.readStat(id), 0u);
      dmu.resetDMUaneg(id);
    }
    EXPECT_EQ(ringCount("NPDMU: Unexpected Error: Invalid DMU ID: 4\""), 4);
    EXPECT_EQ(ringCount("NPDMU: Unexpected Error: Invalid DMU ID: 4294967295\""), 4);
  });
}

TEST_F(NpDmu, TheSimulatorsUnitIsConfiguredThroughTheDiagnostics) {
  runModel([&] {
    npdd::NpModelDriver driver(*model);
    NPDMU_Sim dmu(npdmu_id_t::DMU_D, owner, NPDMU::kModeSmii);
    dmu.setFDX(3, 1);
    dmu.init();
    dmu.initConfig();
    EXPECT_EQ(dmu.getState(), kGenesis) << "until the NP answers";
    // Plays the NP: takes what is queued without waiting until nothing is left. A signal the
    // driver does not take is still owned here and must be freed.
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::kAnySignal))
      if (!driver.deliver(&sig)) ose::free_buf(&sig);
    EXPECT_EQ(dmu.getState(), kUp);
    // Full duplex of port 3 is bit 10 + 3 of word 2, so the setting made before initConfig arrived
    // through the diagnostics.
    EXPECT_EQ(reg(0xA0010082), 1u << 13);
    EXPECT_EQ(dmu.readStat(3), 0x340000u);
    dmu.cleanup();
    EXPECT_FALSE(ose::test::returns([&] { dmu.cleanup(); })) << "a second deregistration fails";
  });
}

}  // namespace
}  // namespace hal::test
