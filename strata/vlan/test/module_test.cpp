// The VLAN module on the standalone kernel with the fake agent, the fake
// broker and the Ethernet module: the vlanId replay and its receive gate,
// the creation and removal of VLANs, the packet credit, peer deaths, the
// stop request and signals that come from the wrong process.
#include <gtest/gtest.h>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/agent/hal_signals.h"
#include "strata/layer/lcm.h"
#include "strata/vlan/vlan_evt.h"
#include "strata/vlan/vlan_signals.h"
#include "strata/vlan/vlan_tables.h"
#include "vlan_fixture.h"

namespace strata::test {
namespace {

using cairn::CAIRN_CREATE;
using cairn::CAIRN_DELETE;
using cairn::CAIRN_MODIFY;

// Adds two helpers to the fixture: one brings up the whole stack in a fixed order, the other plays
// an IP layer's connect and picks its answer out of what the peer received. Tests that need a gap
// in the start-up, such as a missing agent, call the single start steps themselves.
class Module : public VlanTest {
 protected:
  void start() {
    startAgent();
    startModule();
    startVlanModule();
  }
  // An IP layer above the VLANs, played by the test: connects its downlink
  // `lif` to VLAN `id`'s uplink; the result of the answer (0xFFFFFFFF:
  // none yet).
  uint32_t connectIp(FakePeer& ip, uint16_t id, uint16_t lif, bool wait = true) {
    // Taken before the request leaves, so that an answer to an earlier connect of the same peer is
    // not read as the answer to this one.
    const size_t before = ip.got.size();
    ose::SIGNAL* req = LCM_connRqst::make(vlanIndex(id, makeLayerIfId(kUplink, 1)),
                                          makeIfIndex(makeLayerId(kIp, 0), makeLayerIfId(kDownlink, lif)), ip.pid, 0);
    // Sent in the peer's name, so the answer goes to the peer and lands in ip.got instead of the
    // test process's own queue.
    ose::send_w_s(&req, ip.pid, vlanPid);
    settle();
    if (!wait) return 0xFFFFFFFF;
    return resultSince(ip, before);
  }
  static uint32_t resultSince(const FakePeer& ip, size_t from) {
    // The first connect answer from `from` on wins; other signals the peer got are stepped over.
    // The signal number is the word at offset 0.
    for (size_t i = from; i < ip.got.size(); ++i)
      if (ose::get32(ip.got[i].data(), 0) == LCM_connResp::kNumber)
        return ose::get32(ip.got[i].data(), LCM_connResp::kResult);
    return 0xFFFFFFFF;
  }
};

TEST_F(Module, AReplayedVlanStartsItsManagementOnlyAtTheReplaysEndAndConnectsWaitMeanwhile) {
  runVlan([&] {
    // The rows must be in the broker before the module starts, since it learns of these VLANs from
    // the replay alone.
    for (uint32_t id : {7u, 8u, 9u})
      broker.store("vlanId", Fields().named("v" + std::to_string(id), id).u32(id).area());
    broker.holdReplays = true;
    start();
    FakePeer ip("ip.0");
    EXPECT_EQ(connectIp(ip, 7, 1), 0xFFFFFFFFu) << "a connect waits while the vlanId replay runs";
    EXPECT_TRUE(vlanModule->vlans().empty());
    broker.holdReplays = false;
    while (broker.held()) broker.release();
    for (int i = 0; i < 10; ++i) settle();
    // Both counters describe the moment the replay ended, so they can still be checked after the
    // VLANs have gone on to start their management.
    EXPECT_EQ(vlanModule->vlansAtReplayEnd, 3u);
    EXPECT_EQ(vlanModule->startedAtReplayEnd, 0u) << "no VLAN starts its management before the replay's end";
    for (uint16_t id : {7, 8, 9}) {
      ASSERT_NE(vlan(id), nullptr);
      EXPECT_TRUE(vlan(id)->mgtInited());
    }
    // Searching from 0 is right here: the connect above had no answer yet, so a connect answer
    // found now is the delayed one.
    EXPECT_EQ(resultSince(ip, 0), 0u) << "the queued connect is served once the gate opens";
    EXPECT_EQ(vlan(7)->uplink()->lif_connState(), kConnected);
  });
}

TEST_F(Module, VlanIdsAreUniqueAndLimitedPerProcess) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    // Name and index both differ from those of "red", which leaves the VLAN id 7 as the only clash
    // that can cause the refusal.
    RowAnswer again = ask(CAIRN_CREATE, "vlanId", Fields().named("blue", 2).u32(7));
    EXPECT_EQ(again.result, 35u);
    EXPECT_EQ(again.message, 7u);
    EXPECT_EQ(again.errors, std::vector<uint32_t>{1});
  });
}

