// The engine's applications over the registered test tables and the real
// broker: the command responder's answers as the version's model writes
// them, the response handler matching responses to the requests on the
// wait list, and the trap handler's call-outs.

#include "cairn/snmp/snmp/applications.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/context.h"
#include "community_engine.h"
#include "group_fixture.h"
#include "snmp_test_message.h"
#include "test_transport.h"

namespace cairn::test {
namespace {

using namespace snmp_test;

constexpr uint32_t kPeer = 0x7F000001;
constexpr uint16_t kPort = 16201;

// A transport that keeps what it sends.
class SendingTransport : public TestTransport {
 public:
  SendingTransport(uint16_t port = kPort, uint32_t maxSize = 1450, const void* owner = nullptr)
      : TestTransport(kPeer, port, 0, maxSize) {
    this->owner = owner;
  }
  int32_t SendTo(const unsigned char* buffer, uint32_t length) override {
    sent.emplace_back(buffer, buffer + length);
    return int32_t(length);
  }
  std::vector<Bytes> sent;
};

asnStrObj<unsigned char, 4> octets(const std::string& s) {
  return asnStrObj<unsigned char, 4>(reinterpret_cast<const unsigned char*>(s.data()), unsigned(s.size()));
}

struct Call {
  int status, id;
  unsigned char pduType;  // 0: no PDU
  const void* owner;
};
std::vector<Call> calls;
void record(int status, int id, snmpPdu* pdu, const void* owner) {
  calls.push_back({status, id, pdu ? pdu->type : (unsigned char)0, owner});
}
void recordToo(int status, int id, snmpPdu* pdu, const void* owner) { record(status + 10, id, pdu, owner); }

int waitingOwner;  // the owner of the test's outstanding requests, by address

class SnmpApplications : public GroupOwnersTest {
 protected:
  SnmpApplications() { calls.clear(); }
  void TearDown() override { request_manager::clearAllRequests(&waitingOwner); }

  void withTables(const std::function<void()>& body) {
    withOwners([&] {
      AgentStandIn standIn;
      agent = &standIn;
      for (int i = 1; i <= 40; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%08x", uint32_t(i) ^ 0x80000000u);
        rowStatus->rows[key] = {std::string(40, char('a' + i % 26)), uint64_t(i), uint32_t(i), true, true};
      }
      body();
    });
  }
  refp<snmpSecProfile> community(const std::string& name, uint32_t model = snmpSecurity::SNMPv2c) {
    env = requester();
    return new snmpSecProfile(octets(name), model, 0, env.get());
  }

  // Runs `app` on `pdu` as the engine would, in the notification process so
  // that its counters count: the outcome; `moved` the counters that moved.
  snmpStats::Type run(snmpApplication& app, snmpMsgProfile& msg, snmpSecProfile& sec, snmpPdu& pdu,
                      snmpTransportMap& transport, std::vector<uint32_t>* moved = nullptr) {
    std::vector<uint32_t> before;
    for (unsigned t = 0; t < 19; ++t) before.push_back(agent->counted(t));
    snmpStats::Type outcome = snmpStats::noError;
    inTrapProcess([&] {
      snmpContext context;
      app.Process(outcome, &msg, &sec, &context, &pdu, transport);
    });
    settle();
    if (moved) {
      moved->clear();
      for (unsigned t = 0; t < 19; ++t)
        if (agent->counted(t) != before[t]) moved->push_back(t);
    }
    return outcome;
  }
  // The log lines of `level` raised since the start.
  std::vector<std::string> logLines(int level) {
    settle();
    std::vector<std::string> lines;
    for (const SeenEvent& e : seenEvents)
      if (e.id == 0x3D0000u + uint32_t(level)) lines.push_back(e.text);
    return lines;
  }

