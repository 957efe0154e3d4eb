// The PDU codec against net-snmp: the tools' datagrams decoded into their
// PDU classes and printed, Responses written here printed by snmpget and
// snmpgetnext, and a v1 trap written here printed by snmptrapd.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/asn1/pdu_codec.h"
#include "net_snmp_peer.h"
#include "snmp_test_message.h"
#include "snmp_test_text.h"

namespace cairn {
namespace {

using namespace snmp_test;
using namespace std::chrono_literals;

// Each test runs the real tools against one UDP socket on the loopback address. SetUp skips the
// test if a tool is not installed, so the bodies can take all six for granted.
class SnmpPduPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string m = missing({"snmpget", "snmpgetnext", "snmpbulkget", "snmpset", "snmptrap", "snmptrapd"});
        !m.empty())
      GTEST_SKIP() << m;
    ASSERT_NE(socket.port(), 0);
  }
  std::string target() const { return "udp:127.0.0.1:" + std::to_string(socket.port()); }
  // Puts the shared options right after the program's name, so `argv` must not be empty:
  // {"snmpget", "-v2c"} becomes {"snmpget", "-r0", "-t1", "-m", "", "-v2c"}. No retries means no
  // second copy of a request waits in the socket for the next receive; the one-second timeout is
  // also the time a test has to answer. The empty module list keeps names numeric.
  std::vector<std::string> tool(std::vector<std::string> argv) {
    argv.insert(argv.begin() + 1, {"-r0", "-t1", "-m", ""});
    return argv;
  }

  // The one datagram that the tool `argv` sends to the socket.
  Envelope sentBy(const std::vector<std::string>& argv) {
    Program p(tool(argv), netSnmpEnvironment(dir.path()));
    EXPECT_TRUE(p.started());
    std::optional<Bytes> datagram = socket.receive(20s);
    // A request gets no answer here, so its tool ends by timing out; that is why the exit status
    // is not checked.
    p.wait(20s);
    EXPECT_TRUE(datagram) << argv[0];
    // With no datagram the envelope is empty, and callers must test its `pdu` before using it.
    return datagram ? readEnvelope(*datagram) : Envelope{};
  }

  TempDir dir;
  UdpSocket socket;
};

std::string lines(const snmpPdu& pdu) { return printed(pdu); }

