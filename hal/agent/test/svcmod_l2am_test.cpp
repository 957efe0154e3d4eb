// The layer-2 address module over the fake driver: learning and ageing,
// static and permanent entries, the ARP entries that follow their MAC, the
// requests (entry lists, queries, purges), the completions and the bad
// input.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hal/agent/anvil_rc.h"
#include "l2_module_fixture.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using Mac = SvcMod_ASO_Mac_Object;
using E = hal_l2am_mac_entry_s;
constexpr uint32_t kLag = 0x60000001;
constexpr uint32_t kVlanIf = 0x5000000A;
const hal_mac_addr_s kHost{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, kOther{{0x00, 0x11, 0x22, 0x33, 0x44, 0x66}};

// One entry of a list request.
struct Entry {
  hal_mac_addr_s mac;
  uint32_t vlanId, ifIndex, type;
};

// A realm of the IP module with ARP entries on VLAN 10, as the IP module
// keeps them.
struct Arps {
  Arps(AnvilNP* agent) : realm(5, agent) {
    realm.init(0x77, &static_cast<TestAnvil*>(agent)->vipr);
    realm.m_arpTable->addNp(kNp2 | kNp3);
  }
  ~Arps() { entries.clear(); }
  SvcMod_VIPR_Arp_Entry* add(AnvilNP* agent, uint32_t address, const hal_mac_addr_s& mac) {
    entries.push_back(std::make_unique<SvcMod_VIPR_Arp_Entry>(agent, &realm, address, kVlanIf));
    entries.back()->m_macAddr = mac;
    entries.back()->m_vlanId = 10;
    return entries.back().get();
  }
  SvcMod_VIPR_RealmInfo realm;
  std::vector<std::unique_ptr<SvcMod_VIPR_Arp_Entry>> entries;
};

class L2amTest : public L2ModuleTest {
 protected:
  // An entry list request (4768 and the others): its status.
  int entries(ose::SIGSELECT number, const std::vector<Entry>& list, uint32_t count = ~0u) {
    const auto n = uint32_t(list.size());
    return status(number, HalL2AmAddrReq::size(n), [&](ose::SIGNAL* sig) {
      ose::put16(sig, HalL2AmAddrReq::kCount, uint16_t(count == ~0u ? n : count));
      for (uint32_t k = 0; k < n; ++k) {
        const size_t at = HalL2AmAddrReq::kEntries + k * E::kSize;
        for (uint32_t b = 0; b < 6; ++b) ose::put8(sig, at + b, list[k].mac.addr[b]);
        ose::put32(sig, at + E::kVlanId, list[k].vlanId);
        ose::put32(sig, at + E::kIfIndex, list[k].ifIndex);
        ose::put32(sig, at + E::kStatic, list[k].type);
      }
    });
  }
  // A learn (1) or age (2) event of an NP.
  void event(uint32_t type, uint16_t vlanId, const hal_mac_addr_s& mac, uint32_t ifIndex, uint8_t sourceNp) {
    act([&] {
      uint8_t record[28] = {};
      ose::put32(record, 0, type);
      for (uint32_t b = 0; b < 6; ++b) record[4 + b] = mac.addr[b];
      ose::put32(record, 16, ifIndex);
      ose::put16(record, 20, vlanId);
      record[23] = sourceNp;
      npdd::np_upcall_s u;
      u.type = 0;
      u.sourceNp = sourceNp;
      u.data = record;
      u.bytes = sizeof record;
      l2am().ams_upcall(u);
    });
  }
  void learn(uint16_t vlanId, const hal_mac_addr_s& mac, uint32_t ifIndex, uint8_t sourceNp = 2) {
    event(1, vlanId, mac, ifIndex, sourceNp);
  }
  // In a step: the unicast and learn-table entries of (VLAN, MAC).
  Mac* uc(uint32_t vlanId, const hal_mac_addr_s& mac) {
    return l2am().m_ucMacTable.find(SvcMod_L2AM_NP::macKey(vlanId, mac), 0);
  }
  Mac* lrn(uint32_t vlanId, const hal_mac_addr_s& mac) {
    return l2am().m_lrnMacTable.find(SvcMod_L2AM_NP::macKey(vlanId, mac), 0);
  }
  // The flags word of the latest forwarding entry written.
  uint16_t lastForwardingFlags() {
    auto adds = driver->callsOf(NpddCall::ams_add_fwd_ucMACEntry);
    return adds.empty() ? 0xFFFF : ose::get16(adds.back().records.data(), Mac::kEntryFlags);
  }
  // The learn-table deletes sent, as {targets, MAC byte 5}.
  std::vector<std::pair<uint16_t, uint8_t>> learnDeletes() {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const auto& c : driver->callsOf(NpddCall::ams_delete_lrn_ucMACEntry)) out.push_back({c.targets, c.records[5]});
    return out;
  }
  // The NP ARP entries written, as {targets, target port}.
  std::vector<std::pair<uint16_t, uint32_t>> arpWrites() {
    std::vector<std::pair<uint16_t, uint32_t>> out;
    for (const auto& c : driver->callsOf(NpddCall::ipps_add_arpEntry))
      out.push_back({c.targets, ose::get32(c.records.data(), 16)});
    return out;
  }
  // A query (4772 or 4780): the reply, or null.
  ose::SIGNAL* query(ose::SIGSELECT number, uint8_t first, uint8_t next, uint32_t vlanId, const hal_mac_addr_s& mac) {
    return request(number, HalL2AmQueryReq::kSize, [&](ose::SIGNAL* sig) {
      ose::put8(sig, HalL2AmQueryReq::kFirst, first);
      ose::put8(sig, HalL2AmQueryReq::kNext, next);
      for (uint32_t b = 0; b < 6; ++b) ose::put8(sig, HalL2AmQueryReq::kEntry + b, mac.addr[b]);
      ose::put32(sig, HalL2AmQueryReq::kEntry + E::kVlanId, vlanId);
    });
  }
  int purge(uint32_t vlanId, uint32_t ifIndex) {
    return status(HalL2AmUcPurgeReq::kNumber, HalL2AmUcPurgeReq::kSize, [&](ose::SIGNAL* sig) {
      ose::put32(sig, HalL2AmUcPurgeReq::kVlanId, vlanId);
      ose::put32(sig, HalL2AmUcPurgeReq::kIfIndex, ifIndex);
    });
  }
  // Runs `body` with ARP entries of a realm beside the modules.
  void runWithArps(const std::function<void()>& body) {
    runModules([&] {
      act([&] { arps = std::make_unique<Arps>(&modules->agent); });
      body();
      act([&] { arps.reset(); });
    });
  }
  // The ports the ARP entry's NP ARP objects stand for.
  static std::vector<uint32_t> arpPorts(const SvcMod_VIPR_Arp_Entry* arp) {
    std::vector<uint32_t> ports;
    for (auto* o : arp->m_asoArps.objects<SvcMod_ASO_Arp_Object>()) ports.push_back(o->key.second);
    return ports;
  }
  std::unique_ptr<Arps> arps;
};

