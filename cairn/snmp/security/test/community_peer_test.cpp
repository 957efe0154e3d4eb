// Community-based security and SNMPv1/SNMPv2c message processing against
// net-snmp's tools: their requests come in on a socket of the socket
// client library, run through the engine's models over the agent's own
// tables, and the answers are what the tools print.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_stand_in.h"
#include "community_driver.h"
#include "kslsock_standin.h"
#include "net_snmp_peer.h"
#include "security_tables.h"

namespace cairn::test {
namespace {

using namespace snmp_test;
using namespace std::chrono_literals;

const asnObjId kDescription{1, 3, 6, 1, 2, 1, 1, 1, 0};
const asnObjId kMissing{1, 3, 6, 1, 2, 1, 1, 9, 0};

// Every variable "an appliance", but kMissing, which has no instance.
refp<snmpPdu> fixedValues(snmpPdu& request) {
  if (request.type != GET_REQ_MSG && request.type != GETNEXT_REQ_MSG) return {};
  refp<snmpPdu> response = new snmpRRPdu(GET_RSP_MSG, requestIdOf(request));
  const std::string text = "an appliance";
  for (auto en = request.varBinds.enumerate(); en.element(); en.next()) {
    const asnObjId& name = en.element()->name;
    response->append(cmpObjId(name, kMissing) == 0
                         ? new snmpVarBind(name, asnObj(nullptr, 0, NOSUCHINSTANCE))
                         : new snmpVarBind(name, asnObj(reinterpret_cast<const unsigned char*>(text.data()),
                                                        unsigned(text.size()), STRING)));
  }
  return response;
}

class SnmpCommunityPeer : public EngineBrokerTest {
 protected:
  SnmpCommunityPeer() { realClock = true; }
  ~SnmpCommunityPeer() override { kosInetApi::test::kslsock_close_all(); }

  // The body with the broker, the socket service, the agent and the
  // configuration: "good" from anywhere, "near" from 127.0.0.2 only (its
  // target's mask admits any port), both with their users.
  void withAgent(const std::function<void()>& body) {
    runWithBroker([&] {
      kosInetApi::test::start_kslsock(0);
      AgentStandIn standIn;
      SecurityTables owners;
      owners.communities.table->add({"1", "good", ""});
      owners.communities.table->add({"2", "near", "lab"});
      ASSERT_TRUE(SecurityTables::addTarget("t", "127.0.0.2:1", "lab"));
      ASSERT_TRUE(SecurityTables::addTargetExt("t", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}));
      ASSERT_TRUE(SecurityTables::addUser({"good"}));
      ASSERT_TRUE(SecurityTables::addUser({"near"}));
      agent = &standIn;
      body();
    });
  }
  // Runs the tool against the driver, in the notification process (the
  // agent counts its increments); the tool's exit status and output.
  std::pair<int, std::string> exchange(std::vector<std::string> argv, std::vector<std::string> objects) {
    int status = -1;
    std::string output;
    inTrapProcess([&] {
      CommunityDriver driver;
      ASSERT_NE(driver.port(), 0);
      TempDir dir;
      argv.insert(argv.end(), {"-r0", "-t1", "-m", "", "-On", "udp:127.0.0.1:" + std::to_string(driver.port())});
      argv.insert(argv.end(), objects.begin(), objects.end());
      Program tool(argv, netSnmpEnvironment(dir.path()));
      driver.serve([&] { return tool.wait(0ms) >= 0; }, fixedValues, 5000ms);
      status = tool.wait(20s);
      output = tool.output();
    });
    settle();
    return {status, output};
  }
  AgentStandIn* agent = nullptr;
};

TEST_F(SnmpCommunityPeer, SnmpgetWithGoodAndBadCommunities) {
  if (const std::string m = missing({"snmpget"}); !m.empty()) GTEST_SKIP() << m;
  withAgent([&] {
    for (const char* version : {"-v1", "-v2c"}) {
      const auto [status, output] = exchange({"snmpget", version, "-c", "good"}, {"1.3.6.1.2.1.1.1.0"});
      EXPECT_EQ(status, 0) << version << output;
      EXPECT_NE(output.find(".1.3.6.1.2.1.1.1.0 = STRING: \"an appliance\""), std::string::npos) << output;
    }
    const uint32_t names = agent->counted(snmpStats::IncomingBadCommunityNames);
    const uint32_t refused = agent->counted(snmpStats::UnKwnSecUserName);
    const auto [status, output] = exchange({"snmpget", "-v2c", "-c", "bad"}, {"1.3.6.1.2.1.1.1.0"});
    EXPECT_NE(status, 0);
    EXPECT_NE(output.find("Timeout"), std::string::npos) << output;
    EXPECT_EQ(agent->counted(snmpStats::IncomingBadCommunityNames), names + 1);
    EXPECT_EQ(agent->counted(snmpStats::UnKwnSecUserName), refused + 1);
  });
}

TEST_F(SnmpCommunityPeer, ATargetMaskAdmitsOneSourceAddress) {
  if (const std::string m = missing({"snmpget"}); !m.empty()) GTEST_SKIP() << m;
  withAgent([&] {
    const uint32_t refused = agent->counted(snmpStats::UnKwnSecUserName);
    auto [status, output] = exchange({"snmpget", "-v2c", "-c", "near"}, {"1.3.6.1.2.1.1.1.0"});
    EXPECT_NE(status, 0) << "from 127.0.0.1\n" << output;
    EXPECT_EQ(agent->counted(snmpStats::UnKwnSecUserName), refused + 1);
    std::tie(status, output) =
        exchange({"snmpget", "-v2c", "-c", "near", "--clientaddr=127.0.0.2"}, {"1.3.6.1.2.1.1.1.0"});
    EXPECT_EQ(status, 0) << "from 127.0.0.2\n" << output;
    EXPECT_NE(output.find("STRING: \"an appliance\""), std::string::npos) << output;
  });
}

TEST_F(SnmpCommunityPeer, AnObjectWithoutInstanceByVersion) {
  if (const std::string m = missing({"snmpget", "snmpinform"}); !m.empty()) GTEST_SKIP() << m;
  withAgent([&] {
    // SNMPv1: noSuchName for the second; the tool asks again without it.
    auto [status, output] = exchange({"snmpget", "-v1", "-c", "good"}, {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.9.0"});
    EXPECT_NE(output.find("Reason: (noSuchName) There is no such variable name in this MIB."), std::string::npos)
        << output;
    EXPECT_NE(output.find("Failed object: .1.3.6.1.2.1.1.9.0"), std::string::npos) << output;
    EXPECT_NE(output.find(".1.3.6.1.2.1.1.1.0 = STRING: \"an appliance\""), std::string::npos) << output;

    std::tie(status, output) = exchange({"snmpget", "-v2c", "-c", "good"}, {"1.3.6.1.2.1.1.9.0"});
    EXPECT_NE(output.find(".1.3.6.1.2.1.1.9.0 = No Such Instance currently exists at this OID"), std::string::npos)
        << output;

    const uint32_t unknown = agent->counted(snmpStats::UnkwnPDU);
    std::tie(status, output) = exchange({"snmpinform", "-v2c", "-c", "good"}, {"", "1.3.6.1.6.3.1.1.5.1"});
    EXPECT_NE(status, 0) << "no answer\n" << output;
    EXPECT_EQ(agent->counted(snmpStats::UnkwnPDU), unknown + 1) << "an InformRequest in SNMPv2c";
  });
}

}  // namespace
}  // namespace cairn::test
