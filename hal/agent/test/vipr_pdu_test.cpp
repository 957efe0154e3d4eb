// The IP routing module's control-plane packet path: the IP layer's packets
// into the NPs, packets the NPs send up, the credits of the upward path and
// the relay between agents.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "hal/agent/anvil.h"
#include "hal/agent/anvil_np.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "strata/layer/lcm.h"
#include "vipr_pdu_fixture.h"

namespace hal::test {
namespace {

// Source and destination of most packets below. With no next hop given, the module looks up kDst,
// so kDst is the `lookup` expected of such a send.
constexpr uint32_t kSrc = ip(10, 1, 1, 2), kDst = ip(10, 2, 2, 9);
// One address of each class. The low bit of the first byte marks a group address, and the receive
// tests expect different flags for each class: 0x90000000 for broadcast, 0x60000000 for group and
// 0x40000000 for unicast.
const Bytes kBroadcast(6, 0xFF), kUnicast{0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}, kGroup{0x01, 0x00, 0x5E, 0, 0, 5};

// Byte i is seed + 7i modulo 256, so pattern(3) is 1, 8, 15. As 7 is odd, no value repeats within
// 256 bytes, and a payload that is shifted, cut or filled with zeros compares unequal.
Bytes pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

// `a` is taken by value, so the caller's header or packet stays as it was and can serve the next
// case.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An echo request whose ICMP message is `bytes` long (at least 4), with a
// correct checksum unless told.
Bytes icmpPacket(size_t bytes, bool good = true) {
  // The writes to m[0] to m[3] below set the minimum of 4 bytes; a shorter message would be
  // written past its end.
  Bytes m = pattern(bytes, 3);
  m[0] = 8;
  m[1] = 0;
  // The checksum covers its own field, so the field must be zero while the sum is formed.
  m[2] = m[3] = 0;
  const uint32_t sum = SvcMod_VIPR_NP::icmp_cksum(m.data(), uint32_t(m.size()));
  // A flipped lowest bit gives a checksum that is wrong for sure while the length stays valid, so
  // such a packet can only fail on its checksum.
  ose::put16(m.data(), 2, uint16_t(good ? sum : sum ^ 1));
  return ipv4(kSrc, kDst, 1, m);
}

class CpSend : public PduTest {};
class CpReceive : public PduTest {};
class PduCredits : public PduTest {};

// A frame with its own MAC header goes out through the raw interface sender. The test covers the
// padding, the lookup of the port's handle and the two ways the lookup fails.
TEST_F(CpSend, AMacFrameToAPortLeavesPaddedAndOnlyWithAKnownInterface) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 5), kOk);
    recordTransmits();
    const Bytes frame = concat(macHeader(kUnicast, 0x0800), pattern(6));
    // The header lies at offset 0 of the data area and the payload at 40, so the module has to
    // join them: 14 + 6 = 20 bytes, which padding to 60 extends by 40 zeros.
    sendPdu({.dstIf = kPort2, .mac = Bytes(frame.begin(), frame.begin() + 14), .payload = pattern(6)});
    std::vector<Transmitted> sent = transmitted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].via, "raw_itf");
    EXPECT_EQ(sent[0].handle, kHandle2);
    EXPECT_EQ(sent[0].frame, concat(frame, Bytes(40, 0))) << "60 bytes, zero padded";

    // An interface of port 0x80020000's layer names the port.
    act([&] {
      // Port 2's entry is copied under the layer's index, so whatever resolves through 0x80020000
      // gets port 2's handle.
      IfIndexTableEntry entry = *vipr().npAgent->eth.ifIndexTableGet(kPort2);
      *vipr().npAgent->eth.ifIndexTableAdd(0x80020000) = entry;
    });
    // 0x80022001 itself is not entered in the table. It shares its upper 16 bits with 0x80020000
    // and is found through that entry.
    sendPdu({.dstIf = 0x80022001, .mac = Bytes(frame.begin(), frame.begin() + 14), .payload = pattern(6)});
    // The recorders were not installed anew, so the list still holds the first frame and the new
    // one is at index 1.
    sent = transmitted();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].handle, kHandle2);

    // A frame with a MAC header needs an interface to leave by, as the NP's routing is used for
    // bare packets only. Interface 0 and a port without an entry are both dropped with a trace.
    sendPdu({.dstIf = 0, .mac = macHeader(kUnicast, 0x0800), .payload = pattern(30)});
    sendPdu({.dstIf = 0x80000009, .mac = macHeader(kUnicast, 0x0800), .payload = pattern(30)});
    EXPECT_EQ(transmitted().size(), 2u);
    EXPECT_EQ(ringCount("L2 PDU without intf NOT SUPPORTED!!!"), 1);
    EXPECT_EQ(ringCount("invalid Eth ifIndex: 0x80000009"), 1);
    // Two frames sent and two dropped make 4, so a signal is counted whether or not its
    // destination can be resolved.
    uint64_t counted = 0;
    act([&] { counted = realm(3)->m_counters.viprHalPdus; });
    EXPECT_EQ(counted, 4u) << "every packet signal of an added realm";
  });
}