class SvcL2am : public L2amTest {};
class L2Requests : public L2amTest {};

hal_mac_addr_s mac_n(uint32_t n) { return {{0x00, 0x20, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0x01}}; }

TEST_F(SvcL2am, InitConfiguresTheFourParametersOnTheOwnNpOnly) {
  runModules([&] {
    auto parms = driver->callsOf(NpddCall::ams_configure_parms);
    ASSERT_EQ(parms.size(), 4u);
    const uint16_t expected[4][3] = {{1, 0x80, 0}, {2, 0x82, 2}, {2, 0, 1}, {0, 0, 0}};
    for (uint32_t type = 0; type < 4; ++type) {
      SCOPED_TRACE(type);
      const uint8_t* r = parms[type].records.data();
      EXPECT_EQ(parms[type].targets, kNp2) << "the agent's own NP";
      EXPECT_EQ(ose::get16(r, 0), type);
      EXPECT_EQ(ose::get16(r, 2), 20);
      EXPECT_EQ(ose::get16(r, 4), expected[type][0]);
      EXPECT_EQ(ose::get16(r, 10), expected[type][1]);
      EXPECT_EQ(ose::get32(r, 12), expected[type][2]);
    }
    act([&] {
      EXPECT_EQ(l2am().m_amsParmsTable.find(key(1), 0)->installed, kNp2) << "its completion reached it";
      EXPECT_EQ(l2am().m_ucMacTable.npMask, kNp2 | kNp3);
      l2am().addNp(0x4000 | 0x0800);
      EXPECT_EQ(l2am().m_ucMacTable.npMask, kNp2 | kNp3 | 0x0800) << "only NPs 2, 3 and 4 carry address tables";
      std::vector<uint32_t> numbers;
      for (uint32_t k = 0; k < l2am().getDispatchMapSize(); ++k) numbers.push_back(l2am().getDispatchMap()[k].number);
      EXPECT_EQ(numbers,
                (std::vector<uint32_t>{4768, 4770, 4772, 4774, 4786, 4788, 4776, 4778, 4780, 4782, 4784, 4797, 4799}));
    });
  });
}

