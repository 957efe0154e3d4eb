// The layer-2 address module's bridge PDUs over the fake driver: the
// listeners of the bridge requests, the credit of tagged frames, the
// delivery on ports, LAGs and VLANs, the relay from another agent and the
// bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hw/np4gs3/npdd.h"
#include "l2_module_fixture.h"
#include "vipr_pdu_fixture.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "utils/fmt.h"

namespace hal::test {
namespace {

namespace rb = hw::np4gs3;
using Bytes = std::vector<uint8_t>;

// The top digit of an interface index gives its type: 5 for a VLAN, 6 for a LAG, 8 for a port. The
// low part of `kVlanIf` is 0x0A, matching the VLAN ID 10 the tests add it with. `kVlanSide` is the
// interface index handed over with a VLAN membership, and deliveries on that VLAN are expected to
// name it as their destination.
constexpr uint32_t kLag = 0x60000001, kVlanIf = 0x5000000A, kVlanSide = 0x30000007;
constexpr uint8_t kTrunk = 4;
// The two numbers let the test process and its helper process wait for each other without taking
// packet signals, since each receive selects on one number.
constexpr ose::SIGSELECT kReady = 0x7E40, kGot = 0x7E41;

// An 802.1D configuration BPDU of `length` bytes, tagged for `vlanId`
// when given.
Bytes bpdu(std::optional<uint16_t> vlanId = {}, uint32_t length = 64) {
  // Six bytes of destination, the bridge group address, then six of source. A tag has to go in
  // straight after these twelve.
  Bytes f = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The ID is written high byte first, so 10 becomes 00 0A. The priority bits stay zero for IDs
  // below 4096.
  if (vlanId) f.insert(f.end(), {0x81, 0x00, uint8_t(*vlanId >> 8), uint8_t(*vlanId)});
  // The 802.3 length 0x26 is 38: three LLC bytes and the 35 of a configuration BPDU. It stays 38
  // whatever `length` asks for; the rest of a longer frame is filler behind it.
  f.insert(f.end(), {0x00, 0x26, 0x42, 0x42, 0x03, 0x00, 0x00, 0x00, 0x00});
  // The filler counts up from 1 and wraps through 0, so a shifted or cut copy compares unequal. An
  // untagged frame has 21 bytes before it, which leaves 43 filler bytes in one of 64. A `length`
  // below the header size cuts nothing off.
  for (uint8_t b = 1; f.size() < length; ++b) f.push_back(b);
  return f;
}

// A delivered packet signal: its size, number and fields.
struct Delivered : SentUp {
  uint32_t size = 0, number = 0;
};

// Copies everything out of the signal but doesn't free it; the caller still owns it and frees it
// afterwards.
Delivered read_delivered(ose::SIGNAL* pdu) {
  Delivered d;
  // Assigns only the base part, so the fields `read_sent_up` knows are filled and the two added
  // here are set below.
  static_cast<SentUp&>(d) = read_sent_up(pdu);
  d.size = ose::sigsize(&pdu);
  d.number = ose::get32(pdu, 0);
  return d;
}

// Requests go out as signals from the test process, which thereby becomes the listener and gets
// the packets. The module's own state is read and changed only inside `act`. The helpers settle
// after sending or before counting, so that the module has finished with a frame before its effect
// is judged.
class BpduDelivery : public L2ModuleTest {
 protected:
  // A frame as the port module hands it on, in the module's process.
  void upcall(uint32_t ifIndex, const Bytes& frame, uint8_t headerType = 0, uint8_t component = 6, uint8_t reason = 0) {
    act([&] {
      // The buffer is taken, used and given back inside one `act`, in the module's process. The
      // extra byte is not part of the frame: the length word written below holds the frame's size
      // alone.
      uint8_t* rbuf = np_ss_get_Rbuf(uint32_t(frame.size()) + 1);
      ASSERT_NE(rbuf, nullptr);
      std::memcpy(rb::np_rbuf_payload(rbuf), frame.data(), frame.size());
      // The upcall has no length argument, so this word in the buffer header is how the module
      // learns the frame's size.
      ose::put32(rbuf, rb::np_rbuf::kLength, uint32_t(frame.size()));
      // The leading 7 marks the start of the redirection data; the relay test looks for it
      // directly behind the frame.
      const uint8_t redirection[20] = {7};
      // The return value is expected to be 0 for dropped frames too, as the drop cases come
      // through here. Whether a frame was delivered shows only in the packet signals and the ring
      // lines.
      EXPECT_EQ(l2am().if_data_upcall(ifIndex, rbuf, headerType, component, reason, redirection), 0u);
      np_ss_ret_Rbuf(rbuf);
    });
    settle();
  }
  int bridge(ose::SIGSELECT number, uint32_t ifIndex) {
    return status(number, HalL2AmBridgeReq::kSize,
                  [&](ose::SIGNAL* sig) { ose::put32(sig, HalL2AmBridgeReq::kIfIndex, ifIndex); });
  }
  void credit(uint32_t increment, ose::OSBUFSIZE size = HalL2AmPduCreditReq::kSize) {
    ose::SIGNAL* sig = ose::alloc(size, HalL2AmPduCreditReq::kNumber);
    // Clears everything behind the signal number, which `alloc` has set in the first four bytes.
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    // A shortened request has no room for the field, so writing it would run past the signal's
    // end.
    if (size >= HalL2AmPduCreditReq::kSize) ose::put32(sig, HalL2AmPduCreditReq::kCredit, increment);
    ose::send(&sig, process->pid);
    settle();
  }
  uint32_t credits() {
    uint32_t c = 0;
    act([&] { c = l2am().m_pduCredits.credit; });
    return c;
  }
  // The packet signal the test process got within a second (virtual), or
  // none.
  std::optional<Delivered> received() {
    settle();
    // Takes one signal only. A second delivery would stay queued for the next call, which is why
    // the tests that expect none or several use `receivedCount`.
    ose::SIGNAL* pdu = ose::receive_w_tmo(1000, ose::test::Sel{kHalPacketSend});
    if (!pdu) return std::nullopt;
    Delivered d = read_delivered(pdu);
    ose::free_buf(&pdu);
    return d;
  }
  // How many packet signals wait for the test process; all taken.
  int receivedCount() {
    settle();
    int n = 0;
    // A timeout of 0 only polls, so the count is complete because of the `settle` before it.
    while (ose::SIGNAL* pdu = ose::receive_w_tmo(0, ose::test::Sel{kHalPacketSend})) {
      ++n;
      ose::free_buf(&pdu);
    }
    return n;
  }
  // Port A as the first member of LAG `kLag` (trunk 4), port B its second.
  void lagOfPortsAAndB() {
    // Membership is kept in two places that must agree on `kTrunk`: the LAG's own list and the
    // trunk fields of each port's table entry. With only the port's half set, as for port C in the
    // drop test, the LAG lookup fails.
    act([&] {
      putLag(kLag, kTrunk, kPortA.ifIndex, {kPortA.ifIndex, kPortB.ifIndex});
      for (uint32_t port : {kPortA.ifIndex, kPortB.ifIndex}) {
        IfIndexTableEntry* e = modules->agent.eth.ifIndexTableGet(port);
        e->trunkFlag = 1;
        e->trunkId = kTrunk;
      }
    });
  }
};

TEST_F(BpduDelivery, TheSignalHoldsTheWholeFrameWithItsLengthAndGuard) {
  runModules([&] {
    ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, kPortA.ifIndex), 0);
    // 300 doesn't fit in one byte, which shows that `l2HdrLen` carries only the low byte, 300 -
    // 256 = 44, while `end` holds the full length.
    for (uint32_t length : {64u, 300u}) {
      SCOPED_TRACE(length);
      const Bytes frame = bpdu({}, length);
      upcall(kPortA.ifIndex, frame);
      const std::optional<Delivered> d = received();
      ASSERT_TRUE(d);
      // The 56 bytes are what the signal holds besides the frame, so 64 gives 120 and 300 gives
      // 356.
      EXPECT_EQ(d->size, length + 56);
      // Pins the literal value of the number that `received` selects on.
      EXPECT_EQ(d->number, 3328u);
      EXPECT_EQ(d->dstIf, kPortA.ifIndex);
      // For port A, 0x80000001, this is 0x00FF0001: the low 16 bits of the index under a fixed
      // upper half.
      EXPECT_EQ(d->srcIf, 0x00FF0000u | uint16_t(kPortA.ifIndex)) << "from the HAL";
      EXPECT_EQ(d->realm, 0);
      EXPECT_EQ(d->l2HdrLen, uint8_t(length)) << "the length's low byte";
      EXPECT_EQ(d->l2HdrOffset, 0);
      EXPECT_EQ(d->end, length);
      EXPECT_EQ(d->packet, frame) << "from its first MAC byte";
      EXPECT_EQ(d->room, 0);
      EXPECT_EQ(d->guard, 0xEEEEEEEEu);
      EXPECT_EQ(d->srcSpecific, 0u);
      EXPECT_EQ(d->flags, 0u);
      EXPECT_EQ(d->realm2, 0);
    }
    EXPECT_EQ(credits(), 120u) << "untagged frames use no credit";
  });
}

