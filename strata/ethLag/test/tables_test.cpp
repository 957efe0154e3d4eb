// The LAG's tables on the standalone kernel with the real Ethernet module,
// the fake HAL agent and the fake broker: members joining and leaving
// through lagAddPort, their lagIfCfg and lagIfStatus rows, the LAG's own
// rows, deleting the LAG, and requests for rows of another LAG.
#include <gtest/gtest.h>

#include <algorithm>

#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "lag_fixture.h"
#include "strata/eth/eth.h"
#include "strata/ethLag/ethLag_evt.h"
#include "strata/ethLag/ethLag_tables.h"

namespace strata::test {
namespace {

using Bytes = std::vector<uint8_t>;
using cairn::test::put_u32;

// The tests expect this event once when a completion carries a request id the LAG is not waiting
// on. Its payload starts with the LAG's name and holds the id sixteen bytes further on.
constexpr uint32_t kEvtBadRequestId = 0x33000C;

// Both lookups read the fake broker's state rather than the LAG's own, so a test that sends a
// signal itself calls settle() before trusting them.
class Tables : public LagTest {
 protected:
  // `port` is the value for field 257 as it stands: callers pass the whole interface index,
  // portIndex(5).word and not 5, or 0 to start a walk before the first row.
  RowAnswer portRow(ose::SIGSELECT op, const std::string& table, uint32_t port, uint32_t requestId = 1) {
    return row(
        op, table, [&](cairn::cairn_SignalBuffer& b) { put_u32(b, 257, port); }, requestId);
  }
  // The registrations of `table` the LAG holds: their key bytes.
  size_t registered(const std::string& table) {
    // Each registration adds 0 or 1. The process must match as well as the table, or another LAG's
    // registrations would be counted too.
    size_t n = 0;
    for (const auto& r : broker.registrations) n += r.pid == lagPid && r.table == tableId(table);
    return n;
  }
  // Whether the broker stores a row of `table` for `port`.
  bool stored(const std::string& table, uint16_t port) {
    // The rows are searched by content, so the caller need not build the broker's key. rowField
    // takes 1 for the port field that requests and answers name 257.
    for (const auto& [key, r] : broker.table(table)->rows)
      if (rowField(r, 1) == portIndex(port).word) return true;
    return false;
  }
};

// ---------------------------------------------------------------------------
// Members joining

TEST_F(Tables, AJoiningPortIsAnsweredOnceItsMemberRowsAreRegistered) {
  run([&] {
    start();
    link(5, true);
    // Taken before the member exists, so that the checks below measure only what the join adds.
    const size_t cfgRegistrations = registered("lagIfCfg");
    // While the member's interface rows are not replayed, the create waits.
    broker.holdReplays = true;
    // Built and sent by hand because the test has to look at the LAG while the request is still
    // open, whereas portRow comes back with an answer.
    ose::SIGNAL* create = cairn::test::make_request({cairn::CAIRN_CREATE, tableId("lagAddPort"), 0xFF00, 0,
                                                     cairn::CAIRN_SIG_VERSION, 21, [&](cairn::cairn_SignalBuffer& b) {
                                                       putName(b, cairn::cairn_NamedIndex_t(kInstance, kName));
                                                       put_u32(b, 257, portIndex(5).word);
                                                     }});
    ose::send(&create, lagPid);
    settle();
    EXPECT_FALSE(takeRow(100).answered) << "pending";
    // The member may not register its row yet either: registration and answer both wait for the
    // held replays.
    EXPECT_EQ(registered("lagIfCfg"), cfgRegistrations);
    broker.holdReplays = false;
    while (broker.held()) broker.release();
    settle();
    const RowAnswer last = takeRow(1000);
    ASSERT_TRUE(last.answered);
    EXPECT_EQ(last.result, 0u);
    // One more than before the join, while lagIfStatus is compared with a plain 1 because port 5
    // is the only member.
    EXPECT_EQ(registered("lagIfCfg"), cfgRegistrations + 1);
    EXPECT_EQ(registered("lagIfStatus"), 1u);
    EthLagDnlink* m = memberOf(5);
    ASSERT_TRUE(m);
    act([&] {
      EXPECT_TRUE(m->ifCfgInited);
      EXPECT_EQ(m->port(), portIndex(5).word);
    });
    EXPECT_TRUE(stored("lagIfCfg", 5)) << "the member's values are written once its replay ended";
    // The stacking is saved: the LAG over its member, the member over the
    // port.
    const auto rows = stackRows();
    EXPECT_TRUE(rows.count({kLagIndex.word, m->lif_ifIndex().word}));
    EXPECT_TRUE(rows.count({m->lif_ifIndex().word, portIndex(5).word}));
  });
}

TEST_F(Tables, JoiningRefusesWhatCannotBeAMember) {
  run([&] {
    start();
    // Ports 5 to 20 make sixteen members, which fills the LAG, so port 21 is the first to be
    // turned away.
    for (uint16_t port = 5; port < 21; ++port) ASSERT_EQ(addPort(port, 100 + port), 0u) << port;
    const RowAnswer seventeenth = portRow(cairn::CAIRN_CREATE, "lagAddPort", portIndex(21).word);
    EXPECT_EQ(seventeenth.result, uint32_t(cairn::CAIRN_INVALID_FIELD));
    EXPECT_EQ(seventeenth.message, uint32_t(lagAddPortTable::kTooManyPorts));
    // The error list names field 1, the port, as the one at fault.
    EXPECT_EQ(seventeenth.errors, std::vector<uint32_t>{1});
    // The LAG is still full here, so this also fixes the order of the checks: a port that is
    // already a member is reported as a duplicate, not as one too many.
    EXPECT_EQ(portRow(cairn::CAIRN_CREATE, "lagAddPort", portIndex(5).word).result,
              uint32_t(cairn::CAIRN_DUPLICATE_ENTRY));
  });
}

TEST_F(Tables, APortOfAnotherLagOrWithoutNumberIsAnInvalidField) {
  run([&] {
    start();
    ASSERT_EQ(addPort(5), 0u);
    const ose::PROCESS second = startSecondLag();
    const cairn::cairn_NamedIndex_t lag2(2, "lag2");
    // portRow would address the first LAG, so this request is built by hand with the second LAG's
    // key and sent to the second LAG's process.
    ose::SIGNAL* req = cairn::test::make_request({cairn::CAIRN_CREATE, tableId("lagAddPort"), 0xFF00, 0,
                                                  cairn::CAIRN_SIG_VERSION, 31, [&](cairn::cairn_SignalBuffer& b) {
                                                    putName(b, lag2);
                                                    put_u32(b, 257, portIndex(5).word);
                                                  }});
    ose::send(&req, second);
    RowAnswer inLag = takeRow(1000);
    // The first answer may only say that the request is pending; the refusal then follows in a
    // second one, which is given longer to arrive.
    if (inLag.result == cairn::CAIRN_PENDING_RESPONSE) inLag = takeRow(5000);
    EXPECT_EQ(inLag.result, uint32_t(cairn::CAIRN_INVALID_FIELD));
    EXPECT_EQ(inLag.message, uint32_t(lagAddPortTable::kLoInLag));
    EXPECT_EQ(inLag.errors, std::vector<uint32_t>{1});

    // An Ethernet index with a slot but no port number is refused on the same field; no message is
    // checked for it.
    const RowAnswer slotOnly = portRow(cairn::CAIRN_CREATE, "lagAddPort", makeIfIndex(makeLayerId(kEth, 0x100)).word);
    EXPECT_EQ(slotOnly.result, uint32_t(cairn::CAIRN_INVALID_FIELD));
    EXPECT_EQ(slotOnly.errors, std::vector<uint32_t>{1});
  });
}

TEST_F(Tables, APortsRefusalIsAnsweredWithItsMessage) {
  struct Case {
    // `refusal` is what the port answers to the connect request; `code` and `message` are what the
    // operator's create must then get back.
    uint32_t refusal, code, message;
    // Whether the answer's error list names the port field. A mirror port, for example, gives an
    // invalid field with a message but an empty list.
    bool flagged;
  };
  const Case cases[] = {
      {kStackConnected, cairn::CAIRN_INVALID_FIELD, lagAddPortTable::kLoConnected, true},
      {kStackInLag, cairn::CAIRN_INVALID_FIELD, lagAddPortTable::kLoInLag, true},
      {kStackInVlan, cairn::CAIRN_INVALID_FIELD, lagAddPortTable::kLoInVlan, true},
      {kStackInIp, cairn::CAIRN_INVALID_FIELD, lagAddPortTable::kLoInVipr, true},
      {kStackMirror, cairn::CAIRN_INVALID_FIELD, lagAddPortTable::kLoMirrorObserver, false},
      {kStackNotAllowed, cairn::CAIRN_INVALID_FIELD, lagAddPortTable::kConnDisallowed, true},
      {kStackBusy, cairn::CAIRN_INVALID_FIELD, lagAddPortTable::kHiAlreadyConnected, true},
      {kStackNoLocalIf, cairn::CAIRN_INVALID_FIELD, lagAddPortTable::kAddIf, true},
      {kStackNoDescr, cairn::CAIRN_INVALID_FIELD, 0, true},
      {kStackNotHere, cairn::CAIRN_NO_ENTRY, 0, false},
  };
  run([&] {
    start(true);
    uint32_t refusal = 0;
    // The handler captures `refusal` by reference, so setting it in the loop changes the next
    // answer without installing a new handler. It owns each signal it is given and must free those
    // it does not answer.
    fakePorts->handle = [&](ose::SIGNAL** sig) {
      if (number_of(*sig) == LCM_connRqst::kNumber)
        answerConnect(sig, refusal);
      else
        ose::free_buf(sig);
    };
    uint32_t id = 70;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.refusal));
      refusal = c.refusal;
      // The id is raised before use, so the ten cases run as requests 71 to 80 and no answer can
      // be taken for that of an earlier case.
      const RowAnswer answer = portRow(cairn::CAIRN_CREATE, "lagAddPort", portIndex(5).word, ++id);
      EXPECT_EQ(answer.result, c.code);
      EXPECT_EQ(answer.message, c.message);
      EXPECT_EQ(answer.errors, c.flagged ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
      // Every case reuses port 5. A member left behind would turn the next create into a duplicate
      // and hide the refusal under test.
      EXPECT_FALSE(memberOf(5)) << "the refused member is gone";
    }
  });
}

