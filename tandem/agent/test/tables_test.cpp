// The redundancy tables through the broker: the node's defaults, one node
// and one peer, what must exist first, the vRouter a session may use, what a
// change of the node does, the session walk, the peer's status, cascading
// deletes, the values refused, and the rows after a restart.
#include <gtest/gtest.h>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "kslsock_standin.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "tandem/tandem_signals.h"
#include "tandem_fixture.h"

namespace tandem::test {
namespace {

using cairn::test::put_u32;
using B = cairn::cairn_SignalBuffer;

// Result codes the tests expect beside 0, success: kInvalidField when a value or a second row is
// refused, kNoEntry when the row asked for, or a parent it depends on, does not exist.
constexpr uint32_t kInvalidField = 35, kNoEntry = 37;

// Captures tag and value by copy, so the Fill can sit in a table of cases and run later. It serves
// both for a lone key, as in field(256, 9), and for one changed field after a key.
Fill field(uint32_t tag, uint32_t value) {
  return [=](B& b) { put_u32(b, tag, value); };
}

class TandemTables : public TandemTest {
 protected:
  // Writes the key under tag 256 before the caller's fields. A field left out of the request is
  // meant to stay as it is, which lets a test change one value and watch what that alone sets off.
  RowAnswer modifyNode(uint32_t id, const Fill& fields) {
    return row(cairn::CAIRN_MODIFY, "TANDEMNode", [&](B& b) {
      put_u32(b, 256, id);
      fields(b);
    });
  }
  // The whole peer and session configuration of node 1: peer 2, one
  // session on vRouter 1 to 127.0.0.1, and the peer connected to it.
  void configure() {
    // The rows go in parent first: a peer needs its node and a session needs its peer, or the
    // request answers kNoEntry. A failed ASSERT here returns from configure alone, and the calling
    // body goes on.
    ASSERT_EQ(createNode(1).result, 0u);
    ASSERT_EQ(createPeer(1, 2).result, 0u);
    ASSERT_EQ(createSession(1, 2, 1, "red", kLoopbackAddress).result, 0u);
    ASSERT_TRUE(connectPeer());
  }
  // Needs a node with a peer, as configure leaves them; neither pointer is checked on the way.
  TANDEM_Session* session() const { return node()->firstPeer()->firstSession(); }
};

TEST_F(TandemTables, ANodeRowWithAllDefaults) {
  in_tandem([&] {
    // The service name must be absent before the row and present after it, so the later check
    // shows that creating the node published it.
    ASSERT_FALSE(published());
    const RowAnswer answer = createNode(7);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, 0u);
    TANDEM_Node* n = node();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->id, 7u);
    EXPECT_EQ(n->electionPreference, 100u);
    EXPECT_EQ(n->currentElectionPreference, 100u);
    EXPECT_EQ(n->electedIncrease, 100u);
    EXPECT_EQ(n->helloTime, 1u);
    EXPECT_EQ(n->missingHelloCount, 3u);
    EXPECT_EQ(n->port, 4121u);
    EXPECT_EQ(n->adminState, kTandemEnabled);
    // An enabled node is not yet the elected one: creating the row makes no node active, and the
    // dynamic row below agrees with down and backup.
    EXPECT_FALSE(n->isActive());
    EXPECT_TRUE(published());
    const RowAnswer status = row(cairn::CAIRN_GET, "TANDEMNodeDynamic", field(256, 7));
    EXPECT_EQ(status.result, 0u);
    EXPECT_EQ(status.u32(257), 0u) << "down";
    EXPECT_EQ(status.u32(258), 2u) << "backup";
    EXPECT_EQ(status.u32(259), 100u);
    EXPECT_EQ(status.u32(260), 0u);
  });
}