TEST_F(BpduDelivery, ASecondBridgeAddTakesTheListenerOverAndRemoveEndsDelivery) {
  runModules([&] {
    ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, kPortA.ifIndex), 0);
    const ose::PROCESS self = ose::current_process(), module = process->pid;
    std::optional<Delivered> other;
    // The module takes the sender of the add as the listener, so the takeover needs a real second
    // process. It writes `other` in the test's frame, which stays valid because the test outlives
    // it and kills it below.
    const ose::PROCESS second = ose::test::spawn("listener2", 16, [&] {
      ose::SIGNAL* reply =
          ose::test::ask(module, HalL2AmBridgeReq::kAdd, HalL2AmBridgeReq::kSize, HalL2AmBridgeReq::kAdd + 1,
                         [&](ose::SIGNAL* sig) { ose::put32(sig, HalL2AmBridgeReq::kIfIndex, kPortA.ifIndex); });
      if (reply) ose::free_buf(&reply);
      ose::test::send_new(kReady, self);
      // Waits 2 seconds at most and reports `kGot` either way; `other` tells whether a packet
      // came.
      if (ose::SIGNAL* pdu = ose::receive_w_tmo(2000, ose::test::Sel{kHalPacketSend})) {
        other = read_delivered(pdu);
        ose::free_buf(&pdu);
      }
      ose::test::send_new(kGot, self);
      // Parks the process, so that it still exists until `kill_proc` ends it.
      ose::receive(ose::kAnySignal);
    });
    // The add must have been answered before the frame goes up, or the first listener could still
    // get it.
    ASSERT_NE(ose::receive_w_tmo(2000, ose::test::Sel{kReady}), nullptr);
    char line[80];
    // The line names the listener being replaced, which is the test process.
    utils::snprintf(line, sizeof line, "already a BDPU listener (Pid: 0x%X) for if: 0x80000001", self);
    EXPECT_EQ(ringCount(line), 1);
    upcall(kPortA.ifIndex, bpdu());
    // Longer than the helper's own 2 seconds, so its report arrives even when no packet did.
    ose::SIGNAL* got = ose::receive_w_tmo(3000, ose::test::Sel{kGot});
    ASSERT_NE(got, nullptr);
    ose::free_buf(&got);
    EXPECT_TRUE(other) << "the second process listens now";
    EXPECT_EQ(receivedCount(), 0) << "the first no longer";
    ose::kill_proc(second);

    // Sent by the test process although the entry belongs to the killed one: a removal goes by
    // interface, not by sender.
    ASSERT_EQ(bridge(HalL2AmBridgeReq::kRm, kPortA.ifIndex), 0);
    upcall(kPortA.ifIndex, bpdu());
    EXPECT_EQ(ringCount("No BPDU listener for Eth if: 0x80000001"), 1);
    EXPECT_EQ(bridge(HalL2AmBridgeReq::kRm, kPortA.ifIndex), 0);
    // One line after two removals shows that the first found an entry. Removing a missing one is
    // logged but still answered with status 0.
    EXPECT_EQ(ringCount("rmBpduListener - no BDPU listener for if: 0x80000001"), 1);
  });
}