TEST_F(SvcL2am, StaticAndLearnedEntriesKeepTheirKindAgainstEachOther) {
  runModules([&] {
    learn(10, kHost, kPortA.ifIndex);
    settle();
    act([&] {
      ASSERT_NE(uc(10, kHost), nullptr);
      EXPECT_EQ(uc(10, kHost)->flags, Mac::kUnicast);
      EXPECT_EQ(uc(10, kHost)->destination, kPortA.ifIndex);
      EXPECT_EQ(uc(10, kHost)->forwardingTarget, 0x9000u + kPortA.tp);
      EXPECT_EQ(uc(10, kHost)->installed, kNp2 | kNp3);
    });
    EXPECT_EQ(lastForwardingFlags(), 0) << "a learned entry";
    // A static add over the learned entry makes it static, marked so on
    // the NPs that a purge there leaves it.
    EXPECT_EQ(entries(HalL2AmAddrReq::kUcAdd, {{kHost, 10, kPortA.ifIndex, 1}}), 0);
    settle();
    act([&] { EXPECT_EQ(uc(10, kHost)->flags, Mac::kUnicast | Mac::kStatic); });
    EXPECT_EQ(lastForwardingFlags(), Mac::kStaticOrPermanent);
    // A learn over it, elsewhere, and an age event leave it.
    learn(10, kHost, kPortB.ifIndex);
    event(2, 10, kHost, 0, 2);
    act([&] {
      ASSERT_NE(uc(10, kHost), nullptr);
      EXPECT_EQ(uc(10, kHost)->destination, kPortA.ifIndex);
    });
    EXPECT_EQ(ringCount("Static MAC entry already exists, vlan: 10, mac: 00:11:22:33:44:55"), 1);
    EXPECT_EQ(ringCount("isStatic mismatch, vlan: 10, mac: 00:11:22:33:44:55, obj->isStatic: 1, isStatic: 0"), 1);
    // A remove request takes a static entry, never a learned one.
    learn(10, kOther, kPortB.ifIndex);
    EXPECT_EQ(entries(HalL2AmAddrReq::kUcRm, {{kOther, 10, 0, 0}}), 1);
    EXPECT_EQ(ringCount("isStatic mismatch, vlan: 10, mac: 00:11:22:33:44:66, obj->isStatic: 0, isStatic: 1"), 1);
    EXPECT_EQ(ringCount("An error occurred in ageUcMacAddress"), 1);
    EXPECT_EQ(entries(HalL2AmAddrReq::kUcRm, {{kHost, 10, 0, 0}}), 0);
    event(2, 10, kOther, 0, 2);
    settle();
    act([&] { EXPECT_EQ(l2am().m_ucMacTable.objectCount, 0u) << "both gone once the NPs confirmed"; });
  });
}

TEST_F(SvcL2am, PermanentPortMacsStayUntilTheMemberLeaves) {
  runModules([&] {
    act([&] { EXPECT_TRUE(l2am().addPortMacAddress(10, kHost)); });
    settle();
    EXPECT_EQ(lastForwardingFlags(), Mac::kStaticOrPermanent);
    learn(10, kHost, kPortB.ifIndex);
    EXPECT_EQ(entries(HalL2AmAddrReq::kUcRm, {{kHost, 10, 0, 0}}), 1);
    EXPECT_EQ(entries(HalL2AmAddrReq::kUcAdd, {{kHost, 10, kPortB.ifIndex, 1}}), 1);
    EXPECT_EQ(ringCount("Permanent MAC entry already exists, vlan: 10, mac: 00:11:22:33:44:55"), 2);
    EXPECT_EQ(ringCount("Permanent MAC entry cannot be removed, vlan: 10, mac: 00:11:22:33:44:55"), 1);
    ose::SIGNAL* reply = query(HalL2AmQueryReq::kUc, 0, 0, 10, kHost);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(reply, HalL2AmQueryReq::kEntry + E::kIfIndex), 0u) << "a permanent entry names no port";
    EXPECT_EQ(ose::get32(reply, HalL2AmQueryReq::kEntryType), E::kPermanent);
    ose::free_buf(&reply);
    act([&] {
      EXPECT_FALSE(l2am().addPortMacAddress(10, hal_mac_addr_s{}));
      EXPECT_TRUE(l2am().rmPortMacAddress(10, kHost));
    });
    settle();
    act([&] { EXPECT_EQ(l2am().m_ucMacTable.objectCount + l2am().m_lrnMacTable.objectCount, 0u); });
    EXPECT_EQ(ringCount("zero Port MAC address specified for vlan 10!!"), 1);
  });
}

