// The message of one notification to one target: the PDU of each version
// with its SNMPv1 numbers or its sysUpTime.0 and snmpTrapOID.0, the
// community profile, the element's default time-out, and the source address
// the trap socket sends from.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include "cairn/snmp/agent/address_map.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/snmp/trap/message_builder.h"
#include "cairn/snmp/trap/trapd.h"
#include "cairn/snmp/trap/traps.h"
#include "ksl_fixture.h"
#include "kslsock_standin.h"
#include "kosInetApi/ksl.h"
#include "net_snmp_peer.h"

namespace cairn {
namespace {

// Joins the sub-identifiers with dots, without a leading one, so that a failed comparison prints
// both object identifiers readably; an empty identifier gives an empty string.
std::string text_of(const asnObjId& oid) {
  std::string s;
  for (unsigned i = 0; i < oid.length(); ++i) s += (i ? "." : "") + std::to_string(oid.subId(i));
  return s;
}

// The tests' common element: its address, name "c-ro", level 1 and retry count 2 are fixed, and
// its own PDU has no bindings, so whatever bindings a test finds were added by messagePdu.
refp<snmpInformQueueElement> element(const char* name, uint32_t securityModel, bool inform = false,
                                     uint32_t timeout = 1500) {
  Traps::addAll();
  // The two numberings differ by one for the community versions: SNMPv1 is security model 1 and
  // message model 0, SNMPv2c is 2 and 1. USM is 3 in both, so it must not be decremented.
  const uint32_t mpModel = securityModel == snmpSecurity::USM ? 3 : securityModel - 1;
  return new snmpInformQueueElement(0, {}, 0, 0, mpModel, securityModel, "c-ro", 1, inform,
                                    UdpAddress(IpAddress{{127, 0, 0, 1}}, 162), 2, timeout, new snmpPdu(TRP2_REQ_MSG),
                                    Traps::lookup(name), 0xFF00);
}

// The standard traps share one enterprise, and their generic number is the last sub-identifier
// less one: linkDown, ending in 5.3, gives generic 2 and specific 3. Other notifications get
// generic 6 and lose their last two sub-identifiers: newRoot, 1.3.6.1.2.1.17.0.1, gives enterprise
// 1.3.6.1.2.1.17 and specific 1.
TEST(TrapBuilder, SnmpV1TrapsCarryTheEnterpriseAndTheGenericAndSpecificNumbers) {
  const struct {
    const char* name;
    std::string enterprise;
    uint32_t generic, specific;
  } cases[] = {
      {"coldStart", "1.3.6.1.6.3.1.1.5", 0, 1},
      {"linkDown", "1.3.6.1.6.3.1.1.5", 2, 3},
      {"authenticationFailure", "1.3.6.1.6.3.1.1.5", 4, 5},
      {"newRoot", "1.3.6.1.2.1.17", 6, 1},
      {"vrrpTrapAuthFailure", "1.3.6.1.2.1.68", 6, 2},
  };
  for (const auto& c : cases) {
    const refp<snmpPdu> pdu = messagePdu(*element(c.name, snmpSecurity::SNMPv1), 4242);
    // The type has to be settled first, since the static_cast below is valid only for an SNMPv1
    // trap PDU.
    ASSERT_EQ(pdu->type, TRP_REQ_MSG) << c.name;
    const auto& trap = static_cast<const snmpV1TrapPdu&>(*pdu);
    EXPECT_EQ(text_of(trap.enterprise), c.enterprise) << c.name;
    EXPECT_EQ(trap.genericTrap, c.generic) << c.name;
    EXPECT_EQ(trap.specificTrap, c.specific) << c.name;
    EXPECT_EQ(trap.timeStamp, 4242u) << c.name;
    // The up time travels in the PDU's own timeStamp field here, not in a binding.
    EXPECT_EQ(trap.varBinds.count, 0u) << c.name;
  }
}

// Only an inform under USM becomes an INFORM_REQ_MSG, with request ID 3; the other cases expect a
// TRP2_REQ_MSG with request ID 0.
TEST(TrapBuilder, SnmpV2TrapsAndInformsBeginWithTheUpTimeAndTheNotification) {
  const struct {
    const char* what;
    const char* name;
    uint32_t securityModel;
    bool inform;
    unsigned char type;
    uint32_t requestId;
    std::string notification;
  } cases[] = {
      {"newRoot at SNMPv2c", "newRoot", snmpSecurity::SNMPv2c, false, TRP2_REQ_MSG, 0, "1.3.6.1.2.1.17.0.1"},
      {"coldStart at SNMPv2c", "coldStart", snmpSecurity::SNMPv2c, false, TRP2_REQ_MSG, 0, "1.3.6.1.6.3.1.1.5.1"},
      {"an inform at SNMPv2c stays a trap", "linkUp", snmpSecurity::SNMPv2c, true, TRP2_REQ_MSG, 0,
       "1.3.6.1.6.3.1.1.5.4"},
      {"a trap at SNMPv3", "linkDown", snmpSecurity::USM, false, TRP2_REQ_MSG, 0, "1.3.6.1.6.3.1.1.5.3"},
      {"an inform at SNMPv3", "coldStart", snmpSecurity::USM, true, INFORM_REQ_MSG, 3, "1.3.6.1.6.3.1.1.5.1"},
  };
  for (const auto& c : cases) {
    const refp<snmpPdu> pdu = messagePdu(*element(c.name, c.securityModel, c.inform), 4242);
    ASSERT_EQ(pdu->type, c.type) << c.what;
    EXPECT_EQ(static_cast<const snmpRRPdu&>(*pdu).requestId, c.requestId) << c.what;
    std::vector<const snmpVarBind*> bindings;
    for (auto en = pdu->varBinds.enumerate(); en.element(); en.next()) bindings.push_back(en.element());
    // Stops the case here on a wrong count, because the checks below index both bindings. Their
    // order matters too: SNMPv2 puts the up time first and the notification second.
    ASSERT_EQ(bindings.size(), 2u) << c.what;
    EXPECT_EQ(text_of(bindings[0]->name), "1.3.6.1.2.1.1.3.0") << c.what;
    EXPECT_EQ(bindings[0]->value.type(), TIMETICKS) << c.what;
    EXPECT_EQ(bindings[0]->value.word(0), 4242u) << c.what;
    EXPECT_EQ(text_of(bindings[1]->name), "1.3.6.1.6.3.1.1.4.1.0") << c.what;
    asnObjId notification;
    // The binding holds the notification as raw sub-identifiers, so they are loaded into an
    // asnObjId that text_of can print.
    notification.newValue(reinterpret_cast<const unsigned int*>(bindings[1]->value.data()),
                          bindings[1]->value.length());
    EXPECT_EQ(bindings[1]->value.type(), OBJID) << c.what;
    EXPECT_EQ(text_of(notification), c.notification) << c.what;
  }
}

TEST(TrapBuilder, CommunityTargetsAreSentUnderTheirCommunityWithoutAuthentication) {
  for (uint32_t model : {snmpSecurity::SNMPv1, snmpSecurity::SNMPv2c}) {
    const refp<snmpSecProfile> security = messageSecurity(*element("linkDown", model));
    ASSERT_TRUE(security) << model;
    EXPECT_EQ(security->Model(), model);
    EXPECT_EQ(security->Level(), snmpSecProfile::noAuthNoPriv) << model;
    // The name is built from its data and length, so the comparison does not depend on a
    // terminating zero.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(security->securityName.data()), security->securityName.length()),
        "c-ro")
        << model;
  }
}

// SNMPv3 flags: those of the level; the reportable flag only on an inform
// (a confirmed request), never on a trap, which receivers would refuse.
TEST(TrapBuilder, SnmpV3TrapsCarryTheFlagsOfTheirLevelAndInformsTheReportableFlagBeside) {
  // The flags are bits: 1 for authentication, 2 for privacy, 4 for reportable. An authPriv trap is
  // 1 + 2 = 3, and the same inform 3 + 4 = 7.
  const struct {
    uint32_t level;
    bool inform;
    uint8_t flags;
  } cases[] = {
      {snmpSecProfile::noAuthNoPriv, false, 0}, {snmpSecProfile::authNoPriv, false, 1},
      {snmpSecProfile::authPriv, false, 3},     {snmpSecProfile::noAuthNoPriv, true, 4},
      {snmpSecProfile::authNoPriv, true, 5},    {snmpSecProfile::authPriv, true, 7},
  };
  for (const auto& c : cases) {
    const refp<snmpInformQueueElement> e = element("coldStart", snmpSecurity::USM, c.inform);
    // element() fixes the level at 1, so each case sets its own before the flags are worked out.
    e->securityLevel = c.level;
    EXPECT_EQ(messageFlags(*e), c.flags) << "level " << c.level << (c.inform ? " inform" : " trap");
  }
}

// Only zero is replaced: 5 hundredths are 50 ms, while 1500 stays as given.
TEST(TrapBuilder, ATimeOutOfZeroBecomesFiveHundredths) {
  EXPECT_EQ(element("coldStart", snmpSecurity::USM, true, 0)->timeout, 5u);
  EXPECT_EQ(element("coldStart", snmpSecurity::USM, true, 1500)->timeout, 1500u);
}

class TrapSocket : public kosInetApi::test::SocketTest {};

// The trap socket keeps the source address it was given: a trap of the
// source it has goes without asking the socket service for it again, a
// changed source or a new socket asks once more; every datagram leaves from
// the address map's source of its moment. (At most two sends a socket: the
// socket library asks a datagram socket's mode at its third.)
TEST_F(TrapSocket, TheSourceAddressIsGivenToTheSocketOnlyWhenItChanges) {
  run([] {
    snmp_test::UdpSocket receiver;
    ASSERT_NE(receiver.port(), 0);
    Traps::addAll();
    const refp<snmpInformQueueElement> trap = new snmpInformQueueElement(
        0, {}, 0, 0, 1, snmpSecurity::SNMPv2c, "c-ro", 1, false, UdpAddress(IpAddress{{127, 0, 0, 1}}, receiver.port()),
        2, 100, new snmpPdu(TRP2_REQ_MSG), Traps::lookup("coldStart"), 0xFF00);
    // Two requests mean the source was set and the datagram sent; one means the datagram alone.
    // The steps build on each other, so their order counts: the first two share a socket, the last
    // two the next one.
    const struct {
      const char* what;
      uint32_t source;
      bool newSocket;
      uint32_t requests;
    } steps[] = {
        {"the first trap: the source, then the datagram", 0x7F000007, false, 2},
        {"the same source: the datagram alone", 0x7F000007, false, 1},
        {"a new socket", 0x7F000007, true, 2},
        {"another source", 0x7F000008, false, 2},
    };
    int socket = -1;
    // Kept outside the loop because each step makes a new channel: sendTrap must find here the
    // source the socket already has, or the second step would count two requests.
    uint32_t given = 0;
    uint32_t mapped = 0;
    for (const auto& step : steps) {
      if (socket < 0 || step.newSocket) {
        if (socket >= 0) kosInetApi::ksl_close(socket);
        socket = kosInetApi::ksl_socket(kosInetApi::BSD_AF_INET, kosInetApi::BSD_SOCK_DGRAM, 0);
        // A new socket has no source yet. With the old value left here, the third step would look
        // unchanged and count one request instead of two.
        given = 0;
      }
      if (step.source != mapped) {
        if (mapped) snmpAddressMap().removeAddress(mapped);
        ASSERT_EQ(snmpAddressMap().addAddress(step.source, ""), CAIRN_SUCCESS);
        mapped = step.source;
      }
      TrapChannel channel{trapd::engine(), socket, nullptr, given};
      // Read after the socket and the map are ready, so that only the requests made by sendTrap
      // are counted.
      const uint32_t before = kosInetApi::test::kslsock_requests();
      ASSERT_TRUE(sendTrap(*trap, channel)) << step.what;
      EXPECT_EQ(kosInetApi::test::kslsock_requests() - before, step.requests) << step.what;
      sockaddr_in from{};
      ASSERT_TRUE(receiver.receive(std::chrono::seconds(10), &from)) << step.what;
      // The received address is in network byte order and the step's in host order, hence ntohl.
      EXPECT_EQ(ntohl(from.sin_addr.s_addr), step.source) << step.what;
    }
    snmpAddressMap().removeAddress(mapped);
    kosInetApi::ksl_close(socket);
  });
}

}  // namespace
}  // namespace cairn