TEST_F(Tables, ACompletionOfNoPendingRequestRaisesAnEventAndAnswersNothing) {
  run([&] {
    start();
    // The callback needs a real member to be called for. This member's own create is already
    // answered, so no request is pending when the forged one arrives.
    ASSERT_EQ(addPort(5), 0u);
    EthLagDnlink* m = memberOf(5);
    act([&] {
      ose::SIGNAL* forged = cairn::test::make_request(
          {cairn::CAIRN_CREATE, tableId("lagAddPort"), 0xFF00, 0, cairn::CAIRN_SIG_VERSION, 0x4242, {}});
      EXPECT_EQ(lag->lag_if_cb(*m, 0, forged), uint32_t(cairn::CAIRN_NO_ENTRY));
    });
    settle();
    EXPECT_FALSE(takeRow(100).answered);
    ASSERT_EQ(events(kEvtBadRequestId), 1);
    EXPECT_EQ(last(kEvtBadRequestId)->text(loadmod::EVT_HEADER_BYTES), "lag.1");
    EXPECT_EQ(last(kEvtBadRequestId)->word(loadmod::EVT_HEADER_BYTES + 16), 0x4242u);
  });
}

// ---------------------------------------------------------------------------
// Member rows

TEST_F(Tables, MemberRowsGoOnlyWithTheirMemberAndAreWalkedByPort) {
  run([&] {
    start();
    // The ports join out of order, so the ascending walk below cannot merely reflect the order of
    // joining.
    for (uint16_t port : {7, 5, 6}) ASSERT_EQ(addPort(port, 40 + port), 0u);
    // The two codes differ on purpose: port 5 has a row that may not be deleted by itself, while
    // port 8 is no member and has no row at all.
    EXPECT_EQ(portRow(cairn::CAIRN_DELETE, "lagIfCfg", portIndex(5).word).result, uint32_t(cairn::CAIRN_CMD_FAILED));
    EXPECT_EQ(portRow(cairn::CAIRN_DELETE, "lagIfCfg", portIndex(8).word).result, uint32_t(cairn::CAIRN_NO_ENTRY));
    EXPECT_EQ(portRow(cairn::CAIRN_MODIFY, "lagIfCfg", portIndex(8).word).result, uint32_t(cairn::CAIRN_NO_ENTRY));
    std::vector<uint32_t> walked;
    // Each answer's port is the key of the next request: 0 gives port 5, then 6, then 7, and the
    // request after 7 ends the loop with no entry.
    for (uint32_t port = 0;;) {
      const RowAnswer next = portRow(cairn::CAIRN_NEXT, "lagIfStatus", port);
      if (next.result != 0) {
        EXPECT_EQ(next.result, uint32_t(cairn::CAIRN_NO_ENTRY));
        break;
      }
      port = next.u32(257);
      walked.push_back(port);
      EXPECT_EQ(next.u32(258) >> 16, kLagIndex.word >> 16) << "the member's own interface";
      // Three members can give three rows at most, so a walk that fails to advance stops here
      // instead of looping forever.
      ASSERT_LT(walked.size(), 4u);
    }
    EXPECT_EQ(walked, (std::vector<uint32_t>{portIndex(5).word, portIndex(6).word, portIndex(7).word}));
  });
}