TEST_F(SvcL2am, AMovedMacLeavesTheOtherLearnTablesAndItsArpEntriesFollowIt) {
  runWithArps([&] {
    SvcMod_VIPR_Arp_Entry* early = nullptr;
    act([&] {
      early = arps->add(&modules->agent, 0x0A000001, kHost);
      EXPECT_EQ(l2am().bindArpToMac(early, 10, kHost), 0u);
      EXPECT_EQ(l2am().waitingArps(10, kHost), std::vector<SvcMod_VIPR_Arp_Entry*>{early}) << "it waits for its MAC";
      EXPECT_EQ(l2am().bindArpToMac(early, 10, kHost), uint32_t(UNEXPECTED_ERROR)) << "bound already";
    });
    settle();
    EXPECT_TRUE(arpWrites().empty()) << "no NP holds an entry whose MAC is not learned";
    learn(10, kHost, kPortA.ifIndex, 2);
    settle();
    EXPECT_EQ(arpWrites(), (std::vector<std::pair<uint16_t, uint32_t>>{{kNp2, kPortA.tp}})) << "on the port's NP";
    SvcMod_VIPR_Arp_Entry* late = nullptr;
    act([&] {
      EXPECT_EQ(l2am().waitingMacCount(), 0u) << "the learn took its waiting list";
      EXPECT_EQ(arpPorts(early), std::vector<uint32_t>{kPortA.ifIndex});
      EXPECT_EQ(early->m_outItfHandle, 0x9000u + kPortA.tp);
      late = arps->add(&modules->agent, 0x0A000002, kHost);
      EXPECT_EQ(l2am().bindArpToMac(late, 10, kHost), 0u);
      EXPECT_EQ(arpPorts(late), std::vector<uint32_t>{kPortA.ifIndex}) << "bound at once";
      EXPECT_EQ(uc(10, kHost)->arpList.size(), 2u);
    });
    EXPECT_TRUE(learnDeletes().empty()) << "a first learn moves nothing";
    // The MAC moves to C, reported by NP 3: every other NP forgets it.
    driver->calls.clear();
    learn(10, kHost, kPortC.ifIndex, 3);
    settle();
    EXPECT_EQ(arpWrites(), (std::vector<std::pair<uint16_t, uint32_t>>{{kNp3, kPortC.tp}, {kNp3, kPortC.tp}}))
        << "both entries on C's NP";
    act([&] {
      for (auto* arp : {early, late}) {
        EXPECT_EQ(arpPorts(arp), std::vector<uint32_t>{kPortC.ifIndex});
        EXPECT_EQ(arp->m_outItfHandle, 0x9000u + kPortC.tp);
      }
    });
    settle();
    EXPECT_EQ(learnDeletes(), (std::vector<std::pair<uint16_t, uint8_t>>{{kNp2, 0x55}})) << "not NP 3, the reporter";
    // It ages out: the ARP entries wait again, with no port.
    event(2, 10, kHost, 0, 3);
    act([&] {
      EXPECT_EQ(l2am().waitingArps(10, kHost), (std::vector<SvcMod_VIPR_Arp_Entry*>{early, late})) << "in bound order";
      EXPECT_TRUE(arpPorts(early).empty());
      EXPECT_EQ(early->m_outItfHandle, 0u);
      arps->entries.clear();
      EXPECT_EQ(l2am().waitingMacCount(), 0u) << "a deleted ARP entry leaves its list, the MAC with its last";
    });
  });
}

