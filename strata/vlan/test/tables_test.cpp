// The VLAN tables: member joins and their refusals, the member limit, LAG
// members, member walks, configuration changes and the generated codecs.
#include <gtest/gtest.h>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/agent/hal_signals.h"
#include "strata/ethLag/ethLag.h"
#include "strata/layer/lcm.h"
#include "strata/vlan/vlan_tables.h"
#include "vlan_fixture.h"

namespace strata::test {
namespace {

using cairn::CAIRN_CREATE;
using cairn::CAIRN_DELETE;
using cairn::CAIRN_MODIFY;
using cairn::CAIRN_NEXT;

// The helpers shared by the tests below, run inside the body given to runVlan, which declares the
// VLAN tables first.
class Tables : public VlanTest {
 protected:
  void start() {
    startAgent();
    startModule();
    startVlanModule();
  }
  // The VLAN must exist, because the result of vlan(id) is dereferenced unchecked. A port that is
  // no member comes back as nullptr, which the tests use to prove a removal or a refusal.
  VlanDnlink* member(uint16_t id, LayerIfIndex port) const { return vlan(id)->memberOn(port); }
  // The LAG "lag.3" named "lag3" (vSwitch 255, vRouter 0) with its tables,
  // before start().
  void declareLag() {
    // The two tables declared with 2 take a LAG and a port; joinLag fills both fields of a
    // lagAddPort row.
    for (const char* table : {"lagId", "lagCfg", "lagIfCfg", "lagAddPort", "systemVlan"})
      broker.declare(table, std::string(table) == "lagIfCfg" || std::string(table) == "lagAddPort" ? 2 : 1, true);
    for (const char* table : {"lagStatus", "lagIfStatus"})
      broker.declare(table, std::string(table) == "lagIfStatus" ? 2 : 1, false);
  }
  ose::PROCESS startLag() {
    const ose::PROCESS pid = ose::create_process(
        ose::OS_PRI_PROC, "lag.3",
        [] {
          EthLag self(cairn::cairn_NamedIndex_t(3, "lag3"), 3, 255, 0);
          self.l_main();
        },
        0, 16, 0, 0, nullptr, 0, 0);
    // The created process does not run until start(), so both variables are in place before the
    // EthLag constructor runs. They repeat the vSwitch and vRouter passed to it, 255 and 0.
    ose::set_env(pid, "VAZI_SUBSCRIBER", "255");
    ose::set_env(pid, "VAZI_REALM", "0");
    ose::start(pid);
    for (int i = 0; i < 3; ++i) settle();
    return pid;
  }
  // Port `port` joins the LAG through its lagAddPort row: the final answer.
  uint32_t joinLag(ose::PROCESS lag, uint16_t port) {
    // A join may be answered twice: first with CAIRN_PENDING_RESPONSE, then with the outcome. Any
    // other first result is already final and is returned at once; otherwise the other processes
    // get 20 rounds to finish before the second answer is taken.
    const RowAnswer first = askRow(
        lag, {CAIRN_CREATE, tableId("lagAddPort"), 0xFF00, 0, cairn::CAIRN_SIG_VERSION, 40,
              [&](cairn::cairn_SignalBuffer& b) { Fields().named("lag3", 3).u32(portIndex(port).word).fill(b); }});
    if (first.result != cairn::CAIRN_PENDING_RESPONSE) return first.result;
    for (int i = 0; i < 20; ++i) settle();
    return takeRow(3000).result;
  }
};

// The duplicate is refused with 38, the port held by a LAG with 35. Port 6 must be in lag3 before
// the VLAN asks for it, so the LAG join is asserted first.
TEST_F(Tables, AJoinOfAMemberAgainIsADuplicateAndOfALagsPortIsRefusedOnceTheStackCompletes) {
  runVlan([&] {
    declareLag();
    start();
    createVlan("red", 7, 1);
    link(5, 1);
    ASSERT_EQ(addMember("red", 1, 5).result, 0u);
    EXPECT_EQ(addMember("red", 1, 5).result, 38u);
    link(6, 1);
    ASSERT_EQ(joinLag(startLag(), 6), 0u) << "port 6 is a member of lag3";
    const RowAnswer inLag = addMember("red", 1, 6);
    ASSERT_TRUE(inLag.answered);
    EXPECT_EQ(inLag.result, 35u);
    EXPECT_EQ(inLag.message, 5u);
    // Counting fields from 0, the name is 0 and the port is 1, so the refusal points at the port.
    EXPECT_EQ(inLag.errors, std::vector<uint32_t>{1});
    EXPECT_EQ(member(7, portIndex(6)), nullptr);
    const RowAnswer noPort =
        ask(CAIRN_CREATE, "vlanIfAdd", Fields().named("red", 1).u32(makeIfIndex(makeLayerId(kEth, 0x100)).word));
    EXPECT_EQ(noPort.result, 35u) << "an Ethernet slot without a port number";
    EXPECT_EQ(noPort.errors, std::vector<uint32_t>{1});
  });
}

TEST_F(Tables, TheLoadModulesMemberLimitIsSharedByItsVlanProcesses) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    const uint32_t before = glbNumOfIntfs;
    glbNumOfIntfs = kMaxVlanIfs;  // as the other VLAN module processes of the module leave it
    const RowAnswer full = addMember("red", 1, 5);
    // Put back before the expectations, so that a failing one cannot leave the shared count at its
    // limit for the join below.
    glbNumOfIntfs = before;
    EXPECT_EQ(full.result, 35u);
    EXPECT_EQ(full.message, 11u);
    EXPECT_EQ(full.errors, std::vector<uint32_t>{1});
    link(5, 1);
    ASSERT_EQ(addMember("red", 1, 5).result, 0u);
    // Only the accepted join counts: the refused one adds nothing that lasts.
    EXPECT_EQ(glbNumOfIntfs, before + 1);
  });
}

