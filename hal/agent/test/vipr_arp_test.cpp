// The IP routing module's ARP entries and the driver's IPPS completions: the
// NP ARP object of a port entry, replacement, removal told to the
// virtual-services module, queries and look-ups; completions matched to
// what their request asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "vipr_fixture.h"

namespace hal::test {
namespace {

// The tests drive the IP routing module from outside with request signals and check it on four
// sides: the reply header, the calls the fake driver recorded, the ring trace, and the module's
// own tables. Those tables are read inside act(). Each test body runs within runVipr, which makes
// the module beforehand and destroys it afterwards. The first group follows ARP entries from
// request to NP record and back out again. The second steers the answers of the NPs, by delaying,
// shortening or forging them, to see which object or request a completion reaches.
constexpr uint32_t kHost = ip(10, 0, 0, 5);

class SvcViprArp : public ViprTest {};

TEST_F(SvcViprArp, APortEntryIsWrittenToItsPortsNpAndAZeroMacLeavesItAsItWas) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(arpAdd(3, kHost, kPort3, 0x11), kOk);
    auto adds = driver->callsOf(NpddCall::ipps_add_arpEntry);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].targets, kNp3) << "the NP of the port only";
    // The whole record is compared, so the bytes not set below are checked too: they must be zero.
    Bytes expected(SvcMod_ASO_Arp_Object::kEntryBytes);
    ose::put16(expected.data(), 0, 3);
    ose::put32(expected.data(), 4, kHandle3);
    ose::put32(expected.data(), 8, kHost);
    ose::put32(expected.data(), 16, 5);  // the target port
    // The MAC fills bytes 24 to 29. arpAdd sets only its first byte, 0x02, and its last, so 0x11
    // stands for 02:00:00:00:00:11.
    expected[24] = 0x02;
    expected[29] = 0x11;
    EXPECT_EQ(adds[0].records, expected);

    // With a last byte of 0 arpAdd leaves out the leading 0x02 as well, which makes the whole MAC
    // zero. The request has the key of the entry above, so a refusal that came after the old entry
    // was dropped would show as a delete call or as a changed MAC below.
    EXPECT_EQ(arpAdd(3, kHost, kPort3, 0), kRefused);
    EXPECT_EQ(ringCount("arp add zero mac address, realm: 3, ip: 10.0.0.5, mac: 00:00:00:00:00:00 if: 0x80000103"), 1);
    EXPECT_EQ(callsOf(NpddCall::ipps_add_arpEntry), 1u);
    EXPECT_EQ(callsOf(NpddCall::ipps_delete_arpEntry), 0u);
    act([&] {
      EXPECT_EQ(realm(3)->findArpEntry(kHost, kPort3)->m_macAddr.addr[5], 0x11);
      // installed is a mask of NPs, so equality with kNp3 also says that no other NP holds the
      // object.
      EXPECT_EQ(realm(3)->m_arpTable->find(key(kHost, kPort3))->installed, kNp3);
    });
  });
}

TEST_F(SvcViprArp, TheSameKeyTwiceReplacesTheFirstEntryAndItsNpObject) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(arpAdd(3, kHost, kPort3, 0x11), kOk);
    // Only the MAC differs from the first request. Realm, address and port form the key, so this
    // must end as one entry, not two.
    ASSERT_EQ(arpAdd(3, kHost, kPort3, 0x22), kOk);
    settle();
    auto removes = driver->callsOf(NpddCall::ipps_delete_arpEntry);
    auto adds = driver->callsOf(NpddCall::ipps_add_arpEntry);
    // One delete against two adds: the object of the first entry is taken off the NP and a new one
    // is written, rather than a second one being left beside it.
    ASSERT_EQ(removes.size(), 1u);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(removes[0].targets, kNp3);
    EXPECT_EQ(adds[1].records[29], 0x22);
    act([&] {
      EXPECT_EQ(realm(3)->m_arpEntries.size(), 1u);
      SvcMod_ASO_Arp_Object* arp = realm(3)->m_arpTable->find(key(kHost, kPort3));
      ASSERT_NE(arp, nullptr);
      EXPECT_EQ(arp->installed, kNp3);
      // Zero here means that the answers to the replacement have been matched as well, so nothing
      // is left waiting on the surviving object.
      EXPECT_EQ(arp->outstanding, 0);
    });
  });
}

