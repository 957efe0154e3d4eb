// The virtual router: its MAC, actual priority and address list.

#include <gtest/gtest.h>

#include "ose/bytes.h"
#include "vrrp_fixture.h"

namespace strata::test {
namespace {

using VrrpRouter = VrrpTest;

TEST_F(VrrpRouter, VirtualMacEndsInTheVrid) {
  inEngine([&] {
    uint8_t mac[6] = {};
    addRouter(7).getMacAddr(mac);
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{0x00, 0x00, 0x5E, 0x00, 0x01, 0x07}));
    // The IP layer holds a record for the VRID from construction on.
    EXPECT_EQ(host.states.back(), std::make_tuple(uint8_t(7), kLower, uint8_t(kVrrpFwdBackup)));
  });
}

TEST_F(VrrpRouter, ActualPriorityAddsThePreferenceOnlyWhileTheServiceIsMaster) {
  struct Case {
    uint8_t priority, preference;
    uint32_t tandem;
    uint8_t actual;
  };
  const Case cases[] = {{200, 100, kTandemMaster, 254}, {200, 100, kTandemBackup, 200}, {200, 100, kTandemUnknown, 200},
                        {100, 50, kTandemMaster, 150},  {255, 0, kTandemUnknown, 255},  {255, 0, kTandemMaster, 254}};
  inEngine([&] {
    VrrpVirtRouter& r = addRouter();
    for (const Case& c : cases) {
      r.priority = c.priority;
      vrrp->monitor.tandemPreference = c.preference;
      vrrp->monitor.tandemState = c.tandem;
      EXPECT_EQ(r.getActualPriority(), c.actual) << int(c.priority) << " " << c.tandem;
    }
  });
}

TEST_F(VrrpRouter, AddressesSortedAtConstructionKeptInOrderAfterAReplacement) {
  inEngine([&] {
    VrrpVirtRouter& r = addRouter(7, 100, {0x0A000009, 0x0A000001});
    EXPECT_EQ(r.addresses, (std::vector<uint32_t>{0x0A000001, 0x0A000009}));
    r.modifyIpAddresses({0x0A000009, 0x0A000001});
    EXPECT_EQ(r.addresses, (std::vector<uint32_t>{0x0A000009, 0x0A000001}));
    vrrp->sendAdvertisement(r, false);
    const SentAdvert a = takeSent().at(0);
    EXPECT_EQ(ose::get32(a.vrrp.data(), 8), 0x0A000009u);
    EXPECT_EQ(ose::get32(a.vrrp.data(), 12), 0x0A000001u);
    EXPECT_EQ(r.findNextIpAddr(0), 0x0A000009u);
    EXPECT_EQ(r.findNextIpAddr(0x0A000009), 0u);  // in list order
    r.addIpAddr(0x0A000005);
    EXPECT_EQ(r.addresses, (std::vector<uint32_t>{0x0A000001, 0x0A000005, 0x0A000009}));
    EXPECT_EQ(r.findNextIpAddr(0x0A000001), 0x0A000005u);
    EXPECT_EQ(r.findNextIpAddr(0x0A000009), 0u);
  });
}

TEST_F(VrrpRouter, AMastersReplacementHandsOnlyTheDifferences) {
  inEngine([&] {
    VrrpVirtRouter& r = addRouter(7, 100, {kVirtual, kVirtual + 1});
    vrrp->startVirtualRouter(r);
    fire(4000);
    ASSERT_EQ(r.state, kVrrpMaster);
    host.updates.clear();
    r.modifyIpAddresses({kVirtual + 2, kVirtual + 1});
    EXPECT_EQ(host.updates, (std::vector<AddressUpdate>{{kLower, 7, {kVirtual + 2}, {kVirtual}}}));
    r.modifyIpAddresses({kVirtual + 1, kVirtual + 2});
    EXPECT_EQ(host.updates.size(), 1u);
    r.removeIpAddr(kVirtual + 1);
    EXPECT_EQ(host.updates.back(), (AddressUpdate{kLower, 7, {}, {kVirtual + 1}}));
  });
}

TEST_F(VrrpRouter, AnAddressAddedToABackupReachesTheLayerWhenItBecomesMaster) {
  inEngine([&] {
    VrrpVirtRouter& r = backupRouter();
    r.addIpAddr(kVirtual + 1);
    r.modifyIpAddresses({kVirtual, kVirtual + 1, kVirtual + 2});
    EXPECT_TRUE(host.updates.empty());
    fire(4000);
    ASSERT_EQ(r.state, kVrrpMaster);
    EXPECT_EQ(host.updates, (std::vector<AddressUpdate>{{kLower, 7, {kVirtual, kVirtual + 1, kVirtual + 2}, {}}}));
  });
}

TEST_F(VrrpRouter, InterfaceNameForEvents) {
  inEngine([&] {
    EXPECT_EQ(addRouter().getIfName(), "eth.1.1");
    VrrpVirtRouter odd(*vrrp, 0xF0000000, 1, {}, 0, 100, 1, kVrrpTrue, false);
    EXPECT_EQ(odd.getIfName(), "f0000000");
  });
}

}  // namespace
}  // namespace strata::test
