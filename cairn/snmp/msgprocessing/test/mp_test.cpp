// Message processing of SNMPv1 and SNMPv2c: inbound the profiles and the
// PDU types each version carries; outbound the SNMPv1 error conversion,
// error answers carrying the request's bindings, and answers too big for
// the buffer.

#include "cairn/snmp/msgprocessing/mp_community.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent_stand_in.h"
#include "cairn/snmp/security/community.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/context.h"
#include "community_engine.h"
#include "security_tables.h"
#include "snmp_test_message.h"
#include "test_transport.h"

namespace cairn::test {
namespace {

using namespace snmp_test;

constexpr uint32_t kPeer = 0x0A010203;  // 10.1.2.3

asnObj text(const std::string& s) {
  return asnObj(reinterpret_cast<const unsigned char*>(s.data()), unsigned(s.size()), STRING);
}

// The scalar n of the MIB-II system group with its instance 0: sysObject(1) is 1.3.6.1.2.1.1.1.0.
asnObjId sysObject(unsigned n) { return asnObjId{1, 3, 6, 1, 2, 1, 1, n, 0}; }

// Appends one binding per value and numbers the names from 1, so a binding's position equals the
// error index that points to it: the third value is bound to sysObject(3) and is meant by index 3.
// An empty list leaves the PDU without bindings.
refp<snmpPdu> withBindings(snmpPdu* pdu, const std::vector<asnObj>& values) {
  unsigned n = 0;
  for (const asnObj& v : values) pdu->append(new snmpVarBind(sysObject(++n), v));
  return pdu;
}

// What inbound processing made of one message.
struct Inbound {
  // Preset to success, because Process fills it by reference: a run that leaves it alone reads as
  // noError.
  snmpStats::Type outcome = snmpStats::noError;
  refp<snmpMsgProfile> msg;
  refp<snmpSecProfile> sec;
  refp<snmpContext> context;
  refp<snmpPdu> pdu;
};

// What an answer became: the outcome and the message written (empty: none).
struct Answer {
  snmpStats::Type outcome = snmpStats::noError;
  Bytes message;
  bool failed = false;
};

class SnmpMpV1V2c : public EngineBrokerTest {
 protected:
  // Registers the community "good" and a user of the same name, then runs the body with agent set.
  // If the user can't be added, the ASSERT returns from the lambda and the body does not run.
  void withCommunity(const std::function<void()>& body) {
    runWithBroker([&] {
      AgentStandIn standIn;
      SecurityTables owners;
      owners.communities.table->add({"1", "good", ""});
      ASSERT_TRUE(SecurityTables::addUser({"good"}));
      agent = &standIn;
      body();
    });
  }
  // The message's version read as the engine reads it, then the version's
  // model inbound, in the notification process.
  Inbound inbound(const Bytes& datagram) {
    Inbound in;
    inTrapProcess([&] {
      CommunityEngine e;
      // The stream works on a copy, so the caller's datagram stays as it was and can be used
      // again.
      Bytes bytes = datagram;
      asn1istream is(bytes.data(), int(bytes.size()));
      // Both the outer SEQUENCE header and the version have to be consumed here, since the model's
      // Process takes over the stream right behind them.
      is.readSequence();
      asnObj version;
      is >> version;
      // The last argument is the largest message the transport takes. A community message has no
      // field for a maximum size, so this 1000 is what the tests expect in the message profile.
      TestTransport from(kPeer, 1161, 0, 1000);
      // The version on the wire picks the model: 0 is SNMPv1, 1 is SNMPv2c.
      e.model(uint32_t(version.asInt())).Process(from, is, in.outcome, in.msg, in.sec, in.context, in.pdu);
    });
    return in;
  }
  // The model's answer to `request` (may be null) into a buffer of `room`
  // octets, in the notification process.
  Answer answer(uint32_t version, snmpPdu* request, snmpPdu* response, size_t room = 1450) {
    Answer a;
    inTrapProcess([&] {
      CommunityEngine e;
      // The profile says 1450 whatever `room` is, so in the tests with small buffers the limit
      // comes from the output stream and not from the profile.
      const refp<snmpMsgProfile> msg = new snmpMsgProfile(version, 1, 1450, 0);
      // The security model is one above the version on the wire: version 0 goes with model 1,
      // version 1 with model 2.
      const refp<snmpSecProfile> sec =
          new snmpSecProfile(asnStrObj<unsigned char, 4>(reinterpret_cast<const unsigned char*>("good"), 4),
                             version + 1, snmpSecProfile::noAuthNoPriv, nullptr);
      Bytes buffer(room);
      asn1ostream out(buffer.data(), unsigned(buffer.size()));
      e.model(version).Process(a.outcome, msg.get(), sec.get(), nullptr, request, response, out);
      a.failed = out.fail();
      // Copies what lies before the stream's write position, not the whole buffer. An answer that
      // is dropped without output leaves the position at 0 and so gives an empty message.
      a.message.assign(buffer.begin(), buffer.begin() + out.tellp());
    });
    return a;
  }
  // The counters the body moved, in type order.
  std::vector<uint32_t> countedBy(const std::function<void()>& body) {
    std::vector<uint32_t> before, moved;
    for (unsigned t = 0; t < 19; ++t) before.push_back(agent->counted(t));
    body();
    // The second reading has to wait for settle(): the body's work passes through the broker, and
    // counts still on their way would be missed.
    settle();
    for (unsigned t = 0; t < 19; ++t)
      if (agent->counted(t) != before[t]) moved.push_back(t);
    return moved;
  }
  // Points to a local of withCommunity, so countedBy can be used only from inside its body.
  AgentStandIn* agent = nullptr;
};

// Sends nine PDU types under both versions. SNMPv1 takes its own Trap but not get-bulk, inform,
// SNMPv2-Trap or report; SNMPv2c takes get-bulk and SNMPv2-Trap but not the SNMPv1 Trap, and it
// refuses inform and report too. A refusal moves the counter of its own outcome and no other.
TEST_F(SnmpMpV1V2c, EachVersionCarriesItsPduTypes) {
  withCommunity([&] {
    struct Case {
      int version;
      unsigned char type;
      bool accepted;
    };
    const Case cases[] = {
        {0, GET_REQ_MSG, true},     {0, GETNEXT_REQ_MSG, true},  {0, GET_RSP_MSG, true},     {0, SET_REQ_MSG, true},
        {0, TRP_REQ_MSG, true},     {0, GETBULK_REQ_MSG, false}, {0, INFORM_REQ_MSG, false}, {0, TRP2_REQ_MSG, false},
        {0, REPORT_REQ_MSG, false}, {1, GET_REQ_MSG, true},      {1, GETNEXT_REQ_MSG, true}, {1, GET_RSP_MSG, true},
        {1, SET_REQ_MSG, true},     {1, GETBULK_REQ_MSG, true},  {1, TRP2_REQ_MSG, true},    {1, TRP_REQ_MSG, false},
        {1, INFORM_REQ_MSG, false}, {1, REPORT_REQ_MSG, false},
    };
    for (const Case& c : cases) {
      refp<snmpPdu> pdu;
      // Three classes are needed because the PDUs differ in shape: a get-bulk has non-repeaters
      // and max-repetitions in place of error status and index, and an SNMPv1 Trap has no request
      // ID at all.
      if (c.type == GETBULK_REQ_MSG) {
        pdu = new snmpV2GetBulkPdu(0x4321, 0, 5);
      } else if (c.type == TRP_REQ_MSG) {
        pdu = new snmpV1TrapPdu(asnObjId{1, 3, 6, 1, 4, 1}, asnStrObj<unsigned char, 64>(), 6, 1, 0);
      } else {
        pdu = new snmpRRPdu(c.type, 0x4321);
      }
      pdu->append(new snmpVarBind(sysObject(1), text("x")));
      Inbound in;
      const std::vector<uint32_t> moved = countedBy([&] { in = inbound(writeEnvelope(c.version, "good", *pdu)); });
      const std::string what = "v" + std::to_string(c.version) + " type " + std::to_string(c.type);
      EXPECT_EQ(in.outcome, c.accepted ? snmpStats::noError : snmpStats::UnkwnPDU) << what;
      EXPECT_EQ(moved, c.accepted ? std::vector<uint32_t>{} : std::vector<uint32_t>{snmpStats::UnkwnPDU}) << what;
      // This holds for refused types as well: the PDU is decoded and all four results are filled
      // in before the type is turned down, so a caller can't take a non-null PDU as a sign of
      // acceptance.
      ASSERT_TRUE(in.msg && in.sec && in.context && in.pdu) << what;
      EXPECT_EQ(in.msg->version, uint32_t(c.version)) << what;
      // Community messages carry no message ID, so the request ID stands in for it. The SNMPv1
      // Trap has neither and gets 0.
      EXPECT_EQ(in.msg->msgId, c.type == TRP_REQ_MSG ? 0u : 0x4321u) << what;
      EXPECT_EQ(in.msg->maxSize, 1000u) << "the transport's maximum, " << what;
      EXPECT_EQ(in.msg->flags, 0) << what;
      EXPECT_EQ(in.sec->Model(), uint32_t(c.version + 1)) << what;
      EXPECT_EQ(in.context->name.length(), 0u) << what;
      EXPECT_EQ(in.pdu->type, c.type) << what;
    }
  });
}

// Three inputs at the edge: an unknown community, which stops processing before the PDU; an empty
// binding list, which is valid; and a message shorter than its lengths say.
TEST_F(SnmpMpV1V2c, InboundRefusals) {
  withCommunity([&] {
    const refp<snmpPdu> get = withBindings(new snmpRRPdu(GET_REQ_MSG, 7), {text("x")});
    Inbound in;
    // One refused community moves two counters, the general one for unknown user names and the one
    // for bad community names, while the outcome reports the first alone.
    EXPECT_EQ(countedBy([&] { in = inbound(writeEnvelope(1, "bad", *get)); }),
              (std::vector<uint32_t>{snmpStats::UnKwnSecUserName, snmpStats::IncomingBadCommunityNames}));
    EXPECT_EQ(in.outcome, snmpStats::UnKwnSecUserName) << "a refused community";
    EXPECT_FALSE(in.pdu) << "its PDU is not read";

    const refp<snmpPdu> none = new snmpRRPdu(GET_REQ_MSG, 8);
    EXPECT_TRUE(countedBy([&] { in = inbound(writeEnvelope(1, "good", *none)); }).empty());
    EXPECT_EQ(in.outcome, snmpStats::noError) << "a request without bindings";
    ASSERT_TRUE(in.pdu);
    EXPECT_EQ(in.pdu->varBinds.count, 0u);

    Bytes cut = writeEnvelope(0, "good", *get);
    // The length fields in front still claim the four octets taken away, so the decoder runs out
    // of input inside the last binding.
    cut.resize(cut.size() - 4);
    EXPECT_EQ(countedBy([&] { in = inbound(cut); }), std::vector<uint32_t>{snmpStats::InAsnParseErrs});
    EXPECT_EQ(in.outcome, snmpStats::InAsnParseErrs) << "a PDU cut short";
  });
}

// Walks the status values 0 to 20 through v1ErrorStatus. SNMPv1 knows only 0 to 5, so the later
// ones fold into noSuchName (2), badValue (3) or genErr (5). For example 17, notWritable, becomes
// 2, 10, wrongValue, becomes 3 and 13, resourceUnavailable, becomes 5. The values 19 and 20 lie
// beyond the defined statuses and pass through unchanged. The index is kept throughout.
TEST_F(SnmpMpV1V2c, SnmpV1ErrorStatuses) {
  withCommunity([&] {
    for (uint32_t status = 0; status <= 20; ++status) {
      uint32_t expected = status;
      if (status == 6 || status == 11 || status == 16 || status == 17 || status == 18) expected = 2;
      if ((status >= 7 && status <= 10) || status == 12) expected = 3;
      if (status >= 13 && status <= 15) expected = 5;
      const refp<snmpPdu> response = withBindings(new snmpRRPdu(GET_RSP_MSG, 9, status, 1), {text("x")});
      snmpV1Error e{};
      const std::vector<uint32_t> moved =
          countedBy([&] { inTrapProcess([&] { e = v1ErrorStatus(static_cast<const snmpRRPdu&>(*response)); }); });
      EXPECT_EQ(e.status, expected) << status;
      EXPECT_EQ(e.index, 1u) << status;
      // Status 16, authorizationError, is the one value whose conversion also counts, as a bad use
      // of the community.
      EXPECT_EQ(moved,
                status == 16 ? std::vector<uint32_t>{snmpStats::IncomingBadCommunityUses} : std::vector<uint32_t>{})
          << status;
    }
    // With no error, the last exception value names the binding.
    const refp<snmpPdu> exceptions =
        withBindings(new snmpRRPdu(GET_RSP_MSG, 9),
                     {asnObj(nullptr, 0, NOSUCHINSTANCE), text("b"), asnObj(nullptr, 0, NOSUCHOBJECT), text("d")});
    const snmpV1Error e = v1ErrorStatus(static_cast<const snmpRRPdu&>(*exceptions));
    EXPECT_EQ(e.status, 2u);
    EXPECT_EQ(e.index, 3u);
  });
}

// Follows errors from response to wire. The request matters only on the error paths: it supplies
// the bindings that are sent back, so without it an error can't be answered, while a good response
// needs none.
TEST_F(SnmpMpV1V2c, ErrorAnswersCarryTheRequestsBindings) {
  withCommunity([&] {
    // The asked values are NULL on purpose: the response holds the string "b" in binding 2, so
    // finding NULL everywhere in the answer proves that the bindings came from the request.
    const std::vector<asnObj> asked = {asnObj(nullptr, 0, NULLTYPE), asnObj(nullptr, 0, NULLTYPE),
                                       asnObj(nullptr, 0, NULLTYPE)};
    // SNMPv1: exceptions in bindings 1 and 3, status 0.
    refp<snmpPdu> request = withBindings(new snmpRRPdu(GET_REQ_MSG, 0x55), asked);
    refp<snmpPdu> response =
        withBindings(new snmpRRPdu(GET_RSP_MSG, 0x55),
                     {asnObj(nullptr, 0, NOSUCHINSTANCE), text("b"), asnObj(nullptr, 0, ENDOFMIBVIEW)});
    Answer a = answer(snmpMP::snmpV1, request.get(), response.get());
    Envelope sent = readEnvelope(a.message);
    ASSERT_TRUE(sent.pdu);
    EXPECT_EQ(sent.version, 0);
    EXPECT_EQ(sent.community, "good");
    auto* rr = dynamic_cast<snmpRRPdu*>(sent.pdu.get());
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->type, GET_RSP_MSG);
    EXPECT_EQ(rr->errorStatus, 2u);
    // Index 3 belongs to the endOfMibView value; the noSuchInstance in binding 1 is passed over
    // because the last exception counts.
    EXPECT_EQ(rr->errorIndex, 3u);
    for (auto en = rr->varBinds.enumerate(); en.element(); en.next())
      EXPECT_EQ(en.element()->value.type(), NULLTYPE) << "the request's own bindings";

    // SNMPv1: notWritable becomes noSuchName at the same index.
    request = withBindings(new snmpRRPdu(SET_REQ_MSG, 0x56), {text("new")});
    response = withBindings(new snmpRRPdu(GET_RSP_MSG, 0x56, 17, 1), {text("new")});
    sent = readEnvelope(answer(snmpMP::snmpV1, request.get(), response.get()).message);
    ASSERT_TRUE(sent.pdu);
    EXPECT_EQ(static_cast<snmpRRPdu&>(*sent.pdu).errorStatus, 2u);
    EXPECT_EQ(static_cast<snmpRRPdu&>(*sent.pdu).errorIndex, 1u);

    // SNMPv2c keeps the status; an error with no request is dropped.
    request = withBindings(new snmpRRPdu(SET_REQ_MSG, 0x57), {text("new")});
    response = withBindings(new snmpRRPdu(GET_RSP_MSG, 0x57, 17, 1), {text("new")});
    sent = readEnvelope(answer(snmpMP::snmpV2c, request.get(), response.get()).message);
    ASSERT_TRUE(sent.pdu);
    EXPECT_EQ(sent.version, 1);
    EXPECT_EQ(static_cast<snmpRRPdu&>(*sent.pdu).errorStatus, 17u);
    // The two models drop the same response differently: SNMPv1 ends with SilentEngineDrops and
    // moves that counter alone, while SNMPv2c ends with InAsnParseErrs and moves both counters.
    std::vector<uint32_t> moved = countedBy([&] { a = answer(snmpMP::snmpV1, nullptr, response.get()); });
    EXPECT_EQ(a.outcome, snmpStats::SilentEngineDrops);
    EXPECT_EQ(moved, std::vector<uint32_t>{snmpStats::SilentEngineDrops});
    EXPECT_TRUE(a.message.empty());
    moved = countedBy([&] { a = answer(snmpMP::snmpV2c, nullptr, response.get()); });
    EXPECT_EQ(a.outcome, snmpStats::InAsnParseErrs);
    EXPECT_EQ(moved, (std::vector<uint32_t>{snmpStats::InAsnParseErrs, snmpStats::SilentEngineDrops}));
    EXPECT_TRUE(a.message.empty());

    // A good answer goes out as it is.
    response = withBindings(new snmpRRPdu(GET_RSP_MSG, 0x58), {text("fine")});
    sent = readEnvelope(answer(snmpMP::snmpV2c, nullptr, response.get()).message);
    ASSERT_TRUE(sent.pdu);
    EXPECT_EQ(requestIdOf(*sent.pdu), 0x58u);
    EXPECT_EQ(sent.pdu->varBinds.count, 1u);
  });
}

// A response of more than 300 octets goes into 200. With a get request at hand the model starts
// over and writes a tooBig answer, which counts as success; without one it gives up and counts. A
// get-bulk is cut down to fewer bindings instead.
TEST_F(SnmpMpV1V2c, AnswersTooBigForTheBuffer) {
  withCommunity([&] {
    const std::string big(300, 'b');
    for (uint32_t version : {snmpMP::snmpV1, snmpMP::snmpV2c}) {
      const refp<snmpPdu> get = withBindings(new snmpRRPdu(GET_REQ_MSG, 0x60), {asnObj(nullptr, 0, NULLTYPE)});
      const refp<snmpPdu> response = withBindings(new snmpRRPdu(GET_RSP_MSG, 0x60), {text(big)});
      const Answer a = answer(version, get.get(), response.get(), 200);
      const Envelope sent = readEnvelope(a.message);
      ASSERT_TRUE(sent.pdu) << version;
      // Comparing all octets shows that nothing of the first, oversized attempt is left. The
      // lengths add up: the PDU's 0D is 3 + 3 + 3 for request ID, status 1 and index 0 plus 4 for
      // the empty binding list, and the outer 18 (24) is 3 for the version, 6 for the community
      // and 15 for the PDU.
      EXPECT_EQ(hex(a.message), std::string("30 82 00 18 02 01 0") + char('0' + version) +
                                    " 04 04 67 6F 6F 64 A2 0D 02 01 60 02 01 01 02 01 00 30 82 00 00")
          << "the whole message again, v" << version;
      const auto& rr = static_cast<const snmpRRPdu&>(*sent.pdu);
      EXPECT_EQ(rr.errorStatus, 1u) << "tooBig, v" << version;
      EXPECT_EQ(rr.requestId, 0x60u);
      EXPECT_EQ(rr.varBinds.count, 0u) << "without bindings, v" << version;
      EXPECT_EQ(a.outcome, snmpStats::noError);

      Answer dropped;
      const std::vector<uint32_t> moved = countedBy([&] { dropped = answer(version, nullptr, response.get(), 200); });
      EXPECT_EQ(dropped.outcome, snmpStats::InAsnParseErrs) << "no request to answer tooBig, v" << version;
      EXPECT_EQ(moved, (std::vector<uint32_t>{snmpStats::InAsnParseErrs, snmpStats::SilentEngineDrops}));
    }

    // A get-bulk answer keeps the bindings that fit.
    const refp<snmpPdu> bulk = new snmpV2GetBulkPdu(0x61, 0, 40);
    bulk->append(new snmpVarBind(sysObject(1), asnObj(nullptr, 0, NULLTYPE)));
    // A name takes 10 octets and a value 22, so a binding needs at least 32. Forty of them need
    // 1280 octets or more, and 400 octets can hold 12 at the most, hence the bounds of 5 and 40
    // below.
    std::vector<asnObj> many(40, text(std::string(20, 'r')));
    const refp<snmpPdu> response = withBindings(new snmpRRPdu(GET_RSP_MSG, 0x61), many);
    Answer a;
    const std::vector<uint32_t> moved =
        countedBy([&] { a = answer(snmpMP::snmpV2c, bulk.get(), response.get(), 400); });
    // The shortened answer is written although the outcome is InAsnParseErrs and both counters
    // move. For a get-bulk the outcome therefore does not tell whether there is a message to send.
    EXPECT_EQ(a.outcome, snmpStats::InAsnParseErrs);
    EXPECT_EQ(moved, (std::vector<uint32_t>{snmpStats::InAsnParseErrs, snmpStats::SilentEngineDrops}));
    const Envelope sent = readEnvelope(a.message);
    ASSERT_TRUE(sent.pdu);
    EXPECT_EQ(sent.state, 0u) << "a well-formed message";
    EXPECT_GT(sent.pdu->varBinds.count, 5u);
    EXPECT_LT(sent.pdu->varBinds.count, 40u);
    EXPECT_EQ(requestIdOf(*sent.pdu), 0x61u);
  });
}

// First a trap of the agent's own, which has no request behind it: 300 octets of text don't fit
// into 100, and since there is nobody to send tooBig to, it is dropped and counted.
TEST_F(SnmpMpV1V2c, OwnPdusTooBigAreCountedAndReportsNeverMade) {
  withCommunity([&] {
    const refp<snmpPdu> trap = withBindings(new snmpRRPdu(TRP2_REQ_MSG, 0x70), {text(std::string(300, 't'))});
    snmpStats::Type outcome = snmpStats::noError;
    const std::vector<uint32_t> moved = countedBy([&] {
      inTrapProcess([&] {
        CommunityEngine e;
        const refp<snmpMsgProfile> msg = new snmpMsgProfile(1, 0, 1450, 0);
        const refp<snmpSecProfile> sec = new snmpSecProfile(asnStrObj<unsigned char, 4>(), 2, 1, nullptr);
        Bytes buffer(100);
        asn1ostream out(buffer.data(), unsigned(buffer.size()));
        e.v2c.Process(outcome, msg.get(), sec.get(), nullptr, trap.get(), out);
      });
    });
    EXPECT_EQ(outcome, snmpStats::InAsnParseErrs);
    EXPECT_EQ(moved, (std::vector<uint32_t>{snmpStats::InAsnParseErrs, snmpStats::SilentEngineDrops}));
  });
  // Neither model generates a report: reaching it ends the program.
  const auto reportOf = [](uint32_t version) {
    CommunityEngine e;
    snmpStats::Type outcome = snmpStats::noError;
    unsigned char buffer[8];
    asn1ostream out(buffer, sizeof buffer);
    e.model(version).GenerateReport(outcome, nullptr, nullptr, nullptr, nullptr, out);
  };
  // The death test runs the call in a child process, so the abort does not end the test program.
  // The expected text matters: a crash on one of the null arguments would also die, but without
  // it, and the test would fail.
  EXPECT_DEATH(reportOf(snmpMP::snmpV1), "assertion failed: 0");
  EXPECT_DEATH(reportOf(snmpMP::snmpV2c), "assertion failed: 0");
}

}  // namespace
}  // namespace cairn::test