TEST_F(SvcL2am, ALearnBindsTheEntriesOfItsOwnMacAndVlanOnly) {
  runWithArps([&] {
    // {VLAN, MAC} of each ARP entry, bound in this order before any learn.
    const struct {
      uint32_t vlanId;
      hal_mac_addr_s mac;
    } waits[] = {{10, kHost}, {10, kOther}, {11, kHost}, {10, kHost}, {10, kHost}};
    std::vector<SvcMod_VIPR_Arp_Entry*> arp;
    act([&] {
      for (const auto& w : waits) {
        arp.push_back(arps->add(&modules->agent, 0x0A000001 + uint32_t(arp.size()), w.mac));
        EXPECT_EQ(l2am().bindArpToMac(arp.back(), w.vlanId, w.mac), 0u);
      }
      // One leaves from the middle of its MAC's list.
      arps->entries.erase(arps->entries.begin() + 3);
      EXPECT_EQ(l2am().waitingArps(10, kHost), (std::vector<SvcMod_VIPR_Arp_Entry*>{arp[0], arp[4]}));
      EXPECT_EQ(l2am().waitingMacCount(), 3u);
    });
    learn(10, kHost, kPortA.ifIndex);
    act([&] {
      EXPECT_EQ(uc(10, kHost)->arpList, (std::vector<SvcMod_VIPR_Arp_Entry*>{arp[0], arp[4]})) << "in waiting order";
      EXPECT_EQ(arpPorts(arp[4]), std::vector<uint32_t>{kPortA.ifIndex});
      EXPECT_TRUE(l2am().waitingArps(10, kHost).empty());
      EXPECT_EQ(l2am().waitingArps(10, kOther), std::vector<SvcMod_VIPR_Arp_Entry*>{arp[1]}) << "another MAC";
      EXPECT_EQ(l2am().waitingArps(11, kHost), std::vector<SvcMod_VIPR_Arp_Entry*>{arp[2]}) << "another VLAN";
      EXPECT_TRUE(arpPorts(arp[1]).empty());
      EXPECT_TRUE(arpPorts(arp[2]).empty());
    });
    EXPECT_EQ(ringCount("found unattached ARP entry"), 2);
  });
}

TEST_F(SvcL2am, ARefusedInterfaceTakesTheEntryOutAndItsArpEntriesWait) {
  runWithArps([&] {
    SvcMod_VIPR_Arp_Entry* arp = nullptr;
    learn(10, kHost, kPortA.ifIndex);
    act([&] {
      arp = arps->add(&modules->agent, 0x0A000001, kHost);
      l2am().bindArpToMac(arp, 10, kHost);
    });
    const struct {
      uint32_t ifIndex;
      const char* line;
    } cases[] = {{0x80000077, "invalid port if: 0x80000077"},
                 {kLag, "invalid lag if: 0x60000001"},
                 {0x50000001, "unrecognized interface type: 5 "}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(entries(HalL2AmAddrReq::kUcAdd, {{kHost, 10, c.ifIndex, 1}}), 1);
      EXPECT_EQ(ringCount(c.line), 1);
      act([&] {
        EXPECT_EQ(uc(10, kHost), nullptr);
        EXPECT_EQ(l2am().waitingArps(10, kHost).size(), 1u);
      });
      learn(10, kHost, kPortA.ifIndex);
      act([&] { EXPECT_EQ(arpPorts(arp), std::vector<uint32_t>{kPortA.ifIndex}); });
    }
    // A LAG the LAG module knows is learned with the LAG's handle, and its
    // ARP entries go to every member.
    act([&] { putLag(kLag, 4, kPortB.ifIndex, {kPortB.ifIndex, kPortC.ifIndex}, 0x7777); });
    learn(10, kHost, kLag);
    act([&] {
      EXPECT_EQ(uc(10, kHost)->forwardingTarget, 0x7777u);
      EXPECT_EQ(arp->m_outItfHandle, 0x7777u);
      EXPECT_EQ(arpPorts(arp), (std::vector<uint32_t>{kPortB.ifIndex, kPortC.ifIndex}));
      putLag(kLag, 4, kPortB.ifIndex, {kPortB.ifIndex}, 0x7777);
      EXPECT_EQ(l2am().lagMembershipChange(10, 4), 1u);
      EXPECT_EQ(arpPorts(arp), std::vector<uint32_t>{kPortB.ifIndex}) << "it follows the LAG's members";
    });
    EXPECT_EQ(ringCount("L2 add LAG: 10, mac: 00:11:22:33:44:55, LAG: 0x60000001"), 1);
  });
}

