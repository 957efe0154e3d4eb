// The IP routing module's ARP misses: a host of a VLAN subnet whose ARP
// entry the realm holds gets its host route, its packet forwarded in
// software or flooded on the VLAN; every other miss reaches the IP layer
// with the next hop and interface to resolve, or is dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hal/agent/anvil_np.h"
#include "hw/np4gs3/np_ipps.h"
#include "hw/np4gs3/np_ports.h"
#include "hw/testing/free_port.h"
#include "ose/bytes.h"
#include "vipr_pdu_fixture.h"

namespace hal::test {
namespace {

// The low 12 bits of an IP interface's handle are the interface ID the packets carry: 0xABC in the
// redirection data of port 1, 0x010 in a packet forwarded to the VLAN. The VLAN's interface index
// ends in 0x10 but its VLAN ID is 10, set apart from it in buildRealm().
constexpr uint32_t kVlan = 0x50000010, kVlanIpIf = 0x40030010, kPortIpIf = 0x40030ABC;
constexpr uint32_t kLag = 0x60000001, kLagIpIf = 0x40030601;
constexpr uint32_t kSubnet = ip(10, 6, 0, 0), kHost = ip(10, 6, 1, 2), kSrc = ip(10, 1, 1, 2);
// The component tells an ingress miss (3) from an egress one (19). The reason is 5 for a plain
// miss and 12 for one whose packet must not be forwarded.
constexpr uint8_t kComponentIn = 3, kComponentOut = 19, kMiss = 5, kMissNoForward = 12;
// The last byte of the host's MAC, 0x11, is the value arpAdd() is given for its entry.
const Bytes kHostMac{0x02, 0, 0, 0, 0, 0x11}, kRouterMac1{0x0A, 0, 0, 0, 2, 1};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A packet long enough that no copy of it is padded.
Bytes packetTo(uint32_t destination) { return ipv4(kSrc, destination, 17, Bytes(40, 0x5A)); }

// Type 2 data of realm 3 naming the next hop.
np_redirection_data_s withNextHop(uint32_t nextHop) {
  np_redirection_data_s d = unicastData(3, 0);
  // An egress miss takes its next hop from here. Data made by toCpData() names none, and such a
  // miss is dropped.
  ose::put32(d.bytes, np_redirection_data_s::kNextHop, nextHop);
  return d;
}

// Each test hands in a packet with upcall() and then looks at every way out: the route table, the
// frames sent or flooded through the driver, signal 3328 to the IP layer, and the realm's credit,
// which a packet passed up lowers by one.
class ArpMiss : public PduTest {
 protected:
  // Realm 3 (subscriber 4, the test process its IP layer) with IP
  // interfaces on port 1 and on VLAN 10, whose forwarding members are
  // ports 1 (router MAC 0A:00:00:00:02:01) and 3 (none given); the VLAN's
  // subnet 10.6.0.0/16 and, unless told, the host's ARP entry on it.
  void buildRealm(bool hostEntry = true) {
    recordTransmits();
    // The 120 is the credit the tests count down from.
    ASSERT_EQ(realmAdd(3, 4, 120, 1), kOk);
    ASSERT_EQ(ifAdd(3, kPort1, kPortIpIf), kOk);
    // The VLAN is written straight into the module's tables instead of being requested by signals,
    // and it is there before the IP interface and the route that name it.
    act([&] {
      SvcMod_ASO_Vlan_Object* vlan = module->agent.vlan.vlanTable.add(key(kVlan));
      ASSERT_NE(vlan, nullptr);
      module->agent.vlan.vlanTable.setVlanId(*vlan, 10);
      // The pair {2, 1} is port 1 and {3, 5} is port 3, which is why flooded copies are expected
      // at kHandle1 and then kHandle3.
      for (const auto& [tb, tp] : {std::pair{2, 1}, std::pair{3, 5}}) {
        vlan->setMember(uint16_t(tb), uint32_t(tp), 1);
        vlan->setForwarding(uint16_t(tb), uint32_t(tp), 1);
      }
      // Port 3 is left without a router MAC on purpose; its flooded copy has to show a source
      // address of zeros.
      std::memcpy(module->agent.eth.ifIndexTableGet(kPort1)->routerMac.addr, kRouterMac1.data(), 6);
    });
    ifAdd(3, kVlan, kVlanIpIf);
    ASSERT_EQ(routesAdd(3, {{kSubnet, 16, 0, kVlan}}), kOk);
    if (hostEntry) {
      ASSERT_EQ(arpAdd(3, kHost, kVlan, 0x11), kOk);
    }
    // The calls made by the setup itself are let finish and then forgotten, so that a test counts
    // only what its own packets cause.
    settle();
    driver->calls.clear();
  }
  // A nonzero handle makes the entry resolved; with 0 the host's port is unknown and its packet is
  // flooded. The entry must exist, so this needs buildRealm() with the host's entry.
  void resolveHost(uint32_t itfHandle) {
    act([&] { realm(3)->findArpEntry(kHost, kVlan)->m_outItfHandle = itfHandle; });
  }
  bool hostRouted() {
    for (const std::string& r : routeTable(3))
      if (r.rfind("10.6.1.2/32 ", 0) == 0) return true;
    return false;
  }
  // The frames the VLAN module handed the driver: {handle, frame}.
  std::vector<std::pair<uint32_t, Bytes>> flooded() {
    std::vector<std::pair<uint32_t, Bytes>> copies;
    for (const auto& c : driver->callsOf(NpddCall::ts_sndData_raw_itf)) {
      // Checked on every copy here, so the tests need to compare just the handle and the frame.
      EXPECT_EQ(c.records[7], 3) << "the realm";
      EXPECT_EQ(c.records[8], 4) << "the realm's subscriber";
      copies.push_back({ose::get32(c.records.data(), 0), c.data});
    }
    return copies;
  }
};

// The host route is made in each case. What happens to the packet depends on the reason and the
// entry: no forwarding sends nothing, a resolved entry sends it once to its handle, an unresolved
// one floods it to both members.
TEST_F(ArpMiss, AVlanHostWithAKnownEntryGetsItsRouteAndItsPacketIsFinishedHere) {
  const Bytes packet = packetTo(kHost);
  // The VLAN tag with ID 10, followed by the EtherType of IPv4.
  const Bytes tagged = {0x81, 0x00, 0x00, 0x0A, 0x08, 0x00};
  const struct {
    const char* name;
    uint8_t reason;
    uint32_t resolvedTo;  // 0: the entry is unresolved
    uint8_t headerType;   // 0: a MAC header came with the packet
    size_t sent, floodCopies;
  } cases[] = {
      {"no forwarding, resolved", kMissNoForward, kHandle2, 1, 0, 0},
      {"no forwarding, unresolved", kMissNoForward, 0, 1, 0, 0},
      {"resolved: forwarded once", kMiss, kHandle2, 1, 1, 0},
      {"unresolved: flooded", kMiss, 0, 1, 0, 2},
      {"unresolved, its MAC header replaced", kMiss, 0, 0, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runVipr([&] {
      // Each case builds its own realm, as a host route left by the case before would satisfy
      // hostRouted() without any work done.
      buildRealm();
      if (c.resolvedTo) resolveHost(c.resolvedTo);
      // With header type 0 the packet comes behind a 14-byte MAC header, and the redirection data
      // gives that length. The copies must carry the new header in its place and not in front of
      // it.
      const Bytes arrived = c.headerType == 0 ? cat({macHeader(Bytes(6, 0x44), 0x0800), packet}) : packet;
      upcall(kPort1, arrived, c.headerType, kComponentIn, c.reason,
             c.headerType == 0 ? unicastData(3, 14) : toCpData(3, 0xABC, 0));
      EXPECT_TRUE(hostRouted());
      EXPECT_EQ(takeSignal(3328), nullptr) << "nothing for the IP layer";
      // Credit pays for packets passed up to the IP layer, and a packet finished here costs none.
      EXPECT_EQ(credit(3), 120u);
      const std::vector<Transmitted> sent = transmitted();
      ASSERT_EQ(sent.size(), c.sent);
      if (c.sent) {
        EXPECT_EQ(sent[0].via, "prot_itf");
        EXPECT_EQ(sent[0].handle, kHandle2);
        // The host is on a directly attached subnet, so the next hop is its own address and not a
        // gateway.
        EXPECT_EQ(sent[0].nextHop, kHost);
        // The low 12 bits of kVlanIpIf: the packet leaves by the VLAN's interface, not by the one
        // it came in on.
        EXPECT_EQ(sent[0].ifId, 0x010);
        EXPECT_EQ(sent[0].realm, 3);
        EXPECT_EQ(sent[0].subscriber, 4);
        EXPECT_EQ(sent[0].frame, packet);
      }
      const auto copies = flooded();
      // Stops here on a wrong count, which also keeps the index into the two sources below in
      // range.
      ASSERT_EQ(copies.size(), c.floodCopies);
      // Each copy to the host's MAC from its port's router MAC (none: zero).
      const Bytes sources[] = {kRouterMac1, Bytes(6, 0)};
      for (size_t i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(copies[i].first, i == 0 ? kHandle1 : kHandle3);
        EXPECT_EQ(copies[i].second, cat({kHostMac, sources[i], tagged, packet}));
      }
    });
  }
}

TEST_F(ArpMiss, OtherIngressMissesTellTheIpLayerTheNextHopAndInterfaceOfTheirBestRoute) {
  const struct {
    const char* name;
    uint32_t destination;
    uint8_t reason;
    uint32_t nextHop, dstIf;
    const char* trace;
  } cases[] = {
      {"routed", ip(10, 9, 1, 1), kMiss, ip(10, 0, 0, 1), kPortIpIf,
       "Generating ARP MISS for 10.0.0.1 on if 0x80000001 (vipr if 0x40030ABC)"},
      {"routed, no forwarding", ip(10, 9, 1, 2), kMissNoForward, ip(10, 0, 0, 1), kPortIpIf,
       "Generating ARP MISS for 10.0.0.1 on if 0x80000001"},
      {"a port's subnet", ip(10, 8, 1, 1), kMiss, 0, 0, "Ingress ARP_MISS, no DASVI route but best route is DAS???"},
      {"no route", ip(172, 16, 0, 1), kMiss, ip(172, 16, 0, 1), 0, "Ingress ARP_MISS, no matching route???"},
      {"a VLAN host without an entry", ip(10, 6, 7, 7), kMiss, ip(10, 6, 7, 7), kVlanIpIf,
       "no ARP entry for DASVI ARP miss host: 10.6.7.7"},
  };
  runVipr([&] {
    buildRealm(false);
    // The 10.9 route has a next hop; the 10.8 one has none and so makes its addresses direct
    // neighbours on port 1.
    ASSERT_EQ(routesAdd(3, {{ip(10, 9, 0, 0), 16, ip(10, 0, 0, 1), kPort1}, {ip(10, 8, 0, 0), 16, 0, kPort1}}), kOk);
    uint32_t spent = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The ring keeps the lines of earlier cases, and the second case's text is also the
      // beginning of the first case's line, so the growth is checked and not the total.
      const int before = ringCount(c.trace);
      upcall(kPort1, packetTo(c.destination), 1, kComponentIn, c.reason, toCpData(3, 0xABC, 0));
      ose::SIGNAL* up = takeSignal(3328);
      ASSERT_NE(up, nullptr);
      ++spent;
      // The two reasons are renumbered for the IP layer: 5 stays 5, and 12 becomes 6.
      EXPECT_EQ(ose::get32(up, 20), c.reason == kMiss ? 5u : 6u);
      EXPECT_EQ(ose::get32(up, 12), c.nextHop);
      EXPECT_EQ(ose::get32(up, 8), c.dstIf);
      EXPECT_EQ(read_sent_up(up).packet, packetTo(c.destination));
      EXPECT_EQ(ringCount(c.trace), before + 1);
      ose::free_buf(&up);
    }
    // Five cases passed up, one credit each, leave 115.
    EXPECT_EQ(credit(3), 120u - spent);
    EXPECT_FALSE(hostRouted());
    // A packet too short to name its destination is dropped.
    upcall(kPort1, Bytes(12, 0x45), 1, kComponentIn, kMiss, toCpData(3, 0xABC, 0));
    // An IPv4 destination lies in bytes 16 to 19, which a 12-byte packet does not have.
    EXPECT_EQ(takeSignal(3328), nullptr);
    EXPECT_EQ(ringCount("ARP miss of a 12-byte packet, which holds no IPv4 header, dropped"), 1);
    // Still 115: the dropped packet is not charged.
    EXPECT_EQ(credit(3), 120u - spent);
  });
}

// The interface comes from the port of arrival and the next hop from the redirection data; no
// route is looked up. For a LAG member the port is first exchanged for its LAG, found by trunk ID.
TEST_F(ArpMiss, AnEgressMissIsReportedOnItsArrivalsInterfaceOrDropped) {
  const struct {
    const char* name;
    uint32_t arrival;
    np_redirection_data_s data;
    uint32_t dstIf;     // 0: dropped
    const char* trace;  // null: none
  } cases[] = {
      {"a port", kPort1, withNextHop(ip(10, 0, 0, 7)), kPortIpIf, nullptr},
      {"a LAG member", kPort2, withNextHop(ip(10, 0, 0, 7)), kLagIpIf,
       "Converted port ifIndex: 0x80000002 to lagIfIndex: 0x60000001"},
      {"no next hop given", kPort1, toCpData(3, 0xABC, 0), 0,
       "Unable to determine appropriate ARP interface for ARP miss (dropping)"},
      {"no arrival", 0, withNextHop(ip(10, 0, 0, 7)), 0, "Unable to determine"},
      {"a member of a LAG not there", kPort3, withNextHop(ip(10, 0, 0, 7)), 0, "getLagIfIndex fails for trunkID 9???"},
      {"an interface the port module lacks", kVlan, withNextHop(ip(10, 0, 0, 7)), kVlanIpIf,
       "ifIndex: 0x50000010 not found or getPortTrunkId fails"},
  };
  runVipr([&] {
    buildRealm();
    act([&] {
      // Port 2 and the LAG share trunk ID 5, which is the link between them. Port 3 claims trunk
      // 9, which no LAG has, so its misses are dropped.
      SvcMod_ASO_LagInterface_Object* lag = module->agent.lag.interfaces->add(key(kLag), 1);
      lag->trunkId = 5;
      IfIndexTableEntry& member = *module->agent.eth.ifIndexTableGet(kPort2);
      member.trunkFlag = 1;
      member.trunkId = 5;
      IfIndexTableEntry& stray = *module->agent.eth.ifIndexTableGet(kPort3);
      stray.trunkFlag = 1;
      stray.trunkId = 9;
    });
    ASSERT_EQ(ifAdd(3, kLag, kLagIpIf), kOk);
    uint32_t spent = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // One case expects a text that also begins the line logged by the case before it, so a total
      // of 1 would not do.
      const int before = c.trace ? ringCount(c.trace) : 0;
      upcall(c.arrival, packetTo(kHost), 1, kComponentOut, kMiss, c.data);
      ose::SIGNAL* up = takeSignal(3328);
      if (c.trace) {
        EXPECT_EQ(ringCount(c.trace), before + 1);
      }
      if (!c.dstIf) {
        EXPECT_EQ(up, nullptr);
        // There is no signal to read or to free after a drop, and `spent` stays as it is.
        continue;
      }
      ASSERT_NE(up, nullptr);
      ++spent;
      EXPECT_EQ(ose::get32(up, 8), c.dstIf);
      // Taken from the redirection data; the packet itself is addressed to 10.6.1.2.
      EXPECT_EQ(ose::get32(up, 12), ip(10, 0, 0, 7));
      ose::free_buf(&up);
    }
    // Three of the six cases are passed up, which leaves 117.
    EXPECT_EQ(credit(3), 120u - spent) << "a dropped miss costs no credit";
    // The host's ARP entry is present in this test, so an ingress miss for the same packet would
    // have made the route.
    EXPECT_FALSE(hostRouted()) << "egress misses make no route";
  });
}

// The entry's handle 0x7777 is looked up in the driver first. If it turns out to be a trunk, the
// packet goes to the flood port of the LAG with that trunk ID; otherwise the handle is used as it
// is. Each failure loses the packet but leaves the host route in place.
TEST_F(ArpMiss, AHostBehindATrunkIsReachedByItsFloodPortAndAFailedSendLosesOnlyThePacket) {
  const struct {
    const char* name;
    FakeNpdd::Answer interfaceId;
    uint32_t sendRc;
    uint32_t handle;  // 0: nothing sent
    const char* trace;
  } cases[] = {
      {"a trunk",
       [] {
         FakeNpdd::Answer a;
         // The third byte is the trunk ID, 5, that of the LAG added below.
         a.block = {4, 0, 5, 0};
         return a;
       }(),
       0, kHandle3, "np_ts_sndData_prot_itf returned 0x0"},
      {"a trunk no LAG holds",
       [] {
         FakeNpdd::Answer a;
         // Trunk 9 belongs to no LAG, so there is no flood port to send to.
         a.block = {4, 0, 9, 0};
         return a;
       }(),
       0, 0, "Can't get flood port for trunk ID 0x00007777"},
      {"an interface the driver lacks", FakeNpdd::refuse(npdd::NP_RC_BAD_HANDLE), 0, 0,
       "Can't get interface id for ItfHandle 0x00007777"},
      {"the send refused", {}, 9, 0x7777, "np_ts_sndData_prot_itf returned 0x9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runVipr([&] {
      buildRealm();
      // Has to follow buildRealm(), which installs a recorder of its own; this one answers with
      // the case's return code.
      recordTransmits(c.sendRc);
      act([&] {
        SvcMod_ASO_LagInterface_Object* lag = module->agent.lag.interfaces->add(key(kLag), 1);
        lag->trunkId = 5;
        // Port 3 is expected to stand in for the whole trunk, hence kHandle3 in the first case.
        lag->floodPort = kPort3;
      });
      resolveHost(0x7777);
      driver->answer(NpddCall::ims_interfaceid_find, c.interfaceId);
      upcall(kPort1, packetTo(kHost), 1, kComponentIn, kMiss, toCpData(3, 0xABC, 0));
      const std::vector<Transmitted> sent = transmitted();
      // A refused send is recorded as well, so the last case counts one packet although the driver
      // returned 9.
      ASSERT_EQ(sent.size(), c.handle ? 1u : 0u);
      if (c.handle) {
        EXPECT_EQ(sent[0].handle, c.handle);
      }
      EXPECT_EQ(ringCount(c.trace), 1);
      EXPECT_TRUE(hostRouted()) << "the route stays for the next packet";
      EXPECT_EQ(credit(3), 120u);
    });
  }
}