TEST_F(Module, The513thVlanOfAProcessIsRefused) {
  runVlan([&] {
    // While the vlanId replay waits, VLANs are made without their rows.
    broker.holdReplays = true;
    start();
    inVlan([&] {
      // The module's own count ends the loop, not the id. With a limit of 512 and no VLANs at the
      // start the ids run from 100 to 611, well clear of the 3000 used below.
      for (uint16_t id = 100; vlanModule->vlans().size() < VlanMod::kMaxVlans; ++id) {
        cairn::cairn_NamedIndex_t name(id, ("n" + std::to_string(id)).c_str());
        // A failed create would leave the count unchanged and the loop would not end; the ASSERT
        // leaves the lambda and so stops it.
        ASSERT_EQ(vlanModule->vlan_create(name, id), 0u);
      }
      cairn::cairn_NamedIndex_t last(3000, "last");
      EXPECT_EQ(vlanModule->vlan_create(last, 3000), 35u);
      EXPECT_TRUE(vlanModule->idTable()->fieldFlagged(vlanIdBaseTable::vlanId_fx));
      // The cast selects the lookup by id, as get_vlan also takes a name.
      EXPECT_EQ(vlanModule->get_vlan(uint16_t(3000)), nullptr);
    });
  });
}

TEST_F(Module, ADeleteAnswersBeforeTheVlanGoesAndASecondRemovalDoesNothing) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    createVlan("blue", 8, 2);
    // Mark and checks run in one turn of the module's process, so the removal, which comes with a
    // later signal, cannot slip in between them.
    inVlan([&] {
      EXPECT_EQ(vlanModule->vlan_markForRm("red"), 0u);
      ASSERT_NE(vlan(7), nullptr) << "still there when the answer leaves";
      EXPECT_TRUE(vlan(7)->rmPending());
    });
    settle();
    EXPECT_EQ(vlan(7), nullptr);
    EXPECT_EQ(vlanModule->get_vlan("red"), nullptr);
    EXPECT_EQ(sent(hal::HalVlanRmReq::kNumber).size(), 1u);
    // The signals are sent from the module's own process, so the sender is right and only the
    // state of the VLAN decides: 7 is already gone, 8 exists but is not marked.
    inVlan([&] {
      for (uint16_t id : {7, 8}) {
        ose::SIGNAL* again = ose::alloc(VlanRemoveSig::kSize, VlanRemoveSig::kNumber);
        ose::put32(again, VlanRemoveSig::kIfIndex, vlanModule->l_ifIndex().word);
        ose::put16(again, VlanRemoveSig::kVlanId, id);
        ose::send(&again, ose::current_process());
      }
    });
    settle();
    EXPECT_NE(vlan(8), nullptr) << "a removal signal for a VLAN not marked removes nothing";
    // One from another process is no removal either.
    vlan(8)->markForRm();
    // VLAN 8 is marked by now, so the sender is the one thing that can still keep this signal from
    // removing it.
    ose::SIGNAL* forged = ose::alloc(VlanRemoveSig::kSize, VlanRemoveSig::kNumber);
    ose::put32(forged, VlanRemoveSig::kIfIndex, vlanModule->l_ifIndex().word);
    ose::put16(forged, VlanRemoveSig::kVlanId, 8);
    ose::send(&forged, vlanPid);
    settle();
    EXPECT_NE(vlan(8), nullptr);
    // Deleting a row that does not exist is answered as a success.
    EXPECT_EQ(ask(CAIRN_DELETE, "vlanId", Fields().named("nosuch", 9)).result, 0u);
  });
}