TEST_F(Tables, RowsOfALagThisProcessDoesNotOwnDoNotExistHere) {
  run([&] {
    start();
    const cairn::cairn_NamedIndex_t other(2, "lag2");
    for (const char* table : {"lagStatus", "lagCfg", "lagId"}) {
      SCOPED_TRACE(table);
      const ose::SIGSELECT op = std::string(table) == "lagStatus" ? cairn::CAIRN_GET
                                : std::string(table) == "lagCfg"  ? cairn::CAIRN_MODIFY
                                                                  : cairn::CAIRN_DELETE;
      // The request still goes to this LAG's process; only the key names the other LAG.
      EXPECT_EQ(row(op, table, {}, 1, &other).result, uint32_t(cairn::CAIRN_NO_ENTRY));
    }
    EXPECT_EQ(row(
                  cairn::CAIRN_CREATE, "lagAddPort",
                  [&](cairn::cairn_SignalBuffer& b) { put_u32(b, 257, portIndex(5).word); }, 1, &other)
                  .result,
              uint32_t(cairn::CAIRN_NO_ENTRY));
    // The same process still answers for its own key, which shows that the refusals came from the
    // key and that the delete above did not touch this LAG.
    const RowAnswer own = row(cairn::CAIRN_GET, "lagStatus");
    EXPECT_EQ(own.result, 0u);
    EXPECT_EQ(own.u32(257), kLagIndex.word);
  });
}