TEST_F(BpduDelivery, EveryInterfaceTypeIsAcceptedAndShortRequestsRefused) {
  runModules([&] {
    struct Case {
      uint32_t ifIndex;
      const char* line;
    } cases[] = {{kPortA.ifIndex, "Adding BDPU listener on an ETH interface, if: 0x80000001"},
                 {kVlanIf, "Adding BDPU listener on a VLAN interface, if: 0x5000000A"},
                 {kLag, "Adding BDPU listener on a LAG interface, if: 0x60000001"},
                 {0x10000001, "unrecognized interface type: 1 "}};
    // The type comes from the top digit of the index. Even the unknown type 1 is accepted and
    // stored, which makes the four entries counted below.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(bridge(HalL2AmBridgeReq::kAdd, c.ifIndex), 0);
      EXPECT_EQ(ringCount(c.line), 1);
    }
    act([&] { EXPECT_EQ(l2am().m_bpduListeners.size(), 4u); });
    for (ose::SIGSELECT number : {HalL2AmBridgeReq::kAdd, HalL2AmBridgeReq::kRm}) {
      // Four bytes short, so the interface index is missing. The request is answered with status 1
      // and leaves the listeners as they were.
      ose::SIGNAL* reply = request(number, HalL2AmBridgeReq::kSize - 4);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1);
      ose::free_buf(&reply);
    }
    act([&] { EXPECT_EQ(l2am().m_bpduListeners.size(), 4u); });
  });
}

