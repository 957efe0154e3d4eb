// The interface kinds over the fake driver: the definition tables and
// setters of the configuration lists, multicast IP and counter blocks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/utils/np4gsx/aso_ims_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

// Tables of the interface kinds, with the IMS upcalls routed to the one
// object of the table that the upcall's type names.
struct ImsTables {
  ImsTables() : route(npdd::np_component_t::IMS, [this](const npdd::np_upcall_s& u) { deliver(u); }) {
    for (SvcMod_ASO_Object_Table* t : tables()) {
      t->userHandle = route.handle;
      t->addNp(kNp2 | kNp3);
    }
  }
  std::vector<SvcMod_ASO_Object_Table*> tables() { return {&pos, &ethernet, &multicast, &queries}; }
  void deliver(const npdd::np_upcall_s& u) {
    const np_mask_t bit = np_bit(u.sourceNp);
    if (u.type == 96) {
      if (auto* q = static_cast<SvcMod_ASO_Query_Object*>(queries.getFirst()))
        q->queryUpcall(bit, u.correlator, u.completion, u.bytes, u.data);
      return;
    }
    for (SvcMod_ASO_Object_Table* t :
         {static_cast<SvcMod_ASO_Object_Table*>(&pos), static_cast<SvcMod_ASO_Object_Table*>(&ethernet),
          static_cast<SvcMod_ASO_Object_Table*>(&multicast)})
      if (auto* o = static_cast<SvcMod_ASO_Persistent_Object*>(t->getFirst())) {
        o->upcall(bit, u.correlator, u.completion);
        return;
      }
  }

  ASO_IMS_POS_Itf_Config_Object_Table pos;
  ASO_IMS_Ethernet_Itf_Config_Object_Table ethernet;
  ASO_IMS_Itf_MulticastIP_Object_Table multicast;
  ASO_IMS_Itf_Query_Object_Table queries;
  UpcallRoute route;
};

class AsoIms : public AsoTest {
 protected:
  void runIms(const std::function<void()>& body) { runModule(ims, body); }
  std::unique_ptr<ImsTables> ims;
};

// A list of items {type, length, value bytes}, zero-padded to their length.
Bytes items(std::initializer_list<std::pair<uint16_t, uint16_t>> definition) {
  Bytes list;
  for (const auto& [type, length] : definition) {
    const size_t at = list.size();
    list.resize(at + length);
    ose::put16(list.data(), at, type);
    ose::put16(list.data(), at + 2, length);
  }
  return list;
}

TEST_F(AsoIms, EachInterfaceKindSendsItsDefinitionWithItsType) {
  runIms([&] {
    Bytes posList = items({{1, 8}, {21, 8}, {29, 8}, {30, 8}, {31, 8}, {32, 8}, {42, 8}, {14, 8}, {68, 8}, {13, 12}});
    Bytes ethernetList = posList;
    const Bytes more =
        items({{52, 8}, {36, 8}, {37, 8}, {38, 8}, {39, 8}, {40, 8}, {41, 8}, {9, 12}, {26, 8}, {28, 8}, {16, 8}});
    ethernetList.insert(ethernetList.end(), more.begin(), more.end());
    posList[4] = 4;
    ethernetList[4] = 2;
    act([&] {
      ims->pos.add(key(0x77))->add(kAllNps);
      ims->ethernet.add(key(0x78))->add(kAllNps);
    });
    settle();
    auto configures = driver->callsOf(NpddCall::ims_interface_configure);
    ASSERT_EQ(configures.size(), 2u);
    EXPECT_EQ(configures[0].args[0], 0x77u);
    EXPECT_EQ(configures[0].count, 10u);
    EXPECT_EQ(configures[0].records, posList);
    EXPECT_EQ(configures[0].targets, kNp2 | kNp3);
    EXPECT_EQ(configures[1].count, 21u);
    EXPECT_EQ(configures[1].records, ethernetList);
  });
}