// Without a MAC header the NP does the forwarding. With no interface the module passes an address
// to look up ("prot"); with a port it passes the port's handle and the next hop ("prot_itf").
TEST_F(CpSend, ABarePacketIsRoutedByTheNpOrSentOutOfItsPort) {
  const struct {
    const char* name;
    uint32_t dstIf, nextHop;
    const char* via;
    // `lookup` is compared for "prot" sends and `routeNextHop` for the others; the column that
    // does not apply holds 0 and is not checked.
    uint32_t handle, lookup, routeNextHop;
    // With no destination interface the id comes from the low 12 bits of the source interface,
    // 0x0B000345 giving 0x345. With a port it is the port's own, 0x001, although srcIf is the same
    // in all cases.
    uint16_t ifId;
  } cases[] = {
      {"no interface, no next hop: its destination", 0, 0, "prot", 0, kDst, 0, 0x345},
      {"no interface: its next hop", 0, ip(10, 2, 2, 1), "prot", 0, ip(10, 2, 2, 1), 0, 0x345},
      {"a port", kPort1, ip(10, 2, 2, 1), "prot_itf", kHandle1, 0, ip(10, 2, 2, 1), 0x001},
  };
  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 5), kOk);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Installing the recorders again empties the list, which is why each case expects exactly
      // one send.
      recordTransmits();
      // 20 bytes of header and 10 of body make 30, so 20 zeros are needed to reach the 50 byte
      // minimum of a packet without MAC header.
      const Bytes packet = ipv4(kSrc, kDst, 17, pattern(10));
      sendPdu({.dstIf = c.dstIf, .nextHop = c.nextHop, .srcIf = 0x0B000345, .payload = packet});
      const std::vector<Transmitted> sent = transmitted();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].via, c.via);
      EXPECT_EQ(sent[0].frame, concat(packet, Bytes(20, 0))) << "50 bytes at least, zero padded";
      EXPECT_EQ(sent[0].handle, c.handle);
      EXPECT_EQ(sent[0].ifId, c.ifId);
      EXPECT_EQ(sent[0].realm, 3);
      EXPECT_EQ(sent[0].subscriber, 5);
      if (sent[0].via == std::string("prot")) {
        EXPECT_EQ(sent[0].lookup, c.lookup);
        EXPECT_EQ(sent[0].source, kSrc);
      } else {
        EXPECT_EQ(sent[0].nextHop, c.routeNextHop);
      }
    }
    // The recorder notes the packet before its answer matters, so a refused send still shows up as
    // one entry.
    recordTransmits(0x21);
    sendPdu({.payload = ipv4(kSrc, kDst, 17, pattern(10))});
    EXPECT_EQ(transmitted().size(), 1u);
    EXPECT_EQ(ringCount("np_ts_SndData_prot returned 0x21"), 1) << "a refused send is traced, its buffer returned";
  });
}

// The check only chooses the trace line; a message that fails it is sent all the same. Seven bytes
// fail in spite of a correct checksum because an ICMP header alone takes 8, and 9 bytes cover the
// odd length.
TEST_F(CpSend, IcmpMessagesAreCheckedAndSentEitherWay) {
  const struct {
    Bytes packet;
    bool good;
  } cases[] = {
      {icmpPacket(7), false},
      {icmpPacket(8), true},
      {icmpPacket(9), true},
      {icmpPacket(64, false), false},
  };
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    // Installed once before the loop, so the count afterwards covers all four packets: two good
    // and two bad.
    recordTransmits();
    int good = 0;
    for (const auto& c : cases) {
      sendPdu({.payload = c.packet});
      good += c.good;
    }
    EXPECT_EQ(transmitted().size(), std::size(cases));
    EXPECT_EQ(ringCount("ICMP message checksum/len is good"), good);
    EXPECT_EQ(ringCount("ICMP message checksum/len is bad"), int(std::size(cases)) - good);
  });
}

// icmpPacket builds its checksums with the module's own function, so only fixed values like these
// can show that the function itself computes the right sum.
TEST_F(CpSend, TheChecksumCountsAnOddLastByteHigh) {
  const Bytes odd{0x12, 0x34, 0x56};
  // The last byte 0x56 counts as the word 0x5600: 0x1234 + 0x5600 = 0x6834, whose complement is
  // 0x97CB.
  EXPECT_EQ(SvcMod_VIPR_NP::icmp_cksum(odd.data(), 3), uint32_t(~(0x1234 + 0x5600) & 0xFFFF));
  const Bytes carries{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02};
  // 0xFFFF + 0xFFFF + 0x0002 = 0x20000. Adding the carry 2 to the low half 0 gives 2, and its
  // complement is 0xFFFD.
  EXPECT_EQ(SvcMod_VIPR_NP::icmp_cksum(carries.data(), 6), 0xFFFDu) << "carries folded";
}

// A destination that is an IP interface of another realm is delivered up to that realm's IP layer,
// using up that realm's credit, and no sender of the NP is called.
TEST_F(CpSend, AFrameToAnotherRealmsIpLayerArrivesThereAndNeverAtTheNp) {
  constexpr uint32_t kRealm7If = 0x40070123;
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    // Realm 7 starts with a credit of 120 and is added with supervision, so its packets up arrive
    // at the test process. The check for 118 at the end relies on this number.
    ASSERT_EQ(realmAdd(7, 0, 120, 1), kOk);
    ASSERT_EQ(ifAdd(7, kPort1, kRealm7If), kOk);
    recordTransmits();
    const Bytes packet = ipv4(kSrc, kDst, 17, pattern(12));
    const Bytes mac = macHeader(kUnicast, 0x0800);
    // The frame is 14 + 32 = 46 bytes, yet it arrives without padding: header and packet are
    // compared at their exact lengths.
    sendPdu({.dstIf = kRealm7If, .mac = mac, .payload = packet});
    ose::SIGNAL* up = takeSignal(3328);
    ASSERT_NE(up, nullptr);
    EXPECT_TRUE(strata::PduSig::wellFormed(up)) << "the IP layer takes it as its own";
    const SentUp u = read_sent_up(up);
    EXPECT_EQ(u.realm, 7);
    EXPECT_EQ(u.realm2, 7);
    EXPECT_EQ(u.dstIf, kRealm7If) << "its interface context";
    EXPECT_EQ(u.srcSpecific, 11u);
    EXPECT_EQ(u.flags, 0x40000000u);
    EXPECT_EQ(u.mac, mac);
    EXPECT_EQ(u.packet, packet);
    EXPECT_EQ(u.guard, 0xEEEEEEEEu);
    // A signal taken belongs to the test, which has to free it once its fields have been read.
    ose::free_buf(&up);

    // Without a MAC header the packet does pass through the padded buffer: 32 bytes grow to 50,
    // hence the 18 zeros expected.
    sendPdu({.dstIf = kRealm7If, .payload = packet});
    up = takeSignal(3328);
    ASSERT_NE(up, nullptr);
    const SentUp bare = read_sent_up(up);
    EXPECT_EQ(bare.l2HdrLen, 0);
    EXPECT_EQ(bare.packet, concat(packet, Bytes(18, 0))) << "the transmit buffer's 50 bytes";
    EXPECT_EQ(bare.srcSpecific, 11u);
    ose::free_buf(&up);
    EXPECT_TRUE(transmitted().empty());
    EXPECT_EQ(credit(7), 118u);
  });
}

constexpr uint32_t kLag = 0x60000001, kVlan = 0x50000005;
// 77 is 0x4D, the value in the tag bytes and in the traced tag 0x8100004D below.
constexpr uint16_t kVlanId = 77;
constexpr uint32_t kVlanMid = 0x55;