TEST_F(BpduDelivery, TaggedFramesSpendTheCreditUntaggedOnesNever) {
  runModules([&] {
    ASSERT_EQ(addVlan(kVlanIf, 10), 0);
    ASSERT_EQ(addMember(kVlanIf, kPortA.ifIndex, 0, 0, kVlanSide), 0);
    ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, kVlanIf), 0);
    ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, kPortA.ifIndex), 0);
    // Both the VLAN and the port have a listener; the tag decides for the VLAN's. The frame
    // arrives with its tag still in place and costs one credit, 120 to 119.
    upcall(kPortA.ifIndex, bpdu(10));
    const std::optional<Delivered> d = received();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dstIf, kVlanSide);
    EXPECT_EQ(d->realm, 10);
    EXPECT_EQ(d->srcIf & 0xFFFF, uint16_t(kPortA.ifIndex));
    EXPECT_EQ(d->packet, bpdu(10));
    EXPECT_EQ(credits(), 119u);

    act([&] { l2am().m_pduCredits.credit = 0; });
    upcall(kPortA.ifIndex, bpdu(10));
    EXPECT_EQ(receivedCount(), 0);
    EXPECT_EQ(ringCount("no PDU credits"), 1);
    upcall(kPortA.ifIndex, bpdu());
    EXPECT_EQ(receivedCount(), 1) << "untagged ones still arrive";

    credit(20);
    EXPECT_EQ(credits(), 20u);
    // 21 frames against 20 credits: the last one is dropped and adds the second "no PDU credits"
    // line.
    for (int n = 0; n < 21; ++n) upcall(kPortA.ifIndex, bpdu(10));
    EXPECT_EQ(receivedCount(), 20);
    EXPECT_EQ(ringCount("no PDU credits"), 2);

    // Only a listener gives credit, in a whole signal.
    credit(5, HalL2AmPduCreditReq::kSize - 4);
    // This credit comes from a process that has added no listener, so it is dropped with a ring
    // line, and the balance stays at the 0 the loop left.
    EXPECT_TRUE(ose::test::returns([&] { credit(5); }));
    EXPECT_EQ(ringCount("which listens on no interface, dropped"), 1);
    EXPECT_EQ(credits(), 0u);
    // 0xFFFFFFF0 + 0x20 would wrap round to 0x10; the sum is held at the maximum instead.
    act([&] { l2am().m_pduCredits.credit = 0xFFFFFFF0; });
    credit(0x20);
    EXPECT_EQ(credits(), 0xFFFFFFFFu) << "saturates";
  });
}

