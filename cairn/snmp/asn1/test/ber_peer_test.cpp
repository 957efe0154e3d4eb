// The streams and values against net-snmp: the datagrams of snmpget and
// snmpset read with our decoders, and a trap written with our encoders
// printed by snmptrapd.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cairn/snmp/asn1/asn1stream.h"
#include "cairn/snmp/asn1/asnobj.h"
#include "net_snmp_peer.h"
#include "snmp_test_text.h"

namespace cairn {
namespace {

using namespace snmp_test;
using namespace std::chrono_literals;

struct Binding {
  asnObjId name;
  asnObj value;
};

// A v1/v2c message read with the streams alone: the envelope, the PDU's
// header and its bindings.
struct Message {
  int version = -1;
  asnObj community;
  int pduType = -1;
  int header[3] = {};
  std::vector<Binding> bindings;
  bool good = false;
};

Message readMessage(Bytes datagram) {
  Message m;
  asn1istream is(datagram.data(), int(datagram.size()));
  is.readSequence();
  is.get();
  is >> m.version;
  is >> m.community;
  m.pduType = is.readContext();
  for (int& h : m.header) {
    is.get();
    is >> h;
  }
  is.readSequence();
  while (is.good() && !is.isSequenceEnd()) {
    Binding b;
    is.readSequence();
    is >> b.name;
    is >> b.value;
    is.endSequence();
    m.bindings.push_back(b);
  }
  is.endSequence();
  is.endContext();
  is.endSequence();
  m.good = is.good() && is.atEnd();
  return m;
}

// Runs `argv` (a net-snmp tool that sends one datagram to `socket` and
// waits a second for an answer that never comes); the datagram.
std::optional<Bytes> datagramOf(const std::vector<std::string>& argv, UdpSocket& socket, const TempDir& dir) {
  Program tool(argv, netSnmpEnvironment(dir.path()));
  if (!tool.started()) return std::nullopt;
  std::optional<Bytes> datagram = socket.receive(20s);
  tool.wait(20s);
  return datagram;
}

class SnmpBerPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string m = missing({"snmpget", "snmpset", "snmptrapd"}); !m.empty()) GTEST_SKIP() << m;
    ASSERT_NE(socket.port(), 0);
  }
  std::string target() const { return "udp:127.0.0.1:" + std::to_string(socket.port()); }

  TempDir dir;
  UdpSocket socket;
};

TEST_F(SnmpBerPeer, SnmpgetDatagramDecodes) {
  const std::vector<std::string> oids = {"1.3.6.1.2.1.1.3.0", "1.3.6.1.4.1.32473.200.127.128.4294967295",
                                         "1.3.6.1.2.1.2.2.1.10.1"};
  std::vector<std::string> argv = {"snmpget", "-v2c", "-c", "t", "-d", "-r0", "-t1", "-m", "", target()};
  argv.insert(argv.end(), oids.begin(), oids.end());
  const std::optional<Bytes> datagram = datagramOf(argv, socket, dir);
  ASSERT_TRUE(datagram);
  const Message m = readMessage(*datagram);
  EXPECT_TRUE(m.good);
  EXPECT_EQ(m.version, 1) << "v2c";
  EXPECT_EQ(printed(m.community), "t");
  EXPECT_EQ(m.pduType, 0) << "GetRequest";
  EXPECT_EQ(m.header[1], 0);
  EXPECT_EQ(m.header[2], 0);
  ASSERT_EQ(m.bindings.size(), oids.size());
  for (size_t i = 0; i < oids.size(); ++i) {
    EXPECT_EQ(printed(m.bindings[i].name), "." + oids[i]);
    EXPECT_EQ(m.bindings[i].value.type(), NULLTYPE);
  }
}

TEST_F(SnmpBerPeer, SnmpsetValuesDecodeAsAsked) {
  struct Set {
    const char* type;
    const char* value;
    unsigned char tag;
    const char* printedAs;
  };
  const Set sets[] = {
      {"i", "-129", INTEGER, "-129"},
      {"u", "4000000000", GAUGE32, "4000000000"},
      {"t", "12345", TIMETICKS, "12345"},
      {"a", "10.1.2.3", IPADDRESS, "10.1.2.3"},
      {"o", "1.3.6.1.4.1.32473.2.48", OBJID, ".1.3.6.1.4.1.32473.2.48"},
      {"s", "hello world", STRING, "hello world"},
      {"x", "01 AB FF", STRING, "1.ab.ff"},
  };
  std::vector<std::string> argv = {"snmpset", "-v2c", "-c", "t", "-d", "-r0", "-t1", "-m", "", target()};
  for (size_t i = 0; i < std::size(sets); ++i) {
    argv.push_back("1.3.6.1.4.1.32473.1." + std::to_string(i + 1) + ".0");
    argv.emplace_back(sets[i].type);
    argv.emplace_back(sets[i].value);
  }
  const std::optional<Bytes> datagram = datagramOf(argv, socket, dir);
  ASSERT_TRUE(datagram);
  const Message m = readMessage(*datagram);
  EXPECT_TRUE(m.good);
  EXPECT_EQ(m.pduType, 3) << "SetRequest";
  ASSERT_EQ(m.bindings.size(), std::size(sets));
  for (size_t i = 0; i < std::size(sets); ++i) {
    EXPECT_EQ(m.bindings[i].value.type(), sets[i].tag) << sets[i].type;
    EXPECT_EQ(printed(m.bindings[i].value), sets[i].printedAs) << sets[i].type;
  }
  EXPECT_EQ(m.bindings[0].value.asInt(), -129);
}

