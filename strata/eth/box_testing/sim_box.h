// What the box tests of strata's port layers share: in their test module,
// the fake agent in place of anvil with the simulator's 21 ports, the fake
// broker with the ports' tables, a log on the volume and the hunt for a
// process; in the test, the profile of the simulator card they run on.
#pragma once

#include <cstdint>
#include <string>

#include "fake_broker.h"
#include "hal/agent/hal_signals.h"
#include "hal/api/fake_hal_agent.h"
#include "ose/ose.h"

namespace strata::box_test {

// The agent of the test module.
hal::test::FakeHalAgent& agent();
// Gives `agent` the simulator's 21 ports and their service (by default the
// simulator card's; on a card with network processors, the first one's); it
// reports a port's link up when told by linkUp.
void addSimPorts(hal::test::FakeHalAgent& agent, const std::string& service = hal::kHalPortServiceSim);
// Runs the agent with only the L2/L3 service and the simulator's ports.
void runAgent();
// How many VLAN adds the agent got for the VLAN `id`.
int vlanAdds(uint32_t id);
// How many VLAN member adds the agent got for the port `port`.
int memberAdds(uint32_t port);
// Tells `agent` that the link of `port` of the module `eth` is up.
void linkUp(ose::PROCESS agent, uint32_t port, ose::PROCESS eth);

// The broker of the test module.
cairn::test::FakeBroker& broker();
// Declares the tables of the ports' rows in `broker`.
void declarePortTables(cairn::test::FakeBroker& broker);

// Appends `line` to the volume's `file`.
void log(const std::string& line, const char* file);
// The process named `name`, hunted for up to `timeout` ms: 0 when none.
ose::PROCESS find(const char* name, ose::OSTIME timeout = 60000);
// Waits until the process `pid` ends.
void awaitEnd(ose::PROCESS pid);
// Drops every signal, for ever: a test process's end.
[[noreturn]] void idle();

// The profile of a box on a simulator card: appMgr, the test module
// `peer` run from `program`, and strata starting `start`.
std::string simCardProfile(const std::string& peer, const std::string& program, const std::string& start);

// The lines of a profile that add the real broker (cairn) and the system
// services of bedrock, through whose event manager strata's documents reach
// the schema parser, which writes their tables into the broker.
std::string brokerModules();

}  // namespace strata::box_test