TEST_F(SvcViprArp, EveryRemovalIsToldWithAZeroMacAndAnAbsentOneFails) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(arpAdd(3, kHost, kPort1, 0x11), kOk);
    // This count has to be taken before the removal. Starting from 0, the single trace found
    // afterwards can only come from arpRm.
    EXPECT_EQ(ringCount("arpUpdate realm:"), 0) << "a port entry's add is not told";
    EXPECT_EQ(arpRm(3, kHost, kPort1), kOk);
    EXPECT_EQ(ringCount("arpUpdate realm:"), 1);
    EXPECT_EQ(ringCount("arpUpdate realm: 3, ip: 0x0A000005, vlan: 0, mac: 00:00:00:00:00:00"), 1);
    EXPECT_EQ(callsOf(NpddCall::ipps_delete_arpEntry), 1u);
    // The same removal again finds nothing under the key. It is refused and traced, where the
    // first one was accepted.
    EXPECT_EQ(arpRm(3, kHost, kPort1), kRefused);
    EXPECT_EQ(ringCount("removal of non-existant ARP entry:, realm: 3, ip: 10.0.0.5, if: 0x80000001"), 1);
    act([&] { EXPECT_TRUE(realm(3)->m_arpTable->objects.empty()); });
  });
}

TEST_F(SvcViprArp, AQueryReadsTheEntryOfItsPortFromThatPortsNp) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(arpAdd(3, kHost, kPort3, 0x11), kOk);
    FakeNpdd::Answer a;
    a.build = [](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) {
      Bytes r(48);
      // The fake NP puts the MAC A0 to A5 at bytes 9 to 14 of its record. The module has to move
      // it to bytes 44 to 49 of the reply, which is where the test looks for it.
      for (uint32_t i = 0; i < 6; ++i) r[9 + i] = uint8_t(0xA0 + i);
      u.data = r;
    };
    driver->answer(NpddCall::ipps_query_arpEntry, a);
    // The request carries the realm at 28, the entry count at 32, the address at 36 and the
    // interface at 40. The reply belongs to the caller: header() frees it for the refused queries,
    // while the accepted one is freed by hand.
    const auto query = [&](uint16_t count, uint32_t ifIndex) {
      return request(4430, 52, [&](ose::SIGNAL* sig) {
        ose::put32(sig, 28, 3);
        ose::put16(sig, 32, count);
        ose::put32(sig, 36, kHost);
        ose::put32(sig, 40, ifIndex);
      });
    };
    EXPECT_EQ(header(query(2, kPort3)), kRefused);
    EXPECT_EQ(ringCount("numEntries != 1"), 1);
    // The address is known, but only on kPort3. The port is part of the key, so the query on
    // kPort1 must not fall back to that entry.
    EXPECT_EQ(header(query(1, kPort1)), kRefused);
    EXPECT_EQ(ringCount("query of non-existant ARP entry?? realm 3, ip: 10.0.0.5, if: 0x80000001"), 1);
    // Both refusals are decided from the request and the module's own tables, before the driver is
    // involved.
    EXPECT_EQ(callsOf(NpddCall::ipps_query_arpEntry), 0u);

    // The raw reply is kept here because header() would free it before the MAC could be read.
    ose::SIGNAL* reply = query(1, kPort3);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    const auto* b = reinterpret_cast<const uint8_t*>(reply);
    EXPECT_EQ(Bytes(b + 44, b + 50), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    ose::free_buf(&reply);
    auto asked = driver->callsOf(NpddCall::ipps_query_arpEntry);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].targets, kNp3);
    Bytes record(12);
    ose::put16(record.data(), 0, 3);
    ose::put32(record.data(), 4, kHandle3);
    ose::put32(record.data(), 8, kHost);
    EXPECT_EQ(asked[0].records, record) << "the NP holds the entry under its port's handle";
  });
}