TEST_F(SvcL2am, TheTablesHold16384UnicastAndLearnEntriesInAll) {
  runModules([&] {
    driver->recording = false;
    act([&] {
      for (uint32_t n = 0; n < 16000; ++n) ASSERT_TRUE(l2am().learnUcMacAddress(10, mac_n(n), kPortA.ifIndex, 0, 2));
      for (uint32_t n = 16000; n < 16384; ++n)
        ASSERT_NE(l2am().m_lrnMacTable.add(SvcMod_L2AM_NP::macKey(10, mac_n(n)), 1), nullptr);
      EXPECT_FALSE(l2am().learnUcMacAddress(10, mac_n(20000), kPortA.ifIndex, 0, 2));
      EXPECT_EQ(uc(10, mac_n(20000)), nullptr);
    });
    EXPECT_EQ(ringCount("ignoring learn since we've maxed out our total mac addresses (16384)"), 1);
    EXPECT_EQ(entries(HalL2AmAddrReq::kUcAdd, {{mac_n(20001), 11, kPortA.ifIndex, 1}}), 1);
    EXPECT_EQ(ringCount("UC MAC Learn failed"), 1);
    act([&] { EXPECT_EQ(l2am().m_ucMacTable.objectCount, 16000u); });
  });
}

TEST_F(SvcL2am, LearnEventsTheModuleCannotTakeAreIgnored) {
  runModules([&] {
    const struct {
      uint16_t vlanId;
      hal_mac_addr_s mac;
      const char* line;
    } cases[] = {{4095, kHost, "invalid vlanId: 4095"},
                 {0xFFFF, kHost, "invalid vlanId: 65535"},
                 {10, hal_mac_addr_s{}, "ignoring zero MAC address learn in vlan 10"},
                 {10, hal_mac_addr_s{{0x01, 0, 0x5E, 0, 0, 1}}, "not learning multicast address"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      learn(c.vlanId, c.mac, kPortA.ifIndex);
      EXPECT_EQ(ringCount(c.line), 1);
    }
    act([&] {
      EXPECT_EQ(l2am().m_ucMacTable.objectCount, 0u);
      // Short or unknown upcalls change nothing.
      uint8_t bytes[12] = {};
      npdd::np_upcall_s u;
      u.data = bytes;
      u.bytes = 10;
      l2am().ams_upcall(u);
      u.type = 99;
      l2am().ams_upcall(u);
      u.type = 1;
      u.count = 1;
      u.bytes = 12;
      ose::put16(bytes, 8, 77);
      l2am().ams_upcall(u);
      u.type = 2;
      l2am().msg_upcall(u);
    });
    EXPECT_EQ(ringCount("unsol msg of 10 bytes dropped"), 1);
    EXPECT_EQ(ringCount("unexpected ams upcall 99"), 1);
    EXPECT_EQ(ringCount("ams completion for unknown entry, vlan 77;"), 1);
    EXPECT_EQ(ringCount("unexpected msg upcall 2"), 1);
  });
}

// ---------------------------------------------------------------------------
// Requests

TEST_F(L2Requests, EntryListsStopAtTheFirstBadEntryAndKeepTheEarlierOnes) {
  runModules([&] {
    EXPECT_EQ(entries(HalL2AmAddrReq::kUcAdd, {{kHost, 4095, kPortA.ifIndex, 1}}), 1);
    EXPECT_EQ(ringCount("invalid vlanId: 4095"), 1);
    EXPECT_EQ(entries(HalL2AmAddrReq::kUcAdd, {{kHost, 4094, kPortA.ifIndex, 1}}), 0);
    EXPECT_EQ(entries(HalL2AmAddrReq::kUcAdd, {{kOther, 5, kPortA.ifIndex, 1},
                                               {mac_n(1), 5000, kPortA.ifIndex, 1},
                                               {mac_n(2), 5, kPortA.ifIndex, 1}}),
              1);
    act([&] {
      EXPECT_NE(uc(5, kOther), nullptr);
      EXPECT_EQ(uc(5, mac_n(2)), nullptr);
      EXPECT_EQ(l2am().m_ucMacTable.objectCount, 2u);
    });
    for (ose::SIGSELECT number : {HalL2AmAddrReq::kUcAdd, HalL2AmAddrReq::kUcRm, HalL2AmAddrReq::kMcAdd,
                                  HalL2AmAddrReq::kMcRm, HalL2AmAddrReq::kLrnAdd, HalL2AmAddrReq::kLrnRm}) {
      SCOPED_TRACE(number);
      EXPECT_EQ(entries(number, {}), 1) << "no entries";
      // A count beyond the signal is refused before any entry is read.
      ose::SIGNAL* reply = request(number, HalL2AmAddrReq::size(1), [&](ose::SIGNAL* sig) {
        ose::put16(sig, HalL2AmAddrReq::kCount, 2);
        ose::put32(sig, HalL2AmAddrReq::kEntries + E::kVlanId, 5);
      });
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1);
      EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), INVALID_ARG);
      ose::free_buf(&reply);
    }
    EXPECT_EQ(ringCount("numEntries == 0"), 6);
    EXPECT_EQ(ringCount("numEntries 2 beyond the request's 72 bytes"), 6);
  });
}