// In the module's process: a LAG whose flood port is port 2, and a VLAN of
// id 77 flooded through MID 0x55 (records only, on no NP).
void addLagAndVlan(SvcMod_VIPR_NP& module) {
  // A failed ASSERT ends only this function, not the test that called it, so a caller would go on
  // with the records half built.
  SvcMod_ASO_LagInterface_Object* lag = module.npAgent->lag.interfaces->add(key(kLag), 1);
  ASSERT_NE(lag, nullptr);
  lag->floodPort = kPort2;
  SvcMod_ASO_Vlan_Object* vlan = module.npAgent->vlan.vlanTable.add(key(kVlan));
  ASSERT_NE(vlan, nullptr);
  module.npAgent->vlan.vlanTable.setVlanId(*vlan, kVlanId);
  // The multicast receive test sends this MID in its redirection data, and the module gets from it
  // to kVlan.
  module.npAgent->vlan.vlanTable.setFloodMids(*vlan, kVlanMid, 0);
}

// A VLAN member over a LAG names the LAG by its uplink, an interface of the
// LAG's layer 0x60010000.
constexpr uint32_t kLagLayer = 0x60010000;

// A LAG is replaced by its flood port and then treated like that port. A VLAN frame goes to the
// raw sender with no handle, carrying a tag with the VLAN's id.
TEST_F(CpSend, FramesToALagLeaveByItsFloodPortAndToAVlanTaggedOnce) {
  const Bytes payload = pattern(6);
  const Bytes tag{0x81, 0x00, 0x00, kVlanId};
  Bytes inner = macHeader(kUnicast, 0x8100);
  // The header now has 18 bytes: tag 0x8100 with id 0x004D, then type 0x0800. It is expected to
  // leave unchanged, 18 + 6 = 24 bytes padded to 64.
  inner.insert(inner.end(), {0x00, 0x4D, 0x08, 0x00});  // already tagged
  Bytes lengthAfterTag = macHeader(kUnicast, 0x8100);
  // 0x05DC is 1500, which Ethernet reads as a length and not as a type. Here the module does
  // insert its tag, giving 22 + 6 = 28 bytes before padding.
  lengthAfterTag.insert(lengthAfterTag.end(), {0x00, 0x4D, 0x05, 0xDC});  // a length of 1500 follows
  const Bytes plain = macHeader(kUnicast, 0x0800);
  const auto tagged = [&](const Bytes& mac) {
    // The tag belongs after the two 6 byte addresses, in front of the old type, hence the cut at
    // 12.
    Bytes f(mac.begin(), mac.begin() + 12);
    f.insert(f.end(), tag.begin(), tag.end());
    f.insert(f.end(), mac.begin() + 12, mac.end());
    return concat(f, payload);
  };
  const auto padded = [](Bytes f, size_t to) {
    // The maximum keeps a frame longer than `to` from being cut. The minimum is 60 for a port or
    // LAG and 64 for a VLAN, which leaves space for the 4 tag bytes.
    f.resize(std::max(f.size(), to), 0);
    return f;
  };
  const struct {
    const char* name;
    uint32_t dstIf;
    Bytes mac;
    const char* via;
    Bytes frame;
    uint32_t handle;
  } cases[] = {
      {"a LAG", kLag, plain, "raw_itf", padded(concat(plain, payload), 60), kHandle2},
      {"an interface of a LAG's layer", kLagLayer | 0x2001, plain, "raw_itf", padded(concat(plain, payload), 60),
       kHandle2},
      {"a VLAN, untagged", kVlan, plain, "raw", padded(tagged(plain), 64), 0},
      {"a VLAN, already tagged", kVlan, inner, "raw", padded(concat(inner, payload), 64), 0},
      {"a VLAN, a tag and a length", kVlan, lengthAfterTag, "raw", padded(tagged(lengthAfterTag), 64), 0},
  };
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    act([&] {
      addLagAndVlan(vipr());
      // This LAG is entered under the index of the layer itself. The interface 0x60012001 in the
      // table is resolved through it, in the way 0x80022001 was for a port.
      vipr().npAgent->lag.interfaces->add(key(kLagLayer), 1)->floodPort = kPort2;
    });
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      recordTransmits();
      sendPdu({.dstIf = c.dstIf, .mac = c.mac, .payload = payload});
      const std::vector<Transmitted> sent = transmitted();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].via, c.via);
      EXPECT_EQ(sent[0].frame, c.frame);
      EXPECT_EQ(sent[0].handle, c.handle);
    }
    // The count runs over all cases: the untagged frame and the one whose tag is followed by a
    // length. The frame already tagged adds nothing.
    EXPECT_EQ(ringCount("Added VLAN tag: 0x8100004D"), 2);
    recordTransmits();
    sendPdu({.dstIf = kLag, .nextHop = ip(10, 2, 2, 1), .payload = ipv4(kSrc, kDst, 17, pattern(10))});
    const std::vector<Transmitted> routed = transmitted();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].via, "prot_itf");
    EXPECT_EQ(routed[0].handle, kHandle2) << "a bare packet to a LAG leaves by its flood port too";
    // Neither index has a record. Both frames are dropped with a trace, so the list still holds
    // only the routed packet sent just before.
    sendPdu({.dstIf = 0x60000009, .mac = plain, .payload = payload});
    sendPdu({.dstIf = 0x50000009, .mac = plain, .payload = payload});
    EXPECT_EQ(transmitted().size(), 1u);
    EXPECT_EQ(ringCount("Can't get flood port for LAG 0x60000009"), 1);
    EXPECT_EQ(ringCount("no VLAN id for VLAN 0x50000009, frame dropped"), 1);
  });
}

