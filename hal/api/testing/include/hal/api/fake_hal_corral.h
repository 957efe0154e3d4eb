// The virtual-services (CORRAL) service of the fake agent: what the requests
// 0x11a0-0x11e7 build per vSwitch, as the agent keeps it. Requests of a
// vSwitch above 250 are refused (status 1), as is a request too short for
// the records it announces. A registration with the attach flag makes the
// agent watch the sender (0x11ff), and the sender's end removes its
// vSwitch's objects. The queries answer from the counters kept here, which
// a test may set.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "ose/ose.h"

namespace hal::test {

class FakeHalAgent;

struct FakeCorralVs {
  hal_virtual_service_s record;
  uint32_t handle = 0;
  bool enabled = false;
  std::array<uint64_t, 4> counters{};  // packets to and from clients, bytes to and from clients
  uint32_t opened = 0, closed = 0;
};

struct FakeCorralRs {
  hal_real_service_s record;
  uint32_t sgId = 0;
  uint32_t handle = 0;
  bool enabled = true;
  std::array<uint64_t, 4> counters{};  // packets and bytes sent and received
  uint32_t opened = 0, closed = 0;
};

struct FakeCorralSg {
  uint32_t vsId = 0;
  uint8_t serviceType = 0;
  bool complete = false;  // its last real services came
};

struct FakeCorralNat {
  std::vector<uint8_t> record;  // the entry as sent (static: 44 bytes; dynamic: 20 and its subnets)
  bool enabled = false;
  std::array<uint64_t, 4> counters{};
};

struct FakeCorralPool {
  std::vector<hal_pip_range_s> ranges;
  std::array<uint32_t, HalCorralPipQuerySig::kCounterCount - 1> ports{};  // the counters after the addresses
};

// Everything of one vSwitch.
struct FakeCorralVSwitch {
  ose::PROCESS watched = 0;  // the registered client the agent watches
  ose::OSATTREF watch = 0;
  std::map<uint32_t, FakeCorralVs> services;
  std::map<uint32_t, FakeCorralSg> groups;
  std::map<uint32_t, FakeCorralRs> realServices;
  std::map<uint32_t, std::vector<uint8_t>> targetTables;  // the entries by table id
  std::map<uint32_t, FakeCorralNat> staticNat, dynamicNat;
  std::map<uint32_t, FakeCorralPool> pools;
  std::map<uint32_t, std::vector<uint8_t>> redundancyGroups;  // mode, then the entries
};

struct FakeCorral {
  std::map<uint8_t, FakeCorralVSwitch> vSwitches;
  std::vector<uint8_t> endedVSwitches;  // removed because their client ended
  uint32_t nextHandle = 0x5000;
};

// Enters the CORRAL requests into the agent's handlers.
void add_corral_service(FakeHalAgent& agent);

}  // namespace hal::test