  CommunityEngine engines;
  snmpEngine& engine = engines.engine;
  AgentStandIn* agent = nullptr;
  refp<cairn_env> env;
};

refp<snmpPdu> get(unsigned char type, const std::vector<asnObjId>& names, uint32_t id = 77) {
  refp<snmpPdu> pdu = new snmpRRPdu(type, id);
  for (const asnObjId& n : names) pdu->append(new snmpVarBind(n, asnObj(nullptr, 0, NULLTYPE)));
  return pdu;
}

TEST_F(SnmpApplications, TheCommandResponderSendsWhatTheModelWrote) {
  withTables([&] {
    snmpAppRequestHandler responder(engine);
    refp<snmpSecProfile> sec = community("good");
    refp<snmpMsgProfile> msg = new snmpMsgProfile(snmpMP::snmpV2c, 77, 1450, 0);
    SendingTransport transport;
    refp<snmpPdu> request = get(GET_REQ_MSG, {at(snmp_groupRowStatusProp, 2, {3})});
    EXPECT_EQ(run(responder, *msg, *sec, *request, transport), snmpStats::noError);
    ASSERT_EQ(transport.sent.size(), 1u);
    Envelope answer = readEnvelope(transport.sent[0]);
    EXPECT_EQ(answer.version, 1);
    EXPECT_EQ(answer.community, "good");
    ASSERT_TRUE(answer.pdu);
    EXPECT_EQ(answer.pdu->type, GET_RSP_MSG);
    EXPECT_EQ(requestIdOf(*answer.pdu), 77u);
    ASSERT_EQ(answer.pdu->varBinds.count, 1u);
    EXPECT_EQ(printed(answer.pdu->varBinds.enumerate().element()->value), std::string(40, 'd'));

    // A get-bulk larger than the requester takes: what fits goes out.
    SendingTransport small(kPort, 300);
    refp<snmpMsgProfile> smallMsg = new snmpMsgProfile(snmpMP::snmpV2c, 78, 300, 0);
    refp<snmpPdu> bulk = new snmpV2GetBulkPdu(78, 0, 30);
    bulk->append(new snmpVarBind(at(snmp_groupRowStatusProp, 2, {}), asnObj(nullptr, 0, NULLTYPE)));
    std::vector<uint32_t> moved;
    run(responder, *smallMsg, *sec, *bulk, small, &moved);
    ASSERT_EQ(small.sent.size(), 1u);
    EXPECT_LE(small.sent[0].size(), 300u);
    Envelope cut = readEnvelope(small.sent[0]);
    ASSERT_TRUE(cut.pdu);
    EXPECT_GT(cut.pdu->varBinds.count, 0u);
    EXPECT_LT(cut.pdu->varBinds.count, 30u);
    EXPECT_EQ(moved, (std::vector<uint32_t>{snmpStats::InAsnParseErrs, snmpStats::SilentEngineDrops}));
  });
}

TEST_F(SnmpApplications, AResolversFailureIsDroppedWhenNotReportable) {
  withTables([&] {
    snmpAppRequestHandler responder(engine);
    refp<snmpSecProfile> sec = community("good", snmpSecurity::SNMPv1);
    refp<snmpMsgProfile> msg = new snmpMsgProfile(snmpMP::snmpV1, 79, 1450, 0);
    SendingTransport transport;
    refp<snmpPdu> set = new snmpRRPdu(SET_REQ_MSG, 79);
    asnObj big;
    big.setUnsigned(5, COUNTER64);
    set->append(new snmpVarBind(at(snmp_groupRowStatusProp, 4, {1}), big));
    std::vector<uint32_t> moved;
    EXPECT_EQ(run(responder, *msg, *sec, *set, transport, &moved), snmpStats::InAsnParseErrs);
    EXPECT_TRUE(transport.sent.empty()) << "no answer";
    EXPECT_EQ(moved, (std::vector<uint32_t>{snmpStats::InAsnParseErrs, snmpStats::SilentEngineDrops}));
    EXPECT_EQ(rowStatus->seen.modifies, 0);
  });
}

TEST_F(SnmpApplications, ResponsesReachTheirRequestsCallOut) {
  withTables([&] {
    snmpAppResponseHandler handler(engine);
    refp<snmpSecProfile> sent = community("good");
    refp<snmpMsgProfile> sentMsg = new snmpMsgProfile(snmpMP::snmpV2c, 0, 1450, 0);
    const uint32_t id =
        request_manager::mkRequest(sentMsg.get(), sent.get(), record, &waitingOwner, 10000, kPeer, kPort);
    ASSERT_NE(id, 0u);
    auto response = [&](uint32_t msgId, const std::string& name, uint16_t port, std::vector<uint32_t>* moved) {
      refp<snmpMsgProfile> msg = new snmpMsgProfile(snmpMP::snmpV2c, msgId, 1450, 0);
      refp<snmpSecProfile> sec = community(name);
      SendingTransport from(port, 1450, &waitingOwner);
      refp<snmpPdu> pdu = get(GET_RSP_MSG, {at(snmp_groupRowStatusProp, 2, {1})}, msgId);
      return run(handler, *msg, *sec, *pdu, from, moved);
    };
    std::vector<uint32_t> moved;
    EXPECT_EQ(response(id + 100, "good", kPort, &moved), snmpStats::SilentEngineDrops);
    EXPECT_EQ(moved, std::vector<uint32_t>{snmpStats::SilentEngineDrops});
    // From another port: not this request's peer, so not on the list for it.
    EXPECT_EQ(response(id, "good", kPort + 1, &moved), snmpStats::SilentEngineDrops);
    EXPECT_EQ(moved, std::vector<uint32_t>{snmpStats::SilentEngineDrops});
    EXPECT_TRUE(calls.empty());
    std::vector<std::string> notice = logLines(5);
    ASSERT_GE(notice.size(), 2u);
    EXPECT_EQ(std::count(notice.begin(), notice.end(), "snmp response: msg ref-id is not on wait list - msg dropped."),
              2);

    // The right peer: the call-out, status 0, the response.
    EXPECT_EQ(response(id, "good", kPort, &moved), snmpStats::noError);
    EXPECT_TRUE(moved.empty());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, 0);
    EXPECT_EQ(uint32_t(calls[0].id), id);
    EXPECT_EQ(calls[0].pduType, GET_RSP_MSG);
    EXPECT_EQ(calls[0].owner, &waitingOwner);
  });
}

TEST_F(SnmpApplications, AResponseUnderAnotherCommunityIsDropped) {
  withTables([&] {
    snmpAppResponseHandler handler(engine);
    refp<snmpSecProfile> sent = community("good");
    refp<snmpMsgProfile> sentMsg = new snmpMsgProfile(snmpMP::snmpV2c, 0, 1450, 0);
    const uint32_t id =
        request_manager::mkRequest(sentMsg.get(), sent.get(), record, &waitingOwner, 10000, kPeer, kPort);
    refp<snmpMsgProfile> msg = new snmpMsgProfile(snmpMP::snmpV2c, id, 1450, 0);
    refp<snmpSecProfile> other = community("other");
    SendingTransport from(kPort, 1450, &waitingOwner);
    refp<snmpPdu> pdu = get(GET_RSP_MSG, {at(snmp_groupRowStatusProp, 2, {1})}, id);
    const size_t before = logLines(5).size();
    std::vector<uint32_t> moved;
    EXPECT_EQ(run(handler, *msg, *other, *pdu, from, &moved), snmpStats::SilentEngineDrops);
    EXPECT_EQ(moved, std::vector<uint32_t>{snmpStats::SilentEngineDrops});
    EXPECT_TRUE(calls.empty()) << "never reaches the call-out";
    std::vector<std::string> notice = logLines(5);
    ASSERT_GE(notice.size(), before + 2) << "the line, then the PDU";
    EXPECT_EQ(notice[before], "snmp response: refid message profile and/or security profile mismatch - msg dropped");
    // The request left the list with the mismatch.
    refp<snmpSecProfile> good = community("good");
    EXPECT_EQ(run(handler, *msg, *good, *pdu, from), snmpStats::SilentEngineDrops);
    EXPECT_TRUE(calls.empty());
  });
}

TEST_F(SnmpApplications, TrapCallOutsByKey) {
  withTables([&] {
    snmpAppTrapHandler traps(engine);
    EXPECT_FALSE(traps.RegisterCallOut("", 0, record));
    EXPECT_FALSE(traps.RegisterCallOut("k", 1, nullptr));
    EXPECT_FALSE(traps.RegisterCallOut(nullptr, 1, record));
    EXPECT_TRUE(traps.RegisterCallOut("public", 6, record));
    EXPECT_TRUE(traps.RegisterCallOut(octets("public"), recordToo));
    EXPECT_TRUE(traps.RegisterCallOut("private", 7, record));
    EXPECT_FALSE(traps.RegisterCallOut("fourth", 6, record)) << "three slots";

    refp<snmpMsgProfile> msg = new snmpMsgProfile(snmpMP::snmpV2c, 5, 1450, 0);
    refp<snmpSecProfile> sec = community("public");
    SendingTransport from(kPort, 1450, &waitingOwner);
    refp<snmpPdu> trap = get(TRP2_REQ_MSG, {at(snmp_groupScalarsProp, 1, {0})}, 5);
    EXPECT_EQ(run(traps, *msg, *sec, *trap, from), snmpStats::noError);
    ASSERT_EQ(calls.size(), 2u) << "both slots of the key";
    EXPECT_EQ(calls[0].status, 1);
    EXPECT_EQ(calls[0].id, 0);
    EXPECT_EQ(calls[0].pduType, TRP2_REQ_MSG);
    EXPECT_EQ(calls[0].owner, &waitingOwner);
    EXPECT_EQ(calls[1].status, 11);

    // A key that differs in its length only matches nothing.
    calls.clear();
    refp<snmpSecProfile> longer = community("publicX");
    run(traps, *msg, *longer, *trap, from);
    EXPECT_TRUE(calls.empty());

    traps.DeRegisterCallOut(octets("public"), recordToo);
    EXPECT_TRUE(traps.RegisterCallOut("fourth", 6, record)) << "the freed slot";
    run(traps, *msg, *sec, *trap, from);
    EXPECT_EQ(calls.size(), 1u);
  });
}

}  // namespace
}  // namespace cairn::test
