// The NP as its DMUs and their ports see it, for the tests of the device's
// parts: the target blade, the boot options and device state a test sets,
// the DMUs' state changes it observes, the ports' opened DDAL devices it
// counts. No DDAL client: the ports' PHY commands are the test's.
#pragma once

#include <utility>
#include <vector>

#include "hal/agent/hw/np4gsx/npdmu.h"

namespace hal::testing {

struct TestDmuOwner : NpDmuOwner, AgentEventObserver {
  uint16_t getMyTB() const override { return tb; }
  uint32_t bootOptions() const override { return options; }
  AgentEventObserver* dmuObserver() override { return this; }
  device_state_t state() const override { return deviceState; }
  kos::DdalClient* ddalClient() const override { return nullptr; }
  void portOpened() override { ++openedPorts; }
  uint32_t& refresh3minutes() override { return kicks; }
  void observeEvent(AgentEvent*, void* data) override {
    const auto* d = static_cast<NpDmuStateData*>(data);
    changes.push_back({d->oldState, d->newState});
  }

  uint16_t tb = 0;
  uint32_t options = 0;
  device_state_t deviceState = device_state_t::Genesis;
  uint32_t openedPorts = 0;
  uint32_t kicks = 0;
  std::vector<std::pair<npdmu_state_t, npdmu_state_t>> changes;
};

}  // namespace hal::testing
