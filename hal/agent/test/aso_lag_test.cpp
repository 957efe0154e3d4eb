// The link-aggregate kinds: thresholds by weight, members and the flood
// port with the modules told, the trunk descriptor, the member walk and the
// state object.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "l2_module_fixture.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/utils/np4gsx/aso_lag_objects.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace hal::test {
namespace {

using Lag = SvcMod_ASO_LagInterface_Object;

// Lies outside the port range 0x100 to 0x11F, so the LAG's own interface index cannot be mistaken
// for a member's.
constexpr uint32_t kLag = 0x500;

// The LAG module's tables on an agent of NP 2 whose port module knows the
// ports 0x100 to 0x11F (handle 0x9000 + port), with its routing of the IMS
// upcalls (one LAG).
struct LagModule {
  // The lag table is given pointers into agent, and the route hands upcalls to both tables, so the
  // members are declared, and therefore built, in that order with the route last. Both tables
  // share the one handle, which leaves the upcall type to tell them apart.
  LagModule()
      : agent(2, agent_plat_type_t::Vorn),
        lags(&agent.eth, &agent.mid, &agent.vlan, &agent.vipr),
        route(npdd::np_component_t::IMS, [this](const npdd::np_upcall_s& u) { deliver(u); }) {
    lags.userHandle = states.userHandle = route.handle;
    lags.addNp(kNp2 | kNp3);
    states.addNp(kNp2 | kNp3);
    // Port 0x105 gets handle 0x9105, which is why the descriptor test can expect 0x9100 + i for
    // slot i.
    for (uint32_t port = 0x100; port < 0x120; ++port) *agent.eth.ifIndexTableAdd(port) = {0x9000 + port, 2, port & 0xF};
  }
  // The ports become `owner`'s: the port module forwards their settings.
  void ownPorts(ose::PROCESS owner) {
    for (const auto& [ifIndex, entry] : agent.eth.ifIndexTable()) entry->owner = owner;
  }
  // Type 8 goes to the trunk table and any other type to the state table, so the completions of an
  // enable and of a disable both end in addUpcall. The object is taken by getFirst, not by key:
  // with two objects in a table, the answer for the second would be given to the first.
  void deliver(const npdd::np_upcall_s& u) {
    SvcMod_ASO_Object_Table& t = u.type == 8 ? static_cast<SvcMod_ASO_Object_Table&>(lags) : states;
    if (auto* o = static_cast<SvcMod_ASO_Persistent_Object*>(t.getFirst()))
      o->addUpcall(np_bit(u.sourceNp), u.correlator, u.completion);
  }
  // The trunk and IP settings the port module forwarded to the calling
  // process, the ports' owner, in order.
  static std::vector<std::string> forwarded() { return forwardedPortSettings(); }

