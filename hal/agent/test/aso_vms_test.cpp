// The VLAN kinds over the fake driver: a qvlan record per NP, the group
// filters, LAG membership, the frames sent out of a port, the VLAN
// interface and its counter queries answering once per request.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/utils/np4gsx/aso_vms_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

using Vlan = SvcMod_ASO_Vlan_Object;
using VlanIfQuery = SvcMod_ASO_VlanIfQuery_Object;
using P = hal_vlan_packet_s;

constexpr uint32_t kVlanIf = 0x700;

// The VLAN module's tables on an agent of NP 2, with its routing of the VMS
// and IMS upcalls.
struct VlanModule {
  // The agent is declared before the tables because the VLAN table keeps a pointer into it, and
  // the routes come last so that they go first on destruction.
  VlanModule()
      : agent(2, agent_plat_type_t::Vorn),
        vmsRoute(npdd::np_component_t::VMS, [this](const npdd::np_upcall_s& u) { deliver(u); }),
        imsRoute(npdd::np_component_t::IMS, [this](const npdd::np_upcall_s& u) { deliverIms(u); }) {
    vlans.l2am = &agent.l2am;
    // VLANs and counter queries share the VMS handle, so deliver() has to tell their upcalls apart
    // by type. Interfaces have a route of their own.
    vlans.userHandle = queries.userHandle = vmsRoute.handle;
    interfaces.userHandle = imsRoute.handle;
    // The casts give the braced list a single element type; without them the loop would not
    // compile, since the three tables are of different classes.
    for (SvcMod_ASO_Object_Table* t :
         {static_cast<SvcMod_ASO_Object_Table*>(&vlans), static_cast<SvcMod_ASO_Object_Table*>(&interfaces),
          static_cast<SvcMod_ASO_Object_Table*>(&queries)})
      t->addNp(kNp2 | kNp3);
  }
  // Type 4 answers belong to counter queries and are matched by correlator. Types 1 and 5 finish
  // an add or a remove and are matched by the VLAN id in the answer, because both NPs' records of
  // one request share a correlator.
  void deliver(const npdd::np_upcall_s& u) {
    const np_mask_t bit = np_bit(u.sourceNp);
    if (u.type == 4) {
      for (const auto& [k, o] : queries.objects) {
        auto* q = static_cast<SvcMod_ASO_Query_Object*>(o);
        // The loop must end with this call: an answered query leaves the table, which would
        // invalidate the iterator.
        if (q->correlator == u.correlator) return q->queryUpcall(bit, u.correlator, u.completion, u.bytes, u.data);
      }
      return;
    }
    // Each answer names its VLAN id.
    if (u.bytes < 4) return;
    // The id is the 16 bits at offset 2, so an answer needs at least 4 bytes to be read here. An
    // id that no VLAN has any more is ignored.
    if (Vlan* v = vlans.findVlanById(ose::get16(u.data, 2))) {
      if (u.type == 1) v->addUpcall(bit, u.correlator, u.completion);
      if (u.type == 5) v->removeUpcall(bit, u.correlator, u.completion);
    }
  }
  // The upcall goes to the first interface in the table without looking at its correlator, which
  // is enough as long as a test adds a single interface.
  void deliverIms(const npdd::np_upcall_s& u) {
    if (auto* o = static_cast<SvcMod_ASO_Persistent_Object*>(interfaces.getFirst()))
      o->upcall(np_bit(u.sourceNp), u.correlator, u.completion);
  }

  TestAnvil agent;
  SvcMod_ASO_Vlan_Object_Table vlans;
  SvcMod_ASO_VlanIf_Object_Table interfaces;
  SvcMod_ASO_VlanIfQuery_Object_Table queries;
  UpcallRoute vmsRoute, imsRoute;
};

class AsoVlan : public AsoTest {
 protected:
  // Each run starts with one VLAN of id 10 at key kVlanIf, created before the body. The table owns
  // it; vlanObject is a plain pointer, to be cleared by a test that removes the VLAN.
  void runVlan(const std::function<void()>& body) {
    runModule(vlan, [&] {
      act([&] {
        vlanObject = vlan->vlans.add(key(kVlanIf));
        vlan->vlans.setVlanId(*vlanObject, 10);
      });
      body();
    });
  }
  std::unique_ptr<VlanModule> vlan;
  Vlan* vlanObject = nullptr;
};