// A bare packet to a VLAN needs an ARP entry for its next hop. Without one the module hands the
// packet back to the sending realm's IP layer with code 5, which costs a credit like any packet
// sent up.
TEST_F(CpSend, ALocalArpMissComesBackToTheIpLayerWhileItHasCredit) {
  constexpr uint32_t kVlanIpIf = 0x40030077;
  runVipr([&] {
    // A single credit makes the first miss use up everything, so the second one can show the drop.
    ASSERT_EQ(realmAdd(3, 0, 1, 1), kOk);
    ASSERT_EQ(ifAdd(3, kVlan, kVlanIpIf), kOk);
    recordTransmits();
    const Bytes packet = ipv4(kSrc, kDst, 17, pattern(12));
    // A multicast next hop is dropped before the ARP lookup and must not take the only credit, or
    // the miss after it would be lost and the credit trace would appear twice.
    sendPdu({.dstIf = kVlan, .nextHop = ip(224, 0, 0, 9), .payload = packet});
    EXPECT_EQ(ringCount("Multicast DA (224.0.0.9) specified on L3 send"), 1);
    sendPdu({.dstIf = kVlan, .nextHop = ip(10, 2, 2, 1), .payload = packet});
    ose::SIGNAL* up = takeSignal(3328);
    ASSERT_NE(up, nullptr);
    const SentUp u = read_sent_up(up);
    EXPECT_EQ(u.srcSpecific, 5u);
    EXPECT_EQ(u.srcIf, 0x00FF0005u) << "the HAL's layer, the VLAN's interface";
    EXPECT_EQ(u.dstIf, kVlanIpIf);
    EXPECT_EQ(u.flags, 0x40000000u);
    // The packet comes back at its own 32 bytes, without the padding a transmit buffer would add.
    EXPECT_EQ(u.packet, packet);
    ose::free_buf(&up);
    EXPECT_EQ(credit(3), 0u);
    sendPdu({.dstIf = kVlan, .nextHop = ip(10, 2, 2, 1), .payload = packet});
    EXPECT_EQ(takeSignal(3328), nullptr);
    EXPECT_EQ(ringCount("no PDU credit for realm 3"), 1);
    EXPECT_TRUE(transmitted().empty());
  });
}

// The id the driver gives an interface handle: its kind, and for a trunk
// (kind 4) the trunk's number.
FakeNpdd::Answer interfaceId(uint8_t kind, uint8_t trunk = 0) {
  FakeNpdd::Answer a;
  // Bytes other than the kind at 0 and the trunk number at 2 stay zero.
  a.block = Bytes(8, 0);
  a.block[0] = kind;
  a.block[2] = trunk;
  return a;
}

// The way to the sender: the ARP entry names a handle, and the driver tells what kind it is. A
// port's handle is used directly; a trunk's number is matched with a LAG's trunkId, and that LAG's
// flood port supplies the handle.
TEST_F(CpSend, APacketToAResolvedVlanNextHopLeavesByItsPortOrByItsTrunksFloodPort) {
  constexpr uint32_t kNextHop = ip(10, 2, 2, 1), kTrunkHandle = 0x7777;
  constexpr uint8_t kTrunk = 5;
  const struct {
    const char* name;
    // The two trunk cases use the same handle and differ only in the number the driver reports: 5
    // belongs to the LAG set up below, 6 to none.
    uint32_t arpHandle;
    FakeNpdd::Answer id;
    uint32_t sentBy;  // 0: dropped with `line`
    const char* line;
  } cases[] = {
      {"a port", kHandle3, interfaceId(1), kHandle3, ""},
      {"a trunk", kTrunkHandle, interfaceId(4, kTrunk), kHandle2, ""},
      {"a trunk no LAG has", kTrunkHandle, interfaceId(4, kTrunk + 1), 0,
       "Can't get flood port for trunk ID 0x00007777"},
      {"a handle the driver does not know", kHandle3, FakeNpdd::refuse(hw::np4gs3::NP_RC_BAD_HANDLE), 0,
       "Can't get interface id for ItfHandle 0x00009103"},
  };
  // 20 + 40 = 60 bytes is above the 50 byte minimum, so the frame sent must equal the packet with
  // no padding.
  const Bytes packet = ipv4(kSrc, kDst, 17, pattern(40));
  runVipr([&] {
    // Supervision and one credit mean an ARP miss could reach the test process, so the null signal
    // checked at the end really tells that there was none.
    ASSERT_EQ(realmAdd(3, 6, 1, 1), kOk);
    act([&] {
      addLagAndVlan(vipr());
      vipr().npAgent->lag.interfaces->find(key(kLag))->trunkId = kTrunk;
    });
    ASSERT_EQ(arpAdd(3, kNextHop, kVlan, 0x44), kOk);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The entry stays the same for all cases and only its handle is replaced, which keeps the
      // ARP lookup itself successful each time.
      act([&] { realm(3)->findArpEntry(kNextHop, kVlan)->m_outItfHandle = c.arpHandle; });
      driver->answer(NpddCall::ims_interfaceid_find, c.id);
      recordTransmits();
      sendPdu({.dstIf = kVlan, .nextHop = kNextHop, .payload = packet});
      const std::vector<Transmitted> sent = transmitted();
      if (!c.sentBy) {
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(ringCount(c.line), 1);
        continue;
      }
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].via, "prot_itf");
      EXPECT_EQ(sent[0].handle, c.sentBy);
      EXPECT_EQ(sent[0].nextHop, kNextHop);
      // The id is that of the VLAN, 0x50000005 & 0xFFF = 5, and not of the port the packet leaves
      // by.
      EXPECT_EQ(sent[0].ifId, kVlan & 0xFFF);
      EXPECT_EQ(sent[0].realm, 3);
      EXPECT_EQ(sent[0].subscriber, 6);
      EXPECT_EQ(sent[0].frame, packet);
    }
    EXPECT_EQ(takeSignal(3328), nullptr) << "no ARP miss while the entry names a handle";
  });
}

// Each case breaks one bound and has its own trace line, which shows which check stopped it. For
// the MAC header beyond the data, 60 + 14 = 74 passes the end of 70; the IP case has 12 bytes
// where a header takes 20.
TEST_F(CpSend, PacketSignalsWhoseFieldsLeaveTheirDataAreDroppedAndTheNextOneSent) {
  const Bytes packet = ipv4(kSrc, kDst, 17, pattern(12));
  const struct {
    const char* name;
    PduLayout pdu;
    const char* trace;
  } cases[] = {
      {"end below the header room", {.payload = packet, .end = 30}, "header room 40, end 30"},
      {"end beyond the signal", {.payload = packet, .end = 500}, "header room 40, end 500"},
      {"shorter than its header", {.payload = packet, .size = 40}, "packet signal of 40 bytes"},
      {"MAC header beyond the data",
       {.dstIf = kPort1, .mac = macHeader(kUnicast, 0x0800), .payload = packet, .l2Offset = 60, .end = 70},
       "MAC header of 14 bytes at 60, end 70"},
      {"MAC header shorter than 14 bytes",
       {.dstIf = kPort1, .mac = Bytes(10, 1), .payload = packet},
       "MAC header of 10 bytes at 0"},
      {"IP packet shorter than its header", {.payload = Bytes(12, 0x45)}, "IP packet of 12 bytes dropped"},
  };
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    recordTransmits();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      sendPdu(c.pdu);
      EXPECT_EQ(ringCount(c.trace), 1);
      EXPECT_TRUE(transmitted().empty());
    }
    // A valid packet afterwards shows that the module still takes signals from the same realm.
    sendPdu({.payload = packet});
    EXPECT_EQ(transmitted().size(), 1u);
  });
}

