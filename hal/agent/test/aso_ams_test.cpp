// The address-management kinds over the fake driver: the MAC entry block of
// each entry kind and request, and the parameter kinds' one request.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/utils/np4gsx/aso_ams_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

// The tables of the L2 address module, with its routing of the AMS upcalls.
struct AmsModule {
  AmsModule() : route(npdd::np_component_t::AMS, [this](const npdd::np_upcall_s& u) { deliver(u); }) {
    for (SvcMod_ASO_Object_Table* t :
         {static_cast<SvcMod_ASO_Object_Table*>(&parms), static_cast<SvcMod_ASO_Object_Table*>(&aging),
          static_cast<SvcMod_ASO_Object_Table*>(&macs)})
      t->userHandle = route.handle;
    addNp(kNp2 | kNp3);
  }
  void addNp(np_mask_t mask) {
    parms.addNp(mask);
    aging.addNp(mask);
    macs.addNp(mask);
  }
  void deliver(const npdd::np_upcall_s& u) {
    const np_mask_t bit = np_bit(u.sourceNp);
    SvcMod_ASO_Persistent_Object* o = nullptr;
    if (u.type == 22) o = parms.find(key(0), 0);
    if (u.type == 23) o = aging.find(key(0), 0);
    if (u.type < 16 && u.bytes >= 12) {
      hal_mac_addr_s mac;
      for (uint32_t i = 0; i < 6; ++i) mac.addr[i] = u.data[i];
      aso_object_key_t k;
      setMacKey(k, ose::get16(u.data, 8), mac);
      o = macs.find(k, 0);
    }
    if (!o) return;
    switch (u.type) {
      case 1:
      case 7:
      case 13:
      case 22:
      case 23: o->addUpcall(bit, u.correlator, u.completion); break;
      case 2:
      case 8:
      case 14: o->modifyUpcall(bit, u.correlator, u.completion); break;
      case 3:
      case 9:
      case 15: o->removeUpcall(bit, u.correlator, u.completion); break;
    }
  }

  SvcMod_ASO_AmsParms_Object_Table parms;
  SvcMod_ASO_Aging_Object_Table aging;
  SvcMod_ASO_Mac_Object_Table macs;
  UpcallRoute route;
};

class AsoAms : public AsoTest {
 protected:
  void runAms(const std::function<void()>& body) { runModule(ams, body); }
  std::unique_ptr<AmsModule> ams;
};

const hal_mac_addr_s kMac{{0x00, 0x01, 0x02, 0x03, 0x04, 0x05}};

// The entry block: MAC 00:01:02:03:04:05 in VLAN 5, then bytes from 10 on.
Bytes block(std::initializer_list<uint8_t> from10) {
  static constexpr uint8_t kHead[10] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0, 0, 0x00, 0x05};
  Bytes b(SvcMod_ASO_Mac_Object::kEntryBytes);
  std::copy(std::begin(kHead), std::end(kHead), b.begin());
  std::copy_n(from10.begin(), std::min(from10.size(), b.size() - sizeof kHead), b.begin() + sizeof kHead);
  return b;
}

TEST_F(AsoAms, TheMacKeyHoldsTheVlanAboveTheAddress) {
  aso_object_key_t k;
  setMacKey(k, 5, kMac);
  EXPECT_EQ(k.first, 0x00050001u);
  EXPECT_EQ(k.second, 0x02030405u);
}

