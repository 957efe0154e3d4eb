// The IP routing module's realms, their interfaces and VRRP routers, their
// supervision, the object limits of a subscriber, and the IP statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hal/agent/anvil_rc.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "vipr_fixture.h"

namespace hal::test {
namespace {

// The helpers write raw request signals at fixed byte offsets and hand back the module's answer.
// The tests look past that answer as well: ringCount finds the module's trace text, act reads the
// realm's own objects and routeTable lists its routes. This is needed because some requests are
// answered kOk although a part of their work was refused.
class SvcViprRealms : public ViprTest {
 protected:
  // Router `vrid` of the realm-3 interface active or standby.
  ViprAnswer vrrpState(uint32_t ifIndex, uint8_t state, uint8_t vrid) {
    // The realm is fixed at 3, so a test must have added realm 3 and the interface before it can
    // expect kOk.
    return answer(HalViprVrrpStateReq::kNumber, HalViprVrrpStateReq::kSize, [&](ose::SIGNAL* sig) {
      ose::put32(sig, HalViprVrrpStateReq::kRealm, 3);
      ose::put32(sig, HalViprVrrpStateReq::kIfIndex, ifIndex);
      ose::put8(sig, HalViprVrrpStateReq::kState, state);
      ose::put8(sig, HalViprVrrpStateReq::kVrid, vrid);
    });
  }
  // The realm-3 interface removed.
  ViprAnswer ifRm(uint32_t ifIndex) {
    // The realm is the word at byte 28 and the interface index the word at byte 32.
    return answer(HalViprIfRmReq::kNumber, HalViprIfRmReq::kSize, [&](ose::SIGNAL* sig) {
      ose::put32(sig, 28, 3);
      ose::put32(sig, 32, ifIndex);
    });
  }
};

// An add of a realm that exists works as an update: subscriber, credit, interface index and pid
// are overwritten, while the interfaces, ARP entries and routes stay.
TEST_F(SvcViprRealms, Realm254IsTheLastAndARepeatedAddKeepsWhatTheRealmHolds) {
  runVipr([&] {
    EXPECT_EQ(realmAdd(254), kOk);
    EXPECT_EQ(realmAdd(255), kRefused);
    EXPECT_EQ(ringCount("trying to add realm too big, 255"), 1);

    // These values differ from those of the second add, so the checks can tell which request the
    // realm holds: subscriber 0 becomes 7, credit 120 becomes 30 and index 0x40050000 becomes
    // 0x40050001.
    ASSERT_EQ(realmAdd(5, 0, 120, 0, 0x40050000), kOk);
    ASSERT_EQ(ifAdd(5, kPort1, 0x00010021), kOk);
    ASSERT_EQ(routesAdd(5, {{ip(10, 1, 0, 0), 16, ip(10, 0, 0, 1)}}), kOk);
    ASSERT_EQ(arpAdd(5, ip(10, 0, 0, 1), kPort1, 0x11), kOk);
    // The same realm again, from another IP layer.
    ose::PROCESS other = 0;
    const ose::PROCESS agent = process->pid;
    // A second process must send this add, because the realm takes m_viprPid from the sender.
    other = ose::test::spawn("ipLayer2", 20, [agent] {
      using R = HalViprRealmAddReq;
      // The answer to a request carries the request's number plus one, and that is the number
      // waited for.
      ose::SIGNAL* reply = ose::test::ask(agent, R::kNumber, R::kSize, R::kNumber + 1, [](ose::SIGNAL* sig) {
        ose::put32(sig, R::kRealm, 5);
        ose::put8(sig, R::kSubscriber, 7);
        ose::put32(sig, R::kIpIfIndex, 0x40050001);
        ose::put32(sig, R::kCredit, 30);
      });
      if (reply) ose::free_buf(&reply);
    });
    // The process also ends when it got no answer, so this alone does not show that the add was
    // done; the field checks below do.
    ASSERT_TRUE(endsWithin(other));
    settle();
    act([&] {
      SvcMod_VIPR_RealmInfo* r = realm(5);
      EXPECT_EQ(r->m_pduCredit, 30u);
      EXPECT_EQ(r->m_subscriber, 7);
      EXPECT_EQ(r->m_viprIfIndex, 0x40050001u);
      // The process has ended by now, yet its pid still stands in the realm.
      EXPECT_EQ(r->m_viprPid, other);
      EXPECT_NE(r->findIfEntry(kPort1), nullptr);
      EXPECT_NE(r->findArpEntry(ip(10, 0, 0, 1), kPort1), nullptr);
    });
    // The f part is the route's action flags, 0x0001 for a plain next hop. The t part tells the
    // route's origin: t1 was added with this very prefix, t2 and t3 are derived from shorter ones.
    EXPECT_EQ(routeTable(5), std::vector<std::string>{"10.1.0.0/16 t1 f0001 on 3000"});
  });
}

// Removing empties a realm but keeps its record. That is why a second remove still succeeds, while
// a realm without a record is refused.
TEST_F(SvcViprRealms, ARealmNeverAddedCannotBeRemovedAnAddedOneTwice) {
  runVipr([&] {
    EXPECT_EQ(realmRm(9), kRefused);
    EXPECT_EQ(ringCount("trying to delete invalid realm, 9"), 1);
    ASSERT_EQ(realmAdd(9), kOk);
    ASSERT_EQ(ifAdd(9, kPort1, 0x21), kOk);
    // The second route names interface 0 instead of the fixture's default, so the removal has two
    // kinds of route to clear.
    ASSERT_EQ(routesAdd(9, {{ip(10, 1, 0, 0), 16}, {ip(10, 2, 0, 0), 16, 0, 0}}), kOk);
    // The ARP entry sits on kPort3, where this realm has no interface; it is taken all the same.
    ASSERT_EQ(arpAdd(9, ip(10, 1, 0, 9), kPort3, 0x22), kOk);
    EXPECT_EQ(routeTable(9).size(), 2u);
    EXPECT_EQ(realmRm(9), kOk);
    EXPECT_EQ(realmRm(9), kOk);
    EXPECT_TRUE(routeTable(9).empty()) << "removed from both NPs";
    // The record is still there to be read after two removes. An ARP entry lives both in
    // m_arpEntries and in the table behind m_arpTable, so both must be empty.
    act([&] {
      EXPECT_TRUE(realm(9)->m_arpEntries.empty());
      EXPECT_TRUE(realm(9)->m_arpTable->objects.empty());
      EXPECT_TRUE(realm(9)->m_ifEntries.empty());
    });
  });
}

TEST_F(SvcViprRealms, TwoSupervisorsAreBothWatchedAndARemoveWithdrawsTheNewer) {
  const RouteOf route{ip(10, 1, 0, 0), 16};
  runVipr([&] {
    // The declarators are initialized from left to right, so ipLayerA is the older supervisor and
    // ipLayerB the one that sets off the trace.
    IpLayer first("ipLayerA", process->pid, 4), second("ipLayerB", process->pid, 4);
    EXPECT_EQ(ringCount("two viprs adding the same realm, pids: 0x"), 1);
    ASSERT_EQ(routesAdd(4, {route}), kOk);
    ASSERT_TRUE(first.end());
    EXPECT_TRUE(routeTable(4).empty()) << "the older one's end empties the realm";
    // Routes can be added again without a new realm add: the end of a supervisor empties the realm
    // but does not take its record away.
    ASSERT_EQ(routesAdd(4, {route}), kOk);
    ASSERT_TRUE(second.end());
    EXPECT_TRUE(routeTable(4).empty()) << "and so does the newer one's";
  });
  // A second run starts from a fresh module, so the watches of the first run play no part here.
  runVipr([&] {
    IpLayer first("ipLayerA", process->pid, 4), second("ipLayerB", process->pid, 4);
    ASSERT_EQ(realmRm(4), kOk);
    // The realm takes routes after the remove as well. This route shows below whose end still
    // empties the realm.
    ASSERT_EQ(routesAdd(4, {route}), kOk);
    ASSERT_TRUE(second.end());
    EXPECT_EQ(routeTable(4).size(), 1u) << "the newer one is no longer watched";
    ASSERT_TRUE(first.end());
    EXPECT_TRUE(routeTable(4).empty()) << "the older one still is";
  });
}

TEST_F(SvcViprRealms, AnAttachSignalFromAProcessTheRealmDoesNotWatchChangesNothing) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(4, 0, 120, 1), kOk);
    ASSERT_EQ(routesAdd(4, {{ip(10, 1, 0, 0), 16}}), kOk);
    const ose::PROCESS agent = process->pid;
    const ose::PROCESS forger = ose::test::spawn("forger", 20, [agent] {
      // The three numbers fail at different points: realm 4 exists but does not watch this sender,
      // realm 7 was not added, and 300 lies above the last realm, 254.
      for (uint32_t realmNo : {4u, 7u, 300u}) {
        ose::SIGNAL* forged = ose::alloc(HalViprAttachSig::kSize, HalViprAttachSig::kNumber);
        // The first four bytes hold the signal number that alloc wrote, so clearing starts behind
        // them.
        std::memset(reinterpret_cast<uint8_t*>(forged) + 4, 0, HalViprAttachSig::kSize - 4);
        ose::put32(forged, HalViprAttachSig::kRealm, realmNo);
        // Sending hands the buffer to the receiver, so the loop must allocate a new one for each
        // realm and has nothing to free.
        ose::send(&forged, agent);
      }
    });
    ASSERT_TRUE(endsWithin(forger));
    // These signals bring no answer to wait for, so the module is given time to take them before
    // the checks.
    settle();
    EXPECT_EQ(routeTable(4).size(), 1u);
    // The trace is the only sign that the signal for realm 4 was looked at, since the route stays
    // as it was.
    EXPECT_EQ(ringCount("which it does not watch"), 1);
    EXPECT_EQ(ringCount("bad realm in attach message??, 7"), 1);
    EXPECT_EQ(ringCount("bad realm in attach message??, 300"), 1);
  });
}