  TestAnvil agent;
  SvcMod_ASO_LagInterface_Object_Table lags;
  SvcMod_ASO_LagState_Object_Table states;
  UpcallRoute route;
};

// A member entry of a request.
Bytes member(uint32_t ifIndex, uint16_t weight = 1, uint8_t flood = 0) {
  // addIf and rmIf get a bare pointer to these bytes. The temporary the tests pass lives until the
  // end of the full expression, so the pointer is good for that call and no longer.
  Bytes m(hal_lag_if_member_s::kSize);
  ose::put32(m.data(), hal_lag_if_member_s::kPortIfIndex, ifIndex);
  ose::put16(m.data(), hal_lag_if_member_s::kWeight, weight);
  ose::put8(m.data(), hal_lag_if_member_s::kFloodPort, flood);
  return m;
}

class AsoLag : public AsoTest {
 protected:
  // The body starts with an empty LAG of trunk id 7 and with the ports owned by the process that
  // runs it. That process is read before act, because forwarded() later takes the settings from
  // the process that calls it.
  void runLag(const std::function<void()>& body) {
    runModule(lag, [&] {
      const ose::PROCESS test = ose::current_process();
      act([&] {
        lag->ownPorts(test);
        lagObject = lag->lags.add(key(kLag));
        lagObject->trunkId = 7;
      });
      body();
      // The result is dropped: the call takes settings the body left unread out of the process, so
      // that a later run does not find them.
      LagModule::forwarded();
    });
  }
  std::unique_ptr<LagModule> lag;
  // Owned by the table inside lag, so it is valid only within the runLag that set it.
  Lag* lagObject = nullptr;
};

TEST_F(AsoLag, ThresholdsShareTheHashSpaceByWeight) {
  // The expected values fit a split of 255 by weight, rounded down, with the units left over going
  // to the largest fractions first and to the lower slot on a tie; a threshold is the running sum.
  // For 3, 3, 1 the shares are 109, 109 and 36 with fractions 2/7, 2/7 and 3/7, so slot 2 gets the
  // one spare unit: 109, 218, 255. A weight of 0 repeats the threshold before it.
  const struct {
    std::vector<uint16_t> weights;
    std::vector<uint8_t> thresholds;
  } cases[] = {
      {{1, 1}, {128, 255}}, {{3, 3, 1}, {109, 218, 255}}, {{2, 0, 2}, {128, 128, 255}},
      {{0, 0}, {7, 9}},  // no weight: left as they were
      {{1}, {255}},
  };
  for (const auto& c : cases) {
    runLag([&] {
      act([&] {
        for (size_t i = 0; i < c.weights.size(); ++i) {
          // The slots are filled directly, without addIf, so the result depends on
          // calculateThresholds alone. The seeds 7, 9 and 11 differ from all the weighted results,
          // which makes an untouched threshold visible.
          lagObject->members[i].valid = 1;
          lagObject->members[i].weight = c.weights[i];
          lagObject->members[i].threshold = uint8_t(7 + 2 * i);
        }
        lagObject->calculateThresholds();
        std::vector<uint8_t> got;
        for (size_t i = 0; i < c.weights.size(); ++i) got.push_back(lagObject->members[i].threshold);
        EXPECT_EQ(got, c.thresholds);
      });
    });
  }
}

TEST_F(AsoLag, SixteenMembersFillTheTrunkDescriptorAndASeventeenthIsRefused) {
  runLag([&] {
    act([&] {
      lagObject->interfaceHandle = 0xABCD;
      // The ports take slots 0 to 15 in this order, so slot i holds port 0x100 + i.
      for (uint32_t port = 0x100; port < 0x110; ++port) EXPECT_EQ(lagObject->addIf(member(port).data()), 0u);
      // The port module knows 0x110, so the 1 can only come from the full trunk.
      EXPECT_EQ(lagObject->addIf(member(0x110).data()), 1u);
      // This works on a full trunk because an existing member needs no free slot. The new weight
      // raises the total from 16 to 18.
      EXPECT_EQ(lagObject->addIf(member(0x105, 3).data()), 0u) << "a member again: in place";
      EXPECT_EQ(lagObject->members[5].weight, 3);
      lagObject->add(kAllNps);
    });
    EXPECT_EQ(ringCount("trunk 0x00000110 is full"), 1);
    settle();
    auto trunks = driver->callsOf(NpddCall::ims_trunk_configure);
    // One call names both NPs in its mask, rather than one call for each NP.
    ASSERT_EQ(trunks.size(), 1u);
    EXPECT_EQ(trunks[0].targets, kNp2 | kNp3);
    const Bytes& d = trunks[0].records;
    ASSERT_EQ(d.size(), Lag::kDescriptorBytes);
    EXPECT_EQ(ose::get32(d.data(), 0), 0xABCDu);
    EXPECT_EQ(d[4], 16);
    // Bytes 5 to 19 hold fifteen thresholds; byte 20 already begins the port handles, four bytes
    // to a slot.
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(d[5 + i], lagObject->members[i].threshold) << i;
    // Weights 1 and one 3 (slot 5): shares 14 and 42, the three units left
    // to slot 5, then slots 0 and 1; the 16th threshold, 255, has no place.
    EXPECT_EQ(d[5], 15);
    // Slots 0 to 4 take 15, 15, 14, 14 and 14, together 72, and slot 5 adds 42 + 1.
    EXPECT_EQ(d[10], 115);
    // Slots 6 to 14 add nine shares of 14 to the 115.
    EXPECT_EQ(d[19], 241);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ose::get32(d.data(), 20 + 4 * i), 0x9100 + i) << i;
    EXPECT_EQ(lagObject->installed, kNp2 | kNp3);
  });
}

