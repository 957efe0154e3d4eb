// The engines' packet flow over the agent's own tables beside the real
// broker: what never reaches a model, reports and the
// authentication-failure events, the engine's own PDUs, the trap call-outs
// and the local engine ID.

#include "cairn/snmp/snmp/snmp_engines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/snmp/rfc_traps.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp_events.h"
#include "security_fixture.h"
#include "utils/platinfo.h"
#include "v3_messages.h"

namespace cairn::test {
namespace {

using namespace snmp_test;
using namespace v3;

// A transport that keeps what is sent.
class SentTransport : public TestTransport {
 public:
  // The size limit goes to the base class. The default of 1450 leaves room for the answers and
  // reports expected here, and the test of the engine's own PDUs passes 200 to make one not fit.
  explicit SentTransport(uint32_t maxSize = 1450) : TestTransport(ip(127, 0, 0, 1), 40000, 0, maxSize) {}
  // Returns n, as a send that took the whole datagram would. The bytes are copied, so a test can
  // read them after the engine is gone.
  int32_t SendTo(const unsigned char* bytes, uint32_t n) override {
    sent.emplace_back(bytes, bytes + n);
    return int32_t(n);
  }
  std::vector<Bytes> sent;
};

// True when part occurs as one unbroken run anywhere in message. It doesn't parse, so a pattern
// must be long enough not to turn up by chance.
bool holds(const Bytes& message, const Bytes& part) {
  return std::search(message.begin(), message.end(), part.begin(), part.end()) != message.end();
}

// The encoded identifiers of the counters a report may carry.
const Bytes kWrongDigests = bytesOf("06 0A 2B 06 01 06 03 0F 01 01 05 00");
// Differs from kWrongDigests only in the last byte but one (03 against 05), so a match has to
// cover the whole identifier to tell the two reports apart.
const Bytes kUnknownUsers = bytesOf("06 0A 2B 06 01 06 03 0F 01 01 03 00");
const Bytes kUnknownPduHandlers = bytesOf("06 0A 2B 06 01 06 03 0B 02 01 03 00");
const Bytes kParseErrors = bytesOf("06 08 2B 06 01 02 01 0B 06 00");

// What one datagram did.
struct Handled {
  // Numbers in the snmpStats numbering, compared as a whole vector by most tests: an unexpected
  // counter fails a case just as a missing one does.
  std::vector<uint32_t> counted;
  std::vector<uint32_t> events;
  std::vector<Bytes> sent;
};

// Runs datagrams through a real engine on top of the security fixture's tables. A test wraps its
// body in withUsers, then calls handle for the agent's engine or builds a TrapEngine itself inside
// countedIn or inTrapProcess.
class SnmpEngine : public SecurityTest {
 protected:
  void withUsers(const std::function<void()>& body) {
    withTables([&] {
      // A failed ASSERT returns from this lambda only, so body is skipped and the test is still
      // marked as failed.
      ASSERT_TRUE(addUsers(*agent, *tables));
      body();
    });
  }
  // The datagram through the agent's engine in the notification process.
  Handled handle(const Bytes& datagram) {
    // Declared outside the lambda because the engine and the transport end with it; what was sent
    // is copied out before that.
    Handled h;
    h.counted = countedIn(
        [&] {
          // A new engine for each datagram, so nothing an engine object holds can pass from one
          // case to the next.
          snmpUdpEngine engine;
          SentTransport transport;
          // The stream is given a buffer of its own: datagram is const, and the caller's bytes
          // stay as they were whatever the engine does with this one.
          Bytes bytes = datagram;
          asn1istream in(bytes.data(), int(bytes.size()));
          engine.inPktHandler(transport, in);
          h.sent = transport.sent;
        },
        &h.events);
    return h;
  }
  static int count(const std::vector<uint32_t>& events, const loadmod::EventRecord& e) {
    return int(std::count(events.begin(), events.end(), e.id));
  }
};

// Pins the silent paths: besides the counters, a case must send nothing and raise no
// authentication failure.
TEST_F(SnmpEngine, DatagramsThatReachNoModelOrAreNeverReported) {
  withUsers([&] {
    struct Case {
      const char* what;
      Bytes datagram;
      std::vector<uint32_t> counted;
    };
    // The first four are raw bytes with a broken or unsupported start. The last three come from
    // build and are reportable, so their silence can't be put down to the flags. 483 is one below
    // 484, the smallest msgMaxSize SNMPv3 allows. Counter 12 is in every row, even where the first
    // byte is already wrong.
    const Case cases[] = {
        {"a first byte that is not a SEQUENCE", bytesOf("31 03 02 01 01"), {12, 16, 17}},
        {"version 5", bytesOf("30 0C 02 01 05 04 04 67 6F 6F 64 A0 01 00"), {12, 13, 17}},
        {"a version that is an OCTET STRING", bytesOf("30 05 04 01 03 30 00"), {12, 16}},
        {"an empty version", bytesOf("30 04 02 00 30 00"), {12, 16}},
        {"security model 7, reportable", build({.model = 7, .user = "u0"}), {0, 12, 17}},
        {"msgMaxSize 483, reportable", build({.maxSize = 483, .user = "u0"}), {12, 16, 17}},
        {"a foreign contextEngineID, reportable",
         build({.user = "u0", .data = scopedPdu(bytesOf("80 00 7E D9 04"), "", pduOf(0xA0))}),
         {10, 12, 17}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Handled h = handle(c.datagram);
      EXPECT_EQ(h.counted, c.counted);
      EXPECT_TRUE(h.sent.empty());
      EXPECT_EQ(count(h.events, snmpevt_auth_fail), 0);
    }
  });
}

// Separates three outcomes that vary independently: which counters move, whether a report goes
// out, and whether an authentication failure is raised. A wrong digest is reported but raises no
// failure, while an unknown user does both.
TEST_F(SnmpEngine, ReportsAndAuthenticationFailures) {
  withUsers([&] {
    const Keys& k = keys();
    // The authentication field of a USM message is twelve bytes long and counts as zeros while the
    // digest is computed, so this is the form to start from when signing.
    const Bytes digest(12, 0);
    struct Case {
      const char* what;
      Message message;
      bool authTraps;
      std::vector<uint32_t> counted;
      const Bytes* reportOf;  // null: nothing sent
      int authFailures;       // snmpevt_auth_fail, and rfc_trap_auth_fail when authTraps
    };
    // In msgFlags 1 is authentication, 2 privacy and 4 reportable, so 5 is a reportable authNoPriv
    // message and 1 the same without a report. In this table 17 is counted exactly in the rows
    // where reportOf is null.
    const Case cases[] = {
        {"a wrong digest, reportable",
         {.flags = {5}, .user = "u1", .auth = digest, .signKey = &k.wrong},
         true,
         {9, 12},
         &kWrongDigests,
         0},
        {"a wrong digest, not reportable",
         {.flags = {1}, .user = "u1", .auth = digest, .signKey = &k.wrong},
         true,
         {9, 12, 17},
         nullptr,
         0},
        {"an unknown user, authentication traps off", {.user = "nobody"}, false, {6, 12}, &kUnknownUsers, 1},
        {"an unknown user, authentication traps on", {.user = "nobody"}, true, {6, 12}, &kUnknownUsers, 1},
        {"an unknown user, not reportable", {.flags = {0}, .user = "nobody"}, true, {6, 12, 17}, nullptr, 1},
        {"an unknown user and an empty contextEngineID",
         {.user = "nobody", .data = scopedPdu({}, "", pduOf(0xA0))},
         true,
         {2, 6, 12},
         &kUnknownPduHandlers,
         0},
        {"an authPriv user sending authNoPriv",
         {.flags = {1}, .user = "u3", .auth = digest, .signKey = &k.sha},
         true,
         {3, 12, 17},
         nullptr,
         1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Set for each case before its datagram, since the setting lives in the tables and would
      // otherwise carry over from the case before.
      ASSERT_TRUE(SecurityTables::setAuthTraps(c.authTraps));
      const Handled h = handle(build(c.message));
      EXPECT_EQ(h.counted, c.counted);
      EXPECT_EQ(count(h.events, snmpevt_auth_fail), c.authFailures);
      // The trap follows the event only while authentication traps are on: the unknown user gives
      // one event and no trap with them off, one of each with them on.
      EXPECT_EQ(count(h.events, rfc_trap_auth_fail), c.authTraps ? c.authFailures : 0);
      if (!c.reportOf) {
        EXPECT_TRUE(h.sent.empty());
        continue;
      }
      // ASSERT, because sent[0] is read next and wouldn't exist if nothing had been sent.
      ASSERT_EQ(h.sent.size(), 1u);
      EXPECT_TRUE(holds(h.sent[0], *c.reportOf)) << hex(h.sent[0]);
      // Flags 0 means the report is neither authenticated nor itself reportable, even when the
      // request came with flags 5. The bytes after it are the security model, 3.
      EXPECT_TRUE(holds(h.sent[0], bytesOf("04 01 00 02 01 03"))) << "flags 0: " << hex(h.sent[0]);
    }
  });
}

// A message's steps (its security parameters, time window, context engine
// ID, decryption, and its answer or report) read the engine's view once.
TEST_F(SnmpEngine, AMessageReadsTheEngineViewOnce) {
  withUsers([&] {
    // The same salt must go into .priv and into encrypted(): the receiver takes it from the
    // message to decrypt, so two different values would spoil the scoped PDU.
    const Bytes digest(12, 0), salt = bytesOf("00 00 00 01 00 00 00 05");
    // One case for each way a message ends, the answer and the report, since both have to use the
    // view already read.
    const struct {
      const char* what;
      Message message;
    } cases[] = {
        {"an authPriv GetRequest, answered",
         {.flags = {7},
          .user = "u3",
          .auth = digest,
          .priv = salt,
          .data = encrypted(scopedPdu(kEngine, "", pduOf(0xA0)), salt),
          .signKey = &keys().sha}},
        {"an unknown user, reported", {.user = "nobody"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // systemReads keeps running through the whole test, set-up included, so only the difference
      // across one message means anything.
      const int before = agent->systemReads;
      const Handled h = handle(build(c.message));
      EXPECT_EQ(h.sent.size(), 1u);
      EXPECT_EQ(agent->systemReads - before, 1);
    }
    // Outside a message each read asks the table.
    const int before = agent->systemReads;
    EngineView view;
    // The second read runs only if the first succeeds, so the count of 2 below also shows that
    // both were made.
    inTrapProcess([&] { ASSERT_TRUE(readEngineView(view) && readEngineView(view)); });
    EXPECT_EQ(agent->systemReads - before, 2);
  });
}

// A request's answer is digested and encrypted with the usmUser row that
// verified the request, read once for both; a SET's answer reads the row
// again, the read that makes a key change current.
TEST_F(SnmpEngine, AnAnswerUsesTheUserRowOfItsRequest) {
  withUsers([&] {
    const Bytes digest(12, 0), salt = bytesOf("00 00 00 01 00 00 00 06");
    // Builds the same encrypted and signed message for a given PDU type, so that the GetRequest
    // (A0) and the SetRequest (A3) differ in nothing but the type and their row reads can be
    // compared.
    const auto authPriv = [&](uint8_t type) {
      return Message{.flags = {7},
                     .user = "u3",
                     .auth = digest,
                     .priv = salt,
                     .data = encrypted(scopedPdu(kEngine, "", pduOf(type)), salt),
                     .signKey = &keys().sha};
    };
    const struct {
      const char* what;
      Message message;
      // Requests that reach the usmUser table during the message. Even noAuthNoPriv costs one, as
      // the user still has to be found.
      int reads;
    } cases[] = {
        {"an authPriv GetRequest", authPriv(0xA0), 1},
        {"an authNoPriv GetRequest", {.flags = {5}, .user = "u2", .auth = digest, .signKey = &keys().sha}, 1},
        {"a noAuthNoPriv GetRequest", {.user = "u0"}, 1},
        {"an authPriv SetRequest", authPriv(0xA3), 2},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // Taken after the set-up and the earlier cases, whose requests are in the total too.
      const int before = tables->usmUsers.table->requests;
      const Handled h = handle(build(c.message));
      ASSERT_EQ(h.sent.size(), 1u);
      // The answer's msgFlags are the request's (a report's would be 0), then
      // the security model.
      EXPECT_TRUE(holds(h.sent[0], Bytes{0x04, 0x01, c.message.flags[0], 0x02, 0x01, 0x03})) << hex(h.sent[0]);
      EXPECT_EQ(h.counted, std::vector<uint32_t>{12}) << "only the message counted";
      EXPECT_EQ(tables->usmUsers.table->requests - before, c.reads);
    }
  });
}

// Sends a trap the engine originates itself, once within the transport's size and once beyond it.
TEST_F(SnmpEngine, TheEnginesOwnPdus) {
  withUsers([&] {
    struct Case {
      const char* what;
      uint8_t flags;
      size_t valueBytes;
      bool sent;  // what outPktHandler answers
      const Bytes* reportOf;
    };
    // The transport takes 200 bytes. A value of 20 leaves room for the headers, while one of 300
    // is over the limit by itself, though below the 484 given to the message profile.
    const Case cases[] = {
        {"it fits", 0, 20, true, nullptr},
        {"too big, reportable: a report instead", 4, 300, false, &kParseErrors},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      bool answered = false;
      std::vector<Bytes> sent;
      std::vector<uint32_t> events;
      // The returned counters are dropped here; the call is needed for the process it sets up and
      // for the events.
      countedIn(
          [&] {
            snmpUdpEngine engine;
            SentTransport transport(200);
            const refp<snmpMsgProfile> msg = new snmpMsgProfile(snmpMP::snmpV3, 31, 484, c.flags);
            const refp<snmpSecProfile> sec =
                new snmpSecProfile(asnStrObj<unsigned char, 4>(kEngine.data(), unsigned(kEngine.size())),
                                   asnIntObj<int, 2>(1), asnIntObj<int, 2>(0), octets("u0"), {}, {}, c.flags,
                                   snmpSecurity::USM, snmpSecProfile::noAuthNoPriv, nullptr);
            const refp<snmpContext> context = new snmpContext;
            const std::string value(c.valueBytes, 'v');
            const refp<snmpPdu> trap = new snmpRRPdu(TRP2_REQ_MSG, 12);
            trap->append(
                new snmpVarBind(asnObjId{1, 3, 6, 1, 2, 1, 1, 5, 0},
                                asnStrObj<unsigned char, 4>(reinterpret_cast<const unsigned char*>(value.data()),
                                                            unsigned(value.size()))));
            answered = engine.outPktHandler(transport, *msg, *sec, *context, *trap);
            sent = transport.sent;
          },
          &events);
      EXPECT_EQ(answered, c.sent);
      // One datagram leaves in both cases. A false answer from outPktHandler says that the trap
      // wasn't sent, not that nothing was.
      ASSERT_EQ(sent.size(), 1u);
      // A7 is the tag of an SNMPv2-Trap PDU. The byte is looked for anywhere in the datagram, so
      // test values containing A7 would upset the second case.
      EXPECT_EQ(holds(sent[0], bytesOf("A7")), c.sent);
      if (c.reportOf) {
        EXPECT_TRUE(holds(sent[0], *c.reportOf)) << hex(sent[0]);
      }
      // Counts the events whose text holds the encoding error, adding 1 for each match. The failed
      // trap must log it exactly once and the one that fits not at all.
      int unableToEncode = 0;
      for (const SeenEvent& e : seenEvents)
        unableToEncode += e.args.find("snmp: unable to encode output packet.") != std::string::npos;
      EXPECT_EQ(unableToEncode, c.sent ? 0 : 1);
    }
  });
}

// The notification process's report application as far as the engine
// sees it: what reached it.
class SeenReports : public snmpApplication {
 public:
  using snmpApplication::snmpApplication;
  // Only records and answers nothing. Each call adds one entry to all four vectors, so the same
  // index in each belongs to the same PDU.
  void Process(snmpStats::Type&, snmpMsgProfile*, snmpSecProfile* sec, snmpContext*, snmpPdu* pdu,
               snmpTransportMap&) override {
    // Built from pointer and length, as an SNMP octet string need not end in a NUL and may be
    // empty.
    users.emplace_back(reinterpret_cast<const char*>(sec->securityName.data()), sec->securityName.length());
    types.push_back(pdu->type);
    engines.emplace_back(sec->engineId.data(), sec->engineId.data() + sec->engineId.length());
    boots.push_back(uint32_t(sec->boots.value()));
  }
  std::vector<std::string> users;
  std::vector<unsigned char> types;
  std::vector<Bytes> engines;
  std::vector<uint32_t> boots;
};

TEST_F(SnmpEngine, AReportReachesTheNotificationEnginesReportApplicationFromAnyUser) {
  withUsers([&] {
    for (const char* user : {"u0", "nobody"}) {
      SCOPED_TRACE(user);
      std::vector<std::string> users;
      std::vector<Bytes> sent;
      const std::vector<uint32_t> counted = countedIn([&] {
        // The engine comes before the application that refers to it, so the application is
        // destroyed first. It is registered by address and has to live until inPktHandler returns.
        TrapEngine engine;
        SeenReports reports(engine);
        engine.app.Register(REPORT_REQ_MSG, &reports);
        SentTransport transport;
        Bytes bytes = build({.flags = {0}, .user = user, .data = scopedPdu(kEngine, "", pduOf(0xA8))});
        asn1istream in(bytes.data(), int(bytes.size()));
        engine.inPktHandler(transport, in);
        users = reports.users;
        sent = transport.sent;
      });
      // An unknown user's report comes under the engine's profile.
      EXPECT_EQ(users, std::vector<std::string>{std::string(user) == "u0" ? "u0" : ""});
      // A report must not be answered by another one, or two engines could go on reporting to each
      // other.
      EXPECT_TRUE(sent.empty());
      // The unknown user is still counted (6), although the report is delivered.
      const std::vector<uint32_t> expected =
          std::string(user) == "u0" ? std::vector<uint32_t>{12} : std::vector<uint32_t>{6, 12};
      EXPECT_EQ(counted, expected);
    }
  });
}

// The answers of another engine to the notification engine's own requests
// (reports to its probes, responses to its informs): with an application
// of Responses the engine reads them under the other engine's ID, boots and
// time, unauthenticated or by the usmUser row of that engine; the agent's
// engine, which takes no Response, drops the same response.
TEST_F(SnmpEngine, AnEngineThatTakesResponsesReadsTheAnswersOfAnotherEngine) {
  const Bytes remote = bytesOf("80 00 1F 88 04 74 72 61 70 64");
  // The lengths nest: the binding is 0F (15) bytes, the list 11 (17) with the binding's own
  // header, and the PDU 1C (28), which is three integers of 3 bytes plus 19 for the list. A change
  // to the binding has to be carried through all of them.
  const Bytes unknownEngine =
      bytesOf("A8 1C 02 01 00 02 01 00 02 01 00 30 11 30 0F 06 0A 2B 06 01 06 03 0F 01 01 04 00 41 01 01");
  withUsers([&] {
    // The rows are filed under the remote engine's ID; a user of the local engine with the same
    // name would be a different row. r2 has no privacy, r3 has both protocols.
    tables->usmUsers.table->add({remote, "r2", kSHA, {}, keys().sha, {}});
    tables->usmUsers.table->add({remote, "r3", kSHA, kDES, keys().sha, keys().sha});
    const struct {
      const char* what;
      Message message;
      unsigned char type;
      std::string user;
    } cases[] = {
        {"the report to a probe",
         {.flags = {0}, .engine = remote, .boots = 9, .time = 400, .data = scopedPdu(remote, "", unknownEngine)},
         REPORT_REQ_MSG,
         ""},
        {"an authenticated response",
         {.flags = {1},
          .engine = remote,
          .boots = 9,
          .time = 400,
          .user = "r2",
          .auth = Bytes(12, 0),
          .data = scopedPdu(remote, "", pduOf(0xA2)),
          .signKey = &keys().sha},
         GET_RSP_MSG,
         "r2"},
        {"the authNoPriv report to an authPriv user's synchronisation",
         {.flags = {1},
          .engine = remote,
          .boots = 9,
          .time = 400,
          .user = "r3",
          .auth = Bytes(12, 0),
          .data = scopedPdu(remote, "", unknownEngine),
          .signKey = &keys().sha},
         REPORT_REQ_MSG,
         "r3"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const Bytes bytes = build(c.message);
      TrapEngine engine;
      SeenReports seen(engine);
      // One application takes both types, so the recorded type shows which of the two
      // registrations the PDU came through.
      engine.app.Register(REPORT_REQ_MSG, &seen);
      engine.app.Register(GET_RSP_MSG, &seen);
      SentTransport transport;
      countedIn([&] {
        Bytes datagram = bytes;
        asn1istream in(datagram.data(), int(datagram.size()));
        engine.inPktHandler(transport, in);
      });
      // Exactly one PDU of the expected type. It has to be an ASSERT because index 0 of the other
      // vectors is read below.
      ASSERT_EQ(seen.types, std::vector<unsigned char>{c.type});
      EXPECT_EQ(seen.engines[0], remote);
      EXPECT_EQ(seen.boots[0], 9u);
      EXPECT_EQ(seen.users[0], c.user);
      EXPECT_TRUE(transport.sent.empty());
    }
    // A digest of another key: nothing reaches the application.
    Message forged = cases[1].message;
    // Only the key changes. User, engine, boots and time stay those of the accepted case at index
    // 1, so the digest alone decides; reordering the cases would change what is tested here.
    forged.signKey = &keys().md5;
    TrapEngine engine;
    SeenReports seen(engine);
    engine.app.Register(GET_RSP_MSG, &seen);
    SentTransport transport;
    countedIn([&] {
      Bytes datagram = build(forged);
      asn1istream in(datagram.data(), int(datagram.size()));
      engine.inPktHandler(transport, in);
    });
    EXPECT_TRUE(seen.types.empty());
    // The agent's engine takes no Response, of its own users neither:
    // counted as without a handler.
    const Handled agent = handle(build({.flags = {1},
                                        .user = "u2",
                                        .auth = Bytes(12, 0),
                                        .data = scopedPdu(kEngine, "", pduOf(0xA2)),
                                        .signKey = &keys().sha}));
    // Looks for the one counter instead of comparing the whole list, so others may move as well.
    EXPECT_NE(std::find(agent.counted.begin(), agent.counted.end(), uint32_t(snmpStats::UnkwnPDU)),
              agent.counted.end());
    EXPECT_TRUE(agent.sent.empty());
  });
}

// Does nothing when called. The tests need only its address, which together with the key names a
// call-out when it is registered and removed.
void noted(int, int, snmpPdu*, const void*) {}

TEST_F(SnmpEngine, TrapCallOutsGoToTheTrapHandlerOfType4Else7) {
  withUsers([&] {
    inTrapProcess([&] {
      const asnStrObj<unsigned char, 4> key = octets("k");
      snmpUdpEngine agent;
      EXPECT_FALSE(agent.RegisterTrapCallOut(key, noted)) << "the agent's engine has no trap handler";
      // With no trap handler there is nothing to remove, and the call must simply return.
      agent.DeRegisterTrapCallOut(key, noted);

      TrapEngine onlyV2;
      snmpAppTrapHandler v2Traps(onlyV2);
      onlyV2.app.Register(TRP2_REQ_MSG, &v2Traps);
      EXPECT_TRUE(onlyV2.RegisterTrapCallOut(key, noted));

      // With both, the call-outs fill the type-4 handler's slots.
      TrapEngine both;
      snmpAppTrapHandler v1Traps(both), v2TrapsToo(both);
      both.app.Register(TRP_REQ_MSG, &v1Traps);
      both.app.Register(TRP2_REQ_MSG, &v2TrapsToo);
      // Fills every slot through the engine with distinct keys, k0 onwards. The checks that follow
      // go to the handlers directly to see whose slots were used.
      for (unsigned i = 0; i < snmpAppTrapHandler::maxCallOuts; ++i)
        EXPECT_TRUE(both.RegisterTrapCallOut(octets("k" + std::to_string(i)), noted));
      EXPECT_FALSE(v1Traps.RegisterCallOut(key, noted)) << "full";
      // The type-7 handler still has room, which shows that none of the registrations above
      // spilled over to it.
      EXPECT_TRUE(v2TrapsToo.RegisterCallOut(key, noted));
      // Removed through the engine as well: the slot that becomes free in v1Traps shows that
      // removal picks the same handler as registration.
      both.DeRegisterTrapCallOut(octets("k0"), noted);
      EXPECT_TRUE(v1Traps.RegisterCallOut(key, noted)) << "a slot freed";
    });
  });
}

TEST_F(SnmpEngine, TheEngineIdIsElevenBytesMadeOnce) {
  withUsers([&] {
    inTrapProcess([&] {
      const asnStrObj<unsigned char, 4>& first = getMyEngineId();
      const asnStrObj<unsigned char, 4>& second = getMyEngineId();
      // Compares addresses, not contents: both calls must return the same object, not an equal one
      // made again.
      EXPECT_EQ(&first, &second);
      const Bytes id(first.data(), first.data() + first.length());
      // Five fixed bytes and six of MAC address make 11. Checked with ASSERT before the iterators
      // below reach into the ID.
      ASSERT_EQ(id.size(), 11u);
      EXPECT_EQ(hex(Bytes(id.begin(), id.begin() + 5)), "80 00 7E D9 03");
      const uint8_t* info = utils::platGetInfo();
      const uint8_t* mac = info ? utils::platGetMacAddress(info) : nullptr;
      // Without platform information or a MAC address the last six bytes are expected to be zero,
      // so the test also holds on a machine that has neither.
      EXPECT_EQ(Bytes(id.begin() + 5, id.end()), mac ? Bytes(mac, mac + 6) : Bytes(6, 0));
    });
  });
}

}  // namespace
}  // namespace cairn::test