TEST_F(TandemTables, OneNodeAndOnePeerAndWhatMustExistFirst) {
  // The request is held as a function, so it is sent when the loop reaches the case and meets the
  // state left by the cases before it.
  struct Case {
    const char* what;
    std::function<RowAnswer()> ask;
    uint32_t result, message;
    std::vector<uint32_t> errors;
  };
  in_tandem([&] {
    // The message tells which parent is missing: 2 stands for the node here, and 3 for the peer
    // once the node exists.
    const std::vector<Case> before = {
        {"peer without node", [&] { return createPeer(1, 2); }, kNoEntry, 2, {}},
        {"session without node", [&] { return createSession(1, 2, 1, "red", 1); }, kNoEntry, 2, {}},
    };
    for (const Case& c : before) {
      const RowAnswer a = c.ask();
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
    }
    ASSERT_EQ(createNode(1).result, 0u);
    // The order matters: the session without a peer has to be asked before the first peer is made,
    // and the second peer after it. In errors stands the position of the refused field, its tag
    // less 256: the node id (256) gives 0, the peer id (257) gives 1, the vRouter (258) gives 2.
    const std::vector<Case> after = {
        {"session without peer", [&] { return createSession(1, 2, 1, "red", 1); }, kNoEntry, 3, {}},
        {"second node", [&] { return createNode(2); }, kInvalidField, 2, {0}},
        {"peer of another node", [&] { return createPeer(5, 2); }, kNoEntry, 2, {}},
        {"first peer", [&] { return createPeer(1, 2); }, 0, 0, {}},
        {"second peer", [&] { return createPeer(1, 3); }, kInvalidField, 3, {1}},
        {"session on vRouter 255", [&] { return createSession(1, 2, 255, "", 1); }, kInvalidField, 0, {2}},
        {"session without vRouter", [&] { return createSession(1, 2, 0xFFFFFFFF, "", 1); }, kInvalidField, 0, {2}},
        {"session", [&] { return createSession(1, 2, 4, "blue", 1); }, 0, 0, {}},
        {"the same session", [&] { return createSession(1, 2, 4, "blue", 1); }, 0, 0, {}},
    };
    for (const Case& c : after) {
      const RowAnswer a = c.ask();
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
      EXPECT_EQ(a.errors, c.errors) << c.what;
    }
    // One of each: the refused rows left nothing behind, and creating the same session twice
    // answered 0 without adding a second.
    EXPECT_EQ(agent().nodes.size(), 1u);
    EXPECT_EQ(node()->peers.size(), 1u);
    EXPECT_EQ(node()->firstPeer()->sessions.size(), 1u);
  });
}

TEST_F(TandemTables, OperationsOnMissingRowsAndValuesOutOfRangeAreRefused) {
  in_tandem([&] {
    // With the whole configuration in place, a missing row is refused for its own key and not for
    // a missing parent, and the values out of range are tried on rows that exist.
    configure();
    struct Case {
      const char* what;
      ose::SIGSELECT op;
      const char* table;
      Fill fill;
      uint32_t result;
    };
    // The missing session has the right node, peer and vRouter and differs in the address alone,
    // 9. Ports are tried just outside 1 to 65535, on both sides for the node.
    const std::vector<Case> cases = {
        {"modify node 9", cairn::CAIRN_MODIFY, "TANDEMNode", field(256, 9), kNoEntry},
        {"delete node 9", cairn::CAIRN_DELETE, "TANDEMNode", field(256, 9), kNoEntry},
        {"delete peer 3", cairn::CAIRN_DELETE, "TANDEMPeer", [](B& b) { put_u32(b, 256, 1), put_u32(b, 257, 3); },
         kNoEntry},
        {"modify a missing session", cairn::CAIRN_MODIFY, "TANDEMSession",
         [](B& b) { put_u32(b, 256, 1), put_u32(b, 257, 2), put_named(b, 258, 1, "red"), put_u32(b, 259, 9); },
         kNoEntry},
        {"get peer 3", cairn::CAIRN_GET, "TANDEMPeerDynamic", [](B& b) { put_u32(b, 256, 1), put_u32(b, 257, 3); },
         kNoEntry},
        {"port 0", cairn::CAIRN_MODIFY, "TANDEMNode", [](B& b) { put_u32(b, 256, 1), put_u32(b, 257, 0); },
         kInvalidField},
        {"port 65536", cairn::CAIRN_MODIFY, "TANDEMNode", [](B& b) { put_u32(b, 256, 1), put_u32(b, 257, 65536); },
         kInvalidField},
        {"missing count 11", cairn::CAIRN_MODIFY, "TANDEMNode", [](B& b) { put_u32(b, 256, 1), put_u32(b, 262, 11); },
         kInvalidField},
        {"peer port 65536", cairn::CAIRN_MODIFY, "TANDEMPeer",
         [](B& b) { put_u32(b, 256, 1), put_u32(b, 257, 2), put_u32(b, 258, 65536); }, kInvalidField},
    };
    for (const Case& c : cases) EXPECT_EQ(row(c.op, c.table, c.fill).result, c.result) << c.what;
    // A refused change must leave the old value standing, here the defaults.
    EXPECT_EQ(node()->port, 4121u);
    EXPECT_EQ(node()->missingHelloCount, 3u);
    EXPECT_EQ(node()->firstPeer()->port, 4121u);
  });
}