// ---------------------------------------------------------------------------
// Receive

TEST_F(CpReceive, EachReasonGivesItsHalCode) {
  const struct {
    // Components 3 and 19 are traced as L3 and 5 as L4. Reason numbers mean something only
    // together with their component: reason 1 gives code 1 under 3 but code 12 under 5.
    uint8_t component, reason;
    uint32_t destination, code;
  } cases[] = {
      {3, 9, ip(224, 0, 0, 5), 2},
      {3, 9, ip(239, 1, 1, 1), 8},
      {3, 9, ip(10, 1, 1, 1), 11},
      {3, 0, kDst, 0},
      {3, 1, kDst, 1},
      {3, 3, kDst, 3},
      {3, 4, kDst, 4},
      {3, 6, kDst, 7},
      {3, 8, kDst, 7},
      {3, 10, kDst, 9},
      {3, 50, kDst, 11},
      {19, 51, kDst, 10},
      {19, 77, kDst, 0},
      {5, 1, kDst, 12},
      {5, 2, kDst, 9},
      {5, 9, kDst, 0},
  };
  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 0, 120, 1), kOk);
    // The packets carry only the context 0xABC. The module matches it with this interface of realm
    // 3 and reports the full id 0x40030ABC.
    ASSERT_EQ(ifAdd(3, kPort1, 0x40030ABC), kOk);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << int(c.component) << "/" << int(c.reason));
      const Bytes packet = ipv4(kSrc, c.destination, 17, pattern(16));
      // These packets are not fragments, so even component 5 with reason 1 reaches the IP layer
      // here; the reassembly test uses the same pair with fragments.
      upcall(kPort1, packet, 1, c.component, c.reason, toCpData(3, 0xABC, 0));
      ose::SIGNAL* up = takeSignal(3328);
      ASSERT_NE(up, nullptr);
      // For the 36 byte packet the signal has 132 bytes, and the end offset checked below is 40 +
      // 36 = 76.
      EXPECT_EQ(ose::sigsize(&up), packet.size() + 96);
      const SentUp u = read_sent_up(up);
      EXPECT_EQ(u.srcSpecific, c.code);
      EXPECT_EQ(u.realm, 3);
      EXPECT_EQ(u.realm2, 3);
      EXPECT_EQ(u.dstIf, 0x40030ABCu);
      EXPECT_EQ(u.srcIf, 0x00FF0001u);
      EXPECT_EQ(u.room, 40);
      EXPECT_EQ(u.end, packet.size() + 40);
      EXPECT_EQ(u.l2HdrLen, 0);
      EXPECT_EQ(u.flags, 0x40000000u);
      EXPECT_EQ(u.packet, packet);
      EXPECT_EQ(u.guard, 0xEEEEEEEEu);
      ose::free_buf(&up);
    }
    EXPECT_EQ(ringCount("unrecognized L3 reason 77"), 1);
    EXPECT_EQ(ringCount("unrecognized L4 reason 9"), 1);
    EXPECT_EQ(ringCount("L4 redirected frag traffic???"), 1);
    uint64_t up = 0;
    act([&] { up = realm(3)->m_counters.halViprPdus; });
    EXPECT_EQ(up, std::size(cases));
    // One credit per packet sent up: 120 - 16 = 104.
    EXPECT_EQ(credit(3), 120u - std::size(cases));
  });
}

// The module works out a header length of its own, but the split between header and packet follows
// l3stake. In the first case 14 is calculated and 18 is kept, so the four 0x99 bytes count as
// header.
TEST_F(CpReceive, TheMacHeaderKeptIsTheNpsL3stakeAndItsAddressSetsTheFlags) {
  const Bytes packet = ipv4(kSrc, kDst, 6, pattern(20));
  Bytes taggedSnap = macHeader(kUnicast, 0x8100);
  // After the tag come the length 0x0040 and an LLC/SNAP header. The expected result is protocol 0
  // and length 0, so nothing is split off and the whole frame arrives as the packet.
  taggedSnap.insert(taggedSnap.end(), {0x00, 0x05, 0x00, 0x40, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00});
  const struct {
    const char* name;
    Bytes mac;
    np_redirection_data_s data;
    uint8_t kept;
    uint32_t flags;
    const char* trace;
  } cases[] = {
      {"untagged with l3stake 18", concat(macHeader(kUnicast, 0x0800), Bytes(4, 0x99)), unicastData(3, 18), 18,
       0x40000000, "either the calculated MAC header len (14) or l3_stake (18) is unreliable"},
      {"broadcast", macHeader(kBroadcast, 0x0806), unicastData(3, 14), 14, 0x90000000, "protocol 0x0806, len: 14"},
      {"group", macHeader(kGroup, 0x0800), unicastData(3, 14), 14, 0x60000000, "protocol 0x0800, len: 14"},
      {"tagged LLC/SNAP: length 0, type 0", taggedSnap, typeData(1), 0, 0x40000000, "protocol 0x0000, len: 0"},
  };
  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 0, 120, 1), kOk);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Bytes mac = c.mac;
      // This must happen before the frame is built and on a copy, as the expected header is taken
      // from `mac` too. Byte 0 stays even, so the address remains unicast and the flags do not
      // change.
      if (c.data.bytes[0] == NP_REDIRECTION_TYPE_L2) mac[1] = 3;  // the realm a type 1 packet carries
      const Bytes frame = concat(mac, packet);
      upcall(kPort1, frame, 0, 3, 0, c.data);
      ose::SIGNAL* up = takeSignal(3328);
      ASSERT_NE(up, nullptr);
      const SentUp u = read_sent_up(up);
      EXPECT_EQ(u.l2HdrLen, c.kept);
      EXPECT_EQ(u.mac, Bytes(mac.begin(), mac.begin() + c.kept));
      EXPECT_EQ(u.packet, Bytes(frame.begin() + c.kept, frame.end()));
      EXPECT_EQ(u.flags, c.flags);
      EXPECT_EQ(u.dstIf, 0u) << "no interface of context 0";
      // The trace is not cleared between cases and two of them may write the same line, so the
      // count is only bounded from below.
      EXPECT_GE(ringCount(c.trace), 1);
      ose::free_buf(&up);
    }
  });
}