// An agent on the model's NPs, as the IP layer of realm 3 sets it up: an IP
// interface on port 1 and on VLAN 10, whose member port 2 has the host's
// MAC address, the VLAN's subnet and the host's ARP entry.
class ArpMissOnTheModel : public ViprTest {
 protected:
  static constexpr uint32_t kIn = 0x80000001, kOut = 0x80000002;
  const hal_mac_addr_s kInMac{{0x0A, 0, 0, 0, 2, 1}};

  void buildOn(AgentProcess& agent) {
    ASSERT_TRUE(agent.act([](TestAnvil& t) { t.device.NP::devInit(); }));
    // Waits up to 1000 * 10 ms for the four ports to report themselves configured; the requests
    // below act on ports that are up. The assertion after it shows the trace if they did not come.
    for (int i = 0; i < 1000 && ringCount("port Reconfigured after Device Enabled") < 4; ++i) ose::delay(10);
    ASSERT_EQ(ringCount("port Reconfigured after Device Enabled"), 4) << ring();
    agentPid = agent.pid;
    for (const std::pair<uint32_t, uint32_t>& registration : {std::pair{1u, kIn}, std::pair{2u, kOut}}) {
      // Ties the NP's ports 1 and 2 to the interface indexes used in the rest of the setup.
      ASSERT_EQ(answer(HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize,
                       [&](ose::SIGNAL* sig) {
                         ose::put32(sig, HalEthIfRegReq::kPortId, registration.first);
                         ose::put32(sig, HalEthIfRegReq::kIfIndex, registration.second);
                       }),
                kOk);
    }
    // The test's frames are addressed to this MAC, as a host would address its router.
    ASSERT_TRUE(agent.act([&](TestAnvil& t) { t.device.getPort(1)->setRouterMacAddress(kInMac); }));
    ASSERT_EQ(realmAdd(3, 4, 120, 1), kOk);
    ASSERT_EQ(ifAdd(3, kIn, kPortIpIf), kOk);
    ASSERT_EQ(answer(HalVlanAddReq::kNumber, HalVlanAddReq::kSize,
                     [&](ose::SIGNAL* sig) {
                       ose::put8(sig, HalVlanAddReq::kSubscriber, 4);
                       ose::put32(sig, HalVlanAddReq::kRealm, 3);
                       ose::put32(sig, HalVlanAddReq::kVlanIfIndex, kVlan);
                       ose::put32(sig, HalVlanAddReq::kVlanId, 10);
                     }),
              kOk);
    // Port 2 joins untagged, so frames leave it without the 4-byte VLAN tag and are as long as
    // they came in.
    ASSERT_EQ(answer(HalVlanAddIfReq::kNumber, HalVlanAddIfReq::kSize,
                     [&](ose::SIGNAL* sig) {
                       ose::put32(sig, HalVlanAddIfReq::kVlanIfIndex, kVlan);
                       ose::put32(sig, HalVlanAddIfReq::kPortIfIndex, kOut);
                       ose::put8(sig, HalVlanAddIfReq::kUntagged, 1);
                     }),
              kOk);
    ASSERT_EQ(ifAdd(3, kVlan, kVlanIpIf), kOk);
    ASSERT_EQ(routesAdd(3, {{kSubnet, 16, 0, kVlan}}), kOk);
    using E = hal_l2am_mac_entry_s;
    // A static entry places the host's MAC on port 2 in VLAN 10. Together with the ARP entry
    // below, which maps the address to that MAC, it gives the agent the port to send to.
    ASSERT_EQ(answer(HalL2AmAddrReq::kUcAdd, HalL2AmAddrReq::size(1),
                     [&](ose::SIGNAL* sig) {
                       ose::put16(sig, HalL2AmAddrReq::kCount, 1);
                       for (uint32_t b = 0; b < 6; ++b) ose::put8(sig, HalL2AmAddrReq::kEntries + b, kHostMac[b]);
                       ose::put32(sig, HalL2AmAddrReq::kEntries + E::kVlanId, 10);
                       ose::put32(sig, HalL2AmAddrReq::kEntries + E::kIfIndex, kOut);
                       ose::put32(sig, HalL2AmAddrReq::kEntries + E::kStatic, E::kStaticEntry);
                     }),
              kOk);
    ASSERT_EQ(arpAdd(3, kHost, kVlan, 0x11), kOk);
  }
  // Whether `done` holds within 10 s, the agent running meanwhile on the
  // virtual clock, the NPs' interrupts delivered to it as the device server
  // does. The model's ports run on threads of their own, in real time.
  bool until(const std::function<bool()>& done) const {
    // Measured on the real clock, because ose::delay() moves the virtual one and would not limit
    // the wait for the model's threads.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tried before the first delay and again after each step, so one that already
    // holds costs no time.
    for (bool held = done(); !held; held = done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Delivered on each turn, since the agent learns of the NPs' work through these interrupts.
      card->interrupts().deliver();
      ose::delay(1);
    }
    return true;
  }
  // The next frame on `link` within 10 s; empty when none came.
  Bytes nextFrame(hw::FrameLink& link) const {
    Bytes frame(2048);
    ssize_t n = 0;
    // The condition does the receiving itself and leaves the length in `n`, which then trims the
    // 2048-byte buffer to the frame.
    if (!until([&] { return (n = link.receive(frame.data(), frame.size())) > 0; })) return {};
    frame.resize(size_t(n));
    return frame;
  }
  uint64_t forwardedByTheNp() const {
    uint64_t value = 0;
    EXPECT_TRUE(hw::np4gs3::np_ipps_counter(card->model().device(0), 1280, 3, false, &value));
    return value;
  }
};