TEST_F(AsoLag, TheFloodPortFollowsTheMembersAndTheMulticastIdsAreTold) {
  runLag([&] {
    act([&] {
      lagObject->addIf(member(0x101).data());
      lagObject->addIf(member(0x102).data());
      EXPECT_EQ(lagObject->floodPort, 0x101u) << "the first member floods";
      lagObject->addIf(member(0x103, 1, 1).data());
      EXPECT_EQ(lagObject->floodPort, 0x103u) << "a member asking to flood takes over";
      lagObject->rmIf(member(0x103).data());
      EXPECT_EQ(lagObject->floodPort, 0x101u) << "the lowest slot left";
      lagObject->rmIf(member(0x101).data());
      lagObject->rmIf(member(0x102).data());
      EXPECT_EQ(lagObject->floodPort, 0u);
      EXPECT_EQ(lagObject->rmIf(member(0x102).data()), 1u);
      lagObject->add(kAllNps);
    });
    // Each move is traced once. Had the joining of 0x102 as second member moved the flood port
    // too, the line from 0x101 to 0x102 would be there twice, since the removal of 0x101 causes it
    // as well.
    for (const char* told :
         {"from 0x00000000 to 0x00000101", "from 0x00000101 to 0x00000103", "from 0x00000103 to 0x00000101",
          "from 0x00000101 to 0x00000102", "from 0x00000102 to 0x00000000"})
      EXPECT_EQ(ringCount(std::string("newLagFloodPort, LAG: 0x00000500, ") + told), 1) << told;
    EXPECT_EQ(ringCount("rmIf from lag but int: 0x00000102 not part of trunk: 0x00000500"), 1);
    EXPECT_EQ(callsOf(NpddCall::ims_trunk_configure), 0u) << "no member: nothing is sent";
  });
}

TEST_F(AsoLag, MembersCarryTheTrunkIdAndIpSettingsAndTheModulesAreTold) {
  runLag([&] {
    act([&] {
      SvcMod_VIPR_RealmInfo* realm = lag->agent.vipr.addRealm(3);
      realm->m_arpEntries[{0x0A000009, kLag}] =
          std::make_unique<SvcMod_VIPR_Arp_Entry>(&lag->agent, realm, 0x0A000009, kLag);
      // Set before a member joins, because addIf hands the settings on at that moment.
      lagObject->ipEnable = 1;
      lagObject->realm = 3;
      lagObject->mtu = 1500;
      lagObject->addIf(member(0x101).data());
      lagObject->rmIf(member(0x101).data());
      EXPECT_EQ(lagObject->addIf(member(0x200).data()), 1u) << "a port the port module lacks";
    });
    EXPECT_EQ(ringCount("invalid port id 0x00000200"), 1);
    // Leaving undoes joining in reverse order: trunk id then IP on the way in, IP off then trunk
    // id on the way out. The realm falls back to 0 while the MTU stays 1500. Port 0x200 does not
    // appear, as it was refused before anything was forwarded.
    EXPECT_EQ(LagModule::forwarded(),
              (std::vector<std::string>{"configTrunkId 0x00000101 1 7", "configIP 0x00000101 1 1500 0 3 0 0 0x0",
                                        "configIP 0x00000101 0 1500 0 0 0 0 0x0", "configTrunkId 0x00000101 0 0"}));
    const std::vector<std::string> bothTold{"addLagMember 0x00000500 0x00000101",
                                            "removeLagMember 0x00000500 0x00000101"};
    EXPECT_EQ(ringCount("addLagMember, LAG: 0x00000500, port: 0x00000101"), 1);
    EXPECT_EQ(ringCount("removeLagMember, LAG: 0x00000500, port: 0x00000101"), 1);
    // The IP module's ARP entry on the LAG followed the member.
    EXPECT_EQ(ringCount("addAsoArpEntry, ipAddr: 10.0.0.9, mac: 00:00:00:00:00:00, ASO ARP IF: 0x00000101"), 1);
    EXPECT_EQ(ringCount("removeLagMember ip: 10.0.0.9, VIPR IP IF: 0x00000500, lagPortIf: 0x00000101"), 1);

    act([&] {
      // The test leaves the ARP entry in the realm, so the cleared ipEnable is what keeps it from
      // following the new member.
      lagObject->ipEnable = 0;
      lagObject->addIf(member(0x102).data());
    });
    EXPECT_EQ(ringCount("ASO ARP IF: 0x00000102"), 0) << "IP off: the IP module is not told";
  });
}