TEST_F(SvcViprRealms, InterfaceContextsAndTheLowerModulesAnswer) {
  // The cases are the two ends of the 12-bit range and their neighbours: 0x000 and 0xFFF are
  // refused, 0x001 and 0xFFE are the first and last contexts taken.
  const struct {
    uint32_t context;
    ViprAnswer answer;
  } cases[] = {{0x000, kRefused}, {0xFFF, kRefused}, {0x001, kOk}, {0xFFE, kOk}};
  runVipr([&] {
    // This has to come before the realm is added, as it checks that an interface needs its realm.
    ASSERT_EQ(ifAdd(3, kPort1, 0x21), kRefused) << "no realm yet";
    ASSERT_EQ(realmAdd(3), kOk);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.context);
      // The context is the low part of the interface id: 0x00470000 with 0xFFE gives 0x00470FFE.
      EXPECT_EQ(ifAdd(3, kPort2, 0x00470000 | c.context), c.answer);
      act([&] { EXPECT_EQ(realm(3)->findIfEntry(kPort2) != nullptr, c.answer == kOk); });
      if (c.answer == kOk) {
        // The lookup result is dereferenced, so it is made just for contexts that were accepted.
        act([&] { EXPECT_EQ(vipr().findIfEntryFromContext(3, uint16_t(c.context))->m_ifIndex, kPort2); });
        // The interface goes again so that the next context meets a realm without one on this
        // port.
        EXPECT_EQ(ifRm(kPort2), kOk);
      }
    }
    EXPECT_EQ(ringCount("Invalid interface context: 0x0, viprIfId: 0x00470000"), 1);
    EXPECT_EQ(ringCount("Invalid interface context: 0xFFF, viprIfId: 0x00470FFF"), 1);
    // A port the port module does not know refuses its IP settings.
    EXPECT_EQ(ifAdd(3, 0x80000077, 0x22), kOk);
    EXPECT_EQ(ringCount("Enable failed for IF: 0x80000077"), 1);
    // The refused port settings do not undo the add: the request was answered kOk and the realm
    // keeps the interface.
    act([&] { EXPECT_NE(realm(3)->findIfEntry(0x80000077), nullptr); });
  });
}