TEST_F(Module, AVlanUnderAnIpInterfaceStaysAndAConnectForNoVlanIsRefused) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    FakePeer ip("ip.0");
    // The connect has to succeed first, because the delete below is refused on account of the
    // connected uplink.
    ASSERT_EQ(connectIp(ip, 7, 1), 0u);
    RowAnswer del = ask(CAIRN_DELETE, "vlanId", Fields().named("red", 1));
    EXPECT_EQ(del.result, 36u);
    EXPECT_EQ(del.message, 12u);
    settle();
    EXPECT_NE(vlan(7), nullptr);
    // A missing VLAN is answered at once with an error; 0xFFFFFFFF would mean that the connect was
    // left waiting.
    EXPECT_EQ(connectIp(ip, 99, 2), 0x40004u);
  });
}

TEST_F(Module, TheTwentiethAgentPacketReturnsTwentyCreditsAndARefusedCreditIsTriedAgain) {
  runVlan([&] {
    // No agent yet: the credit cannot leave.
    startModule();
    startVlanModule();
    const auto packet = [&] {
      ose::SIGNAL* pdu = ose::alloc(PduSig::kData + 4, PduSig::kNumber);
      // Clears the header behind the signal number, which fills the first four bytes. With the
      // other fields zero the packet carries no data, and the guard word stands where data would
      // begin.
      std::memset(reinterpret_cast<uint8_t*>(pdu) + 4, 0, PduSig::kData - 4);
      ose::put32(pdu, PduSig::kSource, 255u << 16);
      ose::put32(pdu, PduSig::kData, PduSig::kGuard);
      ose::send(&pdu, vlanPid);
      settle();
    };
    for (int i = 0; i < 20; ++i) packet();
    // The numbers fit one credit at the start and one more for each packet: 1 + 20 = 21.
    EXPECT_EQ(vlanModule->l2Credit(), 21u) << "the refused credit stays due";
    startAgent();
    for (int i = 0; i < 5; ++i) settle();
    // The module must have found the late agent before the next packet, or that packet's credit
    // would be refused as well.
    ASSERT_EQ(vlanModule->halPid(), agent->pid());
    packet();
    ASSERT_EQ(sent(hal::HalL2AmPduCreditReq::kNumber).size(), 1u);
    EXPECT_EQ(sent(hal::HalL2AmPduCreditReq::kNumber)[0].u32(hal::HalL2AmPduCreditReq::kCredit), 20u);
    // The packet raised the credit from 21 to 22, and the batch of 20 took it to 2. Eighteen more
    // make 20, which is not yet sent; the next makes 21 and releases the second batch.
    EXPECT_EQ(vlanModule->l2Credit(), 2u);
    for (int i = 0; i < 18; ++i) packet();
    EXPECT_EQ(sent(hal::HalL2AmPduCreditReq::kNumber).size(), 1u);
    packet();
    EXPECT_EQ(sent(hal::HalL2AmPduCreditReq::kNumber).size(), 2u) << "the next batch with the twentieth packet";
  });
}

TEST_F(Module, APeersDeathReachesEveryVlanAttachedToIt) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    createVlan("blue", 8, 2);
    createVlan("green", 9, 3);
    {
      FakePeer ip("ip.0");
      ASSERT_EQ(connectIp(ip, 7, 1), 0u);
      ASSERT_EQ(connectIp(ip, 8, 2), 0u);
      // Two VLANs share the peer's single attachment, so one death has to be passed on to both of
      // them.
      EXPECT_EQ(vlanModule->l_attachments.size(), 1u) << "one attachment for the process";
      ose::kill_proc(ip.pid);
      settle();
      settle();
    }
    EXPECT_EQ(vlan(7)->uplink()->lif_connState(), kDisconnected);
    EXPECT_EQ(vlan(8)->uplink()->lif_connState(), kDisconnected);
    EXPECT_TRUE(vlanModule->l_attachments.empty());
    EXPECT_TRUE(vlan(7)->peers().empty());
    EXPECT_TRUE(vlan(8)->peers().empty());
  });
}