TEST_F(TandemTables, ChangingOnlyTheHelloTimeSendsHellosAndElectsAndTheAdminStateDoesNeither) {
  in_tandem([&] {
    configure();
    // The number of HELLOs sent so far doubles as an index below: with 1 sent before the change,
    // hellos[1] is the first one the change caused.
    const uint32_t sent = session()->hellosSent;
    EXPECT_EQ(modifyNode(1, field(260, 2)).result, 0u);
    EXPECT_EQ(node()->helloTime, 2u);
    // At least one more, since further HELLOs may follow; the content is therefore checked on the
    // first new one and not on the last.
    EXPECT_GE(session()->hellosSent, sent + 1);
    // hellos() cuts what is already in received, so the socket has to be read first.
    linuxPeer.read();
    const auto hellos = linuxPeer.hellos();
    ASSERT_GE(hellos.size(), sent + 1);
    const TandemHelloFields before = tandem_readHello(hellos[sent].data());
    EXPECT_EQ(before.helloTime, 2u);
    EXPECT_EQ(before.preference, 100u) << "the HELLO before the election";
    EXPECT_EQ(before.electedState, kTandemBackup);
    // The count goes from 0 to 1 as the node turns from backup to active. The HELLO above still
    // says backup, which shows it left before the election ran.
    EXPECT_EQ(node()->electionChanges, 1u) << "and the election: the node alone wins";
    EXPECT_TRUE(node()->isActive());
    const uint32_t hellosNow = session()->hellosSent;
    EXPECT_EQ(modifyNode(1, field(260, 2)).result, 0u) << "the same value";
    EXPECT_EQ(session()->hellosSent, hellosNow);
    // The admin state: the activation and deactivation alone.
    EXPECT_EQ(modifyNode(1, field(261, kTandemDisabled)).result, 0u);
    // Closing the session sends no farewell HELLO, and the count of elections stays at 1 through
    // disabling and enabling.
    EXPECT_EQ(session()->hellosSent, hellosNow);
    EXPECT_FALSE(session()->isOperational());
    EXPECT_FALSE(node()->listening[1]);
    EXPECT_EQ(node()->electionChanges, 1u);
    EXPECT_EQ(modifyNode(1, field(261, kTandemEnabled)).result, 0u);
    EXPECT_EQ(node()->electionChanges, 1u);
    EXPECT_TRUE(node()->listening[1]) << "listening again";
    EXPECT_TRUE(published());
  });
}