TEST_F(SvcViprRealms, VrrpRoutersOneToSixteenSetTheirBit) {
  // Router n owns bit n - 1 of the mask. Router 16 sets 0x8000, router 1 adds 0x0001 to give
  // 0x8001, and router 16 on standby leaves 0x0001. The cases build on each other, so their order
  // matters.
  const struct {
    uint8_t vrid, state;
    ViprAnswer answer;
    uint32_t mask;  // after the request
  } cases[] = {{0, 1, kRefused, 0}, {17, 1, kRefused, 0}, {16, 1, kOk, 0x8000},
               {1, 1, kOk, 0x8001}, {16, 0, kOk, 0x0001}, {255, 0, kRefused, 0x0001}};
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(ifAdd(3, kPort1, 0x21), kOk);
    for (const auto& c : cases) {
      SCOPED_TRACE(int(c.vrid));
      EXPECT_EQ(vrrpState(kPort1, c.state, c.vrid), c.answer);
      // The mask is read after refused requests too, which must leave it as the case before did.
      act([&] { EXPECT_EQ(realm(3)->findIfEntry(kPort1)->m_vrrpActiveMask, c.mask); });
    }
    EXPECT_EQ(ringCount("setVrrpState failed, VRID: 17"), 1);
    EXPECT_EQ(ringCount("invalid VRRP VRID: 0 "), 1);
  });
}