TEST_F(SvcViprArp, TheLookUpOfTheVirtualServicesAnswersTheLowerInterface) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(arpAdd(3, kHost, kPort3, 0x33), kOk);
    // The higher interface, 0x80000103, was added first and the lower, 0x80000001, second. The
    // MACs differ in their last byte, so 0x11 in the answer shows that the choice follows the
    // interface number and not the order of adding.
    ASSERT_EQ(arpAdd(3, kHost, kPort1, 0x11), kOk);
    act([&] {
      // The outputs start with values the look-up would not produce, so a field it left unwritten
      // would be noticed.
      uint32_t vlan = 99;
      hal_mac_addr_s mac;
      mac.addr[0] = 0xEE;
      EXPECT_EQ(module->agent.corral.ipToMacAddr(3, kHost, &vlan, &mac), 0);
      EXPECT_EQ(mac.addr[5], 0x11);
      EXPECT_EQ(vlan, 0u);
      EXPECT_EQ(module->agent.corral.ipToMacAddr(3, kHost + 1, &vlan, &mac), -1);
      EXPECT_EQ(mac.addr[0], 0) << "zeroed before the look-up";
      // Realm 8 was never added, which gives a different return code from a missing address in a
      // known realm.
      EXPECT_EQ(module->agent.corral.ipToMacAddr(8, kHost, &vlan, &mac), int(UNEXPECTED_ERROR));
    });
  });
}

TEST_F(SvcViprArp, EntriesOnVlansWaitForTheirModulesAndAVlanRouteFollowsItsEntry) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    const uint32_t vlan = 0x50000010;
    // The next hop of the route has no ARP entry yet, so the route is put on the list of those
    // waiting for one.
    ASSERT_EQ(routesAdd(3, {{ip(10, 9, 0, 0), 16, kHost, vlan}}), kOk);
    act([&] { EXPECT_FALSE(realm(3)->m_arpMissRoutes.empty()); });
    // The top hex digit of an interface number is its type: 0x70000001 is type 7 and 0x20000001 is
    // type 2, both traced as unrecognized. The VLAN, type 5, is refused without that trace, hence
    // three general errors but one type trace for each of the others.
    for (uint32_t ifIndex : {vlan, 0x70000001u, 0x20000001u}) {
      SCOPED_TRACE(ifIndex);
      // A refused reply does not mean that the entry was rolled back: it stays recorded, and the
      // route handling below depends on that.
      EXPECT_EQ(arpAdd(3, kHost, ifIndex, 0x11), kRefused);
      act([&] { EXPECT_NE(realm(3)->findArpEntry(kHost, ifIndex), nullptr) << "the entry stays recorded"; });
    }
    EXPECT_EQ(ringCount("addAsoArpEntries error"), 3);
    EXPECT_EQ(ringCount("unrecognized interface type: 7, if: 0x70000001"), 1);
    EXPECT_EQ(ringCount("unrecognized interface type: 2, if: 0x20000001"), 1);
    EXPECT_EQ(callsOf(NpddCall::ipps_add_arpEntry), 0u);
    act([&] { EXPECT_TRUE(realm(3)->m_arpMissRoutes.empty()) << "the VLAN route is its entry's"; });
    // Taken just before the removal, so that exactly one further route write can be put down to
    // it.
    const size_t written = callsOf(NpddCall::ipps_add_ucForwardingEntry);
    EXPECT_EQ(arpRm(3, kHost, vlan), kOk);
    act([&] { EXPECT_FALSE(realm(3)->m_arpMissRoutes.empty()) << "back to waiting"; });
    EXPECT_EQ(callsOf(NpddCall::ipps_add_ucForwardingEntry), written + 1) << "written again toward the control point";
    // The line reads as entry type 1, action flags 0x2005 and installed mask 0x3000. The route is
    // still in the table after losing its ARP entry.
    EXPECT_EQ(routeTable(3), std::vector<std::string>{"10.9.0.0/16 t1 f2005 on 3000"});
  });
}