TEST_F(AsoLag, MembersAreWalkedInIfIndexOrder) {
  runLag([&] {
    act([&] {
      // Slots 0, 1 and 2 get 0x110, 0x100 and 0x108, so slot order and ifIndex order differ and
      // the checks below can tell them apart.
      for (uint32_t port : {0x110u, 0x100u, 0x108u}) lagObject->addIf(member(port).data());
      std::vector<uint32_t> walked;
      // Starting from 0 gives the lowest member, and each call replaces the cursor with the next
      // one. The call that finds no more returns nonzero and sets the cursor back to 0, so using
      // it again would start the walk over.
      uint32_t ifIndex = 0;
      while (lagObject->getNextLagMember(&ifIndex) == 0) walked.push_back(ifIndex);
      EXPECT_EQ(walked, (std::vector<uint32_t>{0x100, 0x108, 0x110}));
      EXPECT_EQ(ifIndex, 0u);
      EXPECT_EQ(lag->lags.getLagByTrunkId(7), lagObject);
      EXPECT_EQ(lag->lags.getLagByTrunkId(8), nullptr);

      // There is room for kMembers port records although three are filled; count tells how many
      // are.
      Bytes info(Lag::kLagInfoBytes), ports(Lag::kMembers * Lag::kLagPortInfoBytes);
      uint16_t count = 0;
      // Three weights of 1 share 255 as 85 each, giving 85, 170 and 255. The last check below
      // reads the 255 from the record of slot 2.
      lagObject->calculateThresholds();
      lagObject->getLagInfo(info.data(), &count, ports.data());
      EXPECT_EQ(count, 3);
      EXPECT_EQ(ose::get16(info.data(), 0), 7);
      EXPECT_EQ(ose::get32(info.data(), 4), 0x110u) << "the first member floods";
      EXPECT_EQ(ose::get32(info.data(), 20), 1514u);
      EXPECT_EQ(ose::get32(ports.data(), 4), 0x110u) << "in slot order";
      EXPECT_EQ(ose::get16(ports.data(), 2 + 2 * Lag::kLagPortInfoBytes), 255);
    });
  });
}

// Both directions go through add: the object reads enabled when it is issued and picks the enable
// or the disable call by it.
TEST_F(AsoLag, TheStateObjectEnablesAndDisablesTheInterface) {
  runLag([&] {
    act([&] {
      SvcMod_ASO_LagState_Object* s = lag->states.add(key(kLag));
      s->interfaceHandle = 0xABCD;
      s->enabled = 1;
      s->add(kAllNps);
    });
    // Lets the enable be answered before the object is issued again.
    settle();
    act([&] {
      SvcMod_ASO_LagState_Object* s = lag->states.find(key(kLag));
      s->enabled = 0;
      s->add(kAllNps);
    });
    settle();
    auto enables = driver->callsOf(NpddCall::ims_interface_enable);
    auto disables = driver->callsOf(NpddCall::ims_interface_disable);
    // Both lists are read after the second issue, so a disable that also sent another enable would
    // be counted here.
    ASSERT_EQ(enables.size(), 1u);
    ASSERT_EQ(disables.size(), 1u);
    EXPECT_EQ(enables[0].args[0], 0xABCDu);
    EXPECT_EQ(disables[0].targets, kNp2 | kNp3);
  });
}

}  // namespace
}  // namespace hal::test