// The IP settings a port's owner was sent (4609), "enable mtu realm
// subscriber context mask" each, in order.
std::vector<std::string> ip_settings_sent(ose::PROCESS from) {
  using C = HalEthPortConfigIPSig;
  // With a timeout of 0 the loop takes what is already queued and stops at the first null. A call
  // therefore returns the settings sent since the call before it.
  std::vector<std::string> sent;
  while (ose::SIGNAL* sig = ose::receive_from(0, ose::test::Sel{C::kNumber}, from)) {
    sent.push_back(std::to_string(ose::get8(sig, C::kEnable)) + " " + std::to_string(ose::get32(sig, C::kMtu)) + " " +
                   std::to_string(ose::get32(sig, C::kRealm)) + " " + std::to_string(ose::get8(sig, C::kSubscriber)) +
                   " " + std::to_string(ose::get16(sig, C::kIngressContext)) + " " +
                   std::to_string(ose::get32(sig, C::kVrrpMask)));
    ose::free_buf(&sig);
  }
  return sent;
}

TEST_F(SvcViprRealms, AnInterfaceGivesItsPortItsIpSettingsAndTakesThemBackWhenRemoved) {
  runVipr([&] {
    const ose::PROCESS owner = ose::current_process();
    // The test makes itself the port's owner, so the settings signals land in its own queue. This
    // must happen before the interface is added, or the first one would be missed.
    act([&] { module->agent.eth.ifIndexTableGet(kPort1)->owner = owner; });
    ASSERT_EQ(realmAdd(3, 5), kOk);
    ASSERT_EQ(ifAdd(3, kPort1, 0x00010021), kOk);
    // 33 is the context 0x021 from the low part of 0x00010021, and 5 is the realm's subscriber.
    EXPECT_EQ(ip_settings_sent(process->pid), std::vector<std::string>{"1 1500 3 5 33 0"});
    ASSERT_EQ(vrrpState(kPort1, 1, 16), kOk);
    // A change of the mask sends the whole set again; 32768 is bit 15, for router 16.
    EXPECT_EQ(ip_settings_sent(process->pid), std::vector<std::string>{"1 1500 3 5 33 32768"}) << "the new mask";
    ASSERT_EQ(ifRm(kPort1), kOk);
    // Taking the settings back clears realm, subscriber, context and mask but leaves the MTU at
    // 1500.
    EXPECT_EQ(ip_settings_sent(process->pid), std::vector<std::string>{"0 1500 0 0 0 0"});
    act([&] { EXPECT_EQ(realm(3)->findIfEntry(kPort1), nullptr); });
  });
}