TEST_F(TandemTables, ChangingThePortWhileEnabledReopensEverythingOnTheNewPort) {
  in_tandem([&] {
    configure();
    const uint16_t newPort = test_port();
    // The mapping has to exist before the row is changed, because the node binds port 5000 while
    // it handles that request.
    kosInetApi::test::kslsock_map_port(5000, newPort, newPort);
    // Creating the node has already left a registration in the trace, so the counts are taken now
    // and the checks below look at the difference.
    const size_t withdrawn = traces("Deregistered TANDEM_service").size();
    const size_t registered = traces("Registered TANDEM_service").size();
    EXPECT_EQ(modifyNode(1, field(257, 5000)).result, 0u);
    EXPECT_TRUE(linuxPeer.closed()) << "the session closed";
    EXPECT_EQ(traces("Binding to port 5000 in realm: 1").size(), 1u);
    EXPECT_TRUE(node()->listening[1]);
    // Exactly one withdrawal and one new registration: the change of port takes the service down
    // and up once, and the node ends enabled and published again.
    EXPECT_EQ(traces("Deregistered TANDEM_service").size(), withdrawn + 1);
    EXPECT_EQ(traces("Registered TANDEM_service").size(), registered + 1);
    EXPECT_TRUE(published());
    EXPECT_EQ(node()->adminState, kTandemEnabled);
    EXPECT_EQ(node()->port, 5000u);
    // This drops the closed socket and connects anew; the tick then gives the agent time to take
    // the connection.
    ASSERT_TRUE(linuxPeer.connectTo(newPort));
    ticks(1);
    EXPECT_TRUE(session()->isOperational()) << "the peer reaches the new port";
  });
}

TEST_F(TandemTables, TheSessionWalkGoesByVRouterNameThenAddress) {
  in_tandem([&] {
    ASSERT_EQ(createNode(1).result, 0u);
    ASSERT_EQ(createPeer(1, 2).result, 0u);
    // The rows are made so that the possible orders differ. By vRouter number the walk would give
    // 1, 2, 3 and by address 1, 3, 2; by name, then address, it gives 3, 2, 1, because both blue
    // rows come before red and 0x0a000003 before 0x0a000009.
    createSession(1, 2, 2, "blue", 0x0a000009);
    createSession(1, 2, 1, "red", 0x0a000001);
    createSession(1, 2, 3, "blue", 0x0a000003);
    std::vector<std::pair<uint32_t, uint32_t>> walk;  // vRouter, address
    std::string name;
    uint32_t address = 0;
    // Three rows and the end need four requests; the bound of five stops a walk that would repeat
    // itself, and the comparison then fails.
    for (int i = 0; i < 5; ++i) {
      const RowAnswer a = row(cairn::CAIRN_NEXT, "TANDEMSessionDynamic", [&](B& b) {
        put_u32(b, 256, 1);
        put_u32(b, 257, 2);
        // Each request carries the key of the last answer. The index is given as 0xFFFFFFFF, so
        // the position in the walk rests on the name and the address.
        put_named(b, 258, 0xFFFFFFFF, name);
        put_u32(b, 259, address);
      });
      if (a.result != 0) break;
      const uint32_t vRouter = a.u32(258);
      address = a.u32(259);
      walk.emplace_back(vRouter, address);
      // The answer is read for its vRouter number, so the name for the next request is worked out
      // from it: 1 is red, 2 and 3 are blue.
      name = vRouter == 1 ? "red" : "blue";
      EXPECT_EQ(a.u32(260), 0u) << "down: no peer connected";
    }
    EXPECT_EQ(walk, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 0x0a000003}, {2, 0x0a000009}, {1, 0x0a000001}}));
  });
}

TEST_F(TandemTables, APeerThatNeverReportedIsIncapable) {
  in_tandem([&] {
    configure();
    const auto status = [&] {
      return row(cairn::CAIRN_GET, "TANDEMPeerDynamic", [](B& b) { put_u32(b, 256, 1), put_u32(b, 257, 2); });
    };
    // An open connection makes the peer up, but without a report it has no preference, counts as
    // backup and is incapable of being elected.
    RowAnswer a = status();
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(a.u32(258), 1u) << "up: a session is open";
    EXPECT_EQ(a.u32(259), 2u);
    EXPECT_EQ(a.u32(260), 0u);
    EXPECT_EQ(a.u32(261), 3u) << "incapable";
    TANDEM_Peer* peer = node()->firstPeer();
    // Report and contact are set on the objects directly, with no HELLO sent, so the election has
    // to be run by hand. The peer's 300 against the node's default 100 makes it the elected one.
    peer->setLastReported(300, kTandemActive);
    peer->firstSession()->setContact(true);
    node()->runElection();
    a = status();
    EXPECT_EQ(a.u32(259), 1u) << "master";
    EXPECT_EQ(a.u32(260), 300u);
    EXPECT_EQ(a.u32(261), 1u) << "elected";
  });
}