TEST_F(SnmpPduPeer, ToolDatagramsDecodeIntoTheirPdus) {
  Envelope get = sentBy({"snmpget", "-v2c", "-c", "t", target(), "1.3.6.1.2.1.1.3.0", "1.3.6.1.2.1.1.5.0"});
  ASSERT_TRUE(get.pdu);
  EXPECT_FALSE(get.state & asn1_stream_state::badbit);
  // The version field counts from zero: 1 stands for v2c, and the v1 request below carries 0.
  EXPECT_EQ(get.version, 1);
  EXPECT_EQ(get.community, "t");
  ASSERT_EQ(get.pdu->type, GET_REQ_MSG);
  // The tool picks the request id, so the expected text is built from the decoded one. The cast
  // relies on the type asserted just above.
  const uint32_t id = static_cast<snmpRRPdu&>(*get.pdu).requestId;
  EXPECT_EQ(lines(*get.pdu), "pduType(GET_REQ_MSG)\nrequest-id(" + std::to_string(id) +
                                 "), error-status(0), error-index(0)\nvar-bind list:\n"
                                 ".1.3.6.1.2.1.1.3.0 = Null\n.1.3.6.1.2.1.1.5.0 = Null\n");

  Envelope next = sentBy({"snmpgetnext", "-v1", "-c", "public", target(), "1.3.6.1.2.1.1"});
  ASSERT_TRUE(next.pdu);
  EXPECT_EQ(next.version, 0);
  EXPECT_EQ(next.pdu->type, GETNEXT_REQ_MSG);
  EXPECT_NE(lines(*next.pdu).find("var-bind list:\n.1.3.6.1.2.1.1 = Null\n"), std::string::npos);

  Envelope bulk =
      sentBy({"snmpbulkget", "-v2c", "-c", "t", "-Cn1", "-Cr3", target(), "1.3.6.1.2.1.1.3", "1.3.6.1.2.1.2.2.1.1"});
  ASSERT_TRUE(bulk.pdu);
  ASSERT_EQ(bulk.pdu->type, GETBULK_REQ_MSG);
  const auto& b = static_cast<snmpV2GetBulkPdu&>(*bulk.pdu);
  EXPECT_EQ(b.nonRepeaters, 1u);
  EXPECT_EQ(b.maxRepetitions, 3u);
  // The counts 1 and 3 come from -Cn1 and -Cr3; in a GetBulk they take the place of the error
  // fields.
  EXPECT_EQ(lines(*bulk.pdu), "pduType(GETBULK_REQ_MSG), request-id(" + std::to_string(b.requestId) +
                                  "), non-repeats(1), max-repetitions(3)\nvar-bind list:\n"
                                  ".1.3.6.1.2.1.1.3 = Null\n.1.3.6.1.2.1.2.2.1.1 = Null\n");

  // After the target come triples of name, type letter and value, one for each value syntax to
  // decode.
  Envelope set = sentBy({"snmpset", "-v2c",      "-c",
                         "t",       target(),    "1.3.6.1.4.1.32473.1.1.0",
                         "i",       "-5",        "1.3.6.1.4.1.32473.1.2.0",
                         "s",       "hi there",  "1.3.6.1.4.1.32473.1.3.0",
                         "o",       "1.3.6.1.4", "1.3.6.1.4.1.32473.1.4.0",
                         "a",       "10.9.8.7",  "1.3.6.1.4.1.32473.1.5.0",
                         "x",       "00FF10"});
  ASSERT_TRUE(set.pdu);
  ASSERT_EQ(set.pdu->type, SET_REQ_MSG);
  // The last value, octets 00 FF 10, is not text, so it prints as hex numbers joined by dots and
  // without leading zeros: 0.ff.10.
  EXPECT_NE(lines(*set.pdu).find("var-bind list:\n"
                                 ".1.3.6.1.4.1.32473.1.1.0 = -5\n"
                                 ".1.3.6.1.4.1.32473.1.2.0 = hi there\n"
                                 ".1.3.6.1.4.1.32473.1.3.0 = .1.3.6.1.4\n"
                                 ".1.3.6.1.4.1.32473.1.4.0 = 10.9.8.7\n"
                                 ".1.3.6.1.4.1.32473.1.5.0 = 0.ff.10\n"),
            std::string::npos)
      << lines(*set.pdu);

  Envelope trap1 = sentBy({"snmptrap", "-v1", "-c", "t", target(), "1.3.6.1.4.1.32473.2", "10.0.0.1", "6", "1", "100",
                           "1.3.6.1.4.1.32473.2.1.0", "i", "5"});
  ASSERT_TRUE(trap1.pdu);
  ASSERT_EQ(trap1.pdu->type, TRP_REQ_MSG);
  EXPECT_EQ(lines(*trap1.pdu),
            "pduType(TRP_REQ_MSG)\nenterprise(.1.3.6.1.4.1.32473.2)\nip-address(10.0.0.1)\ngeneric(6)\n"
            "specific(1)\ntime-stamp(100)\nvar-bind list:\n.1.3.6.1.4.1.32473.2.1.0 = 5\n");

  Envelope trap2 = sentBy(
      {"snmptrap", "-v2c", "-c", "t", target(), "100", "1.3.6.1.4.1.32473.2.1", "1.3.6.1.4.1.32473.2.1.0", "i", "5"});
  ASSERT_TRUE(trap2.pdu);
  ASSERT_EQ(trap2.pdu->type, TRP2_REQ_MSG);
  // A v2 trap has no enterprise or time stamp in its header: the uptime 100 and the trap's name
  // arrive as the first two bindings, ahead of the one given on the command line.
  EXPECT_NE(lines(*trap2.pdu)
                .find("var-bind list:\n.1.3.6.1.2.1.1.3.0 = 100\n"
                      ".1.3.6.1.6.3.1.1.4.1.0 = .1.3.6.1.4.1.32473.2.1\n"
                      ".1.3.6.1.4.1.32473.2.1.0 = 5\n"),
            std::string::npos)
      << lines(*trap2.pdu);
}

