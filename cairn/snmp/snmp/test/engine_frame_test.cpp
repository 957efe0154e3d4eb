// The engine's frame: its registries and their fallbacks, the bogus model
// and handler with their counters and report, the message buffers, the
// contexts and the error report of a set.

#include "cairn/snmp/snmp/engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent_stand_in.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/transport.h"
#include "snmp_test_text.h"

namespace cairn::test {
namespace {

using namespace snmp_test;
using SnmpEngineFrame = EngineBrokerTest;
using SnmpContext = EngineBrokerTest;

// A transport that keeps what is sent through it.
struct RecordingTransport : snmpTransportMap {
  // The received argument stands for the length of the last datagram, which the buffer sizing test
  // sets against the size asked for.
  RecordingTransport(uint32_t max = 1450, int32_t received = 0) : snmpTransportMap(max, nullptr) {
    receivedLength = received;
  }
  bool RecvFrom(unsigned char*, uint32_t) override { return false; }
  // The bytes are copied, so a test can look at them after the sender's buffer is gone. Returning
  // n reports the whole datagram as sent.
  int32_t SendTo(const unsigned char* b, uint32_t n) override {
    sent.emplace_back(b, b + n);
    return int32_t(n);
  }
  void IdMsg(int) override {}
  std::string Identify() override { return "peer"; }
  std::vector<Bytes> sent;
};

// A model that writes a fixed report and counts what it was asked.
struct RecordingModel : snmpMPModel {
  using snmpMPModel::snmpMPModel;
  void Process(snmpTransportMap&, asn1istream&, snmpStats::Type&, refp<snmpMsgProfile>&, refp<snmpSecProfile>&,
               refp<snmpContext>&, refp<snmpPdu>&) override {}
  void Process(snmpStats::Type&, snmpMsgProfile*, snmpSecProfile*, snmpContext*, snmpPdu*, snmpPdu*,
               asn1ostream&) override {}
  void Process(snmpStats::Type&, snmpMsgProfile*, snmpSecProfile*, snmpContext*, snmpPdu*, asn1ostream&) override {}
  // Writes a five byte string element, a tag, a length of 3 and "rep", which a test can recognise
  // in the datagram sent. It also keeps the outcome as it stood at the call, to show that the
  // caller set it beforehand.
  void GenerateReport(snmpStats::Type& outcome, snmpMsgProfile*, snmpSecProfile*, snmpContext*, snmpPdu*,
                      asn1ostream& out) override {
    ++reports;
    reportedOutcome = outcome;
    out << _beginPrimitive(STRING) << _Len(3);
    out.write(reinterpret_cast<const uint8_t*>("rep"), 3);
  }
  int reports = 0;
  snmpStats::Type reportedOutcome = snmpStats::noError;
};

// The registry tests compare only addresses, so the handler needs no behaviour of its own.
struct NullApp : snmpApplication {
  using snmpApplication::snmpApplication;
  void Process(snmpStats::Type&, snmpMsgProfile*, snmpSecProfile*, snmpContext*, snmpPdu*, snmpTransportMap&) override {
  }
};

struct NullSecurity : snmpSecurityModel {
  using snmpSecurityModel::snmpSecurityModel;
  void ProcessMsg(asn1istream&, snmpTransportMap&, snmpStats::Type&, refp<snmpSecProfile>&,
                  refp<snmpMsgProfile>&) override {}
  void ProcessMsg(snmpStats::Type&, const snmpSecProfile*, asn1ostream&, snmpPdu*, snmpContext*) override {}
};

// The length comes from the string's size, not from a terminator, so zero bytes inside an
// identifier are kept.
asnStrObj<unsigned char, 4> octets(const std::string& s) {
  return asnStrObj<unsigned char, 4>(reinterpret_cast<const unsigned char*>(s.data()), unsigned(s.size()));
}

TEST_F(SnmpEngineFrame, RegistriesAnswerTheirFallbacks) {
  runWithBroker([&] {
    AgentStandIn agent;
    // The registry of handlers answers for the local engine only, so the identifier built further
    // down must have these same bytes.
    agent.engineId = {0x80, 0x00, 0x7E, 0xD9, 0x03, 1, 2, 3, 4, 5, 6};
    inTrapProcess([&] {
      snmpEngine engine;
      RecordingModel v1(engine), v2c(engine), v3(engine), other(engine);
      EXPECT_TRUE(engine.mp.Register(snmpMP::snmpV1, &v1));
      EXPECT_TRUE(engine.mp.Register(snmpMP::snmpV2c, &v2c));
      EXPECT_TRUE(engine.mp.Register(snmpMP::snmpV3, &v3));
      EXPECT_FALSE(engine.mp.Register(snmpMP::snmpV3, &other)) << "a taken slot";
      EXPECT_FALSE(engine.mp.Register(5, &other)) << "beyond the registry";
      EXPECT_EQ(engine.mp.GetModel(3), &v3);
      // No model is registered for 2, 4 or 9, and all three numbers give the same bogus object.
      // Callers therefore get a model to call and not a null pointer.
      snmpMPModel* bogus = engine.mp.GetModel(2);
      EXPECT_NE(dynamic_cast<snmpMPbogus*>(bogus), nullptr);
      EXPECT_EQ(engine.mp.GetModel(9), bogus);
      EXPECT_EQ(engine.mp.GetModel(4), bogus);

      NullSecurity community(1, engine), community2(2, engine), usm(3, engine), again(3, engine);
      EXPECT_TRUE(engine.security.Register(1, &community));
      EXPECT_TRUE(engine.security.Register(2, &community2));
      EXPECT_TRUE(engine.security.Register(3, &usm));
      EXPECT_FALSE(engine.security.Register(3, &again));
      // 4 is refused although no model holds it, unlike the 3 above, which is refused because it
      // is taken.
      EXPECT_FALSE(engine.security.Register(4, &again));
      EXPECT_EQ(engine.security.GetModel(3), &usm);
      // An unregistered number is not echoed back: whichever one was asked for, the fallback's own
      // model number is 0.
      for (uint32_t number : {0u, 4u, 7u}) {
        snmpSecurityModel* unknown = engine.security.GetModel(number);
        EXPECT_NE(dynamic_cast<snmpUnKnownModel*>(unknown), nullptr) << number;
        EXPECT_EQ(unknown->modelNumber, 0u);
      }
      snmpSecurityModel* unknown = engine.security.GetModel(0);
      RecordingTransport transport;
      unsigned char in[4] = {};
      asn1istream is(in, 4);
      snmpStats::Type outcome = snmpStats::noError;
      refp<snmpSecProfile> sec;
      refp<snmpMsgProfile> msg;
      unknown->ProcessMsg(is, transport, outcome, sec, msg);
      EXPECT_EQ(outcome, snmpStats::UnKwnSecMod);
      // The outcome is reset so that the second check cannot pass on the value left by the first
      // call.
      outcome = snmpStats::noError;
      // Reader and writer share the same four bytes. That does no harm here, since neither
      // position may move.
      asn1ostream os(in, 4);
      unknown->ProcessMsg(outcome, nullptr, os, nullptr, nullptr);
      EXPECT_EQ(outcome, snmpStats::UnKwnSecMod);
      EXPECT_EQ(os.tellp(), 0u) << "nothing written";
      EXPECT_EQ(is.tellg(), 0u) << "nothing read";

      NullApp get(engine), second(engine);
      EXPECT_TRUE(engine.app.Register(GET_REQ_MSG, &get));
      EXPECT_FALSE(engine.app.Register(GET_REQ_MSG, &second));
      EXPECT_FALSE(engine.app.Register(10, &second));
      const asnStrObj<unsigned char, 4> local(agent.engineId.data(), unsigned(agent.engineId.size()));
      EXPECT_EQ(engine.app.Get(local, GET_REQ_MSG), &get);
      snmpApplication* fallback = engine.app.Get(local, 12);
      EXPECT_NE(dynamic_cast<snmpAppBogusHandler*>(fallback), nullptr);
      // The type alone is not enough: GET_REQ_MSG has a handler, but a foreign engine identifier
      // still leads to the fallback.
      EXPECT_EQ(engine.app.Get(octets("another engine"), GET_REQ_MSG), fallback);
      EXPECT_EQ(engine.app.Get(local, GETNEXT_REQ_MSG), fallback) << "nothing registered";
    });
    // The two ProcessMsg calls, one for each direction, count one each. Looking a model up counts
    // nothing.
    EXPECT_EQ(agent.counted(snmpStats::UnKwnSecMod), 2u);
  });
}

TEST_F(SnmpEngineFrame, TheBogusModelCountsBadVersionsAndWritesNothing) {
  runWithBroker([&] {
    AgentStandIn agent;
    inTrapProcess([&] {
      snmpEngine engine;
      snmpMPModel* bogus = engine.mp.GetModel(7);
      RecordingTransport transport;
      unsigned char bytes[16] = {0x30, 0x03, 0x02, 0x01, 0x07};
      asn1istream in(bytes, 5);
      snmpStats::Type outcome = snmpStats::noError;
      // The profile starts with values other than zero and with the report flag set, so the check
      // below can tell that the model replaced it.
      refp<snmpMsgProfile> msg = new snmpMsgProfile(3, 9, 1450, snmpMP::ReportMask);
      refp<snmpSecProfile> sec;
      refp<snmpContext> context;
      refp<snmpPdu> pdu;
      bogus->Process(transport, in, outcome, msg, sec, context, pdu);
      EXPECT_EQ(outcome, snmpStats::IncomingBadVersions);
      ASSERT_TRUE(msg);
      // The fields are unsigned, so with values this small the sum is 0 only if each of them is 0.
      EXPECT_EQ(msg->version + msg->msgId + msg->maxSize + msg->flags, 0u) << "a profile of zeros: never reportable";
      EXPECT_EQ(in.tellg(), 0u);

      asn1ostream out(bytes, sizeof bytes);
      for (int direction = 0; direction < 3; ++direction) {
        outcome = snmpStats::noError;
        // The pointer arguments are null, so the number of arguments selects the overload: two PDU
        // arguments for the first direction, one for the second.
        if (direction == 0) bogus->Process(outcome, msg.get(), nullptr, nullptr, nullptr, nullptr, out);
        if (direction == 1) bogus->Process(outcome, msg.get(), nullptr, nullptr, nullptr, out);
        if (direction == 2) bogus->GenerateReport(outcome, msg.get(), nullptr, nullptr, nullptr, out);
        EXPECT_EQ(outcome, snmpStats::IncomingBadVersions) << direction;
      }
      EXPECT_EQ(out.tellp(), 0u);
    });
    // One incoming message and three outgoing calls make 4.
    EXPECT_EQ(agent.counted(snmpStats::IncomingBadVersions), 4u);
  });
}

TEST_F(SnmpEngineFrame, TheBogusHandlerCountsDropsAndReports) {
  runWithBroker([&] {
    AgentStandIn agent;
    snmpEngine engine;
    RecordingModel v2c(engine), v3(engine);
    engine.mp.Register(snmpMP::snmpV2c, &v2c);
    engine.mp.Register(snmpMP::snmpV3, &v3);
    // Nothing is registered as an application in this test, so the registry hands out its fallback
    // handler.
    snmpApplication* bogus = engine.app.Get(asnStrObj<unsigned char, 4>(), 12);
    struct Case {
      unsigned char type;
      uint32_t version;
      uint8_t flags;
      snmpStats::Type outcome;  // after the handler, from noError
      unsigned counter;         // the counter it counted
      bool reported;
    };
    // The second and third fields decide the outcome. The two GET_REQ_MSG rows differ only in the
    // report flag: without it the request is counted as a silent drop and the outcome stays
    // noError, with it the outcome becomes UnkwnPDU and a report goes out. A response is never
    // reported, and only at version 3 does it change the outcome.
    const Case cases[] = {
        {GET_RSP_MSG, 3, 0, snmpStats::UnkwnPDU, snmpStats::UnkwnPDU, false},
        {GET_RSP_MSG, 1, 0, snmpStats::noError, snmpStats::InAsnParseErrs, false},
        {TRP_REQ_MSG, 0, 0, snmpStats::noError, snmpStats::InAsnParseErrs, false},
        {INFORM_REQ_MSG, 1, 4, snmpStats::noError, snmpStats::InAsnParseErrs, false},
        {TRP2_REQ_MSG, 1, 4, snmpStats::noError, snmpStats::InAsnParseErrs, false},
        {GET_REQ_MSG, 3, 0, snmpStats::noError, snmpStats::SilentEngineDrops, false},
        {SET_REQ_MSG, 1, 0, snmpStats::noError, snmpStats::SilentEngineDrops, false},
        {GET_REQ_MSG, 3, snmpMP::ReportMask, snmpStats::UnkwnPDU, snmpStats::UnkwnPDU, true},
    };
    for (const Case& c : cases) {
      RecordingTransport transport(1450, 100);
      refp<snmpPdu> pdu = new snmpRRPdu(c.type, 1);
      refp<snmpMsgProfile> msg = new snmpMsgProfile(c.version, 1, 484, c.flags);
      snmpStats::Type outcome = snmpStats::noError;
      // The agent's counters and the model's report count run on through all the cases, and four
      // rows share InAsnParseErrs. Each case therefore compares the increase and not the total.
      const uint32_t before = agent.counted(c.counter);
      const int reports = v3.reports;
      inTrapProcess([&] { bogus->Process(outcome, msg.get(), nullptr, nullptr, pdu.get(), transport); });
      EXPECT_EQ(outcome, c.outcome) << int(c.type) << " v" << c.version;
      EXPECT_EQ(agent.counted(c.counter), before + 1) << int(c.type) << " v" << c.version;
      EXPECT_EQ(v3.reports - reports, c.reported ? 1 : 0) << int(c.type);
      // This has to stop the test on a mismatch, because the next check reads sent[0].
      ASSERT_EQ(transport.sent.size(), c.reported ? 1u : 0u) << int(c.type);
      if (c.reported) {
        EXPECT_EQ(hex(transport.sent[0]), "04 03 72 65 70") << "what the model wrote, up to its write position";
        EXPECT_EQ(v3.reportedOutcome, snmpStats::UnkwnPDU);
      }
    }
  });
}

TEST_F(SnmpEngineFrame, MessageBuffersTakeTheTransportsMaximumBeyondTheLastDatagram) {
  snmpEngine engine;
  RecordingTransport transport(1450, 500);
  // The last datagram was 500 bytes. Asking for 2000 or 600 exceeds it and gives the transport's
  // maximum of 1450, while 300 does not and is used as it is. Each buffer then gets one byte more:
  // 1451, 1451 and 301.
  for (const auto& [asked, size] : std::vector<std::pair<uint32_t, uint32_t>>{{2000, 1451}, {600, 1451}, {300, 301}}) {
    // The caller owns the returned message and must delete it, which the unique_ptr does at the
    // end of each round.
    std::unique_ptr<snmpMessage> m(engine.allocateSnmpMessage(asked, transport));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size, size) << asked;
    EXPECT_FALSE(m->borrowed);
  }
  EXPECT_EQ(uint32_t(snmpStats::noError), 20u) << "the outcome of no error is no counter";
}

TEST_F(SnmpContext, ContextsNameTheConfiguredEngine) {
  runWithBroker([&] {
    AgentStandIn agent;
    agent.engineId = {0x80, 0x00, 0x7E, 0xD9, 0x03, 0xAA};
    {
      // The context is given no engine identifier. It takes the agent's configured one while it is
      // constructed, so the agent must be set up first.
      refp<snmpContext> context = new snmpContext;
      EXPECT_EQ(context->name.length(), 0u);
      EXPECT_EQ(hex(Bytes(context->engineId.data(), context->engineId.data() + context->engineId.length())),
                "80 00 7E D9 03 AA");
      refp<snmpContext> named = new snmpContext("vswitch=s1 vrouter=r1");
      EXPECT_EQ(printed(named->name), "vswitch=s1 vrouter=r1");
      EXPECT_EQ(named->engineId.length(), 6u);
    }
    // Reads fail only from this point on, so the next context is the first to meet the failure.
    // Its constructor must still complete and leave the identifier empty.
    agent.failReads = true;
    const snmpContext unread;
    EXPECT_EQ(unread.engineId.length(), 0u) << "empty when the row cannot be read";
  });
}

// A Response of three bindings with the error status and index.
void fillSet(snmpRRPdu& response) {
  // The last number of each object identifier equals the binding's position, so the identifier a
  // report keeps shows which binding it chose.
  for (unsigned i = 1; i <= 3; ++i) response.append(new snmpVarBind(asnObjId{1, 3, 6, 1, 4, 1, i}, asnObj()));
}

std::string lastObject() {
  std::ostringstream id;
  // The identifier is compared as dotted text, and an empty one prints as an empty string.
  id << snmpErrorReport::LastLogObjIdentifier;
  return id.str();
}

TEST_F(SnmpContext, AFailedSetKeepsItsObjectAndItsLines) {
  runWithBroker([&] {
    // Both results are static and outlive any single report, so they are given known values before
    // the first one.
    snmpErrorReport::LastLogMessage = "before";
    snmpErrorReport::LastLogObjIdentifier = Oid();
    {
      snmpRRPdu ok(GET_RSP_MSG, 1, 0, 0);
      fillSet(ok);
      // The report sits in its own block so that its destructor has run before the static results
      // are read. The later cases do the same.
      snmpErrorReport report(&ok);
      report.receiver().receiveMessage(3, "not kept: the set succeeded");
    }
    EXPECT_EQ(snmpErrorReport::LastLogMessage, "before") << "a successful set changes neither";
    EXPECT_EQ(lastObject(), "");
    {
      // The last two arguments are the error status and the error index. The index counts from 1,
      // so 2 names the binding whose identifier ends in 2.
      snmpRRPdu failed(GET_RSP_MSG, 1, 17, 2);
      fillSet(failed);
      snmpErrorReport report(&failed);
      // message::log hands no line to receivers here: the receiver is driven.
      report.receiver().receiveMessage(3, "row refused");
      report.receiver().receiveMessage(6, "not kept: informational");
      // Level 8 is kept although 6 is dropped, so the filter is not a plain upper limit. The line
      // gets the same ERROR prefix as level 3.
      report.receiver().receiveMessage(8, "level 8");
      // These levels are more severe than the lines before them, yet the expected text keeps the
      // order of arrival.
      report.receiver().receiveMessage(0, "a");
      report.receiver().receiveMessage(1, "b");
      report.receiver().receiveMessage(2, "c");
    }
    EXPECT_EQ(snmpErrorReport::LastLogMessage,
              "ERROR: row refused\nERROR: level 8\nEMERGENGY: a\nALERT: b\nCRITICAL: c\n");
    EXPECT_EQ(lastObject(), "1.3.6.1.4.1.2") << "the second binding";
    // With three bindings, 0 is below the first and 4 is past the last. Neither names an object,
    // so the identifier from the earlier failure stays, while the message text is replaced by an
    // empty one.
    for (uint32_t index : {0u, 4u}) {
      snmpRRPdu failed(GET_RSP_MSG, 1, 5, index);
      fillSet(failed);
      { snmpErrorReport report(&failed); }
      EXPECT_EQ(snmpErrorReport::LastLogMessage, "") << "nothing logged: empty";
      EXPECT_EQ(lastObject(), "1.3.6.1.4.1.2") << "index " << index << " leaves the object";
    }
  });
}

}  // namespace
}  // namespace cairn::test