TEST_F(Tables, TheLagWritesItsConfigurationRowOnceReplayed) {
  run([&] {
    start();
    // The test sends no lagCfg request, so the single row found here was written by the LAG
    // itself.
    const auto& rows = broker.table("lagCfg")->rows;
    ASSERT_EQ(rows.size(), 1u);
    const Bytes& r = rows.begin()->second;
    EXPECT_EQ(rowBytes(r, 1), Bytes{0}) << "jumbo frames off";
    const Bytes vlan = rowBytes(r, 2);
    ASSERT_GE(vlan.size(), 4u);
    // The search drops the literal's closing zero byte, so the word may stand anywhere in the
    // field's bytes.
    EXPECT_NE(std::search(vlan.begin(), vlan.end(), std::begin("discard"), std::end("discard") - 1), vlan.end());
  });
}

// ---------------------------------------------------------------------------
// Deleting the LAG

TEST_F(Tables, ALagCarryingAnUpperLayerCannotBeDeleted) {
  struct Case {
    LayerType type;
    uint8_t message;
  };
  // Each case runs in a run() of its own with a newly started LAG, so only one upper layer is
  // connected at a time.
  for (const Case c : {Case{kVlan, lagIdTable::kStackedUnderVlan}, Case{kIp, lagIdTable::kStackedUnderIp}}) {
    SCOPED_TRACE(int(c.type));
    run([&] {
      start();
      ASSERT_EQ(addPort(5), 0u);
      Upper upper("upper", c.type, 0x10);
      // Set before connect(), and only after start(), as the upper layer has to know which process
      // to connect to.
      upper.lagPid = lagPid;
      ASSERT_EQ(upper.connect(), 0u);
      const RowAnswer refused = row(cairn::CAIRN_DELETE, "lagId");
      EXPECT_EQ(refused.result, uint32_t(cairn::CAIRN_CMD_FAILED));
      EXPECT_EQ(refused.message, uint32_t(c.message));
      // A refused delete must leave the LAG whole, so the check for upper layers has to come
      // before any member is removed.
      EXPECT_TRUE(memberOf(5));
    });
  }
}