// Each of these packets must be refused before it costs the realm anything, so the credit is
// compared with the full 120 after every case. The l3stake limits are the 40 bytes of header room
// and the length of the packet.
TEST_F(CpReceive, PacketsTheRealmCannotTakeAreDroppedWithoutACredit) {
  const Bytes packet = ipv4(kSrc, kDst, 17, pattern(16));
  const struct {
    const char* name;
    Bytes packet;
    uint8_t component;
    np_redirection_data_s data;
    const char* trace;
  } cases[] = {
      {"realm 255", packet, 3, toCpData(255, 1, 0), "invalid realm or realm not initialized, 255"},
      {"a realm never added", packet, 3, toCpData(9, 1, 0), "no registered vipr for realm 9"},
      {"l3stake above the header room", Bytes(60, 0), 3, toCpData(3, 1, 41), "l3stake 41 for a packet of 60 bytes"},
      {"l3stake above the packet", Bytes(16, 0), 3, toCpData(3, 1, 17), "l3stake 17 for a packet of 16 bytes"},
      {"a type 1 packet of one byte", Bytes(1, 3), 3, typeData(1), "packet of 1 bytes carries no realm"},
      {"a component other than IPv4", packet, 2, toCpData(3, 1, 0), "component not IPv4???"},
      {"an unknown redirection type", packet, 3, typeData(3), "unrecognized redirection_data.type, 3"},
      {"multicast without a VLAN of its id", packet, 3, typeData(4), "could not get vlan ifIndex for mid: 0"},
  };
  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 0, 120, 1), kOk);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Bytes data = c.packet;
      np_redirection_data_s d = c.data;
      // Type 4 has its realm in the redirection data. With realm 3 filled in, the packet passes
      // the realm check and is dropped for its MID 0, which no VLAN has.
      if (d.bytes[0] == 4) d.bytes[1] = 3;
      upcall(kPort1, data, 1, c.component, 3, d);
      EXPECT_EQ(takeSignal(3328), nullptr);
      EXPECT_EQ(ringCount(c.trace), 1);
      EXPECT_EQ(credit(3), 120u);
    }
  });
}

// Multicast data names no context, only a MID. The module goes from the MID to the VLAN and from
// there to the realm's interface on it; the first packet fails at the second step, the next one
// succeeds once the interface exists.
TEST_F(CpReceive, AMulticastPacketTakesTheContextOfTheRealmsInterfaceOnItsVlan) {
  np_redirection_data_s data = typeData(NP_REDIRECTION_TYPE_IP_MC);
  data.bytes[np_redirection_data_s::kRealm] = 3;
  ose::put32(data.bytes, np_redirection_data_s::kMid, kVlanMid);
  const Bytes packet = ipv4(kSrc, ip(224, 0, 0, 5), 17, pattern(16));
  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 0, 120, 1), kOk);
    act([&] { addLagAndVlan(vipr()); });
    upcall(kPort1, packet, 1, 3, 2, data);
    EXPECT_EQ(takeSignal(3328), nullptr);
    EXPECT_EQ(ringCount("could not get VIPR interface for vlan ifIndex 0x50000005, dropping pkt"), 1);
    // The entry is made directly in the module's tables, inside its own process, so that nothing
    // but the interface id differs between the two packets.
    act([&] { realm(3)->createIfEntry(kVlan, vipr().npAgent)->m_viprIfId = 0x40030042; });
    upcall(kPort1, packet, 1, 3, 2, data);
    ose::SIGNAL* up = takeSignal(3328);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(read_sent_up(up).dstIf, 0x40030042u);
    EXPECT_EQ(read_sent_up(up).srcSpecific, 2u);
    ose::free_buf(&up);
  });
}

// Fragments handed up for reassembly are kept by the module. Once complete, the packet goes back
// into the NP to be routed by its destination, and neither step costs a credit.
TEST_F(CpReceive, ClassifiedFragmentsAreReassembledAndCountedInTheStatistics) {
  const Bytes body = pattern(64);
  // 0x2000 is the "more fragments" flag with offset 0. The last fragment has offset 4, counted in
  // units of 8 bytes, which is 32, just where this one ends. Both need the same id, 44, to be
  // joined.
  const Bytes first = ipv4(kSrc, kDst, 17, Bytes(body.begin(), body.begin() + 32), 0x2000, 44);
  const Bytes last = ipv4(kSrc, kDst, 17, Bytes(body.begin() + 32, body.end()), 4, 44);
  runVipr([&] {
    answerCounters();
    ASSERT_EQ(realmAdd(3, 6, 120, 1), kOk);
    recordTransmits();
    upcall(kPort1, first, 1, 5, 1, toCpData(3, 1, 0));
    EXPECT_EQ(takeSignal(3328), nullptr) << "a fragment never reaches the IP layer";
    EXPECT_EQ(credit(3), 120u) << "its credit is given back";
    upcall(kPort1, last, 1, 5, 1, toCpData(3, 1, 0));
    const std::vector<Transmitted> sent = transmitted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].via, "prot");
    EXPECT_EQ(sent[0].lookup, kDst);
    EXPECT_EQ(sent[0].subscriber, 6);
    // Only the body is compared, because the header of the whole packet differs from that of each
    // fragment in length, offset field and checksum.
    EXPECT_EQ(Bytes(sent[0].frame.begin() + 20, sent[0].frame.end()), body);

    // The 1 asks for the counters to be cleared as they are read, which the second request, made
    // with 0, then confirms.
    ose::SIGNAL* reply = globalStats(3, 1);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get64(reply, 120), 2u) << "fragments received";
    EXPECT_EQ(ose::get64(reply, 192), 1u) << "completed packets sent";
    // Covers the eight counters between fragments received and packets completed.
    for (uint32_t at = 128; at < 192; at += 8) EXPECT_EQ(ose::get64(reply, at), 0u) << at;
    EXPECT_EQ(ose::get64(reply, 224), 0u) << "nothing sent up";
    ose::free_buf(&reply);
    reply = globalStats(3, 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get64(reply, 120), 0u) << "cleared";
    ose::free_buf(&reply);
  });
}