TEST_F(ArpMissOnTheModel, TheFirstPacketToAVlanHostIsForwardedHereAndTheNextByTheNp) {
  runAgents(
      [&] {
        AgentProcess np2("anvil:255.2", 2);
        buildOn(np2);
        std::string error;
        // The near ends go to the model's ports 1 and 2. The test keeps the far ends, sends on
        // `inFar` as the source host and listens on `outFar` as the destination.
        auto [inNear, inFar] = hw::testing::udp_pair(&error);
        auto [outNear, outFar] = hw::testing::udp_pair(&error);
        ASSERT_TRUE(inFar && outFar) << error;
        std::vector<hw::np4gs3::NpPortLink> links;
        links.push_back({0, 1, std::move(inNear)});
        links.push_back({0, 2, std::move(outNear)});
        hw::np4gs3::NpPorts ports(card->model(), std::move(links));
        hw::np4gs3::NpDevice* np = card->model().device(0);
        const Bytes packet = packetTo(kHost);
        const Bytes frame = cat({Bytes(kInMac.addr, kInMac.addr + 6), {0x02, 0, 0, 0, 0, 0x77, 0x08, 0x00}, packet});
        hw::np4gs3::NpRoute host;
        // Shows that the route is missing beforehand, so that finding it after the miss proves the
        // agent made it.
        ASSERT_FALSE(hw::np4gs3::np_ipps_find_route(np, 3, kHost, 32, &host));

        // The miss: up to the agent, which makes the host route and sends
        // the packet into the NPs once, toward the host.
        ASSERT_TRUE(inFar->send(frame.data(), frame.size()));
        // The ports count a frame sent up after handing it to the agent,
        // whose copy may have left by then.
        ASSERT_TRUE(until([&] { return ports.counters().transmitted == 1 && ports.counters().sentUp == 1; }))
            << "sent up " << ports.counters().sentUp << ", out " << ports.counters().transmitted << "\n"
            << ring();
        ASSERT_TRUE(hw::np4gs3::np_ipps_find_route(np, 3, kHost, 32, &host));
        EXPECT_EQ(host.nextHop, kHost);
        EXPECT_EQ(hw::np4gs3::np_ipps_port_of_handle(np, host.outHandle), 2) << "the host's port";
        // The NP has forwarded nothing by itself yet; the frame on the wire is the agent's copy.
        EXPECT_EQ(forwardedByTheNp(), 0u);
        // Read before the second packet is sent, or the next read would return this copy in its
        // place.
        const Bytes copy = nextFrame(*outFar);
        ASSERT_EQ(copy.size(), frame.size()) << "the agent's copy leaves the host's port";
        EXPECT_EQ(Bytes(copy.begin(), copy.begin() + 6), kHostMac);
        // Byte 8 of the IPv4 header behind the 14-byte MAC header; the hop lowers it by one, in
        // software as in the NP.
        EXPECT_EQ(copy[14 + 8], packet[8] - 1) << "TTL";

        // The next packet: the NP forwards it itself, the agent sees none.
        ASSERT_TRUE(inFar->send(frame.data(), frame.size()));
        const Bytes out = nextFrame(*outFar);
        ASSERT_EQ(out.size(), frame.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), kHostMac);
        EXPECT_EQ(out[14 + 8], packet[8] - 1) << "TTL";
        // Compared from the source address on, since the TTL in byte 8 and the header checksum in
        // bytes 10 and 11 change with the hop.
        EXPECT_EQ(Bytes(out.begin() + 14 + 12, out.end()), Bytes(packet.begin() + 12, packet.end()));
        // The NP's own counter moved to 1 while the agent's two stayed at 1, so the second packet
        // did not take the software path.
        EXPECT_EQ(forwardedByTheNp(), 1u);
        EXPECT_EQ(ports.counters().sentUp, 1u);
        EXPECT_EQ(ports.counters().transmitted, 1u);
        EXPECT_EQ(ose::receive_w_tmo(0, Sel{3328}), nullptr) << "nothing for the IP layer";
        // The agent is stopped while the ports and their links still exist; they are destroyed at
        // the end of this block, before `np2`.
        send_new(AnvilStopSig::kNumber, np2.pid, 4);
        EXPECT_TRUE(endsWithin(np2.pid));
      },
      5, true);
}

}  // namespace
}  // namespace hal::test
