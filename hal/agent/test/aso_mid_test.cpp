// The multicast-id kinds over the fake driver: egress ports sent whole,
// then as confirmed modifications (additions before removals), to the
// object's NP only; the ingress part with its LAGs and flood-port moves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/utils/np4gsx/aso_mid_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

// The MID module's ingress table and NP 2's egress table, with its routing
// of the MID upcalls by completion type.
struct MidModule {
  // The ingress table spans both NPs while the egress table has NP 2 alone, matching the egress
  // keys, whose second word is the NP. Both share one handle, so deliver has to separate them by
  // upcall type.
  MidModule()
      : agent(2, agent_plat_type_t::Vorn),
        route(npdd::np_component_t::MID, [this](const npdd::np_upcall_s& u) { deliver(u); }) {
    ingress.userHandle = egress.userHandle = route.handle;
    ingress.addNp(kNp2 | kNp3);
    egress.addNp(kNp2);
  }
  // Types up to 2 belong to the ingress table and 3 to 5 to the egress table; higher ones are
  // dropped. The first object gets the answer whatever its key, so a test may issue only the one
  // with the lowest key. The ingress test keeps to this: of MIDs 9, 10 and 11 it issues 9.
  void deliver(const npdd::np_upcall_s& u) {
    const np_mask_t bit = np_bit(u.sourceNp);
    if (u.type <= 2) {
      if (auto* o = static_cast<SvcMod_ASO_IngMid_Object*>(ingress.getFirst()))
        u.type == 1 ? o->addUpcall(bit, u.correlator, u.completion) : o->removeUpcall(bit, u.correlator, u.completion);
      return;
    }
    auto* o = static_cast<SvcMod_ASO_EgMid_Object*>(egress.getFirst());
    if (!o) return;
    if (u.type == 3) o->addUpcall(bit, u.correlator, u.completion);
    if (u.type == 4) o->modifyUpcall(bit, u.correlator, u.completion);
    if (u.type == 5) o->removeUpcall(bit, u.correlator, u.completion);
  }

  // Declared before the route, whose callback reaches into the tables, so these exist before it
  // and outlive it.
  TestAnvil agent;
  SvcMod_ASO_IngMid_Object_Table ingress;
  SvcMod_ASO_EgMid_Object_Table egress;
  UpcallRoute route;
};

class AsoMid : public AsoTest {
 protected:
  void runMid(const std::function<void()>& body) { runModule(mid, body); }
  std::unique_ptr<MidModule> mid;
};

// The port entries of `ports`.
Bytes entries(std::initializer_list<uint8_t> ports) {
  // Byte 0 of an entry is 5 and byte 4 is the port; the rest stay zero from the resize. The order
  // of the arguments is the order of the entries, so callers list the ports as they expect them to
  // be sent.
  Bytes e;
  for (uint8_t p : ports) {
    const size_t at = e.size();
    e.resize(at + SvcMod_ASO_EgMid_Object::kEntryBytes);
    e[at] = 5;
    e[at + 4] = p;
  }
  return e;
}

TEST_F(AsoMid, ANewEgressMidSendsItsPortsInOneAddToItsNp) {
  runMid([&] {
    act([&] {
      SvcMod_ASO_EgMid_Object* e = mid->egress.add(key(9, 2));
      // Added as 5 then 3 but expected as 3, 5 below: the request lists the ports by number, not
      // in the order they were added.
      e->addPort(5);
      e->addPort(3);
      e->add(kAllNps);
      // Already false here, before the answer: issuing the add settles the ports' pending state.
      EXPECT_FALSE(e->needsAdd()) << "the add carries every member";
    });
    settle();
    auto adds = driver->callsOf(NpddCall::mid_add_egress_request);
    ASSERT_EQ(adds.size(), 1u);
    // An egress request names a single NP by its number, here 2 from the key's second word, and
    // not by a mask like the ingress request.
    EXPECT_EQ(adds[0].destType, npdd::NP_DEST_ONE_NP);
    EXPECT_EQ(adds[0].target, 2);
    EXPECT_EQ(adds[0].args[0], 9u);
    EXPECT_EQ(adds[0].args[2], 1500u);
    EXPECT_EQ(adds[0].count, 2u);
    EXPECT_EQ(adds[0].records, entries({3, 5}));
    EXPECT_EQ(mid->egress.find(key(9, 2))->installed, kNp2);
  });
}

