// The security models' tests over the agent's tables beside the real
// broker: the fixture and its small helpers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent_services.h"
#include "agent_stand_in.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/snmp/security/agent_services.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/snmp/snmp/table_rows.h"
#include "security_tables.h"
#include "snmp_test_text.h"
#include "test_transport.h"

namespace cairn::test {

using snmp_test::Bytes;

inline constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

inline asnStrObj<unsigned char, 4> octets(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), unsigned(s.size())};
}

// The bytes a stream wrote.
inline Bytes written(const asn1ostream& out) { return Bytes(out.base(), out.base() + out.tellp()); }

class SecurityTest : public EngineBrokerTest {
 protected:
  // The body with the broker, the agent and the configuration's owners.
  void withTables(const std::function<void()>& body) {
    runWithBroker([&] {
      AgentStandIn agentProcess;
      SecurityTables owners;
      agent = &agentProcess;
      tables = &owners;
      body();
      testAddressMap().clear();
    });
  }
  // An iterator standing on the user's row, or null.
  static std::unique_ptr<smdb_iterator> userRow(const std::string& name) {
    std::unique_ptr<smdb_iterator> it = snmpTableIterator("snmpusers");
    const smdb_bytes key(reinterpret_cast<const unsigned char*>(name.data()), int(name.size()), false);
    if (!it->row().fromBytes(kUserName, key) ||
        !it->row().fromBytes(kUserMethod, smdb_bytes::number(uint32_t(kCommunityMethod))) || !it->get())
      return nullptr;
    return it;
  }
  // The user stored, and an iterator standing on its row; null when the
  // broker refused it.
  static std::unique_ptr<smdb_iterator> stored(const UserRow& row) {
    if (!SecurityTables::addUser(row)) return nullptr;
    return userRow(row.name);
  }
  // The request environment of the stored user for a message from
  // 10.1.2.77 to `local`; null when its row was not found.
  refp<cairn_env> environmentOf(const UserRow& row, uint32_t local) {
    const std::unique_ptr<smdb_iterator> user = stored(row);
    if (!user) return {};
    TestTransport from(ip(10, 1, 2, 77), 1161, local);
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_SNMP);
    snmpSecurityModel::setupProfile(from, *user, env, octets(row.name), "community");
    return env;
  }
  // `body` run in the notification process (the agent counts its
  // increments): the counters it moved, in type order; `events` receives
  // the events it raised.
  std::vector<uint32_t> countedIn(const std::function<void()>& body, std::vector<uint32_t>* events = nullptr) {
    std::vector<uint32_t> before, counted;
    for (unsigned t = 0; t < snmpStats::count; ++t) before.push_back(agent->counted(t));
    const size_t seen = seenEvents.size();
    inTrapProcess(body);
    settle();
    for (unsigned t = 0; t < snmpStats::count; ++t)
      if (agent->counted(t) != before[t]) counted.push_back(t);
    for (size_t i = seen; events && i < seenEvents.size(); ++i) events->push_back(seenEvents[i].id);
    return counted;
  }
  AgentStandIn* agent = nullptr;
  SecurityTables* tables = nullptr;
};

}  // namespace cairn::test