// The bridge of a VLAN listens on the VLAN alone: an untagged BPDU that no
// listener of its port takes reaches the listener of the lowest VLAN the
// port is an untagged member of, from the port's VLAN-side interface,
// without credit; a port that is only a tagged member drops it, and a
// port's own listener comes first.
TEST_F(BpduDelivery, AnUntaggedFrameWithoutItsPortsListenerReachesItsUntaggedVlansBridge) {
  runModules([&] {
    constexpr uint32_t kVlan30 = 0x5000001E, kVlan30Side = 0x30000030, kVlan5 = 0x50000005;
    // VLAN 30 is added before VLAN 10, so picking the first one added would fail. The third
    // argument of `addMember` is 1 for an untagged member. VLAN 5 has the lowest ID of all, but
    // port A is only tagged there, so it must be passed over.
    ASSERT_EQ(addVlan(kVlan30, 30), 0);
    ASSERT_EQ(addMember(kVlan30, kPortA.ifIndex, 1, 0, kVlan30Side), 0);
    ASSERT_EQ(addVlan(kVlanIf, 10), 0);
    ASSERT_EQ(addMember(kVlanIf, kPortA.ifIndex, 1, 0, kVlanSide), 0);
    ASSERT_EQ(addMember(kVlanIf, kPortB.ifIndex, 0, 0, 0x30000008), 0);
    ASSERT_EQ(addVlan(kVlan5, 5), 0);
    ASSERT_EQ(addMember(kVlan5, kPortA.ifIndex, 0, 0, 0x30000009), 0);
    for (uint32_t vlan : {kVlan30, kVlanIf, kVlan5}) ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, vlan), 0);
    upcall(kPortA.ifIndex, bpdu());
    std::optional<Delivered> d = received();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dstIf, kVlanSide) << "VLAN 10's, the lowest of A's untagged ones";
    EXPECT_EQ(d->realm, 10);
    EXPECT_EQ(d->srcIf & 0xFFFF, uint16_t(kPortA.ifIndex));
    EXPECT_EQ(d->packet, bpdu());
    EXPECT_EQ(credits(), 120u);
    // Port B is in VLAN 10 as a tagged member only, so its untagged frame finds no bridge although
    // VLAN 10 has a listener.
    upcall(kPortB.ifIndex, bpdu());
    EXPECT_EQ(receivedCount(), 0);
    EXPECT_EQ(ringCount("No BPDU listener for Eth if: 0x80000002"), 1);
    ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, kPortA.ifIndex), 0);
    upcall(kPortA.ifIndex, bpdu());
    d = received();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dstIf, kPortA.ifIndex);
    EXPECT_EQ(d->realm, 0);
  });
}

TEST_F(BpduDelivery, FramesOnALagMemberReachTheLagsOrItsVlansListener) {
  runModules([&] {
    lagOfPortsAAndB();
    ASSERT_EQ(addVlan(kVlanIf, 10), 0);
    // The VLAN's member is the LAG itself, not its ports, so a tagged frame can be matched only
    // after its port was converted to the LAG.
    ASSERT_EQ(addMember(kVlanIf, kLag, 0, 0, kVlanSide), 0);
    ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, kLag), 0);
    ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, kVlanIf), 0);
    struct Case {
      std::optional<uint16_t> vlanId;
      uint32_t dstIf;
      uint8_t realm;
    } cases[] = {{{}, kLag, 0}, {10, kVlanSide, 10}};
    for (const Case& c : cases) {
      // The low 16 bits of both the LAG and port A are 1, so it is port B, with 2, that proves the
      // source was converted. It comes up once in each case, hence the two conversion lines
      // counted below.
      for (uint32_t port : {kPortA.ifIndex, kPortB.ifIndex}) {
        SCOPED_TRACE(port);
        upcall(port, bpdu(c.vlanId));
        const std::optional<Delivered> d = received();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->dstIf, c.dstIf);
        EXPECT_EQ(d->realm, c.realm);
        EXPECT_EQ(d->srcIf & 0xFFFF, uint16_t(kLag)) << "the LAG is the source";
      }
    }
    EXPECT_EQ(ringCount("Converted port ifIndex: 0x80000002 to lagIfIndex: 0x60000001"), 2);
  });
}