TEST_F(AsoMid, AdditionsAreConfirmedBeforeRemovalsAreSent) {
  runMid([&] {
    act([&] {
      SvcMod_ASO_EgMid_Object* e = mid->egress.add(key(9, 2));
      e->addPort(1);
      e->add(kAllNps);
    });
    settle();
    // The delay of 50 leaves time to see the additions sent and still unconfirmed.
    driver->answer(NpddCall::mid_modify_egress_request, FakeNpdd::Answer{}.after(50));
    act([&] {
      SvcMod_ASO_EgMid_Object* e = mid->egress.find(key(9, 2));
      e->addPort(7);
      // The port might be on the NP from an earlier request, so the removal stays owed although
      // the addition was never sent. It shows up below as port 7 in the second request.
      e->removePort(7);
      EXPECT_TRUE(e->portNeedsRm(7));
      EXPECT_FALSE(e->portNeedsAdd(7)) << "added and removed before any request: only the removal";
      e->addPort(4);
      e->addPort(6);
      e->removePort(1);
      e->modify(kAllNps);
    });
    // Read before the 50 have passed. Port 7 is missing from the additions, and the removal of
    // port 1 is held back.
    auto modifies = driver->callsOf(NpddCall::mid_modify_egress_request);
    ASSERT_EQ(modifies.size(), 1u);
    EXPECT_EQ(modifies[0].args[3], 1u) << "additions first";
    EXPECT_EQ(modifies[0].records, entries({4, 6}));
    // Long enough for the first answer, whose upcall sends the removals without another call to
    // modify.
    ose::delay(100);
    modifies = driver->callsOf(NpddCall::mid_modify_egress_request);
    ASSERT_EQ(modifies.size(), 2u) << "the removals after the additions were confirmed";
    EXPECT_EQ(modifies[1].args[3], 2u);
    EXPECT_EQ(modifies[1].records, entries({1, 7}));
    EXPECT_EQ(modifies[1].target, 2);
    ose::delay(100);
    act([&] {
      SvcMod_ASO_EgMid_Object* e = mid->egress.find(key(9, 2));
      EXPECT_FALSE(e->needsAdd());
      EXPECT_FALSE(e->needsRm());
      EXPECT_TRUE(e->portIsMember(4));
      EXPECT_FALSE(e->portIsMember(1));
      EXPECT_EQ(e->outstanding, 0);
    });
    // With nothing left to add or remove, the second answer does not lead to a third request.
    EXPECT_EQ(callsOf(NpddCall::mid_modify_egress_request), 2u);
  });
}

TEST_F(AsoMid, AStrayModifyAnswerConfirmsNothing) {
  runMid([&] {
    act([&] {
      SvcMod_ASO_EgMid_Object* e = mid->egress.add(key(9, 2));
      e->addPort(1);
      e->add(kAllNps);
    });
    settle();
    // The driver stays silent, so the upcalls made by hand below are the only answers the object
    // gets.
    driver->answer(NpddCall::mid_modify_egress_request, FakeNpdd::quiet());
    act([&] {
      SvcMod_ASO_EgMid_Object* e = mid->egress.find(key(9, 2));
      e->addPort(4);
      e->modify(kAllNps);
      // The correlator just before the current one stands for a late answer to the previous
      // request. Taking it would mark port 4 as confirmed while the NP has not yet answered for
      // it.
      e->modifyUpcall(kNp2, e->correlator - 1, 0);
      EXPECT_TRUE(e->portNeedsAdd(4)) << "an earlier answer";
      e->modifyUpcall(kNp2, e->correlator, 0);
      EXPECT_FALSE(e->portNeedsAdd(4));
    });
  });
}

TEST_F(AsoMid, PortsAbove65AloneCannotBeSent) {
  runMid([&] {
    act([&] {
      SvcMod_ASO_EgMid_Object* e = mid->egress.add(key(9, 2));
      // The port becomes a member but gets no entry in the request. With a member and a count of
      // 0, the add is traced and given up instead of being sent empty.
      e->addPort(70);
      e->add(kAllNps);
    });
    EXPECT_EQ(ringCount("mid 9 hasMembers but portCount = 0????"), 1);
    EXPECT_EQ(callsOf(NpddCall::mid_add_egress_request), 0u);
  });
}

TEST_F(AsoMid, TheIngressPartNamesItsNpsAndItsLagsFollowTheirFloodPort) {
  runMid([&] {
    act([&] {
      SvcMod_ASO_IngMid_Object* i = mid->ingress.add(key(9));
      // This is kNp2 | kNp3, and it comes back as the second word of the record: 0, 0, 0x30, 0.
      i->memberNps = 0x3000;
      // Bits count from the top of each byte: 255 is byte 31, bit 7, hence 0x80 >> 7 = 0x01. Trunk
      // 3 below is byte 0, hence 0x80 >> 3 = 0x10.
      i->setLagMember(255, 1);
      EXPECT_EQ(i->lagMembers[31], 0x01);
      EXPECT_TRUE(i->isLagMember(255));
      i->setLagMember(3, 1);
      EXPECT_EQ(i->lagMembers[0], 0x10);
      i->add(kAllNps);
      // MID 10 holds trunk 3 but is not issued, and MID 11 holds no trunk. The flood-port move
      // goes by membership alone, so it reaches 10 and passes over 11.
      mid->ingress.add(key(10))->setLagMember(3, 1);
      mid->ingress.add(key(11));
      mid->ingress.newLagFloodPort(&mid->agent.mid, 3, 0x101, 0x102);
      // An old port of 0 means the LAG had no flood port, so there is an addition for each MID and
      // no removal.
      mid->ingress.newLagFloodPort(&mid->agent.mid, 3, 0, 0x103);
    });
    settle();
    auto adds = driver->callsOf(NpddCall::mid_add_ingress_request);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].targets, kNp2 | kNp3);
    EXPECT_EQ(adds[0].records, (Bytes{0, 0, 0, 9, 0, 0, 0x30, 0}));
    // The module was asked to move each MID of the trunk (the ports are
    // unknown to its port module, so nothing more follows).
    for (const char* told : {"midRmEthPort, MID: 9, ifIndex: 0x101", "midAddEthPort, MID: 9, ifIndex: 0x102",
                             "midRmEthPort, MID: 10, ifIndex: 0x101", "midAddEthPort, MID: 10, ifIndex: 0x102",
                             "midAddEthPort, MID: 9, ifIndex: 0x103", "midAddEthPort, MID: 10, ifIndex: 0x103"})
      EXPECT_EQ(ringCount(told), 1) << told;
    EXPECT_EQ(ringCount("MID: 11,"), 0);
    // Once for each of the two moves.
    EXPECT_EQ(ringCount("mid 11 does not have trunkID 3 as a member"), 2);
  });
}

}  // namespace
}  // namespace hal::test