TEST_F(Tables, AMembersConfigurationGoesOnlyWithTheMember) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    link(5, 1);
    ASSERT_EQ(addMember("red", 1, 5).result, 0u);
    // 42 refuses the delete because port 5 is still a member, while 37 below is the answer for
    // port 6, which never joined. Deleting the vlanIfAdd row is what ends the membership.
    EXPECT_EQ(ask(CAIRN_DELETE, "vlanIfCfg", Fields().named("red", 1).u32(portIndex(5).word)).result, 42u);
    EXPECT_EQ(ask(CAIRN_DELETE, "vlanIfCfg", Fields().named("red", 1).u32(portIndex(6).word)).result, 37u);
    EXPECT_EQ(ask(CAIRN_DELETE, "vlanIfAdd", Fields().named("red", 1).u32(portIndex(5).word)).result, 0u);
    // The delete is answered before its effects are checked, so the processes get a few rounds to
    // drop the member and send the single removal to the agent.
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_EQ(member(7, portIndex(5)), nullptr);
    EXPECT_EQ(sent(hal::HalVlanRmIfReq::kNumber).size(), 1u);
  });
}

TEST_F(Tables, MemberWalksGoInVlanNameOrderThenPortOrder) {
  runVlan([&] {
    start();
    // VLANs and ports are added out of order on purpose: by creation or by id (7 before 8) the
    // walk would start with b-blue, and a-red gets port 6 before port 5.
    createVlan("b-blue", 7, 2);
    createVlan("a-red", 8, 1);
    for (uint16_t p : {5, 6, 7}) link(p, 1);
    ASSERT_EQ(addMember("a-red", 1, 6).result, 0u);
    ASSERT_EQ(addMember("a-red", 1, 5).result, 0u);
    ASSERT_EQ(addMember("b-blue", 2, 7).result, 0u);
    for (int i = 0; i < 5; ++i) settle();
    for (const char* table : {"vlanIfStatus", "vlanIfStats"}) {
      std::vector<uint32_t> ports;
      // An empty name and port 0 sort before every member, so the first NEXT yields the first row.
      RowAnswer a = ask(CAIRN_NEXT, table, Fields().named("", 0).u32(0));
      // The limit of 5 ends the loop even if a broken walk keeps returning rows; a right one stops
      // after three, with result 37.
      for (int i = 0; i < 5 && a.answered && a.result == 0; ++i) {
        ports.push_back(a.u32(257));
        // The key must name the VLAN of the row just read. After ports 5 and 6 that is a-red with
        // index 1; after port 7, the third row, it is b-blue with index 2.
        const uint32_t index = ports.size() <= 2 ? 1 : 2;
        a = ask(CAIRN_NEXT, table, Fields().named(index == 1 ? "a-red" : "b-blue", index).u32(ports.back()));
      }
      EXPECT_EQ(ports, (std::vector<uint32_t>{portIndex(5).word, portIndex(6).word, portIndex(7).word})) << table;
      EXPECT_EQ(a.result, 37u) << table;
    }
  });
}

