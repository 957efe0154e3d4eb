// The IP layer's start-up on the standalone kernel: the order of its tables
// against the broker's log, the agent binding and the realm add, the
// management vRouter's default interface over the management port, the
// system-ping registration and its retries, and the control dispatch.
#include <gtest/gtest.h>

#include <algorithm>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr_lcm.h"
#include "vipr_fixture.h"

namespace strata::test {
namespace {

// Numbers that events() looks for. The tests that expect one of them set l_printLevel to 4 first.
constexpr uint32_t kEvtBadAddRealm = 0x2e0003, kEvtBadLcm = 0x2e0007, kEvtUnknownLcm = 0x2e0008,
                   kEvtBadSetPolRtsLcm = 0x2e000a;

// The tables named in `log` from the first of `first` on, in their order.
std::vector<std::string> from(const std::vector<std::string>& log, const std::string& first) {
  // When `first` is not in the log, find() gives the end and the result is empty, so the
  // comparison fails on an empty list instead of reading past it.
  auto it = std::find(log.begin(), log.end(), first);
  return {it, log.end()};
}

class Startup : public ViprTest {};

// The broker, the agent and the port must be there before startIp(), because the layer registers,
// replays and connects during its start-up. The checks then follow that sequence and end with the
// removal of the interface.
TEST_F(Startup, TheManagementVRouterComesUpOverTheManagementPortWithThePlatformAddress) {
  run({}, [&] {
    installShare();
    startBroker();
    FakeHalAgent& hal = startAgent();
    FakePeer& port = lower("ethMgmt.1");
    startIp(0);
    pass(100);

    // The interface tables, then the IP tables in their order.
    const std::vector<std::string> ipTables = {
        "ipCfg",           "ipStatus",          "ipCtrs",         "ipDosAttackCtrs", "ipIfAdd",
        "ipIfAddr",        "ipRedirectTraffic", "ipAddrMib",      "ipPing",          "webIpPing",
        "ipTraceRt",       "webIpTraceRt",      "ip_arp_dynamic", "ip_arp_static",   "ip_arp_stats",
        "ip_arp_settings", "arp_flush",         "icmp_cfg",       "icmp_stats"};
    // Only the first 19 names from ipCfg on are compared, so tables registered later do not
    // matter. The min() keeps resize() from padding a shorter log with empty names.
    std::vector<std::string> registered = from(broker.registered, "ipCfg");
    registered.resize(std::min(registered.size(), ipTables.size()));
    EXPECT_EQ(registered, ipTables);
    const std::vector<std::string> replays = {"if_cfg",   "if_stack_cfg",  "ipCfg",           "ipIfAdd",
                                              "ipIfAddr", "ip_arp_static", "ip_arp_settings", "icmp_cfg"};
    std::vector<std::string> replayed = from(broker.replayed, "if_cfg");
    replayed.resize(std::min(replayed.size(), replays.size()));
    EXPECT_EQ(replayed, replays);

    // The pool was primed with packets per yield + 26 packet buffers.
    act([&] {
      // `used` has to keep counting buffers that were freed back for reuse. Otherwise the count
      // after the 37 would fall back to `primed` and the last check could not hold.
      const auto used = [] { return ose::get_poolcb(ose::get_sig_poolid(ose::current_process()))->used; };
      const auto takeAndFree = [](int n) {
        std::vector<ose::SIGNAL*> held;
        // All n buffers are held before the first is freed. Freeing inside this loop would hand
        // out the same buffer again and never use up the primed stock.
        for (int i = 0; i < n; ++i) held.push_back(ose::alloc(1595, PduSig::kNumber));
        for (ose::SIGNAL*& sig : held) ose::free_buf(&sig);
      };
      const uint64_t primed = used();
      // 36 is 10 packets per yield plus 26. This step has to come before the 37, which makes the
      // pool grow.
      takeAndFree(36);
      EXPECT_EQ(used(), primed) << "36 are there";
      takeAndFree(37);
      EXPECT_GT(used(), primed) << "a 37th was not";
    });

    // The realm add: credit 120, the agent watches the layer.
    const auto* add = hal.last(hal::HalViprRealmAddReq::kNumber);
    // A failed ASSERT leaves only this lambda, so run() still clears the peers and the agent
    // afterwards.
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->u32(hal::HalViprRealmAddReq::kCredit), 120u);
    EXPECT_EQ(add->u8(hal::HalViprRealmAddReq::kAttach), 1u);
    EXPECT_EQ(add->u32(hal::HalViprRealmAddReq::kIpIfIndex), 0x40000000u);

    // The default interface: stored, stacked on ethMgmt.1, with the
    // platform's address, also stored, and its redirect rule.
    EXPECT_EQ(broker.table("ipIfAdd")->rows.size(), 1u);
    EXPECT_EQ(port.count(LCM_connRqst::kNumber), 1);
    ViprDnlink* mgmt = dnlink(kMgmtPort);
    ASSERT_NE(mgmt, nullptr);
    act([&] {
      // front() needs a non-empty list. If this fails, only the step ends and its done signal is
      // still sent, so act() does not hang.
      ASSERT_EQ(mgmt->vdl_addresses().size(), 1u);
      EXPECT_EQ(mgmt->vdl_addresses().front().address, 0x0A000001u);
      EXPECT_EQ(mgmt->vdl_addresses().front().mask, 0xFFFFFF00u);
      EXPECT_EQ(mgmt->lif_getState(), kUp);
      EXPECT_TRUE(ip->ipMgmtInited());
      EXPECT_EQ(ip->l_getState(), kUp);
      EXPECT_FALSE(ip->halWanted()) << "a layer over the management port works without the agent";
      EXPECT_EQ(mgmt->vdl_halHandle(), 0u) << "the management port is not the agent's";
    });
    EXPECT_EQ(broker.table("ipIfAddr")->rows.size(), 1u);
    EXPECT_EQ(hal.count(hal::HalViprIfAddReq::kNumber), 0);

    // The redirect rule, field by field.
    const auto* rule = hal.last(hal::HalPolicyAddRuleReq::kNumber);
    ASSERT_NE(rule, nullptr);
    const size_t r = hal::HalPolicyAddRuleReq::kRule;
    EXPECT_EQ(rule->u32(r + 0), 0u);
    EXPECT_EQ(rule->u32(r + 4), 0xFFFFFFFFu);
    EXPECT_EQ(rule->u32(r + 8), 0x0A000001u);
    EXPECT_EQ(rule->u32(r + 12), 0x0A000001u);
    for (size_t off : {16, 20, 24}) EXPECT_EQ(rule->u32(r + off), 0u) << off;
    EXPECT_EQ(rule->u16(r + 28), 1u) << "priority";
    EXPECT_EQ(rule->u32(r + 32), 3u) << "redirect";
    EXPECT_EQ(rule->u8(r + 36), 1u);
    EXPECT_EQ(rule->u32(r + 40), 0u) << "priority 1: second parameter 0";
    EXPECT_EQ(rule->u8(r + 44), 0u);
    EXPECT_EQ(rule->u32(r + 48), 0u);
    EXPECT_EQ(rule->u8(r + 52), 0u);
    EXPECT_EQ(rule->u8(r + 53), 0xFFu) << "selector 0: every selector";
    EXPECT_EQ(rule->u32(hal::HalPolicyAddRuleReq::kRealm), 0u);

    // Without its management-port interface the layer wants the agent again.
    const RowAnswer removed = askRow(broker.pid(), {cairn::CAIRN_DELETE, tableId("ipIfAdd"), 0, 0,
                                                    cairn::CAIRN_SIG_VERSION, 9, ifAddRow(kMgmtPort)});
    pass(20);
    EXPECT_EQ(removed.result, 0u);
    EXPECT_EQ(removed.message, 10u);
    // Only the ipIfAdd row was deleted by request; the address row stored for that interface goes
    // with it.
    EXPECT_EQ(broker.table("ipIfAddr")->rows.size(), 0u);
    act([&] {
      EXPECT_EQ(ip->l_findIfConn({kMgmtPort}), nullptr);
      EXPECT_TRUE(ip->halWanted());
    });
  });
}

TEST_F(Startup, WithoutTheSharesTablesTheLastIpReplayBringsTheNotice) {
  run({}, [&] {
    startBroker();
    startAgent();
    lower("ethMgmt.1");
    startIp(0);
    pass(100);
    // Starting at ipCfg drops anything replayed earlier, so if_cfg and if_stack_cfg here are
    // replays that followed ipIfAddr. The list is not cut to a length, so one further replay would
    // fail the test.
    EXPECT_EQ(from(broker.replayed, "ipCfg"),
              (std::vector<std::string>{"ipCfg", "ipIfAdd", "ipIfAddr", "if_cfg", "if_stack_cfg", "ipIfCfg"}))
        << "the interface's tables after the IP tables: the notice came with ipIfAddr's";
    act([&] {
      EXPECT_TRUE(ip->ipMgmtInited());
      EXPECT_EQ(ip->l_getState(), kUp);
    });
  });
}

TEST_F(Startup, ARealmAddTheAgentRefusesKeepsTheLayerUninitialized) {
  run({}, [&] {
    startBroker();
    FakeHalAgent& hal = startAgent();
    // Replaced before startIp(), since the layer sends its realm add during start-up and would
    // otherwise get the agent's usual answer.
    hal.handlers[hal::HalViprRealmAddReq::kNumber].handle = [](ose::SIGNAL**, ose::PROCESS) {
      return hal::test::Outcome::failed();
    };
    lower("eth.1");
    startIp(2);
    pass(100);
    // vRouter 2 gets an Ethernet interface here and none over the management port, which is why
    // the agent stays wanted below.
    const RowAnswer added = askRow(broker.pid(), {cairn::CAIRN_CREATE, tableId("ipIfAdd"), 2, 0,
                                                  cairn::CAIRN_SIG_VERSION, 9, ifAddRow(ethPort(1))});
    pass(20);
    EXPECT_EQ(added.result, 0u);
    ViprDnlink* lif = dnlink(ethPort(1));
    ASSERT_NE(lif, nullptr);
    act([&] {
      EXPECT_EQ(lif->lif_getState(), kDown) << "configured, without address";
      // Management start-up and agent registration are tracked apart. The replays are finished,
      // but the layer stays kUninitialized as long as a wanted agent has not accepted the realm.
      EXPECT_TRUE(ip->ipMgmtInited());
      EXPECT_FALSE(ip->halRegistered());
      EXPECT_TRUE(ip->halWanted());
      EXPECT_EQ(ip->l_getState(), kUninitialized);
    });
    EXPECT_EQ(events(kEvtBadAddRealm), 0) << "the request was sent";
  });
}

TEST_F(Startup, ARealmAddThatCannotBeSentRaisesItsEvent) {
  run({}, [&] {
    startBroker();
    startAgent();
    startIp(2);
    pass(100);
    // The normal start-up raised nothing, so the 1 counted at the end comes from the direct
    // l_initHal() call alone.
    EXPECT_EQ(events(kEvtBadAddRealm), 0);
    act([&] {
      ip->l_printLevel = 4;
      ip->l_halPid = 0;  // no agent to send to
      ip->l_initHal();
    });
    EXPECT_EQ(events(kEvtBadAddRealm), 1);
  });
}

// No startAgent() here: on this platform the layer must finish without anyone to answer a realm
// add.
TEST_F(Startup, OnPlatform3WithoutAnAgentTheLayerCountsAsRegistered) {
  run({.platform = 3}, [&] {
    startBroker();
    lower("ethMgmt.1");
    startIp(0);
    pass(100);
    ViprDnlink* mgmt = dnlink(kMgmtPort);
    ASSERT_NE(mgmt, nullptr);
    act([&] {
      EXPECT_TRUE(ip->halRegistered());
      EXPECT_FALSE(ip->halWanted());
      EXPECT_TRUE(mgmt->vdl_addresses().empty()) << "platform 3 has no address to take";
      EXPECT_EQ(mgmt->lif_getState(), kDown);
    });
    EXPECT_EQ(broker.table("ipIfAddr")->rows.size(), 0u);
  });
}

TEST_F(Startup, ControlSignalsOfTheFamilyAreDispatchedByDestination) {
  run({}, [&] {
    // Needed before startIp(), so that the layer is built with the loopback that records what it
    // is handed. The last check reads that record.
    installShare();
    startBroker();
    startAgent();
    startIp(0);
    pass(100);
    const auto send = [&](ose::SIGSELECT number, uint32_t dest, ose::OSBUFSIZE size = 20) {
      ose::SIGNAL* sig = ose::alloc(size, number);
      // Clearing starts at byte 4 because the first four bytes hold the signal number. The
      // destination is written only into signals of at least 16 bytes.
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
      if (size >= 16) ose::put32(sig, VIPR_LCM::kDest, dest);
      ose::send(&sig, ipPid);
      settle();
    };
    act([&] { ip->l_printLevel = 4; });
    send(0xf0c, 0x40000000);
    EXPECT_EQ(events(kEvtUnknownLcm), 1) << "an answer the layer only sends";
    // 0x40010000 differs from this layer's 0x40000000 only in the vRouter bits: 1 where this layer
    // has 0.
    send(0xf0b, 0x40010000);
    EXPECT_EQ(events(kEvtBadLcm), 1) << "for the IP layer of vRouter 1";
    send(VIPR_LCM_setPolRts, 0x40001005);
    EXPECT_EQ(events(kEvtBadSetPolRtsLcm), 1) << "no downlink 5";
    // The counts add up over the test. A total still at the 1 of the first send shows that this
    // signal raised no second event.
    send(0xf0c, 0x40000000, 16);
    EXPECT_EQ(events(kEvtUnknownLcm), 1) << "shorter than its header: freed unread";
    // A layer-control signal for the loopback layer goes to its object.
    ose::SIGNAL* req = LCM_connRqst::make(makeIfIndex(makeLayerId(kLoopback, 0)), makeIfIndex(makeLayerId(kIp, 0)),
                                          ose::current_process(), 0);
    ose::send(&req, ipPid);
    settle();
    // Comparing the whole list also shows that none of the earlier signals reached the loopback
    // layer.
    EXPECT_EQ(share.loopbackSignals, std::vector<ose::SIGSELECT>{LCM_connRqst::kNumber});
  });
}

}  // namespace
}  // namespace strata::test