TEST_F(SvcViprRealms, AnInterfaceOnALagGivesTheLagItsIpSettingsAndTakesThemBackWhenRemoved) {
  constexpr uint32_t kLag = 0x60000001;
  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 5), kOk);
    // The LAG must exist before the interface is added, since the settings are written into its
    // object. A failed ASSERT here leaves just the lambda, not the test.
    act([&] { ASSERT_NE(module->agent.lag.interfaces->add(key(kLag), 1), nullptr); });
    // "enable mtu realm subscriber context mask" as the LAG holds them.
    const auto settings = [&] {
      std::string held;
      act([&] {
        // The result is not tested for null, so this helper may be called only while the LAG is in
        // the table.
        const SvcMod_ASO_LagInterface_Object* lag = module->agent.lag.interfaces->find(key(kLag), 0);
        held = std::to_string(lag->ipEnable) + " " + std::to_string(lag->mtu) + " " + std::to_string(lag->realm) + " " +
               std::to_string(lag->subscriber) + " " + std::to_string(lag->ingressContext) + " " +
               std::to_string(lag->vrrpActiveMask);
      });
      return held;
    };
    ASSERT_EQ(ifAdd(3, kLag, 0x00010021), kOk);
    EXPECT_EQ(settings(), "1 1500 3 5 33 0");
    ASSERT_EQ(vrrpState(kLag, 1, 2), kOk);
    EXPECT_EQ(settings(), "1 1500 3 5 33 2") << "the new mask";
    // Without IP the LAG goes back to 1514, which is 1500 bytes of payload and the 14 bytes of
    // Ethernet header.
    ASSERT_EQ(ifRm(kLag), kOk);
    EXPECT_EQ(settings(), "0 1514 0 0 0 0") << "a LAG without IP keeps the Ethernet frame size";
    // A LAG the module lacks refuses its settings; the interface stays.
    EXPECT_EQ(ifAdd(3, 0x60000009, 0x22), kOk);
    // The answer was kOk, so these two traces are what shows the refusal.
    EXPECT_EQ(ringCount("LAG 0x60000009 not defined??"), 1);
    EXPECT_EQ(ringCount("Enable failed for IF: 0x60000009"), 1);
    act([&] { EXPECT_NE(realm(3)->findIfEntry(0x60000009), nullptr); });
  });
}

// The VLAN's interface carries the realm and context its frames are routed
// by: the interface's settings reach it, and leave it when removed.
TEST_F(SvcViprRealms, AnInterfaceOnAVlanGivesTheVlanItsIpSettingsAndTakesThemBackWhenRemoved) {
  constexpr uint32_t kVlan = 0x50140000;
  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 5), kOk);
    act([&] {
      // The VLAN's interface is put in with realm 3 beforehand, because settings from an interface
      // of another realm are refused, as the end of this test shows.
      SvcMod_ASO_VlanIf_Object* vlanIf = module->agent.vlan.vlanIfTable.add(key(kVlan), 1);
      ASSERT_NE(vlanIf, nullptr);
      vlanIf->realm = 3;
      vlanIf->subscriber = 5;
    });
    // "enable mtu context" as the VLAN's interface holds them.
    const auto settings = [&] {
      std::string held;
      act([&] {
        const SvcMod_ASO_VlanIf_Object* vlanIf = module->agent.vlan.vlanIfTable.find(key(kVlan), 0);
        held = std::to_string(vlanIf->ipEnable) + " " + std::to_string(vlanIf->mtu) + " " +
               std::to_string(vlanIf->ingressContext);
      });
      return held;
    };
    ASSERT_EQ(ifAdd(3, kVlan, 0x00010021), kOk);
    EXPECT_EQ(settings(), "1 1500 33");
    ASSERT_EQ(ifRm(kVlan), kOk);
    // Unlike a LAG, the VLAN's interface keeps 1500 when its IP settings go.
    EXPECT_EQ(settings(), "0 1500 0");
    // A VLAN of another realm refuses the settings; the interface stays.
    act([&] { module->agent.vlan.vlanIfTable.find(key(kVlan), 0)->realm = 4; });
    // The interface is added to realm 3 while the VLAN now belongs to realm 4; the mismatch shows
    // in the trace and not in the answer.
    EXPECT_EQ(ifAdd(3, kVlan, 0x22), kOk);
    EXPECT_EQ(ringCount("Enable failed for IF: 0x50140000"), 1);
    act([&] { EXPECT_NE(realm(3)->findIfEntry(kVlan), nullptr); });
  });
}