TEST_F(Module, TheStopRequestRemovesTheVlansFromTheAgentAndEndsTheProcess) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    createVlan("blue", 8, 2);
    // Sets the starting point for the count below, so that only removals caused by the stop
    // request are counted, one for each VLAN.
    const size_t from = mark();
    send_new(kAppMgrShutdown, vlanPid, 12);
    ose::SIGNAL* ack = ose::receive_w_tmo(1000, Sel{kAppMgrShutdownAck});
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ose::sigsize(&ack), kAppMgrShutdownAckSize);
    ose::free_buf(&ack);
    settle();
    EXPECT_EQ(sent(hal::HalVlanRmReq::kNumber, from).size(), 2u);
    EXPECT_EQ(ose::get_ptype(vlanPid), ose::OS_ZOOMBIE);
  });
}

TEST_F(Module, TimersAndAgentRepliesFromAnotherProcessAreDropped) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    // Kept for comparison: the forged refusal at the end must leave this flag as it was, whichever
    // value it has.
    const bool added = vlan(7)->halAdded();
    const auto send = [&](ose::SIGSELECT number, uint32_t at, uint32_t word) {
      ose::SIGNAL* sig = ose::alloc(64, number);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, 60);
      ose::put32(sig, at, word);
      ose::send(&sig, vlanPid);
      settle();
    };
    // A port timer for no member, as the module's own time-out and forged.
    const uint32_t noMember = vlanIndex(7, makeLayerIfId(kDownlink, 9)).word;
    // VLAN 7 exists but has no downlink 9, so a timer signal that is really handled leaves an
    // event. A count of 0 therefore shows that this one was dropped.
    send(StpPortTmoSig::kNumber, StpPortTmoSig::kIfIndex, noMember);
    EXPECT_EQ(events(vlan_evt_bad_port_tmo.id), 0) << "a forged timer is freed unread";
    // The same signal from the module's own process does raise the event, which proves that the
    // sender made the difference above.
    inVlan([&] {
      ose::SIGNAL* own = ose::alloc(12, StpPortTmoSig::kNumber);
      ose::put32(own, StpPortTmoSig::kIfIndex, noMember);
      ose::send(&own, ose::current_process());
    });
    settle();
    EXPECT_EQ(events(vlan_evt_bad_port_tmo.id), 1);
    // A VLAN add refusal that is not the agent's.
    ose::SIGNAL* reply = ose::alloc(48, hal::HalVlanAddReq::kNumber + 1);
    std::memset(reinterpret_cast<uint8_t*>(reply) + 4, 0, 44);
    // A non-zero status with VLAN 7's index as the tag makes this a well-formed refusal for an
    // existing VLAN, wrong only in its sender.
    ose::put8(reply, hal::HalHeader::kStatus, 1);
    ose::put32(reply, hal::HalHeader::kTag, vlanIndex(7).word);
    ose::send(&reply, vlanPid);
    settle();
    EXPECT_EQ(events(vlan_evt_bad_hal_add.id), 0);
    EXPECT_EQ(vlan(7)->halAdded(), added);
  });
}

TEST_F(Module, AModifyOfAnotherVRoutersAdminStateChangesNothing) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    inVlan([] {});
    const auto modify = [&](const Fields& f) {
      // The row goes to the broker and reaches the module from there, hence the settle before each
      // look at the module's state.
      return askRow(broker.pid(), {CAIRN_MODIFY, tableId("realmConfig"), 0, 0, cairn::CAIRN_SIG_VERSION, 9,
                                   [&](cairn::cairn_SignalBuffer& b) { f.fill(b); }});
    };
    // Both modifies set the same value and differ only in the row they name, so the choice of row
    // alone decides whether VLAN 7 goes down. The broker answers 0 to both.
    const RowAnswer other = modify(Fields().named("r5", 5).skip().skip().u32(3));
    settle();
    EXPECT_EQ(other.result, 0u);
    EXPECT_EQ(vlanModule->l_realmUp, 1);
    EXPECT_EQ(vlan(7)->realmUp(), 1);
    const RowAnswer mine = modify(Fields().named("r0", 0).skip().skip().u32(3));
    settle();
    EXPECT_EQ(mine.result, 0u);
    EXPECT_EQ(vlan(7)->realmUp(), 0);
    EXPECT_EQ(vlan(7)->l_getState(), kDown);
  });
}

}  // namespace
}  // namespace strata::test