TEST_F(L2Requests, LearnTableAndMulticastEntries) {
  runModules([&] {
    // Learn-table types: learned, static, static and permanent.
    EXPECT_EQ(entries(HalL2AmAddrReq::kLrnAdd, {{mac_n(0), 5, 0, 0}, {mac_n(1), 5, 0, 1}, {mac_n(2), 5, 0, 7}}), 0);
    act([&] {
      EXPECT_EQ(lrn(5, mac_n(0))->flags, Mac::kUnicast | Mac::kLearning);
      EXPECT_EQ(lrn(5, mac_n(1))->flags, Mac::kUnicast | Mac::kLearning | Mac::kStatic);
      EXPECT_EQ(lrn(5, mac_n(2))->flags, Mac::kUnicast | Mac::kLearning | Mac::kStatic | Mac::kPermanent);
    });
    EXPECT_EQ(entries(HalL2AmAddrReq::kLrnRm, {{mac_n(0), 5, 0, 0}, {mac_n(9), 5, 0, 0}}), 0) << "a miss goes on";
    EXPECT_EQ(ringCount("entry not found in L2 learn table??"), 1);
    // Multicast: added with its MID, found by key, first and next; a miss
    // removed succeeds.
    EXPECT_EQ(entries(HalL2AmAddrReq::kMcAdd, {{mac_n(3), 5, 0x01230000, 0}, {mac_n(4), 6, 0x00450000, 0}}), 0);
    settle();
    EXPECT_EQ(driver->callsOf(NpddCall::ams_add_mcMACEntry).size(), 2u);
    ose::SIGNAL* reply = query(HalL2AmQueryReq::kMc, 1, 0, 0, {});
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get8(reply, HalL2AmQueryReq::kEntry + 4), 3) << "mac_n(3)";
    EXPECT_EQ(ose::get32(reply, HalL2AmQueryReq::kEntry + E::kVlanId), 5u);
    EXPECT_EQ(ose::get16(reply, HalL2AmQueryReq::kEntry + E::kIfIndex), 0x123);
    ose::free_buf(&reply);
    reply = query(HalL2AmQueryReq::kMc, 0, 1, 5, mac_n(3));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get16(reply, HalL2AmQueryReq::kEntry + E::kIfIndex), 0x45);
    ose::free_buf(&reply);
    EXPECT_EQ(status(HalL2AmQueryReq::kMc, HalL2AmQueryReq::kSize,
                     [&](ose::SIGNAL* sig) { ose::put32(sig, HalL2AmQueryReq::kEntry + E::kVlanId, 4095); }),
              1);
    EXPECT_EQ(ringCount("handleL2AmMcQueryReqSig - invalid vlanId: 4095"), 1);
    EXPECT_EQ(entries(HalL2AmAddrReq::kMcRm, {{mac_n(8), 5, 0, 0}, {mac_n(3), 5, 0, 0}}), 0);
    EXPECT_EQ(entries(HalL2AmAddrReq::kMcAdd, {{mac_n(3), 4095, 0, 0}}), 1);
    EXPECT_EQ(entries(HalL2AmAddrReq::kMcRm, {{mac_n(3), 4095, 0, 0}}), 1);
    settle();
    act([&] { EXPECT_EQ(l2am().m_mcMacTable.objectCount, 1u); });
  });
}