TEST_F(SvcViprRealms, ASubscribersRealmTakes4096RoutesAndArpObjectsTheSystemsMore) {
  runVipr([&] {
    // Recording is off so that the fake driver does not keep the thousands of calls that follow.
    driver->recording = false;
    ASSERT_EQ(realmAdd(6, 3), kOk);
    for (uint32_t batch = 0; batch < 8; ++batch) {
      std::vector<RouteOf> routes;
      for (uint32_t i = batch * 512; i < (batch + 1) * 512; ++i) routes.push_back({ip(10, i >> 8, i & 0xFF, 0), 24});
      ASSERT_EQ(routesAdd(6, routes), kOk) << batch;
    }
    // Eight batches of 512 filled the table to exactly 4096, so this one route is the first too
    // many.
    EXPECT_EQ(routesAdd(6, {{ip(11, 0, 0, 0), 8}}), kRefused);
    EXPECT_EQ(ringCount("Max objects for table exceeded (131072"), 0);
    EXPECT_EQ(ringCount("Max objects for table exceeded (4096)"), 1);

    using A = HalViprArpAddReq;
    const auto arps = [&](uint32_t first, uint32_t count) {
      // Entries are 16 bytes long and start at byte 36: the address at +0, the interface at +4 and
      // a byte at +13. The second entry thus begins at 52.
      return answer(A::kNumber, ose::OSBUFSIZE(36 + 16 * count), [&](ose::SIGNAL* sig) {
        ose::put32(sig, 28, 6);
        ose::put16(sig, 32, uint16_t(count));
        for (uint32_t i = 0; i < count; ++i) {
          ose::put32(sig, 36 + 16 * i, ip(10, 0, 0, 0) + first + i);
          ose::put32(sig, 40 + 16 * i, kPort1);
          ose::put8(sig, 49 + 16 * i, 1);
        }
      });
    };
    // The realm already holds 4096 routes, so these adds also show that ARP objects are counted
    // apart from routes.
    for (uint32_t batch = 0; batch < 8; ++batch) ASSERT_EQ(arps(batch * 512, 512), kOk) << batch;
    EXPECT_EQ(arps(4096, 1), kRefused);

    // The system's subscriber: the limit is lifted to 131072.
    ASSERT_EQ(realmAdd(6, 0), kOk);
    // The route refused above is now taken, so the changed subscriber lifts the limit of a realm
    // that is already full.
    EXPECT_EQ(routesAdd(6, {{ip(11, 0, 0, 0), 8}}), kOk);
    EXPECT_EQ(arps(4096, 1), kOk);
    act([&] {
      EXPECT_EQ(realm(6)->m_fwdTable->maxObjectCount, 131072u);
      EXPECT_EQ(realm(6)->m_arpTable->maxObjectCount, 131072u);
      // The 4096 routes from before the change and the new one.
      EXPECT_EQ(realm(6)->m_fwdTable->objectCount, 4097u);
    });
  });
}

// ---------------------------------------------------------------------------

class SvcViprStats : public ViprTest {};

TEST_F(SvcViprStats, ARealmNeverAddedGivesTheNpCountersAndNoSoftwareCounters) {
  runVipr([&] {
    // The fake answers counter n with 2000 + n on NP 2 and 3000 + n on NP 3, so a sum shows which
    // counter was read and from which NPs.
    answerCounters();
    // Realm 12 could be added but was not, and 255 is above the last realm. Both queries still
    // succeed.
    for (uint32_t realmNo : {12u, 255u}) {
      SCOPED_TRACE(realmNo);
      ose::SIGNAL* reply = globalStats(realmNo, 0);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
      EXPECT_EQ(ose::get32(reply, 52), 2003u + 3003u) << "counter 3, both NPs";
      EXPECT_EQ(ose::get32(reply, 88), 2013u + 3013u) << "counter 13";
      EXPECT_EQ(ose::get64(reply, 112), 3281u + 4281u) << "counter 1281";
      // The 18 software counters lie from byte 120 up to 264 and are zero without a realm to take
      // them from.
      for (uint32_t at = 120; at < 264; at += 8) EXPECT_EQ(ose::get64(reply, at), 0u) << at;
      ose::free_buf(&reply);
    }
    auto asked = driver->callsOf(NpddCall::ipps_query_counterValues);
    // One call per query, sent to both NPs at once.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].targets, kNp2 | kNp3);
    EXPECT_EQ(ose::get32(asked[0].records.data(), 4), 12u) << "keyed by the realm";
  });
}

TEST_F(SvcViprStats, TheClearByteZeroesTheSoftwareCountersAndLeavesTheCredit) {
  runVipr([&] {
    answerCounters();
    ASSERT_EQ(realmAdd(3, 0, 50), kOk);
    act([&] {
      SvcMod_VIPR_RealmInfo* r = realm(3);
      r->m_counters.halViprPdus = 7;
      r->m_counters.viprHalPdus = 8;
      // The credit is set to 0 first so that the four uses find none and count as one run of four;
      // it is then put back to 50.
      r->m_pduCredit = 0;
      for (int i = 0; i < 4; ++i) r->usePduCredit();
      r->m_pduCredit = 50;
    });
    // Both queries ask for the clear. The first reply still carries the old values, so the
    // counters are read before they are zeroed.
    for (const bool first : {true, false}) {
      SCOPED_TRACE(first ? "cleared on reading" : "read after the clear");
      ose::SIGNAL* reply = globalStats(3, 1);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get64(reply, 224), first ? 7u : 0u);
      EXPECT_EQ(ose::get64(reply, 232), first ? 8u : 0u);
      EXPECT_EQ(ose::get64(reply, 240), 50u) << "the credit is never cleared";
      EXPECT_EQ(ose::get64(reply, 248), first ? 4u : 0u) << "no credit";
      EXPECT_EQ(ose::get64(reply, 256), first ? 4u : 0u) << "the longest run";
      for (uint32_t at = 120; at < 224; at += 8) EXPECT_EQ(ose::get64(reply, at), 0u) << at;
      ose::free_buf(&reply);
    }
  });
}

