// The VLAN module's frames of the control point: the copy to the port behind
// the destination address, the flood to the forwarding members (a LAG by its
// flood port), each copy's source and ARP sender address, and frames whose
// MAC header or ARP body lies outside their signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hal/agent/anvil_np.h"
#include "l2_module_fixture.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

constexpr uint32_t kVlan = 0x50000010, kVlanId = 10, kLag = 0x60000001;
constexpr uint8_t kTrunk = 7;
// Beside the fixture's ports: a LAG member and a port in no VLAN.
constexpr KnownPort kPortE{0x80000006, 3, 11}, kPortOutside{0x80000007, 2, 9};
const Bytes kBroadcast(6, 0xFF), kHost{0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A MAC header to `destination` from 00:11:22:33:44:55, of `type`.
Bytes header(const Bytes& destination, uint16_t type) {
  return cat({destination, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, uint8_t(type >> 8), uint8_t(type)}});
}

// An ARP request whose sender hardware address is 00:11:22:33:44:55.
const Bytes kArpBody = {0,  1, 8, 0, 6, 4, 0, 1, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                        10, 0, 0, 1, 0, 0, 0, 0, 0,    0,    10,   0,    0,    2};

// The router MAC address the test gives a port: 0A:00:00:00:<blade>:<port>.
Bytes routerMac(const KnownPort& p) { return {0x0A, 0, 0, 0, uint8_t(p.tb), uint8_t(p.tp)}; }
uint32_t handleOf(const KnownPort& p) { return 0xA000 + p.tb * 0x100 + p.tp; }

// One copy the driver was handed: the port's handle, realm, subscriber and
// the frame.
struct Copy {
  uint32_t handle;
  uint8_t realm, subscriber;
  Bytes frame;
};

class VlanFrameTx : public L2ModuleTest {
 protected:
  // VLAN 10 of members A, B (untagged), C and the LAG of D and E (its
  // flood port E), all forwarding; the ports have handles and router MAC
  // addresses of their own.
  void buildVlan() {
    act([&] {
      for (const KnownPort& p : {kPortA, kPortB, kPortC, kPortD, kPortE, kPortOutside}) {
        IfIndexTableEntry& e = *modules->agent.eth.ifIndexTableAdd(p.ifIndex);
        e.ifHandle = handleOf(p);
        e.targetBlade = p.tb;
        e.targetPort = p.tp;
        std::memcpy(e.routerMac.addr, routerMac(p).data(), 6);
      }
      putLag(kLag, kTrunk, kPortE.ifIndex, {kPortD.ifIndex, kPortE.ifIndex}, 0x7777);
      for (const KnownPort& p : {kPortD, kPortE}) {
        IfIndexTableEntry& e = *modules->agent.eth.ifIndexTableGet(p.ifIndex);
        e.trunkFlag = 1;
        e.trunkId = kTrunk;
      }
    });
    ASSERT_EQ(addVlan(kVlan, kVlanId), 0);
    ASSERT_EQ(addMember(kVlan, kPortA.ifIndex), 0);
    ASSERT_EQ(addMember(kVlan, kPortB.ifIndex, 1), 0);
    ASSERT_EQ(addMember(kVlan, kPortC.ifIndex), 0);
    ASSERT_EQ(addMember(kVlan, kLag), 0);
    for (uint32_t member : {kPortA.ifIndex, kPortB.ifIndex, kPortC.ifIndex, kLag})
      ASSERT_EQ(setMember(kVlan, member, 1, 1), 0);
    settle();
    driver->calls.clear();
  }

  // Sends the frame on the VLAN in the module's process; the copies that
  // left.
  std::vector<Copy> send(const Bytes& mac, const Bytes& payload, const std::function<void(ose::SIGNAL*)>& spoil = {}) {
    act([&] {
      ose::SIGNAL* sig = frameSignal(kVlan, mac, payload);
      if (spoil) spoil(sig);
      EXPECT_EQ(vlan().sendVlanL2Packet(sig), 1u);
      ose::free_buf(&sig);
    });
    std::vector<Copy> copies;
    for (const auto& c : driver->callsOf(NpddCall::ts_sndData_raw_itf))
      copies.push_back({ose::get32(c.records.data(), 0), c.records[7], c.records[8], c.data});
    driver->calls.clear();
    return copies;
  }