// ---------------------------------------------------------------------------
// The relay between agents

// The test process as the agent network's master agent, to the module's
// agent.
void becomeMasterPeer(SvcMod_VIPR_NP& module, ose::PROCESS self) {
  AgentNetEntry& peer = module.npAgent->agentNet.peers[self];
  peer.advertised = 1;
  // This address is what makes the peer the master and so the target of the relay. To be accepted
  // as the sender of a relayed packet, `advertised` alone is enough, as the second half of the
  // next test shows.
  peer.fabricAddr = Anvil::masterFabricAddr(agent_plat_type_t::Vorn);
}

// Two runs share one packet. In the first the module is not the master and relays the packet to
// the test process; in the second it is the master, gets the captured bytes back and must deliver
// what a direct packet would give.
TEST_F(CpReceive, AnotherAgentRelaysToTheMasterWhichDeliversTheSamePacket) {
  const Bytes packet = ipv4(kSrc, kDst, 17, pattern(33));
  const np_redirection_data_s data = toCpData(3, 0xABC, 0);
  // Declared outside both runs because the signal is freed in the first one and its bytes are
  // needed in the second.
  Bytes relayed;
  runVipr(
      [&] {
        recordTransmits();
        upcall(kPort3, packet, 1, 3, 3, data);
        EXPECT_EQ(ringCount("packet of 53 bytes not relayed: no master agent"), 1);
        // Taken before `act`, since inside it the current process would be the module and the peer
        // would be entered under the wrong id.
        const ose::PROCESS self = ose::current_process();
        act([&] { becomeMasterPeer(vipr(), self); });
        upcall(kPort3, packet, 1, 3, 3, data);
        ose::SIGNAL* relay = takeSignal(4447);
        ASSERT_NE(relay, nullptr);
        const auto* s = reinterpret_cast<const uint8_t*>(relay);
        // 53 + 88 = 141 bytes. The packet starts at 67 and ends at 120, followed by 20 bytes of
        // redirection data up to 140.
        ASSERT_EQ(ose::sigsize(&relay), packet.size() + 88);
        EXPECT_EQ(ose::get32(s, 28), kPort3);
        EXPECT_EQ(s[32], 1);
        EXPECT_EQ(s[33], 3);
        EXPECT_EQ(s[34], 3);
        // The length field is at 51, not on a 4 byte boundary, so it is read through the byte
        // helpers and not through a struct.
        EXPECT_EQ(ose::get32(s, 35 + 16), packet.size()) << "the buffer's length";
        EXPECT_EQ(Bytes(s + 67, s + 67 + packet.size()), packet);
        EXPECT_EQ(Bytes(s + 67 + packet.size(), s + 87 + packet.size()), Bytes(data.bytes, data.bytes + 20));
        relayed.assign(s, s + ose::sigsize(&relay));
        ose::free_buf(&relay);
        EXPECT_TRUE(transmitted().empty());
      },
      3);
  // A failed ASSERT in the first run leaves only its lambda. This check keeps the second run from
  // working on an empty capture.
  ASSERT_FALSE(relayed.empty());

  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 0, 120, 1), kOk);
    ASSERT_EQ(ifAdd(3, kPort1, 0x40030ABC), kOk);
    const auto relay = [&](const Bytes& bytes) {
      ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(bytes.size()), 4447);
      // The first 4 bytes are the signal number, which alloc has already set.
      std::memcpy(reinterpret_cast<uint8_t*>(sig) + 4, bytes.data() + 4, bytes.size() - 4);
      ose::send(&sig, process->pid);
      settle();
    };
    // The same bytes are sent twice. The test process is not yet a peer here, so the sender alone
    // decides that this first copy is dropped.
    relay(relayed);
    EXPECT_EQ(takeSignal(3328), nullptr);
    EXPECT_EQ(ringCount("which is no peer agent, dropped"), 1);

    const ose::PROCESS self = ose::current_process();
    act([&] { vipr().npAgent->agentNet.peers[self].advertised = 1; });
    relay(relayed);
    ose::SIGNAL* fromRelay = takeSignal(3328);
    ASSERT_NE(fromRelay, nullptr);
    upcall(kPort3, packet, 1, 3, 3, data);
    ose::SIGNAL* direct = takeSignal(3328);
    ASSERT_NE(direct, nullptr);
    ASSERT_EQ(ose::sigsize(&fromRelay), ose::sigsize(&direct));
    // The range ends at 92 + 53 + 4 = 149, the full size of the signal, so everything but the
    // signal number has to agree.
    EXPECT_EQ(
        Bytes(reinterpret_cast<uint8_t*>(fromRelay) + 4,
              reinterpret_cast<uint8_t*>(fromRelay) + 92 + packet.size() + 4),
        Bytes(reinterpret_cast<uint8_t*>(direct) + 4, reinterpret_cast<uint8_t*>(direct) + 92 + packet.size() + 4));
    EXPECT_EQ(read_sent_up(fromRelay).dstIf, 0x40030ABCu);
    ose::free_buf(&fromRelay);
    ose::free_buf(&direct);

    Bytes lying = relayed;
    // The length now claims 54 bytes where the signal carries 53. Trusting it would read one byte
    // of the redirection data as packet.
    ose::put32(lying.data(), 35 + 16, uint32_t(packet.size() + 1));
    relay(lying);
    // 60 bytes end before the packet's start at 67, so even the fixed fields are incomplete.
    relay(Bytes(relayed.begin(), relayed.begin() + 60));
    EXPECT_EQ(takeSignal(3328), nullptr);
    EXPECT_EQ(ringCount("relayed packet of 141 bytes dropped: its buffer holds 54"), 1);
    EXPECT_EQ(ringCount("relayed packet of 60 bytes dropped"), 1);
  });
}

// ---------------------------------------------------------------------------
// Credits