TEST_F(AsoVlan, EachNpGetsItsOwnQvlanRecordWithOneCorrelator) {
  runVlan([&] {
    act([&] {
      // The setters take the NP, the port and the value. NP 2 gets bits in every bitmap and NP 3 a
      // single member, so a bit written to the wrong NP shows up in the comparison.
      vlanObject->setMember(2, 0, 1);
      vlanObject->setMember(2, 9, 1);
      vlanObject->setLearning(2, 9, 1);
      vlanObject->setForwarding(2, 47, 1);
      vlanObject->setUntagged(2, 8, 1);
      vlanObject->setMember(3, 1, 1);
      vlanObject->setGroupFilter(2, 5, 3);
      vlan->vlans.setFloodMids(*vlanObject, 0x11, 0x12);
      vlanObject->counterBase = 400;
      vlanObject->learningDisabled = 1;
      vlanObject->add(kAllNps);
    });
    settle();
    auto adds = driver->callsOf(NpddCall::vms_add_qvlan);
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].target, 2);
    EXPECT_EQ(adds[1].target, 3);
    EXPECT_EQ(adds[0].destType, npdd::NP_DEST_ONE_NP);
    EXPECT_EQ(adds[0].correlator, adds[1].correlator);
    Bytes np2(Vlan::kQvlanBytes), np3(Vlan::kQvlanBytes);
    // These fields belong to the VLAN and not to a port, so they are the same in both records: the
    // id at 2, the flood MIDs at 40 and 44, the counter base at 52.
    for (Bytes* r : {&np2, &np3}) {
      ose::put16(r->data(), 2, 10);
      ose::put32(r->data(), 40, 0x11);
      ose::put32(r->data(), 44, 0x12);
      (*r)[48] = 1;
      (*r)[51] = 1;
      ose::put32(r->data(), 52, 400);
      (*r)[56] = 1;
    }
    // Port p sits in byte p / 8 of its bitmap at bit 0x80 >> (p % 8). Members start at 4, learning
    // at 10, forwarding at 16 and untagged at 22, so port 47 forwarding is byte 16 + 5 = 21, bit
    // 0x01. Group filters start at 28 with four ports to a byte.
    np2[4] = 0x80, np2[5] = 0x40;  // members 0 and 9
    np2[11] = 0x40;                // learning 9
    np2[21] = 0x01;                // forwarding 47
    np2[23] = 0x80;                // untagged 8
    np2[29] = 0x30;                // group filter of port 5: bits 5 and 4 of byte 1
    np3[4] = 0x40;
    EXPECT_EQ(adds[0].records, np2);
    EXPECT_EQ(adds[1].records, np3);
    // An NP counts as installed once its add has been answered, so this is checked after settle().
    EXPECT_EQ(vlanObject->installed, kNp2 | kNp3);

    act([&] { vlanObject->remove(kAllNps); });
    settle();
    auto removes = driver->callsOf(NpddCall::vms_delete_qvlan);
    ASSERT_EQ(removes.size(), 2u);
    // A delete record is 4 bytes with the id at offset 2, the place where deliver() reads the id
    // from an answer.
    EXPECT_EQ(removes[0].records, (Bytes{0, 0, 0, 10}));
  });
}