TEST_F(BpduDelivery, FramesThatCannotBeDeliveredAreDroppedWithTheirReason) {
  runModules([&] {
    ASSERT_EQ(addVlan(kVlanIf, 10), 0);
    ASSERT_EQ(addMember(kVlanIf, kPortA.ifIndex, 0, 0, kVlanSide), 0);
    ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, kPortB.ifIndex), 0);
    ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, kPortC.ifIndex), 0);
    // Puts port C in a trunk that no LAG has, so its trunk ID is found but the LAG lookup fails.
    act([&] {
      IfIndexTableEntry* e = modules->agent.eth.ifIndexTableGet(kPortC.ifIndex);
      e->trunkFlag = 1;
      e->trunkId = 9;
    });
    // Each case fails at a different check. Port B has a listener of its own, yet a frame tagged
    // 10 is not handed to it, since B is not in that VLAN. The last frame is one byte short of the
    // 14 of a MAC header.
    struct Case {
      uint32_t ifIndex;
      Bytes frame;
      uint8_t headerType, component, reason;
      const char* line;
    } cases[] = {
        {kPortB.ifIndex, bpdu(10), 0, 6, 0, "Vlan 10 not found or it doesn't have if 0x80000002"},
        {kPortA.ifIndex, bpdu(11), 0, 6, 0, "Vlan 11 not found or it doesn't have if 0x80000001"},
        {kPortA.ifIndex, bpdu(10), 0, 6, 0, "No BPDU listener for Vlan: 10 (if: 0x5000000A)"},
        {0x80000077, bpdu(), 0, 6, 0, "ifIndex: 0x80000077 not found or getTrunkId fails"},
        {kPortC.ifIndex, bpdu(), 0, 6, 0, "getLagIfIndex fails???"},
        {kPortB.ifIndex, bpdu(), 1, 6, 0, "unrecognized component: 6, or header type: 1"},
        {kPortB.ifIndex, bpdu(), 0, 3, 0, "unrecognized component: 3, or header type: 0"},
        {kPortB.ifIndex, bpdu(), 0, 6, 1, "reason: 1("},
        {kPortB.ifIndex, Bytes(13, 1), 0, 6, 0, "layer-2 frame of 13 bytes dropped: shorter than a MAC header"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      upcall(c.ifIndex, c.frame, c.headerType, c.component, c.reason);
      EXPECT_EQ(receivedCount(), 0);
      EXPECT_EQ(ringCount(c.line), 1);
    }
    // The first three cases get as far as the VLAN lookup; none of them is delivered, and the
    // credit below is still the full 120.
    EXPECT_EQ(ringCount("received BPDU"), 3) << "the tagged ones only";
    EXPECT_EQ(credits(), 120u);
  });
}

// The test process as the agent network's master agent, to the module's
// agent.
void become_master_peer(SvcMod_L2AM_NP& module, ose::PROCESS self) {
  // Indexing creates the entry if there is none. The master's fabric address is what lets the
  // relay find this process as its destination.
  AgentNetEntry& peer = module.npAgent->agentNet.peers[self];
  peer.advertised = 1;
  peer.fabricAddr = Anvil::masterFabricAddr(agent_plat_type_t::Vorn);
}

