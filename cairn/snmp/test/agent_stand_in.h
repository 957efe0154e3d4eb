// The SNMP agent as the engine's tests stand in for it, beside the real
// broker of cairn/broker/test: a fake until the agent's own process and
// tables replace it (the agent runs these tests against its own then).
//
// The process "CAIRNSNMP:255.0" holds an engine's statistics counters. Its
// handler of signal 0x2800 adds one to the counter the signal names when it
// comes from the agent itself or the notification process "trap:255.0"; from
// any other process it frees the signal, uncounted, with a log line. The
// process owns the agent's statistics tables (usmStats, snmpMPDStats,
// snmpTargetObjects), whose one row reads those counters, and the engine's
// tables (engineConf, engineBoots and the system group "system", the bases
// of the view engineGroup), whose engine ID, boots and time the test sets.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "broker_fixture.h"
#include "cairn/snmp/snmp/snmp_stats.h"
#include "snmp_agent_remote_schema.h"

namespace cairn::test {

class AgentStandIn {
 public:
  AgentStandIn();
  ~AgentStandIn();
  AgentStandIn(const AgentStandIn&) = delete;
  AgentStandIn& operator=(const AgentStandIn&) = delete;

  // The counter of `type` as the process counted it.
  uint32_t counted(unsigned type) { return *stats.counter(type); }

  snmpStats stats;
  // Signals 0x2800 freed uncounted: they came from another process.
  int refused = 0;
  // While set, every read of the tables fails (36).
  bool failReads = false;
  // The configured engine: its ID and time (engineConf) and its boots
  // (engineBoots).
  std::vector<uint8_t> engineId;
  uint32_t engineBoots = 0, engineTime = 0;
  // The reads of the system group, a base of every read of engineGroup
  // (the agent's asks the broker for its stored row).
  int systemReads = 0;
  void setEngine(std::vector<uint8_t> id, uint32_t boots, uint32_t time) {
    engineId = std::move(id);
    engineBoots = boots;
    engineTime = time;
  }

  Owner process;

 private:
  struct Tables;
  std::unique_ptr<Tables> tables_;
};

// BrokerTest with the broker started. The program is the broker's build, so
// the engine's iterators, made through the default factory in any process,
// reach the owners as the broker's own requests do; in the snmp load module
// the same calls go through the broker client.
class EngineBrokerTest : public BrokerTest {
 protected:
  void runWithBroker(const std::function<void()>& body);
  // Runs `body` in a process "trap:255.0", as the notification process runs
  // the engine (the agent counts what it increments), and waits for it.
  static void inTrapProcess(const std::function<void()>& body);
};

}  // namespace cairn::test