TEST_F(SvcViprArp, AnEntryOnALagWritesOneObjectPerMemberOnlyOnTheMembersNp) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    constexpr uint32_t kLag = 0x60000001, kPort4 = 0x80000104;
    // join() uses this pointer by reference, so it may be called only after the act() below has
    // set it.
    SvcMod_ASO_LagInterface_Object* lag = nullptr;
    // A member entry of the LAG objects, weight 1.
    const auto join = [&](uint32_t port, bool add) {
      uint8_t entry[hal_lag_if_member_s::kSize] = {};
      ose::put32(entry, hal_lag_if_member_s::kPortIfIndex, port);
      ose::put16(entry, hal_lag_if_member_s::kWeight, 1);
      return add ? lag->addIf(entry) : lag->rmIf(entry);
    };
    // The LAG is set up directly in the agent's tables with three members. kPort4 gets its
    // interface row now but joins later, to show the effect of a change on an existing entry.
    act([&] {
      *module->agent.eth.ifIndexTableAdd(kPort4) = {0x9104, 3, 4};
      lag = module->agent.lag.interfaces->add(key(kLag), 1);
      lag->trunkId = 5;
      for (uint32_t port : {kPort1, kPort2, kPort3}) join(port, true);
    });
    // Its IP interface makes later members' changes reach the entries.
    ASSERT_EQ(ifAdd(3, kLag, 0x22), kOk);
    // LAG 0x60000002 was never set up here. The entry is accepted all the same and simply has no
    // member to write to.
    EXPECT_EQ(arpAdd(3, kHost, 0x60000002, 0x11), kOk) << "a LAG without members";
    EXPECT_EQ(callsOf(NpddCall::ipps_add_arpEntry), 0u);
    EXPECT_EQ(arpAdd(3, kHost, kLag, 0x11), kOk);
    settle();
    auto arps = driver->callsOf(NpddCall::ipps_add_arpEntry);
    std::vector<uint16_t> targets;
    for (const auto& call : arps) targets.push_back(call.targets);
    EXPECT_EQ(targets, (std::vector<uint16_t>{kNp2, kNp2, kNp3})) << "each on its member's NP";
    act([&] {
      // The entry was added on the LAG, yet its objects are keyed by member port, so the look-up
      // uses kPort3 and not kLag.
      EXPECT_NE(realm(3)->m_arpTable->find(key(kHost, kPort3)), nullptr);
      join(kPort4, true);
    });
    settle();
    arps = driver->callsOf(NpddCall::ipps_add_arpEntry);
    ASSERT_EQ(arps.size(), 4u) << "a fourth member, a fourth object";
    EXPECT_EQ(arps.back().targets, kNp3);
    // The departure of kPort2 must take only the object of that port, so the one of kPort1 is
    // checked as its counterpart.
    act([&] { join(kPort2, false); });
    settle();
    act([&] {
      EXPECT_EQ(realm(3)->m_arpTable->find(key(kHost, kPort2), 0), nullptr) << "a member leaving takes its object";
      EXPECT_NE(realm(3)->m_arpTable->find(key(kHost, kPort1), 0), nullptr);
    });
  });
}

// ---------------------------------------------------------------------------