TEST_F(AsoIms, SettersWriteTheirItemAndOnlyWhereTheDefinitionHasIt) {
  runIms([&] {
    act([&] {
      ASO_IMS_POS_Itf_Config_Object* pos = ims->pos.add(key(0x77));
      const struct { uint16_t mtu, units, bytes; } mtus[] = {{1500, 12, 2784}, {84, 0, 0}, {60, 0, 0}, {317, 2, 464}};
      for (const auto& m : mtus) {
        pos->setMTU(m.mtu);
        const uint8_t* item = pos->findTLV(13);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(ose::get16(item, 4), m.mtu);
        EXPECT_EQ(ose::get16(item, 6), m.units) << m.mtu;
        EXPECT_EQ(ose::get16(item, 8), m.bytes) << m.mtu;
      }
      pos->setTrunkId(5, 9);
      EXPECT_EQ(pos->findTLV(42)[4], 9);
      EXPECT_EQ(pos->findTLV(42)[5], 5);
      pos->setIngressContext(0x1234);
      EXPECT_EQ(ose::get16(pos->findTLV(21), 4), 0x1234);

      ASSERT_EQ(pos->listBytes(), 84u) << "nine items of 8 bytes and the MTU item of 12";
      const Bytes before(pos->list(), pos->list() + pos->listBytes());
      pos->setDefaultVlan(7);
      pos->setMacAddress({{1, 2, 3, 4, 5, 6}});
      EXPECT_EQ(Bytes(pos->list(), pos->list() + pos->listBytes()), before) << "a POS interface has neither item";
      EXPECT_EQ(pos->findTLV(41), nullptr);

      ASO_IMS_Ethernet_Itf_Config_Object* eth = ims->ethernet.add(key(0x78));
      eth->setDefaultVlan(7);
      eth->setMacAddress({{1, 2, 3, 4, 5, 6}});
      EXPECT_EQ(ose::get16(eth->findTLV(41), 4), 7);
      EXPECT_EQ(Bytes(eth->findTLV(9) + 4, eth->findTLV(9) + 10), (Bytes{1, 2, 3, 4, 5, 6}));
    });
  });
}

TEST_F(AsoIms, MulticastIpCarriesTheIdsLowByteInItemAndCorrelator) {
  runIms([&] {
    act([&] { ims->multicast.add(key(0x77, 0x1234))->add(kAllNps); });
    settle();
    act([&] { ims->multicast.find(key(0x77, 0x1234))->remove(kAllNps); });
    settle();
    auto configures = driver->callsOf(NpddCall::ims_interface_configure);
    ASSERT_EQ(configures.size(), 2u);
    EXPECT_EQ(configures[0].records, (Bytes{0, 10, 0, 8, 1, 0x34, 0, 0}));
    EXPECT_EQ(configures[1].records, (Bytes{0, 10, 0, 8, 0, 0x34, 0, 0}));
    EXPECT_EQ(configures[0].correlator >> 24, 0x34u);
    EXPECT_EQ(configures[1].correlator >> 24, 0x34u);
    EXPECT_NE(configures[0].correlator, configures[1].correlator);
    EXPECT_TRUE(ims->multicast.objects.empty()) << "the remove completed";
  });
}

TEST_F(AsoIms, TheCounterBlockIsCopiedByItsCounterType) {
  const struct { uint32_t counterType, words; } cases[] = {{1, 21}, {2, 24}, {3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counterType);
    runIms([&] {
      FakeNpdd::Answer a;
      a.build = [&](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) {
        u.data.assign(12 + 4 * 24, 0);
        ose::put32(u.data.data(), 8, c.counterType);
        for (uint32_t i = 0; i < 24; ++i) ose::put32(u.data.data(), 12 + 4 * i, 100 + i);
      };
      driver->answer(NpddCall::ims_get_counter_block, a);
      ose::SIGNAL* request = ose::alloc(132, 0x7E10);
      std::fill_n(reinterpret_cast<uint8_t*>(request) + 4, 128, 0);
      ose::send(&request, process->pid);
      act([&] {
        ASO_IMS_Itf_Query_Object* q = ims->queries.add(key(0x77, 5));
        q->requestSig = process->take(0x7E10);
        q->query(kNp2);
      });
      settle();
      auto gets = driver->callsOf(NpddCall::ims_get_counter_block);
      ASSERT_EQ(gets.size(), 1u);
      EXPECT_EQ(gets[0].args[0], 0x77u);
      EXPECT_EQ(gets[0].args[1], 5u);
      ose::SIGNAL* reply = ose::receive_w_tmo(1000, Sel{0x7E10});
      ASSERT_NE(reply, nullptr);
      for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(ose::get32(reply, 32 + 4 * i), i < c.words ? 100 + i : 0) << i;
      ose::free_buf(&reply);
      EXPECT_EQ(ringCount("ASO_IMS_Itf_Query_Object: invalid counter type - 3"), c.words ? 0 : 1);
    });
  }
}

}  // namespace
}  // namespace hal::test