TEST_F(PduCredits, TheIpLayersCreditComesBackTwentyAtATimeAndSaturates) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 0, 2, 1), kOk);
    const Bytes packet = ipv4(kSrc, kDst, 17, pattern(8));
    // The credit of 2 covers the first two packets; the other two are dropped and counted, both in
    // the total and in the current burst.
    for (int i = 0; i < 4; ++i) upcall(kPort1, packet, 1, 3, 3, toCpData(3, 1, 0));
    for (int i = 0; i < 2; ++i) {
      ose::SIGNAL* up = takeSignal(3328);
      ASSERT_NE(up, nullptr);
      ose::free_buf(&up);
    }
    EXPECT_EQ(takeSignal(3328), nullptr);
    EXPECT_EQ(ringCount("no PDU credit for realm 3"), 2);
    uint64_t none = 0, burst = 0;
    act([&] {
      none = realm(3)->m_counters.noCredits;
      burst = realm(3)->m_counters.noCreditsBurst;
    });
    EXPECT_EQ(none, 2u);
    EXPECT_EQ(burst, 2u);

    giveCredit(3, 20);
    EXPECT_EQ(credit(3), 20u);
    EXPECT_EQ(ringCount("creditIncr: 20, new credit: 20"), 1);
    upcall(kPort1, packet, 1, 3, 3, toCpData(3, 1, 0));
    ose::SIGNAL* up = takeSignal(3328);
    ASSERT_NE(up, nullptr);
    ose::free_buf(&up);
    EXPECT_EQ(credit(3), 19u);

    // 19 + 4294967290 is 2^32 + 13. Plain 32 bit addition would wrap to 13 and leave the realm
    // with less credit than it was given.
    giveCredit(3, std::numeric_limits<uint32_t>::max() - 5);
    EXPECT_EQ(credit(3), std::numeric_limits<uint32_t>::max()) << "saturated";
    giveCredit(3, 20);
    EXPECT_EQ(credit(3), std::numeric_limits<uint32_t>::max());
  });
}

TEST_F(PduCredits, ACreditForRealm255OrARealmNeverAddedChangesNothing) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 0, 7), kOk);
    // 1000 does not fit in the 8 bits a realm number has elsewhere. The trace has to show it
    // whole, so it must be refused before any narrowing, which would turn it into 232.
    for (uint32_t realmNo : {255u, 9u, 1000u}) giveCredit(realmNo, 20);
    EXPECT_EQ(credit(3), 7u);
    EXPECT_EQ(ringCount("invalid realm, 255"), 1);
    EXPECT_EQ(ringCount("invalid realm, 9"), 1);
    EXPECT_EQ(ringCount("invalid realm, 1000"), 1);
  });
}

// A credit counts only if its sender is the IP layer registered for that very realm; being the IP
// layer of another realm is not enough.
TEST_F(PduCredits, OnlyTheRealmsIpLayerGivesCredit) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3, 0, 7), kOk);
    IpLayer otherLayer("ipLayer4", process->pid, 4);
    // The process just waits for a signal, so it is still alive when its id is used as the sender.
    const ose::PROCESS stranger = ose::test::spawn("stranger", 20, [] { ose::receive(ose::kAnySignal); });
    // Another realm's IP layer, a process of no layer, the agent itself.
    for (ose::PROCESS from : {otherLayer.pid, stranger, process->pid}) {
      // The largest increment makes an accepted credit unmistakable: the realm would sit at the
      // maximum and no longer be limited in practice.
      giveCredit(3, std::numeric_limits<uint32_t>::max(), from);
      char line[80];
      std::snprintf(line, sizeof line, "PDU credit for realm 3 from 0x%08X, which is not its IP layer, dropped", from);
      EXPECT_EQ(ringCount(line), 1) << std::hex << from;
    }
    EXPECT_EQ(credit(3), 7u) << "flow control stays on";
    giveCredit(3, 20);
    EXPECT_EQ(credit(3), 27u);
    ose::kill_proc(stranger);
    EXPECT_TRUE(otherLayer.end());
  });
}

TEST_F(PduCredits, ARealmWithoutALiveReceiverDropsAndKeepsItsCredit) {
  runVipr([&] {
    // The last argument 0 adds the realm without supervision, so it has no receiver. The drop
    // comes before the credit is taken, and 5 remain.
    ASSERT_EQ(realmAdd(3, 0, 5, 0), kOk);
    upcall(kPort1, ipv4(kSrc, kDst, 17, pattern(8)), 1, 3, 3, toCpData(3, 1, 0));
    EXPECT_EQ(takeSignal(3328), nullptr);
    EXPECT_EQ(ringCount("dropping pdu (no receiver)"), 1);
    EXPECT_EQ(credit(3), 5u);

    // An IP layer of realm 4; meanwhile the realm gains an interface, a
    // route and an ARP entry.
    IpLayer ipLayer("ipLayer4", process->pid, 4);
    ASSERT_EQ(ifAdd(4, kPort1, 0x40040001), kOk);
    ASSERT_EQ(routesAdd(4, {{ip(10, 4, 0, 0), 16}}), kOk);
    ASSERT_EQ(arpAdd(4, ip(10, 4, 0, 1), kPort1, 9), kOk);
    // Shows that the route was really there, so that the empty table later is the effect of the IP
    // layer's end.
    ASSERT_EQ(routeTable(4).size(), 1u);
    ASSERT_TRUE(ipLayer.end());
    // The values start at 1 so that the checks for 0 can only pass if they were read from the
    // realm.
    size_t interfaces = 1, arps = 1;
    uint8_t attached = 1;
    act([&] {
      interfaces = realm(4)->m_ifEntries.size();
      arps = realm(4)->m_arpEntries.size();
      attached = realm(4)->m_attached;
    });
    EXPECT_EQ(attached, 0);
    EXPECT_EQ(interfaces, 0u);
    EXPECT_EQ(arps, 0u);
    EXPECT_TRUE(routeTable(4).empty());
    // The realm itself still exists after its IP layer has ended. The packet therefore fails for
    // lack of a receiver, bringing that trace to 2, and the credit stays at 120.
    upcall(kPort1, ipv4(kSrc, kDst, 17, pattern(8)), 1, 3, 3, toCpData(4, 1, 0));
    EXPECT_EQ(ringCount("dropping pdu (no receiver)"), 2);
    EXPECT_EQ(credit(4), 120u);
  });
}

}  // namespace
}  // namespace hal::test
