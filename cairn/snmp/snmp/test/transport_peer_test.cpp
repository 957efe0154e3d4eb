// The transport map against net-snmp: snmpget's request to 127.0.0.5 comes
// in on a socket bound to every address, and the answer, written with the
// codec, leaves from 127.0.0.5, as snmpget prints and tshark sees.

#include <gtest/gtest.h>

#include <string>

#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/snmp/snmp/transport.h"
#include "ksl_fixture.h"
#include "kosInetApi/ksl.h"
#include "net_snmp_peer.h"
#include "snmp_test_message.h"

namespace cairn {
namespace {

using namespace snmp_test;
using namespace std::chrono_literals;
using SnmpTransportPeer = kosInetApi::test::SocketTest;

TEST_F(SnmpTransportPeer, SnmpgetIsAnsweredFromTheAddressItAsked) {
  if (const std::string m = missing({"snmpget", "tshark"}); !m.empty()) GTEST_SKIP() << m;
  if (::geteuid() != 0) GTEST_SKIP() << "capturing on the loopback needs root (CI runs as root)";
  run([] {
    const int s = kosInetApi::ksl_socket(kosInetApi::BSD_AF_INET, kosInetApi::BSD_SOCK_DGRAM, 0);
    // Address 0 takes datagrams for any local address and port 0 lets the system pick one;
    // ksl_getsockname then tells which port the capture filter and snmpget must name.
    kosInetApi::test::Address any = kosInetApi::test::inet(0, 0), bound{};
    ASSERT_EQ(kosInetApi::ksl_bind(s, any.data(), 16), 0);
    int length = 16, on = 1;
    kosInetApi::ksl_getsockname(s, bound.data(), &length);
    // Set before snmpget starts, since the destination comes with a datagram as a control message
    // of this same level 0 and type 7, which RecvMsg turns into GetDstAddress.
    ASSERT_EQ(kosInetApi::ksl_setsockopt(s, 0, 7, &on, 4), 0);
    const uint16_t port = kosInetApi::test::port_of(bound);

    TempDir dir;
    Program capture({"tshark", "-i", "lo", "-l", "-n", "-f", "udp port " + std::to_string(port), "-T", "fields", "-e",
                     "ip.src", "-e", "ip.dst", "-e", "snmp.name"},
                    {"HOME=" + dir.path(), "TMPDIR=" + dir.path()});
    // tshark has to be listening before snmpget starts, or the exchange could be over before the
    // capture begins.
    ASSERT_TRUE(capture.waitFor("Capture started", 30s)) << capture.output();
    Program get({"snmpget", "-v2c", "-c", "t", "-r0", "-t5", "-m", "", "-On", "udp:127.0.0.5:" + std::to_string(port),
                 "1.3.6.1.2.1.1.1.0"},
                netSnmpEnvironment(dir.path()));

    unsigned char buffer[1450];
    snmpUdpTransportMap map(s, sizeof buffer);
    ASSERT_TRUE(map.RecvMsg(buffer, sizeof buffer));
    EXPECT_EQ(map.GetDstAddress(), 0x7F000005u) << "the address the request was sent to";
    const Envelope request = readEnvelope(Bytes(buffer, buffer + map.receivedLength));
    ASSERT_TRUE(request.pdu);
    // The answer repeats the request's id, version and community; snmpget would not match an
    // answer with another id to its request and would time out.
    snmpRRPdu response(GET_RSP_MSG, requestIdOf(*request.pdu));
    const std::string text = "an appliance";
    response.append(
        new snmpVarBind(asnObjId{1, 3, 6, 1, 2, 1, 1, 1, 0},
                        asnObj(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()), STRING)));
    const Bytes answer = writeEnvelope(request.version, request.community, response);
    // SendTo is given no address: the peer and the local address are those RecvMsg left in the
    // map.
    ASSERT_EQ(map.SendTo(answer.data(), uint32_t(answer.size())), int32_t(answer.size()));

    EXPECT_EQ(get.wait(20s), 0) << get.output();
    EXPECT_NE(get.output().find(".1.3.6.1.2.1.1.1.0 = STRING: \"an appliance\""), std::string::npos) << get.output();
    EXPECT_TRUE(capture.waitFor("127.0.0.5\t127.0.0.1", 20s)) << "the answer leaves from 127.0.0.5\n"
                                                              << capture.output();
    kosInetApi::ksl_close(s);
  });
}

}  // namespace
}  // namespace cairn
