// The agent's switch-fabric link: the driver found and watched, the
// device's state reported and the port's state coming back, switchovers,
// the simulator's mirror, and the signals of strangers.
#include "hal/agent/testing/bare_device.h"
#include "hal/agent/hw/fabriccomm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "anvil_fixture.h"
#include "appmgr/signals/swfab_signals.h"
#include "appmgr/swfab_service.h"
#include "hal/agent/hw/haldevice.h"
#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/np_model.h"
#include "ose/bytes.h"
#include "utils/ns_suffix.h"

namespace hal::test {
namespace {

using namespace appmgr;

using testing::BareDevice;

// The events the device sees: "driver Up", "port Down", ...
struct Seen : AgentEventObserver {
  // Both event types are read through their leading 32-bit state, where zero means Down and
  // anything else Up. A driver reply of 2 that shows up here as "port Down" was therefore turned
  // into 0 by the link before it triggered the event.
  void observeEvent(AgentEvent* event, void* data) override {
    const uint32_t state = *static_cast<const uint32_t*>(data);
    if (event->id() == kEventFabricDriverState) log.push_back(state ? "driver Up" : "driver Down");
    if (event->id() == kEventFabricPortState) log.push_back(state ? "port Up" : "port Down");
  }
  std::vector<std::string> log;
};

// A driver the test scripts: it publishes `name`, records the status
// requests, and answers each with the next of `replies` {port state, result}.
struct ScriptedDriver {
  ScriptedDriver(const std::string& name, const std::vector<std::pair<uint32_t, uint32_t>>& replies) {
    // The process works on this object's vectors through the captured pointer, so a test has to
    // kill it before the object goes out of scope. The name and the replies are copied into the
    // lambda.
    pid = spawn(name.c_str(), 20, [this, name, replies] {
      publish_name((name + utils::kos_get_namespace_suffix()).c_str());
      size_t next = 0;
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        // The sender is read first because sending or freeing the signal gives the buffer away.
        // Every branch below ends in one or the other, so no buffer is kept across the loop.
        const ose::PROCESS from = ose::sender(&sig);
        if (ose::get32(sig, 0) == SWFAB_PORT_DEV_STATUS_REQUEST) {
          statuses.push_back(ose::get32(sig, kSwFabDevStatus));
          // Once the script runs out, the answer is port state 0 with no error.
          const auto [state, result] = next < replies.size() ? replies[next++] : std::pair{0u, 0u};
          ose::put32(sig, 0, SWFAB_PORT_DEV_STATUS_REPLY);
          ose::put32(sig, kSwFabPortState, state);
          ose::put32(sig, kSwFabResult, result);
          // A fixed value that the test can recognise as dev_rc in the trace of a failed status.
          ose::put32(sig, kSwFabDevResult, 7);
          ose::send(&sig, from);
        } else if (ose::get32(sig, 0) == SWFAB_SWITCHOVER_ASK) {
          // The link checks who sent a switchover request, so the request has to leave from this
          // process and not from the test. The agent's id is copied out before the ask is freed.
          const ose::PROCESS agent = ose::get32(sig, kSwFabAskAgent);
          ose::free_buf(&sig);
          ose::SIGNAL* request = ose::alloc(kSwFabSwitchoverBytes, SWFAB_SWITCHOVER_REQUEST);
          ose::put32(request, 4, 0);
          // A filler that is neither 0 nor 1, so a recorded 0 or 1 must have been written by the
          // agent.
          ose::put32(request, kSwFabSwitchoverResult, 0xEE);
          ose::send(&request, agent);
        } else if (ose::get32(sig, 0) == SWFAB_SWITCHOVER_REPLY) {
          switchovers.push_back(ose::get32(sig, kSwFabSwitchoverResult));
          ose::free_buf(&sig);
        } else {
          ose::free_buf(&sig);
        }
      }
    });
  }
  // Asks the driver to switch `agent` over.
  void switchOver(ose::PROCESS agent) const {
    // Returns as soon as the ask is sent; the caller has to settle before it looks at switchovers
    // or at the data writes.
    ose::SIGNAL* ask = ose::alloc(8, SWFAB_SWITCHOVER_ASK);
    ose::put32(ask, kSwFabAskAgent, agent);
    ose::send(&ask, pid);
  }
  ose::PROCESS pid = 0;
  std::vector<uint32_t> statuses, switchovers;
};

// The CAB as the agent sees it, failing the select of write number `failAt`.
uint32_t g_selects = 0, g_fail_at = 0;
std::vector<uint32_t> g_data_writes;
void bus_write(uint32_t address, uint32_t value) {
  // The low 12 bits select the register, so data writes are logged whatever the base address.
  // Every write still reaches the model.
  if ((address & 0xFFF) == hw::np4gs3::CAB_DATA) g_data_writes.push_back(value);
  hw::np4gs3::np_cab_bus_write(address, value);
}
void bus_read(uint32_t address, uint32_t* value) {
  hw::np4gs3::np_cab_bus_read(address, value);
  // The count advances only on reads of the status register, and the real value is read first so
  // that just the error bit is added. Counting starts at 1, which makes a g_fail_at of 0 mean no
  // failure.
  if ((address & 0xFFF) == hw::np4gs3::CAB_STATUS && ++g_selects == g_fail_at)
    *value |= hw::np4gs3::CAB_STATUS_NO_REGISTER;
}

class FabricLink : public AnvilTest {
 protected:
  // The link of a test agent on `platform`, the device's events seen.
  void runLink(agent_plat_type_t platform, const std::function<void()>& body) {
    runAgents([&] {
      agent = std::make_unique<AgentProcess>("anvil:255.2", 2, platform);
      // The link is built, used and destroyed inside the agent's process through act(). It is
      // registered with the device before init().
      ASSERT_TRUE(agent->act([&](TestAnvil& a) {
        link = std::make_unique<FabricComm>(a, seen);
        device.registerObserver(link.get());
        link->init();
      }));
      settle();
      body();
      agent->act([&](TestAnvil&) {
        // The order matters: the device must drop its pointer to the link before the link is
        // destroyed, and all of this needs the agent's process still running, so the stop signal
        // comes last.
        link->cleanup();
        device.deregisterObserver(link.get());
        link.reset();
      });
      send_new(AnvilStopSig::kNumber, agent->pid, 4);
      EXPECT_TRUE(endsWithin(agent->pid));
      agent.reset();
    });
  }
  void setDeviceState(device_state_t state) {
    agent->act([&](TestAnvil&) { device.setState(state); });
    settle();
  }