  // A packet signal of realm 3 on the VLAN: the MAC header at the data
  // area's start, the payload 40 bytes in.
  static ose::SIGNAL* frameSignal(uint32_t vlanIfIndex, const Bytes& mac, const Bytes& payload) {
    const uint32_t room = 40, size = 52 + room + uint32_t(payload.size());
    ose::SIGNAL* sig = ose::alloc(size, 3328);
    auto* s = reinterpret_cast<uint8_t*>(sig);
    std::memset(s + 4, 0, size - 4);
    ose::put32(s, 8, vlanIfIndex);
    s[24] = 3;
    s[26] = uint8_t(mac.size());
    s[36] = uint8_t(room);
    ose::put32(s, 48, room + uint32_t(payload.size()));
    std::memcpy(s + 52, mac.data(), mac.size());
    std::memcpy(s + 52 + room, payload.data(), payload.size());
    return sig;
  }

  static std::vector<uint32_t> handles(const std::vector<Copy>& copies) {
    std::vector<uint32_t> all;
    for (const Copy& c : copies) all.push_back(c.handle);
    return all;
  }

  void learn(uint32_t ifIndex) {
    act([&] {
      hal_mac_addr_s mac;
      std::memcpy(mac.addr, kHost.data(), 6);
      EXPECT_TRUE(l2am().learnUcMacAddress(kVlanId, mac, ifIndex, 1, 0xFFFF));
    });
    settle();
    driver->calls.clear();
  }
};

const std::vector<uint32_t> kFlooded{handleOf(kPortA), handleOf(kPortB), handleOf(kPortC), handleOf(kPortE)};

TEST_F(VlanFrameTx, ABroadcastLeavesEachForwardingMemberOnceAndTheLagByItsFloodPort) {
  runModules([&] {
    buildVlan();
    // C joined but never forwards; D is the LAG's, not its flood port.
    ASSERT_EQ(setMember(kVlan, kPortC.ifIndex, 1, 0), 0);
    settle();
    driver->calls.clear();
    const std::vector<Copy> copies = send(header(kBroadcast, 0x0806), kArpBody);
    EXPECT_EQ(handles(copies), (std::vector<uint32_t>{handleOf(kPortA), handleOf(kPortB), handleOf(kPortE)}));
    for (const Copy& c : copies) EXPECT_EQ(c.realm, 3);
    // The LAG's flood port moves: the copy follows.
    act([&] { putLag(kLag, kTrunk, kPortD.ifIndex, {kPortD.ifIndex, kPortE.ifIndex}, 0x7777); });
    EXPECT_EQ(handles(send(header(kBroadcast, 0x0806), kArpBody)),
              (std::vector<uint32_t>{handleOf(kPortA), handleOf(kPortB), handleOf(kPortD)}));
    // A LAG without a flood port gets none.
    act([&] { putLag(kLag, kTrunk, 0, {kPortD.ifIndex, kPortE.ifIndex}, 0x7777); });
    EXPECT_EQ(handles(send(header(kBroadcast, 0x0806), kArpBody)),
              (std::vector<uint32_t>{handleOf(kPortA), handleOf(kPortB)}));
  });
}

TEST_F(VlanFrameTx, EveryCopyOfAnArpFrameCarriesItsPortsRouterMacAsSourceAndSender) {
  const Bytes tagged = cat({kBroadcast, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x81, 0x00, 0x00, 0x0A, 0x08, 0x06}});
  const Bytes snapArp =
      cat({kBroadcast, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x30, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06}});
  const struct {
    const char* name;
    Bytes mac;
    bool arp;
  } cases[] = {
      {"ARP", header(kBroadcast, 0x0806), true},
      {"tagged ARP", tagged, true},
      {"LLC/SNAP ARP", snapArp, true},
      {"IPv4", header(kBroadcast, 0x0800), false},
  };
  runModules([&] {
    buildVlan();
    const KnownPort senders[] = {kPortA, kPortB, kPortC, kPortE};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<Copy> copies = send(c.mac, kArpBody);
      ASSERT_EQ(handles(copies), kFlooded);
      for (size_t i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& f = copies[i].frame;
        const Bytes router = routerMac(senders[i]);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), kBroadcast);
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), router);
        // The tag as the port is: B is untagged.
        const size_t macLength = c.mac.size() + (senders[i].ifIndex == kPortB.ifIndex ? 0 : 4) -
                                 (c.mac.size() >= 18 && c.mac[12] == 0x81 ? 4 : 0);
        ASSERT_GE(f.size(), macLength + kArpBody.size());
        const Bytes sender(f.begin() + long(macLength) + 8, f.begin() + long(macLength) + 14);
        EXPECT_EQ(sender, c.arp ? router : Bytes(kArpBody.begin() + 8, kArpBody.begin() + 14));
      }
    }
  });
}