TEST_F(SvcViprStats, ASecondQueryOfARealmWhileOneRunsIsRefused) {
  runVipr([&] {
    answerCounters(50);
    for (int i = 0; i < 2; ++i) {
      ose::SIGNAL* sig = ose::alloc(HalViprGlobalStatsReq::kSize, HalViprGlobalStatsReq::kNumber);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, HalViprGlobalStatsReq::kSize - 4);
      ose::put32(sig, 28, 3);
      // The tag comes back in the reply and tells which of the two requests it answers.
      ose::put32(sig, HalHeader::kTag, i);
      ose::send(&sig, process->pid);
    }
    std::vector<ViprAnswer> answers;
    std::vector<uint32_t> tags;
    for (int i = 0; i < 2; ++i) {
      ose::SIGNAL* reply = ose::receive_w_tmo(1000, ose::test::Sel{HalViprGlobalStatsReq::kNumber + 1});
      ASSERT_NE(reply, nullptr);
      tags.push_back(ose::get32(reply, HalHeader::kTag));
      answers.push_back(header(reply));
    }
    // The refusal of the second request overtakes the answer to the first, which has to wait for
    // the NPs.
    EXPECT_EQ(tags, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(answers, (std::vector<ViprAnswer>{{1, 1, 0}, kOk}));
    EXPECT_EQ(callsOf(NpddCall::ipps_query_counterValues), 1u);
  });
}

TEST_F(SvcViprStats, AnInterfaceQueryReadsItsPortsNpOnlyAndNoOtherKindOfInterface) {
  // The top hex digit of the index is the interface type. Types 6, 5 and 7 are refused as such,
  // while 0x80000077 has a port's type but names no known port.
  const struct {
    uint32_t ifIndex;
    const char* trace;
  } refused[] = {{0x60000001, "IfQuery, not supported on LAG interfaces, if: 0x60000001"},
                 {0x50000001, "IfQuery, not supported on VLAN interfaces, if: 0x50000001"},
                 {0x70000001, "unrecognized interface type: 7 "},
                 {0x80000077, "invalid if: 0x80000077"}};
  runVipr([&] {
    answerCounters();
    for (const auto& c : refused) {
      SCOPED_TRACE(c.ifIndex);
      EXPECT_EQ(answer(HalViprIntfStatsReq::kNumber, HalViprIntfStatsReq::kSize,
                       [&](ose::SIGNAL* sig) { ose::put32(sig, 28, c.ifIndex); }),
                kRefused);
      EXPECT_EQ(ringCount(c.trace), 1);
    }
    // This is checked before the valid query below, which does call the driver.
    EXPECT_EQ(callsOf(NpddCall::ipps_query_counterValues), 0u) << "no NP was asked";

    ose::SIGNAL* reply = request(HalViprIntfStatsReq::kNumber, HalViprIntfStatsReq::kSize,
                                 [&](ose::SIGNAL* sig) { ose::put32(sig, 28, kPort3); });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    // Counter 513 on NP 3 reads 3000 + 513; a sum over both NPs would give 6026.
    EXPECT_EQ(ose::get64(reply, 48), 3513u) << "counter 513 of NP 3 alone";
    EXPECT_EQ(ose::get64(reply, 112), 3000u + 1799u);
    ose::free_buf(&reply);
    auto asked = driver->callsOf(NpddCall::ipps_query_counterValues);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].targets, kNp3);
    EXPECT_EQ(ose::get32(asked[0].records.data(), 4), kHandle3) << "keyed by the port's interface handle";
  });
}

}  // namespace
}  // namespace hal::test
