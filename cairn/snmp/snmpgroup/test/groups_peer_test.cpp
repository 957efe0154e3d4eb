// The groups' SET checks on net-snmp's own encodings: snmpset's datagrams,
// decoded with the codec, run through the groups over the real broker.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_stand_in.h"
#include "cairn/snmp/snmpgroup/groups.h"
#include "cairn/snmp/snmpgroup/row_creation.h"
#include "group_owners.h"
#include "net_snmp_peer.h"
#include "snmp_test_message.h"

namespace cairn::test {
namespace {

using namespace snmp_test;
using namespace std::chrono_literals;
using SnmpGroupsPeer = EngineBrokerTest;

// The bindings of snmpset's datagram for `args` (name, type, value ...).
refp<snmpPdu> setDatagram(const std::vector<std::string>& args) {
  TempDir dir;
  UdpSocket socket;
  std::vector<std::string> argv = {"snmpset", "-v2c", "-c", "t", "-d",
                                   "-r0",     "-t1",  "-m", "",  "udp:127.0.0.1:" + std::to_string(socket.port())};
  argv.insert(argv.end(), args.begin(), args.end());
  Program tool(argv, netSnmpEnvironment(dir.path()));
  std::optional<Bytes> datagram = socket.receive(20s);
  tool.wait(20s);
  if (!datagram) return {};
  return readEnvelope(*datagram).pdu;
}

TEST_F(SnmpGroupsPeer, SetChecksOnSnmpsetsEncodings) {
  if (const std::string m = missing({"snmpset"}); !m.empty()) GTEST_SKIP() << m;
  // Outside the kernel: the tool's datagram.
  const std::string intIp = "1.3.6.1.4.1.32473.11.2.1.";
  const std::string row = ".10.10.0.0.1";
  refp<snmpPdu> pdu =
      setDatagram({intIp + "2" + row, "s", "hello",  intIp + "2" + row, "i", "5",    intIp + "4" + row, "u", "7",
                   intIp + "2" + row, "x", "414243", intIp + "2" + row, "x", "0102", intIp + "2" + row, "a", "10.1.2.3",
                   intIp + "2" + row, "o", "1.3.6",  intIp + "4" + row, "s", "abc"});
  const std::string rs = "1.3.6.1.4.1.32473.11.5.1.5.";
  refp<snmpPdu> status = setDatagram({rs + "7", "i", "4", rs + "8", "i", "5", rs + "7", "i", "6"});
  ASSERT_TRUE(pdu);
  ASSERT_TRUE(status);
  runWithBroker([&] {
    OwnerOf<IntIpOwner> i("intIpOwner");
    OwnerOf<RowStatusOwner> r("rowStatusOwner");
    i.table->rows["8000000a0a000001"] = {"x", 0, 0, true, false};
    // Each binding as a SET of its own: the check and, when it passes, the
    // commit. The text column takes hex bytes that spell a text and refuses
    // control bytes (wrongValue); the other types are wrongType.
    const uint32_t expected[] = {0, 7, 0, 0, 10, 7, 7, 7};
    unsigned n = 0;
    for (auto en = pdu->varBinds.enumerate(); en.element(); en.next(), ++n) {
      snmpTableGroup g(&snmp_groupIntIpProp, nullptr);
      snmpVarBind& b = *en.element();
      uint32_t result = g.TestSet(b.name, b.value, nullptr);
      if (result == 0) result = g.CommitSet(b.name, b.value);
      if (result == 0) result = g.CommitRow(b.name);
      ASSERT_LT(n, std::size(expected));
      EXPECT_EQ(result, expected[n]) << "binding " << n + 1;
    }
    EXPECT_EQ(n, std::size(expected));
    EXPECT_EQ(i.table->rows["8000000a0a000001"].label, "ABC") << "the last text taken";
    EXPECT_EQ(i.table->rows["8000000a0a000001"].limit, 7u);

    // RowStatus 4, 5 and 6 as snmpset writes them: create, wait, destroy.
    std::vector<uint32_t> results;
    for (auto en = status->varBinds.enumerate(); en.element(); en.next()) {
      snmpRowCreationTableGroup g(&snmp_groupRowStatusProp, nullptr, &groupRowStatusCreateList);
      snmpVarBind& b = *en.element();
      uint32_t result = g.TestSet(b.name, b.value, nullptr);
      if (result == 0) result = g.CommitSet(b.name, b.value);
      if (result == 0) result = g.CommitRow(b.name);
      results.push_back(result);
    }
    EXPECT_EQ(results, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(r.table->seen.creates, 1);
    EXPECT_EQ(r.table->rows.count("80000007"), 0u) << "destroyed";
    EXPECT_NE(groupRowStatusCreateList, nullptr) << "row 8 waits";
    delete groupRowStatusCreateList;
    groupRowStatusCreateList = nullptr;
  });
}

}  // namespace
}  // namespace cairn::test