  std::unique_ptr<AgentProcess> agent;
  std::unique_ptr<FabricComm> link;
  BareDevice device;
  Seen seen;
};

TEST_F(FabricLink, OnHardwareTheDriverPacesTheDevice) {
  runLink(agent_plat_type_t::Vorn, [&] {
    EXPECT_TRUE(seen.log.empty()) << "no driver yet";
    // This state is not kept for later: the log checked below starts with "driver Up" and holds
    // one port event for each state set after the driver came.
    setDeviceState(device_state_t::Reset);  // no driver: nothing sent
    EXPECT_TRUE(seen.log.empty());
    const ose::PROCESS driver = start_swfab_service(utils::kos_get_namespace_suffix());
    settle();
    EXPECT_EQ(link->driverProcess(), driver);
    setDeviceState(device_state_t::Reset);
    setDeviceState(device_state_t::Booted);
    EXPECT_EQ(seen.log, (std::vector<std::string>{"driver Up", "port Down", "port Up"}));
    EXPECT_EQ(link->portDevStatus(), 1u);
    ose::kill_proc(driver);
    settle();
    EXPECT_EQ(seen.log.back(), "driver Down");
    EXPECT_EQ(link->driverProcess(), 0u);
  });
}

TEST_F(FabricLink, RepliesCountOnlyFromTheDriverAndOnlyWithoutAnError) {
  runLink(agent_plat_type_t::Trelis, [&] {
    // One reply per status request, in order: {2, 0} gives Down, {1, 5} carries an error and
    // changes nothing, {1, 0} gives Up.
    ScriptedDriver driver("swFabService", {{2, 0}, {1, 5}, {1, 0}});
    settle();
    ASSERT_EQ(link->driverProcess(), driver.pid);
    setDeviceState(device_state_t::Booted);  // state 2: Down
    setDeviceState(device_state_t::Booted);  // result 5: traced, nothing
    EXPECT_EQ(ringCount("prs driver dev status failed, rc: 5, dev_rc: 7"), 1);
    // A stranger's reply is dropped.
    ose::SIGNAL* forged = ose::alloc(kSwFabPortDevStatusBytes, SWFAB_PORT_DEV_STATUS_REPLY);
    // The forged reply claims Up without an error, so only its sender can be the reason to drop
    // it. Had it counted, the log below would hold a second "port Up".
    ose::put32(forged, kSwFabPortState, 1);
    ose::put32(forged, kSwFabResult, 0);
    ose::send(&forged, agent->pid);
    settle();
    EXPECT_EQ(ringCount("swFabService status reply from 0x"), 1);
    setDeviceState(device_state_t::Booted);
    EXPECT_EQ(seen.log, (std::vector<std::string>{"driver Up", "port Down", "port Up"}));
    // Setting Booted three times gives three requests, so a repeated state is reported again, and
    // a failed reply does not stop later ones.
    EXPECT_EQ(driver.statuses, (std::vector<uint32_t>{1, 1, 1}));
    ose::kill_proc(driver.pid);
  });
}

TEST_F(FabricLink, ASwitchoverPulsesItsBitAndAFailedWriteAnswersOne) {
  runLink(agent_plat_type_t::Vorn, [&] {
    std::unique_ptr<hw::np4gs3::NpModel> model = hw::np4gs3::NpModel::create(1);
    ASSERT_TRUE(agent->act([&](TestAnvil&) {
      // The wrappers are installed in the agent's process, where the switchover writes are made,
      // and pass everything on to the model, which has to live until the body ends.
      ASSERT_EQ(hw::np4gs3::cab_init(hw::np4gs3::np_cab_base(model->device(0)), bus_write, bus_read), 0u);
    }));
    ScriptedDriver driver("swFabService", {});
    settle();
    g_selects = 0;
    g_fail_at = 0;
    g_data_writes.clear();
    driver.switchOver(agent->pid);
    settle();
    // Bit 21 is cleared, set and cleared again, which forms the pulse.
    EXPECT_EQ(g_data_writes, (std::vector<uint32_t>{0, 0x00200000, 0}));
    g_selects = 0;
    // The second select fails, so the middle write of 0x00200000 never reaches the data register.
    // The final clearing write still follows, and the answer becomes 1.
    g_fail_at = 2;
    g_data_writes.clear();
    driver.switchOver(agent->pid);
    settle();
    EXPECT_EQ(g_data_writes, (std::vector<uint32_t>{0, 0})) << "the third write still made";
    EXPECT_EQ(driver.switchovers, (std::vector<uint32_t>{0, 1}));
    // A stranger's request is dropped unanswered.
    ose::SIGNAL* forged = ose::alloc(kSwFabSwitchoverBytes, SWFAB_SWITCHOVER_REQUEST);
    ose::send(&forged, agent->pid);
    settle();
    EXPECT_EQ(ringCount("swFabService switchover request from 0x"), 1);
    ose::kill_proc(driver.pid);
  });
}

TEST_F(FabricLink, ANameThatBeginsSoIsHuntedAndASecondDriverRaisesDriverUpAgain) {
  runLink(agent_plat_type_t::Dulvex, [&] {
    ScriptedDriver first("swFabService", {});
    settle();
    // The second driver's name shares the 12 characters of "swFabService", yet its mere start does
    // not take the link away from the first.
    ScriptedDriver second("swFabServiceB", {});
    settle();
    EXPECT_EQ(link->driverProcess(), first.pid);
    // The name service reports names; only the first 12 characters count.
    agent->act([&](TestAnvil&) {
      // "swFab" has only 5 of the 12 characters and is ignored, while "swFabServiceB-sys" matches
      // in its first 12 and leads to the second driver. Just one more "driver Up" follows, with no
      // "driver Down" for the driver replaced.
      FabricComm::fabric_comm_ezns_addcb("swFab", "swFabServiceB", link->handle());
      FabricComm::fabric_comm_ezns_addcb("swFabServiceB-sys", "swFabServiceB", link->handle());
    });
    settle();
    EXPECT_EQ(link->driverProcess(), second.pid);
    EXPECT_EQ(seen.log, (std::vector<std::string>{"driver Up", "driver Up"}));
    ose::kill_proc(first.pid);  // no longer watched
    settle();
    EXPECT_EQ(seen.log.size(), 2u);
    ose::kill_proc(second.pid);
    settle();
    EXPECT_EQ(seen.log.back(), "driver Down");
  });
}

TEST_F(FabricLink, OnTheSimulatorTheDeviceStateIsMirroredAtOnce) {
  runLink(agent_plat_type_t::SimTrelis, [&] {
    // A real service is running here, so the zero driverProcess() shows that the link passes it
    // over; the "driver Up" expected below comes from the link itself.
    const ose::PROCESS driver = start_swfab_service(utils::kos_get_namespace_suffix());
    settle();
    EXPECT_EQ(link->driverProcess(), 0u) << "nothing subscribed";
    setDeviceState(device_state_t::Reset);
    setDeviceState(device_state_t::Booted);
    setDeviceState(device_state_t::Opened);
    EXPECT_EQ(seen.log, (std::vector<std::string>{"driver Up", "port Down", "port Up"}));
    ose::kill_proc(driver);
  });
}

TEST_F(FabricLink, AnUnknownPlatformIsTracedAndLeftAlone) {
  runLink(agent_plat_type_t(9), [&] {
    EXPECT_EQ(ringCount("FabricComm::init, unrecognized platform type: 9"), 1);
    EXPECT_TRUE(seen.log.empty());
    // runLink calls cleanup() again after the body, so the trace is counted here, while only this
    // call has been made.
    agent->act([&](TestAnvil&) { link->cleanup(); });
    EXPECT_EQ(ringCount("FabricComm::cleanup, unrecognized platform type: 9"), 1);
  });
}

}  // namespace
}  // namespace hal::test