TEST_F(Tables, DeletingALagWithoutUplinksRemovesItsMembersAndTheirRows) {
  run([&] {
    start();
    ASSERT_EQ(addPort(5, 51), 0u);
    ASSERT_EQ(addPort(6, 52), 0u);
    // The broker keeps the members' rows as the operator's creates left them.
    for (uint16_t port : {5, 6}) {
      // This request is never sent. It is built only to get the key and port encoded as a create
      // would carry them; its area is then copied into the broker and the signal freed.
      ose::SIGNAL* sig = cairn::test::make_request(
          {cairn::CAIRN_CREATE, 0, 0xFF00, 0, cairn::CAIRN_SIG_VERSION, 1, [&](cairn::cairn_SignalBuffer& b) {
             putName(b, cairn::cairn_NamedIndex_t(kInstance, kName));
             put_u32(b, 257, portIndex(port).word);
           }});
      const uint8_t* area = reinterpret_cast<const uint8_t*>(sig) + cairn::kArea;
      broker.store("lagAddPort", Bytes(area, area + ose::get32(sig, cairn::kAreaLength)));
      ose::free_buf(&sig);
    }
    settle();
    // Without these two checks the absences tested after the delete could pass on rows that were
    // never there.
    ASSERT_TRUE(stored("lagAddPort", 5));
    ASSERT_TRUE(stored("lagIfCfg", 6));
    EXPECT_EQ(row(cairn::CAIRN_DELETE, "lagId").result, 0u);
    for (uint16_t port : {5, 6}) {
      SCOPED_TRACE(port);
      EXPECT_FALSE(memberOf(port));
      EXPECT_FALSE(stored("lagAddPort", port));
      EXPECT_FALSE(stored("lagIfCfg", port));
      // Only the membership goes: the HAL agent must still hold a configuration for the port
      // itself.
      EXPECT_FALSE(agent->ports[portId(port)].config.empty());
    }
    EXPECT_EQ(registered("lagIfStatus"), 0u);
    const auto rows = stackRows();
    // Members share the upper half of the LAG's index, so this one comparison covers stacking rows
    // headed by the LAG and those headed by its members.
    for (const auto& [hi, lo] : rows) EXPECT_NE(hi >> 16, kLagIndex.word >> 16) << std::hex << hi;
  });
}

}  // namespace
}  // namespace strata::test