TEST_F(TandemTables, DeletingTheNodeRowDeletesItsPeerAndSessionRows) {
  in_tandem([&] {
    configure();
    // Both tables are seen to hold a row first, so that finding them empty after the delete proves
    // something.
    ASSERT_EQ(broker.table("TANDEMPeer")->rows.size(), 1u);
    ASSERT_EQ(broker.table("TANDEMSession")->rows.size(), 1u);
    // One request for the node: the agent itself has to remove the rows below it from the broker,
    // close the session and withdraw the service name.
    EXPECT_EQ(removeNode(1).result, 0u);
    EXPECT_EQ(node(), nullptr);
    EXPECT_TRUE(broker.table("TANDEMNode")->rows.empty());
    EXPECT_TRUE(broker.table("TANDEMPeer")->rows.empty());
    EXPECT_TRUE(broker.table("TANDEMSession")->rows.empty());
    EXPECT_FALSE(published());
    EXPECT_TRUE(linuxPeer.closed()) << "the session closed";
  });
}

TEST_F(TandemTables, NodeAndPeerZeroAreTheFirstOnes) {
  in_tandem([&] {
    // Id 0 is an ordinary id and must not be taken for no node or no peer: the row exists, can be
    // found and uses up the single place.
    ASSERT_EQ(createNode(0).result, 0u);
    ASSERT_NE(node(), nullptr);
    EXPECT_EQ(node()->id, 0u);
    EXPECT_EQ(createNode(4).result, kInvalidField) << "it counts as the one node";
    Watcher client("vsl:1.0");
    client.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem,
                {{TandemHeader::kVSwitch, 1u << 24}, {TandemServiceSig::kService, 3}});
    // Lets the agent handle the registration and the client record the answer. Exactly one
    // DEACTIVATE is due, as no election has made node 0 active.
    ose::delay(20);
    EXPECT_EQ(client.count(TANDEM_DEACTIVATE_SERVICE), 1);
    EXPECT_EQ(createPeer(0, 0).result, 0u);
    EXPECT_EQ(createPeer(0, 3).result, kInvalidField) << "peer 0 counts as the one peer";
    ASSERT_NE(node()->firstPeer(), nullptr);
    EXPECT_EQ(node()->firstPeer()->id, 0u);
  });
}

TEST_F(TandemTables, AfterARestartTheRowsAreReplayedAndTheNodeIsBack) {
  in_tandem([&] {
    configure();
    // Killed, the agent runs none of its code: what it held is kept from
    // the leak check.
    ose::arena::keep_what_is_referred_from(pAgent, pAgent + 1);
    // Kept for comparison alone; it must not be followed once the process is killed.
    const TANDEM_Node* before = node();
    ose::kill_proc(tandem);
    // The process has to be started again and have its rows replayed within this time, since the
    // hunt below does not wait.
    ose::delay(500);
    ose::PROCESS again = 0;
    // The member tandem still holds the dead process, so the new one is looked up by name.
    ASSERT_TRUE(ose::hunt("tandem:255.0", 0, &again, nullptr));
    EXPECT_NE(again, tandem) << "started again";
    // No row was created after the kill, so the node, peer and session found here come from the
    // rows the broker kept.
    ASSERT_NE(node(), nullptr);
    EXPECT_NE(node(), before);
    EXPECT_EQ(node()->id, 1u);
    ASSERT_NE(node()->firstPeer(), nullptr);
    EXPECT_EQ(node()->firstPeer()->id, 2u);
    EXPECT_EQ(node()->firstPeer()->sessions.size(), 1u);
    EXPECT_TRUE(published());
  });
}

}  // namespace
}  // namespace tandem::test