TEST_F(BpduDelivery, AnotherAgentRelaysToTheMasterWhichDeliversTheSameSignal) {
  const Bytes frame = bpdu({}, 70);
  Bytes relayed;
  runModules(
      [&] {
        // No peer has the master's address yet, so the frame is dropped with a line instead of
        // being relayed.
        upcall(kPortA.ifIndex, frame);
        EXPECT_EQ(ringCount("layer-2 frame not relayed: no master agent"), 1);
        const ose::PROCESS self = ose::current_process();
        act([&] { become_master_peer(l2am(), self); });
        ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, kPortA.ifIndex), 0);
        upcall(kPortA.ifIndex, frame, 0, 6, 0);
        EXPECT_EQ(receivedCount(), 0) << "only the master delivers";
        ose::SIGNAL* relay = ose::receive_w_tmo(1000, ose::test::Sel{kHalL2AmUpcallSig});
        ASSERT_NE(relay, nullptr);
        const auto* s = reinterpret_cast<const uint8_t*>(relay);
        // The signal holds 35 bytes of header and upcall arguments, 32 of buffer header, the
        // frame, 20 of redirection data and one more byte: 70 + 88 = 158.
        ASSERT_EQ(ose::sigsize(&relay), frame.size() + 88);
        EXPECT_EQ(ose::get32(s, 28), kPortA.ifIndex);
        EXPECT_EQ(s[32], 0);
        EXPECT_EQ(s[33], 6);
        EXPECT_EQ(s[34], 0);
        EXPECT_EQ(ose::get32(s, 35 + 16), frame.size()) << "the buffer's length";
        EXPECT_EQ(Bytes(s + 67, s + 67 + frame.size()), frame);
        EXPECT_EQ(s[67 + frame.size()], 7) << "the redirection data behind the frame";
        // The bytes are copied out because the second box, which gets them as its input, starts
        // after this one has ended.
        relayed.assign(s, s + ose::sigsize(&relay));
        ose::free_buf(&relay);
      },
      3);
  // The code below skips the first four bytes of this copy; on an empty one that subtraction would
  // underflow.
  ASSERT_FALSE(relayed.empty());

  runModules([&] {
    ASSERT_EQ(bridge(HalL2AmBridgeReq::kAdd, kPortA.ifIndex), 0);
    const auto relay = [&](const Bytes& bytes) {
      ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(bytes.size()), kHalL2AmUpcallSig);
      // Leaves out the first word, since `alloc` has already written the signal number there.
      std::memcpy(reinterpret_cast<uint8_t*>(sig) + 4, bytes.data() + 4, bytes.size() - 4);
      ose::send(&sig, process->pid);
      settle();
    };
    relay(relayed);
    EXPECT_EQ(receivedCount(), 0);
    EXPECT_EQ(ringCount("which is no peer agent, dropped"), 1);

    const ose::PROCESS self = ose::current_process();
    // Being advertised is enough for a sender to count as a peer here; the master's address is
    // needed only for sending to it.
    act([&] { l2am().npAgent->agentNet.peers[self].advertised = 1; });
    relay(relayed);
    const std::optional<Delivered> fromRelay = received();
    upcall(kPortA.ifIndex, frame);
    const std::optional<Delivered> direct = received();
    ASSERT_TRUE(fromRelay);
    ASSERT_TRUE(direct);
    EXPECT_EQ(fromRelay->packet, frame);
    EXPECT_EQ(fromRelay->packet, direct->packet);
    EXPECT_EQ(fromRelay->dstIf, direct->dstIf);
    EXPECT_EQ(fromRelay->srcIf, direct->srcIf);
    EXPECT_EQ(fromRelay->size, direct->size);

    Bytes lying = relayed;
    // The length word now claims 71 bytes in a signal that has room for 70, so the size check must
    // refuse it.
    ose::put32(lying.data(), 35 + 16, uint32_t(frame.size() + 1));
    relay(lying);
    // Cut before the frame's start at byte 67. The length word at 51 is still inside, yet the line
    // reports a buffer of 0 bytes.
    relay(Bytes(relayed.begin(), relayed.begin() + 60));
    EXPECT_EQ(receivedCount(), 0);
    EXPECT_EQ(ringCount("relayed frame of 158 bytes dropped: its buffer holds 71"), 1);
    EXPECT_EQ(ringCount("relayed frame of 60 bytes dropped: its buffer holds 0"), 1);
  });
}

}  // namespace
}  // namespace hal::test