TEST_F(Tables, AChangeOfTheBridgeModeAloneSendsOneVlanAdd) {
  runVlan([&] {
    start();
    createVlan("red", 7, 1);
    // Marks the requests sent so far, so the add caused by creating the VLAN is not counted.
    const size_t from = mark();
    EXPECT_EQ(ask(CAIRN_MODIFY, "vlanCfg", Fields().u32(7).skip().flag(true)).result, 0u);
    const auto adds = sent(hal::HalVlanAddReq::kNumber, from);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].u8(hal::HalVlanAddReq::kBridgeMode), 1);
    EXPECT_EQ(adds[0].u8(hal::HalVlanAddReq::kLearning), 1) << "learning stays";
    EXPECT_EQ(ask(CAIRN_MODIFY, "vlanCfg", Fields().u32(7).skip().flag(true)).result, 0u);
    // Counted from the same mark, so still 1 means the repeated modify sent nothing.
    EXPECT_EQ(sent(hal::HalVlanAddReq::kNumber, from).size(), 1u) << "no change, no add";
  });
}

TEST_F(Tables, DeletingALagRemovesItsVlanMemberships) {
  runVlan([&] {
    declareLag();
    start();
    createVlan("red", 7, 1);
    const ose::PROCESS lag = startLag();
    const LayerIfIndex lagIndex = makeIfIndex(makeLayerId(kLag, 3));
    // The join is posted straight to the VLAN process, so the broker has no row of its own accord.
    // Storing it here gives the LAG's deletion a row to remove.
    broker.store("vlanIfAdd", Fields().named("red", 1).u32(lagIndex.word).area());
    post(CAIRN_CREATE, "vlanIfAdd", Fields().named("red", 1).u32(lagIndex.word), 50);
    for (int i = 0; i < 20; ++i) settle();
    EXPECT_EQ(takeRow(3000).result, 0u);
    ASSERT_NE(member(7, lagIndex), nullptr);
    EXPECT_TRUE(member(7, lagIndex)->hasLagListener());
    // The untagged member told the LAG of its default VLAN, which a LAG
    // ignores: it lives on and carries the VLAN.
    EXPECT_EQ(ose::get_ptype(lag), ose::OS_PRI_PROC);
    // The row is still there before the deletion, so the empty table at the end is the deletion's
    // work.
    ASSERT_EQ(broker.table("vlanIfAdd")->rows.size(), 1u);
    // This delete goes to the broker rather than to the VLAN process, which has to learn of it and
    // drop the member by itself.
    const RowAnswer gone = askRow(broker.pid(), {CAIRN_DELETE, tableId("if_cfg"), 0, 0, cairn::CAIRN_SIG_VERSION, 9,
                                                 [&](cairn::cairn_SignalBuffer& b) {
                                                   b.putTag(256);
                                                   cairn::toSignal(lagIndex.word, b);
                                                 }});
    EXPECT_EQ(gone.result, 0u);
    for (int i = 0; i < 10; ++i) settle();
    EXPECT_EQ(member(7, lagIndex), nullptr);
    EXPECT_TRUE(broker.table("vlanIfAdd")->rows.empty());
  });
}

TEST_F(Tables, TheCodecsWritePresentFieldsAndNeedTheirKeys) {
  runVlan([&] {
    start();
    // The tables belong to the VLAN process, so the checks run there. A failed ASSERT leaves only
    // this lambda, so the step still ends and the waiting test is released.
    inVlan([&] {
      vlanStatusBaseTable& status = *vlanModule->statusTable();
      // Keys and values left from earlier use would be written too and would spoil the length
      // check, so only the id is set.
      status.clearKeys();
      status.clearValues();
      status.set_vlanId(7);
      cairn::cairn_SignalBuffer out;
      ASSERT_TRUE(status.toSignal_(out));
      cairn::cairn_Signal_t* written = out.signalBuffer();
      ASSERT_NE(written, nullptr);
      EXPECT_EQ(ose::get32(written, cairn::kAreaLength), 12u) << "one field: tag, length, the id";
      cairn::cairn_SignalBuffer read(written, false);
      // Tag 256 is the first field, the id; 257, the next one, was never set and must be missing.
      EXPECT_TRUE(read.seek(256));
      EXPECT_FALSE(read.seek(257));
      cairn::cairn_free_buf(&written);
      vlanIfAddBaseTable& add = *vlanModule->ifAddTable();
      cairn::cairn_SignalBuffer in;
      in.putTag(256);
      cairn::toSignal(cairn::cairn_NamedIndex_t(1, "red"), in);
      cairn::cairn_Signal_t* sig = in.signalBuffer();
      cairn::cairn_SignalBuffer decode(sig, false);
      // Only the name is encoded, so decoding must fail and flag the missing port key.
      EXPECT_FALSE(add.fromSignal_(decode));
      EXPECT_TRUE(add.fieldFlagged(vlanIfAddBaseTable::port_fx));
      cairn::cairn_free_buf(&sig);
    });
  });
}

}  // namespace
}  // namespace strata::test
