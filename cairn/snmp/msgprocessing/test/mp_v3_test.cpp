// Message processing of SNMPv3 over the user-based model and the agent's
// own tables beside the real broker: the header and
// scoped PDU checks in their order, the reports they lead to (read back
// through the same models), answers, the discovery probe and the scoping
// of a request by its context name.

#include "cairn/snmp/msgprocessing/mp_v3.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp_events.h"
#include "security_fixture.h"
#include "v3_messages.h"

namespace cairn::test {
namespace {

using namespace snmp_test;
using namespace v3;

// Takes the length from the object and not from a terminator, so zero octets inside the value are
// kept.
std::string text(const asnObj& o) { return std::string(reinterpret_cast<const char*>(o.data()), o.length()); }

// The name of the first binding in dotted form, or an empty string for a PDU without bindings.
std::string firstBinding(const snmpPdu& pdu) {
  auto en = pdu.varBinds.enumerate();
  return en.element() ? printed(en.element()->name) : "";
}
// The first binding's value as a Counter32; -1 when it is none.
int64_t firstCounter(const snmpPdu& pdu) {
  // The 64-bit result holds the whole Counter32 range of 0 to 4294967295, so -1 can't be mistaken
  // for a count.
  auto en = pdu.varBinds.enumerate();
  return en.element() && en.element()->value.type() == COUNTER32 ? int64_t(en.element()->value.word(0)) : -1;
}

// The contents of a message's global header.
Bytes headerOf(const Bytes& message) {
  Bytes copy = message;
  asn1istream in(copy.data(), int(copy.size()));
  in.readSequence();
  asnObj version;
  in >> version;
  in.readSequence();
  // The position right behind the header's SEQUENCE tag and length. Together with the position
  // after the fourth field it cuts the contents out of the copy; if any field failed to decode,
  // the result is empty.
  const uint32_t at = in.tellg();
  asnObj id, maxSize, flags, model;
  in >> id >> maxSize >> flags >> model;
  return in.good() ? Bytes(copy.begin() + at, copy.begin() + in.tellg()) : Bytes();
}

// The engine of one message: the user-based model registered under 3.
struct V3Engine {
  // Has to stay the first member: usm and mp are built with a reference to it, and members are
  // initialised in the order they are declared.
  snmpEngine engine;
  snmpV3SecModel usm{snmpSecurity::USM, engine};
  snmpMPv3 mp{engine};
  // Without this registration model 3 would be as unknown to the engine as model 2, which the
  // inbound test expects to end in UnKwnSecMod.
  V3Engine() { engine.security.Register(snmpSecurity::USM, &usm); }
};

// What message processing made of one message.
struct Processed {
  snmpStats::Type outcome = snmpStats::noError;
  refp<snmpMsgProfile> msg;
  refp<snmpSecProfile> sec;
  refp<snmpContext> context;
  refp<snmpPdu> pdu;
  std::vector<uint32_t> counted;  // the counters moved, in type order
  std::vector<uint32_t> events;   // the events raised
  Bytes report;                   // for a reportable failure the engine reports
};

// The failures the engine answers with a report when the message is
// reportable.
bool reported(snmpStats::Type outcome) {
  return outcome != snmpStats::noError && outcome != snmpStats::InAsnParseErrs && outcome != snmpStats::InvMsgs &&
         outcome != snmpStats::UnKnowContexts && outcome != snmpStats::UnKwnSecMod;
}

// Carries messages through the real SNMPv3 model in both directions. process() plays the receiving
// engine and also makes the report that a failure calls for; written() collects what the model
// sends. Tests chain them by feeding an output of one back into process(), so the model's encoder
// is checked by its own decoder.
class SnmpMpV3 : public SecurityTest {
 protected:
  // Runs the body only when the users were added, since the ASSERT returns from the lambda
  // otherwise.
  void withUsers(const std::function<void()>& body) {
    withTables([&] {
      ASSERT_TRUE(addUsers(*agent, *tables));
      body();
    });
  }

