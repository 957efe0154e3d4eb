// IP interfaces and their addresses through the ipIfAdd and ipIfAddr rows,
// as the broker routes them and stores what the layer accepts.
#include <gtest/gtest.h>

#include <cstring>

#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "vipr_fixture.h"

namespace strata::test {
namespace {

using cairn::CAIRN_CREATE;
using cairn::CAIRN_DELETE;

constexpr uint32_t kEvtDownNoAddr = 0x2e0062;

class Addresses : public ViprTest {
 protected:
  // vRouter 5 over Ethernet ports of slot 1, with the agent.
  void start(uint8_t vRouter = 5) {
    startBroker();
    startAgent();
    lower("eth.1");
    startIp(vRouter);
    pass(50);
  }
  uint32_t answeredMask(const RowAnswer& a) const {
    auto it = a.fields.find(258);
    return it == a.fields.end() || it->second.size() < 4 ? 0 : ose::get32(it->second.data(), 0);
  }
  size_t stored(const std::string& table) { return broker.table(table)->rows.size(); }
};

TEST_F(Addresses, AddressesAreValidatedInTheirOrder) {
  run({}, [&] {
    start();
    ASSERT_EQ(viaBroker(CAIRN_CREATE, "ipIfAdd", ifAddRow(ethPort(1))).result, 0u);
    ViprDnlink* lif = dnlink(ethPort(1));
    ASSERT_NE(lif, nullptr);
    act([&] {
      EXPECT_EQ(lif->lif_getState(), kDown) << "an interface without address is down";
      lif->lif_setIfCfg(Layer::kKeep, Layer::kKeep, Layer::kKeep, nullptr, 7, Layer::kKeep, false, Layer::kKeep);
      lif->lif_updateState(lif->lif_selfTest());
    });
    EXPECT_GE(events(kEvtDownNoAddr), 1) << "at event filter 7";

    struct Case {
      uint32_t address, mask;
      uint32_t result, message;
      std::vector<uint32_t> errors;
      uint32_t mask_answered;
    } const cases[] = {
        {0x0A010101, 0, 0, 0, {}, 0xFF000000},           // 10.1.1.1: class A
        {0xAC100101, 0, 0, 0, {}, 0xFFFF0000},           // 172.16.1.1: class B
        {0xC0A80101, 0, 0, 0, {}, 0xFFFFFF00},           // 192.168.1.1: class C
        {0xE0000001, 0, 35, 0, {2}, 0},                  // 224.0.0.1 has no class mask
        {0xE0000001, 0xFF000000, 35, 2, {1}, 0},         // 224.0.0.1: reserved
        {0x0A0101FF, 0xFFFFFF00, 35, 2, {1}, 0},         // 10.1.1.255/24: the directed broadcast
        {0x7F000001, 0, 35, 2, {1}, 0},                  // 127.0.0.1
        {0x0A010100, 0xFFFFFF00, 35, 4, {1}, 0},         // 10.1.1.0/24: host bits zero
        {0x0A010105, 0xFF00FF00, 35, 0, {2}, 0},         // a mask with a hole
        {0x0B000001, 0xFFFFFFFE, 0, 0, {}, 0xFFFFFFFE},  // /31: odd
        {0x0B000002, 0xFFFFFFFE, 35, 4, {1}, 0},         // /31: even
        {0x0A010103, 0xFF000000, 0, 0, {}, 0xFF000000},  // a second address of 10/8 here
        {0x0A010101, 0, 35, 1, {1}, 0},                  // in use
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.address);
      const RowAnswer a = viaBroker(CAIRN_CREATE, "ipIfAddr", addrRow(ethPort(1), c.address, c.mask));
      EXPECT_EQ(a.result, c.result);
      EXPECT_EQ(a.message, c.message);
      EXPECT_EQ(a.errors, c.errors);
      if (c.mask_answered) {
        EXPECT_EQ(answeredMask(a), c.mask_answered);
      }
    }
    EXPECT_EQ(stored("ipIfAddr"), 5u);
    act([&] {
      EXPECT_EQ(lif->vdl_addresses().size(), 5u);
      EXPECT_EQ(lif->lif_getState(), kUp) << "the first address brings it up";
    });

    // The same subnet over another interface.
    const RowAnswer dup = viaBroker(CAIRN_CREATE, "ipIfAddr", addrRow(ethPort(2), 0x0A010102, 0xFF000000));
    EXPECT_EQ(dup.result, 35u);
    EXPECT_EQ(dup.message, 5u);
    EXPECT_EQ(dup.errors, (std::vector<uint32_t>{1, 2}));
  });
}

TEST_F(Addresses, AnAddressOverALowerLayerWithoutInterfaceStacksItFirst) {
  run({}, [&] {
    start();
    const RowAnswer a = viaBroker(CAIRN_CREATE, "ipIfAddr", addrRow(ethPort(3), 0x0C000001, 0xFF000000));
    EXPECT_EQ(a.result, 0u) << "the final answer, after the interface read its configuration";
    EXPECT_EQ(stored("ipIfAdd"), 1u) << "the interface's row";
    EXPECT_EQ(stored("ipIfAddr"), 1u);
    ASSERT_EQ(viaBroker(CAIRN_CREATE, "ipIfAddr", addrRow(ethPort(3), 0x0C000002, 0xFF000000)).result, 0u);
    ViprDnlink* lif = dnlink(ethPort(3));
    ASSERT_NE(lif, nullptr);
    act([&] {
      EXPECT_EQ(lif->vdl_addresses().size(), 2u);
      EXPECT_EQ(lif->lif_getState(), kUp);
      EXPECT_NE(lif->vdl_halHandle(), 0u);
    });
    // The agent has the interface: realm, the lower layer's index as
    // handle, 1, the MTU, 0 and the interface's own index.
    const auto* reg = agent->last(hal::HalViprIfAddReq::kNumber);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->u32(hal::HalViprIfAddReq::kRealm), 5u);
    EXPECT_EQ(reg->u32(hal::HalViprIfAddReq::kIfIndex), ethPort(3));
    EXPECT_EQ(reg->u32(hal::HalViprIfAddReq::kReserved), 1u);
    EXPECT_EQ(reg->u32(hal::HalViprIfAddReq::kMtu), 1500u);
    EXPECT_EQ(reg->u8(hal::HalViprIfAddReq::kEncapsulation), 0u);
    EXPECT_EQ(reg->u32(hal::HalViprIfAddReq::kIpIfId), 0x40051001u);

    // Removing the interface removes its addresses, also from the saved
    // configuration.
    const RowAnswer removed = viaBroker(CAIRN_DELETE, "ipIfAdd", ifAddRow(ethPort(3)));
    EXPECT_EQ(removed.result, 0u);
    EXPECT_EQ(removed.message, 10u) << "IP address(es) configured on removed interface deleted.";
    EXPECT_EQ(stored("ipIfAddr"), 0u);
    EXPECT_EQ(stored("ipIfAdd"), 0u);
    EXPECT_EQ(dnlink(ethPort(3)), nullptr);
  });
}