// Answers the next request on `socket` with a Response of the request's id,
// the bindings `answer` gives for its names, in the request's version.
void respond(UdpSocket& socket, const std::function<asnObj(const asnObjId&, asnObjId&)>& answer) {
  // Filled in by the receive; the answer goes back to this address, where the tool is waiting.
  sockaddr_in from{};
  std::optional<Bytes> request = socket.receive(20s, &from);
  // A fatal assertion leaves only this helper. The caller runs on and then sees the tool's timeout
  // as a failed exit status.
  ASSERT_TRUE(request);
  const Envelope e = readEnvelope(*request);
  ASSERT_TRUE(e.pdu);
  // The tool matches an answer to its request by this id; with another one it would go on waiting.
  snmpRRPdu response(GET_RSP_MSG, requestIdOf(*e.pdu));
  for (auto en = e.pdu->varBinds.enumerate(); en.element(); en.next()) {
    // A copy that `answer` may overwrite. A Get leaves it alone, while a GetNext sets it to the
    // name of the variable found. The value has to be computed before the binding is built, or the
    // binding would take the old name.
    asnObjId name(en.element()->name);
    const asnObj value = answer(en.element()->name, name);
    response.append(new snmpVarBind(name, value));
  }
  const Bytes datagram = writeEnvelope(e.version, e.community, response);
  ASSERT_FALSE(datagram.empty());
  ASSERT_TRUE(socket.sendTo(from, datagram.data(), datagram.size()));
}

TEST_F(SnmpPduPeer, ResponsesWrittenHereArePrintedBySnmpget) {
  std::vector<asnObj> values;
  // Sets a 32-bit number under the given tag. INTEGER is signed on the wire, so uint32_t(-42),
  // which is 4294967254, comes out as -42 again.
  auto number = [](unsigned char tag, uint32_t v) {
    asnObj o;
    o.setUnsigned(v, tag);
    return o;
  };
  values.push_back(number(INTEGER, uint32_t(-42)));
  values.emplace_back(reinterpret_cast<const unsigned char*>("hello"), 5, STRING);
  values.push_back(asnObjId{1, 3, 6, 1, 4, 1, 32473, 9});
  const unsigned char ip[] = {10, 1, 2, 3};
  values.emplace_back(ip, 4, IPADDRESS);
  values.push_back(number(COUNTER32, 4000000000u));
  values.push_back(number(GAUGE32, 77));
  values.push_back(number(TIMETICKS, 12345));
  asnObj wide;
  // 2 to the 40th, 1099511627776, does not fit in 32 bits, so losing the upper half would show.
  wide.setCounter64(1ull << 40);
  values.push_back(wide);
  // NULL and the three exceptions have no contents; the tag alone tells them apart.
  values.emplace_back(nullptr, 0, NULLTYPE);
  values.emplace_back(nullptr, 0, NOSUCHOBJECT);
  values.emplace_back(nullptr, 0, NOSUCHINSTANCE);
  values.emplace_back(nullptr, 0, ENDOFMIBVIEW);
  const unsigned char opaque[] = {0x9F, 0x78, 0x04, 0x42, 0xF6, 0x00, 0x00};  // net-snmp's float 123
  values.emplace_back(opaque, 7, OPAQUE);

  std::vector<std::string> argv = {"snmpget", "-v2c", "-c", "t", "-On", target()};
  // Names run from .5.1.0 to .5.13.0 in the order of `values`, which is also the order of
  // `expected`; a new value needs its line there at the same place.
  for (size_t i = 0; i < values.size(); ++i) argv.push_back("1.3.6.1.4.1.32473.5." + std::to_string(i + 1) + ".0");
  Program get(tool(argv), netSnmpEnvironment(dir.path()));
  ASSERT_TRUE(get.started());
  // Position 8, counted from zero, is the number after 32473.5, so .5.8.0 picks values[7], the
  // Counter64. This must run between starting the tool and waiting for it, since the tool ends
  // only when answered or timed out.
  respond(socket, [&](const asnObjId& name, asnObjId&) { return values.at(name.subId(8) - 1); });
  EXPECT_EQ(get.wait(20s), 0) << get.output();
  const char* expected[] = {
      ".1.3.6.1.4.1.32473.5.1.0 = INTEGER: -42",
      ".1.3.6.1.4.1.32473.5.2.0 = STRING: \"hello\"",
      ".1.3.6.1.4.1.32473.5.3.0 = OID: .1.3.6.1.4.1.32473.9",
      ".1.3.6.1.4.1.32473.5.4.0 = IpAddress: 10.1.2.3",
      ".1.3.6.1.4.1.32473.5.5.0 = Counter32: 4000000000",
      ".1.3.6.1.4.1.32473.5.6.0 = Gauge32: 77",
      ".1.3.6.1.4.1.32473.5.7.0 = Timeticks: (12345) 0:02:03.45",
      ".1.3.6.1.4.1.32473.5.8.0 = Counter64: 1099511627776",
      ".1.3.6.1.4.1.32473.5.9.0 = NULL",
      ".1.3.6.1.4.1.32473.5.10.0 = No Such Object available on this agent at this OID",
      ".1.3.6.1.4.1.32473.5.11.0 = No Such Instance currently exists at this OID",
      ".1.3.6.1.4.1.32473.5.12.0 = No more variables left in this MIB View (It is past the end of the MIB tree)",
      ".1.3.6.1.4.1.32473.5.13.0 = Opaque: Float: 123",
  };
  for (const char* line : expected)
    EXPECT_NE(get.output().find(line), std::string::npos) << line << "\n" << get.output();

  // SNMPv1: the next variable's name comes back with the value.
  Program next(tool({"snmpgetnext", "-v1", "-c", "public", "-On", target(), "1.3.6.1.4.1.32473.5"}),
               netSnmpEnvironment(dir.path()));
  respond(socket, [&](const asnObjId&, asnObjId& name) {
    // The request names the subtree .5, and the answer must name the instance below it, .5.1.0,
    // for the tool to print that.
    name = asnObjId{1, 3, 6, 1, 4, 1, 32473, 5, 1, 0};
    return values[0];
  });
  EXPECT_EQ(next.wait(20s), 0) << next.output();
  EXPECT_NE(next.output().find(".1.3.6.1.4.1.32473.5.1.0 = INTEGER: -42"), std::string::npos) << next.output();
}