class IppsCompletion : public ViprTest {
 protected:
  // Hands the module an upcall of `type` from NP 2 with these records.
  void upcall(uint16_t type, const Bytes& records, uint16_t count = 1, uint32_t correlator = 1) {
    act([&] {
      npdd::np_upcall_s u;
      u.type = type;
      u.sourceNp = 2;
      u.correlator = correlator;
      u.count = u.expected = count;
      // The upcall borrows the bytes of the caller, so records must stay alive until ipps_upcall
      // has returned.
      u.data = records.data();
      u.bytes = uint32_t(records.size());
      vipr().ipps_upcall(u);
    });
  }
};

TEST_F(IppsCompletion, TwoArpObjectsOfOneAddressOnTwoPortsCompleteApart) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    // The NP of the second port answers late.
    driver->answerNext(NpddCall::ipps_add_arpEntry, FakeNpdd::Answer{});
    // Queued answers are used up in order: the plain one above goes to the add on kPort1, this one
    // to the add on kPort2, 40 ms later.
    driver->answerNext(NpddCall::ipps_add_arpEntry, FakeNpdd::Answer{}.after(40));
    ASSERT_EQ(arpAdd(3, kHost, kPort1, 0x11), kOk);
    ASSERT_EQ(arpAdd(3, kHost, kPort2, 0x22), kOk);
    // Both objects have the same realm, address and NP and differ only in their port. Completing
    // the first must leave the NP 2 bit of the second set in outstanding.
    act([&] {
      EXPECT_EQ(realm(3)->m_arpTable->find(key(kHost, kPort1))->outstanding, 0);
      EXPECT_EQ(realm(3)->m_arpTable->find(key(kHost, kPort2))->outstanding, kNp2) << "its answer is still to come";
    });
    // 50 ms outlasts the delay of 40 ms, so the late answer has arrived by the time the tables are
    // read.
    ose::delay(50);
    settle();
    act([&] {
      for (uint32_t port : {kPort1, kPort2}) {
        SvcMod_ASO_Arp_Object* arp = realm(3)->m_arpTable->find(key(kHost, port));
        EXPECT_EQ(arp->outstanding, 0) << port;
        EXPECT_EQ(arp->installed, kNp2) << port;
      }
    });
    EXPECT_EQ(ringCount("stray response"), 0);
    // A forged completion for a handle no object has: realm 3 at 0, handle 0x4444 at 4, address at
    // 8. The trace names the object as address and handle.
    Bytes unknown(24);
    ose::put16(unknown.data(), 0, 3);
    ose::put32(unknown.data(), 4, 0x4444);
    ose::put32(unknown.data(), 8, kHost);
    upcall(6, unknown);
    EXPECT_EQ(ringCount("object not found, SvcMod_ASO_Arp_Object{0x0A000005:0x00004444}"), 1);
  });
}

TEST_F(IppsCompletion, RouteCompletionsOfRealmsNeverAddedOrOfUnknownRoutesChangeNothing) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(routesAdd(3, {{ip(10, 1, 0, 0), 16}}), kOk);
    // Builds the key of a route completion: realm at 0, prefix length at 4, address at 8. The
    // length is fixed at 16.
    const auto record = [](uint16_t realmNo, uint32_t address) {
      Bytes r(16);
      ose::put16(r.data(), 0, realmNo);
      ose::put16(r.data(), 4, 16);
      ose::put32(r.data(), 8, address);
      return r;
    };
    upcall(1, record(9, ip(10, 1, 0, 0)));
    upcall(1, record(300, ip(10, 1, 0, 0)));
    EXPECT_EQ(ringCount("object not found"), 0) << "a realm never added is ignored without a trace";
    EXPECT_EQ(ringCount("stray response"), 0);
    upcall(1, record(3, ip(10, 2, 0, 0)));
    EXPECT_EQ(ringCount("object not found, SvcMod_ASO_Fwd_Object{0x0A020000:0x00000010}"), 1);
    // This time the route is found, but type 3 completes a remove and none was asked for. The
    // table line below shows that the route stays installed.
    upcall(3, record(3, ip(10, 1, 0, 0)), 1, 77);
    EXPECT_EQ(ringCount("stray response"), 1) << "the route awaits no remove";
    EXPECT_EQ(routeTable(3), std::vector<std::string>{"10.1.0.0/16 t1 f0041 on 3000"});
  });
}