  // The message through the v3 model from 127.0.0.1 in the notification
  // process, and the report of a reportable failure.
  Processed process(const Bytes& datagram) {
    Processed p;
    // The counters and events cover the whole lambda, the report included. A report that moved a
    // counter of its own would show up in the expected lists.
    p.counted = countedIn(
        [&] {
          V3Engine e;
          // The heap block is exactly as long as the datagram, so a read past the end of the
          // message leaves the allocation, where a memory checker can see it.
          std::unique_ptr<unsigned char[]> bytes(new unsigned char[datagram.size()]);
          std::copy(datagram.begin(), datagram.end(), bytes.get());
          asn1istream in(bytes.get(), int(datagram.size()));
          asnObj version;
          in.readSequence();
          in >> version;
          TestTransport from(ip(127, 0, 0, 1), 40000);
          e.mp.Process(from, in, p.outcome, p.msg, p.sec, p.context, p.pdu);
          // No report is made if the header was too broken to give a profile, if the sender did
          // not set the reportable bit, or if the failure is of a kind that has none. The report
          // then stays empty, which is what the tests look for.
          if (!p.msg || !(p.msg->flags & snmpMP::ReportMask) || !reported(p.outcome)) return;
          Bytes out(1500);
          asn1ostream os(out.data(), unsigned(out.size()));
          // GenerateReport gets its own copy of the outcome, so the inbound result in p.outcome is
          // not overwritten.
          snmpStats::Type outcome = p.outcome;
          e.mp.GenerateReport(outcome, p.msg.get(), p.sec.get(), p.context.get(), p.pdu.get(), os);
          out.resize(os.tellp());
          p.report = out;
        },
        &p.events);
    return p;
  }

  // What `write` wrote through the v3 model in the notification process.
  static Bytes written(size_t room, const std::function<void(snmpMPv3&, asn1ostream&)>& write) {
    Bytes out(room);
    inTrapProcess([&] {
      V3Engine e;
      asn1ostream os(out.data(), unsigned(out.size()));
      write(e.mp, os);
      // A stream that failed yields an empty result, even if some octets were written before the
      // room ran out.
      out.resize(os.good() ? os.tellp() : 0);
    });
    return out;
  }