TEST_F(SnmpPduPeer, AV1TrapWrittenHereIsPrintedBySnmptrapd) {
  // Without this line snmptrapd would not log the trap; the community must equal the one written
  // into the datagram below.
  const std::string conf = dir.write("snmptrapd.conf", "authCommunity log t\n");
  const uint16_t port = freeUdpPort();
  Program trapd({"snmptrapd", "-f", "-Lo", "-C", "-m", "", "-c", conf, "udp:127.0.0.1:" + std::to_string(port)},
                netSnmpEnvironment(dir.path()));
  // UDP does not repeat a lost datagram, so the trap is sent only once the daemon has announced
  // itself.
  ASSERT_TRUE(trapd.waitFor("NET-SNMP version", 20s)) << trapd.output();
  const unsigned enterprise[] = {1, 3, 6, 1, 4, 1, 32473, 2};
  // The size is in octets, here 8 numbers of 4 octets, 32 in all.
  snmpV1TrapPdu trap(enterprise, sizeof enterprise, 0x0A000001, 6, 1, 4242);
  asnObj five;
  five.setInt(5);
  trap.append(new snmpVarBind(asnObjId{1, 3, 6, 1, 4, 1, 32473, 2, 1, 0}, five));
  const Bytes datagram = writeEnvelope(0, "t", trap);
  ASSERT_FALSE(datagram.empty());
  ASSERT_TRUE(socket.sendTo(port, datagram));
  // The binding's value comes last in the printed trap, so once it has appeared the other texts
  // can be looked for without waiting.
  EXPECT_TRUE(trapd.waitFor("INTEGER: 5", 20s)) << trapd.output();
  // Specific trap 1 is printed because the generic number is 6, enterprise specific. The time
  // stamp counts hundredths of a second: 4242 is 42.42 seconds.
  for (const char* text : {"iso.3.6.1.4.1.32473.2", "10.0.0.1", "Enterprise Specific Trap (1)", "Uptime: 0:00:42.42",
                           "iso.3.6.1.4.1.32473.2.1.0 = INTEGER: 5"})
    EXPECT_NE(trapd.output().find(text), std::string::npos) << text << "\n" << trapd.output();
}

}  // namespace
}  // namespace cairn