TEST_F(AsoAms, EachEntryKindWritesItsBlockOnAddModifyAndRemove) {
  const struct {
    const char* what;
    uint8_t flags;
    NpddCall add, modify, remove;
    Bytes added, modified;
    const char* trace;
  } cases[] = {
      {"learning", 0x08, NpddCall::ams_add_lrn_ucMACEntry, NpddCall::ams_update_lrn_ucMACEntry,
       NpddCall::ams_delete_lrn_ucMACEntry, block({0x10, 0}), block({0x10, 0}),
       "lrn mac asoAdd vlan 5, mac = 00:01:02"},
      {"learning over unicast", 0x09, NpddCall::ams_add_lrn_ucMACEntry, NpddCall::ams_update_lrn_ucMACEntry,
       NpddCall::ams_delete_lrn_ucMACEntry, block({0x10, 0}), block({0x10, 0}), "lrn mac asoAdd"},
      {"static learning", 0x0A, NpddCall::ams_add_lrn_ucMACEntry, NpddCall::ams_update_lrn_ucMACEntry,
       NpddCall::ams_delete_lrn_ucMACEntry, block({0x90, 0}), block({0x90, 0}), "lrn mac asoAdd"},
      {"permanent unicast", 0x05, NpddCall::ams_add_fwd_ucMACEntry, NpddCall::ams_update_fwd_ucMACEntry,
       NpddCall::ams_delete_fwd_ucMACEntry, block({0x80, 0, 0, 0, 0, 0, 1, 0, 0x00, 0x03, 0x07}),
       block({0x80, 0, 0, 0, 0, 0, 1, 0, 0x00, 0x03, 0x07}), "uc mac asoAdd vlan 5"},
      {"static unicast", 0x03, NpddCall::ams_add_fwd_ucMACEntry, NpddCall::ams_update_fwd_ucMACEntry,
       NpddCall::ams_delete_fwd_ucMACEntry, block({0x80, 0, 0xAB, 0xCD, 0x12, 0x34, 0}),
       block({0x80, 0, 0xAB, 0xCD, 0x12, 0x34, 0}), "uc mac asoAdd vlan 5"},
      {"unicast", 0x01, NpddCall::ams_add_fwd_ucMACEntry, NpddCall::ams_update_fwd_ucMACEntry,
       NpddCall::ams_delete_fwd_ucMACEntry, block({0, 0, 0xAB, 0xCD, 0x12, 0x34, 0}),
       block({0, 0, 0xAB, 0xCD, 0x12, 0x34, 0}), "uc mac asoAdd vlan 5"},
      {"multicast", 0x00, NpddCall::ams_add_mcMACEntry, NpddCall::ams_update_mcMACEntry,
       NpddCall::ams_delete_mcMACEntry, block({0, 0, 0, 0, 0x01, 0x23}), block({0, 0, 0, 0, 0x01, 0x23}),
       "mc mac asoAdd vlan 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runAms([&] {
      aso_object_key_t k;
      setMacKey(k, 5, kMac);
      act([&] {
        SvcMod_ASO_Mac_Object* mac = ams->macs.add(k);
        mac->flags = c.flags;
        if (c.flags & SvcMod_ASO_Mac_Object::kPermanent)
          mac->setPermanentTarget(3, 7);
        else if (c.flags & SvcMod_ASO_Mac_Object::kUnicast)
          mac->forwardingTarget = 0xABCD1234;
        else
          mac->setMulticastId(0x123);
        mac->add(kAllNps);
      });
      settle();
      auto adds = driver->callsOf(c.add);
      ASSERT_EQ(adds.size(), 1u);
      EXPECT_EQ(adds[0].targets, kNp2 | kNp3);
      EXPECT_EQ(adds[0].count, 1u);
      EXPECT_EQ(adds[0].records, c.added);
      EXPECT_EQ(ams->macs.find(k)->installed, kNp2 | kNp3) << "the upcalls completed the add";
      EXPECT_EQ(ringCount(c.trace), 1);

      act([&] { ams->macs.find(k)->modify(kAllNps); });
      settle();
      auto modifies = driver->callsOf(c.modify);
      ASSERT_EQ(modifies.size(), 1u);
      EXPECT_EQ(modifies[0].records, c.modified);

      act([&] { ams->macs.find(k)->remove(kAllNps); });
      settle();
      auto removes = driver->callsOf(c.remove);
      ASSERT_EQ(removes.size(), 1u);
      EXPECT_EQ(removes[0].records, block({})) << "only MAC, the zero byte and the VLAN id";
      EXPECT_EQ(ams->macs.objects.size(), 0u) << "the removes completed";
      EXPECT_EQ(driver->calls.size(), 3u) << "no other entry kind was written";
    });
  }
}

TEST_F(AsoAms, ARefusedEntryIsTracedWithTheDriversCode) {
  runAms([&] {
    driver->answer(NpddCall::ams_add_fwd_ucMACEntry, FakeNpdd::refuse(npdd::NP_RC_NO_MEMORY));
    aso_object_key_t k;
    setMacKey(k, 5, kMac);
    act([&] {
      SvcMod_ASO_Mac_Object* mac = ams->macs.add(k);
      mac->flags = SvcMod_ASO_Mac_Object::kUnicast;
      mac->add(kAllNps);
    });
    settle();
    EXPECT_EQ(ringCount("np_ams_add_xxMACEntry rc: 0x"), 1);
    EXPECT_EQ(ringCount("(NP_RC_NO_MEMORY)"), 1);
    EXPECT_EQ(ams->macs.find(k)->installed, 0);
  });
}

TEST_F(AsoAms, TheParameterKindsSendTheirBlockAndNoModifyOrRemove) {
  runAms([&] {
    act([&] {
      SvcMod_ASO_AmsParms_Object* p = ams->parms.add(key(0));
      for (uint32_t i = 0; i < SvcMod_ASO_AmsParms_Object::kParmsBytes; ++i) p->parms[i] = uint8_t(i + 1);
      p->add(kAllNps);
      SvcMod_ASO_Aging_Object* a = ams->aging.add(key(0));
      for (uint32_t i = 0; i < SvcMod_ASO_Aging_Object::kAgingBytes; ++i) a->aging[i] = uint8_t(0xA0 + i);
      a->add(kAllNps);
    });
    settle();
    auto configures = driver->callsOf(NpddCall::ams_configure_parms);
    auto agings = driver->callsOf(NpddCall::ams_start_aging);
    ASSERT_EQ(configures.size(), 1u);
    ASSERT_EQ(agings.size(), 1u);
    EXPECT_EQ(configures[0].records, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(agings[0].records, (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB}));
    EXPECT_EQ(ams->parms.find(key(0))->installed, kNp2 | kNp3);
    EXPECT_EQ(ringCount("AmsParms asoAdd"), 1);
    EXPECT_EQ(ringCount("Aging asoAdd"), 1);

    act([&] {
      ams->parms.find(key(0))->modify(kAllNps);
      ams->aging.find(key(0))->modify(kAllNps);
      ams->parms.find(key(0))->remove(kAllNps);
      ams->aging.find(key(0))->remove(kAllNps);
    });
    settle();
    EXPECT_EQ(driver->calls.size(), 2u) << "neither modify nor remove reaches the driver";
    EXPECT_EQ(ams->parms.objects.size() + ams->aging.objects.size(), 0u) << "remove deletes them at once";
  });
}

}  // namespace
}  // namespace hal::test