TEST_F(AsoVlan, WithoutACounterBaseTheCounterFieldsStayZeroAndARefusalStopsTheLoop) {
  runVlan([&] {
    // One-shot answers are used up in call order. The plain one lets the add on NP 2 through, so
    // that the refusal falls on NP 3.
    driver->answerNext(NpddCall::vms_add_qvlan, FakeNpdd::Answer{});
    driver->answerNext(NpddCall::vms_add_qvlan, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
    act([&] { vlanObject->add(kAllNps); });
    settle();
    auto adds = driver->callsOf(NpddCall::vms_add_qvlan);
    ASSERT_EQ(adds.size(), 2u);
    // No counter base was set, so byte 51 must be 0 as well as the base at 52. With a base of 400
    // in the test above, byte 51 is 1.
    EXPECT_EQ(adds[0].records[51], 0);
    EXPECT_EQ(ose::get32(adds[0].records.data(), 52), 0u);
    EXPECT_EQ(ringCount("np_vms_add_qvlan rc: 0x"), 1);
  });
}

TEST_F(AsoVlan, GroupFiltersTakeTwoBitsPerPort) {
  // Port p uses byte p / 4, with port 0 in the top two bits. Port 47 gives byte 11 and remainder
  // 3, the lowest two bits, so value 2 reads 0x02. Port 5 gives byte 1 and remainder 1, so value 2
  // reads 0x20.
  const struct {
    uint32_t port;
    uint8_t value;
    uint32_t byte;
    uint8_t bits;
  } cases[] = {{0, 3, 0, 0xC0}, {3, 1, 0, 0x01}, {5, 3, 1, 0x30}, {5, 2, 1, 0x20}, {47, 2, 11, 0x02}};
  for (const auto& c : cases) {
    runVlan([&] {
      act([&] {
        // Both bits are set first, so that a smaller value passes only if the setter clears the
        // old bits before writing the new ones.
        vlanObject->setGroupFilter(0, c.port, 3);
        vlanObject->setGroupFilter(0, c.port, c.value);
        EXPECT_EQ(vlanObject->groupFilters[0][c.byte], c.bits) << c.port << " " << int(c.value);
      });
    });
  }
}

TEST_F(AsoVlan, ALagMemberJoinsTheTrunksVlansWithTheLagsFlags) {
  runVlan([&] {
    act([&] {
      Vlan* other = vlan->vlans.add(key(kVlanIf + 1));
      vlan->vlans.setVlanId(*other, 20);
      vlan->vlans.setVlanId(*vlan->vlans.add(key(kVlanIf + 2)), 30);  // not of the trunk
      // The LAG flags have to be in place before addLagMember, which copies them to the new port
      // of each VLAN in the trunk. The two VLANs get different flags, so that one VLAN's flags
      // cannot pass for the other's.
      for (Vlan* v : {vlanObject, other}) v->setLagMember(7, 1);
      vlanObject->setLagUntagged(7, 1);
      other->setLagLearning(7, 1);
      other->setLagForwarding(7, 1);
      vlan->vlans.addLagMember(7, 3, 12);
    });
    settle();
    EXPECT_EQ(callsOf(NpddCall::vms_add_qvlan), 4u) << "both VLANs re-added on both NPs";
    act([&] {
      // The pointer was local to the earlier step, so the VLAN is looked up again by its key.
      Vlan* other = vlan->vlans.find(key(kVlanIf + 1));
      EXPECT_TRUE(vlanObject->isMember(3, 12));
      EXPECT_TRUE(vlanObject->getUntagged(3, 12));
      EXPECT_FALSE(vlanObject->getForwarding(3, 12));
      EXPECT_TRUE(other->getLearning(3, 12));
      EXPECT_TRUE(other->getForwarding(3, 12));
      EXPECT_FALSE(other->getUntagged(3, 12));
      EXPECT_FALSE(vlan->vlans.findVlanById(30)->isMember(3, 12));
      // The leave must clear the port's membership and the flags copied at the join. It is sent as
      // another add of both VLANs on both NPs, not as a delete, which brings the count from 4 to
      // 8.
      vlan->vlans.removeLagMember(7, 3, 12);
      EXPECT_FALSE(vlanObject->isMember(3, 12) || vlanObject->getUntagged(3, 12));
      EXPECT_FALSE(other->getLearning(3, 12) || other->getForwarding(3, 12));
    });
    // The address module heard of both VLANs of the trunk, at the join and
    // at the leave, and of no other.
    EXPECT_EQ(ringCount("lagMembershipChange vlan: 10, trunk: 7"), 2);
    // The count of 2 is one trace for the join and one for the leave.
    EXPECT_EQ(ringCount("lagMembershipChange vlan: 20, trunk: 7"), 2);
    EXPECT_EQ(ringCount("lagMembershipChange vlan: 30"), 0);
    settle();
    EXPECT_EQ(callsOf(NpddCall::vms_add_qvlan), 8u);
  });
}

TEST_F(AsoVlan, VlansAreFoundByIdAndByEitherFloodMidThroughEveryChange) {
  using Found = std::vector<std::pair<uint32_t, Vlan*>>;
  runVlan([&] {
    act([&] {
      SvcMod_ASO_Vlan_Object_Table& vlans = vlan->vlans;
      // What each id and each MID finds (null: none).
      const auto expectFound = [&](const char* step, const Found& byId, const Found& byMid) {
        SCOPED_TRACE(step);
        for (const auto& [id, want] : byId) EXPECT_EQ(vlans.findVlanById(id), want) << "id " << id;
        for (const auto& [mid, want] : byMid) EXPECT_EQ(vlans.findVlanByMid(mid), want) << "MID " << mid;
      };
      Vlan* other = vlans.add(key(kVlanIf + 1));
      // A new VLAN can be found under kNoVlanId and has both MIDs at 0. MID 0 then matches both
      // VLANs, and the one with the lower key wins.
      expectFound("a new VLAN, its id and MIDs not yet set", {{Vlan::kNoVlanId, other}}, {{0, vlanObject}});
      // Here id 10 and MID 5 are deliberately given to both VLANs. MID 5 is the first flood MID of
      // one and the second of the other, so the lookup has to cover both places and still prefer
      // the lower key.
      vlans.setVlanId(*other, 10);
      vlans.setFloodMids(*other, 5, 8);
      vlans.setFloodMids(*vlanObject, 4, 5);
      expectFound("the first in key order", {{Vlan::kNoVlanId, nullptr}, {10, vlanObject}, {11, nullptr}},
                  {{0, nullptr}, {5, vlanObject}, {8, other}});
      // Using 6 for both MIDs checks that one VLAN may hold the same MID twice. Its old 5 must go
      // without hiding the other VLAN, which still has 5 and is now found by it.
      vlans.setFloodMids(*vlanObject, 6, 6);
      vlans.setVlanId(*vlanObject, 12);
      expectFound("new MIDs and id replace the old ones", {{10, other}, {12, vlanObject}},
                  {{4, nullptr}, {5, other}, {6, vlanObject}});
      // Removing the VLAN must also take its id and MIDs out of the lookups, or they would return
      // a pointer to an object no longer in the table. The test drops its own pointer for the same
      // reason.
      vlans.rmObject(key(kVlanIf));
      vlanObject = nullptr;
      expectFound("a VLAN leaving the table", {{12, nullptr}, {10, other}}, {{6, nullptr}, {5, other}});
      // Setting the MIDs back to 0 releases 5 and makes the VLAN findable under 0 again, as when
      // it was new.
      vlans.setFloodMids(*other, 0, 0);
      expectFound("MIDs freed", {}, {{5, nullptr}, {0, other}});
    });
  });
}

TEST_F(AsoVlan, TheQueryRecordHoldsEveryBitmap) {
  runVlan([&] {
    act([&] {
      vlanObject->learningDisabled = 1;
      // The highest indices are used on purpose: NP 15 with port 47 and trunk 255 hit the last bit
      // of their bitmaps, which would show a wrong stride or a bitmap cut short.
      vlanObject->setMember(15, 47, 1);
      vlanObject->setLearning(1, 0, 1);
      vlanObject->setForwarding(0, 8, 1);
      vlanObject->setUntagged(15, 0, 1);
      vlanObject->setGroupFilter(15, 47, 1);
      vlanObject->setLagMember(255, 1);
      vlanObject->setLagLearning(0, 1);
      vlanObject->setLagForwarding(8, 1);
      vlanObject->setLagUntagged(9, 1);
      // The 0xEE fill shows whether vlanQuery writes the whole record, zeros included. A byte it
      // skipped would differ from the zeroed expectation.
      Bytes reply(hal_vlan_query_s::kSize, 0xEE);
      vlanObject->vlanQuery(reply.data());
      Bytes expected(hal_vlan_query_s::kSize);
      ose::put32(expected.data(), 0, 10);
      expected[4] = 1;
      // Port bitmaps take 6 bytes per NP for 16 NPs, so NP 15, port 47 is byte 15 × 6 + 5 = 95 of
      // its 96. Group filters take 12 bytes per NP, which makes it 15 × 12 + 11 = 191. Trunk
      // bitmaps have 32 bytes, with trunk 255 in byte 31.
      expected[6 + 95] = 0x01;
      expected[102 + 6] = 0x80;
      expected[198 + 1] = 0x80;
      expected[294 + 90] = 0x80;
      expected[390 + 191] = 0x01;
      expected[582 + 31] = 0x01;
      expected[614] = 0x80;
      expected[646 + 1] = 0x80;
      expected[678 + 1] = 0x40;
      EXPECT_EQ(reply, expected);
    });
  });
}

// ---------------------------------------------------------------------------
// Frames

// A packet-send request: the link header at `offset` in the data, the
// payload behind it, of `bytes` data bytes in all.
ose::SIGNAL* packet(const Bytes& header, const Bytes& payload, uint8_t offset = 2, uint32_t extra = 0) {
  // With the default offset, a 14-byte header and 46 payload bytes give 62 data bytes, with the
  // payload from 16 up to but not including 62. The caller owns the signal and frees it.
  const uint32_t bytes = offset + uint32_t(header.size() + payload.size()) + extra;
  ose::SIGNAL* sig = ose::alloc(P::kData + bytes, 0xd00);
  // The signal number in the first 4 bytes must survive the clearing.
  std::fill_n(reinterpret_cast<uint8_t*>(sig) + 4, P::kData + bytes - 4, 0);
  ose::put8(sig, P::kPriority, 5);
  ose::put8(sig, P::kLinkLength, uint8_t(header.size()));
  ose::put8(sig, P::kLinkOffset, offset);
  ose::put8(sig, P::kPayloadStart, uint8_t(offset + header.size()));
  ose::put32(sig, P::kPayloadEnd, uint32_t(offset + header.size() + payload.size()));
  auto* data = reinterpret_cast<uint8_t*>(sig) + P::kData;
  std::copy(header.begin(), header.end(), data + offset);
  std::copy(payload.begin(), payload.end(), data + offset + header.size());
  return sig;
}

const Bytes kMacs = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(AsoVlan, FramesGainOrLoseTheTagAsThePortIsAndArePadded) {
  // The sizes are chosen around a 60-byte minimum. 14 + 46 is exactly 60 and needs no padding,
  // while 14 + 20 = 34 needs the 26 zero bytes of the last case.
  const Bytes payload(46, 0x5A), shortPayload(20, 0x5A);
  const Bytes untaggedHeader = cat({kMacs, {0x08, 0x00}});
  const Bytes taggedHeader = cat({kMacs, {0x81, 0x00, 0x00, 0x0A, 0x08, 0x00}});
  const Bytes lengthHeader = cat({kMacs, {0x81, 0x00, 0x00, 0x0A, 0x05, 0xDC}});  // 1500: a length
  const struct {
    const char* name;
    Bytes header, payload;
    uint8_t untaggedPort;
    Bytes frame;
  } cases[] = {
      {"untagged frame, tagged port", untaggedHeader, payload, 0,
       cat({kMacs, {0x81, 0x00, 0x00, 0x0A, 0x08, 0x00}, payload})},
      {"tagged frame, untagged port", taggedHeader, payload, 1, cat({kMacs, {0x08, 0x00}, payload})},
      {"tagged frame, tagged port", taggedHeader, payload, 0, cat({taggedHeader, payload})},
      {"untagged frame, untagged port", untaggedHeader, payload, 1, cat({untaggedHeader, payload})},
      {"a length after 0x8100 is no tag", lengthHeader, payload, 1, cat({lengthHeader, payload})},
      {"short frame padded", untaggedHeader, shortPayload, 1, cat({untaggedHeader, shortPayload, Bytes(26)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runVlan([&] {
      act([&] {
        // NP 2 and port 4 must match the table entry passed to the send below, because that port's
        // untagged flag decides whether the tag is added or taken off.
        vlanObject->setUntagged(2, 4, c.untaggedPort);
        ose::SIGNAL* sig = packet(c.header, c.payload);
        vlanObject->sendVlanPktInRbuf(sig, IfIndexTableEntry{0x9004, 2, 4}, 3);
        // The send leaves the request with the caller, so it is freed here whether or not a frame
        // went out.
        ose::free_buf(&sig);
      });
      auto sends = driver->callsOf(NpddCall::ts_sndData_raw_itf);
      ASSERT_EQ(sends.size(), 1u);
      EXPECT_EQ(sends[0].data, c.frame);
      // The send record starts with the port's 0x9004. The 5 is the priority that packet() wrote,
      // and the 3 behind it is the last argument of the send.
      EXPECT_EQ(sends[0].records, (Bytes{0, 0, 0x90, 0x04, 0, 0, 15, 5, 3, 0, 0, 0}));
    });
  }
}

TEST_F(AsoVlan, AFrameOutsideItsRequestIsNotSent) {
  const Bytes header = cat({kMacs, {0x08, 0x00}});
  // The unspoilt request has 2 + 14 + 10 = 26 data bytes with the payload at 16. A header at 250,
  // a payload end of 65536 and one of 3 each break one bound and leave the rest valid, so every
  // case reaches the check it is meant for.
  const struct {
    const char* name;
    Bytes header;
    std::function<void(ose::SIGNAL*)> spoil;
    const char* trace;
  } cases[] = {
      {"13-byte link header", Bytes(13, 1), nullptr, "invalid l2HdrLen: 13"},
      {"23-byte link header", Bytes(23, 1), nullptr, "invalid l2HdrLen: 23"},
      {"link header past the data", header, [](ose::SIGNAL* s) { ose::put8(s, P::kLinkOffset, 250); },
       "packet send: link header 250+14"},
      {"payload end past the data", header, [](ose::SIGNAL* s) { ose::put32(s, P::kPayloadEnd, 0x10000); },
       "packet send: link header 2+14 or payload 16-65536"},
      {"payload end below its start", header, [](ose::SIGNAL* s) { ose::put32(s, P::kPayloadEnd, 3); },
       "packet send: link header 2+14 or payload 16-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runVlan([&] {
      act([&] {
        ose::SIGNAL* sig = packet(c.header, Bytes(10));
        // The cases with a bad header length have no spoil function, and calling an empty
        // std::function would throw.
        if (c.spoil) c.spoil(sig);
        vlanObject->sendVlanPktInRbuf(sig, IfIndexTableEntry{0x9004, 2, 4}, 3);
        ose::free_buf(&sig);
      });
      // Rejection must come before the driver is called, and each rejected request leaves exactly
      // one trace.
      EXPECT_EQ(callsOf(NpddCall::ts_sndData_raw_itf), 0u);
      EXPECT_EQ(ringCount(c.trace), 1);
    });
  }
}

TEST_F(AsoVlan, ARefusedFrameIsGivenBack) {
  runVlan([&] {
    driver->answer(NpddCall::ts_sndData_raw_itf, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
    act([&] {
      ose::SIGNAL* sig = packet(cat({kMacs, {0x08, 0x00}}), Bytes(46));
      vlanObject->sendVlanPktInRbuf(sig, IfIndexTableEntry{0x9004, 2, 4}, 3);
      ose::free_buf(&sig);
    });
    EXPECT_EQ(callsOf(NpddCall::ts_sndData_raw_itf), 1u);
    EXPECT_EQ(ringCount("np_ts_SndData_raw_itf rc: 0x"), 1);
    // The refused send must end with its own trace alone, with no second message about something
    // that could not be done.
    EXPECT_EQ(ringCount("could not"), 0);
  });
}

// ---------------------------------------------------------------------------
// VLAN interfaces

TEST_F(AsoVlan, TheInterfaceIsCreatedOnceAndConfiguredWithItsAttributes) {
  // Ten items are configured in any case. With IP enabled another 20 follow, which makes 30.
  const struct {
    uint8_t ip;
    uint32_t items;
  } cases[] = {{0, 10}, {1, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.ip));
    runVlan([&] {
      SvcMod_ASO_VlanIf_Object* itf = nullptr;
      act([&] {
        itf = vlan->interfaces.add(key(kVlanIf));
        itf->vlanId = 10;
        itf->ipEnable = c.ip;
        itf->realm = 0x103;
        itf->subscriber = 4;
        itf->ingressContext = 0x77;
        itf->vrrpActiveMask = 0x10005;
        itf->bridgeMode = 1;
        itf->add(kAllNps);
      });
      settle();
      // The second add must reuse the interface made by the first: one create and one register in
      // all, but a configure for each add.
      act([&] { itf->add(kAllNps); });
      settle();
      auto creates = driver->callsOf(NpddCall::ims_interface_create);
      ASSERT_EQ(creates.size(), 1u);
      EXPECT_EQ(creates[0].records, (Bytes{5, 0, 0, 10, 0, 0, 0, 0}));
      auto registers = driver->callsOf(NpddCall::ims_interface_register);
      ASSERT_EQ(registers.size(), 1u);
      EXPECT_EQ(registers[0].args[1], kVlanIf);
      auto configures = driver->callsOf(NpddCall::ims_interface_configure);
      ASSERT_EQ(configures.size(), 2u);
      EXPECT_EQ(configures[0].count, c.items);
      // Each item is a 16-bit id, a 16-bit length that includes these 4 bytes, and the value
      // padded to that length. Fields narrower than their attribute keep the low part: realm 0x103
      // appears as 3 and the VRRP mask 0x10005 as 0x0005. The 0x05EE in item 13 is the 1518 that
      // the query returns below.
      Bytes expected = {0, 1, 0,    8, 6,  0, 0,  0,    0, 14, 0,    8,    c.ip, 0,  0,    0,    0, 16, 0, 8,  c.ip,
                        0, 0, 0,    0, 26, 0, 8,  c.ip, 0, 0,  0,    0,    68,   0,  8,    3,    0, 0,  0, 0,  70,
                        0, 8, 4,    0, 0,  0, 0,  13,   0, 12, 0x05, 0xEE, 0,    12, 0x0A, 0xE0, 0, 0,  0, 21, 0,
                        8, 0, 0x77, 0, 0,  0, 56, 0,    8, 0,  5,    0,    0,    0,  71,   0,    8, 1,  0, 0,  0};
      // The IP items all have id 10 and differ in the second value byte, which runs from 1 to 20.
      for (uint8_t k = 1; c.ip && k <= 20; ++k) expected.insert(expected.end(), {0, 10, 0, 8, 1, k, 0, 0});
      const Bytes& list = configures[0].records;
      // The size is asserted first because the loop indexes the list up to the expected length.
      ASSERT_GE(list.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list[i], expected[i]) << "byte " << i;

      act([&] {
        Bytes reply(hal_vlanIf_query_s::kSize);
        itf->vlanIfQuery(reply.data());
        EXPECT_EQ(ose::get32(reply.data(), 4), itf->interfaceHandle);
        EXPECT_EQ(ose::get32(reply.data(), 20), 1518u);
        EXPECT_EQ(reply[27], 1);
        itf->remove(kAllNps);
      });
      // There is no settle() before these checks: deregister, delete and the removal from the
      // table must all have happened by the time remove() returns.
      EXPECT_EQ(callsOf(NpddCall::ims_interface_deregister), 1u);
      EXPECT_EQ(callsOf(NpddCall::ims_interface_delete), 1u);
      EXPECT_EQ(vlan->interfaces.find(key(kVlanIf), 0), nullptr) << "gone at once";
    });
  }
}

TEST_F(AsoVlan, AFailedCreateConfiguresNothing) {
  runVlan([&] {
    // The order is create, register, configure, and the later steps depend on the create. The
    // refusal stands for every create, so a silent retry would add a second trace and fail the
    // count.
    driver->answer(NpddCall::ims_interface_create, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
    act([&] { vlan->interfaces.add(key(kVlanIf))->add(kAllNps); });
    settle();
    EXPECT_EQ(callsOf(NpddCall::ims_interface_register), 0u);
    EXPECT_EQ(callsOf(NpddCall::ims_interface_configure), 0u);
    EXPECT_EQ(ringCount("np_ims_interface_create rc: 0x"), 1);
  });
}

// ---------------------------------------------------------------------------
// VLAN interface counters

// A counter record of an answer: 64-bit counters (wide) or 32-bit ones.
Bytes counters(bool wide, uint64_t base, uint8_t code = 0, uint8_t valid = 1) {
  // Byte 0 is the record's own completion code, byte 8 is 1 for 32-bit counters and byte 11 marks
  // the record valid. Four wide counters lie at 12, 20, 28 and 36; three narrow ones lie at 16, 24
  // and 32.
  Bytes r(VlanIfQuery::kCounterRecordBytes);
  r[0] = code;
  r[8] = wide ? 0 : 1;
  r[11] = valid;
  if (wide) {
    for (uint32_t i = 0; i < 4; ++i) ose::put64(r.data(), 12 + 8 * i, base + i);
  } else {
    for (uint32_t i = 0; i < 3; ++i) ose::put32(r.data(), 16 + 8 * i, uint32_t(base + i));
  }
  return r;
}

TEST_F(AsoVlan, TheQueriesOfALagsMembersAnswerOnceAfterTheLast) {
  runVlan([&] {
    FakeNpdd::Answer a;
    a.build = [&](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) {
      // Two records count. The third has a non-zero code, the fourth is marked invalid, and the 20
      // bytes at the end are too short for a record, so none of these may reach the sums.
      u.data = cat({counters(true, 100), counters(false, 10), counters(false, 1000, 1), counters(true, 1000, 0, 0),
                    Bytes(20, 0xFF)});
    };
    driver->answer(NpddCall::vms_query_qvlan_counters, a);
    ose::SIGNAL* request = ose::alloc(VlanIfQuery::kReplyBytes, 0x7E10);
    std::fill_n(reinterpret_cast<uint8_t*>(request) + 4, VlanIfQuery::kReplyBytes - 4, 0);
    // The count tells the queries how many of them share the reply, so it must be set before the
    // first one is sent.
    ose::put32(request, VlanIfQuery::kReplyQueries, 3);
    ose::send(&request, process->pid);
    act([&] {
      ose::SIGNAL* shared = process->take(0x7E10);
      for (uint32_t port = 0; port < 3; ++port) {
        VlanIfQuery* q = vlan->queries.add(key(kVlanIf, port));
        // All three queries hold the same signal and add their counters into it. The last to be
        // answered sends it; an earlier send would leave the others writing to a buffer that is
        // gone.
        q->requestSig = shared;
        // Each query gets a different value here, so the driver's record shows that a query sends
        // its own request and not a neighbour's.
        ose::put32(q->counterRequest, 12, 0x9000 + port);
        q->query(kNp2);
      }
    });
    settle();
    auto queries = driver->callsOf(NpddCall::vms_query_qvlan_counters);
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[0].targets, kNp2);
    ASSERT_EQ(queries[2].records.size(), VlanIfQuery::kCounterRequestBytes) << "the whole request reaches the driver";
    EXPECT_EQ(ose::get32(queries[2].records.data(), 12), 0x9002u);
    ose::SIGNAL* reply = ose::receive_w_tmo(1000, Sel{0x7E10});
    ASSERT_NE(reply, nullptr);
    // Each answer: 64-bit 100..103 (reply 64, 40, 48, 56) and 32-bit 10..12
    // (reply 40, 48, 56); the failed, invalid and partial records are not.
    EXPECT_EQ(ose::get64(reply, 40), 3u * (101 + 10));
    EXPECT_EQ(ose::get64(reply, 48), 3u * (102 + 11));
    EXPECT_EQ(ose::get64(reply, 56), 3u * (103 + 12));
    EXPECT_EQ(ose::get64(reply, 64), 3u * 100);
    // The count went from 3 to 1: two answers each took one off, and the last found 1 left and
    // sent the reply.
    EXPECT_EQ(ose::get32(reply, VlanIfQuery::kReplyQueries), 1u);
    ose::free_buf(&reply);
    // A timeout of 0 is enough, since settle() has already let every answer arrive.
    EXPECT_EQ(ose::receive_w_tmo(0, Sel{0x7E10}), nullptr) << "answered once";
    // An answered query leaves the table, so nothing keeps a pointer to the reply that was sent.
    EXPECT_EQ(vlan->queries.getFirst(), nullptr);
  });
}

TEST_F(AsoVlan, AReplyWithNoQueryCountIsAnsweredWithATrace) {
  runVlan([&] {
    ose::SIGNAL* request = ose::alloc(VlanIfQuery::kReplyBytes, 0x7E10);
    // Clearing the signal leaves the query count at 0, which is the case under test: counting down
    // from 0 would never arrive at the last query.
    std::fill_n(reinterpret_cast<uint8_t*>(request) + 4, VlanIfQuery::kReplyBytes - 4, 0);
    ose::send(&request, process->pid);
    act([&] {
      VlanIfQuery* q = vlan->queries.add(key(kVlanIf));
      q->requestSig = process->take(0x7E10);
      q->query(kNp2);
    });
    settle();
    // The requester still gets its reply, so it is not left waiting, and the trace records the bad
    // count.
    ose::SIGNAL* reply = ose::receive_w_tmo(1000, Sel{0x7E10});
    ASSERT_NE(reply, nullptr);
    ose::free_buf(&reply);
    EXPECT_EQ(ringCount("something bad has happened to the HalVlanQueryIfSig response"), 1);
  });
}

}  // namespace
}  // namespace hal::test