TEST_F(L2Requests, TheUnicastQueryWalksTheTableInKeyOrder) {
  runModules([&] {
    EXPECT_EQ(entries(HalL2AmAddrReq::kUcAdd, {{mac_n(2), 7, kPortB.ifIndex, 1}}), 0);
    learn(5, mac_n(1), kPortA.ifIndex);
    const struct {
      uint8_t first, next;
      uint32_t vlanId;
      hal_mac_addr_s mac;
      int status;
      uint32_t foundVlan, ifIndex, type;
    } cases[] = {{1, 0, 0, {}, 0, 5, kPortA.ifIndex, E::kLearned},
                 {0, 1, 5, mac_n(1), 0, 7, kPortB.ifIndex, E::kStaticEntry},
                 {0, 1, 6, {}, 0, 7, kPortB.ifIndex, E::kStaticEntry},
                 {0, 1, 7, mac_n(2), 1, 0, 0, 0},
                 {0, 0, 7, mac_n(2), 0, 7, kPortB.ifIndex, E::kStaticEntry},
                 {0, 0, 7, mac_n(3), 1, 0, 0, 0}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.vlanId);
      ose::SIGNAL* reply = query(HalL2AmQueryReq::kUc, c.first, c.next, c.vlanId, c.mac);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), c.status);
      if (c.status == 0) {
        EXPECT_EQ(ose::get32(reply, HalL2AmQueryReq::kEntry + E::kVlanId), c.foundVlan);
        EXPECT_EQ(ose::get32(reply, HalL2AmQueryReq::kEntry + E::kIfIndex), c.ifIndex);
        EXPECT_EQ(ose::get32(reply, HalL2AmQueryReq::kEntryType), c.type);
      }
      ose::free_buf(&reply);
    }
  });
}

TEST_F(L2Requests, APurgeTakesTheLearnedEntriesAndParksTheirArpEntries) {
  runWithArps([&] {
    // Each NP answers a walk as the message service does: a tree-search
    // response that ran to its end.
    FakeNpdd::Answer walked = FakeNpdd::Answer{}.after(100);
    walked.build = [](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& upcall) { upcall.data = {0x55, 24}; };
    driver->answer(NpddCall::msg_send_to_ts, walked);
    learn(10, kHost, kPortA.ifIndex);
    learn(10, kOther, kPortC.ifIndex);
    learn(11, mac_n(1), kPortA.ifIndex);
    EXPECT_EQ(entries(HalL2AmAddrReq::kUcAdd, {{mac_n(2), 10, kPortA.ifIndex, 1}}), 0);
    SvcMod_VIPR_Arp_Entry* arp = nullptr;
    act([&] {
      EXPECT_TRUE(l2am().addPortMacAddress(10, mac_n(3)));
      arp = arps->add(&modules->agent, 0x0A000001, kHost);
      l2am().bindArpToMac(arp, 10, kHost);
    });
    settle();
    driver->calls.clear();
    // A port purge: the walks go to the port's own NP only, and only its
    // learned entries go.
    EXPECT_EQ(purge(10, kPortA.ifIndex), 0);
    act([&] {
      EXPECT_EQ(uc(10, kHost), nullptr);
      EXPECT_NE(uc(10, kOther), nullptr) << "on another port";
      EXPECT_NE(uc(11, mac_n(1)), nullptr) << "of another VLAN";
      EXPECT_EQ(l2am().waitingArps(10, kHost), std::vector<SvcMod_VIPR_Arp_Entry*>{arp});
      EXPECT_EQ(arp->m_outItfHandle, 0u);
    });
    auto frames = driver->callsOf(NpddCall::msg_send_to_ts);
    ASSERT_EQ(frames.size(), 1u) << "the learn tree's walk waits for the forwarding tree's";
    EXPECT_EQ(frames[0].targets, kNp2) << "port A's NP";
    // The whole VLAN: static and permanent entries stay.
    EXPECT_EQ(purge(10, 0), 0);
    act([&] {
      EXPECT_EQ(uc(10, kOther), nullptr);
      EXPECT_NE(uc(10, mac_n(2)), nullptr) << "static";
      EXPECT_NE(uc(10, mac_n(3)), nullptr) << "permanent";
      EXPECT_NE(lrn(10, mac_n(3)), nullptr) << "permanent";
    });
    ose::delay(1000);
    EXPECT_EQ(driver->callsOf(NpddCall::msg_send_to_ts).size(), 4u) << "two walks for each purge";
    act([&] { EXPECT_EQ(l2am().m_tmsRabiTable.find(key(0), 0)->queued(), 0u) << "each answer sent the next"; });
    const struct {
      uint32_t ifIndex;
      const char* line;
    } refused[] = {{0x80000077, "invalid port if: 0x80000077"},
                   {kLag, "invalid lag if: 0x60000001"},
                   {0x50000001, "unrecognized interface type: 5 "}};
    for (const auto& c : refused) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(purge(10, c.ifIndex), 1);
      EXPECT_EQ(ringCount(c.line), 1);
    }
    EXPECT_EQ(purge(4095, 0), 1) << "beyond the walk's VLAN field";
    act([&] { EXPECT_NE(uc(10, mac_n(2)), nullptr); });
  });
}

}  // namespace
}  // namespace hal::test