// Appends one binding of `name` and `value`.
void writeBinding(asn1ostream& os, const asnObjId& name, const asnObj& value) {
  os.beginSequence();
  os << name << value;
  os.endSequence();
}

TEST_F(SnmpBerPeer, TrapWrittenHereIsPrintedBySnmptrapd) {
  const std::string conf = dir.write("snmptrapd.conf", "authCommunity log t\n");
  const uint16_t port = freeUdpPort();
  Program trapd({"snmptrapd", "-f", "-Lo", "-C", "-m", "", "-c", conf, "udp:127.0.0.1:" + std::to_string(port)},
                netSnmpEnvironment(dir.path()));
  ASSERT_TRUE(trapd.started());
  ASSERT_TRUE(trapd.waitFor("NET-SNMP version", 20s)) << trapd.output();

  asnObj upTime;
  upTime.setUnsigned(12345, TIMETICKS);
  asnObj integer;
  integer.setInt(-42);
  const unsigned char binary[] = {0x00, 0x01, 0xFE, 0xFF};
  const unsigned char ip[] = {10, 1, 2, 3};
  asnObj counter;
  counter.setUnsigned(4000000000u, COUNTER32);
  asnObj gauge;
  gauge.setUnsigned(77, GAUGE32);
  asnObj wide;
  wide.setCounter64(1ull << 40);
  auto column = [](unsigned n) {
    const unsigned ids[] = {1, 3, 6, 1, 4, 1, 32473, 3, n};
    return asnObjId(ids, sizeof ids);
  };

  Bytes buffer(1450);
  asn1ostream os(buffer.data(), unsigned(buffer.size()));
  os.beginSequence();
  os << _beginPrimitive(INTEGER) << 1;
  os << asnObj(reinterpret_cast<const unsigned char*>("t"), 1, STRING);
  os << _beginContext(7);
  os << _beginPrimitive(INTEGER) << 4242 << _beginPrimitive(INTEGER) << 0 << _beginPrimitive(INTEGER) << 0;
  os.beginSequence();
  writeBinding(os, asnObjId{1, 3, 6, 1, 2, 1, 1, 3, 0}, upTime);
  writeBinding(os, asnObjId{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}, asnObjId{1, 3, 6, 1, 4, 1, 32473, 2, 1});
  writeBinding(os, column(1), integer);
  writeBinding(os, column(2), asnObj(binary, 4, STRING));
  writeBinding(os, column(3), asnObjId{1, 3, 6, 1, 4, 1, 32473, 9, 9});
  writeBinding(os, column(4), asnObj(ip, 4, IPADDRESS));
  writeBinding(os, column(5), counter);
  writeBinding(os, column(6), gauge);
  writeBinding(os, column(7), wide);
  writeBinding(os, column(8), asnObj(nullptr, 0, NULLTYPE));
  os.endSequence();
  os.endContext();
  os.endSequence();
  ASSERT_TRUE(os.good());
  buffer.resize(os.tellp());
  ASSERT_TRUE(socket.sendTo(port, buffer));

  const char* expected[] = {
      "iso.3.6.1.2.1.1.3.0 = Timeticks: (12345)",
      "iso.3.6.1.6.3.1.1.4.1.0 = OID: iso.3.6.1.4.1.32473.2.1",
      "iso.3.6.1.4.1.32473.3.1 = INTEGER: -42",
      "iso.3.6.1.4.1.32473.3.2 = Hex-STRING: 00 01 FE FF",
      "iso.3.6.1.4.1.32473.3.3 = OID: iso.3.6.1.4.1.32473.9.9",
      "iso.3.6.1.4.1.32473.3.4 = IpAddress: 10.1.2.3",
      "iso.3.6.1.4.1.32473.3.5 = Counter32: 4000000000",
      "iso.3.6.1.4.1.32473.3.6 = Gauge32: 77",
      "iso.3.6.1.4.1.32473.3.7 = Counter64: 1099511627776",
      "iso.3.6.1.4.1.32473.3.8 = NULL",
  };
  EXPECT_TRUE(trapd.waitFor("Counter64", 20s)) << trapd.output();
  trapd.waitFor("NULL", 2s);
  for (const char* text : expected)
    EXPECT_NE(trapd.output().find(text), std::string::npos) << text << "\n" << trapd.output();
}

}  // namespace
}  // namespace cairn