  // A profile for the test engine with boots 1 and time 0, the values its reports are expected to
  // show. The digest and privacy parameters start out empty. `flags` and `level` are passed
  // separately and have to agree: flags 5 (authentication and reportable) goes with authNoPriv.
  static refp<snmpSecProfile> profileOf(const std::string& user, uint8_t flags, uint32_t level) {
    return new snmpSecProfile(asnStrObj<unsigned char, 4>(kEngine.data(), unsigned(kEngine.size())),
                              asnIntObj<int, 2>(1), asnIntObj<int, 2>(0), octets(user), {}, {}, flags,
                              snmpSecurity::USM, level, nullptr);
  }
};

// Each row breaks one thing in an otherwise valid message and names the outcome, the counters and,
// where a report follows, the counter it must carry. That report is then sent through process()
// again and read like any other message.
TEST_F(SnmpMpV3, InboundChecksInTheirOrderAndTheirReports) {
  withUsers([&] {
    const Keys& k = keys();
    // pduOf takes the PDU's tag: A0 is a get request, A2 a Response, A6 an inform, A7 an
    // SNMPv2-Trap and A8 a Report.
    const Bytes get = pduOf(0xA0);
    const Bytes salt = bytesOf("00 00 00 01 00 00 00 03");
    // The HMAC digests used here are 12 octets long and are computed over the message with zeros
    // in their place, so the rows to be signed start with this field.
    const Bytes digest(12, 0);
    const Bytes plain = scopedPdu(kEngine, "", get);
    struct Case {
      const char* what;
      Message message;
      snmpStats::Type outcome;
      std::vector<uint32_t> counted;
      const char* reportOf = nullptr;  // the report's binding, when one is made
    };
    // The flags are 1 for authentication, 2 for privacy and 4 for reportable, so {5} is
    // authenticated and reportable and {7} encrypted as well. Several rows sit on a limit: 484 is
    // the smallest msgMaxSize allowed, 2147483648 is one above the largest security model, and 150
    // seconds are still inside the time window while 151 are not. The Report from an unknown user
    // is accepted although the user counter moves, because the sender of a report may be an engine
    // that does not know the user either.
    const Case cases[] = {
        {"msgMaxSize 483", {.maxSize = 483, .user = "u0"}, snmpStats::InAsnParseErrs, {16}},
        {"msgMaxSize 484", {.maxSize = 484, .user = "u0"}, snmpStats::noError, {}},
        {"flags of two bytes", {.flags = {4, 0}, .user = "u0"}, snmpStats::InAsnParseErrs, {16}},
        {"no msgID", {.msgId = std::nullopt, .user = "u0"}, snmpStats::InAsnParseErrs, {16}},
        {"no security model", {.model = std::nullopt, .user = "u0"}, snmpStats::InAsnParseErrs, {16}},
        {"security model 0", {.model = 0, .user = "u0"}, snmpStats::InAsnParseErrs, {16}},
        {"security model 2147483648", {.model = int(0x80000000), .user = "u0"}, snmpStats::InAsnParseErrs, {16}},
        {"security model 2", {.model = 2, .user = "u0"}, snmpStats::UnKwnSecMod, {0}},
        {"a Response", {.user = "u0", .data = scopedPdu(kEngine, "", pduOf(0xA2))}, snmpStats::UnkwnPDU, {2}},
        {"an SNMPv2-Trap",
         {.user = "u0", .data = scopedPdu(kEngine, "", pduOf(0xA7))},
         snmpStats::InAsnParseErrs,
         {16}},
        {"an InformRequest",
         {.user = "u0", .data = scopedPdu(kEngine, "", pduOf(0xA6))},
         snmpStats::InAsnParseErrs,
         {16}},
        {"a Report from an unknown user",
         {.flags = {0}, .user = "nobody", .data = scopedPdu(kEngine, "", pduOf(0xA8))},
         snmpStats::noError,
         {6}},
        {"a scoped PDU that does not decode",
         {.user = "u0", .data = bytesOf("30 03 04 01 00")},
         snmpStats::InAsnParseErrs,
         {16}},
        {"an empty contextEngineID",
         {.user = "u0", .data = scopedPdu({}, "", get)},
         snmpStats::UnkwnPDU,
         {2},
         ".1.3.6.1.6.3.11.2.1.3.0"},
        {"a foreign contextEngineID",
         {.user = "u0", .data = scopedPdu(bytesOf("80 00 7E D9 04"), "", get)},
         snmpStats::UnKnowContexts,
         {10}},
        {"discovery with an empty contextEngineID",
         {.engine = {}, .boots = 0, .user = "", .data = scopedPdu({}, "", get)},
         snmpStats::UnKwnEngId,
         {7},
         ".1.3.6.1.6.3.15.1.1.4.0"},
        {"an unknown user", {.user = "nobody"}, snmpStats::UnKwnUserName, {6}, ".1.3.6.1.6.3.15.1.1.3.0"},
        {"150 seconds apart",
         {.flags = {5}, .time = 150, .user = "u1", .auth = digest, .signKey = &k.md5},
         snmpStats::noError,
         {}},
        {"151 seconds apart",
         {.flags = {5}, .time = 151, .user = "u1", .auth = digest, .signKey = &k.md5},
         snmpStats::NotInTimeWindows,
         {5},
         ".1.3.6.1.6.3.15.1.1.2.0"},
        {"other boots",
         {.flags = {5}, .boots = 2, .user = "u1", .auth = digest, .signKey = &k.md5},
         snmpStats::NotInTimeWindows,
         {5},
         ".1.3.6.1.6.3.15.1.1.2.0"},
        {"a wrong digest",
         {.flags = {5}, .user = "u1", .auth = digest, .signKey = &k.wrong},
         snmpStats::AuthError,
         {9},
         ".1.3.6.1.6.3.15.1.1.5.0"},
        {"a wrong digest, not reportable",
         {.flags = {1}, .user = "u1", .auth = digest, .signKey = &k.wrong},
         snmpStats::AuthError,
         {9}},
        {"encrypted",
         {.flags = {7}, .user = "u3", .auth = digest, .priv = salt, .data = encrypted(plain, salt), .signKey = &k.sha},
         snmpStats::noError,
         {}},
        {"a wrong digest, encrypted",
         {.flags = {7}, .user = "u3", .auth = digest, .priv = salt, .data = encrypted(plain, salt), .signKey = &k.md5},
         snmpStats::AuthError,
         {9},
         ".1.3.6.1.6.3.15.1.1.5.0"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Processed p = process(build(c.message));
      EXPECT_EQ(p.outcome, c.outcome);
      EXPECT_EQ(p.counted, c.counted);
      if (c.outcome == snmpStats::noError) {
        // These ASSERTs return from the whole lambda, so a failure here also ends the rows that
        // follow.
        ASSERT_TRUE(p.pdu);
        EXPECT_EQ(firstBinding(*p.pdu), ".1.3.6.1.2.1.1.5.0");
        ASSERT_TRUE(p.msg);
        EXPECT_EQ(p.msg->msgId, 77u);
        EXPECT_EQ(p.msg->maxSize, uint32_t(c.message.maxSize));
        EXPECT_EQ(p.msg->flags, c.message.flags[0]);
      }
      // Two rows end in UnkwnPDU. The empty contextEngineID is reported and has a reportOf; the
      // Response is the one that gets here, and its reportable bit must have been cleared by the
      // model.
      if (c.outcome == snmpStats::UnkwnPDU && !c.reportOf) {
        EXPECT_EQ(p.msg->flags & snmpMP::ReportMask, 0) << "a Response is never reported";
      }
      if (!c.reportOf) {
        EXPECT_TRUE(p.report.empty());
        continue;
      }
      // The report reads back as a Report of request ID 0 with the
      // counter's identifier and its value, the failure counted; it
      // repeats the msgID.
      ASSERT_FALSE(p.report.empty());
      // Read before the report is processed, so that nothing counted while reading it back can
      // shift the number it is compared with.
      const uint32_t counter = agent->counted(c.outcome);
      const Processed report = process(p.report);
      EXPECT_EQ(report.outcome, snmpStats::noError);
      ASSERT_TRUE(report.pdu);
      EXPECT_EQ(report.pdu->type, REPORT_REQ_MSG);
      EXPECT_EQ(requestIdOf(*report.pdu), 0u);
      EXPECT_EQ(firstBinding(*report.pdu), c.reportOf);
      EXPECT_GE(counter, 1u);
      // Counters run on over the rows, so the report is compared with the current total and not
      // with 1: the encrypted message with a wrong digest is already the third AuthError of this
      // loop.
      EXPECT_EQ(firstCounter(*report.pdu), int64_t(counter));
      ASSERT_TRUE(report.msg);
      EXPECT_EQ(report.msg->msgId, 77u);
      ASSERT_TRUE(report.sec);
      // A failed security check reports without authentication or the
      // reportable bit; what the security model accepted keeps its flags,
      // and a message out of the time window is answered authenticated,
      // with the engine's boots and time.
      const bool timed = c.outcome == snmpStats::NotInTimeWindows;
      // UnkwnPDU counts as accepted because the security model had passed the message before its
      // PDU was refused. For example the row with other boots gets a report with flags 5 like its
      // own, while the encrypted one with a wrong digest was sent with 7 and gets 0.
      const bool accepted = timed || c.outcome == snmpStats::UnkwnPDU;
      EXPECT_EQ(report.msg->flags, accepted ? c.message.flags[0] : 0);
      if (timed) {
        EXPECT_EQ(report.sec->boots.value(), 1);
        EXPECT_EQ(report.sec->time.value(), 0);
      }
    }
  });
}

// Sends responses through the model with a fixed profile and compares the header octet by octet,
// then reads the answer back for its status and bindings. The size of the buffer alone decides
// whether a response is too big.
TEST_F(SnmpMpV3, AnswersRepeatTheHeader) {
  withUsers([&] {
    const refp<snmpMsgProfile> msg = new snmpMsgProfile(snmpMP::snmpV3, 4711, 1400, 5);
    const auto bindings = [](snmpPdu* pdu, unsigned n) {
      for (unsigned i = 0; i < n; ++i) {
        // Forty octets per value: 30 bindings make 1200 octets of values, twice the room of 600,
        // while two fit easily into 1500.
        const unsigned char value[40] = {};
        pdu->append(new snmpVarBind(asnObjId({1, 3, 6, 1, 2, 1, 1, 5, i}), asnStrObj<unsigned char, 4>(value, 40)));
      }
      return pdu;
    };
    struct Case {
      const char* what;
      unsigned char requestType;
      uint32_t status;  // of the response
      unsigned bindings;
      size_t room;
      snmpStats::Type outcome;
      uint32_t answerStatus;  // none written: 99
      unsigned answerBindings;
    };
    // The request has one binding and the failing response two, so a count of 1 shows whose
    // bindings were sent. Unlike SNMPv2c, where a get-bulk answer is cut to what fits, the last
    // row expects no message at all.
    const Case cases[] = {
        {"an answer", GET_REQ_MSG, 0, 2, 1500, snmpStats::noError, 0, 2},
        {"an error answer carries the request's bindings", GET_REQ_MSG, 5, 2, 1500, snmpStats::noError, 5, 1},
        {"too big: tooBig without bindings", GET_REQ_MSG, 0, 30, 600, snmpStats::noError, 1, 0},
        {"too big for a get-bulk", GETBULK_REQ_MSG, 0, 30, 600, snmpStats::InAsnParseErrs, 99, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      snmpStats::Type outcome = snmpStats::noError;
      const Bytes answer = written(c.room, [&](snmpMPv3& mp, asn1ostream& out) {
        refp<snmpPdu> request = c.requestType == GETBULK_REQ_MSG ? refp<snmpPdu>(new snmpV2GetBulkPdu(9, 0, 5))
                                                                 : refp<snmpPdu>(new snmpRRPdu(GET_REQ_MSG, 9));
        bindings(request.get(), 1);
        const refp<snmpPdu> response = bindings(new snmpRRPdu(GET_RSP_MSG, 9, c.status, 1), c.bindings);
        const refp<snmpContext> context = new snmpContext;
        mp.Process(outcome, msg.get(), profileOf("u1", 5, snmpSecProfile::authNoPriv).get(), context.get(),
                   request.get(), response.get(), out);
      });
      EXPECT_EQ(outcome, c.outcome);
      if (c.answerStatus == 99) {
        EXPECT_TRUE(answer.empty());
        continue;
      }
      // 4711 is 12 67 in hex and 1400 is 05 78; then come flags 5 and security model 3.
      EXPECT_EQ(hex(headerOf(answer)), "02 02 12 67 02 02 05 78 04 01 05 02 01 03")
          << "msgID, msgMaxSize and msgFlags (the reportable bit too) repeated";
      // An inbound Response is refused as UnkwnPDU, as the first test shows, but its PDU is still
      // handed out. That is why the PDU is checked here and the outcome is not.
      const Processed p = process(answer);
      ASSERT_TRUE(p.pdu);
      EXPECT_EQ(p.pdu->type, GET_RSP_MSG);
      const auto& rr = static_cast<const snmpRRPdu&>(*p.pdu);
      EXPECT_EQ(rr.requestId, 9u);
      EXPECT_EQ(rr.errorStatus, c.answerStatus);
      EXPECT_EQ(rr.varBinds.count, c.answerBindings);
    }
  });
}

// The probe that asks an unknown engine for its ID: no user, no authentication and a get request
// with ID 0 and no bindings. It succeeds by failing at the peer, whose unknown-engine report holds
// the ID.
TEST_F(SnmpMpV3, TheDiscoveryProbe) {
  withUsers([&] {
    const refp<snmpMsgProfile> msg = new snmpMsgProfile(snmpMP::snmpV3, 99, 1400, 4);
    const refp<snmpSecProfile> probe =
        new snmpSecProfile(octets(""), snmpSecurity::USM, snmpSecProfile::noAuthNoPriv, nullptr);
    // This constructor takes no flags, so the reportable bit is set afterwards, in line with the 4
    // in the message profile. Without it the peer would not send the report that the probe is for.
    probe->flags = 4;
    snmpStats::Type outcome = snmpStats::noError;
    const Bytes sent =
        written(1500, [&](snmpMPv3& mp, asn1ostream& out) { mp.RequestReport(outcome, msg.get(), probe.get(), out); });
    EXPECT_EQ(outcome, snmpStats::noError);
    // What a peer's engine makes of it: a discovery.
    const Processed p = process(sent);
    EXPECT_EQ(p.outcome, snmpStats::UnKwnEngId);
    ASSERT_TRUE(p.pdu);
    EXPECT_EQ(p.pdu->type, GET_REQ_MSG);
    EXPECT_EQ(requestIdOf(*p.pdu), 0u);
    EXPECT_EQ(p.pdu->varBinds.count, 0u);
    EXPECT_FALSE(p.report.empty());
    // Too small a buffer: counter and outcome 1.
    outcome = snmpStats::noError;
    // The octets returned are ignored; what counts is that 40 octets can't hold the message and
    // the outcome says so.
    written(40, [&](snmpMPv3& mp, asn1ostream& out) { mp.RequestReport(outcome, msg.get(), probe.get(), out); });
    EXPECT_EQ(outcome, snmpStats::InvMsgs);
  });
}

// Calls the scoping directly for a list of names, then sends one real request to see that inbound
// processing applies it as well.
TEST_F(SnmpMpV3, TheContextNameScopesTheRequest) {
  withUsers([&] {
    ASSERT_TRUE(SecurityTables::addVSwitch("s1", 1, "r1", 2));
    struct Case {
      std::string name;
      bool scoped;
    };
    // The keywords match in three spellings, all upper case, all lower case and vSwitch/vRouter,
    // but not in any mixture: Vswitch is refused. Both parts must be present and known. The last
    // row begins with a valid pair of 21 characters and is refused for its length alone.
    const Case cases[] = {
        {"VSWITCH=s1 VROUTER=r1", true},
        {"vswitch=s1 vrouter=r1", true},
        {"vSwitch=s1 vRouter=r1", true},
        {"vswitch=s1", false},
        {"vswitch=s2 vrouter=r1", false},
        {"vswitch=s1 vrouter=r9", false},
        {"Vswitch=s1 Vrouter=r1", false},
        {std::string(256, 'v'), false},
        {"vswitch=s1 vrouter=r1" + std::string(235, ' '), false},  // 256 bytes
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name.substr(0, 40));
      // Events pile up over the rows, so the count below starts at this mark.
      const size_t events = seenEvents.size();
      refp<cairn_env> env = new cairn_env(false, CAIRN_APP_SNMP);
      // Gives the realm a known upper half, so the test sees both that a match fills in the lower
      // bits and that a refused name changes nothing.
      env->subRealm = 0x00FF0000;
      inTrapProcess([&] {
        const asnStrObj<unsigned char, 4> name(reinterpret_cast<const unsigned char*>(c.name.data()),
                                               unsigned(c.name.size()));
        snmpMPv3::SetVswitchVrouterFromContext(&name, env.get());
      });
      settle();
      int ignored = 0;
      for (size_t i = events; i < seenEvents.size(); ++i) ignored += seenEvents[i].id == snmpevt_v3_context_ignored.id;
      EXPECT_EQ(ignored, c.scoped ? 0 : 1);
      EXPECT_EQ(env->vSwitchName, c.scoped ? "s1" : "");
      // The switch's ID 1 goes into the second-lowest byte and the router's ID 2 into the lowest:
      // 0x00FF0000 becomes 0x00FF0102.
      EXPECT_EQ(env->subRealm, c.scoped ? 0x00FF0000u | 1 << 8 | 2 : 0x00FF0000u);
    }
    // A request of u0 in that context works there.
    const Processed p =
        process(build({.user = "u0", .data = scopedPdu(kEngine, "VSWITCH=s1 VROUTER=r1", pduOf(0xA0))}));
    EXPECT_EQ(p.outcome, snmpStats::noError);
    ASSERT_TRUE(p.sec && p.sec->AppSecCookie());
    // The environment holds the configured names, whereas the context keeps the text as it was
    // sent, upper-case keywords included.
    EXPECT_EQ(p.sec->AppSecCookie()->vSwitchName, "s1");
    EXPECT_EQ(p.sec->AppSecCookie()->vRouterName, "r1");
    EXPECT_EQ(text(p.context->name), "VSWITCH=s1 VROUTER=r1");
  });
}

}  // namespace
}  // namespace cairn::test