TEST_F(VlanFrameTx, UnicastLeavesOnlyByAMemberPortBehindItsAddressAndIsFloodedOtherwise) {
  const struct {
    const char* name;
    uint32_t learnedOn;  // 0: never learned
    bool leaveVlan;      // the port leaves the VLAN after the learn
    std::vector<uint32_t> copies;
  } cases[] = {
      {"learned on a member port", kPortB.ifIndex, false, {handleOf(kPortB)}},
      {"never learned", 0, false, kFlooded},
      {"learned on the LAG", kLag, false, kFlooded},
      {"learned on a port in no VLAN", kPortOutside.ifIndex, false, kFlooded},
      {"learned on a port that left the VLAN",
       kPortC.ifIndex,
       true,
       {handleOf(kPortA), handleOf(kPortB), handleOf(kPortE)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runModules([&] {
      buildVlan();
      if (c.learnedOn) learn(c.learnedOn);
      if (c.leaveVlan) {
        ASSERT_EQ(removeMember(kVlan, c.learnedOn), 0);
        settle();
        driver->calls.clear();
      }
      const std::vector<Copy> copies = send(header(kHost, 0x0800), Bytes(46, 0x5A));
      EXPECT_EQ(handles(copies), c.copies);
      for (const Copy& copy : copies) EXPECT_EQ(Bytes(copy.frame.begin(), copy.frame.begin() + 6), kHost);
    });
  }
}

TEST_F(VlanFrameTx, FramesWhoseHeaderOrVlanIsWrongAreNotSentAndAStrayArpBodyIsLeftAlone) {
  const struct {
    const char* name;
    Bytes mac;
    std::function<void(ose::SIGNAL*)> spoil;
    size_t copies;
    const char* trace;
  } cases[] = {
      {"13-byte MAC header", Bytes(13, 0xFF), nullptr, 0, "invalid l2HdrLen: 13"},
      {"23-byte MAC header", Bytes(23, 0xFF), nullptr, 0, "invalid l2HdrLen: 23"},
      {"MAC header past the data", header(kBroadcast, 0x0806), [](ose::SIGNAL* s) { ose::put8(s, 27, 200); }, 0,
       "MAC header 200+14 outside the 68 data bytes"},
      {"a VLAN not there", header(kBroadcast, 0x0806), [](ose::SIGNAL* s) { ose::put32(s, 8, 0x50000099); }, 0,
       "invalid vlan ifindex: 0x50000099"},
      {"ARP body ending inside its sender address", header(kBroadcast, 0x0806),
       [](ose::SIGNAL* s) { ose::put32(s, 48, 40 + 12); }, 4, "ARP sender address at 48 outside the packet (end 52"},
  };
  runModules([&] {
    buildVlan();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<Copy> copies = send(c.mac, kArpBody, c.spoil);
      EXPECT_EQ(copies.size(), c.copies);
      EXPECT_EQ(ringCount(c.trace), int(std::max<size_t>(c.copies, 1)));
      // The 12 bytes of the body that leave are as the signal held them.
      for (const Copy& copy : copies) {
        const long at = copy.handle == handleOf(kPortB) ? 14 : 18;
        ASSERT_GE(copy.frame.size(), size_t(at + 12));
        EXPECT_EQ(Bytes(copy.frame.begin() + at, copy.frame.begin() + at + 12),
                  Bytes(kArpBody.begin(), kArpBody.begin() + 12));
      }
    }
    act([&] {
      ose::SIGNAL* sig = ose::alloc(40, 3328);
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, 36);
      vlan().sendVlanL2Packet(sig);
      ose::free_buf(&sig);
    });
    EXPECT_EQ(ringCount("packet signal of 40 bytes not sent"), 1);
    EXPECT_EQ(callsOf(NpddCall::ts_sndData_raw_itf), 0u);
  });
}

}  // namespace
}  // namespace hal::test