TEST_F(IppsCompletion, TypesWithoutAnObjectAreTracedAsUnexpected) {
  runVipr([&] {
    for (uint16_t type : {0, 5, 10, 12, 14, 21, 23}) upcall(type, Bytes(16));
    // The closing quote ends the number in the search text, so a longer number beginning with the
    // same digits is not counted.
    for (uint16_t type : {0, 5, 10, 12, 14, 21, 23})
      EXPECT_EQ(ringCount("unexpected upcall, type: " + std::to_string(type) + "\""), 1) << type;
  });
}

TEST_F(IppsCompletion, ACounterAnswerShortOfItsRecordsEndsWithNpCcFail) {
  runVipr([&] {
    // The NPs answer at once but leave out one record, and the count they report is lowered to
    // match.
    answerCounters(0, 1);
    ose::SIGNAL* reply = globalStats(3, 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1);
    EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), 209u);
    ose::free_buf(&reply);
    // The failed query must also be taken off the table, not just answered.
    act([&] { EXPECT_TRUE(vipr().m_counterQueryTable->objects.empty()); });
  });
}

TEST_F(IppsCompletion, QueriesOfOneRouteInTwoRealmsEachGetTheirOwnAnswer) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(realmAdd(4), kOk);
    // Each NP answers with the realm it was asked for as the next hop;
    // realm 3's answer comes last.
    for (ose::OSTIME delay : {40, 10}) {
      FakeNpdd::Answer a;
      a.delayMs = delay;
      a.build = [](const FakeNpdd::Call& c, uint32_t, FakeNpdd::Upcall& u) {
        Bytes r(152);
        ose::put16(r.data(), 8, 16);
        ose::put32(r.data(), 12, ip(10, 1, 0, 0));
        ose::put32(r.data(), 20, 1);
        // Byte 8 of the request record is the realm. Returned as the next hop, it marks each
        // answer with the query it belongs to.
        ose::put32(r.data(), 36, c.records[8]);
        u.data = r;
      };
      driver->answerNext(NpddCall::ipps_query_ucForwardingEntry, a);
    }
    // Both requests are sent before any reply is received, so the two queries for the same prefix
    // are open at the same time.
    for (uint32_t realmNo : {3u, 4u}) {
      ose::SIGNAL* sig = ose::alloc(HalViprFwdQueryReq::kSize, HalViprFwdQueryReq::kNumber);
      // Zeroes the request from byte 4 on, since the first four bytes hold the signal number set
      // by alloc.
      std::fill_n(reinterpret_cast<uint8_t*>(sig) + 4, HalViprFwdQueryReq::kSize - 4, 0);
      ose::put32(sig, 28, realmNo);
      ose::put32(sig, 36, ip(10, 1, 0, 0));
      ose::put16(sig, 40, 16);
      ose::send(&sig, process->pid);
    }
    std::vector<std::pair<uint32_t, uint32_t>> answered;  // realm, next hop
    for (int i = 0; i < 2; ++i) {
      ose::SIGNAL* reply = ose::receive_w_tmo(1000, ose::test::Sel{HalViprFwdQueryReq::kNumber + 1});
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
      answered.push_back({ose::get32(reply, 28), ose::get32(reply, 56)});
      ose::free_buf(&reply);
    }
    // Realm 4 comes first because its answer takes 10 ms against 40 ms for realm 3. Equal numbers
    // within each pair show that no answer went to the wrong query, which matching by prefix alone
    // could not ensure.
    EXPECT_EQ(answered, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 4}, {3, 3}}));
    EXPECT_EQ(ringCount("stray response"), 0);
  });
}

}  // namespace
}  // namespace hal::test