TEST_F(Addresses, TheManagementPortBelongsToTheManagementVRouter) {
  run({}, [&] {
    start();
    const RowAnswer a = viaBroker(CAIRN_CREATE, "ipIfAdd", ifAddRow(kMgmtPort));
    EXPECT_EQ(a.result, 35u);
    EXPECT_EQ(a.message, 9u);
    EXPECT_EQ(a.errors, (std::vector<uint32_t>{0}));
    const RowAnswer own = viaBroker(CAIRN_CREATE, "ipIfAdd", ifAddRow(0x40050000));
    EXPECT_EQ(own.message, 13u) << "Cannot create interface to current vRouter.";
  });
}

TEST_F(Addresses, MixingManagementAndInBandInterfacesIsConfirmedFirst) {
  run({.platform = 3}, [&] {
    start();
    lower("ethMgmt.1");
    ASSERT_EQ(viaBroker(CAIRN_CREATE, "ipIfAdd", ifAddRow(ethPort(1))).result, 0u);
    const RowAnswer asked = viaBroker(CAIRN_CREATE, "ipIfAdd", ifAddRow(kMgmtPort), cairn::CAIRN_FLAG_INTERACTIVE);
    EXPECT_EQ(asked.result, 1u) << "platform 3 allows it, with a question";
    ASSERT_TRUE(asked.fields.count(18));
    std::vector<uint8_t> props = asked.fields.at(18);
    ASSERT_GE(props.size(), 8u);
    EXPECT_EQ(props[4], 12u) << "CONFIRM_CREATE";
    props.resize(8);
    props[0] |= 0x10;
    std::string value(props.begin(), props.end());
    value += std::string("y") + '\0' + '\0' + '\0';
    const RowAnswer confirmed = viaBroker(
        CAIRN_CREATE, "ipIfAdd",
        [&](cairn::cairn_SignalBuffer& b) {
          ifAddRow(kMgmtPort)(b);
          b.putTag(18);
          b.put(uint32_t(value.size()), value.data());
        },
        cairn::CAIRN_FLAG_INTERACTIVE);
    EXPECT_EQ(confirmed.result, 0u);
    EXPECT_NE(dnlink(kMgmtPort), nullptr);
  });
}

TEST_F(Addresses, LookupsOverTheInterfaces) {
  run({}, [&] {
    start();
    ASSERT_EQ(viaBroker(CAIRN_CREATE, "ipIfAddr", addrRow(ethPort(1), 0x0A010101, 0xFFFFFF00)).result, 0u);
    ASSERT_EQ(viaBroker(CAIRN_CREATE, "ipIfAddr", addrRow(ethPort(2), 0x0B000001, 0xFFFFFFFE)).result, 0u);
    ASSERT_EQ(viaBroker(CAIRN_CREATE, "ipIfAddr", addrRow(ethPort(1), 0x09000001, 0xFF000000)).result, 0u);
    act([&] {
      // In ascending order, whatever the interface.
      std::vector<uint32_t> walked;
      IpIfAddr record;
      uint32_t ifIndex = 0;
      for (uint32_t at = 0; ip->vipr_getNextIpAddr(at, record, ifIndex); at = record.address)
        walked.push_back(record.address);
      EXPECT_EQ(walked, (std::vector<uint32_t>{0x09000001, 0x0A010101, 0x0B000001}));
      const IpIfAddr* found = nullptr;
      EXPECT_NE(ip->vipr_locDirBcast(0x0A0101FF, &found), nullptr);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->address, 0x0A010101u);
      EXPECT_EQ(ip->vipr_locDirBcast(0x0B000001), nullptr) << "a /31 has no directed broadcast";
      EXPECT_EQ(ip->vipr_numIfAddrs(0), 3u);
    });
  });
}

}  // namespace
}  // namespace strata::test
